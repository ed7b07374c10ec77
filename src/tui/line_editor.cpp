#include "tui/line_editor.h"

#include <algorithm>
#include <iterator>

#include "screen/width.h"

namespace tui {

namespace {

// Code points a field never holds: C0 and C1 controls (line feed and tab among them), DEL, the
// Unicode line and paragraph separators, and values that are not characters at all.
bool insertable(char32_t cp) {
  if (isControl(cp)) return false;
  if (cp == 0x2028 || cp == 0x2029) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return cp <= 0x10FFFF;
}

std::string withoutControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decodeUtf8(text, pos);
    // A byte that is not UTF-8 shows as U+FFFD, and becomes one: kept as it was, it could join
    // the bytes around a later deletion into some other character (a control, or a mark that
    // takes the cursor's place).
    if (c.cp == 0xFFFD && c.length == 1) {
      appendUtf8(out, 0xFFFD);
    } else if (insertable(c.cp)) {
      out.append(text, pos, c.length);
    }
    pos += c.length;
  }
  return out;
}

struct Range {
  char32_t first;
  char32_t last;
};

// Blocks of punctuation, symbols and spaces beyond Latin-1. Everything else outside ASCII is
// taken as a letter: good enough to move by words through Chinese, Japanese, Korean and the
// alphabetic scripts without a full character database.
constexpr Range separatorRanges[] = {
    {0x2000, 0x2BFF},    // general punctuation, symbols, arrows, shapes, dingbats
    {0x2E00, 0x2E7F},    // supplemental punctuation
    {0x3000, 0x3004},    // ideographic space and marks
    {0x3008, 0x3020},    // CJK brackets and marks
    {0x3030, 0x3030},    // wavy dash
    {0x303D, 0x303D},    // part alternation mark
    {0x30FB, 0x30FB},    // katakana middle dot
    {0xFE10, 0xFE1F},    // vertical forms
    {0xFE30, 0xFE6F},    // compatibility and small forms
    {0xFF00, 0xFF0F},    // fullwidth punctuation
    {0xFF1A, 0xFF20},    // fullwidth ： to ＠
    {0xFF3B, 0xFF40},    // fullwidth ［ to ｀
    {0xFF5B, 0xFF65},    // fullwidth ｛ to halfwidth ･
    {0xFFF0, 0xFFFF},    // specials (U+FFFD among them)
    {0x1F000, 0x1FAFF},  // pictographs and emoji
};

