/*
 * Turns the colours a cell asks for into ones the terminal can show. terminalColor maps a single
 * colour, by searching the palette for the smallest RGB distance; terminalColors maps a foreground
 * and background together, then compares the brightness of the result with that of the request to
 * keep the text readable. Both rest on paletteRgb, which gives an RGB value for each palette
 * index.
 */
#include "term/color_map.h"

#include <algorithm>
#include <limits>

namespace term {
namespace {

constexpr uint32_t named[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
constexpr uint32_t cubeLevels[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};

// The squared distance is enough for comparing and needs no root; its maximum, 3 * 255 * 255 =
// 195075, fits an int easily.
int distance(uint32_t a, uint32_t b) {
  const int dr = static_cast<int>((a >> 16) & 0xFF) - static_cast<int>((b >> 16) & 0xFF);
  const int dg = static_cast<int>((a >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF);
  const int db = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
  return dr * dr + dg * dg + db * db;
}

/// The entry of [first, last) nearest to rgb; the lowest index wins a tie.
uint8_t nearest(uint32_t rgb, int first, int last) {
  int best = first;
  int bestDistance = std::numeric_limits<int>::max();
  // The counter is an int because last may be 256, which a uint8_t could never reach.
  for (int i = first; i < last; ++i) {
    const int d = distance(rgb, paletteRgb(static_cast<uint8_t>(i)));
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return static_cast<uint8_t>(best);
}

/// Brightness 0-255 (ITU-R BT.601 weights).
int luminance(uint32_t rgb) {
  const int r = static_cast<int>((rgb >> 16) & 0xFF);
  const int g = static_cast<int>((rgb >> 8) & 0xFF);
  const int b = static_cast<int>(rgb & 0xFF);
  // The weights add up to 1000, so white gives exactly 255 and silver (0xC0C0C0) gives 192.
  return (299 * r + 587 * g + 114 * b) / 1000;
}

/// The brightness a colour is taken to have; `fallback` stands for the terminal's default.
int luminance(screen::Color color, uint32_t fallback) {
  switch (color.kind) {
    case screen::Color::Kind::Default:
      return luminance(fallback);
    case screen::Color::Kind::Palette:
      return luminance(paletteRgb(color.index));
    case screen::Color::Kind::Rgb:
      return luminance(color.rgb);
  }
  return 0;
}

// Assumed values for brightness only; they are not sent to the terminal.
constexpr uint32_t defaultForeground = 0xC0C0C0;
constexpr uint32_t defaultBackground = 0x000000;
/// Below this difference in brightness an approximated pair is taken as unreadable.
constexpr int minimumContrast = 100;

int contrast(screen::Color fg, screen::Color bg) {
  const int d = luminance(fg, defaultForeground) - luminance(bg, defaultBackground);
  return d < 0 ? -d : d;
}

}  // namespace

uint32_t paletteRgb(uint8_t index) {
  if (index < 16) return named[index];
  if (index < 232) {
    // The offset is a three-digit number in base 6, red first. Index 208 gives i = 192 with digits
    // 5, 2 and 0, hence 0xFF8700.
    const int i = index - 16;
    return cubeLevels[i / 36] << 16 | cubeLevels[(i / 6) % 6] << 8 | cubeLevels[i % 6];
  }
  const uint32_t level = 8 + 10 * (index - 232);
  return level << 16 | level << 8 | level;
}

screen::Color terminalColor(screen::Color color, const Capabilities& caps) {
  using Kind = screen::Color::Kind;
  // Comes first, so the searches below always have at least 8 entries to choose from.
  if (color.kind == Kind::Default || caps.colors < 8) return screen::Color::defaultColor();
  if (color.kind == Kind::Palette) {
    if (color.index < caps.colors) return color;
    return screen::Color::palette(nearest(paletteRgb(color.index), 0, caps.colors));
  }
  if (caps.trueColor) return color;
  if (caps.colors >= 256) return screen::Color::palette(nearest(color.rgb, 16, 256));
  return screen::Color::palette(nearest(color.rgb, 0, caps.colors));
}

CellColors terminalColors(screen::Color fg, screen::Color bg, const Capabilities& caps) {
  if (caps.colors < 8) {
    // The comparison is strict, so a pair of equal brightness is drawn plainly.
    const bool lighterBackground =
        luminance(bg, defaultBackground) > luminance(fg, defaultForeground);
    return {screen::Color::defaultColor(), screen::Color::defaultColor(), lighterBackground};
  }
  CellColors out{terminalColor(fg, caps), terminalColor(bg, caps), false};
  // Runs after the mapping, so it also catches a background that only became one of 8-15 through
  // terminalColor. Dark grey (8) is nearest to silver (7) among the first eight.
  if (!caps.brightBackgrounds && out.bg.kind == screen::Color::Kind::Palette && out.bg.index >= 8 &&
      out.bg.index < 16) {
    out.bg = screen::Color::palette(nearest(paletteRgb(out.bg.index), 0, 8));
  }
  // Only text in a known colour is changed: the terminal's default may be anything.
  const bool faded =
      (out.fg != fg || out.bg != bg) && fg.kind != screen::Color::Kind::Default &&
      (out.fg == out.bg || contrast(out.fg, out.bg) < std::min(minimumContrast, contrast(fg, bg)));
  // White (15) on dark grey (8) has a contrast of 255 - 128 = 127. With the background turned
  // silver it is 255 - 192 = 63, below the minimum of 100, so the text is replaced: black reaches
  // 192 and wins. A pair that was already faint when asked for is left alone unless mapping
  // lowered its contrast further or made both colours the same.
  if (faded) {
    const screen::Color black = screen::Color::palette(0);
    // With 8 colours there is no entry 15, so silver is the lightest choice.
    const screen::Color white = screen::Color::palette(caps.colors >= 16 ? 15 : 7);
    out.fg = contrast(black, out.bg) >= contrast(white, out.bg) ? black : white;
  }
  return out;
}

}  // namespace term
