// The root window's frame, toolbar, layout, life and the notifications of its
// browser window. Commands, dialogs, dragging and scale changes are in
// root_window_gtk_procs.cpp.
#include "brovix/browser/root_window_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "brovix/browser/browser_window_osr_gtk.h"
#include "brovix/browser/main_context.h"
#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/temp_window_gtk.h"
#include "brovix/browser/util_gtk.h"
#include "cef/cef_command_line.h"
#include "core/Preferences.h"
#include "core/string_util.h"

namespace client {
namespace {

// Logical pixels; GTK scales them to the monitor itself.
constexpr int kButtonWidth = 40;
constexpr int kToolbarHeight = 26;
constexpr int kDefaultPopupWidth = 800;
constexpr int kDefaultPopupHeight = 600;
// The address field holds at most this many characters of a typed line.
constexpr int kMaxAddressLength = 255;

bool NoActivateSwitch() {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
  return command_line && command_line->HasSwitch("no-activate");
}

}  // namespace

RootWindowGtk::RootWindowGtk() : draggable_region_(cairo_region_create()) {}

RootWindowGtk::~RootWindowGtk() {
  // A window still open when its owner lets go (the loop ended early): its
  // browser window goes first, so nothing reports back into this object.
  delegate_ = nullptr;
  SetDraggableHandler(false);
  browser_window_.reset();
  if (find_dialog_) {
    g_signal_handlers_disconnect_by_data(find_dialog_, this);
    if (MainMessageLoop* loop = MainMessageLoop::Get()) loop->SetCurrentModelessDialog(nullptr);
    gtk_widget_destroy(find_dialog_);
  }
  if (screen_ && monitors_changed_id_) g_signal_handler_disconnect(screen_, monitors_changed_id_);
  if (window_) {
    if (Preferences::GetInstance()->mainWindow == window_) Preferences::GetInstance()->mainWindow = nullptr;
    g_signal_handlers_disconnect_by_data(window_, this);
    GtkWidget* window = window_;
    window_ = nullptr;
    gtk_widget_destroy(window);
  }
  cairo_region_destroy(draggable_region_);
}

void RootWindowGtk::Init(RootWindow::Delegate* delegate, const RootWindowConfig& config,
                         const CefBrowserSettings& settings) {
  delegate_ = delegate;
  with_controls_ = config.with_controls;
  always_on_top_ = config.always_on_top;
  with_osr_ = config.with_osr;
  with_extension_ = config.with_extension;
  start_rect_ = config.bounds;
  browser_window_factory_ = config.browser_window;
  CreateBrowserWindow(config.url);
  initialized_ = true;
  MainMessageLoop* loop = MainMessageLoop::Get();
  if (!loop || loop->RunsTasksOnCurrentThread()) {
    CreateRootWindow(settings, config.initially_hidden);
    return;
  }
  CefRefPtr<RootWindowGtk> self(this);
  const bool hidden = config.initially_hidden;
  loop->PostClosure([self, settings, hidden] { self->CreateRootWindow(settings, hidden); });
}

void RootWindowGtk::InitAsPopup(RootWindow::Delegate* delegate, bool with_controls, bool with_osr,
                                const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                                CefRefPtr<CefClient>& client, CefBrowserSettings& settings) {
  delegate_ = delegate;
  with_controls_ = with_controls;
  with_osr_ = with_osr;
  is_popup_ = true;
  ApplyPopupFeatures(popup_features, &start_rect_);
  CreateBrowserWindow(std::string());
  initialized_ = true;
  // The browser is made in the hidden popup parent; the frame is built once
  // it exists (OnBrowserCreated).
  browser_window_->GetPopupConfig(TempWindowGtk::GetWindowHandle(), window_info, client, settings);
}

void RootWindowGtk::CreateBrowserWindow(const std::string& startup_url) {
  if (with_osr_) {
    OsrRendererSettings settings;
    if (MainContext* context = MainContext::Get()) context->PopulateOsrSettings(&settings);
    browser_window_.reset(new BrowserWindowOsrGtk(this, startup_url, settings));
    return;
  }
  if (browser_window_factory_)
    browser_window_.reset(browser_window_factory_(this, startup_url));
  else
    browser_window_.reset(new BrowserWindowStdGtk(this, startup_url));
}

void RootWindowGtk::CreateRootWindow(const CefBrowserSettings& settings, bool initially_hidden) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  SetUserDataPtr(window_, this);
  gtk_window_set_title(GTK_WINDOW(window_), "");
  if (always_on_top_) gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
  if (NoActivateSwitch()) {
    // Accepts activation again once its first page has loaded.
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
  }
  browser_settings_ = settings;

  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroySignal), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(OnFocusIn), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(OnScaleFactorNotify), this);
  screen_ = gtk_widget_get_screen(window_);
  monitors_changed_id_ = g_signal_connect(screen_, "monitors-changed", G_CALLBACK(OnMonitorsChanged), this);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  OnCreate(box);
  // The browser area: the browser's widget fills it.
  browser_area_ = gtk_event_box_new();
  gtk_widget_set_name(browser_area_, "browser-area");
  gtk_box_pack_start(GTK_BOX(box), browser_area_, TRUE, TRUE, 0);
  gtk_widget_show_all(box);
  // An empty start rectangle leaves place and size to the desktop; else the
  // rectangle is the browser area, and the toolbar comes on top of it.
  if (start_rect_.width > 0 && start_rect_.height > 0) {
    gtk_window_move(GTK_WINDOW(window_), start_rect_.x, start_rect_.y);
    gtk_window_set_default_size(GTK_WINDOW(window_), start_rect_.width, start_rect_.height + ToolbarHeight());
  } else if (is_popup_) {
    // A popup whose page named no size gets the usual size of a new browser
    // window; the frame would otherwise take the browser's natural size,
    // which for an off-screen view is a single pixel.
    gtk_window_set_default_size(GTK_WINDOW(window_), kDefaultPopupWidth, kDefaultPopupHeight + ToolbarHeight());
  }

  const CefRect rect{0, 0, start_rect_.width, start_rect_.height};
  if (!is_popup_) {
    // The frame is not shown here: the main window appears once its first
    // page has loaded.
    browser_window_->CreateBrowser(browser_area_, rect, settings,
                                   delegate_ ? delegate_->GetRequestContext(this) : nullptr);
    return;
  }
  browser_window_->ShowPopup(browser_area_, rect.x, rect.y, static_cast<size_t>(rect.width),
                             static_cast<size_t>(rect.height));
  if (!initially_hidden) Show(NoActivateSwitch() ? ShowNoActivate : ShowNormal);
}

