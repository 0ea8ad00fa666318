#include "brovix/browser/osr_window_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "brovix/browser/util_gtk.h"
#include "cef/cef_task.h"

namespace client {

namespace {
bool IsTouch(GdkEventType type) {
  return type == GDK_TOUCH_BEGIN || type == GDK_TOUCH_UPDATE || type == GDK_TOUCH_END || type == GDK_TOUCH_CANCEL;
}
}  // namespace

OsrWindowGtk::OsrWindowGtk(Delegate* delegate, const OsrRendererSettings& settings)
    : delegate_(delegate), settings_(settings) {}

OsrWindowGtk::~OsrWindowGtk() = default;

void OsrWindowGtk::EnsureRenderHandler() {
  if (render_handler_ || !area_) return;
  render_handler_ = std::make_unique<OsrRenderHandlerGl>(settings_, area_);
  render_handler_->Initialize(browser_);
}

GtkWidget* OsrWindowGtk::View() const { return browser_ ? browser_->GetHost()->GetViewHandle() : nullptr; }

void OsrWindowGtk::CreateArea(GtkWidget* parent, const CefRect& rect) {
  area_width_ = std::max(rect.width, 1);
  area_height_ = std::max(rect.height, 1);
  MainContext* context = MainContext::Get();
  touch_enabled_ = context && context->TouchEventsEnabled();
  area_ = gtk_drawing_area_new();
  gtk_widget_set_name(area_, "osr-view");
  gtk_widget_set_can_focus(area_, TRUE);
  OsrRenderHandlerGl::PrepareWidget(area_);
  gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                   GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                   GDK_KEY_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                   GDK_TOUCH_MASK);
  g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect(area_, "size-allocate", G_CALLBACK(OnAreaAllocate), this);
  g_signal_connect(area_, "destroy", G_CALLBACK(OnAreaDestroy), this);
  g_signal_connect(area_, "focus-in-event", G_CALLBACK(OnFocusChange), this);
  g_signal_connect(area_, "focus-out-event", G_CALLBACK(OnFocusChange), this);
  ime_handler_ = std::make_unique<OsrImeHandlerGtk>(area_, static_cast<OsrImeHandlerGtk::Listener*>(this));
  for (const char* input :
       {"button-press-event", "button-release-event", "motion-notify-event", "scroll-event", "key-press-event",
        "key-release-event", "enter-notify-event", "leave-notify-event", "touch-event"})
    g_signal_connect(area_, input, G_CALLBACK(OnInput), this);
  gtk_container_add(GTK_CONTAINER(parent), area_);
  gtk_widget_show(area_);
  if (delegate_) delegate_->OnOsrNativeWindowCreated(area_);
}

void OsrWindowGtk::CreateBrowser(GtkWidget* parent, const CefRect& rect, CefRefPtr<CefClient> handler,
                                 const CefBrowserSettings& settings, CefRefPtr<CefRequestContext> request_context,
                                 const std::string& startup_url) {
  CefRefPtr<OsrWindowGtk> keep(this);
  handler_ = dynamic_cast<ClientHandlerOsr*>(handler.get());
  CreateArea(parent, rect);

  CefWindowInfo window_info;
  window_info.SetAsWindowless(area_);
  window_info.width = rect.width;
  window_info.height = rect.height;
  window_info.request_context = request_context;
  window_info.external_begin_frame_enabled = settings_.external_begin_frame_enabled;
  CefBrowserSettings browser_settings = settings;
  if (settings_.begin_frame_rate > 0) browser_settings.windowless_frame_rate = settings_.begin_frame_rate;
  CefBrowserHost::CreateBrowserSync(window_info, handler, startup_url, browser_settings);
}

void OsrWindowGtk::ShowPopup(GtkWidget* parent, int x, int y, size_t width, size_t height) {
  CefRefPtr<OsrWindowGtk> keep(this);
  if (area_) {
    MoveWidgetInto(area_, parent);
  } else {
    CreateArea(parent, {x, y, static_cast<int>(width), static_cast<int>(height)});
  }
  // The popup's browser was made off-screen before there was an area to
  // paint it in: its painter comes now, and the page takes the area's size.
  if (!browser_) return;
  EnsureRenderHandler();
  render_handler_->AttachBrowser(browser_);
  browser_->GetHost()->WasResized();
  Show();
}

