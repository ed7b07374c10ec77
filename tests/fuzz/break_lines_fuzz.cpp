// The dialog's line breaking: every line fits the width (a character wider than the width
// stands alone), every line is UTF-8 without line breaks or control characters and does not
// end in a space, and apart from those, every character comes out in order with its style
// (bytes that are not UTF-8 as U+FFFD).
// The first byte is the width; the rest is markup.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "screen/width.h"
#include "tui/line_breaking.h"
#include "tui/markup.h"

namespace {

using Styled = std::vector<std::pair<std::string, screen::Style>>;

/// Each character (as bytes) with its style, leaving out spaces, line breaks and controls.
void appendKept(Styled& out, const std::string& text, const screen::Style& style) {
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Utf8Char c = text::decodeUtf8(text, pos);
    if (c.cp != U' ' && !screen::isMandatoryBreak(c.cp) && !screen::isControl(c.cp)) {
      // A byte that is not UTF-8 comes out as U+FFFD.
      const bool invalid = c.cp == 0xFFFD && c.length == 1;
      out.emplace_back(invalid ? "\uFFFD" : text.substr(pos, c.length), style);
    }
    pos += c.length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int width = data[0] % 48;
  const std::string_view markup(reinterpret_cast<const char*>(data + 1), size - 1);
  const screen::Style base{screen::palette::white, screen::palette::blue, 0, {}};

  const auto lines = tui::breakLines(markup, base, width);
  FUZZ_CHECK(!lines.empty());

  Styled in;
  for (const tui::StyledRun& r : tui::parseMarkup(markup, base)) appendKept(in, r.text, r.style);
  Styled out;
  for (const auto& line : lines) {
    std::string text;
    for (const tui::StyledRun& r : line) {
      FUZZ_CHECK(!r.text.empty());
      text += r.text;
      appendKept(out, r.text, r.style);
    }
    FUZZ_CHECK(text.empty() || text.back() != ' ');
    int cells = 0;
    int wideCharacters = 0;  // characters that take cells
    for (std::size_t pos = 0; pos < text.size();) {
      const text::Utf8Char c = text::decodeUtf8(text, pos);
      FUZZ_CHECK(!screen::isMandatoryBreak(c.cp) && !screen::isControl(c.cp));
      FUZZ_CHECK(!(c.cp == 0xFFFD && c.length == 1));
      const int w = screen::charWidth(c.cp);
      cells += w;
      if (w > 0) ++wideCharacters;
      pos += c.length;
    }
    FUZZ_CHECK(cells <= width || wideCharacters == 1);
  }
  FUZZ_CHECK(in == out);
  return 0;
}
