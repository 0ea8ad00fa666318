#pragma once
// The picture of a browser rendered off-screen: WebKit's view lives in a GTK
// off-screen window; the window's damage is gathered and, paced at the
// browser's frame rate, the damaged pixels are copied into one BGRA buffer
// (rows top first, no padding) and handed to the client's render handler
// with the damaged rectangles. With external begin frames the client is the
// clock: the damage waits for its BeginFrame, each of which gives one frame. The cursor the page sets on its view goes
// to the handler too, and an open <select> list is the handler's popup
// widget (OptionPopup). UI thread only.
#include <memory>

#include "cef/cef_browser.h"
#include "cef/frame_pacer.h"
#include "cef/option_popup.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_region cairo_region_t;
typedef union _GdkEvent GdkEvent;
typedef struct _GObject GObject;
typedef struct _GParamSpec GParamSpec;
typedef struct _GdkWindow GdkWindow;

namespace cef_internal {

class OffscreenSurface {
 public:
  // `browser` outlives the surface; `view` is WebKit's view widget.
  OffscreenSurface(CefBrowser* browser, CefRefPtr<CefRenderHandler> handler, GtkWidget* view, int width, int height,
                   int frame_rate, bool external_begin_frames = false);
  ~OffscreenSurface();
  OffscreenSurface(const OffscreenSurface&) = delete;
  OffscreenSurface& operator=(const OffscreenSurface&) = delete;

  GtkWidget* window() const { return window_; }
  void SetFrameRate(int frame_rate) { pacer_.SetRate(frame_rate); }
  int frame_rate() const { return pacer_.rate(); }
  // The handler's view rectangle sizes the window; all of it is painted anew.
  void WasResized();
  // All of the view is painted at the next frame.
  void Invalidate();
  // The open list's pixels go to the handler again, at once: a painter
  // that draws the list into its picture of the view asks for them right
  // after each view frame.
  void InvalidatePopup() { popup_.Paint(); }
  // With external begin frames: one frame now, of the damage gathered
  // since the last (none: the picture as it stands, no rectangle dirty).
  // Without them the surface keeps its own pace and this does nothing.
  void BeginFrame();
  // No frames while hidden (and an open list closes); showing paints the
  // whole view.
  void WasHidden(bool hidden);
  // Device pixels per logical pixel of the buffer (WebKit draws at the
  // screen's own factor).
  int scale() const;

 private:
  static int OnDamage(GtkWidget* widget, GdkEvent* event, OffscreenSurface* self);
  static void OnCursor(GObject* window, GParamSpec* property, OffscreenSurface* self);
  void AddDamage(int x, int y, int width, int height);
  // `always`: a frame even when nothing changed.
  void Paint(bool always = false);

  CefBrowser* browser_;
  CefRefPtr<CefRenderHandler> handler_;
  GtkWidget* window_ = nullptr;
  GdkWindow* view_window_ = nullptr;  // where the page sets its cursor
  int width_, height_;                // logical pixels
  bool hidden_ = false;
  const bool external_begin_frames_;
  cairo_region_t* damage_;
  cairo_surface_t* pixels_ = nullptr;  // the frame handed out, kept between frames
  FramePacer pacer_;
  OptionPopup popup_;
};

}  // namespace cef_internal
