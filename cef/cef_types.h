#pragma once
// Plain geometry and window records of the layer.
#include "cef/cef_popup.h"

struct CefPoint {
  int x = 0, y = 0;
  bool IsEmpty() const { return x == 0 && y == 0; }
};
struct CefSize {
  int width = 0, height = 0;
};
struct CefRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool operator==(const CefRect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};
struct CefRange {
  int from = 0, to = 0;
};
struct CefDraggableRegion {
  CefRect bounds;
  bool draggable = false;
};
struct CefScreenInfo {
  float device_scale_factor = 1;
  int depth = 24;
  CefRect rect, available_rect;
};
struct CefCursorInfo {
  CefPoint hotspot;
  float image_scale_factor = 1;
  const void* buffer = nullptr;
  CefSize size;
};
using CefCursorHandle = void*;
// What a frame of an off-screen browser shows: the page or its popup widget.
enum cef_paint_element_type_t { PET_VIEW = 0, PET_POPUP };
