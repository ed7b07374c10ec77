/*
 * Turns text with bracketed tags into styled runs, and escapes text so that its brackets show as
 * typed. parseMarkup walks the text once from left to right, holding one current style and the
 * start of the plain text not yet written out. At each "[" it tries the escape form, then a tag,
 * and otherwise leaves the bracket as text. applyTag splits a tag into fields and changes the
 * style only when none of them is rejected. closesTagOrEscape recognises the same shapes from the
 * "]" backwards, so a change to the bracket syntax has to be made on both sides.
 */
#include "tui/markup.h"

#include <array>
#include <unordered_map>

namespace tui {
namespace {

// The view points at a string literal, so the lookup map can use it as a key without copying the
// characters.
struct NamedColor {
  std::string_view name;
  screen::Color color;
};

// Has to stay constexpr, because the rows of the constexpr array below are built with it.
constexpr screen::Color rgb(uint32_t value) { return screen::Color::fromRgb(value); }

// The 16 palette names, "grey", and the CSS named colours. "cyan" and "magenta" are left out
// on purpose: as unknown names they select the terminal's default colour.
constexpr std::array colorNames{
    NamedColor{"black", screen::palette::black},
    NamedColor{"maroon", screen::palette::maroon},
    NamedColor{"green", screen::palette::green},
    NamedColor{"olive", screen::palette::olive},
    NamedColor{"navy", screen::palette::navy},
    NamedColor{"purple", screen::palette::purple},
    NamedColor{"teal", screen::palette::teal},
    NamedColor{"silver", screen::palette::silver},
    NamedColor{"gray", screen::palette::gray},
    NamedColor{"red", screen::palette::red},
    NamedColor{"lime", screen::palette::lime},
    NamedColor{"yellow", screen::palette::yellow},
    NamedColor{"blue", screen::palette::blue},
    NamedColor{"fuchsia", screen::palette::fuchsia},
    NamedColor{"aqua", screen::palette::aqua},
    NamedColor{"white", screen::palette::white},
    NamedColor{"grey", screen::palette::gray},
    NamedColor{"aliceblue", rgb(0xF0F8FF)},
    NamedColor{"antiquewhite", rgb(0xFAEBD7)},
    NamedColor{"aquamarine", rgb(0x7FFFD4)},
    NamedColor{"azure", rgb(0xF0FFFF)},
    NamedColor{"beige", rgb(0xF5F5DC)},
    NamedColor{"bisque", rgb(0xFFE4C4)},
    NamedColor{"blanchedalmond", rgb(0xFFEBCD)},
    NamedColor{"blueviolet", rgb(0x8A2BE2)},
    NamedColor{"brown", rgb(0xA52A2A)},
    NamedColor{"burlywood", rgb(0xDEB887)},
    NamedColor{"cadetblue", rgb(0x5F9EA0)},
    NamedColor{"chartreuse", rgb(0x7FFF00)},
    NamedColor{"chocolate", rgb(0xD2691E)},
    NamedColor{"coral", rgb(0xFF7F50)},
    NamedColor{"cornflowerblue", rgb(0x6495ED)},
    NamedColor{"cornsilk", rgb(0xFFF8DC)},
    NamedColor{"crimson", rgb(0xDC143C)},
    NamedColor{"darkblue", rgb(0x00008B)},
    NamedColor{"darkcyan", rgb(0x008B8B)},
    NamedColor{"darkgoldenrod", rgb(0xB8860B)},
    NamedColor{"darkgray", rgb(0xA9A9A9)},
    NamedColor{"darkgreen", rgb(0x006400)},
    NamedColor{"darkgrey", rgb(0xA9A9A9)},
    NamedColor{"darkkhaki", rgb(0xBDB76B)},
    NamedColor{"darkmagenta", rgb(0x8B008B)},
    NamedColor{"darkolivegreen", rgb(0x556B2F)},
    NamedColor{"darkorange", rgb(0xFF8C00)},
    NamedColor{"darkorchid", rgb(0x9932CC)},
    NamedColor{"darkred", rgb(0x8B0000)},
    NamedColor{"darksalmon", rgb(0xE9967A)},
    NamedColor{"darkseagreen", rgb(0x8FBC8F)},
    NamedColor{"darkslateblue", rgb(0x483D8B)},
    NamedColor{"darkslategray", rgb(0x2F4F4F)},
    NamedColor{"darkslategrey", rgb(0x2F4F4F)},
    NamedColor{"darkturquoise", rgb(0x00CED1)},
    NamedColor{"darkviolet", rgb(0x9400D3)},
    NamedColor{"deeppink", rgb(0xFF1493)},
    NamedColor{"deepskyblue", rgb(0x00BFFF)},
    NamedColor{"dimgray", rgb(0x696969)},
    NamedColor{"dimgrey", rgb(0x696969)},
    NamedColor{"dodgerblue", rgb(0x1E90FF)},
    NamedColor{"firebrick", rgb(0xB22222)},
    NamedColor{"floralwhite", rgb(0xFFFAF0)},
    NamedColor{"forestgreen", rgb(0x228B22)},
    NamedColor{"gainsboro", rgb(0xDCDCDC)},
    NamedColor{"ghostwhite", rgb(0xF8F8FF)},
    NamedColor{"gold", rgb(0xFFD700)},
    NamedColor{"goldenrod", rgb(0xDAA520)},
    NamedColor{"greenyellow", rgb(0xADFF2F)},
    NamedColor{"honeydew", rgb(0xF0FFF0)},
    NamedColor{"hotpink", rgb(0xFF69B4)},
    NamedColor{"indianred", rgb(0xCD5C5C)},
    NamedColor{"indigo", rgb(0x4B0082)},
    NamedColor{"ivory", rgb(0xFFFFF0)},
    NamedColor{"khaki", rgb(0xF0E68C)},
    NamedColor{"lavender", rgb(0xE6E6FA)},
    NamedColor{"lavenderblush", rgb(0xFFF0F5)},
    NamedColor{"lawngreen", rgb(0x7CFC00)},
    NamedColor{"lemonchiffon", rgb(0xFFFACD)},
    NamedColor{"lightblue", rgb(0xADD8E6)},
    NamedColor{"lightcoral", rgb(0xF08080)},
    NamedColor{"lightcyan", rgb(0xE0FFFF)},
    NamedColor{"lightgoldenrodyellow", rgb(0xFAFAD2)},
    NamedColor{"lightgray", rgb(0xD3D3D3)},
    NamedColor{"lightgreen", rgb(0x90EE90)},
    NamedColor{"lightgrey", rgb(0xD3D3D3)},
    NamedColor{"lightpink", rgb(0xFFB6C1)},
    NamedColor{"lightsalmon", rgb(0xFFA07A)},
    NamedColor{"lightseagreen", rgb(0x20B2AA)},
    NamedColor{"lightskyblue", rgb(0x87CEFA)},
    NamedColor{"lightslategray", rgb(0x778899)},
    NamedColor{"lightslategrey", rgb(0x778899)},
    NamedColor{"lightsteelblue", rgb(0xB0C4DE)},
    NamedColor{"lightyellow", rgb(0xFFFFE0)},
    NamedColor{"limegreen", rgb(0x32CD32)},
    NamedColor{"linen", rgb(0xFAF0E6)},
    NamedColor{"mediumaquamarine", rgb(0x66CDAA)},
    NamedColor{"mediumblue", rgb(0x0000CD)},
    NamedColor{"mediumorchid", rgb(0xBA55D3)},
    NamedColor{"mediumpurple", rgb(0x9370DB)},
    NamedColor{"mediumseagreen", rgb(0x3CB371)},
    NamedColor{"mediumslateblue", rgb(0x7B68EE)},
    NamedColor{"mediumspringgreen", rgb(0x00FA9A)},
    NamedColor{"mediumturquoise", rgb(0x48D1CC)},
    NamedColor{"mediumvioletred", rgb(0xC71585)},
    NamedColor{"midnightblue", rgb(0x191970)},
    NamedColor{"mintcream", rgb(0xF5FFFA)},
    NamedColor{"mistyrose", rgb(0xFFE4E1)},
    NamedColor{"moccasin", rgb(0xFFE4B5)},
    NamedColor{"navajowhite", rgb(0xFFDEAD)},
    NamedColor{"oldlace", rgb(0xFDF5E6)},
    NamedColor{"olivedrab", rgb(0x6B8E23)},
    NamedColor{"orange", rgb(0xFFA500)},
    NamedColor{"orangered", rgb(0xFF4500)},
    NamedColor{"orchid", rgb(0xDA70D6)},
    NamedColor{"palegoldenrod", rgb(0xEEE8AA)},
    NamedColor{"palegreen", rgb(0x98FB98)},
    NamedColor{"paleturquoise", rgb(0xAFEEEE)},
    NamedColor{"palevioletred", rgb(0xDB7093)},
    NamedColor{"papayawhip", rgb(0xFFEFD5)},
    NamedColor{"peachpuff", rgb(0xFFDAB9)},
    NamedColor{"peru", rgb(0xCD853F)},
    NamedColor{"pink", rgb(0xFFC0CB)},
    NamedColor{"plum", rgb(0xDDA0DD)},
    NamedColor{"powderblue", rgb(0xB0E0E6)},
    NamedColor{"rebeccapurple", rgb(0x663399)},
    NamedColor{"rosybrown", rgb(0xBC8F8F)},
    NamedColor{"royalblue", rgb(0x4169E1)},
    NamedColor{"saddlebrown", rgb(0x8B4513)},
    NamedColor{"salmon", rgb(0xFA8072)},
    NamedColor{"sandybrown", rgb(0xF4A460)},
    NamedColor{"seagreen", rgb(0x2E8B57)},
    NamedColor{"seashell", rgb(0xFFF5EE)},
    NamedColor{"sienna", rgb(0xA0522D)},
    NamedColor{"skyblue", rgb(0x87CEEB)},
    NamedColor{"slateblue", rgb(0x6A5ACD)},
    NamedColor{"slategray", rgb(0x708090)},
    NamedColor{"slategrey", rgb(0x708090)},
    NamedColor{"snow", rgb(0xFFFAFA)},
    NamedColor{"springgreen", rgb(0x00FF7F)},
    NamedColor{"steelblue", rgb(0x4682B4)},
    NamedColor{"tan", rgb(0xD2B48C)},
    NamedColor{"thistle", rgb(0xD8BFD8)},
    NamedColor{"tomato", rgb(0xFF6347)},
    NamedColor{"turquoise", rgb(0x40E0D0)},
    NamedColor{"violet", rgb(0xEE82EE)},
    NamedColor{"wheat", rgb(0xF5DEB3)},
    NamedColor{"whitesmoke", rgb(0xF5F5F5)},
    NamedColor{"yellowgreen", rgb(0x9ACD32)},
};

// These tests compare plain ASCII ranges, so they do not depend on the locale, and the bytes of
// multi-byte UTF-8 characters fail them whether char is signed or not.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// One colour field: nullopt when invalid; `keep` when empty.
std::optional<screen::Color> parseColorField(std::string_view field, screen::Color current,
                                             screen::Color base) {
  // An empty field means no change: "[:blue]" sets the background and leaves the foreground alone.
  if (field.empty()) return current;
  if (field == "-") return base;
  if (field[0] == '#') {
    // Exactly "#" and six digits. This also keeps value within 24 bits, so the sum below cannot
    // overflow.
    if (field.size() != 7) return std::nullopt;
    uint32_t value = 0;
    for (char c : field.substr(1)) {
      if (!isHexDigit(c)) return std::nullopt;
      // Each digit moves the earlier ones up by four bits. Setting bit 0x20 makes "A" to "F" lower
      // case, so "F" gives 'f' - 'a' + 10 = 15, and "#00fF80" ends as 0x00FF80.
      value = value * 16 + static_cast<uint32_t>(isAsciiDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return screen::Color::fromRgb(value);
  }
  // A name starts with a letter and goes on with letters or digits. This is what leaves "[1234]"
  // and "[  OK  ]" in the text.
  if (!isAsciiLetter(field[0])) return std::nullopt;
  for (char c : field) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c)) return std::nullopt;
  }
  // A well-formed name that the table lacks is still a valid field: "[INFO]" is consumed as a tag
  // and selects the default colour.
  return lookupColorName(field).value_or(screen::Color::defaultColor());
}

// Applies the letters on top of `current`: lower case sets a bit, upper case clears it. With bold
// and underline set, "U" leaves bold. One unknown character rejects the whole field, even after
// good letters, as in "bX".
std::optional<uint8_t> parseAttrsField(std::string_view field, uint8_t current) {
  if (field.empty()) return current;
  if (field == "-") return uint8_t{0};
  // The position of a letter here is the index of its bit below, so both lists must keep the same
  // order and length.
  static constexpr std::string_view letters = "buildsr";
  static constexpr std::array<uint8_t, 7> bits{
      screen::attr::bold, screen::attr::underline,     screen::attr::italic, screen::attr::blink,
      screen::attr::dim,  screen::attr::strikethrough, screen::attr::reverse};
  uint8_t attrs = current;
  // Letters take effect from left to right, so "bB" ends with bold off.
  for (char c : field) {
    const bool on = c >= 'a' && c <= 'z';
    const char lower = on ? c : static_cast<char>(c | 0x20);
    const std::size_t i = (c >= 'A' && c <= 'Z') || on ? letters.find(lower) : letters.npos;
    if (i == letters.npos) return std::nullopt;
    attrs = on ? attrs | bits[i] : attrs & ~bits[i];
  }
  return attrs;
}

bool isRegionTag(std::string_view content) {
  // The size test keeps a lone quote, which is both front and back, from passing as a pair, and
  // keeps size() - 2 below from wrapping around.
  if (content.size() < 2 || content.front() != '"' || content.back() != '"') return false;
  for (char c : content.substr(1, content.size() - 2)) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c) &&
        std::string_view("_,;: -.").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

/// Applies the tag between the brackets to style; false when it is not a valid tag.
bool applyTag(std::string_view content, const screen::Style& base, screen::Style& style) {
  // "[]" has to be turned away here: the split would see one empty field, which counts as valid,
  // and the brackets would vanish from the text.
  if (content.empty()) return false;
  // A region tag is consumed without touching the style. It is tested before the split because its
  // name may contain colons, and a quote cannot start a colour field.
  if (isRegionTag(content)) return true;
  std::array<std::string_view, 4> fields{};
  std::size_t count = 0;
  std::size_t start = 0;
  // Splits off at most three fields, so the rest fits the fourth slot. "red::b" gives "red", an
  // empty field and the rest "b", with count 3.
  while (count < 3) {
    const std::size_t colon = content.find(':', start);
    if (colon == content.npos) break;
    fields[count++] = content.substr(start, colon - start);
    start = colon + 1;
  }
  fields[count++] = content.substr(start);  // the URL keeps any further colons

  // Changes gather in a copy, so "[red::bX]", rejected at its third field, does not turn the text
  // red either.
  screen::Style next = style;
  const std::optional<screen::Color> fg = parseColorField(fields[0], style.fg, base.fg);
  if (!fg) return false;
  next.fg = *fg;
  // Fields missing at the end act like empty ones: "[-]" resets the foreground and keeps the
  // background.
  if (count > 1) {
    const std::optional<screen::Color> bg = parseColorField(fields[1], style.bg, base.bg);
    if (!bg) return false;
    next.bg = *bg;
  }
  if (count > 2) {
    const std::optional<uint8_t> attrs = parseAttrsField(fields[2], style.attrs);
    if (!attrs) return false;
    next.attrs = *attrs;
  }
  if (count > 3) {
    // An empty field takes neither branch and keeps the current link. This field cannot make the
    // tag invalid.
    if (fields[3] == "-") {
      next.link.clear();
    } else if (!fields[3].empty()) {
      next.link = std::string(fields[3]);
    }
  }
  style = std::move(next);
  return true;
}

/// The escape "[" + text without brackets + one or more "[" + "]": its length, or 0.
std::size_t escapeLength(std::string_view text, std::size_t open) {
  // `open` must be the index of a "[".
  std::size_t i = open + 1;
  while (i < text.size() && text[i] != '[' && text[i] != ']') ++i;
  // "[]" and "[[]" have no text after the first bracket, so they are no escapes and show as typed.
  if (i == open + 1) return 0;
  const std::size_t brackets = i;
  while (i < text.size() && text[i] == '[') ++i;
  // Without a "[" before the "]" this may be a tag, but not an escape. For "[red[]" with open 0, i
  // stops at 5 and the length is 6.
  if (i == brackets || i >= text.size() || text[i] != ']') return 0;
  return i + 1 - open;
}

/// Whether the "]" at `close` ends "[" + text without brackets + any "["s: a tag, or an escape.
bool closesTagOrEscape(std::string_view text, std::size_t close) {
  // In "[x[]" with close 3, the first walk takes i to 2, the second to 1, and text[0] is the
  // opening "[".
  std::size_t i = close;
  while (i > 0 && text[i - 1] == '[') --i;
  const std::size_t inner = i;
  while (i > 0 && text[i - 1] != '[' && text[i - 1] != ']') --i;
  // i < inner demands at least one character of text, so "[]" gives false. i > 0 guards the read
  // when the walk reaches the start, as in "a]".
  return i > 0 && i < inner && text[i - 1] == '[';
}

// Joins a piece to the last run when the styles are equal, so callers may hand over text in any
// pieces: an escape arrives as "[red" and "]" and still gives one run.
class RunBuilder {
 public:
  void append(std::string_view text, const screen::Style& style) {
    // Dropped before a run is started, so neighbouring tags leave no empty run between them and a
    // text of tags alone gives no runs.
    if (text.empty()) return;
    if (runs_.empty() || !(runs_.back().style == style)) runs_.push_back({{}, style});
    runs_.back().text.append(text);
  }
  // Moves the runs out, so it is the last call on a builder.
  std::vector<StyledRun> take() { return std::move(runs_); }

