/*
 * Keeps WebKit's view in a GTK off-screen window and turns that window's damage into paint calls
 * on the render handler. Damage events, resizes and Invalidate add rectangles to one region.
 * Unless the surface is hidden or driven by external begin frames, each addition asks the pacer
 * for a frame, and the pacer's callback runs Paint. Paint copies only the damaged rectangles from
 * the window's surface into a kept ARGB32 buffer at the widget's scale factor, then empties the
 * region and reports those rectangles in device pixels. Cursor changes on the view's GdkWindow are
 * mapped to CEF cursor types, and an OptionPopup shares the browser, handler and view.
 */
#include "cef/offscreen_surface.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "cef/cef_task.h"

namespace cef_internal {
namespace {

// The pacer's clock: GLib's monotonic time, in microseconds.
int64_t MonotonicMicroseconds() { return g_get_monotonic_time(); }

// The pacer's scheduler: the task runs on CEF's UI thread after delay_ms milliseconds.
void PostOnUi(std::function<void()> task, int64_t delay_ms) {
  CefPostDelayedTask(TID_UI, CefCreateClosureTask(std::move(task)), delay_ms);
}

// The page's cursors are GDK's named cursors, which GDK keeps one of per
// name and display: a cursor is known by comparing it with each name's.
cef_cursor_type_t CursorTypeOf(GdkCursor* cursor) {
  static const struct {
    const char* name;
    cef_cursor_type_t type;
  } kNames[] = {
      {"default", CT_POINTER},
      {"crosshair", CT_CROSS},
      {"pointer", CT_HAND},
      {"text", CT_IBEAM},
      {"wait", CT_WAIT},
      {"help", CT_HELP},
      {"e-resize", CT_EASTRESIZE},
      {"n-resize", CT_NORTHRESIZE},
      {"ne-resize", CT_NORTHEASTRESIZE},
      {"nw-resize", CT_NORTHWESTRESIZE},
      {"s-resize", CT_SOUTHRESIZE},
      {"se-resize", CT_SOUTHEASTRESIZE},
      {"sw-resize", CT_SOUTHWESTRESIZE},
      {"w-resize", CT_WESTRESIZE},
      {"ns-resize", CT_NORTHSOUTHRESIZE},
      {"ew-resize", CT_EASTWESTRESIZE},
      {"nesw-resize", CT_NORTHEASTSOUTHWESTRESIZE},
      {"nwse-resize", CT_NORTHWESTSOUTHEASTRESIZE},
      {"col-resize", CT_COLUMNRESIZE},
      {"row-resize", CT_ROWRESIZE},
      {"move", CT_MOVE},
      {"vertical-text", CT_VERTICALTEXT},
      {"cell", CT_CELL},
      {"context-menu", CT_CONTEXTMENU},
      {"alias", CT_ALIAS},
      {"progress", CT_PROGRESS},
      {"no-drop", CT_NODROP},
      {"copy", CT_COPY},
      {"none", CT_NONE},
      {"not-allowed", CT_NOTALLOWED},
      {"zoom-in", CT_ZOOMIN},
      {"zoom-out", CT_ZOOMOUT},
      {"grab", CT_GRAB},
      {"grabbing", CT_GRABBING},
  };
  // A window with no cursor of its own shows the default arrow.
  if (!cursor) return CT_POINTER;
  GdkDisplay* display = gdk_cursor_get_display(cursor);
  for (const auto& n : kNames) {
    // A name the display cannot give yields null and is skipped; the reference is dropped before
    // returning, so only the pointer identity is compared.
    GdkCursor* named = gdk_cursor_new_from_name(display, n.name);
    if (!named) continue;
    const bool same = named == cursor;
    g_object_unref(named);
    if (same) return n.type;
  }
  // A cursor matching no name, such as one built from an image, is reported as custom.
  return CT_CUSTOM;
}

}  // namespace

// Sizes are clamped to at least 1, so 0×600 becomes 1×600; pacer_ captures this and calls Paint
// when a requested frame is due.
OffscreenSurface::OffscreenSurface(CefBrowser* browser, CefRefPtr<CefRenderHandler> handler, GtkWidget* view, int width,
                                   int height, int frame_rate, bool external_begin_frames)
    : browser_(browser),
      handler_(handler),
      width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      external_begin_frames_(external_begin_frames),
      damage_(cairo_region_create()),
      pacer_(frame_rate, MonotonicMicroseconds, PostOnUi, [this] { Paint(); }),
      popup_(browser, handler, view) {
  window_ = gtk_offscreen_window_new();
  // The new toplevel's floating reference becomes this object's own, released in the idle callback
  // the destructor posts.
  g_object_ref_sink(window_);
  gtk_window_set_default_size(GTK_WINDOW(window_), width_, height_);
  gtk_widget_set_size_request(view, width_, height_);
  gtk_container_add(GTK_CONTAINER(window_), view);
  // Every expose of the off-screen window reaches OnDamage, which adds its area to the damage
  // region.
  g_signal_connect(window_, "damage-event", G_CALLBACK(OnDamage), this);
  gtk_widget_show_all(window_);
  // The view has a GdkWindow only once realized; without one, cursor changes are never reported.
  view_window_ = gtk_widget_get_window(view);
  if (view_window_) {
    g_object_ref(view_window_);
    g_signal_connect(view_window_, "notify::cursor", G_CALLBACK(OnCursor), this);
  }
}

OffscreenSurface::~OffscreenSurface() {
  // Disconnected first, so no damage or cursor callback reaches an object being torn down.
  g_signal_handlers_disconnect_by_data(window_, this);
  if (view_window_) {
    g_signal_handlers_disconnect_by_data(view_window_, this);
    g_object_unref(view_window_);
  }
  // The view may be going down inside its own destruction; the window goes
  // once that has ended.
  g_idle_add(
      [](gpointer window) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(window));
        // Drops the reference taken by g_object_ref_sink in the constructor.
        g_object_unref(window);
        return FALSE;
      },
      window_);
  cairo_region_destroy(damage_);
  if (pixels_) cairo_surface_destroy(pixels_);
}

