#include "cef/offscreen_surface.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "cef/cef_task.h"

namespace cef_internal {
namespace {

int64_t MonotonicMicroseconds() { return g_get_monotonic_time(); }

void PostOnUi(std::function<void()> task, int64_t delay_ms) {
  CefPostDelayedTask(TID_UI, CefCreateClosureTask(std::move(task)), delay_ms);
}

}  // namespace

OffscreenSurface::OffscreenSurface(CefBrowser* browser, CefRefPtr<CefRenderHandler> handler, GtkWidget* view,
                                   int width, int height, int frame_rate)
    : browser_(browser),
      handler_(handler),
      width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      damage_(cairo_region_create()),
      pacer_(frame_rate, MonotonicMicroseconds, PostOnUi, [this] { Paint(); }) {
  window_ = gtk_offscreen_window_new();
  g_object_ref_sink(window_);
  gtk_window_set_default_size(GTK_WINDOW(window_), width_, height_);
  gtk_widget_set_size_request(view, width_, height_);
  gtk_container_add(GTK_CONTAINER(window_), view);
  g_signal_connect(window_, "damage-event", G_CALLBACK(OnDamage), this);
  gtk_widget_show_all(window_);
}

OffscreenSurface::~OffscreenSurface() {
  g_signal_handlers_disconnect_by_data(window_, this);
  // The view may be going down inside its own destruction; the window goes
  // once that has ended.
  g_idle_add(
      [](gpointer window) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(window));
        g_object_unref(window);
        return FALSE;
      },
      window_);
  cairo_region_destroy(damage_);
  if (pixels_) cairo_surface_destroy(pixels_);
}

int OffscreenSurface::scale() const { return std::max(gtk_widget_get_scale_factor(window_), 1); }

void OffscreenSurface::WasResized() {
  CefRect rect;
  if (handler_) handler_->GetViewRect(browser_, rect);
  width_ = std::max(rect.width, 1);
  height_ = std::max(rect.height, 1);
  if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(window_))) gtk_widget_set_size_request(view, width_, height_);
  gtk_window_resize(GTK_WINDOW(window_), width_, height_);
  Invalidate();
}

void OffscreenSurface::Invalidate() { AddDamage(0, 0, width_, height_); }

void OffscreenSurface::WasHidden(bool hidden) {
  if (hidden_ == hidden) return;
  hidden_ = hidden;
  if (!hidden) Invalidate();
}

int OffscreenSurface::OnDamage(GtkWidget*, GdkEvent* event, OffscreenSurface* self) {
  const GdkRectangle& area = event->expose.area;
  self->AddDamage(area.x, area.y, area.width, area.height);
  return TRUE;
}

void OffscreenSurface::AddDamage(int x, int y, int width, int height) {
  const cairo_rectangle_int_t rect{x, y, width, height};
  cairo_region_union_rectangle(damage_, &rect);
  if (!hidden_) pacer_.Request();
}

void OffscreenSurface::Paint() {
  if (hidden_ || cairo_region_is_empty(damage_)) return;
  const int scale = this->scale();
  const int pixel_width = width_ * scale, pixel_height = height_ * scale;
  cairo_surface_t* source = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(window_));
  if (!source) return;
  const cairo_rectangle_int_t view{0, 0, width_, height_};
  if (!pixels_ || cairo_image_surface_get_width(pixels_) != pixel_width ||
      cairo_image_surface_get_height(pixels_) != pixel_height) {
    // A new size: every pixel of the new buffer is fresh.
    if (pixels_) cairo_surface_destroy(pixels_);
    pixels_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixel_width, pixel_height);
    cairo_region_union_rectangle(damage_, &view);
  }
  cairo_region_intersect_rectangle(damage_, &view);
  cairo_surface_set_device_scale(pixels_, scale, scale);
  cairo_t* cr = cairo_create(pixels_);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  CefRenderHandler::RectList dirty;
  for (int i = 0, n = cairo_region_num_rectangles(damage_); i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(damage_, i, &r);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    dirty.push_back({r.x * scale, r.y * scale, r.width * scale, r.height * scale});
  }
  cairo_clip(cr);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(pixels_);
  cairo_region_destroy(damage_);
  damage_ = cairo_region_create();
  // ARGB32 is stored native-endian: on little-endian machines the bytes are
  // B, G, R, A, and its stride for 32-bit pixels is exactly four a pixel.
  if (handler_ && !dirty.empty())
    handler_->OnPaint(browser_, PET_VIEW, dirty, cairo_image_surface_get_data(pixels_), pixel_width, pixel_height);
}

}  // namespace cef_internal
