// The text view: random markup in a random place and size, drawn, scrolled and resized. The
// drawing stays inside the view, the scroll position stays in range, every wrapped line fits
// the width and keeps every visible character of the text in order (of a run of marks, the few a
// cell keeps).
//
// Bytes: grid width, grid height, x, y, width, height (signed), flags (bit 0 frame, bit 1 a
// title), the number of actions, the actions (one byte each), then the markup.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "screen/cell_grid.h"
#include "screen/width.h"
#include "tui/markup.h"
#include "tui/text_view.h"

namespace {

using screen::Key;
using screen::KeyCode;

const screen::Style sentinel{
    screen::Color::fromRgb(0x123456), screen::Color::fromRgb(0x654321), 0, {}};

/// The visible characters (code points) of text, leaving out blanks, tabs, line breaks and
/// control characters: what wrapping must keep. With `marks` (the zero-width code points in a
/// row so far, across calls), those past the maxMarksPerCell that a cell keeps are left out
/// too: a run of marks, however long, is shown with a few.
void appendVisible(std::vector<char32_t>& out, std::string_view text, int* marks = nullptr) {
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Utf8Char c = text::decodeUtf8(text, pos);
    pos += c.length;
    if (screen::isControl(c.cp) && c.cp != U'\t' && !screen::isMandatoryBreak(c.cp)) continue;
    if (marks != nullptr) {
      *marks = screen::charWidth(c.cp) == 0 && c.cp != U'\t' && !screen::isMandatoryBreak(c.cp)
                   ? *marks + 1
                   : 0;
      if (*marks > screen::maxMarksPerCell) continue;
    }
    if (c.cp == U' ' || screen::isControl(c.cp) || screen::isMandatoryBreak(c.cp)) continue;
    out.push_back(c.cp);
  }
}

void checkWrap(std::string_view markup, int width) {
  const screen::Style base = screen::screenStyle();
  const auto lines = tui::TextView::wrap(markup, base, width);
  std::vector<char32_t> in, out;
  int marks = 0;
  for (const tui::StyledRun& r : tui::parseMarkup(markup, base)) appendVisible(in, r.text, &marks);
  for (const auto& line : lines) {
    int cells = 0, characters = 0;
    for (const tui::StyledRun& r : line) {
      appendVisible(out, r.text);
      for (std::size_t pos = 0; pos < r.text.size();) {
        const text::Utf8Char c = text::decodeUtf8(r.text, pos);
        pos += c.length;
        FUZZ_CHECK(!screen::isControl(c.cp) && !screen::isMandatoryBreak(c.cp));
        const int w = screen::charWidth(c.cp);
        cells += w;
        if (w > 0) ++characters;
      }
    }
    FUZZ_CHECK(cells <= std::max(1, width) || characters == 1);
  }
  FUZZ_CHECK(in == out);
}

/// The number of lines the view's text wraps into at its inner width: wrapped again (and
/// checked) only when the text or the width changed.
int lineCount(const tui::TextView& view) {
  static std::string text;
  static int width = -2;
  static int count = 0;
  const int innerWidth = view.innerRect().width;
  if (view.text() != text || innerWidth != width) {
    text = view.text();
    width = innerWidth;
    checkWrap(text, width);
    count = static_cast<int>(tui::TextView::wrap(text, screen::screenStyle(), width).size());
  }
  return count;
}

void drawAndCheck(tui::TextView& view, screen::CellGrid& grid) {
  for (int y = 0; y < grid.size().height; ++y)
    for (int x = 0; x < grid.size().width; ++x) grid.at(x, y) = screen::Cell{"#", sentinel, 1};
  view.draw(grid, &view);
  const screen::Rect r = view.rect();
  for (int y = 0; y < grid.size().height; ++y) {
    for (int x = 0; x < grid.size().width; ++x) {
      if (r.contains({x, y})) continue;
      FUZZ_CHECK(grid.at(x, y).text == "#" && grid.at(x, y).style == sentinel);
    }
  }
  const screen::Rect inner = view.innerRect();
  const int lines = lineCount(view);
  const int last = std::max(0, lines - inner.height);
  FUZZ_CHECK(view.scrollRow() >= 0 && view.scrollRow() <= last);
  if (view.followsEnd()) FUZZ_CHECK(view.scrollRow() == last);
}

int signedByte(uint8_t b) { return static_cast<int8_t>(b) % 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  screen::CellGrid grid({1 + data[0] % 60, 1 + data[1] % 24});
  tui::TextView view;
  view.setRect({signedByte(data[2]), signedByte(data[3]), data[4] % 64, data[5] % 32});
  view.setBorder(data[6] & 1);
  if (data[6] & 2) view.setTitle("详情 details");
  const std::size_t actions = std::min<std::size_t>(data[7] % 16, size - 8);
  const uint8_t* action = data + 8;
  const std::string_view markup(reinterpret_cast<const char*>(data + 8 + actions),
                                size - 8 - actions);

  int changes = 0;
  view.setChangedFunc([&] { ++changes; });
  view.setText(std::string(markup));
  FUZZ_CHECK(changes == 1);
  drawAndCheck(view, grid);

  const tui::SetFocus setFocus = [](tui::Widget*) {};
  const Key keys[] = {Key::special(KeyCode::Home),
                      Key::special(KeyCode::End),
                      Key::special(KeyCode::Up),
                      Key::special(KeyCode::Down),
                      Key::special(KeyCode::PageUp),
                      Key::special(KeyCode::PageDown),
                      Key::character(U'g'),
                      Key::character(U'G'),
                      Key::character(U'j'),
                      Key::character(U'k'),
                      Key::ctrl('f'),
                      Key::ctrl('b')};
  constexpr int keyCount = sizeof keys / sizeof keys[0];
  for (std::size_t i = 0; i < actions; ++i) {
    const uint8_t a = action[i];
    const int kind = a % 16;
    if (kind < keyCount) {
      FUZZ_CHECK(view.handleKey(keys[kind], setFocus));
    } else if (kind == 12 || kind == 13) {
      screen::MouseEvent wheel;
      wheel.action = kind == 12 ? screen::MouseAction::WheelUp : screen::MouseAction::WheelDown;
      FUZZ_CHECK(view.handleMouse(wheel, setFocus));
    } else if (kind == 14) {
      // Another size: the wrapped lines follow the width.
      screen::Rect r = view.rect();
      r.width = (r.width + a / 16 * 3) % 64;
      r.height = (r.height + a / 16) % 32;
      view.setRect(r);
    } else {
      // The text shrinks to a part of itself: the scroll position is clamped at the next draw.
      const std::string text = view.text();
      view.setText(text.substr(0, text.size() * (a / 16) / 16));
    }
    drawAndCheck(view, grid);
  }
  return 0;
}
