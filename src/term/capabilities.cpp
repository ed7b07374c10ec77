#include "term/capabilities.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace term {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

int number(const std::optional<std::string>& text) {
  if (!text) return -1;
  int value = -1;
  std::from_chars(text->data(), text->data() + text->size(), value);
  return value;
}

bool showsHyperlinks(const std::string& termName, const EnvLookup& env) {
  if (termName.starts_with("screen") || termName.starts_with("tmux")) return false;
  if (termName == "xterm-kitty" || termName.starts_with("foot")) return true;
  if (number(env("VTE_VERSION")) >= 5000) return true;
  const auto program = env("TERM_PROGRAM");
  return program && (*program == "iTerm.app" || *program == "WezTerm");
}

std::string orDefault(const std::string& value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

}  // namespace

Capabilities decideCapabilities(const TerminfoFacts& facts, const EnvLookup& env) {
  Capabilities caps;
  const std::string colorTerm = lower(env("COLORTERM").value_or(""));
  // A description with more than 256 colours describes direct colour.
  caps.trueColor =
      facts.rgb || facts.colors > 256 || colorTerm == "truecolor" || colorTerm == "24bit";
  int colors = facts.colors;
  // A terminal that takes 24-bit colours has the 256-colour palette too.
  if (caps.trueColor) colors = std::max(colors, 256);
  // Descriptions that declare 8 colours (xterm, screen, linux) belong to terminals that show
  // the bright eight too, through SGR 90-97 and 100-107. Mapping to 8 would make the white
  // labels silver and the grey quit button silver as well: an invisible label.
  caps.colors = colors >= 256 ? 256 : colors >= 8 ? 16 : 0;
  // The Linux console takes SGR 100-107, but shows the dark eight for them.
  caps.brightBackgrounds = !facts.name.starts_with("linux");
  caps.hyperlinks = showsHyperlinks(facts.name, env);

  const Capabilities defaults;
  caps.enterAltScreen = orDefault(facts.smcup, defaults.enterAltScreen);
  caps.leaveAltScreen = orDefault(facts.rmcup, defaults.leaveAltScreen);
  caps.hideCursor = orDefault(facts.civis, defaults.hideCursor);
  caps.showCursor = orDefault(facts.cnorm, defaults.showCursor);
  caps.wrapOff = orDefault(facts.rmam, defaults.wrapOff);
  caps.wrapOn = orDefault(facts.smam, defaults.wrapOn);
  return caps;
}

}  // namespace term