 private:
  std::vector<StyledRun> runs_;
};

}  // namespace

// The match is exact and case-sensitive: "Red" is not found. The map is built on the first call,
// which C++ guards against concurrent callers, and is only read afterwards.
std::optional<screen::Color> lookupColorName(std::string_view name) {
  static const std::unordered_map<std::string_view, screen::Color> table = [] {
    std::unordered_map<std::string_view, screen::Color> map;
    for (const NamedColor& entry : colorNames) map.emplace(entry.name, entry.color);
    return map;
  }();
  const auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// `base` is both the starting style and what "-" in a colour field resolves to. The runs hold
// their own text, so they may outlive the view passed in.
std::vector<StyledRun> parseMarkup(std::string_view text, const screen::Style& base) {
  RunBuilder out;
  screen::Style style = base;
  // The text from here up to i is plain, not yet written out, and belongs to the current style.
  std::size_t plainStart = 0;
  std::size_t i = 0;
  // Reads `style` by reference at the time of the call, so it must run before a tag replaces the
  // style.
  const auto flushPlain = [&](std::size_t end) {
    out.append(text.substr(plainStart, end - plainStart), style);
  };
  while (i < text.size()) {
    if (text[i] != '[') {
      ++i;
      continue;
    }
    // Escape and tag exclude each other: an escape has a "[" right before its "]", a tag has no
    // bracket inside.
    if (const std::size_t escape = escapeLength(text, i); escape > 0) {
      // For "[red[]" the length is 6: the next append takes the four characters "[red", and the
      // "]" is added after it.
      flushPlain(i);
      // Shown with one "[" fewer before the closing bracket.
      out.append(text.substr(i, escape - 2), style);
      out.append("]", style);
      i += escape;
      plainStart = i;
      continue;
    }
    // The nearest bracket of either kind decides: a "[" or the end of the text means that this one
    // opens no tag.
    const std::size_t close = text.find_first_of("[]", i + 1);
    if (close != text.npos && text[close] == ']') {
      // The tag works on a copy because the plain text before it must still go out in the old
      // style, and only once the tag has proved valid.
      screen::Style next = style;
      if (applyTag(text.substr(i + 1, close - i - 1), base, next)) {
        flushPlain(i);
        style = std::move(next);
        i = close + 1;
        plainStart = i;
        continue;
      }
    }
    // Moves on by one character only, so that in "[a b[red]z" the second "[" gets its own try.
    ++i;  // not a tag: the "[" is ordinary text
  }
  // Writes what follows the last tag, including any "[" that was never closed.
  flushPlain(text.size());
  return out.take();
}

std::string escapeMarkup(std::string_view text) {
  // Copied a stretch at a time: most texts (file names among them) hold no "]" at all.
  std::string out;
  std::size_t copied = 0;
  // Testing the original text is enough: the backward walk stops at the previous "]", so a "["
  // inserted before that one cannot change the answer.
  for (std::size_t close = text.find(']'); close != std::string_view::npos;
       close = text.find(']', close + 1)) {
    if (!closesTagOrEscape(text, close)) continue;
    out.append(text.substr(copied, close - copied));
    out.push_back('[');
    // The "]" itself goes out with the next stretch: "[red] a" is written as "[red", "[" and "]
    // a".
    copied = close;
  }
  out.append(text.substr(copied));
  return out;
}

std::string stripMarkup(std::string_view text) {
  std::string out;
  // The base style only affects where runs split, and joining them undoes that, so any base would
  // give the same text.
  for (const StyledRun& run : parseMarkup(text, screen::Style{})) out += run.text;
  return out;
}

}  // namespace tui
