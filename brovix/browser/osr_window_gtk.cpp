#include "brovix/browser/osr_window_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "brovix/browser/util_gtk.h"

namespace client {

OsrWindowGtk::OsrWindowGtk(Delegate* delegate, const OsrRendererSettings& settings)
    : delegate_(delegate), settings_(settings) {}

OsrWindowGtk::~OsrWindowGtk() = default;

GtkWidget* OsrWindowGtk::View() const { return offscreen_ ? gtk_bin_get_child(GTK_BIN(offscreen_)) : nullptr; }

void OsrWindowGtk::CreateBrowser(GtkWidget* parent, const CefRect& rect, CefRefPtr<CefClient> handler,
                                 const CefBrowserSettings& settings, CefRefPtr<CefRequestContext> request_context,
                                 const std::string& startup_url) {
  CefRefPtr<OsrWindowGtk> keep(this);
  offscreen_ = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(offscreen_), std::max(rect.width, 1), std::max(rect.height, 1));
  g_signal_connect(offscreen_, "damage-event", G_CALLBACK(OnDamage), this);
  gtk_widget_show(offscreen_);

  area_ = gtk_drawing_area_new();
  gtk_widget_set_name(area_, "osr-view");
  gtk_widget_set_can_focus(area_, TRUE);
  gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                   GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                   GDK_KEY_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect(area_, "size-allocate", G_CALLBACK(OnAreaAllocate), this);
  g_signal_connect(area_, "destroy", G_CALLBACK(OnAreaDestroy), this);
  for (const char* input : {"button-press-event", "button-release-event", "motion-notify-event", "scroll-event",
                            "key-press-event", "key-release-event", "enter-notify-event", "leave-notify-event"})
    g_signal_connect(area_, input, G_CALLBACK(OnInput), this);
  gtk_container_add(GTK_CONTAINER(parent), area_);
  gtk_widget_show(area_);
  if (delegate_) delegate_->OnOsrNativeWindowCreated(area_);

  CefWindowInfo window_info;
  window_info.parent = offscreen_;
  window_info.width = rect.width;
  window_info.height = rect.height;
  window_info.request_context = request_context;
  CefBrowserHost::CreateBrowserSync(window_info, handler, startup_url, settings);
}

void OsrWindowGtk::ShowPopup(GtkWidget* parent, int, int, size_t, size_t) {
  if (!area_) return;
  MoveWidgetInto(area_, parent);
  gtk_widget_show(area_);
}

void OsrWindowGtk::Show() {
  if (area_) gtk_widget_show(area_);
}

void OsrWindowGtk::Hide() {
  if (area_) gtk_widget_hide(area_);
}

void OsrWindowGtk::SetBounds(int, int, size_t, size_t) {
  // The area fills the browser area; its allocation sizes the page.
  if (area_) gtk_widget_queue_resize(area_);
}

void OsrWindowGtk::SetFocus() {
  if (area_) gtk_widget_grab_focus(area_);
}

void OsrWindowGtk::SetDeviceScaleFactor(float device_scale_factor) {
  device_scale_factor_ = device_scale_factor;
  if (area_) gtk_widget_queue_draw(area_);
}

void OsrWindowGtk::Destroy() {
  CefRefPtr<OsrWindowGtk> keep(this);
  delegate_ = nullptr;
  if (area_) {
    g_signal_handlers_disconnect_by_data(area_, this);
    GtkWidget* area = area_;
    area_ = nullptr;
    gtk_widget_destroy(area);
  }
  if (offscreen_) {
    g_signal_handlers_disconnect_by_data(offscreen_, this);
    GtkWidget* offscreen = offscreen_;
    offscreen_ = nullptr;
    gtk_widget_destroy(offscreen);
  }
}

int OsrWindowGtk::OnDraw(GtkWidget*, cairo_t* cr, OsrWindowGtk* self) {
  if (!self->offscreen_) return FALSE;
  if (cairo_surface_t* surface = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(self->offscreen_))) {
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
  }
  return TRUE;
}

int OsrWindowGtk::OnDamage(GtkWidget*, GdkEvent*, OsrWindowGtk* self) {
  if (self->area_) gtk_widget_queue_draw(self->area_);
  return TRUE;
}

int OsrWindowGtk::OnInput(GtkWidget*, GdkEvent* event, OsrWindowGtk* self) {
  GtkWidget* view = self->View();
  GdkWindow* target = view ? gtk_widget_get_window(view) : nullptr;
  if (!target) return FALSE;
  if (event->type == GDK_BUTTON_PRESS) gtk_widget_grab_focus(self->area_);
  // The page's widget sits at the same place in its own window, so the
  // event's coordinates stand as they are.
  GdkEvent* copy = gdk_event_copy(event);
  g_object_unref(copy->any.window);
  copy->any.window = GDK_WINDOW(g_object_ref(target));
  if (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) {
    gtk_widget_grab_focus(view);
    gtk_window_set_focus(GTK_WINDOW(self->offscreen_), view);
  }
  gtk_widget_event(view, copy);
  gdk_event_free(copy);
  return TRUE;
}

void OsrWindowGtk::OnAreaAllocate(GtkWidget* widget, void*, OsrWindowGtk* self) {
  GtkWidget* view = self->View();
  if (!view) return;
  const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  gtk_widget_set_size_request(view, width, height);
  gtk_window_resize(GTK_WINDOW(self->offscreen_), width, height);
}

void OsrWindowGtk::OnAreaDestroy(GtkWidget*, OsrWindowGtk* self) {
  // The frame went first: the browser goes with it.
  CefRefPtr<OsrWindowGtk> keep(self);
  self->area_ = nullptr;
  if (self->offscreen_) {
    GtkWidget* offscreen = self->offscreen_;
    g_signal_handlers_disconnect_by_data(offscreen, self);
    self->offscreen_ = nullptr;
    gtk_widget_destroy(offscreen);
  }
}

}  // namespace client
