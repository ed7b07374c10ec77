#include "term/input_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "event_printing.h"

namespace term {
namespace {

using screen::Key;
using screen::KeyCode;
using screen::Mouse;
using screen::MouseButton;
using testing_support::describe;
using testing_support::escapeBytes;
namespace mod = screen::mod;

using Events = std::vector<screen::Event>;

Key special(KeyCode code, uint8_t mods = 0) { return Key::special(code, mods); }
Key ch(char32_t c, uint8_t mods = 0) { return Key::character(c, mods); }
Mouse mouse(Mouse::Kind kind, MouseButton button, int x, int y, uint8_t mods = 0) {
  return Mouse{kind, button, {x, y}, mods};
}
screen::Paste paste(std::string text) { return screen::Paste{std::move(text)}; }
constexpr auto Press = Mouse::Kind::Press;
constexpr auto Release = Mouse::Kind::Release;
constexpr auto Motion = Mouse::Kind::Motion;

Events drain(InputParser& parser) {
  Events out;
  while (auto e = parser.next()) out.push_back(*e);
  return out;
}

struct Case {
  std::string input;
  Events expected;
  /// The input ends with a lone ESC (or an unfinished sequence) and the wait for more ran out.
  bool expire = false;
};

/// Text, control bytes and keys: cursor and function keys, modifiers, Alt, Escape.
std::vector<Case> keyCases() {
  using namespace std::string_literals;
  return {
      // Printable text, ASCII and UTF-8.
      {"aZ~ ", {ch('a'), ch('Z'), ch('~'), ch(' ')}},
      {"é你好😀", {ch(U'é'), ch(U'你'), ch(U'好'), ch(U'😀')}},
      // Control bytes.
      {"\x01\x03\x11\x13\x16\x1a",
       {Key::ctrl('a'), Key::ctrl('c'), Key::ctrl('q'), Key::ctrl('s'), Key::ctrl('v'),
        Key::ctrl('z')}},
      {"\t\r\n", {special(KeyCode::Tab), special(KeyCode::Enter), special(KeyCode::Enter)}},
      {"\x08\x7f", {special(KeyCode::Backspace), special(KeyCode::Backspace)}},
      {"\0"s, {ch(' ', mod::ctrl)}},
      {"\x1c\x1f", {ch('\\', mod::ctrl), ch('_', mod::ctrl)}},
      // Cursor keys, CSI and SS3 forms.
      {"\x1b[A\x1b[B\x1b[C\x1b[D",
       {special(KeyCode::Up), special(KeyCode::Down), special(KeyCode::Right),
        special(KeyCode::Left)}},
      {"\x1bOA\x1bOB\x1bOC\x1bOD",
       {special(KeyCode::Up), special(KeyCode::Down), special(KeyCode::Right),
        special(KeyCode::Left)}},
      {"\x1b[H\x1b[F\x1bOH\x1bOF",
       {special(KeyCode::Home), special(KeyCode::End), special(KeyCode::Home),
        special(KeyCode::End)}},
      {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {special(KeyCode::Home), special(KeyCode::End), special(KeyCode::Home),
        special(KeyCode::End)}},
      {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~",
       {special(KeyCode::PageUp), special(KeyCode::PageDown), special(KeyCode::Insert),
        special(KeyCode::Delete)}},
      // Function keys.
      {"\x1bOP\x1bOQ\x1bOR\x1bOS",
       {special(KeyCode::F1), special(KeyCode::F2), special(KeyCode::F3), special(KeyCode::F4)}},
      {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
       {special(KeyCode::F1), special(KeyCode::F2), special(KeyCode::F3), special(KeyCode::F4),
        special(KeyCode::F5)}},
      {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {special(KeyCode::F6), special(KeyCode::F7), special(KeyCode::F8), special(KeyCode::F9),
        special(KeyCode::F10), special(KeyCode::F11), special(KeyCode::F12)}},
      {"\x1b[[A\x1b[[E", {special(KeyCode::F1), special(KeyCode::F5)}},
      // Modifiers: N-1 has 1 shift, 2 alt, 4 ctrl.
      {"\x1b[1;5A", {special(KeyCode::Up, mod::ctrl)}},
      {"\x1b[1;2D", {special(KeyCode::Left, mod::shift)}},
      {"\x1b[1;3H", {special(KeyCode::Home, mod::alt)}},
      {"\x1b[1;6C", {special(KeyCode::Right, mod::ctrl | mod::shift)}},
      {"\x1b[1;8F", {special(KeyCode::End, mod::ctrl | mod::alt | mod::shift)}},
      {"\x1b[3;5~\x1b[5;2~",
       {special(KeyCode::Delete, mod::ctrl), special(KeyCode::PageUp, mod::shift)}},
      {"\x1b[1;5P\x1b[15;3~", {special(KeyCode::F1, mod::ctrl), special(KeyCode::F5, mod::alt)}},
      {"\x1bO5A", {special(KeyCode::Up, mod::ctrl)}},
      {"\x1b[a\x1bOd\x1b[3$\x1b[5^",
       {special(KeyCode::Up, mod::shift), special(KeyCode::Left, mod::ctrl),
        special(KeyCode::Delete, mod::shift), special(KeyCode::PageUp, mod::ctrl)}},
      {"\x1b[Z", {special(KeyCode::Backtab)}},
      // Alt as an ESC prefix.
      {"\x1b"
       "a\x1bZ",
       {ch('a', mod::alt), ch('Z', mod::alt)}},
      {"\x1b\x7f", {special(KeyCode::Backspace, mod::alt)}},
      {"\x1b\r\x1b\x01", {special(KeyCode::Enter, mod::alt), ch('a', mod::ctrl | mod::alt)}},
      {"\x1b你", {ch(U'你', mod::alt)}},
      // Escape on its own.
      {"\x1b", {special(KeyCode::Escape)}, true},
      {"\x1b\x1b", {special(KeyCode::Escape), special(KeyCode::Escape)}, true},
      {"\x1b\x1b[A", {special(KeyCode::Escape), special(KeyCode::Up)}},
      {"x\x1b", {ch('x'), special(KeyCode::Escape)}, true},
  };
}

/// Mouse reports, sequences nobody asked for, bracketed pastes.
std::vector<Case> mouseAndPasteCases() {
  using namespace std::string_literals;
  return {
      // SGR mouse reports: 1-based to 0-based.
      {"\x1b[<0;1;1M\x1b[<0;1;1m",
       {mouse(Press, MouseButton::Left, 0, 0), mouse(Release, MouseButton::Left, 0, 0)}},
      {"\x1b[<1;10;5M\x1b[<2;3;4m",
       {mouse(Press, MouseButton::Middle, 9, 4), mouse(Release, MouseButton::Right, 2, 3)}},
      {"\x1b[<32;5;6M\x1b[<35;7;8M",
       {mouse(Motion, MouseButton::Left, 4, 5), mouse(Motion, MouseButton::None, 6, 7)}},
      {"\x1b[<64;2;3M\x1b[<65;2;3M\x1b[<66;2;3M\x1b[<67;2;3M",
       {mouse(Press, MouseButton::WheelUp, 1, 2), mouse(Press, MouseButton::WheelDown, 1, 2),
        mouse(Press, MouseButton::WheelLeft, 1, 2), mouse(Press, MouseButton::WheelRight, 1, 2)}},
      {"\x1b[<4;1;1M\x1b[<8;1;1M\x1b[<16;1;1M\x1b[<84;1;1M",
       {mouse(Press, MouseButton::Left, 0, 0, mod::shift),
        mouse(Press, MouseButton::Left, 0, 0, mod::alt),
        mouse(Press, MouseButton::Left, 0, 0, mod::ctrl),
        mouse(Press, MouseButton::WheelUp, 0, 0, mod::ctrl | mod::shift)}},
      {"\x1b[<0;300;120M", {mouse(Press, MouseButton::Left, 299, 119)}},
      // Legacy mouse reports, from terminals without SGR reports.
      {"\x1b[M !!\x1b[M#+%",
       {mouse(Press, MouseButton::Left, 0, 0), mouse(Release, MouseButton::Left, 10, 4)}},
      {"\x1b[M`!!\x1b[MC\"\"",
       {mouse(Press, MouseButton::WheelUp, 0, 0), mouse(Motion, MouseButton::None, 1, 1)}},
      // Sequences nobody asked for are dropped whole; what follows them is read as usual.
      {"\x1b[?1;2cx", {ch('x')}},
      {"\x1b]11;rgb:0000/0000/0000\x07x", {ch('x')}},
      {"\x1b]0;title\x1b\\x", {ch('x')}},
      {"\x1b[99~\x1b[1;5E\x1bOZ\x1b[Ix", {ch('x')}},
      {"\x1b[97;5u\x1b[>1;2;3cx", {ch('x')}},
      {"\x1b[<0;1Mx\x1b[<128;1;1M", {ch('x')}},
      // A bracketed paste is text, whatever bytes it holds; around it, keys are read as usual.
      {"\x1b[200~one\ntwo\r\nthree\tfour\r\x1b[201~", {paste("one\ntwo\r\nthree\tfour\r")}},
      {"a\x1b[200~\x1b[A\x1b\x1b[20x\x1b[200~\x1b\x1b[201~\x1b[B",
       {ch('a'), paste("\x1b[A\x1b\x1b[20x\x1b[200~\x1b"), special(KeyCode::Down)}},
      {"\x1b[200~你好\x03\x1b[201~\x1b[200~\x1b[201~", {paste("你好\x03"), paste("")}},
  };
}

/// Input cut short, never asked for, too long or not UTF-8; and everything mixed.
std::vector<Case> brokenInputCases() {
  using namespace std::string_literals;
  return {
      // A sequence cut short by a control byte: the byte still counts.
      {"\x1b[1;\x03", {Key::ctrl('c')}},
      // The same in every family, and for the ESC of the next sequence: a Ctrl-C or a mouse
      // report behind a half-read sequence is read as itself.
      {"\x1b]\x03", {ch(']', mod::alt), Key::ctrl('c')}},
      {"\x1b]\x1b[<35;10;5M\x1b[<35;11;5M\x03",
       {ch(']', mod::alt), mouse(Motion, MouseButton::None, 9, 4),
        mouse(Motion, MouseButton::None, 10, 4), Key::ctrl('c')}},
      {"\x1b]0;ti\x03x", {Key::ctrl('c'), ch('x')}},
      {"\x1b]0;ti\x1b[<35;10;5M", {mouse(Motion, MouseButton::None, 9, 4)}},
      {"\x1b]\r\x1b]\x7f",
       {ch(']', mod::alt), special(KeyCode::Enter), ch(']', mod::alt),
        special(KeyCode::Backspace)}},
      {"\x1b[\x03\x1b[1;5\x1b[<35;1;1M", {Key::ctrl('c'), mouse(Motion, MouseButton::None, 0, 0)}},
      {"\x1b[[\x03\x1b[[\x1b[A", {Key::ctrl('c'), special(KeyCode::Up)}},
      {"\x1b[M\x03\x1b[M!\x1b[<35;1;1M\x1b[M !\x03",
       {Key::ctrl('c'), mouse(Motion, MouseButton::None, 0, 0), Key::ctrl('c')}},
      {"\x1bO\x03\x1bO1;\x03", {ch('O', mod::alt), Key::ctrl('c'), Key::ctrl('c')}},
      {"\x1b\x03", {ch('c', mod::ctrl | mod::alt)}},
      {"\xe4\xbd\x03\x1b\xe4\x03", {Key::ctrl('c'), special(KeyCode::Escape), Key::ctrl('c')}},
      // DCS, APC, PM and SOS are never asked for: ESC P, ESC _, ESC ^ and ESC X are Alt keys.
      {"\x1bP1$r\x03\x1b_\x03\x1b^\x1bX",
       {ch('P', mod::alt), ch('1'), ch('$'), ch('r'), Key::ctrl('c'), ch('_', mod::alt),
        Key::ctrl('c'), ch('^', mod::alt), ch('X', mod::alt)}},
      // Sequences longer than any a terminal sends are given up; what follows is read afresh.
      {"\x1b]" + std::string(InputParser::maxSequenceLength, 'a') + "x", {ch('x')}},
      {"\x1b[" + std::string(InputParser::maxSequenceLength, '1') + "x", {ch('x')}},
      {"\x1bO" + std::string(InputParser::maxSequenceLength, '1') + "x", {ch('x')}},
      // Bytes that are not UTF-8, and C1 controls, are never keys.
      {"\xff"
       "a\x80"
       "b\xc3(",
       {ch('a'), ch('b'), ch('(')}},
      {"\xc2\x9b"
       "1~",
       {ch('1'), ch('~')}},
      // Everything mixed.
      {"ab\x1b[Bc\x1b[<0;2;2M",
       {ch('a'), ch('b'), special(KeyCode::Down), ch('c'), mouse(Press, MouseButton::Left, 1, 1)}},
  };
}

std::vector<Case> cases() {
  std::vector<Case> all = keyCases();
  for (auto part : {mouseAndPasteCases, brokenInputCases}) {
    std::vector<Case> more = part();
    all.insert(all.end(), more.begin(), more.end());
  }
  return all;
}

TEST(InputParser, TranslatesBytesFedAllAtOnce) {
  for (const Case& c : cases()) {
    InputParser parser;
    parser.feed(c.input);
    if (c.expire) parser.expireEscape();
    EXPECT_EQ(describe(drain(parser)), describe(c.expected)) << "input: " << escapeBytes(c.input);
  }
}

TEST(InputParser, TranslatesBytesFedOneByOne) {
  for (const Case& c : cases()) {
    InputParser parser;
    Events events;
    for (char b : c.input) {
      parser.feed(std::string_view(&b, 1));
      for (const auto& e : drain(parser)) events.push_back(e);
    }
    if (c.expire) parser.expireEscape();
    for (const auto& e : drain(parser)) events.push_back(e);
    EXPECT_EQ(describe(events), describe(c.expected)) << "input: " << escapeBytes(c.input);
  }
}

TEST(InputParser, LoneEscapeWaitsForTheTimeout) {
  InputParser parser;
  parser.feed("\x1b");
  EXPECT_TRUE(parser.escapePending());
  EXPECT_FALSE(parser.next());
  parser.expireEscape();
  EXPECT_FALSE(parser.escapePending());
  EXPECT_EQ(describe(drain(parser)), describe(Events{special(KeyCode::Escape)}));
}

struct ExpiryCase {
  std::string before;  // fed, then the wait runs out
  std::string after;   // fed afterwards
  Events expected;
};

TEST(InputParser, UnfinishedSequencesAfterTheTimeout) {
  const std::vector<ExpiryCase> table = {
      // ESC and the first byte of a sequence were Alt with that key.
      {"\x1b[", "", {ch('[', mod::alt)}},
      {"\x1bO", "x", {ch('O', mod::alt), ch('x')}},
      // A longer unfinished sequence is dropped, and later bytes are read afresh.
      {"\x1b[1;5", "A", {ch('A')}},
      {"\x1b]0;title", "x", {ch('x')}},
      {"\x1b[<0;1;", "\x1b[B", {special(KeyCode::Down)}},
  };
  for (const auto& c : table) {
    InputParser parser;
    parser.feed(c.before);
    EXPECT_TRUE(parser.escapePending()) << escapeBytes(c.before);
    parser.expireEscape();
    parser.feed(c.after);
    EXPECT_EQ(describe(drain(parser)), describe(c.expected))
        << "input: " << escapeBytes(c.before) << " (wait) " << escapeBytes(c.after);
  }
}

TEST(InputParser, NoHalfReadSequenceHoldsMoreThanItsLimit) {
  struct Growth {
    std::string start;
    char more;  // a byte that may continue it
  };
  const std::vector<Growth> table = {
      {"\x1b]", 'a'}, {"\x1b]0;", '\xe4'}, {"\x1b[", '1'},        {"\x1b[<", ';'},
      {"\x1bO", '1'}, {"\x1b[?", '$'},     {"\x1b[200~", '\x1b'}, {"\x1bP", 'a'},
  };
  const std::size_t limit = 2 + InputParser::maxSequenceLength;
  for (const Growth& g : table) {
    InputParser parser;
    parser.feed(g.start);
    std::uint64_t fed = g.start.size();
    std::uint64_t mostHeld = 0;
    for (int i = 0; i < 20'000; ++i) {
      parser.feed(std::string_view(&g.more, 1));
      ++fed;
      mostHeld = std::max<std::uint64_t>(mostHeld, fed - parser.sequenceStart());
      drain(parser);
    }
    EXPECT_LE(mostHeld, limit) << escapeBytes(g.start) << " and " << escapeBytes({&g.more, 1});
    // Whatever was held, a Ctrl-C after it is read (in a paste it is text).
    if (g.start == "\x1b[200~") continue;
    parser.feed("\x03");
    const Events events = drain(parser);
    ASSERT_FALSE(events.empty()) << escapeBytes(g.start);
    EXPECT_EQ(describe(events.back()), describe(Key::ctrl('c'))) << escapeBytes(g.start);
  }
}

struct DiscardCase {
  std::string before;  // fed, then discard()
  std::string after;   // fed afterwards
  Events expected;
  bool expire = false;  // the escape wait runs out after `after`
};

TEST(InputParser, DiscardDropsWhatBeganBeforeAndReadsWhatFollows) {
  const std::vector<DiscardCase> table = {
      // A paste that began is dropped up to its end marker, however the marker is split.
      {"\x1b[200~text", " more\r\x1b[201~x", {ch('x')}},
      {"\x1b[200~text\x1b[20", "1~x", {ch('x')}},
      {"\x1b[200~text", "\x1b", {}},
      {"\x1b[200", "~text\r\x1b[201~x", {ch('x')}},
      {"\x1b[200~a", "b\x1b[201~\x1b[200~c\x1b[201~", {paste("c")}},
      {"\x1b[200~a\x1b[201~", "x", {ch('x')}},
      // Events not yet taken, and the rest of a sequence or character that began.
      {"a\x1b[A", "b", {ch('b')}},
      {"\x1b[<35;10", ";5Mx", {ch('x')}},
      {"\xe4\xbd", "\xa0x", {ch('x')}},
      {"\x1b", "", {}, true},
      {"\x1b", "x", {}},
      {"\x1b]", "\x03", {Key::ctrl('c')}},
      {"\x1b[1;", "\x1b[<35;1;1M", {mouse(Motion, MouseButton::None, 0, 0)}},
  };
  for (const DiscardCase& c : table) {
    for (const bool oneByOne : {false, true}) {
      InputParser parser;
      parser.feed(c.before);
      parser.discard();
      if (oneByOne) {
        for (char b : c.after) parser.feed(std::string_view(&b, 1));
      } else {
        parser.feed(c.after);
      }
      if (c.expire) parser.expireEscape();
      EXPECT_EQ(describe(drain(parser)), describe(c.expected))
          << "input: " << escapeBytes(c.before) << " (discarded) " << escapeBytes(c.after)
          << (oneByOne ? " one by one" : "");
    }
  }
}

TEST(InputParser, ADroppedPasteHoldsNoMoreThanTheStartOfItsEndMarker) {
  InputParser parser;
  parser.feed("\x1b[200~");
  parser.discard();
  std::uint64_t fed = 6;
  const std::string chunk = std::string(64 * 1024 - 5, 'x') + "\x1b[201";
  for (std::size_t i = 0; i * chunk.size() <= 2 * InputParser::maxPasteLength; ++i) {
    parser.feed(chunk);
    fed += chunk.size();
    ASSERT_LE(fed - parser.sequenceStart(), 5u);
  }
  EXPECT_FALSE(parser.next());
  parser.feed("~y");
  EXPECT_EQ(describe(drain(parser)), describe(Events{ch('y')}));
}

TEST(InputParser, SplitCharacterWaitsWithoutTimeout) {
  InputParser parser;
  parser.feed("\xe4\xbd");
  EXPECT_FALSE(parser.escapePending());
  EXPECT_FALSE(parser.next());
  parser.feed("\xa0");
  EXPECT_EQ(describe(drain(parser)), describe(Events{ch(U'你')}));
}

TEST(InputParser, PasteWaitsForItsEndMarkerWithoutTimeout) {
  InputParser parser;
  parser.feed("\x1b[200~ls\n\x1b");
  EXPECT_FALSE(parser.escapePending());
  parser.expireEscape();  // a wait that runs out all the same turns nothing into keys
  parser.feed("[20");
  parser.expireEscape();
  EXPECT_FALSE(parser.next());
  parser.feed("1~x");
  EXPECT_EQ(describe(drain(parser)), describe(Events{paste("ls\n"), ch('x')}));
}

TEST(InputParser, PasteTextIsCutAtItsLimit) {
  InputParser parser;
  parser.feed("\x1b[200~");
  const std::string chunk(4096, 'x');
  for (std::size_t fed = 0; fed <= InputParser::maxPasteLength; fed += chunk.size()) {
    parser.feed(chunk);
  }
  parser.feed("\x1b[201~y");
  const Events events = drain(parser);
  ASSERT_EQ(events.size(), 2u);
  const std::string& text = std::get<screen::Paste>(events[0]).text;
  EXPECT_EQ(text.size(), InputParser::maxPasteLength);
  EXPECT_EQ(text.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(describe(events[1]), describe(ch('y')));
}

TEST(InputParser, CompleteSequenceLeavesNothingPending) {
  InputParser parser;
  parser.feed("\x1b[A");
  EXPECT_FALSE(parser.escapePending());
  parser.expireEscape();  // a late timeout changes nothing
  EXPECT_EQ(describe(drain(parser)), describe(Events{special(KeyCode::Up)}));
}

}  // namespace
}  // namespace term
