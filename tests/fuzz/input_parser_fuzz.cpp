// The input parser: bytes in any split give the same events as the bytes in one piece, every
// event is well formed, a Ctrl-C outside a paste is read whatever came before it, and no
// unfinished sequence holds more than its limit. The first byte picks the split, where the
// escape wait runs out and where input is discarded; the rest is what the terminal sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "term/input_parser.h"

namespace {

using term::InputParser;

void checkEvent(const screen::Event& event) {
  if (const auto* key = std::get_if<screen::Key>(&event)) {
    FUZZ_CHECK(key->code <= screen::KeyCode::F12);
    FUZZ_CHECK(key->mods <= (screen::mod::shift | screen::mod::alt | screen::mod::ctrl));
    if (key->code == screen::KeyCode::Char) {
      // Control bytes come as letters with Ctrl; a character is a printable code point.
      FUZZ_CHECK(!(key->ch < 0x20 || (key->ch >= 0x7f && key->ch < 0xa0)));
      FUZZ_CHECK(key->ch <= 0x10FFFF && !(key->ch >= 0xD800 && key->ch <= 0xDFFF));
    } else {
      FUZZ_CHECK(key->ch == 0);
    }
  } else if (const auto* mouse = std::get_if<screen::Mouse>(&event)) {
    FUZZ_CHECK(mouse->kind <= screen::Mouse::Kind::Motion);
    FUZZ_CHECK(mouse->button <= screen::MouseButton::WheelRight);
    FUZZ_CHECK(mouse->pos.x >= 0 && mouse->pos.y >= 0);
    FUZZ_CHECK(mouse->mods <= (screen::mod::shift | screen::mod::alt | screen::mod::ctrl));
  } else if (const auto* paste = std::get_if<screen::Paste>(&event)) {
    FUZZ_CHECK(paste->text.size() <= InputParser::maxPasteLength);
  } else {
    FUZZ_CHECK(false);  // the parser makes keys, mouse reports and pastes only
  }
}

std::vector<screen::Event> drain(InputParser& parser) {
  std::vector<screen::Event> events;
  while (auto e = parser.next()) {
    checkEvent(*e);
    events.push_back(std::move(*e));
  }
  return events;
}

/// A small deterministic sequence of numbers from one seed.
/// The Ctrl-C bytes of the input that lie outside bracketed pastes.
std::size_t ctrlCOutsidePastes(std::string_view input) {
  constexpr std::string_view start = "\x1b[200~";
  constexpr std::string_view end = "\x1b[201~";
  std::size_t count = 0;
  bool pasting = false;
  for (std::size_t i = 0; i < input.size();) {
    if (input.substr(i).starts_with(pasting ? end : start)) {
      pasting = !pasting;
      i += start.size();
      continue;
    }
    if (!pasting && input[i] == '\x03') ++count;
    ++i;
  }
  return count;
}

bool isCtrlC(const screen::Event& event) {
  const auto* key = std::get_if<screen::Key>(&event);
  return key != nullptr && key->code == screen::KeyCode::Char && key->ch == U'c' &&
         (key->mods & screen::mod::ctrl) != 0;
}

/// The most an unfinished sequence may hold: ESC, the byte that says its kind, and its limit.
constexpr std::uint64_t mostHeld = 2 + InputParser::maxSequenceLength;

struct Lcg {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 16;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t seed = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  // In one piece, the escape wait running out at the end.
  InputParser whole;
  whole.feed(input);
  std::vector<screen::Event> expected = drain(whole);
  if (whole.escapePending()) whole.expireEscape();
  FUZZ_CHECK(!whole.escapePending());
  for (auto& e : drain(whole)) expected.push_back(std::move(e));
  FUZZ_CHECK(static_cast<std::size_t>(std::count_if(expected.begin(), expected.end(), isCtrlC)) ==
             ctrlCOutsidePastes(input));

  // In chunks of 1 to 16 bytes, taking events as they come: the same events.
  Lcg lcg{seed};
  InputParser chunked;
  std::vector<screen::Event> got;
  for (std::size_t pos = 0; pos < input.size();) {
    const std::size_t n = std::min<std::size_t>(1 + lcg.next() % 16, input.size() - pos);
    chunked.feed(input.substr(pos, n));
    pos += n;
    FUZZ_CHECK(pos - chunked.sequenceStart() <= mostHeld);
    for (auto& e : drain(chunked)) got.push_back(std::move(e));
  }
  if (chunked.escapePending()) chunked.expireEscape();
  for (auto& e : drain(chunked)) got.push_back(std::move(e));
  FUZZ_CHECK(got == expected);

  // The wait running out between chunks whenever the seed says so, and now and then the input
  // discarded (as after a call during which the screen did not react): events stay well formed,
  // nothing holds more than its limit, and nothing is left pending after the last wait.
  InputParser waiting;
  for (std::size_t pos = 0; pos < input.size();) {
    const std::size_t n = std::min<std::size_t>(1 + lcg.next() % 8, input.size() - pos);
    waiting.feed(input.substr(pos, n));
    pos += n;
    if (waiting.escapePending() && (lcg.next() & 1)) waiting.expireEscape();
    if (lcg.next() % 8 == 0) waiting.discard();
    FUZZ_CHECK(pos - waiting.sequenceStart() <= mostHeld);
    drain(waiting);
  }
  if (waiting.escapePending()) waiting.expireEscape();
  FUZZ_CHECK(!waiting.escapePending());
  drain(waiting);

  // Seed 0xFF: the input, repeated, as one paste longer than the cap; it ends at the marker.
  // Feeding a mebibyte takes milliseconds where every other input takes microseconds: once per
  // process, so that the fuzzer keeps its pace.
  static bool longPasteDone = false;
  if (seed == 0xFF && !input.empty() && !longPasteDone) {
    longPasteDone = true;
    InputParser pasting;
    pasting.feed("\x1b[200~");
    std::string block;
    while (block.size() < 64 * 1024) block += input;
    for (std::size_t total = 0; total <= InputParser::maxPasteLength; total += block.size()) {
      pasting.feed(block);
    }
    pasting.feed("\x1b[201~");
    drain(pasting);
  }
  return 0;
}
