// The line editor: a starting text, then keys and pastes decoded from the bytes. After every
// step the cursor and the selection stand on character boundaries inside the text, and the text
// is UTF-8 without control characters and never longer than the editor's limit, and its undo
// history stays within its own; undoing everything gives back the starting text (unless the
// history had to drop groups), and redoing everything again gives the same text each time.
//
// Bytes: the starting text's length (at 128 and above: an editor with small limits, so that
// both are reached), the starting text, then actions: one byte each, a typed
// character takes one more byte, a paste a length byte and that many bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "screen/event.h"
#include "screen/width.h"
#include "tui/line_editor.h"

namespace {

using screen::Key;
using screen::KeyCode;
namespace mod = screen::mod;

// Checks the editor after every step. Walking the whole text (up to 4 KiB) after each of up to
// thousands of steps was nearly all of an input's cost, while a step changes a few bytes of the
// text, if any: after the first check, only what differs from the text last checked is decoded
// again, from the character boundary before the first changed byte to the first code point
// after the last one, and the boundaries of the rest are kept (shifted). The rule for a boundary
// is that of LineEditor::boundaries(): the start of the text, and every code point that is not
// zero-width; in UTF-8 that depends on nothing but the code point there (and whether it is the
// first), so bytes that did not change keep their boundaries. The boundaries kept are compared
// with a whole walk and with the editor's own at the first check and at the end (whole = true).
class StateCheck {
 public:
  void operator()(const tui::LineEditor& editor, bool whole = false) {
    const std::string& text = editor.text();
    FUZZ_CHECK(text.size() <= editor.limits().maxBytes);
    FUZZ_CHECK(editor.historyBytes() <= editor.limits().historyBytes);
    if (!checked_) {
      walk(text, 0, 0, 0);
      boundaries_.swap(next_);
      whole = true;
    } else if (text != text_) {
      // A text that changed has a new revision.
      FUZZ_CHECK(editor.revision() != revision_);
      update(text);
      boundaries_.swap(next_);
    }
    text_ = text;
    revision_ = editor.revision();
    checked_ = true;
    if (whole) {
      next_.clear();
      walk(text, 0, 0, 0);
      FUZZ_CHECK(next_ == boundaries_);
      FUZZ_CHECK(editor.boundaries() == boundaries_);
    }

    const std::vector<std::size_t>& b = boundaries_;
    FUZZ_CHECK(!b.empty() && b.front() == 0 && b.back() == text.size());
    if (whole) {
      for (std::size_t i = 1; i < b.size(); ++i) FUZZ_CHECK(b[i - 1] < b[i]);
    }
    auto onBoundary = [&](std::size_t pos) { return std::binary_search(b.begin(), b.end(), pos); };
    FUZZ_CHECK(onBoundary(editor.cursor()));
    if (const auto sel = editor.selection()) {
      FUZZ_CHECK(sel->first < sel->second);
      FUZZ_CHECK(onBoundary(sel->first) && onBoundary(sel->second));
      FUZZ_CHECK(editor.cursor() == sel->first || editor.cursor() == sel->second);
    }
  }

 private:
  // The new text's boundaries into next_, from text_'s and what changed.
  __attribute__((no_sanitize("coverage"))) void update(const std::string& text) {
    const std::size_t n = text.size();
    const std::size_t o = text_.size();
    std::size_t same = 0;  // bytes alike at the start
    while (same < std::min(n, o) && text[same] == text_[same]) ++same;
    std::size_t tail = 0;  // and at the end, after those
    while (tail < std::min(n, o) - same && text[n - 1 - tail] == text_[o - 1 - tail]) ++tail;
    // Each code point before the last boundary at or before the first changed byte ends
    // before that byte.
    const auto from = std::upper_bound(boundaries_.begin(), boundaries_.end(), same) - 1;
    next_.assign(boundaries_.begin(), from);
    walk(text, *from, n - tail, o - n);
  }

  // Decodes `text` from `pos` (where a code point starts), checking every code point, adding the
  // boundaries to next_. With `stop` (not 0) it stops at the first code point at or after `stop`
  // that started one in text_, and not its first, at that place plus `shift` (modulo 2^64),
  // and takes text_'s boundaries from there on, shifted back.
  __attribute__((no_sanitize("coverage"))) void walk(const std::string& text, std::size_t pos,
                                                     std::size_t stop, std::size_t shift) {
    while (pos < text.size()) {
      const text::Utf8Char c = text::decodeUtf8(text, pos);
      FUZZ_CHECK(c.cp != 0xFFFD || text.substr(pos, 3) == "\xEF\xBF\xBD");
      FUZZ_CHECK(!screen::isControl(c.cp) && c.cp != 0x2028 && c.cp != 0x2029);
      if (pos == 0 || screen::charWidth(c.cp) != 0) next_.push_back(pos);
      pos += c.length;
      if (stop != 0 && pos >= stop && pos + shift != 0 && startsCodePoint(text_, pos + shift)) {
        const auto rest = std::lower_bound(boundaries_.begin(), boundaries_.end(), pos + shift);
        for (auto i = rest; i != boundaries_.end(); ++i) next_.push_back(*i - shift);
        return;
      }
    }
    next_.push_back(text.size());
  }

