#include "term/input_parser.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "screen/width.h"
#include "text/utf8.h"

namespace term {
namespace {

using screen::Key;
using screen::KeyCode;
using screen::Mouse;
using screen::MouseButton;

constexpr char esc = 0x1b;
// A safety net only: no unfinished sequence holds more than maxSequenceLength bytes.
constexpr std::size_t maxPendingLength = 64 * 1024;
constexpr std::string_view pasteStart = "\x1b[200~";
constexpr std::string_view pasteEnd = "\x1b[201~";

uint8_t byteAt(std::string_view in, std::size_t i) { return static_cast<uint8_t>(in[i]); }

/// Parameters of a CSI sequence: numbers separated by ';' (sub-parameters after ':' ignored).
/// A missing number is -1. Nothing when a field holds anything but digits and ':'.
std::optional<std::vector<int>> parseNumbers(std::string_view params) {
  std::vector<int> numbers{-1};
  bool subParameter = false;
  for (char c : params) {
    if (c == ';') {
      numbers.push_back(-1);
      subParameter = false;
    } else if (c == ':') {
      subParameter = true;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    } else if (!subParameter) {
      int& value = numbers.back();
      value = std::min((value < 0 ? 0 : value) * 10 + (c - '0'), 1'000'000);
    }
  }
  return numbers;
}

/// Modifier bits of an xterm modifier parameter N: N-1 has 1 shift, 2 alt, 4 ctrl.
uint8_t modifiers(const std::vector<int>& numbers, std::size_t index) {
  if (index >= numbers.size() || numbers[index] < 2) return 0;
  return static_cast<uint8_t>((numbers[index] - 1) & 7);
}

struct KeyMapping {
  int code;
  KeyCode key;
};

/// Final bytes of CSI and SS3 keys.
constexpr KeyMapping letterKeys[] = {
    {'A', KeyCode::Up},   {'B', KeyCode::Down}, {'C', KeyCode::Right}, {'D', KeyCode::Left},
    {'H', KeyCode::Home}, {'F', KeyCode::End},  {'P', KeyCode::F1},    {'Q', KeyCode::F2},
    {'R', KeyCode::F3},   {'S', KeyCode::F4}};
/// rxvt's arrows with a modifier: lower-case finals.
constexpr KeyMapping rxvtArrows[] = {
    {'a', KeyCode::Up}, {'b', KeyCode::Down}, {'c', KeyCode::Right}, {'d', KeyCode::Left}};
/// The numbers of CSI n ~ keys.
constexpr KeyMapping tildeKeys[] = {
    {1, KeyCode::Home},   {7, KeyCode::Home},   {4, KeyCode::End},    {8, KeyCode::End},
    {2, KeyCode::Insert}, {3, KeyCode::Delete}, {5, KeyCode::PageUp}, {6, KeyCode::PageDown},
    {11, KeyCode::F1},    {12, KeyCode::F2},    {13, KeyCode::F3},    {14, KeyCode::F4},
    {15, KeyCode::F5},    {17, KeyCode::F6},    {18, KeyCode::F7},    {19, KeyCode::F8},
    {20, KeyCode::F9},    {21, KeyCode::F10},   {23, KeyCode::F11},   {24, KeyCode::F12}};

template <std::size_t N>
std::optional<KeyCode> lookup(const KeyMapping (&table)[N], int code) {
  for (const KeyMapping& m : table) {
    if (m.code == code) return m.key;
  }
  return std::nullopt;
}

/// The key of one byte below 0x80 other than ESC.
Key asciiKey(uint8_t c, uint8_t mods) {
  switch (c) {
    case 0x00:
      return Key::character(' ', mods | screen::mod::ctrl);
    case 0x08:
    case 0x7f:
      return Key::special(KeyCode::Backspace, mods);
    case 0x09:
      return Key::special(KeyCode::Tab, mods);
    case 0x0a:
    case 0x0d:
      return Key::special(KeyCode::Enter, mods);
    default:
      break;
  }
  if (c >= 0x01 && c <= 0x1a) return Key::character(U'a' + (c - 1), mods | screen::mod::ctrl);
  if (c >= 0x1c && c <= 0x1f) {
    static constexpr char32_t names[] = {U'\\', U']', U'^', U'_'};
    return Key::character(names[c - 0x1c], mods | screen::mod::ctrl);
  }
  return Key::character(c, mods);
}

MouseButton pressButton(int bits) {
  switch (bits & 3) {
    case 0:
      return MouseButton::Left;
    case 1:
      return MouseButton::Middle;
    case 2:
      return MouseButton::Right;
    default:
      return MouseButton::None;
  }
}

MouseButton wheelButton(int bits) {
  switch (bits & 3) {
    case 0:
      return MouseButton::WheelUp;
    case 1:
      return MouseButton::WheelDown;
    case 2:
      return MouseButton::WheelLeft;
    default:
      return MouseButton::WheelRight;
  }
}

uint8_t mouseModifiers(int bits) {
  uint8_t mods = 0;
  if (bits & 4) mods |= screen::mod::shift;
  if (bits & 8) mods |= screen::mod::alt;
  if (bits & 16) mods |= screen::mod::ctrl;
  return mods;
}

}  // namespace

void InputParser::feed(std::string_view bytes) {
  pending_.append(bytes);
  parse();
  if (pending_.size() > maxPendingLength) {
    consumed_ += pending_.size();
    pending_.clear();
    dropNext_ = false;
  }
}

bool InputParser::escapePending() const {
  return !inPaste_ && !pending_.empty() && pending_[0] == esc;
}

void InputParser::expireEscape() {
  if (!escapePending()) return;
  // What is pending is one unfinished sequence (complete ones were parsed already).
  if (dropNext_) {
    // It began before discard().
  } else if (pending_.size() == 1) {
    events_.push_back(Key::special(KeyCode::Escape));
  } else if (pending_.size() == 2 && byteAt(pending_, 1) < 0x80) {
    events_.push_back(asciiKey(byteAt(pending_, 1), screen::mod::alt));
  }
  consumed_ += pending_.size();
  pending_.clear();
  dropNext_ = false;
}

void InputParser::discard() {
  events_.clear();
  if (inPaste_) {
    // pending_ may hold the start of the end marker, which is still looked for.
    dropPaste_ = true;
    paste_ = std::string();
  } else {
    dropNext_ = !pending_.empty();
  }
}

std::optional<screen::Event> InputParser::next() {
  if (events_.empty()) return std::nullopt;
  screen::Event event = events_.front();
  events_.pop_front();
  return event;
}

void InputParser::parse() {
  std::size_t pos = 0;
  const std::string_view all = pending_;
  while (pos < all.size()) {
    if (inPaste_) {
      pos += takePaste(all.substr(pos));
      if (inPaste_) break;  // the end marker has not come yet
      continue;
    }
    if (all.substr(pos).starts_with(pasteStart)) {
      inPaste_ = true;
      dropPaste_ = std::exchange(dropNext_, false);
      pos += pasteStart.size();
      continue;
    }
    Step step = parseOne(all.substr(pos));
    if (step.outcome == Outcome::Incomplete) break;
    if (step.outcome == Outcome::Event && !dropNext_) events_.push_back(*step.event);
    dropNext_ = false;
    pos += step.length;
  }
  pending_.erase(0, pos);
  consumed_ += pos;
}

std::size_t InputParser::takePaste(std::string_view in) {
  if (const auto end = in.find(pasteEnd); end != std::string_view::npos) {
    appendPaste(in.substr(0, end));
    if (!dropPaste_) events_.push_back(screen::Paste{std::move(paste_)});
    paste_.clear();
    inPaste_ = false;
    dropPaste_ = false;
    return end + pasteEnd.size();
  }
  // A tail that may be the start of the end marker waits for the bytes after it.
  std::size_t keep = std::min(in.size(), pasteEnd.size() - 1);
  while (keep > 0 && !pasteEnd.starts_with(in.substr(in.size() - keep))) --keep;
  appendPaste(in.substr(0, in.size() - keep));
  return in.size() - keep;
}

void InputParser::appendPaste(std::string_view bytes) {
  if (dropPaste_) return;
  paste_.append(bytes.substr(0, maxPasteLength - paste_.size()));
}

InputParser::Step InputParser::parseOne(std::string_view in) {
  if (in[0] == esc) return parseEscape(in);
  if (byteAt(in, 0) >= 0x80) return parseUtf8(in, 0, 0);
  return {Outcome::Event, 1, asciiKey(byteAt(in, 0), 0)};
}

InputParser::Step InputParser::parseUtf8(std::string_view in, std::size_t start, uint8_t mods) {
  const int length = text::utf8SequenceLength(byteAt(in, start));
  if (length == 0) return {Outcome::Dropped, start + 1, {}};
  if (in.size() < start + length) {
    for (std::size_t i = start + 1; i < in.size(); ++i) {
      if ((byteAt(in, i) & 0xC0) != 0x80) return {Outcome::Dropped, start + 1, {}};
    }
    return {Outcome::Incomplete, 0, {}};
  }
  const text::Utf8Char c = text::decodeUtf8(in, start);
  if (c.length != length) return {Outcome::Dropped, start + 1, {}};
  // C1 control characters are never keys.
  if (c.cp >= 0x80 && c.cp <= 0x9f) return {Outcome::Dropped, start + length, {}};
  return {Outcome::Event, start + length, Key::character(c.cp, mods)};
}

InputParser::Step InputParser::parseEscape(std::string_view in) {
  if (in.size() < 2) return {Outcome::Incomplete, 0, {}};
  const uint8_t c = byteAt(in, 1);
  switch (c) {
    case '[':
      return parseCsi(in);
    case 'O':
      return parseSs3(in);
    case ']':
      return parseOsc(in);
    case esc:
      // ESC ESC: the first one was the Escape key.
      return {Outcome::Event, 1, Key::special(KeyCode::Escape)};
    default:
      break;
  }
  if (c >= 0x80) {
    Step step = parseUtf8(in, 1, screen::mod::alt);
    if (step.outcome == Outcome::Dropped) return {Outcome::Event, 1, Key::special(KeyCode::Escape)};
    return step;
  }
  return {Outcome::Event, 2, asciiKey(c, screen::mod::alt)};
}

InputParser::Step InputParser::parseCsi(std::string_view in) {
  if (in.size() < 3) return {Outcome::Incomplete, 0, {}};
  // The Linux console's F1-F5: ESC [ [ A .. ESC [ [ E.
  if (in[2] == '[') {
    if (in.size() < 4) return {Outcome::Incomplete, 0, {}};
    // Cut short (see below): the byte is read afresh.
    if (byteAt(in, 3) < 0x20 || byteAt(in, 3) >= 0x7f) return {Outcome::Dropped, 3, {}};
    if (in[3] >= 'A' && in[3] <= 'E') {
      return {Outcome::Event, 4,
              Key::special(static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (in[3] - 'A')))};
    }
    return {Outcome::Dropped, 4, {}};
  }
  // A legacy mouse report (terminals without SGR reports): ESC [ M and three bytes.
  if (in[2] == 'M') return parseX10Mouse(in, 3);

