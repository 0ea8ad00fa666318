#pragma once
// The picture of one off-screen browser in a single OpenGL texture, drawn
// over the whole viewport with the fixed-function pipeline (OpenGL 1.x).
// The caller makes its context current around every call and swaps the
// buffers; nothing here touches contexts or windows. Frames are 32-bit
// BGRA, rows top first; only their dirty rectangles are uploaded. Popup
// frames are burnt into the view texture at the popup's placed rectangle.
#include <vector>

#include "brovix/browser/main_context.h"
#include "cef/cef_browser.h"

namespace client {

class OsrGlRenderer {
 public:
  explicit OsrGlRenderer(const OsrRendererSettings& settings);
  OsrGlRenderer(const OsrGlRenderer&) = delete;
  OsrGlRenderer& operator=(const OsrGlRenderer&) = delete;

  // Sets up the context's state once.
  void Initialize();
  // Deletes the texture (the context must be current).
  void Cleanup();
  void Render();
  void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show);
  void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect);
  void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const std::vector<CefRect>& dirty_rects,
               const void* buffer, int width, int height);
  void SetSpin(float spin_x, float spin_y);
  void IncrementSpin(float spin_dx, float spin_dy);

  const CefRect& popup_rect() const { return popup_rect_; }
  const CefRect& original_popup_rect() const { return original_popup_rect_; }
  int view_width() const { return view_width_; }
  int view_height() const { return view_height_; }
  float spin_x() const { return spin_x_; }
  float spin_y() const { return spin_y_; }

 private:
  bool IsTransparent() const { return (settings_.background_color >> 24) == 0; }

  const OsrRendererSettings settings_;
  bool initialized_ = false;
  unsigned texture_id_ = 0;
  int view_width_ = 0, view_height_ = 0;
  CefRect popup_rect_, original_popup_rect_;
  float spin_x_ = 0, spin_y_ = 0;
  CefRect update_rect_;
};

}  // namespace client
