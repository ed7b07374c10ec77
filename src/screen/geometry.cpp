/*
 * Computes the overlap of two rectangles, which the cell grid uses to clip drawing.
 */
#include "screen/geometry.h"

#include <algorithm>

namespace screen {

Rect Rect::intersect(const Rect& other) const {
  const int left = std::max(x, other.x);
  const int top = std::max(y, other.y);
  const int right = std::min(x + width, other.x + other.width);
  const int bottom = std::min(y + height, other.y + other.height);
  // Without this, rectangles lying apart would get a negative size.
  if (right <= left || bottom <= top) return {left, top, 0, 0};
  return {left, top, right - left, bottom - top};
}

}  // namespace screen
