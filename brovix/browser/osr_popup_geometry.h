#pragma once
// Where a popup widget (an open select list) of an off-screen browser is
// drawn: the rectangle the page asked for, moved inside the view. Its size
// never changes; a popup larger than the view keeps its top-left corner at
// the view's.
#include "cef/cef_types.h"

namespace client {

inline CefRect PlacePopupInView(const CefRect& requested, int view_width, int view_height) {
  CefRect placed = requested;
  if (placed.x < 0) placed.x = 0;
  if (placed.y < 0) placed.y = 0;
  if (placed.x + placed.width > view_width) placed.x = view_width - placed.width;
  if (placed.y + placed.height > view_height) placed.y = view_height - placed.height;
  if (placed.x < 0) placed.x = 0;
  if (placed.y < 0) placed.y = 0;
  return placed;
}

inline bool PopupContains(const CefRect& placed, int x, int y) {
  return x >= placed.x && x < placed.x + placed.width && y >= placed.y && y < placed.y + placed.height;
}

}  // namespace client
