/*
 * Checks how a terminal description and a set of environment variables combine into the
 * capabilities used for drawing. The first four tests build the description by hand and pass the
 * variables as a fixed map, so neither the machine's terminal database nor the process environment
 * affects them. The last test does read installed descriptions, and it needs entries for
 * xterm-256color, linux and dumb to be present.
 */
#include "term/capabilities.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "event_printing.h"
#include "term/terminfo.h"

namespace term {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

// Sets only what the tables vary, plus cursor addressing; the sequence strings keep their
// defaults, which the fallback test relies on.
TerminfoFacts described(std::string name, int colors, bool rgb = false) {
  TerminfoFacts facts;
  facts.name = std::move(name);
  facts.colors = colors;
  facts.rgb = rgb;
  facts.cursorAddressing = true;
  return facts;
}

struct ColourCase {
  TerminfoFacts facts;
  Variables env;
  bool trueColor;
  // Expected palette size, not the described count: 88 is rounded down to 16, -1 gives 0, and
  // 0x1000000 gives 256 with trueColor set.
  int colors;
};

TEST(Capabilities, ColourDepthFromDescriptionAndEnvironment) {
  const std::vector<ColourCase> table = {
      {described("xterm-256color", 256), {}, false, 256},
      {described("xterm-256color", 256), {{"COLORTERM", "truecolor"}}, true, 256},
      {described("xterm-256color", 256), {{"COLORTERM", "24bit"}}, true, 256},
      {described("xterm-256color", 256), {{"COLORTERM", "yes"}}, false, 256},
      {described("xterm-direct", 256, true), {}, true, 256},
      {described("xterm-direct", 0x1000000), {}, true, 256},
      {described("xterm", 8), {{"COLORTERM", "truecolor"}}, true, 256},
      {described("xterm", 8), {}, false, 16},
      {described("xterm-16color", 16), {}, false, 16},
      {described("rxvt-88color", 88), {}, false, 16},
      {described("vt100", -1), {}, false, 0},
  };
  for (const auto& c : table) {
    const Capabilities caps = decideCapabilities(c.facts, fixedEnvironment(c.env));
    // Names the failing row, e.g. "xterm-256color colors#256 truecolor". Only the first variable's
    // value is shown, which is enough while a row holds at most one.
    const std::string where = c.facts.name + " colors#" + std::to_string(c.facts.colors) +
                              (c.facts.rgb ? " RGB" : "") +
                              (c.env.empty() ? "" : " " + c.env.begin()->second);
    EXPECT_EQ(caps.trueColor, c.trueColor) << where;
    EXPECT_EQ(caps.colors, c.colors) << where;
  }
}

struct LinkCase {
  std::string term;
  Variables env;
  bool hyperlinks;
};

TEST(Capabilities, HyperlinksOnlyForKnownTerminals) {
  // The version rows put the VTE cut-off above 4802 and no higher than 6003. The screen and tmux
  // rows repeat variables accepted further up, so the terminal's name must outweigh them.
  const std::vector<LinkCase> table = {
      {"xterm-256color", {}, false},
      {"xterm-256color", {{"VTE_VERSION", "6003"}}, true},
      {"xterm-256color", {{"VTE_VERSION", "4802"}}, false},
      {"xterm-256color", {{"TERM_PROGRAM", "iTerm.app"}}, true},
      {"xterm-256color", {{"TERM_PROGRAM", "WezTerm"}}, true},
      {"xterm-256color", {{"TERM_PROGRAM", "Apple_Terminal"}}, false},
      {"xterm-kitty", {}, true},
      {"foot", {}, true},
      {"screen-256color", {{"VTE_VERSION", "6003"}}, false},
      {"tmux-256color", {{"TERM_PROGRAM", "iTerm.app"}}, false},
  };
  for (const auto& c : table) {
    const Capabilities caps = decideCapabilities(described(c.term, 256), fixedEnvironment(c.env));
    EXPECT_EQ(caps.hyperlinks, c.hyperlinks)
        << c.term
        << (c.env.empty() ? "" : " " + c.env.begin()->first + "=" + c.env.begin()->second);
  }
}

TEST(Capabilities, OnlyTheLinuxConsoleShowsBrightBackgroundsDark) {
  // These names get the same 8 colours and empty environment as "linux" below, leaving the name as
  // the only difference.
  for (const char* name : {"xterm", "xterm-256color", "screen", "vt220"}) {
    EXPECT_TRUE(
        decideCapabilities(described(name, 8), fixedEnvironment(Variables{})).brightBackgrounds)
        << name;
  }
  EXPECT_FALSE(
      decideCapabilities(described("linux", 8), fixedEnvironment(Variables{})).brightBackgrounds);
}

TEST(Capabilities, SequencesFromTheDescriptionElseXterms) {
  TerminfoFacts facts = described("custom", 256);
  // Made-up markers cannot be mistaken for a built-in sequence, so finding them in the result
  // proves they came from the description. The other two stay unset to exercise the fallback.
  facts.smcup = "<smcup>";
  facts.cnorm = "<cnorm>";
  const Capabilities caps = decideCapabilities(facts, fixedEnvironment(Variables{}));
  EXPECT_EQ(caps.enterAltScreen, "<smcup>");
  EXPECT_EQ(caps.showCursor, "<cnorm>");
  EXPECT_EQ(caps.leaveAltScreen, "\x1b[?1049l");
  EXPECT_EQ(caps.hideCursor, "\x1b[?25l");
}

TEST(Terminfo, ReadsInstalledDescriptions) {
  // Each load comes before the read of the same name, and a failed one ends the test there.
  ASSERT_TRUE(loadTerminfo("xterm-256color", -1));
  const TerminfoFacts xterm = readTerminfo("xterm-256color");
  EXPECT_EQ(xterm.colors, 256);
  EXPECT_FALSE(xterm.rgb);
  EXPECT_TRUE(xterm.cursorAddressing);
  // Compares the whole string, so an installed entry without the trailing 22;0;0t part fails here.
  EXPECT_EQ(testing_support::escapeBytes(xterm.smcup),
            testing_support::escapeBytes("\x1b[?1049h\x1b[22;0;0t"));
  EXPECT_EQ(testing_support::escapeBytes(xterm.rmam), testing_support::escapeBytes("\x1b[?7l"));

  ASSERT_TRUE(loadTerminfo("linux", -1));
  EXPECT_EQ(readTerminfo("linux").colors, 8);

  ASSERT_TRUE(loadTerminfo("dumb", -1));
  EXPECT_FALSE(readTerminfo("dumb").cursorAddressing);

  EXPECT_FALSE(loadTerminfo("nosuchterm", -1));
}

}  // namespace
}  // namespace term