  const bool privateMarker = in[2] == '<' || in[2] == '=' || in[2] == '>' || in[2] == '?';
  bool intermediates = false;
  for (std::size_t i = 2; i < in.size(); ++i) {
    const uint8_t c = byteAt(in, i);
    if (i - 2 >= maxSequenceLength) return {Outcome::Dropped, i, {}};
    const bool rxvtDollar = c == '$' && !privateMarker && !intermediates;
    if (c >= 0x20 && c <= 0x2f && !rxvtDollar) {
      intermediates = true;
      continue;
    }
    if (c >= 0x30 && c <= 0x3f) {
      if (intermediates) return {Outcome::Dropped, i + 1, {}};
      continue;
    }
    if ((c >= 0x40 && c <= 0x7e) || rxvtDollar) {
      const std::size_t length = i + 1;
      const std::string_view params = in.substr(2, i - 2);
      const char final = static_cast<char>(c);
      if (params.starts_with('<') && (final == 'M' || final == 'm')) {
        return sgrMouse(params.substr(1), final, length);
      }
      if (privateMarker || intermediates) return {Outcome::Dropped, length, {}};
      const auto numbers = parseNumbers(params);
      if (!numbers) return {Outcome::Dropped, length, {}};
      if (final == 'Z') return {Outcome::Event, length, Key::special(KeyCode::Backtab)};
      if (auto code = lookup(letterKeys, final)) {
        return {Outcome::Event, length, Key::special(*code, modifiers(*numbers, 1))};
      }
      if (auto code = lookup(rxvtArrows, final)) {
        return {Outcome::Event, length, Key::special(*code, screen::mod::shift)};
      }
      if (final == '~' || final == '$' || final == '^' || final == '@') {
        const auto code = lookup(tildeKeys, numbers->front());
        if (!code) return {Outcome::Dropped, length, {}};
        uint8_t mods = modifiers(*numbers, 1);
        if (final == '$') mods = screen::mod::shift;
        if (final == '^') mods = screen::mod::ctrl;
        if (final == '@') mods = screen::mod::ctrl | screen::mod::shift;
        return {Outcome::Event, length, Key::special(*code, mods)};
      }
      return {Outcome::Dropped, length, {}};
    }
    // A control byte or a byte above ASCII inside the sequence: it was cut short. Drop what
    // came so far and read that byte afresh.
    return {Outcome::Dropped, i, {}};
  }
  return {Outcome::Incomplete, 0, {}};
}

