#include "tui/line_editor.h"

#include <algorithm>
#include <iterator>

#include "screen/width.h"

namespace tui {

namespace {

// Code points a field never holds: C0 and C1 controls (line feed and tab among them), DEL, the
// Unicode line and paragraph separators, and values that are not characters at all.
bool insertable(char32_t cp) {
  if (screen::isControl(cp)) return false;
  if (cp == 0x2028 || cp == 0x2029) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return cp <= 0x10FFFF;
}

std::string withoutControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Utf8Char c = text::decodeUtf8(text, pos);
    // A byte that is not UTF-8 shows as U+FFFD, and becomes one: kept as it was, it could join
    // the bytes around a later deletion into some other character (a control, or a mark that
    // takes the cursor's place).
    if (c.cp == 0xFFFD && c.length == 1) {
      text::appendUtf8(out, 0xFFFD);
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

LineEditor::LineEditor(std::string text, Limits limits) : limits_(limits) {
  setText(std::move(text));
}

void LineEditor::setText(std::string text) {
  text_ = withoutControls(text);
  if (text_.size() > limits_.maxBytes) text_.resize(boundaryAtOrBefore(limits_.maxBytes));
  cursor_ = text_.size();
  anchor_.reset();
  undo_.clear();
  redo_.clear();
  historyBytes_ = 0;
  historyTrimmed_ = false;
  typing_ = false;
  ++revision_;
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
    pos += text::decodeUtf8(text_, pos).length;
    // Zero-width marks belong to the character before them.
    while (pos < text_.size()) {
      const text::Utf8Char c = text::decodeUtf8(text_, pos);
      if (screen::charWidth(c.cp) != 0) break;
      pos += c.length;
    }
  }
  result.push_back(text_.size());
  return result;
}

bool LineEditor::isBoundary(std::size_t pos) const {
  if (pos == 0 || pos == text_.size()) return true;
  if (pos > text_.size()) return false;
  // The text is UTF-8 throughout: a code point starts at every byte that is no continuation
  // byte, and a character at every code point but a zero-width one.
  if ((static_cast<unsigned char>(text_[pos]) & 0xC0) == 0x80) return false;
  return screen::charWidth(text::decodeUtf8(text_, pos).cp) != 0;
}

std::size_t LineEditor::boundaryAtOrBefore(std::size_t pos) const {
  pos = std::min(pos, text_.size());
  while (!isBoundary(pos)) --pos;
  return pos;
}

std::size_t LineEditor::boundaryAtOrAfter(std::size_t pos) const {
  pos = std::min(pos, text_.size());
  while (!isBoundary(pos)) ++pos;
  return pos;
}

std::size_t LineEditor::previousBoundary(std::size_t pos) const {
  pos = std::min(pos, text_.size());
  return pos == 0 ? 0 : boundaryAtOrBefore(pos - 1);
}

std::size_t LineEditor::nextBoundary(std::size_t pos) const {
  return pos >= text_.size() ? text_.size() : boundaryAtOrAfter(pos + 1);
}

std::size_t LineEditor::wordStartBefore(std::size_t pos) const {
  pos = boundaryAtOrAfter(pos);
  auto wordBefore = [&](std::size_t p) {
    return isWordCharacter(text::decodeUtf8(text_, previousBoundary(p)).cp);
  };
  while (pos > 0 && !wordBefore(pos)) pos = previousBoundary(pos);
  while (pos > 0 && wordBefore(pos)) pos = previousBoundary(pos);
  return pos;
}

std::size_t LineEditor::wordEndAfter(std::size_t pos) const {
  pos = boundaryAtOrAfter(pos);
  auto wordAt = [&](std::size_t p) { return isWordCharacter(text::decodeUtf8(text_, p).cp); };
  while (pos < text_.size() && !wordAt(pos)) pos = nextBoundary(pos);
  while (pos < text_.size() && wordAt(pos)) pos = nextBoundary(pos);
  return pos;
}

void LineEditor::moveTo(std::size_t pos, bool extend) {
  if (extend) {
    if (!anchor_) anchor_ = cursor_;
  } else {
    anchor_.reset();
  }
  cursor_ = pos;
}

std::size_t LineEditor::editCost(const Edit& e) {
  return sizeof(Edit) + e.removed.size() + e.inserted.size();
}

void LineEditor::clearRedo() {
  for (const Group& g : redo_) historyBytes_ -= g.bytes;
  redo_.clear();
}

void LineEditor::trimHistory() {
  // Redo is emptied by every edit that can grow the history, so only undo groups are left to
  // drop; the newest (still open) group goes too when it alone is over the limit.
  while (historyBytes_ > limits_.historyBytes && !undo_.empty()) {
    historyBytes_ -= undo_.front().bytes;
    undo_.pop_front();
    historyTrimmed_ = true;
  }
}

void LineEditor::replace(std::size_t from, std::size_t to, const std::string& insert,
                         bool joinTyping) {
  if (from == to && insert.empty()) {
    anchor_.reset();
    return;  // nothing changes: nothing to undo
  }
  clearRedo();
  if (!(joinTyping && typing_) || undo_.empty()) {
    undo_.push_back(Group{{}, cursor_, anchor_, 0, std::nullopt, sizeof(Group)});
    historyBytes_ += sizeof(Group);
  }
  Group& group = undo_.back();
  Edit edit{from, text_.substr(from, to - from), insert};
  text_.replace(from, to - from, insert);
  ++revision_;
  // A run of typing goes on where the last character went in: one edit takes it all.
  Edit* last = group.edits.empty() ? nullptr : &group.edits.back();
  if (last && edit.removed.empty() && last->pos + last->inserted.size() == from) {
    last->inserted += edit.inserted;
    group.bytes += edit.inserted.size();
    historyBytes_ += edit.inserted.size();
  } else {
    group.bytes += editCost(edit);
    historyBytes_ += editCost(edit);
    group.edits.push_back(std::move(edit));
  }
  trimHistory();
  // The inserted text takes any combining marks after it: the cursor goes on to the next
  // character boundary.
  cursor_ = boundaryAtOrAfter(from + insert.size());
  anchor_.reset();
}

void LineEditor::removeSelection() {
  if (const auto sel = selection()) replace(sel->first, sel->second, {}, false);
}

bool LineEditor::insertFitting(std::string_view insert, bool joinTyping) {
  const auto sel = selection();
  const std::size_t from = sel ? sel->first : cursor_;
  const std::size_t to = sel ? sel->second : cursor_;
  const std::size_t room = limits_.maxBytes - (text_.size() - (to - from));
  std::size_t keep = insert.size();
  if (keep > room) {
    // Cut before the first character that does not fit whole: at a code point that is not a
    // zero-width mark, or at the very start (marks there belong to the character before).
    keep = room;
    while (keep > 0 && !((static_cast<unsigned char>(insert[keep]) & 0xC0) != 0x80 &&
                         screen::charWidth(text::decodeUtf8(insert, keep).cp) != 0)) {
      --keep;
    }
  }
  if (keep == 0 && insert.size() > 0) {
    // Nothing fits: the selection, if any, stays as it is.
    return true;
  }
  replace(from, to, std::string(insert.substr(0, keep)), joinTyping && !sel);
  return keep < insert.size();
}

bool LineEditor::handleKey(const screen::Key& key) {
  const bool shift = (key.mods & screen::mod::shift) != 0;
  const bool ctrl = (key.mods & screen::mod::ctrl) != 0;
  const bool alt = (key.mods & screen::mod::alt) != 0;

  pasteCut_ = false;
  if (key.code == screen::KeyCode::Char && !ctrl && !alt && insertable(key.ch)) {
    std::string utf8;
    text::appendUtf8(utf8, key.ch);
    // A character that does not fit is dropped; the run of typing goes on.
    insertFitting(utf8, true);
    typing_ = true;
    return true;
  }
  typing_ = false;

  switch (key.code) {
    case screen::KeyCode::Left:
      moveTo(ctrl ? wordStartBefore(cursor_) : previousBoundary(cursor_), shift);
      return true;
    case screen::KeyCode::Right:
      moveTo(ctrl ? wordEndAfter(cursor_) : nextBoundary(cursor_), shift);
      return true;
    case screen::KeyCode::Home:
    case screen::KeyCode::Up:
    case screen::KeyCode::PageUp:
      moveTo(0, shift);
      return true;
    case screen::KeyCode::End:
    case screen::KeyCode::PageDown:
      moveTo(text_.size(), shift);
      return true;
    case screen::KeyCode::Backspace:
      if (selection()) {
        removeSelection();
      } else {
        replace(alt ? wordStartBefore(cursor_) : previousBoundary(cursor_), cursor_, {}, false);
      }
      return true;
    case screen::KeyCode::Delete:
      if (selection()) {
        removeSelection();
      } else {
        replace(cursor_, nextBoundary(cursor_), {}, false);
      }
      return true;
    case screen::KeyCode::Char:
      if (ctrl && !alt) return handleControl(key.ch, shift);
      return false;
    default:
      return false;
  }
}

bool LineEditor::insertText(std::string_view text) {
  typing_ = false;
  pasteCut_ = false;
  const auto sel = selection();
  const std::size_t room = limits_.maxBytes - text_.size() + (sel ? sel->second - sel->first : 0);
  std::string line;
  bool inBreak = false;  // within a run of line breaks and tabs
  for (std::size_t pos = 0; pos < text.size();) {
    // Once past the room the cut lies in what is already there (insertFitting cuts before the
    // character that does not fit whole): the rest of a large paste is never copied.
    if (line.size() > room) break;
    const text::Utf8Char c = text::decodeUtf8(text, pos);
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
  if (line.empty()) return false;  // nothing usable: the selection stays, as for an unused key
  pasteCut_ = insertFitting(line, false);
  return pasteCut_;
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
      return handleKey(screen::Key::special(screen::KeyCode::Delete));
    case 'w':
      return handleKey(screen::Key::special(screen::KeyCode::Backspace, screen::mod::alt));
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
      if (!clipboard_.empty()) pasteCut_ = insertFitting(clipboard_, false);
      return true;
    case 'z':
      if (!undo_.empty()) {
        Group group = std::move(undo_.back());
        undo_.pop_back();
        group.cursorAfter = cursor_;
        group.anchorAfter = anchor_;
        for (auto e = group.edits.rbegin(); e != group.edits.rend(); ++e) {
          text_.replace(e->pos, e->inserted.size(), e->removed);
        }
        cursor_ = group.cursorBefore;
        anchor_ = group.anchorBefore;
        ++revision_;
        redo_.push_back(std::move(group));
      }
      return true;
    case 'y':
      if (!redo_.empty()) {
        Group group = std::move(redo_.back());
        redo_.pop_back();
        group.cursorBefore = cursor_;
        group.anchorBefore = anchor_;
        for (const Edit& e : group.edits) text_.replace(e.pos, e.removed.size(), e.inserted);
        cursor_ = group.cursorAfter;
        anchor_ = group.anchorAfter;
        ++revision_;
        undo_.push_back(std::move(group));
      }
      return true;
    default:
      return false;
  }
}

}  // namespace tui
