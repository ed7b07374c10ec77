#include "tui/line_breaking.h"

#include <linebreak.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "screen/width.h"
#include "text/utf8.h"

namespace tui {

namespace {

// The dialogs of this toolkit speak Chinese: its rules keep curly quotes with the words they
// enclose and let symbols of ambiguous width break like the ideographs around them.
constexpr const char* lineBreakLanguage = "zh";

/// The break opportunities of `text`, which must be UTF-8.
std::vector<char> breakOpportunities(std::string text) {
  static std::once_flag initialized;
  std::call_once(initialized, init_linebreak);
  // libunibreak 1.1 reads U+FFFF (a noncharacter) as the end of the text and then stops the
  // process on an assertion: it is given U+FFFD instead, as long, so the offsets stay.
  for (std::size_t pos = text.find("\xEF\xBF\xBF"); pos != std::string::npos;
       pos = text.find("\xEF\xBF\xBF", pos + 3)) {
    text.replace(pos, 3, "\xEF\xBF\xBD");
  }
  std::vector<char> brks(text.size());
  if (!text.empty()) {
    set_linebreaks_utf8(reinterpret_cast<const utf8_t*>(text.data()), text.size(),
                        lineBreakLanguage, brks.data());
  }
  return brks;
}

// The styled runs of text[from, to), without line breaks, control characters (never shown: a
// space before one still ends the line) and trailing spaces.
std::vector<StyledRun> lineRuns(const std::string& text, const std::vector<StyledRun>& runs,
                                std::size_t from, std::size_t to) {
  std::string kept;
  std::vector<std::size_t> keptRun;  // run index of every byte kept
  std::size_t runStart = 0;
  std::size_t run = 0;
  for (std::size_t pos = from; pos < to;) {
    const text::Utf8Char c = text::decodeUtf8(text, pos);
    while (pos >= runStart + runs[run].text.size()) runStart += runs[run++].text.size();
    if (!screen::isMandatoryBreak(c.cp) && !screen::isControl(c.cp)) {
      kept.append(text, pos, c.length);
      keptRun.insert(keptRun.end(), c.length, run);
    }
    pos += c.length;
  }
  while (!kept.empty() && kept.back() == ' ') {
    kept.pop_back();
    keptRun.pop_back();
  }
  std::vector<StyledRun> line;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const screen::Style& style = runs[keptRun[i]].style;
    if (line.empty() || line.back().style != style) line.push_back({{}, style});
    line.back().text += kept[i];
  }
  return line;
}

// The text with each byte that is not UTF-8 replaced by U+FFFD, as it is shown.
std::string withReplacementCharacters(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Utf8Char c = text::decodeUtf8(text, pos);
    if (c.cp == 0xFFFD && c.length == 1) {
      text::appendUtf8(out, c.cp);
    } else {
      out.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  return out;
}

}  // namespace

std::vector<std::vector<StyledRun>> breakLines(std::string_view markup, const screen::Style& base,
                                               int width) {
  // Width 0 breaks like width 1: a character a line, the marks with it.
  width = std::max(width, 1);
  // The runs in UTF-8 before they are joined: libunibreak stops the process on invalid UTF-8,
  // and bytes on both sides of a tag (or of a control, left out of the lines) must not join
  // into some other character.
  std::vector<StyledRun> runs = parseMarkup(markup, base);
  for (StyledRun& r : runs) r.text = withReplacementCharacters(r.text);
  std::string text;
  for (const StyledRun& r : runs) text += r.text;
  const std::vector<char> brks = breakOpportunities(text);

  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t lineStart = 0;
  int used = 0;               // cells of text[lineStart, pos)
  std::size_t lastBreak = 0;  // last place in this line where it may end (0: none yet)
  auto widthOf = [&](std::size_t from, std::size_t to) {
    return screen::textWidth(std::string_view(text).substr(from, to - from));
  };
  // Whether a space ending at `after` is a blank that may hang: a combining mark after it
  // (controls, left out of the lines, do not count) makes it a character like any other.
  auto hangs = [&](std::size_t after) {
    for (std::size_t p = after; p < text.size();) {
      const text::Utf8Char n = text::decodeUtf8(text, p);
      if (screen::isMandatoryBreak(n.cp)) return true;
      if (!screen::isControl(n.cp)) return screen::charWidth(n.cp) > 0;
      p += n.length;
    }
    return true;
  };

  for (std::size_t pos = 0; pos < text.size();) {
    const text::Utf8Char c = text::decodeUtf8(text, pos);
    const std::size_t next = pos + c.length;
    const int cells = screen::isMandatoryBreak(c.cp) ? 0 : screen::charWidth(c.cp);
    // Spaces hang beyond the width: they are dropped at the end of the line.
    const bool hanging = c.cp == ' ' && hangs(next);
    while (!hanging && cells > 0 && used + cells > width && pos > lineStart) {
      const std::size_t cut = lastBreak > lineStart ? lastBreak : pos;
      spans.emplace_back(lineStart, cut);
      lineStart = cut;
      lastBreak = 0;
      used = widthOf(lineStart, pos);
    }
    used += cells;
    if (brks[next - 1] == LINEBREAK_MUSTBREAK && next < text.size()) {
      spans.emplace_back(lineStart, next);
      lineStart = next;
      used = 0;
      lastBreak = 0;
    } else if (brks[next - 1] == LINEBREAK_ALLOWBREAK && used > 0) {
      // Not before anything that takes a cell (after a ZERO WIDTH SPACE that starts the
      // line): a line of nothing to see.
      lastBreak = next;
    }
    pos = next;
  }
  spans.emplace_back(lineStart, text.size());
  if (!text.empty() && screen::isMandatoryBreak(text::decodeUtf8(text, text.size() - 1).cp)) {
    spans.emplace_back(text.size(), text.size());
  }

  std::vector<std::vector<StyledRun>> lines;
  for (const auto& [from, to] : spans) lines.push_back(lineRuns(text, runs, from, to));
  return lines;
}

}  // namespace tui
