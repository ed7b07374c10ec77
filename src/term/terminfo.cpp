#include "term/terminfo.h"

// <term.h> declares a struct named "term", which clashes with this namespace; its capability
// macros (lines, columns, ...) must come after every other header.
#define term ncurses_terminal
#include <term.h>
#undef term

namespace term {
namespace {

std::string stringCapability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

}  // namespace

bool loadTerminfo(const std::string& name, int fd) {
  TERMINAL* previous = cur_term;
  int status = 0;
  // With a status pointer, setupterm reports failures instead of printing and exiting.
  if (setupterm(name.c_str(), fd, &status) != 0 || status != 1) return false;
  if (previous != nullptr && previous != cur_term) del_curterm(previous);
  return true;
}

TerminfoFacts readTerminfo(const std::string& name) {
  TerminfoFacts facts;
  facts.name = name;
  facts.colors = tigetnum("colors");
  if (facts.colors < 0) facts.colors = -1;
  // RGB may be a flag, a number or a string; Tc is a flag.
  facts.rgb = tigetflag("RGB") > 0 || tigetnum("RGB") > 0 || !stringCapability("RGB").empty() ||
              tigetflag("Tc") > 0;
  facts.cursorAddressing = !stringCapability("cup").empty();
  facts.smcup = stringCapability("smcup");
  facts.rmcup = stringCapability("rmcup");
  facts.civis = stringCapability("civis");
  facts.cnorm = stringCapability("cnorm");
  facts.smam = stringCapability("smam");
  facts.rmam = stringCapability("rmam");
  return facts;
}

std::optional<TerminfoSize> terminfoSize() {
  const int cols = tigetnum("cols");
  const int rows = tigetnum("lines");
  if (cols <= 0 || rows <= 0) return std::nullopt;
  return TerminfoSize{cols, rows};
}

}  // namespace term