void RootWindowGtk::OnCreate(GtkWidget* box) {
  if (!with_controls_) return;
  GtkWidget* toolbar = toolbar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_name(toolbar, "toolbar");
  gtk_widget_set_size_request(toolbar, -1, kToolbarHeight);
  gtk_box_pack_start(GTK_BOX(box), toolbar, FALSE, FALSE, 0);
  const struct {
    const char* label;
    const char* name;
    int id;
    GtkWidget** field;
  } buttons[] = {
      {"Back", "back", IDC_NAV_BACK, &back_button_},
      {"Forward", "forward", IDC_NAV_FORWARD, &forward_button_},
      {"Reload", "reload", IDC_NAV_RELOAD, &reload_button_},
      {"Stop", "stop", IDC_NAV_STOP, &stop_button_},
  };
  for (const auto& b : buttons) {
    GtkWidget* button = gtk_button_new_with_label(b.label);
    gtk_widget_set_name(button, b.name);
    g_object_set_data(G_OBJECT(button), "command-id", GINT_TO_POINTER(b.id));
    gtk_widget_set_size_request(button, kButtonWidth, kToolbarHeight);
    gtk_widget_set_sensitive(button, FALSE);
    g_signal_connect(button, "clicked", G_CALLBACK(OnButtonClicked), this);
    gtk_box_pack_start(GTK_BOX(toolbar), button, FALSE, FALSE, 0);
    *b.field = button;
  }
  edit_ = gtk_entry_new();
  gtk_widget_set_name(edit_, "address");
  // It takes the width the buttons leave, however little that is.
  gtk_entry_set_width_chars(GTK_ENTRY(edit_), 1);
  gtk_widget_set_sensitive(edit_, FALSE);
  g_signal_connect(edit_, "activate", G_CALLBACK(OnAddressActivate), this);
  g_signal_connect(edit_, "button-press-event", G_CALLBACK(OnAddressButtonPress), this);
  g_signal_connect(edit_, "focus-out-event", G_CALLBACK(OnAddressFocusOut), this);
  gtk_box_pack_start(GTK_BOX(toolbar), edit_, TRUE, TRUE, 0);
  if (with_osr_ && browser_window_) browser_window_->SetDeviceScaleFactor(GetWindowScaleFactor(window_));
}

int RootWindowGtk::ToolbarHeight() const {
  // At least its fixed height; more when the theme's buttons need it.
  int minimum = 0, natural = 0;
  if (toolbar_) gtk_widget_get_preferred_height(toolbar_, &minimum, &natural);
  return toolbar_ ? std::max(natural, kToolbarHeight) : 0;
}