// At least 1, so the buffer's pixel size in Paint is never zero.
int OffscreenSurface::scale() const { return std::max(gtk_widget_get_scale_factor(window_), 1); }

void OffscreenSurface::WasResized() {
  CefRect rect;
  // With no handler, or an empty rectangle from it, the size becomes 1×1.
  if (handler_) handler_->GetViewRect(browser_, rect);
  width_ = std::max(rect.width, 1);
  height_ = std::max(rect.height, 1);
  // The view's size request is changed too: a GTK window is not made smaller than its child's
  // request, so the old request would hold it at the old size.
  if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(window_))) gtk_widget_set_size_request(view, width_, height_);
  gtk_window_resize(GTK_WINDOW(window_), width_, height_);
  Invalidate();
}

void OffscreenSurface::Invalidate() { AddDamage(0, 0, width_, height_); }

void OffscreenSurface::WasHidden(bool hidden) {
  // A repeated call with the same state does nothing, so showing a shown view does not repaint it
  // all.
  if (hidden_ == hidden) return;
  hidden_ = hidden;
  if (hidden) popup_.Cancel();
  // Damage gathered while hidden was kept but asked for no frame; Invalidate widens it to the
  // whole view and asks now.
  if (!hidden) Invalidate();
}

int OffscreenSurface::OnDamage(GtkWidget*, GdkEvent* event, OffscreenSurface* self) {
  const GdkRectangle& area = event->expose.area;
  self->AddDamage(area.x, area.y, area.width, area.height);
  // TRUE stops any further handling of the event.
  return TRUE;
}

void OffscreenSurface::OnCursor(GObject* window, GParamSpec*, OffscreenSurface* self) {
  GdkCursor* cursor = gdk_window_get_cursor(GDK_WINDOW(window));
  if (self->handler_) self->handler_->OnCursorChange(self->browser_, cursor, CursorTypeOf(cursor), CefCursorInfo());
}

void OffscreenSurface::AddDamage(int x, int y, int width, int height) {
  const cairo_rectangle_int_t rect{x, y, width, height};
  cairo_region_union_rectangle(damage_, &rect);
  // Damage accumulates in logical pixels until Paint takes it; with external begin frames it waits
  // for the next BeginFrame instead.
  if (!hidden_ && !external_begin_frames_) pacer_.Request();
}

void OffscreenSurface::BeginFrame() {
  // always = true: the client gets one frame per BeginFrame, with an empty dirty list when nothing
  // changed.
  if (external_begin_frames_) Paint(true);
}

void OffscreenSurface::Paint(bool always) {
  // A hidden surface never paints and keeps its damage; without `always`, an empty region gives no
  // frame.
  if (hidden_ || (!always && cairo_region_is_empty(damage_))) return;
  const int scale = this->scale();
  const int pixel_width = width_ * scale, pixel_height = height_ * scale;
  cairo_surface_t* source = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(window_));
  // Without a surface the damage is kept for the next try.
  if (!source) return;
  const cairo_rectangle_int_t view{0, 0, width_, height_};
  // A change of size or scale reallocates the buffer: 800×600 at scale 2 needs 1600×1200.
  if (!pixels_ || cairo_image_surface_get_width(pixels_) != pixel_width ||
      cairo_image_surface_get_height(pixels_) != pixel_height) {
    // A new size: every pixel of the new buffer is fresh.
    if (pixels_) cairo_surface_destroy(pixels_);
    pixels_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixel_width, pixel_height);
    cairo_region_union_rectangle(damage_, &view);
  }
  // Damage beyond the view is cut away, so every dirty rectangle lies inside the buffer.
  cairo_region_intersect_rectangle(damage_, &view);
  // Drawing then uses logical coordinates, mapped onto the buffer's device pixels.
  cairo_surface_set_device_scale(pixels_, scale, scale);
  cairo_t* cr = cairo_create(pixels_);
  // SOURCE replaces pixels, so translucent parts of the page do not blend with the previous frame.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  CefRenderHandler::RectList dirty;
  for (int i = 0, n = cairo_region_num_rectangles(damage_); i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(damage_, i, &r);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    // Reported in device pixels: logical (10, 20, 30, 40) at scale 2 becomes (20, 40, 60, 80).
    dirty.push_back({r.x * scale, r.y * scale, r.width * scale, r.height * scale});
  }
  // Only the damaged rectangles are copied; the rest of the buffer keeps the previous frame.
  cairo_clip(cr);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Flushed so the raw data handed to the handler holds every drawn pixel.
  cairo_surface_flush(pixels_);
  cairo_region_destroy(damage_);
  // Emptied for the next frame's damage.
  damage_ = cairo_region_create();
  // ARGB32 is stored native-endian: on little-endian machines the bytes are
  // B, G, R, A, and its stride for 32-bit pixels is exactly four a pixel.
  if (handler_ && (always || !dirty.empty()))
    handler_->OnPaint(browser_, PET_VIEW, dirty, cairo_image_surface_get_data(pixels_), pixel_width, pixel_height);
}

}  // namespace cef_internal