  static bool startsCodePoint(const std::string& text, std::size_t pos) {
    return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
  }

  bool checked_ = false;
  std::string text_;  // the text last checked
  std::uint64_t revision_ = 0;
  std::vector<std::size_t> boundaries_;  // text_'s
  std::vector<std::size_t> next_;        // the text's being checked
};

constexpr char32_t typed[] = {U'a',  U'Z', U'0',   U' ',   U'-',    U'中',    U'文',
                              U'，', U'é', 0x0301, 0x200D, 0x1F600, U'\t',    U'\n',
                              0x7F,  0x85, 0x2028, 0xFE0F, U'한',   0x10FFFF, U'.'};

const Key keys[] = {
    Key::special(KeyCode::Left),
    Key::special(KeyCode::Right),
    Key::special(KeyCode::Left, mod::ctrl),
    Key::special(KeyCode::Right, mod::ctrl),
    Key::special(KeyCode::Left, mod::shift),
    Key::special(KeyCode::Right, mod::shift),
    Key::special(KeyCode::Left, mod::shift | mod::ctrl),
    Key::special(KeyCode::Right, mod::shift | mod::ctrl),
    Key::special(KeyCode::Home),
    Key::special(KeyCode::End, mod::shift),
    Key::special(KeyCode::Home, mod::shift),
    Key::special(KeyCode::End),
    Key::special(KeyCode::Backspace),
    Key::special(KeyCode::Backspace, mod::alt),
    Key::special(KeyCode::Delete),
    Key::ctrl('w'),
    Key::ctrl('k'),
    Key::ctrl('u'),
    Key::ctrl('l'),
    Key::ctrl('q'),
    Key::ctrl('x'),
    Key::ctrl('v'),
    Key::ctrl('z'),
    Key::ctrl('y'),
    Key::ctrl('d'),
    Key::special(KeyCode::Enter),
    Key::special(KeyCode::Up, mod::shift),
};
constexpr std::size_t keyCount = sizeof keys / sizeof keys[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t startLength = std::min<std::size_t>(data[0] % 48, size - 1);
  const std::string start(reinterpret_cast<const char*>(data + 1), startLength);
  const tui::LineEditor::Limits limits =
      data[0] >= 128 ? tui::LineEditor::Limits{24, 600} : tui::LineEditor::Limits{};
  tui::LineEditor editor(start, limits);
  const std::string startText = editor.text();
  StateCheck checkState;
  checkState(editor);

  std::size_t steps = 0;
  for (std::size_t i = 1 + startLength; i < size; ++steps) {
    const uint8_t a = data[i++];
    const std::size_t kind = a % (keyCount + 3);
    if (kind < keyCount) {
      editor.handleKey(keys[kind]);
    } else if (kind == keyCount) {
      // A typed character.
      const uint8_t c = i < size ? data[i++] : 0;
      editor.handleKey(Key::character(typed[c % std::size(typed)], c & 0x80 ? mod::shift : 0));
    } else if (kind == keyCount + 1) {
      // A paste of raw bytes.
      const std::size_t wanted = i < size ? data[i++] % 32 : 0;
      const std::size_t n = std::min(wanted, size - i);
      const bool cut =
          editor.insertText(std::string_view(reinterpret_cast<const char*>(data + i), n));
      FUZZ_CHECK(cut == editor.pasteWasCut());
      i += n;
    } else {
      // The cursor or a selection set directly, somewhere in the text (or past it).
      const uint8_t c = i < size ? data[i++] : 0;
      const std::size_t length = editor.text().size() + 2;
      if (c & 1) {
        editor.select((c >> 1) % length, (a + c) % length);
      } else {
        editor.setCursor((c >> 1) % length);
      }
    }
    checkState(editor);
  }
  checkState(editor, true);

  // Redo whatever is left, then undo everything: the starting text; redo everything: the same.
  const std::size_t groups = steps + 1;
  for (std::size_t i = 0; i < groups; ++i) editor.handleKey(Key::ctrl('y'));
  const std::string last = editor.text();
  for (std::size_t i = 0; i < groups; ++i) {
    editor.handleKey(Key::ctrl('z'));
    checkState(editor);
  }
  if (!editor.historyTrimmed()) FUZZ_CHECK(editor.text() == startText);
  for (std::size_t i = 0; i < groups; ++i) editor.handleKey(Key::ctrl('y'));
  FUZZ_CHECK(editor.text() == last);
  checkState(editor, true);
  return 0;
}