void OsrWindowGtk::Show() {
  if (area_ && !gtk_widget_get_visible(area_)) gtk_widget_show(area_);
  if (!browser_) return;
  if (hidden_) {
    browser_->GetHost()->WasHidden(false);
    hidden_ = false;
  }
  browser_->GetHost()->SendFocusEvent(true);
}

void OsrWindowGtk::Hide() {
  if (area_) gtk_widget_hide(area_);
  if (!browser_) return;
  browser_->GetHost()->SendFocusEvent(false);
  if (hidden_) return;
  browser_->GetHost()->WasHidden(true);
  hidden_ = true;
}

void OsrWindowGtk::SetBounds(int, int, size_t, size_t) {
  // The area fills the browser area; its allocation sizes the page.
  if (area_) gtk_widget_queue_resize(area_);
}

void OsrWindowGtk::SetFocus() {
  if (area_) gtk_widget_grab_focus(area_);
}

void OsrWindowGtk::SetDeviceScaleFactor(float device_scale_factor) {
  if (device_scale_factor == device_scale_factor_) return;
  device_scale_factor_ = device_scale_factor;
  if (browser_) {
    browser_->GetHost()->NotifyScreenInfoChanged();
    browser_->GetHost()->WasResized();
  }
  if (area_) gtk_widget_queue_draw(area_);
}

void OsrWindowGtk::Destroy() {
  CefRefPtr<OsrWindowGtk> keep(this);
  delegate_ = nullptr;
  // The handler may outlive this window: it forwards nothing more here.
  if (handler_) handler_->DetachOsrDelegate();
  handler_ = nullptr;
  if (area_) {
    g_signal_handlers_disconnect_by_data(area_, this);
    render_handler_.reset();
    ime_handler_.reset();
    GtkWidget* area = area_;
    area_ = nullptr;
    gtk_widget_destroy(area);
  }
}

void OsrWindowGtk::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  browser_ = browser;
  // A popup's browser comes with the handler its opener's window gave it.
  if (!handler_) handler_ = dynamic_cast<ClientHandlerOsr*>(browser_->GetHost()->GetClient().get());
  browser_->GetHost()->WasResized();
  // A popup's area comes later, with ShowPopup.
  if (!area_) return;
  EnsureRenderHandler();
  render_handler_->AttachBrowser(browser_);
  // Shown once the layer has finished making the browser.
  CefRefPtr<OsrWindowGtk> self(this);
  CefPostTask(TID_UI, CefCreateClosureTask([self] { self->Show(); }));
}

void OsrWindowGtk::OnBeforeClose(CefRefPtr<CefBrowser>) {
  // Nothing more comes to this window from the handler.
  if (handler_) handler_->DetachOsrDelegate();
  handler_ = nullptr;
  browser_ = nullptr;
  render_handler_.reset();
}

bool OsrWindowGtk::GetRootScreenRect(CefRefPtr<CefBrowser>, CefRect&) { return false; }

void OsrWindowGtk::GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) {
  // GTK's sizes are logical pixels already, as the page's are; never empty.
  rect.x = rect.y = 0;
  rect.width = std::max(area_width_, 1);
  rect.height = std::max(area_height_, 1);
}

bool OsrWindowGtk::GetScreenPoint(CefRefPtr<CefBrowser>, int view_x, int view_y, int& screen_x, int& screen_y) {
  GdkWindow* window = area_ ? gtk_widget_get_window(area_) : nullptr;
  if (!window) return false;
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(area_, &allocation);
  if (!gtk_widget_get_has_window(area_)) {
    origin_x += allocation.x;
    origin_y += allocation.y;
  }
  screen_x = origin_x + view_x;
  screen_y = origin_y + view_y;
  return true;
}

bool OsrWindowGtk::GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) {
  if (!area_) return false;
  CefRect view;
  GetViewRect(browser, view);
  screen_info.device_scale_factor = Scale();
  // Popups stay inside the view.
  screen_info.rect = screen_info.available_rect = view;
  return true;
}

void OsrWindowGtk::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
  if (render_handler_) render_handler_->OnPopupShow(browser, show);
}

void OsrWindowGtk::OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {
  if (render_handler_) render_handler_->OnPopupSize(browser, LogicalToDevice(rect, Scale()));
}

