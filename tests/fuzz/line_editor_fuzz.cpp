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

bool validUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Utf8Char c = text::decodeUtf8(text, pos);
    if (c.cp == 0xFFFD && text.substr(pos, 3) != "\xEF\xBF\xBD") return false;
    pos += c.length;
  }
  return true;
}

void checkState(const tui::LineEditor& editor) {
  const std::string& text = editor.text();
  FUZZ_CHECK(text.size() <= editor.limits().maxBytes);
  FUZZ_CHECK(editor.historyBytes() <= editor.limits().historyBytes);
  const std::vector<std::size_t> b = editor.boundaries();
  FUZZ_CHECK(!b.empty() && b.front() == 0 && b.back() == text.size());
  for (std::size_t i = 1; i < b.size(); ++i) FUZZ_CHECK(b[i - 1] < b[i]);
  auto onBoundary = [&](std::size_t pos) { return std::binary_search(b.begin(), b.end(), pos); };
  FUZZ_CHECK(onBoundary(editor.cursor()));
  if (const auto sel = editor.selection()) {
    FUZZ_CHECK(sel->first < sel->second);
    FUZZ_CHECK(onBoundary(sel->first) && onBoundary(sel->second));
    FUZZ_CHECK(editor.cursor() == sel->first || editor.cursor() == sel->second);
  }
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Utf8Char c = text::decodeUtf8(text, pos);
    FUZZ_CHECK(!screen::isControl(c.cp) && c.cp != 0x2028 && c.cp != 0x2029);
    pos += c.length;
  }
  FUZZ_CHECK(validUtf8(text));
}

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
  checkState(editor);
  return 0;
}
