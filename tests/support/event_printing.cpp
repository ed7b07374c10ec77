/*
 * Turns input events and raw bytes into short one-line text for test failures. An event goes
 * through std::visit, which picks the branch for the alternative it holds; that branch builds the
 * line from the name tables, the modifier suffix and, for pasted text, the byte escaper. Lists and
 * the PrintTo overloads go through the same single-event path, so an event reads the same wherever
 * it is printed.
 */
#include "event_printing.h"

#include <cstdio>
#include <type_traits>

namespace testing_support {
namespace {

const char* keyName(screen::KeyCode code) {
  // Indexed by the enumerator's value, so the order must follow KeyCode: a key added in the middle
  // there needs its name at the same place here.
  static constexpr const char* names[] = {
      "Char", "Enter", "Tab",    "Backtab",  "Backspace", "Escape", "Up",  "Down", "Left", "Right",
      "Home", "End",   "PageUp", "PageDown", "Insert",    "Delete", "F1",  "F2",   "F3",   "F4",
      "F5",   "F6",    "F7",     "F8",       "F9",        "F10",    "F11", "F12"};
  return names[static_cast<int>(code)];
}

const char* buttonName(screen::MouseButton button) {
  static constexpr const char* names[] = {"None",    "Left",      "Middle",    "Right",
                                          "WheelUp", "WheelDown", "WheelLeft", "WheelRight"};
  return names[static_cast<int>(button)];
}

std::string modNames(uint8_t mods) {
  std::string out;
  // Each name brings its own leading blank, so callers append the result directly: shift with ctrl
  // gives " shift ctrl", no modifiers give nothing.
  if (mods & screen::mod::shift) out += " shift";
  if (mods & screen::mod::alt) out += " alt";
  if (mods & screen::mod::ctrl) out += " ctrl";
  return out;
}

}  // namespace

std::string escapeBytes(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // Where char is signed, byte 0xE9 would be negative and print as ffffffe9; unsigned, it gives
    // \xe9.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string describe(const screen::Event& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, screen::Key>) {
          std::string out = "Key(";
          if (e.code == screen::KeyCode::Char) {
            out += "U+";
            char hex[16];
            // Four digits at least, more when needed: 'a' gives U+0061, an emoji U+1F600.
            std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(e.ch));
            out += hex;
          } else {
            out += keyName(e.code);
          }
          return out + modNames(e.mods) + ")";
        } else if constexpr (std::is_same_v<T, screen::Mouse>) {
          static constexpr const char* kinds[] = {"Press", "Release", "Motion"};
          return std::string("Mouse(") + kinds[static_cast<int>(e.kind)] + " " +
                 buttonName(e.button) + " " + std::to_string(e.pos.x) + "," +
                 std::to_string(e.pos.y) + modNames(e.mods) + ")";
        } else if constexpr (std::is_same_v<T, screen::Resize>) {
          return "Resize(" + std::to_string(e.size.width) + "x" + std::to_string(e.size.height) +
                 ")";
        } else if constexpr (std::is_same_v<T, screen::Paste>) {
          return "Paste(\"" + escapeBytes(e.text) + "\")";
        } else {
          // A new event type without a branch stops the build here instead of printing as
          // "Hangup".
          static_assert(std::is_same_v<T, screen::Hangup>);
          return "Hangup";
        }
      },
      event);
}

std::string describe(const std::vector<screen::Event>& events) {
  std::string out = "[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i) out += ", ";
    out += describe(events[i]);
  }
  return out + "]";
}

}  // namespace testing_support

namespace screen {
// GoogleTest finds PrintTo by argument-dependent lookup, hence the namespace of the event types.
void PrintTo(const Event& event, std::ostream* os) { *os << testing_support::describe(event); }
void PrintTo(const Key& key, std::ostream* os) { *os << testing_support::describe(Event{key}); }
void PrintTo(const Mouse& mouse, std::ostream* os) {
  *os << testing_support::describe(Event{mouse});
}
}  // namespace screen
