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
  bool operator==(const CefRange& o) const { return from == o.from && to == o.to; }
  // The range that stands for "none given" (both ends 4294967295 as unsigned
  // 32-bit offsets): a replacement range of this value replaces the
  // composition, or the selection when there is none.
  static CefRange InvalidRange() { return {-1, -1}; }
};
// One underline of an input method's composition: its range (offsets in
// characters of the composition text), colours (ARGB) and weight. The
// thick underline marks the clause the input method is converting.
struct CefCompositionUnderline {
  CefRange range;
  unsigned color = 0;
  unsigned background_color = 0;
  int thick = 0;
  int style = 0;
  bool operator==(const CefCompositionUnderline& o) const {
    return range == o.range && color == o.color && background_color == o.background_color && thick == o.thick &&
           style == o.style;
  }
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
