#pragma once
// Paints the frames of one off-screen browser into its window with OpenGL:
// the window is a drawing area with an X window of its own and a visual
// GLX can draw with; OsrGlRenderer composites the page and an open popup
// widget as layers of their own, and every frame of either is shown at
// once. Frames come in device pixels, as the window's X window is.
// The GLX context is made on first use and goes when the window is
// unrealised or the handler dies. UI thread only.
#include "brovix/browser/osr_render_handler.h"
#include "brovix/browser/osr_renderer_gl.h"

typedef struct _GtkWidget GtkWidget;
struct _XDisplay;
struct __GLXcontextRec;

namespace client {

class OsrRenderHandlerGl : public OsrRenderHandler {
 public:
  // Before `area` is realised: it gets an OpenGL visual and an X window of
  // its own, and GTK leaves its pixels to this painter.
  static void PrepareWidget(GtkWidget* area);

  // Ticks on the monotonic clock, posted to the UI thread.
  OsrRenderHandlerGl(const OsrRendererSettings& settings, GtkWidget* area);
  ~OsrRenderHandlerGl() override;

  void Initialize(CefRefPtr<CefBrowser> browser) { AttachBrowser(browser); }

  void SetSpin(float spin_x, float spin_y);
  void IncrementSpin(float spin_dx, float spin_dy);
  void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show);
  void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect);
  void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const std::vector<CefRect>& dirty_rects,
               const void* buffer, int width, int height);
  void Render() override;

  const OsrGlRenderer& renderer() const { return renderer_; }

 private:
  class CurrentScope;
  // False while the area has no X window to draw in.
  bool EnsureContext();
  void DropContext();
  static void OnUnrealize(GtkWidget* widget, OsrRenderHandlerGl* self);

  GtkWidget* area_;
  OsrGlRenderer renderer_;
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;  // the area's X window
  __GLXcontextRec* context_ = nullptr;
};

}  // namespace client
