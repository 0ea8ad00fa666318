/*
 * Bridges one browser and its root window: each client notification is passed on to the root
 * window's delegate, and browser_ holds the browser from creation until close. The standard GTK
 * variant makes its client handler in its public constructor, creates the browser synchronously in
 * the given parent, and finds the browser's widget through the browser's host, so showing, hiding,
 * resizing and focusing do nothing until a browser exists. A close comes as OnBrowserClosing, then
 * OnBrowserClosed, and the second cuts the client loose before the delegate may delete this
 * object.
 */
#include "brovix/browser/browser_window.h"

#include <gtk/gtk.h>

#include "brovix/browser/util_gtk.h"

namespace client {

BrowserWindow::BrowserWindow(Delegate* delegate) : delegate_(delegate) {}

// A client handler can outlive this object, so it is told to stop calling back; after
// OnBrowserClosed the handler is already null and this is skipped.
BrowserWindow::~BrowserWindow() {
  if (client_handler_) client_handler_->DetachDelegate();
}

void BrowserWindow::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  // Stored before the delegate hears of it, so GetBrowser and GetWindowHandle already answer
  // during the delegate's call.
  browser_ = browser;
  delegate_->OnBrowserCreated(browser);
}

void BrowserWindow::OnBrowserClosing(CefRefPtr<CefBrowser>) {
  // Only marks the close as under way; the browser reference stays until OnBrowserClosed.
  is_closing_ = true;
  delegate_->OnBrowserWindowClosing();
}

void BrowserWindow::OnBrowserClosed(CefRefPtr<CefBrowser>) {
  browser_ = nullptr;
  // Late notifications of the client must not reach this object, which the
  // delegate deletes below.
  if (client_handler_) {
    client_handler_->DetachDelegate();
    client_handler_ = nullptr;
  }
  delegate_->OnBrowserWindowDestroyed();
}

void BrowserWindow::OnSetAddress(const std::string& url) { delegate_->OnSetAddress(url); }
void BrowserWindow::OnSetTitle(const std::string& title) { delegate_->OnSetTitle(title); }
void BrowserWindow::OnSetFullscreen(bool fullscreen) { delegate_->OnSetFullscreen(fullscreen); }
void BrowserWindow::OnAutoResize(const CefSize& new_size) { delegate_->OnAutoResize(new_size); }
void BrowserWindow::OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) {
  delegate_->OnSetLoadingState(is_loading, can_go_back, can_go_forward);
}
void BrowserWindow::OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) {
  delegate_->OnSetDraggableRegions(regions);
}

BrowserWindowStdGtk::BrowserWindowStdGtk(Delegate* delegate, const std::string& startup_url) : BrowserWindow(delegate) {
  client_handler_ = new ClientHandlerStd(this, startup_url);
}

BrowserWindowStdGtk::BrowserWindowStdGtk(Delegate* delegate) : BrowserWindow(delegate) {}

void BrowserWindowStdGtk::CreateBrowser(GtkWidget* parent, const CefRect& rect, const CefBrowserSettings& settings,
                                        CefRefPtr<CefRequestContext> request_context) {
  CefWindowInfo window_info;
  window_info.parent = parent;
  window_info.x = rect.x;
  window_info.y = rect.y;
  window_info.width = rect.width;
  window_info.height = rect.height;
  window_info.request_context = request_context;
  // A window built with the protected constructor has no handler unless its subclass set one, and
  // then the browser is requested with an empty address.
  const std::string url = client_handler_ ? client_handler_->startup_url() : std::string();
  CefBrowserHost::CreateBrowserSync(window_info, client_handler_.get(), url, settings);
}

void BrowserWindow::GetPopupConfig(GtkWidget* temp_parent, CefWindowInfo& window_info, CefRefPtr<CefClient>& client,
                                   CefBrowserSettings&) {
  window_info.parent = temp_parent;
  window_info.x = window_info.y = 0;
  window_info.width = window_info.height = 0;
  // Popups share this window's client handler.
  client = client_handler_.get();
}

void BrowserWindowStdGtk::ShowPopup(GtkWidget* parent, int, int, size_t, size_t) {
  // Nothing happens before the browser exists, and the given position and size are not used.
  GtkWidget* view = GetWindowHandle();
  if (!view) return;
  // The popup's browser was made in the hidden popup parent; it moves into
  // its own frame, which lays it out.
  MoveWidgetInto(view, parent);
  gtk_widget_show(view);
}

void BrowserWindowStdGtk::Show() {
  if (GtkWidget* view = GetWindowHandle())
    if (!gtk_widget_get_visible(view)) gtk_widget_show(view);
}

void BrowserWindowStdGtk::Hide() {
  // A minimised frame's browser is taken out of the layout, so it stops
  // drawing until the frame comes back.
  if (GtkWidget* view = GetWindowHandle()) gtk_widget_hide(view);
}

void BrowserWindowStdGtk::SetBounds(int, int, size_t, size_t) {
  // The browser fills the browser area its root window gives it.
  if (GtkWidget* view = GetWindowHandle()) gtk_widget_queue_resize(view);
}

void BrowserWindowStdGtk::SetFocus(bool focus) {
  // Ignored while no browser exists.
  if (browser_) browser_->GetHost()->SetFocus(focus);
}

GtkWidget* BrowserWindowStdGtk::GetWindowHandle() const {
  return browser_ ? browser_->GetHost()->GetViewHandle() : nullptr;
}

}  // namespace client