void RootWindowGtk::Show(ShowMode mode) {
  if (!window_) return;
  GtkWindow* window = GTK_WINDOW(window_);
  if (mode == ShowNoActivate) gtk_window_set_focus_on_map(window, FALSE);
  gtk_widget_show(window_);
  switch (mode) {
    case ShowMinimized:
      gtk_window_iconify(window);
      break;
    case ShowMaximized:
      gtk_window_maximize(window);
      break;
    case ShowNoActivate:
      break;
    case ShowNormal:
      gtk_window_present(window);
      break;
  }
}

void RootWindowGtk::Hide() {
  if (window_) gtk_widget_hide(window_);
}

void RootWindowGtk::SetBounds(int x, int y, int width, int height) {
  if (!window_) return;
  gtk_window_move(GTK_WINDOW(window_), x, y);
  gtk_window_resize(GTK_WINDOW(window_), std::max(width, 1), std::max(height, 1));
}

void RootWindowGtk::Close(bool force) {
  if (!window_) return;
  if (force) {
    gtk_widget_destroy(window_);
    return;
  }
  // As the frame's own close button: the close rule runs from the loop.
  CefRefPtr<RootWindowGtk> self(this);
  auto close = [self] {
    if (self->window_ && !self->OnClose()) gtk_widget_destroy(self->window_);
  };
  if (MainMessageLoop* loop = MainMessageLoop::Get())
    loop->PostClosure(close);
  else
    close();
}

void RootWindowGtk::SetDeviceScaleFactor(float device_scale_factor) {
  if (browser_window_ && with_osr_) browser_window_->SetDeviceScaleFactor(device_scale_factor);
}

float RootWindowGtk::GetDeviceScaleFactor() const {
  return browser_window_ && with_osr_ ? browser_window_->GetDeviceScaleFactor() : 0.0f;
}

CefRefPtr<CefBrowser> RootWindowGtk::GetBrowser() const {
  return browser_window_ ? browser_window_->GetBrowser() : nullptr;
}

void RootWindowGtk::OnSize(bool minimized) {
  if (!browser_window_) return;
  if (minimized) {
    browser_window_->Hide();
    return;
  }
  browser_window_->Show();
  if (browser_area_) {
    GtkAllocation area;
    gtk_widget_get_allocation(browser_area_, &area);
    browser_window_->SetBounds(0, 0, static_cast<size_t>(std::max(area.width, 0)),
                               static_cast<size_t>(std::max(area.height, 0)));
  }
}

bool RootWindowGtk::OnClose() {
  if (browser_window_ && !browser_window_->IsClosing()) {
    if (CefRefPtr<CefBrowser> browser = GetBrowser()) {
      // The frame stays until the browser has gone; its going closes it.
      browser->GetHost()->CloseBrowser(false);
      return true;
    }
  }
  return false;
}

void RootWindowGtk::OnAddressInput(std::wstring text) {
  // The typed address is opened in the page (the product's main window
  // replaces this with its own behaviour).
  if (CefRefPtr<CefBrowser> browser = GetBrowser()) browser->GetMainFrame()->LoadURL(WideToUtf8(text));
}

void RootWindowGtk::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  if (is_popup_)
    CreateRootWindow(CefBrowserSettings(), false);
  else
    OnSize(false);
  if (draggable_handler_wanted_) SetDraggableHandler(true);
  if (delegate_) delegate_->OnBrowserCreated(this, browser);
}

void RootWindowGtk::OnBrowserWindowDestroyed() {
  CefRefPtr<RootWindowGtk> self(this);
  // The browser's widget is gone, and its handlers with it.
  drag_view_ = nullptr;
  drag_handler_id_ = 0;
  browser_window_.reset();
  if (!window_destroyed_ && window_) {
    // The browser's going closes the frame as a second close would: the
    // close rule runs again (with no browser left it keeps nothing open).
    OnClose();
    Close(true);
  }
  browser_destroyed_ = true;
  NotifyDestroyedIfDone();
}

void RootWindowGtk::OnSetAddress(const std::string& url) {
  if (edit_) gtk_entry_set_text(GTK_ENTRY(edit_), url.c_str());
}

