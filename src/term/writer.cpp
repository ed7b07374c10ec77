#include "term/writer.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "screen/width.h"
#include "term/color_map.h"

namespace term {
namespace {

using screen::Cell;
using screen::CellGrid;
using screen::Color;

/// The attributes and colours the terminal currently draws with.
struct Pen {
  uint8_t attrs = 0;
  Color fg;
  Color bg;
  bool operator==(const Pen&) const = default;
};

constexpr struct {
  uint8_t bit;
  const char* code;
} attributeCodes[] = {{screen::attr::bold, "1"},         {screen::attr::dim, "2"},
                      {screen::attr::italic, "3"},       {screen::attr::underline, "4"},
                      {screen::attr::blink, "5"},        {screen::attr::reverse, "7"},
                      {screen::attr::strikethrough, "9"}};
constexpr uint8_t allAttributes = screen::attr::bold | screen::attr::dim | screen::attr::italic |
                                  screen::attr::underline | screen::attr::blink |
                                  screen::attr::reverse | screen::attr::strikethrough;

/// The SGR parameters that set `color`.
std::string colorParams(const Color& color, bool background) {
  switch (color.kind) {
    case Color::Kind::Default:
      return background ? "49" : "39";
    case Color::Kind::Palette:
      if (color.index < 8) return std::to_string((background ? 40 : 30) + color.index);
      if (color.index < 16) return std::to_string((background ? 100 : 90) + color.index - 8);
      return (background ? "48;5;" : "38;5;") + std::to_string(color.index);
    case Color::Kind::Rgb:
      return (background ? "48;2;" : "38;2;") + std::to_string((color.rgb >> 16) & 0xFF) + ';' +
             std::to_string((color.rgb >> 8) & 0xFF) + ';' + std::to_string(color.rgb & 0xFF);
  }
  return {};
}

/// Parameters one control sequence may carry: many terminals keep no more (st and libvterm keep
/// 16) and drop or misread the rest.
constexpr int maxSgrParameters = 16;

/// SGR sequences that set `groups` (each the parameters of one attribute or one colour): as few
/// as fit maxSgrParameters, a group never split.
void appendSgr(std::string& out, const std::vector<std::string>& groups) {
  std::string params;
  int count = 0;
  for (const std::string& group : groups) {
    const int n = 1 + static_cast<int>(std::count(group.begin(), group.end(), ';'));
    if (count > 0 && count + n > maxSgrParameters) {
      out += "\x1b[" + params + 'm';
      params.clear();
      count = 0;
    }
    if (!params.empty()) params += ';';
    params += group;
    count += n;
  }
  out += "\x1b[" + params + 'm';
}

/// A link target as OSC 8 may carry it: bytes outside printable ASCII are percent-encoded, so
/// that no target can end the sequence early or smuggle in control characters.
std::string linkTarget(const std::string& link) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : link) {
    const auto b = static_cast<unsigned char>(c);
    if (b > 0x20 && b < 0x7f) {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out;
}

struct CellText {
  std::string bytes;
  /// Terminals may disagree with our width of this cell: emoji, or a character followed by
  /// combining marks or variation selectors.
  bool uncertainWidth = false;
};

/// The cell's text without control characters (C0, DEL, C1), which would reach the terminal
/// as commands; invalid UTF-8 becomes U+FFFD; a leading mark goes on a blank. Blank when
/// nothing printable is left.
CellText printableText(const std::string& text, int width) {
  CellText out;
  int characters = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Utf8Char c = text::decodeUtf8(text, pos);
    pos += c.length;
    if (screen::isControl(c.cp)) continue;
    if (c.cp >= 0x1F000) out.uncertainWidth = true;
    // A mark with no character before it in the cell (after a control, say) would join the
    // character left of the cell on the terminal: it goes on a blank.
    if (characters == 0 && screen::charWidth(c.cp) == 0) {
      out.bytes += ' ';
      ++characters;
    }
    ++characters;
    text::appendUtf8(out.bytes, c.cp);
  }
  if (characters > 1) out.uncertainWidth = true;
  if (out.bytes.empty()) out.bytes.assign(static_cast<std::size_t>(width), ' ');
  return out;
}

/// One printable character below the emoji planes: the terminal surely gives it one cell.
bool isPlainCharacter(const std::string& text) {
  const text::Utf8Char c = text::decodeUtf8(text, 0);
  return c.length == static_cast<int>(text.size()) && !screen::isControl(c.cp) && c.cp < 0x1F000;
}

class FrameWriter {
 public:
  FrameWriter(const Capabilities& caps, int width) : caps_(caps), width_(width) {}

  std::string& out() { return out_; }

  void clearScreen() {
    out_ += "\x1b[0m\x1b[H\x1b[2J";
    pen_ = Pen{};
    cursor_ = screen::Point{0, 0};
  }

