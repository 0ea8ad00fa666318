#pragma once
// Whether the damaged rectangles of off-screen frames cover a box whole
// (one rectangle holds all of it).
#include <vector>

#include "cef/cef_types.h"

namespace testsupport {

inline bool Covers(const std::vector<CefRect>& rects, const CefRect& box) {
  for (const CefRect& r : rects)
    if (r.x <= box.x && r.y <= box.y && r.x + r.width >= box.x + box.width && r.y + r.height >= box.y + box.height)
      return true;
  return false;
}

}  // namespace testsupport
