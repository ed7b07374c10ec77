// What a terminal session shows: its cells, text, cursor, and a dump of it all for a failure.
#include <cstdio>
#include <sstream>

#include "harness.h"
#include "screen/width.h"
#include "vterm_parts.h"

namespace e2e {

namespace {

// The result keeps how the program chose the colour (default, palette index or RGB), so a palette
// entry never compares equal to an RGB value that looks the same.
Color convertColor(const VTermColor& c, bool foreground) {
  // libvterm flags a default colour in addition to its indexed or RGB type, so this test must come
  // first; otherwise a default would be returned as a concrete colour.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
  if (VTERM_COLOR_IS_INDEXED(&c)) return Color::palette(c.indexed.idx);
  return Color::fromRgb((uint32_t{c.rgb.red} << 16) | (uint32_t{c.rgb.green} << 8) | c.rgb.blue);
}

}  // namespace

std::string Color::toString() const {
  std::ostringstream out;
  switch (kind) {
    case Kind::Default:
      return "default";
    case Kind::Palette:
      out << "palette " << int{index};
      return out.str();
    case Kind::Rgb:
      char buf[16];
      // Zero padding keeps six digits: 0x006400 prints as "#006400".
      std::snprintf(buf, sizeof buf, "#%06X", rgb);
      return buf;
  }
  return "?";
}

void PrintTo(const Color& c, std::ostream* os) { *os << c.toString(); }
void PrintTo(const Pos& p, std::ostream* os) {
  *os << "(row " << p.row << ", col " << p.col << ")";
}

// A position outside the screen reads as a blank cell, not an error, so callers may step past an
// edge.
Cell TerminalSession::cell(int row, int col) const {
  Cell out;
  VTermScreenCell c{};
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_ ||
      !vterm_screen_get_cell(vt_->screen, VTermPos{row, col}, &c)) {
    out.text = " ";
    return out;
  }
  if (c.chars[0] == static_cast<uint32_t>(-1)) {
    // The right half of a double-width character is drawn with the character's own style;
    // libvterm keeps that style only on the left half.
    out = cell(row, col - 1);
    // Empty text makes a wide character count once when the cells of a row are joined.
    out.text.clear();
    out.width = 0;
    return out;
  }
  // Zero means nothing is drawn here; a space keeps later text in its column.
  if (c.chars[0] == 0) {
    out.text = " ";
    out.width = 1;
  } else {
    // Combining marks share the cell of their base character; the list ends at a zero or when the
    // array is full.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i)
      text::appendUtf8(out.text, c.chars[i]);
    out.width = c.width;
  }
  out.fg = convertColor(c.fg, true);
  out.bg = convertColor(c.bg, false);
  out.bold = c.attrs.bold;
  out.underline = c.attrs.underline != 0;
  out.italic = c.attrs.italic;
  out.blink = c.attrs.blink;
  out.reverse = c.attrs.reverse;
  out.strike = c.attrs.strike;
  return out;
}

// `width` counts columns, not characters or bytes: four columns over "确定" give two characters in
// six bytes.
std::string TerminalSession::text(int row, int col, int width) const {
  std::string out;
  for (int c = col; c < col + width && c < cols_; ++c) out += cell(row, c).text;
  return out;
}

std::string TerminalSession::rowText(int row) const { return text(row, 0, cols_); }

std::string TerminalSession::screenText() const {
  std::string out;
  for (int r = 0; r < rows_; ++r) {
    std::string line = rowText(r);
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole line is erased
    // and only its newline remains.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

// Rows are searched from the top, each by itself, so text that wraps onto the next row is not
// found.
std::optional<Pos> TerminalSession::find(std::string_view needle) const {
  for (int r = 0; r < rows_; ++r) {
    std::string line;
    std::vector<int> columnAt;  // column of each byte of line
    for (int c = 0; c < cols_; ++c) {
      std::string t = cell(r, c).text;
      line += t;
      // For "确a" this builds {0, 0, 0, 2}: a match at byte 3 is column 2.
      columnAt.insert(columnAt.end(), t.size(), c);
    }
    size_t at = line.find(needle);
    if (at != std::string::npos) return Pos{r, columnAt[at]};
  }
  return std::nullopt;
}

Pos TerminalSession::cursor() const {
  VTermPos p{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_->vt), &p);
  return {p.row, p.col};
}

std::string TerminalSession::dump() const {
  std::ostringstream out;
  out << "---- screen " << cols_ << "x" << rows_ << " (alternate screen "
      << (altScreen_ ? "on" : "off") << ", cursor " << (cursorVisible_ ? "visible" : "hidden")
      << " at " << cursor().row << "," << cursor().col << ", child " << exitDescription() << ")\n";
  std::string text = screenText();
  std::istringstream lines(text);
  std::string line;
  // Rows are numbered from 0, as in `cell` and `find`.
  for (int r = 0; std::getline(lines, line); ++r) {
    char num[16];
    std::snprintf(num, sizeof num, "%2d|", r);
    out << num << line << "\n";
  }
  if (!stdout_.empty()) out << "---- stdout\n" << stdout_ << "\n";
  if (!stderr_.empty()) out << "---- stderr\n" << stderr_ << "\n";
  out << "----";
  return out.str();
}

}  // namespace e2e
