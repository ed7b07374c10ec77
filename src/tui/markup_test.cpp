/*
 * Checks parsing, colour lookup, stripping and escaping, mostly with tables of inputs. The parser
 * table lists exact runs, so the text, the style and the places where runs split all count. The
 * colour table calls the lookup directly, without the default colour that parseMarkup puts in for
 * unknown names. Escaping is checked by a round trip through the parser, so those cases hold only
 * the text that must come back. New bracket syntax needs cases in both the parser table and the
 * escape table.
 */
#include "tui/markup.h"

#include <gtest/gtest.h>

namespace tui {
namespace {

// The expected runs rely on this being white on black without attributes or link: "[red]x" is
// compared with red on black, "[:blue]x" with white on blue.
const screen::Style kBase = screen::screenStyle();

// The defaults repeat the rest of kBase, so that a case names only what its tags change.
screen::Style with(screen::Color fg, screen::Color bg = screen::palette::black, uint8_t attrs = 0,
                   std::string link = {}) {
  return screen::Style{fg, bg, attrs, std::move(link)};
}

// Makes runs readable in a failure message. Kinds and attributes are printed as numbers, the link
// as text.
std::string describe(const std::vector<StyledRun>& runs) {
  std::string out;
  for (const StyledRun& r : runs) {
    out += "{\"" + r.text + "\" fg" + std::to_string(static_cast<int>(r.style.fg.kind)) + "/" +
           std::to_string(r.style.fg.index) + "/" + std::to_string(r.style.fg.rgb) + " bg" +
           std::to_string(static_cast<int>(r.style.bg.kind)) + "/" +
           std::to_string(r.style.bg.index) + " a" + std::to_string(r.style.attrs) + " " +
           r.style.link + "}";
  }
  return out;
}

TEST(Markup, ReadsTagsEscapesAndPlainBrackets) {
  // `runs` is the complete expected result in order; an empty list means that nothing is visible.
  struct Case {
    std::string input;
    std::vector<StyledRun> runs;
  };
  // Cases come in pairs around a rule where they can: "[red]x" is a tag while "[2red]x" is text,
  // because a name cannot start with a digit. "[Red]x" is consumed but gives the default colour,
  // since lookup is case-sensitive. "[cyan]c[magenta]m" gives one run, because both names fall
  // back to that same colour. "[red::b]x[-:-]y" keeps bold on "y", as only the two colour fields
  // are reset.
  const Case cases[] = {
      {"", {}},
      {"plain", {{"plain", kBase}}},
      {"[red]x", {{"x", with(screen::palette::red)}}},
      {"a[green]b[yellow]c",
       {{"a", kBase}, {"b", with(screen::palette::green)}, {"c", with(screen::palette::yellow)}}},
      {"[red[]", {{"[red]", kBase}}},
      {"[red[[]", {{"[red[]", kBase}}},
      {"x[a b[]y", {{"x[a b]y", kBase}}},
      {"[[]", {{"[[]", kBase}}},
      {"[1]", {{"[1]", kBase}}},
      {"[1234]", {{"[1234]", kBase}}},
      {"[  OK  ] done", {{"[  OK  ] done", kBase}}},
      {"[]", {{"[]", kBase}}},
      {"[", {{"[", kBase}}},
      {"a]b", {{"a]b", kBase}}},
      {"[red", {{"[red", kBase}}},
      {"[INFO] up", {{" up", with(screen::Color::defaultColor())}}},
      {"[Unit]", {}},
      {"[cyan]c[magenta]m", {{"cm", with(screen::Color::defaultColor())}}},
      {"[Red]x", {{"x", with(screen::Color::defaultColor())}}},
      {"[2red]x", {{"[2red]x", kBase}}},
      {"[re-d]x", {{"[re-d]x", kBase}}},
      {"[#12345]x", {{"[#12345]x", kBase}}},
      {"[#1234567]x", {{"[#1234567]x", kBase}}},
      {"[#12345g]x", {{"[#12345g]x", kBase}}},
      {"[#00fF80]x", {{"x", with(screen::Color::fromRgb(0x00FF80))}}},
      {"[:blue]x", {{"x", with(screen::palette::white, screen::palette::blue)}}},
      {"[darkgreen:darkred]x",
       {{"x", with(screen::Color::fromRgb(0x006400), screen::Color::fromRgb(0x8B0000))}}},
      {"[::]x", {{"x", kBase}}},
      {"[:]x", {{"x", kBase}}},
      {"[::b]x", {{"x", with(screen::palette::white, screen::palette::black, screen::attr::bold)}}},
      {"[::bu]x[::U]y",
       {{"x", with(screen::palette::white, screen::palette::black,
                   screen::attr::bold | screen::attr::underline)},
        {"y", with(screen::palette::white, screen::palette::black, screen::attr::bold)}}},
      {"[::buildsr]x[::-]y",
       {{"x", with(screen::palette::white, screen::palette::black, 0x7F)}, {"y", kBase}}},
      {"[::bX]x", {{"[::bX]x", kBase}}},
      {"[::b-]x", {{"[::b-]x", kBase}}},
      {"[red::b]x[-:-]y",
       {{"x", with(screen::palette::red, screen::palette::black, screen::attr::bold)},
        {"y", with(screen::palette::white, screen::palette::black, screen::attr::bold)}}},
      {"[red:blue]x[-]y",
       {{"x", with(screen::palette::red, screen::palette::blue)},
        {"y", with(screen::palette::white, screen::palette::blue)}}},
      {"[:::https://a.example/x]x[:::-]y",
       {{"x", with(screen::palette::white, screen::palette::black, 0, "https://a.example/x")},
        {"y", kBase}}},
      {"[\"region\"]x", {{"x", kBase}}},
      {"[\"\"]x", {{"x", kBase}}},
      {"[\"a_b,c;d:e f-g.h\"]x", {{"x", kBase}}},
      {"[\"a/b\"]x", {{"[\"a/b\"]x", kBase}}},
      {"[red][2x]", {{"[2x]", with(screen::palette::red)}}},
      {"[red][::b][1]z",
       {{"[1]z", with(screen::palette::red, screen::palette::black, screen::attr::bold)}}},
      {"[1][red]z", {{"[1]", kBase}, {"z", with(screen::palette::red)}}},
      {"[a b[red]z", {{"[a b", kBase}, {"z", with(screen::palette::red)}}},
      {"sshd[1234]: ok", {{"sshd[1234]: ok", kBase}}},
      {"[yellow::b]===> 状态\n[-:-]body",
       {{"===> 状态\n", with(screen::palette::yellow, screen::palette::black, screen::attr::bold)},
        {"body", with(screen::palette::white, screen::palette::black, screen::attr::bold)}}},
  };
  for (const Case& c : cases) {
    const std::vector<StyledRun> got = parseMarkup(c.input, kBase);
    // Equality covers text and style of each run, so text split into two runs of the same style
    // fails too. The loop goes on after a failure, and the input tells which case it was.
    EXPECT_EQ(got, c.runs) << "input: " << c.input << "\n got: " << describe(got)
                           << "\nwant: " << describe(c.runs);
  }
}

// Covers the palette names, both spellings of grey and a sample of the 24-bit names, among them
// the last row of the table.
TEST(Markup, ColorTable) {
  struct Case {
    const char* name;
    std::optional<screen::Color> color;
  };
  // "gray" and "grey" share the palette entry, while "darkgray" and "darkgrey" share an RGB value.
  // The names left out of the table, a capitalised one and the empty one must give nothing rather
  // than a default colour.
  const Case cases[] = {
      {"black", screen::palette::black},
      {"maroon", screen::palette::maroon},
      {"green", screen::palette::green},
      {"olive", screen::palette::olive},
      {"navy", screen::palette::navy},
      {"purple", screen::palette::purple},
      {"teal", screen::palette::teal},
      {"silver", screen::palette::silver},
      {"gray", screen::palette::gray},
      {"grey", screen::palette::gray},
      {"red", screen::palette::red},
      {"lime", screen::palette::lime},
      {"yellow", screen::palette::yellow},
      {"blue", screen::palette::blue},
      {"fuchsia", screen::palette::fuchsia},
      {"aqua", screen::palette::aqua},
      {"white", screen::palette::white},
      {"darkgreen", screen::Color::fromRgb(0x006400)},
      {"darkred", screen::Color::fromRgb(0x8B0000)},
      {"darkgray", screen::Color::fromRgb(0xA9A9A9)},
      {"darkgrey", screen::Color::fromRgb(0xA9A9A9)},
      {"aliceblue", screen::Color::fromRgb(0xF0F8FF)},
      {"rebeccapurple", screen::Color::fromRgb(0x663399)},
      {"lightgoldenrodyellow", screen::Color::fromRgb(0xFAFAD2)},
      {"yellowgreen", screen::Color::fromRgb(0x9ACD32)},
      {"cyan", std::nullopt},
      {"magenta", std::nullopt},
      {"Red", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lookupColorName(c.name), c.color) << c.name;
}

TEST(Markup, StripKeepsOnlyVisibleText) {
  // The three style tags vanish, "[1]" stays because a digit starts no colour name, and the escape
  // "[red[]" shows as "[red]". The Chinese characters must come through byte for byte.
  EXPECT_EQ(stripMarkup("[red]错误: [::b]x[-:-] [1] [red[]"), "错误: x [1] [red]");
}

}  // namespace
}  // namespace tui

namespace tui {
namespace {

TEST(EscapeMarkup, ShowsEveryTextExactlyAsItIs) {
  // Holds texts that would lose something unescaped: "[::]" is a valid tag of empty fields, and
  // "[x[]" would show as "[x]". Escaped, the latter becomes "[x[[]" and shows as "[x[]" again.
  // Lone and empty brackets are there because they need no escape and must not gain one that
  // shows.
  const std::string cases[] = {
      "[INFO] started",
      "Listening on [::]:8080",
      "[black:black] hidden after this",
      "[red]a[-] b [::b]c",
      "[::u:https://example.com]link[::-:-]",
      "[\"region\"]x",
      "nginx[1234]: ok [1] [  OK  ] []",
      "[x[] already an escape, [x[[] two",
      "[[a] [a[[b] [a]b] ]] [[",
      "a[red]b.service",
      "[",
      "]",
      "",
      "中文[标签]",
  };
  for (const std::string& text : cases) {
    // A bracket pair left unescaped would be missing here, and a "[" added where the parser does
    // not remove it would be left over.
    EXPECT_EQ(stripMarkup(escapeMarkup(text)), text) << text;
    // Nothing styles the text: one run in the base style.
    const std::vector<StyledRun> runs = parseMarkup(escapeMarkup(text), screen::Style{});
    // At most one, not exactly one, because the empty text gives no run at all.
    EXPECT_LE(runs.size(), 1u) << text;
  }
  // The round trip alone would not notice needless additions that the parser takes away again, so
  // text without brackets is compared directly.
  EXPECT_EQ(escapeMarkup("plain text"), "plain text");
}

}  // namespace
}  // namespace tui