InputParser::Step InputParser::parseSs3(std::string_view in) {
  std::size_t i = 2;
  for (; i < in.size(); ++i) {
    if (i - 2 >= maxSequenceLength) return {Outcome::Dropped, i, {}};
    if ((in[i] < '0' || in[i] > '9') && in[i] != ';') break;
  }
  if (i >= in.size()) return {Outcome::Incomplete, 0, {}};
  const uint8_t c = byteAt(in, i);
  if (c < 0x40 || c > 0x7e) {
    // Not a sequence after all: Alt with a capital O, then the byte on its own.
    if (i == 2) return {Outcome::Event, 2, Key::character('O', screen::mod::alt)};
    return {Outcome::Dropped, i, {}};
  }
  const std::size_t length = i + 1;
  const char final = static_cast<char>(c);
  const auto numbers = parseNumbers(in.substr(2, i - 2));
  // Old xterms send the modifier alone (ESC O 5 P); newer ones as 1;5.
  uint8_t mods = 0;
  if (numbers) mods = modifiers(*numbers, numbers->size() > 1 ? 1 : 0);
  if (auto code = lookup(letterKeys, final))
    return {Outcome::Event, length, Key::special(*code, mods)};
  if (auto code = lookup(rxvtArrows, final)) {
    return {Outcome::Event, length, Key::special(*code, screen::mod::ctrl)};
  }
  if (final == 'M') return {Outcome::Event, length, Key::special(KeyCode::Enter, mods)};
  // The keypad in application mode.
  if (final >= 'j' && final <= 'y') {
    static constexpr char keypad[] = "*+,-./0123456789";
    return {Outcome::Event, length, Key::character(keypad[final - 'j'], mods)};
  }
  if (final == 'X') return {Outcome::Event, length, Key::character('=', mods)};
  return {Outcome::Dropped, length, {}};
}