void RootWindowGtk::OnSetTitle(const std::string& title) {
  if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void RootWindowGtk::OnSetFullscreen(bool) {}

void RootWindowGtk::OnAutoResize(const CefSize& new_size) {
  if (!window_) return;
  // The browser area gets the size (at least 200 wide); the toolbar comes
  // on top. This also shows a frame that was made hidden.
  const int width = std::max(new_size.width, 200);
  const int height = std::max(new_size.height, 1) + ToolbarHeight();
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  gtk_widget_show(window_);
}

void RootWindowGtk::OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) {
  if (with_controls_ && edit_) {
    gtk_widget_set_sensitive(back_button_, can_go_back);
    gtk_widget_set_sensitive(forward_button_, can_go_forward);
    gtk_widget_set_sensitive(reload_button_, !is_loading);
    gtk_widget_set_sensitive(stop_button_, is_loading);
    gtk_widget_set_sensitive(edit_, TRUE);
  }
  if (!is_loading && window_ && !gtk_window_get_accept_focus(GTK_WINDOW(window_))) {
    // A frame made without activation accepts it after its first load.
    gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), TRUE);
  }
}

void RootWindowGtk::OnDestroyed() {
  window_destroyed_ = true;
  NotifyDestroyedIfDone();
}

void RootWindowGtk::NotifyDestroyedIfDone() {
  if (!window_destroyed_ || !browser_destroyed_ || destroy_notified_) return;
  destroy_notified_ = true;
  CefRefPtr<RootWindowGtk> self(this);
  if (delegate_) delegate_->OnRootWindowDestroyed(this);
}

gboolean RootWindowGtk::OnDeleteEvent(GtkWidget*, GdkEventAny*, RootWindowGtk* self) {
  CefRefPtr<RootWindowGtk> keep(self);
  return self->OnClose() ? TRUE : FALSE;
}

void RootWindowGtk::OnDestroySignal(GtkWidget* widget, RootWindowGtk* self) {
  CefRefPtr<RootWindowGtk> keep(self);
  g_signal_handlers_disconnect_by_data(widget, self);
  SetUserDataPtr(widget, nullptr);
  if (Preferences::GetInstance()->mainWindow == widget) Preferences::GetInstance()->mainWindow = nullptr;
  if (self->screen_ && self->monitors_changed_id_)
    g_signal_handler_disconnect(self->screen_, self->monitors_changed_id_);
  self->screen_ = nullptr;
  self->monitors_changed_id_ = 0;
  if (self->find_dialog_) gtk_widget_destroy(self->find_dialog_);
  // The children go with the frame (the browser's widget among them).
  self->window_ = nullptr;
  self->browser_area_ = nullptr;
  self->toolbar_ = nullptr;
  self->back_button_ = self->forward_button_ = self->reload_button_ = self->stop_button_ = nullptr;
  self->extra_button_ = nullptr;
  self->edit_ = nullptr;
  self->OnDestroyed();
}

gboolean RootWindowGtk::OnWindowState(GtkWidget*, GdkEventWindowState* event, RootWindowGtk* self) {
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
    self->OnSize((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  return FALSE;
}

gboolean RootWindowGtk::OnFocusIn(GtkWidget*, GdkEventFocus*, RootWindowGtk* self) {
  CefRefPtr<RootWindowGtk> keep(self);
  if (self->delegate_) self->delegate_->OnRootWindowActivated(self);
  if (self->browser_window_ && self->window_ && gtk_widget_is_sensitive(self->window_)) {
    // The address field keeps the focus it was given.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(self->window_));
    if (!focus || focus != self->edit_) self->browser_window_->SetFocus(true);
  }
  return FALSE;
}

void RootWindowGtk::OnButtonClicked(GtkWidget* button, RootWindowGtk* self) {
  CefRefPtr<RootWindowGtk> keep(self);
  self->OnCommand(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "command-id")));
}

void RootWindowGtk::OnAddressActivate(GtkWidget* entry, RootWindowGtk* self) {
  CefRefPtr<RootWindowGtk> keep(self);
  if (!self->GetBrowser()) return;
  std::wstring text = Utf8ToWide(gtk_entry_get_text(GTK_ENTRY(entry)));
  if (text.size() > static_cast<size_t>(kMaxAddressLength)) text.resize(kMaxAddressLength);
  if (!text.empty()) self->OnAddressInput(text);
}

gboolean RootWindowGtk::OnAddressButtonPress(GtkWidget*, GdkEventButton*, RootWindowGtk* self) {
  // The field takes the click first; the hook runs after it.
  CefRefPtr<RootWindowGtk> keep(self);
  if (MainMessageLoop* loop = MainMessageLoop::Get())
    loop->PostClosure([keep] {
      if (keep->edit_) keep->OnAddressClick();
    });
  return FALSE;
}

gboolean RootWindowGtk::OnAddressFocusOut(GtkWidget*, GdkEventFocus*, RootWindowGtk* self) {
  CefRefPtr<RootWindowGtk> keep(self);
  self->OnAddressKillFocus();
  return FALSE;
}

}  // namespace client
