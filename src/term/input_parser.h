#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "screen/event.h"

namespace term {

/// Turns the bytes a terminal sends into key and mouse events. Knows the xterm family's
/// sequences (CSI and SS3 cursor and function keys with modifiers, SGR mouse reports) plus the
/// variants of rxvt and the Linux console. Sequences it does not know (CSI, SS3, OSC) are
/// dropped whole, so their bytes never turn into keys. Other strings (DCS, APC and the like)
/// only come when asked for, which we never do: ESC P, ESC _ ... are read as Alt keys.
/// A sequence is given up where a byte that cannot belong to it arrives (a control byte such as
/// Ctrl-C, or the ESC of the next sequence): that byte is read afresh, so that a Ctrl-C or a
/// mouse report behind a half-read sequence still counts. No sequence grows past a few hundred
/// bytes.
///
/// A bracketed paste (ESC [ 200 ~ ... ESC [ 201 ~) becomes one tui::Paste: every byte between
/// the markers is text, an ESC among them too. A paste may span any number of feed() calls and
/// lasts until its end marker arrives, however long that takes. Bytes past maxPasteLength are
/// dropped (the cut may split a character): a form field holds far less, and a megabyte pasted
/// by mistake must not cost a megabyte.
///
/// An ESC byte is ambiguous: the Escape key, the start of a sequence or an Alt prefix. When the
/// input ends in an unfinished sequence, escapePending() is true and the caller calls
/// expireEscape() once a short wait brought nothing more.
class InputParser {
 public:
  static constexpr std::size_t maxPasteLength = 1 << 16;
  /// An unfinished sequence holds at most this many bytes after its first two (ESC and the
  /// byte that says what kind it is); one that grows longer is dropped, as a terminal sends
  /// none so long unasked. Inside a paste, at most the start of the end marker waits.
  static constexpr std::size_t maxSequenceLength = 256;

  /// Adds bytes read from the terminal (any split: a character or sequence may span calls).
  void feed(std::string_view bytes);

  /// True while the input ends in an unfinished sequence that starts with ESC. Never inside a
  /// paste: its bytes wait for the end marker, not for a timeout.
  bool escapePending() const;

  /// The wait after an ESC ran out: a lone ESC becomes the Escape key, ESC with the first byte
  /// of a sequence becomes that byte with Alt, and a longer unfinished sequence is dropped.
  void expireEscape();

  /// The oldest event not yet taken.
  std::optional<screen::Event> next();

  /// Drops the events not yet taken and the input that has begun, for input that arrived while
  /// the screen did not react. What has begun is dropped as the rest of it arrives: a paste up
  /// to its end marker (its text is not kept meanwhile), an unfinished sequence or character
  /// once it is complete or given up. What follows is read as usual.
  void discard();

  /// Where the unfinished sequence begins, counted in bytes since the start; a new value is a
  /// new sequence (its wait starts anew), the same value the same sequence with more bytes.
  std::uint64_t sequenceStart() const { return consumed_; }

 private:
  enum class Outcome { Event, Dropped, Incomplete };
  struct Step {
    Outcome outcome = Outcome::Incomplete;
    std::size_t length = 0;  // bytes consumed (Event, Dropped)
    std::optional<screen::Event> event;
  };

  void parse();
  /// Takes paste text from the start of `in` up to and including the end marker; without one,
  /// all but a tail that may begin the marker. Returns the bytes taken.
  std::size_t takePaste(std::string_view in);
  void appendPaste(std::string_view bytes);
  Step parseOne(std::string_view in);
  Step parseEscape(std::string_view in);
  Step parseCsi(std::string_view in);
  Step parseSs3(std::string_view in);
  Step parseOsc(std::string_view in);
  Step parseUtf8(std::string_view in, std::size_t start, uint8_t mods);
  Step parseX10Mouse(std::string_view in, std::size_t start);
  Step sgrMouse(std::string_view params, char final, std::size_t length);

  std::string pending_;
  std::deque<screen::Event> events_;
  screen::MouseButton lastPressed_ = screen::MouseButton::None;  // for legacy mouse releases
  bool inPaste_ = false;
  bool dropPaste_ = false;  // the paste began before discard(): its text goes nowhere
  bool dropNext_ = false;   // the sequence at the start of pending_ began before discard()
  std::string paste_;
  std::uint64_t consumed_ = 0;  // bytes taken from pending_ so far
};

}  // namespace term