InputParser::Step InputParser::parseOsc(std::string_view in) {
  // An operating system command: dropped up to its terminator, BEL or ESC '\'. We never ask
  // for one, so it is more likely Alt+] typed, or a reply cut short: a control byte, or an ESC
  // that starts anything else, is read afresh. Without that, mouse motion behind Alt+] would
  // keep the sequence open, and a Ctrl-C among it would go with it.
  for (std::size_t i = 2; i < in.size(); ++i) {
    if (i - 2 >= maxSequenceLength) return {Outcome::Dropped, i, {}};
    const uint8_t c = byteAt(in, i);
    if (c == '\a') return {Outcome::Dropped, i + 1, {}};
    if (c == esc) {
      if (i + 1 >= in.size()) return {Outcome::Incomplete, 0, {}};
      if (in[i + 1] == '\\') return {Outcome::Dropped, i + 2, {}};
    }
    if (c < 0x20 || c == 0x7f) {
      if (i == 2) return {Outcome::Event, 2, Key::character(']', screen::mod::alt)};
      return {Outcome::Dropped, i, {}};
    }
  }
  return {Outcome::Incomplete, 0, {}};
}

InputParser::Step InputParser::parseX10Mouse(std::string_view in, std::size_t start) {
  // The three bytes are 32 and more: a control byte (Ctrl-C, the ESC of the next report) means
  // the report was cut short, or ESC [ M was typed; that byte is read afresh.
  for (std::size_t i = start; i < std::min(in.size(), start + 3); ++i) {
    if (byteAt(in, i) < 0x20) return {Outcome::Dropped, i, {}};
  }
  if (in.size() < start + 3) return {Outcome::Incomplete, 0, {}};
  const int bits = byteAt(in, start) - 32;
  const int x = std::max(0, byteAt(in, start + 1) - 33);
  const int y = std::max(0, byteAt(in, start + 2) - 33);
  const std::size_t length = start + 3;
  Mouse mouse;
  mouse.pos = {x, y};
  mouse.mods = mouseModifiers(bits);
  if (bits < 0 || (bits & 128)) return {Outcome::Dropped, length, {}};
  if (bits & 64) {
    mouse.kind = Mouse::Kind::Press;
    mouse.button = wheelButton(bits);
  } else if (bits & 32) {
    mouse.kind = Mouse::Kind::Motion;
    mouse.button = pressButton(bits);
  } else if ((bits & 3) == 3) {
    // This format does not say which button was released: the one pressed last.
    mouse.kind = Mouse::Kind::Release;
    mouse.button = lastPressed_;
    lastPressed_ = MouseButton::None;
  } else {
    mouse.kind = Mouse::Kind::Press;
    mouse.button = pressButton(bits);
    lastPressed_ = mouse.button;
  }
  return {Outcome::Event, length, mouse};
}

InputParser::Step InputParser::sgrMouse(std::string_view params, char final, std::size_t length) {
  const auto numbers = parseNumbers(params);
  if (!numbers || numbers->size() != 3) return {Outcome::Dropped, length, {}};
  const int bits = (*numbers)[0];
  const int x = (*numbers)[1];
  const int y = (*numbers)[2];
  if (bits < 0 || x < 0 || y < 0 || (bits & 128)) return {Outcome::Dropped, length, {}};
  Mouse mouse;
  mouse.pos = {std::max(0, x - 1), std::max(0, y - 1)};
  mouse.mods = mouseModifiers(bits);
  if (bits & 64) {
    mouse.kind = final == 'M' ? Mouse::Kind::Press : Mouse::Kind::Release;
    mouse.button = wheelButton(bits);
  } else if (bits & 32) {
    mouse.kind = Mouse::Kind::Motion;
    mouse.button = pressButton(bits);
  } else {
    mouse.kind = final == 'M' ? Mouse::Kind::Press : Mouse::Kind::Release;
    mouse.button = pressButton(bits);
  }
  return {Outcome::Event, length, mouse};
}

}  // namespace term
