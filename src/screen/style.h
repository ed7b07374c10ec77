#pragma once

#include <cstdint>
#include <string>

namespace screen {

/// A colour: the terminal's default, one of the 256 palette entries, or 24-bit RGB (0xRRGGBB).
struct Color {
  enum class Kind : uint8_t { Default, Palette, Rgb };
  Kind kind = Kind::Default;
  uint8_t index = 0;
  uint32_t rgb = 0;
  bool operator==(const Color&) const = default;

  static constexpr Color defaultColor() { return {}; }
  static constexpr Color palette(uint8_t i) { return {Kind::Palette, i, 0}; }
  static constexpr Color fromRgb(uint32_t value) { return {Kind::Rgb, 0, value & 0xFFFFFFu}; }
};

/// The 16 named palette colours used throughout the tool.
namespace palette {
inline constexpr Color black = Color::palette(0);
inline constexpr Color maroon = Color::palette(1);
inline constexpr Color green = Color::palette(2);
inline constexpr Color olive = Color::palette(3);
inline constexpr Color navy = Color::palette(4);
inline constexpr Color purple = Color::palette(5);
inline constexpr Color teal = Color::palette(6);
inline constexpr Color silver = Color::palette(7);
inline constexpr Color gray = Color::palette(8);
inline constexpr Color red = Color::palette(9);
inline constexpr Color lime = Color::palette(10);
inline constexpr Color yellow = Color::palette(11);
inline constexpr Color blue = Color::palette(12);
inline constexpr Color fuchsia = Color::palette(13);
inline constexpr Color aqua = Color::palette(14);
inline constexpr Color white = Color::palette(15);
}  // namespace palette

/// Text attributes, combined as bits.
namespace attr {
inline constexpr uint8_t bold = 1 << 0;
inline constexpr uint8_t underline = 1 << 1;
inline constexpr uint8_t italic = 1 << 2;
inline constexpr uint8_t blink = 1 << 3;
inline constexpr uint8_t dim = 1 << 4;
inline constexpr uint8_t strikethrough = 1 << 5;
inline constexpr uint8_t reverse = 1 << 6;
/// Marks what only its colours set apart, such as a focused input field: a terminal without
/// colours shows it in reverse video; with colours it changes nothing.
inline constexpr uint8_t highlight = 1 << 7;
}  // namespace attr

struct Style {
  Color fg;
  Color bg;
  uint8_t attrs = 0;
  std::string link;  ///< hyperlink target; empty for none
  bool operator==(const Style&) const = default;
};

/// White on black, no attributes: the screen's own style.
inline Style screenStyle() { return Style{palette::white, palette::black, 0, {}}; }

}  // namespace screen