void OsrWindowGtk::OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirty_rects,
                           const void* buffer, int width, int height) {
  if (!buffer || width <= 0 || height <= 0) return;
  EnsureRenderHandler();
  if (render_handler_) render_handler_->OnPaint(browser, type, dirty_rects, buffer, width, height);
}

void OsrWindowGtk::OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle cursor, cef_cursor_type_t,
                                  const CefCursorInfo&) {
  // The page's cursor is a GDK cursor of the same display: the area shows it.
  GdkWindow* window = area_ ? gtk_widget_get_window(area_) : nullptr;
  if (window) gdk_window_set_cursor(window, static_cast<GdkCursor*>(cursor));
}

bool OsrWindowGtk::StartDragging(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>, int, int, int) {
  // Drags the page starts are cancelled: the area takes no part in drag and drop.
  return false;
}

void OsrWindowGtk::UpdateDragCursor(CefRefPtr<CefBrowser>, int) {}

void OsrWindowGtk::OnImeCompositionRangeChanged(CefRefPtr<CefBrowser>, const CefRange& selection_range,
                                                const RectList& character_bounds) {
  // The view's coordinates are the area's: GTK's input methods take logical
  // pixels of the area's window, as the page's are.
  if (!ime_handler_) return;
  if (selection_range == CefRange::InvalidRange())
    ime_handler_->CancelImeComposition();
  else
    ime_handler_->ChangeCompositionRange(selection_range, character_bounds);
}

void OsrWindowGtk::OnImeCommit(const std::string& text) {
  if (!browser_ || !ime_handler_) return;
  browser_->GetHost()->ImeCommitText(text, CefRange::InvalidRange(), 0);
  ime_handler_->ResetComposition();
}

void OsrWindowGtk::OnImeCompositionChanged() {
  if (!browser_ || !ime_handler_) return;
  std::string text;
  std::vector<CefCompositionUnderline> underlines;
  int start = 0;
  if (!ime_handler_->GetComposition(&text, &underlines, &start)) return CancelComposition();
  const int length = static_cast<int>(g_utf8_strlen(text.c_str(), -1));
  browser_->GetHost()->ImeSetComposition(text, underlines, CefRange::InvalidRange(), {start, start + length});
  ime_handler_->UpdateCaretIndex(start - 1);
}

void OsrWindowGtk::OnImeCompositionEnded() { CancelComposition(); }

void OsrWindowGtk::CancelComposition() {
  if (!browser_ || !ime_handler_) return;
  browser_->GetHost()->ImeCancelComposition();
  ime_handler_->ResetComposition();
}

void OsrWindowGtk::UpdateAccessibilityTree(CefRefPtr<CefListValue> value) {
  if (accessibility_tree_)
    accessibility_tree_->Update(value);
  else
    accessibility_tree_ = std::make_unique<AxTreeModel>(value, browser_);
}

int OsrWindowGtk::OnDraw(GtkWidget*, cairo_t*, OsrWindowGtk* self) {
  // The window was exposed: the last picture is drawn again.
  self->EnsureRenderHandler();
  if (self->render_handler_) self->render_handler_->Render();
  return TRUE;
}

int OsrWindowGtk::OnInput(GtkWidget*, GdkEvent* event, OsrWindowGtk* self) {
  GtkWidget* view = self->View();
  GdkWindow* target = view ? gtk_widget_get_window(view) : nullptr;
  if (!target) return FALSE;
  if (IsTouch(event->type) && !self->touch_enabled_) {
    // Touch is off: the points reach the page neither as touches nor as the
    // pointer GTK would make of them. The area still takes touch events, so
    // that the X server sends no pointer events made from touches either.
    return TRUE;
  }
  if (event->type == GDK_BUTTON_PRESS) gtk_widget_grab_focus(self->area_);
  if (self->Rotate(event)) return TRUE;
  // Keys go to the input method first; what it composes reaches the page
  // through the browser host.
  if ((event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) && self->ime_handler_ &&
      self->ime_handler_->FilterKey(&event->key))
    return TRUE;
  // The page's widget fills its own window, and GTK's event coordinates
  // are logical pixels (the device scale factor taken out), as the page's.
  // A touch keeps its sequence, which the page sees as the touch's id.
  GdkEvent* copy = gdk_event_copy(event);
  g_object_unref(copy->any.window);
  copy->any.window = GDK_WINDOW(g_object_ref(target));
  if (!self->ToPopupWidget(copy)) {
    gdk_event_free(copy);
    return TRUE;
  }
  if (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) {
    gtk_widget_grab_focus(view);
    gtk_window_set_focus(GTK_WINDOW(gtk_widget_get_toplevel(view)), view);
  }
  gtk_widget_event(view, copy);
  gdk_event_free(copy);
  return TRUE;
}

