/*
 * Turns marked text into a LineEditor and an editor back into marked text, so that a test can
 * compare states as strings. parseState and render use the same two marks. The other helpers build
 * key presses and spell them out as text. Nothing here keeps state between calls.
 */
#pragma once
// The line editor's tests' vocabulary: editor states written as marked text, keys by name.

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "screen/event.h"
#include "text/utf8.h"
#include "tui/line_editor.h"

namespace tui::editor_testing {

// Editor states are written as text with '|' at the cursor and, when something is selected,
// '^' at the fixed end of the selection: "a^bc|d" has "bc" selected with the cursor after it.
inline LineEditor parseState(const std::string& marked) {
  std::string text;
  // Stays 0 when the text has no '|', so an unmarked string puts the cursor at the start.
  std::size_t cursor = 0;
  std::optional<std::size_t> anchor;
  for (char c : marked) {
    if (c == '|') {
      // Marks are never copied into the text, so its size so far is the byte offset: "a^bc|d"
      // gives "abcd", anchor 1, cursor 3.
      cursor = text.size();
    } else if (c == '^') {
      anchor = text.size();
    } else {
      text += c;
    }
  }
  LineEditor editor(text);
  if (anchor) {
    editor.select(*anchor, cursor);
  } else {
    editor.setCursor(cursor);
  }
  return editor;
}

inline std::string render(const LineEditor& editor) {
  std::string out;
  const std::string& text = editor.text();
  const auto sel = editor.selection();
  // Runs one step past the last byte so that a mark at the end of the text is still written.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The fixed end is whichever end the cursor is not at: with 1 to 3 selected and the cursor at
    // 3, '^' goes before byte 1.
    if (sel && i == (editor.cursor() == sel->first ? sel->second : sel->first)) out += '^';
    if (i == editor.cursor()) out += '|';
    if (i < text.size()) out += text[i];
  }
  return out;
}

inline screen::Key key(screen::KeyCode code, uint8_t mods = 0) {
  return screen::Key::special(code, mods);
}
inline screen::Key ctrl(char c) { return screen::Key::ctrl(c); }
inline screen::Key ch(char32_t c) { return screen::Key::character(c); }

inline const screen::Key undo = screen::Key::ctrl('z');
inline const screen::Key redo = screen::Key::ctrl('y');

inline std::string keyName(const screen::Key& k) {
  // Indexed by the KeyCode's value, so the order must match that enumeration; codes past the end
  // all read "F-key".
  static const char* const names[] = {"Char", "Enter", "Tab",    "Backtab", "Backspace", "Escape",
                                      "Up",   "Down",  "Left",   "Right",   "Home",      "End",
                                      "PgUp", "PgDn",  "Insert", "Delete"};
  std::string out;
  if (k.mods & screen::mod::ctrl) out += "Ctrl+";
  if (k.mods & screen::mod::alt) out += "Alt+";
  if (k.mods & screen::mod::shift) out += "Shift+";
  if (k.code != screen::KeyCode::Char) {
    const auto i = static_cast<std::size_t>(k.code);
    return out + (i < std::size(names) ? names[i] : "F-key");
  }
  if (k.ch < 0x20 || k.ch == 0x7F) return out + "U+" + std::to_string(k.ch);
  std::string utf8;
  text::appendUtf8(utf8, k.ch);
  return out + "'" + utf8 + "'";
}

inline std::string keysText(const std::vector<screen::Key>& keys) {
  std::string out;
  for (const screen::Key& k : keys) out += " " + keyName(k);
  return out;
}

// Takes UTF-32 so that a character outside ASCII is still one key press.
inline std::vector<screen::Key> typed(const std::u32string& s) {
  std::vector<screen::Key> keys;
  for (char32_t c : s) keys.push_back(ch(c));
  return keys;
}

}  // namespace tui::editor_testing
