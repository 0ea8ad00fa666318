#pragma once
// The picture of one off-screen browser composited with OpenGL's
// fixed-function pipeline (OpenGL 1.x): the page's view is one layer over
// the whole viewport and an open popup widget another on top of it, each
// with a texture of its own, drawn in the composition's order. A popup's
// frames never touch the view's texture, so the page's frames and the
// popup's come and go independently. The caller makes its context current
// around every call and swaps the buffers; nothing here touches contexts or
// windows. Frames are 32-bit BGRA, rows top first; only their dirty
// rectangles are uploaded.
#include <memory>
#include <vector>

#include "brovix/browser/main_context.h"
#include "brovix/browser/osr_compositor.h"
#include "cef/cef_browser.h"

namespace client {

class OsrGlRenderer {
 public:
  explicit OsrGlRenderer(const OsrRendererSettings& settings);
  OsrGlRenderer(const OsrGlRenderer&) = delete;
  OsrGlRenderer& operator=(const OsrGlRenderer&) = delete;

  // Sets up the context's state once.
  void Initialize();
  // Deletes the textures (the context must be current).
  void Cleanup();
  void Render();
  void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show);
  void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect);
  void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const std::vector<CefRect>& dirty_rects,
               const void* buffer, int width, int height);
  void SetSpin(float spin_x, float spin_y);
  void IncrementSpin(float spin_dx, float spin_dy);

  // Its size is the last view frame's.
  const Composition& composition() const { return composition_; }
  // Null while no popup is shown.
  const PopupLayer* popup_layer() const { return popup_layer_.get(); }
  int view_width() const { return composition_.width; }
  int view_height() const { return composition_.height; }
  float spin_x() const { return spin_x_; }
  float spin_y() const { return spin_y_; }

 private:
  // An OpenGL texture and the size of the frame it holds (0 before any).
  struct LayerTexture {
    unsigned id = 0;
    int width = 0, height = 0;
  };
  bool IsTransparent() const { return (settings_.background_color >> 24) == 0; }
  LayerTexture& TextureOf(const CompositorLayer* layer) {
    return layer == popup_layer_.get() ? popup_texture_ : view_texture_;
  }
  static void Upload(LayerTexture& texture, const std::vector<CefRect>& dirty_rects, const void* buffer, int width,
                     int height);

  const OsrRendererSettings settings_;
  bool initialized_ = false;
  Composition composition_;
  // Our frames' rows run top first, as OpenGL's texture rows: no layer flips.
  const std::shared_ptr<CompositorLayer> view_layer_ = std::make_shared<CompositorLayer>(false);
  std::shared_ptr<PopupLayer> popup_layer_;
  LayerTexture view_texture_, popup_texture_;
  float spin_x_ = 0, spin_y_ = 0;
  CefRect update_rect_;
};

}  // namespace client