bool isWordCharacter(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  }
  if (cp < 0x100) {
    return cp == 0xAA || cp == 0xB5 || cp == 0xBA || (cp >= 0xC0 && cp != 0xD7 && cp != 0xF7);
  }
  return std::none_of(std::begin(separatorRanges), std::end(separatorRanges),
                      [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

}  // namespace

LineEditor::LineEditor(std::string text) { setText(std::move(text)); }

void LineEditor::setText(std::string text) {
  text_ = withoutControls(text);
  cursor_ = text_.size();
  anchor_.reset();
  undo_.clear();
  redo_.clear();
  typing_ = false;
}

void LineEditor::setCursor(std::size_t pos) {
  cursor_ = boundaryAtOrBefore(pos);
  anchor_.reset();
  typing_ = false;
}

void LineEditor::select(std::size_t anchor, std::size_t cursor) {
  anchor_ = boundaryAtOrBefore(anchor);
  cursor_ = boundaryAtOrBefore(cursor);
  typing_ = false;
}

std::optional<std::pair<std::size_t, std::size_t>> LineEditor::selection() const {
  if (!anchor_ || *anchor_ == cursor_) return std::nullopt;
  return std::pair{std::min(*anchor_, cursor_), std::max(*anchor_, cursor_)};
}

std::vector<std::size_t> LineEditor::boundaries() const {
  std::vector<std::size_t> result;
  for (std::size_t pos = 0; pos < text_.size();) {
    result.push_back(pos);
    pos += decodeUtf8(text_, pos).length;
    // Zero-width marks belong to the character before them.
    while (pos < text_.size()) {
      const Utf8Char c = decodeUtf8(text_, pos);
      if (charWidth(c.cp) != 0) break;
      pos += c.length;
    }
  }
  result.push_back(text_.size());
  return result;
}

std::size_t LineEditor::boundaryAtOrBefore(std::size_t pos) const {
  const auto b = boundaries();
  return *std::prev(std::upper_bound(b.begin(), b.end(), std::min(pos, text_.size())));
}

std::size_t LineEditor::previousBoundary(std::size_t pos) const {
  const auto b = boundaries();
  const auto it = std::lower_bound(b.begin(), b.end(), pos);
  return it == b.begin() ? 0 : *std::prev(it);
}

std::size_t LineEditor::nextBoundary(std::size_t pos) const {
  const auto b = boundaries();
  const auto it = std::upper_bound(b.begin(), b.end(), pos);
  return it == b.end() ? text_.size() : *it;
}

std::size_t LineEditor::wordStartBefore(std::size_t pos) const {
  const auto b = boundaries();
  auto i = static_cast<std::size_t>(std::lower_bound(b.begin(), b.end(), pos) - b.begin());
  auto wordBefore = [&](std::size_t k) { return isWordCharacter(decodeUtf8(text_, b[k - 1]).cp); };
  while (i > 0 && !wordBefore(i)) --i;
  while (i > 0 && wordBefore(i)) --i;
  return b[i];
}

std::size_t LineEditor::wordEndAfter(std::size_t pos) const {
  const auto b = boundaries();
  auto i = static_cast<std::size_t>(std::lower_bound(b.begin(), b.end(), pos) - b.begin());
  const std::size_t last = b.size() - 1;  // b[last] is the end of the text
  auto wordAt = [&](std::size_t k) { return isWordCharacter(decodeUtf8(text_, b[k]).cp); };
  while (i < last && !wordAt(i)) ++i;
  while (i < last && wordAt(i)) ++i;
  return b[i];
}

void LineEditor::moveTo(std::size_t pos, bool extend) {
  if (extend) {
    if (!anchor_) anchor_ = cursor_;
  } else {
    anchor_.reset();
  }
  cursor_ = pos;
}

void LineEditor::restore(State s) {
  text_ = std::move(s.text);
  cursor_ = s.cursor;
  anchor_ = s.anchor;
}

void LineEditor::replace(std::size_t from, std::size_t to, const std::string& insert,
                         bool joinTyping) {
  if (from == to && insert.empty()) {
    anchor_.reset();
    return;  // nothing changes: nothing to undo
  }
  if (!(joinTyping && typing_)) undo_.push_back(state());
  redo_.clear();
  text_.replace(from, to - from, insert);
  // The inserted text takes any combining marks after it, and a deletion may join the bytes
  // around it into one character: the cursor goes on to the next character boundary.
  const std::vector<std::size_t> b = boundaries();
  cursor_ = *std::lower_bound(b.begin(), b.end(), from + insert.size());
  anchor_.reset();
}

void LineEditor::removeSelection() {
  if (const auto sel = selection()) replace(sel->first, sel->second, {}, false);
}

bool LineEditor::handleKey(const Key& key) {
  const bool shift = (key.mods & mod::shift) != 0;
  const bool ctrl = (key.mods & mod::ctrl) != 0;
  const bool alt = (key.mods & mod::alt) != 0;

  if (key.code == KeyCode::Char && !ctrl && !alt && insertable(key.ch)) {
    std::string utf8;
    appendUtf8(utf8, key.ch);
    const auto sel = selection();
    if (sel) {
      replace(sel->first, sel->second, utf8, false);
    } else {
      replace(cursor_, cursor_, utf8, true);
    }
    typing_ = true;
    return true;
  }
  typing_ = false;

  switch (key.code) {
    case KeyCode::Left:
      moveTo(ctrl ? wordStartBefore(cursor_) : previousBoundary(cursor_), shift);
      return true;
    case KeyCode::Right:
      moveTo(ctrl ? wordEndAfter(cursor_) : nextBoundary(cursor_), shift);
      return true;
    case KeyCode::Home:
    case KeyCode::Up:
    case KeyCode::PageUp:
      moveTo(0, shift);
      return true;
    case KeyCode::End:
    case KeyCode::PageDown:
      moveTo(text_.size(), shift);
      return true;
    case KeyCode::Backspace:
      if (selection()) {
        removeSelection();
      } else {
        replace(alt ? wordStartBefore(cursor_) : previousBoundary(cursor_), cursor_, {}, false);
      }
      return true;
    case KeyCode::Delete:
      if (selection()) {
        removeSelection();
      } else {
        replace(cursor_, nextBoundary(cursor_), {}, false);
      }
      return true;
    case KeyCode::Char:
      if (ctrl && !alt) return handleControl(key.ch, shift);
      return false;
    default:
      return false;
  }
}

void LineEditor::insertText(std::string_view text) {
  typing_ = false;
  std::string line;
  bool inBreak = false;  // within a run of line breaks and tabs
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decodeUtf8(text, pos);
    pos += c.length;
    if (c.cp == '\n' || c.cp == '\r' || c.cp == '\t') {
      if (!inBreak) line += ' ';
      inBreak = true;
      continue;
    }
    const bool notUtf8 = c.cp == 0xFFFD && c.length != 3;
    if (notUtf8 || !insertable(c.cp)) continue;
    inBreak = false;
    line.append(text, pos - c.length, c.length);
  }
  if (line.empty()) return;  // nothing usable: the selection stays, as for an unused key
  const auto sel = selection();
  replace(sel ? sel->first : cursor_, sel ? sel->second : cursor_, line, false);
}

bool LineEditor::handleControl(char32_t letter, bool shift) {
  if (letter >= 'A' && letter <= 'Z') letter += 'a' - 'A';
  switch (letter) {
    case 'a':
    case 'b':
      moveTo(0, shift);
      return true;
    case 'e':
    case 'f':
      moveTo(text_.size(), shift);
      return true;
    case 'd':
      return handleKey(Key::special(KeyCode::Delete));
    case 'w':
      return handleKey(Key::special(KeyCode::Backspace, mod::alt));
    case 'k':
      replace(cursor_, text_.size(), {}, false);
      return true;
    case 'u':
      replace(0, text_.size(), {}, false);
      return true;
    case 'l':
      anchor_ = 0;
      cursor_ = text_.size();
      return true;
    case 'q':
    case 'x':
      if (const auto sel = selection()) {
        clipboard_ = text_.substr(sel->first, sel->second - sel->first);
        if (letter == 'x') removeSelection();
      }
      return true;
    case 'v':
      if (!clipboard_.empty()) {
        const auto sel = selection();
        replace(sel ? sel->first : cursor_, sel ? sel->second : cursor_, clipboard_, false);
      }
      return true;
    case 'z':
      if (!undo_.empty()) {
        redo_.push_back(state());
        restore(std::move(undo_.back()));
        undo_.pop_back();
      }
      return true;
    case 'y':
      if (!redo_.empty()) {
        undo_.push_back(state());
        restore(std::move(redo_.back()));
        redo_.pop_back();
      }
      return true;
    default:
      return false;
  }
}

}  // namespace tui