bool OsrWindowGtk::Rotate(GdkEvent* event) {
  // Device pixels, as the painter's.
  const float scale = Scale();
  switch (event->type) {
    case GDK_BUTTON_PRESS:
      // A press with Shift held turns the picture instead of clicking.
      if (!(event->button.state & GDK_SHIFT_MASK)) return false;
      rotating_ = true;
      last_rotate_x_ = event->button.x * scale;
      last_rotate_y_ = event->button.y * scale;
      return true;
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
      return rotating_;
    case GDK_MOTION_NOTIFY: {
      if (!rotating_) return false;
      const double x = event->motion.x * scale, y = event->motion.y * scale;
      if (render_handler_)
        render_handler_->IncrementSpin(static_cast<float>(x - last_rotate_x_), static_cast<float>(y - last_rotate_y_));
      last_rotate_x_ = x;
      last_rotate_y_ = y;
      return true;
    }
    case GDK_BUTTON_RELEASE:
      // The release of the press that began it ends it, whatever the
      // modifiers are by then.
      if (!rotating_) return false;
      rotating_ = false;
      if (render_handler_) render_handler_->SetSpin(0, 0);
      return true;
    default:
      return false;
  }
}

bool OsrWindowGtk::ToPopupWidget(GdkEvent* event) {
  double* x = nullptr;
  double* y = nullptr;
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      x = &event->button.x, y = &event->button.y;
      break;
    case GDK_MOTION_NOTIFY:
      x = &event->motion.x, y = &event->motion.y;
      break;
    case GDK_SCROLL:
      x = &event->scroll.x, y = &event->scroll.y;
      break;
    default:
      return true;
  }
  // The popup widget is drawn where it fits in the view, which may not be
  // where the page put it: a point over it goes to the page by the
  // difference. The hit test and the offsets are in device pixels.
  const float scale = Scale();
  const PopupLayer* popup = render_handler_ ? render_handler_->renderer().popup_layer() : nullptr;
  const bool over_popup = popup && popup->Contains(static_cast<int>(*x * scale), static_cast<int>(*y * scale));
  if (event->type == GDK_BUTTON_PRESS) last_mouse_down_on_view_ = !over_popup;
  if (!over_popup) return true;
  const int offset_x = popup->XOffset(), offset_y = popup->YOffset();
  // A release over a moved popup belongs to a press outside it.
  if (event->type == GDK_BUTTON_RELEASE && last_mouse_down_on_view_ && (offset_x != 0 || offset_y != 0)) return false;
  *x += offset_x / scale;
  *y += offset_y / scale;
  return true;
}

void OsrWindowGtk::OnAreaAllocate(GtkWidget* widget, void*, OsrWindowGtk* self) {
  const int width = std::max(gtk_widget_get_allocated_width(widget), 1);
  const int height = std::max(gtk_widget_get_allocated_height(widget), 1);
  if (width == self->area_width_ && height == self->area_height_) return;
  self->area_width_ = width;
  self->area_height_ = height;
  if (self->browser_) self->browser_->GetHost()->WasResized();
}

int OsrWindowGtk::OnFocusChange(GtkWidget*, GdkEvent* event, OsrWindowGtk* self) {
  CefRefPtr<OsrWindowGtk> keep(self);
  const bool in = event->focus_change.in;
  if (self->ime_handler_) {
    if (in)
      self->ime_handler_->FocusIn();
    else
      self->ime_handler_->FocusOut();
  }
  if (self->browser_) self->browser_->GetHost()->SendFocusEvent(in);
  return FALSE;
}

void OsrWindowGtk::OnAreaDestroy(GtkWidget*, OsrWindowGtk* self) {
  // The frame went first: the browser goes with it.
  CefRefPtr<OsrWindowGtk> keep(self);
  self->render_handler_.reset();
  self->ime_handler_.reset();
  self->area_ = nullptr;
  if (self->browser_) self->browser_->GetHost()->CloseBrowser(true);
}

}  // namespace client
