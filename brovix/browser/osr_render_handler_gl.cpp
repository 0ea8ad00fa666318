/*
 * Draws one off-screen browser into a GTK drawing area with GLX. PrepareWidget readies the area
 * before it is realised; EnsureContext makes the context on the first paint or render, and every
 * draw runs inside a CurrentScope, which makes the context current and, when drawing, swaps
 * buffers as it leaves. Unrealising the area or destroying the handler releases the renderer's
 * textures and the context.
 */
#include "brovix/browser/osr_render_handler_gl.h"

#include <gtk/gtk.h>

#include "cef/cef_task.h"
// Last: X11's macros (None, Bool, Status) clash with names in the headers above.
#include <GL/gl.h>
#include <GL/glx.h>
#include <gdk/gdkx.h>

namespace client {
namespace {

// GLib's monotonic clock counts microseconds, the unit the timer expects.
int64_t MonotonicMicroseconds() { return g_get_monotonic_time(); }

void PostOnUi(std::function<void()> task, int64_t delay_ms) {
  CefPostDelayedTask(TID_UI, CefCreateClosureTask(std::move(task)), delay_ms);
}

GdkVisual* OpenGlVisual(GdkScreen* screen) {
  // Only X11 screens give a GLX visual; null leaves the area's default visual.
  if (!GDK_IS_X11_SCREEN(screen)) return nullptr;
  Display* display = GDK_SCREEN_XDISPLAY(screen);
  int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8,   GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE,
                      8,        GLX_DEPTH_SIZE,   16,           None};
  XVisualInfo* info = glXChooseVisual(display, GDK_SCREEN_XNUMBER(screen), attributes);
  if (!info) return nullptr;
  GdkVisual* visual = gdk_x11_screen_lookup_visual(GDK_X11_SCREEN(screen), info->visualid);
  XFree(info);
  return visual;
}

}  // namespace

// Makes the context current on the area's window for its life; with
// `swap` the picture is shown when it ends.
class OsrRenderHandlerGl::CurrentScope {
 public:
  CurrentScope(OsrRenderHandlerGl& handler, bool swap) : handler_(handler), swap_(swap) {
    glXMakeCurrent(handler_.display_, handler_.window_, handler_.context_);
  }
  ~CurrentScope() {
    if (swap_) glXSwapBuffers(handler_.display_, handler_.window_);
    // The context is released each time, so none stays current between frames.
    glXMakeCurrent(handler_.display_, None, nullptr);
  }
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

 private:
  OsrRenderHandlerGl& handler_;
  const bool swap_;
};

void OsrRenderHandlerGl::PrepareWidget(GtkWidget* area) {
  if (GdkVisual* visual = OpenGlVisual(gtk_widget_get_screen(area))) gtk_widget_set_visual(area, visual);
  // GTK's own double buffer would be copied over the swapped picture.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_double_buffered(area, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(area, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     // A native window of its own is what EnsureContext requires to bind the
                     // context to the area's X window.
                     gdk_window_ensure_native(gtk_widget_get_window(widget));
                   }),
                   nullptr);
}

OsrRenderHandlerGl::OsrRenderHandlerGl(const OsrRendererSettings& settings, GtkWidget* area)
    : OsrRenderHandler(settings, MonotonicMicroseconds, PostOnUi), area_(area), renderer_(settings) {
  // Unrealising destroys the X window, so the context goes with it.
  g_signal_connect(area_, "unrealize", G_CALLBACK(OnUnrealize), this);
}

OsrRenderHandlerGl::~OsrRenderHandlerGl() {
  // Disconnecting first keeps unrealize from reaching a handler being destroyed.
  g_signal_handlers_disconnect_by_data(area_, this);
  DropContext();
}

void OsrRenderHandlerGl::OnUnrealize(GtkWidget*, OsrRenderHandlerGl* self) { self->DropContext(); }

bool OsrRenderHandlerGl::EnsureContext() {
  if (context_) return true;
  GdkWindow* window = gtk_widget_get_window(area_);
  // Until the area is realised with its own X11 window nothing is drawn; a later call tries again.
  if (!gtk_widget_get_realized(area_) || !window || !GDK_IS_X11_WINDOW(window) || !gdk_window_has_native(window))
    return false;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  XVisualInfo wanted{};
  wanted.visualid = XVisualIDFromVisual(gdk_x11_visual_get_xvisual(gdk_window_get_visual(window)));
  int count = 0;
  // glXCreateContext needs the X visual info of the window's own visual; it is freed once the
  // context exists.
  XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
  if (!info) return false;
  GLXContext context = glXCreateContext(display, info, nullptr, True);
  XFree(info);
  if (!context) return false;
  display_ = display;
  window_ = GDK_WINDOW_XID(window);
  context_ = context;
  // The renderer's textures are created with the new context current; no swap, as nothing is
  // drawn.
  CurrentScope scope(*this, false);
  renderer_.Initialize();
  return true;
}

void OsrRenderHandlerGl::DropContext() {
  if (!context_) return;
  {
    // Textures belong to the context, so they are deleted while it is current; Cleanup also lets
    // the next context initialise the renderer afresh.
    CurrentScope scope(*this, false);
    renderer_.Cleanup();
  }
  glXDestroyContext(display_, context_);
  context_ = nullptr;
  display_ = nullptr;
  window_ = 0;
}

void OsrRenderHandlerGl::SetSpin(float spin_x, float spin_y) {
  renderer_.SetSpin(spin_x, spin_y);
  // A spin change asks the frame timer for a render.
  ScheduleFrame();
}

void OsrRenderHandlerGl::IncrementSpin(float spin_dx, float spin_dy) {
  renderer_.IncrementSpin(spin_dx, spin_dy);
  ScheduleFrame();
}

void OsrRenderHandlerGl::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
  renderer_.OnPopupShow(browser, show);
  // The page under a closed popup is in the view's texture already.
  if (!show) Render();
}

void OsrRenderHandlerGl::OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {
  // Only the placement changes; it shows with the next paint or render.
  renderer_.OnPopupSize(browser, rect);
}

void OsrRenderHandlerGl::OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                                 const std::vector<CefRect>& dirty_rects, const void* buffer, int width, int height) {
  if (!EnsureContext()) return;
  // Upload and drawing share one scope, so the new frame is swapped onto the window at once.
  CurrentScope scope(*this, true);
  renderer_.OnPaint(browser, type, dirty_rects, buffer, width, height);
  renderer_.Render();
}

void OsrRenderHandlerGl::Render() {
  if (!EnsureContext()) return;
  CurrentScope scope(*this, true);
  renderer_.Render();
}

}  // namespace client