  /// Moves the cursor to (x, y) of `grid`. When the cursor is a few cells to the left on the
  /// same row, rewriting those (unchanged) cells is shorter than a cursor move.
  void moveTo(const CellGrid& grid, int x, int y) {
    if (cursor_ && cursor_->x == x && cursor_->y == y) return;
    const std::string move = "\x1b[" + std::to_string(y + 1) + ';' + std::to_string(x + 1) + 'H';
    if (cursor_ && cursor_->y == y && cursor_->x < x && lastStyle_) {
      std::size_t bytes = 0;
      bool bridge = true;
      for (int i = cursor_->x; i < x && bridge; ++i) {
        const Cell& cell = grid.at(i, y);
        bytes += cell.text.size();
        bridge = bytes < move.size() && cell.width == 1 && cell.style == *lastStyle_ &&
                 isPlainCharacter(cell.text);
      }
      if (bridge) {
        for (int i = cursor_->x; i < x; ++i) put(grid.at(i, y).text, 1);
        return;
      }
    }
    out_ += move;
    cursor_ = screen::Point{x, y};
  }

  void setStyle(const screen::Style& style) {
    const CellColors colors = terminalColors(style.fg, style.bg, caps_);
    uint8_t attrs = style.attrs & allAttributes;
    if (colors.reverse) attrs ^= screen::attr::reverse;
    if (caps_.colors < 8 && (style.attrs & screen::attr::highlight)) attrs |= screen::attr::reverse;
    const Pen target{attrs, colors.fg, colors.bg};
    if (target != pen_) {
      std::vector<std::string> groups;
      if (pen_.attrs & ~target.attrs) {
        groups.emplace_back("0");
        pen_ = Pen{};
      }
      for (const auto& a : attributeCodes) {
        if ((target.attrs & a.bit) && !(pen_.attrs & a.bit)) groups.emplace_back(a.code);
      }
      if (target.fg != pen_.fg) groups.push_back(colorParams(target.fg, false));
      if (target.bg != pen_.bg) groups.push_back(colorParams(target.bg, true));
      appendSgr(out_, groups);
      pen_ = target;
    }
    if (caps_.hyperlinks && style.link != link_) {
      out_ += "\x1b]8;;" + linkTarget(style.link) + "\x1b\\";
      link_ = style.link;
    }
    lastStyle_ = style;
  }

  /// Writes a cell `width` columns wide at the cursor.
  void put(const std::string& text, int width) {
    const CellText printable = printableText(text, width);
    out_ += printable.bytes;
    if (!cursor_) return;
    cursor_->x += width;
    // In the last column the cursor stays put (margins off) or waits to wrap: unknown either
    // way, as it is after a character whose width the terminal may see differently.
    if (cursor_->x >= width_ || printable.uncertainWidth) cursor_.reset();
  }

  /// Leaves the terminal with plain attributes and no open hyperlink.
  void finish() {
    if (!link_.empty()) {
      out_ += "\x1b]8;;\x1b\\";
      link_.clear();
    }
    if (pen_ != Pen{}) {
      out_ += "\x1b[0m";
      pen_ = Pen{};
    }
  }

 private:
  const Capabilities& caps_;
  int width_;
  std::string out_;
  Pen pen_;
  std::string link_;
  std::optional<screen::Point> cursor_;
  std::optional<screen::Style> lastStyle_;  // of the cell written last
};

std::optional<screen::Point> visibleCursor(const CellGrid& grid) {
  const auto cursor = grid.cursor();
  if (!cursor || !grid.bounds().contains(*cursor)) return std::nullopt;
  return cursor;
}

}  // namespace

std::string renderDiff(const CellGrid* previous, const CellGrid& next, const Capabilities& caps) {
  const int width = next.size().width;
  const int height = next.size().height;
  const bool full = previous == nullptr || previous->size() != next.size();
  const std::optional<screen::Point> previousCursor =
      full ? std::nullopt : visibleCursor(*previous);
  bool cursorHidden = !previousCursor;
  bool wrote = false;

  FrameWriter writer(caps, width);
  if (full) {
    // The cursor's state is unknown after a resize: hide it in any case.
    writer.out() += caps.hideCursor;
    writer.clearScreen();
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Cell& cell = next.at(x, y);
      int cellWidth = cell.width;
      bool blank = false;
      if (cellWidth == 0) {
        if (x > 0 && next.at(x - 1, y).width == 2) continue;  // sent with its left half
        cellWidth = 1;  // a right half without its left: a blank
        blank = true;
      } else if (cellWidth >= 2) {
        cellWidth = 2;
        if (x + 1 >= width) {
          cellWidth = 1;  // no room for the right half
          blank = true;
        }
      }
      const bool changed = full || cell != previous->at(x, y) ||
                           (cellWidth == 2 && next.at(x + 1, y) != previous->at(x + 1, y));
      if (!changed) continue;
      if (!cursorHidden) {
        writer.out() += caps.hideCursor;
        cursorHidden = true;
      }
      writer.moveTo(next, x, y);
      writer.setStyle(cell.style);
      writer.put(blank ? std::string() : cell.text, cellWidth);
      wrote = true;
    }
  }
  writer.finish();

  const std::optional<screen::Point> cursor = visibleCursor(next);
  if (cursor) {
    if (wrote || full || cursor != previousCursor) {
      writer.out() +=
          "\x1b[" + std::to_string(cursor->y + 1) + ';' + std::to_string(cursor->x + 1) + 'H';
    }
    if (cursorHidden) writer.out() += caps.showCursor;
  } else if (!cursorHidden) {
    writer.out() += caps.hideCursor;
  }
  return std::move(writer.out());
}

}  // namespace term
