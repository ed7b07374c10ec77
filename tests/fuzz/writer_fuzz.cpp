// The output writer against a terminal emulator: the bytes that draw a first frame and then
// change it into a second, fed to libvterm, must leave the emulated screen showing the second
// frame: every cell's text and width, attributes and colours (as the writer maps them for the
// terminal), and the cursor.
//
// Bytes: width, height, the terminal's colours (truecolor, 256, 16 or 8), then the cells of the
// first frame and of the second, each a character byte and a style byte (with more bytes for
// colours), then the second frame's cursor.
#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "screen/cell_grid.h"
#include "screen/width.h"
#include "term/capabilities.h"
#include "term/color_map.h"
#include "term/writer.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// What a cell may hold: ASCII, wide characters (CJK, fullwidth A), narrow ones of ambiguous width,
// a combining acute accent, a zero-width space, a control and a byte that is not UTF-8. No emoji:
// terminals disagree on their width, which the writer allows for but cannot make up for.
constexpr std::string_view characters[] = {
    "a", "Z", "0", " ", "~",  "[",  "中", "文",     "，",     "。",     "é",    "·",
    "─", "│", "“", "Ж", "한", "あ", "€",  "\uFF21", "\u0301", "\u200B", "\x07", "\xff"};
constexpr std::size_t characterCount = sizeof characters / sizeof characters[0];

screen::Color color(Input& in) {
  const uint8_t kind = in.byte();
  switch (kind % 4) {
    case 0:
      return screen::Color::defaultColor();
    case 1:
      return screen::Color::palette(kind / 4);  // the 16 named colours and some more
    case 2:
      return screen::Color::palette(in.byte());
    default:
      return screen::Color::fromRgb(uint32_t{in.byte()} << 16 | uint32_t{in.byte()} << 8 |
                                    in.byte());
  }
}

void fillGrid(screen::CellGrid& grid, Input& in) {
  screen::Style style = screen::screenStyle();
  const screen::Size size = grid.size();
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width && !in.empty();) {
      const uint8_t c = in.byte();
      if (c & 0x80) {
        // A new style for this and the following cells.
        style.attrs = in.byte();  // every attribute, the highlight mark too
        style.fg = color(in);
        style.bg = color(in);
      }
      const std::string_view ch = characters[(c & 0x7F) % characterCount];
      const char32_t cp = text::decodeUtf8(ch, 0).cp;
      const int width = screen::isControl(cp) ? 1 : screen::charWidth(cp);
      if (c & 0x40) {
        x += 1 + c % 4;  // leave some cells as they are
        continue;
      }
      grid.put(x, y, ch, width, style, grid.bounds());
      x += width;
    }
  }
}

screen::Color fromVterm(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
  if (VTERM_COLOR_IS_INDEXED(&c)) return screen::Color::palette(c.indexed.idx);
  return screen::Color::fromRgb(uint32_t{c.rgb.red} << 16 | uint32_t{c.rgb.green} << 8 |
                                c.rgb.blue);
}

/// The text the writer sends for a cell: no control characters, invalid bytes as U+FFFD, a
/// leading mark on a blank, a blank when nothing is left.
std::u32string expectedText(const screen::Cell& cell) {
  std::u32string out;
  for (std::size_t pos = 0; pos < cell.text.size();) {
    const text::Utf8Char c = text::decodeUtf8(cell.text, pos);
    pos += c.length;
    if (screen::isControl(c.cp)) continue;
    if (out.empty() && screen::charWidth(c.cp) == 0) out += U' ';  // a mark goes on a blank
    out += c.cp;
  }
  if (out.empty() || out == U" ") return U"";  // libvterm keeps an erased cell and a blank alike
  // libvterm keeps the first few code points of a cell only (a character and five marks).
  return out.substr(0, VTERM_MAX_CHARS_PER_CELL);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in(data, size);
  const int width = 1 + in.byte() % 40;
  const int height = 1 + in.byte() % 12;
  term::Capabilities caps;
  const uint8_t colors = in.byte();
  caps.trueColor = (colors & 3) == 0;
  caps.colors = (colors & 3) == 2 ? 16 : (colors & 3) == 3 ? 8 : 256;
  if (colors & 4) caps.colors = 0;  // a terminal without colours: highlights in reverse video
  caps.brightBackgrounds = (colors & 8) == 0;  // the Linux console's are its dark eight

  screen::CellGrid first({width, height});
  fillGrid(first, in);
  screen::CellGrid second = first;
  fillGrid(second, in);
  if (!in.empty()) {
    const uint8_t c = in.byte();
    if (c & 1) second.setCursor(screen::Point{(c >> 1) % (width + 1), in.byte() % (height + 1)});
  }

  VTerm* vt = vterm_new(height, width);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  auto feed = [&](const std::string& bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); };
  feed(caps.wrapOff);
  feed(term::renderDiff(nullptr, first, caps));
  feed(term::renderDiff(&first, second, caps));
  vterm_screen_flush_damage(screen);

  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const screen::Cell& want = second.at(x, y);
      VTermScreenCell got{};
      FUZZ_CHECK(vterm_screen_get_cell(screen, VTermPos{y, x}, &got));
      if (want.width == 0) {
        // The right half of a wide character: libvterm marks it, the style is the left half's.
        if (x > 0 && second.at(x - 1, y).width == 2) {
          FUZZ_CHECK(got.chars[0] == static_cast<uint32_t>(-1));
          continue;
        }
      }
      std::u32string text;
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && got.chars[i] != 0; ++i) text += got.chars[i];
      if (text == U" ") text.clear();
      const bool lastColumnWide = want.width == 2 && x + 1 >= width;  // sent as a blank
      FUZZ_CHECK(text == (want.width == 0 || lastColumnWide ? U"" : expectedText(want)));
      FUZZ_CHECK(got.width == (want.width == 2 && !lastColumnWide ? 2 : 1));

      const screen::Style& s = want.style;
      FUZZ_CHECK(got.attrs.bold == ((s.attrs & screen::attr::bold) != 0));
      FUZZ_CHECK((got.attrs.underline != 0) == ((s.attrs & screen::attr::underline) != 0));
      FUZZ_CHECK(got.attrs.italic == ((s.attrs & screen::attr::italic) != 0));
      FUZZ_CHECK(got.attrs.blink == ((s.attrs & screen::attr::blink) != 0));
      const term::CellColors colours = term::terminalColors(s.fg, s.bg, caps);
      const bool reverse = (((s.attrs & screen::attr::reverse) != 0) != colours.reverse) ||
                           (caps.colors < 8 && (s.attrs & screen::attr::highlight) != 0);
      FUZZ_CHECK(got.attrs.reverse == reverse);
      FUZZ_CHECK(got.attrs.strike == ((s.attrs & screen::attr::strikethrough) != 0));
      FUZZ_CHECK(fromVterm(got.fg, true) == colours.fg);
      FUZZ_CHECK(fromVterm(got.bg, false) == colours.bg);
    }
  }
  if (const auto cursor = second.cursor(); cursor && cursor->x < width && cursor->y < height) {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    FUZZ_CHECK(pos.row == cursor->y && pos.col == cursor->x);
  }
  vterm_free(vt);
  return 0;
}
