#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "screen/geometry.h"

namespace screen {

enum class KeyCode : uint8_t {
  Char,  ///< a character in Key::ch (Ctrl-A is Char 'a' with mod::ctrl)
  Enter,
  Tab,
  Backtab,
  Backspace,
  Escape,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};

namespace mod {
inline constexpr uint8_t shift = 1 << 0;
inline constexpr uint8_t alt = 1 << 1;
inline constexpr uint8_t ctrl = 1 << 2;
}  // namespace mod

/// A key press. Control characters arrive as Char with the lower-case letter and mod::ctrl
/// (0x03 is Char 'c' + ctrl), except Tab (0x09), Enter (0x0d), Backspace (0x08, 0x7f) and
/// Escape (0x1b).
struct Key {
  KeyCode code = KeyCode::Char;
  char32_t ch = 0;
  uint8_t mods = 0;
  bool operator==(const Key&) const = default;

  static constexpr Key character(char32_t c, uint8_t m = 0) { return {KeyCode::Char, c, m}; }
  static constexpr Key ctrl(char c) { return {KeyCode::Char, static_cast<char32_t>(c), mod::ctrl}; }
  static constexpr Key special(KeyCode code, uint8_t m = 0) { return {code, 0, m}; }
};

enum class MouseButton : uint8_t {
  None,
  Left,
  Middle,
  Right,
  WheelUp,
  WheelDown,
  WheelLeft,
  WheelRight
};

/// A raw mouse report as the terminal sends it. Wheel notches are presses of a wheel button.
/// Motion with a button held is a drag; with MouseButton::None, plain motion.
struct Mouse {
  enum class Kind : uint8_t { Press, Release, Motion };
  Kind kind = Kind::Press;
  MouseButton button = MouseButton::Left;
  Point pos;
  uint8_t mods = 0;
  bool operator==(const Mouse&) const = default;
};

struct Resize {
  Size size;
  bool operator==(const Resize&) const = default;
};

/// The terminal went away (hang-up) or the process was asked to end (SIGTERM): stop at once.
struct Hangup {
  bool operator==(const Hangup&) const = default;
};

/// Text the user pasted, as the terminal delivered it between its paste markers: line breaks,
/// tabs and escape bytes included, none of it read as keys.
struct Paste {
  std::string text;
  bool operator==(const Paste&) const = default;
};

using Event = std::variant<Key, Mouse, Resize, Hangup, Paste>;

/// A mouse action as widgets see it: the application turns raw reports into presses,
/// releases, clicks (press and release of one button on one cell) and double clicks.
enum class MouseAction : uint8_t { Press, Release, Click, DoubleClick, Move, WheelUp, WheelDown };

struct MouseEvent {
  MouseAction action = MouseAction::Press;
  MouseButton button = MouseButton::Left;
  Point pos;
  uint8_t mods = 0;
  bool operator==(const MouseEvent&) const = default;
};

}  // namespace screen
