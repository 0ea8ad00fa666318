/*
 * Drives an off-screen browser through an OsrWindowGtk that the protected constructor makes, with
 * this object as its delegate. The public constructor then hands that window to the client handler
 * as its render delegate, so the window must exist first. Most calls pass straight to the
 * off-screen window and do nothing once it is gone.
 */
#include "brovix/browser/browser_window_osr_gtk.h"

#include "brovix/browser/client_handler_osr.h"

namespace client {

BrowserWindowOsrGtk::BrowserWindowOsrGtk(BrowserWindow::Delegate* delegate, const std::string& startup_url,
                                         const OsrRendererSettings& settings)
    : BrowserWindowOsrGtk(delegate, settings) {
  client_handler_ = new ClientHandlerOsr(this, osr_window_.get(), startup_url);
}

BrowserWindowOsrGtk::BrowserWindowOsrGtk(BrowserWindow::Delegate* delegate, const OsrRendererSettings& settings)
    : BrowserWindow(delegate), osr_window_(new OsrWindowGtk(this, settings)) {}

BrowserWindowOsrGtk::~BrowserWindowOsrGtk() {
  // Destroys the off-screen window only when OnBrowserClosed has not already done so and cleared
  // it.
  if (osr_window_) osr_window_->Destroy();
}

void BrowserWindowOsrGtk::CreateBrowser(GtkWidget* parent, const CefRect& rect, const CefBrowserSettings& settings,
                                        CefRefPtr<CefRequestContext> request_context) {
  if (osr_window_ && client_handler_)
    osr_window_->CreateBrowser(parent, rect, client_handler_.get(), settings, request_context,
                               client_handler_->startup_url());
}

void BrowserWindowOsrGtk::GetPopupConfig(GtkWidget* temp_parent, CefWindowInfo& window_info,
                                         CefRefPtr<CefClient>& client, CefBrowserSettings& settings) {
  BrowserWindow::GetPopupConfig(temp_parent, window_info, client, settings);
  // The base's parent and zero size stay, but the popup becomes windowless in the temporary
  // parent.
  window_info.SetAsWindowless(temp_parent);
  if (!osr_window_) return;
  const OsrRendererSettings& osr = osr_window_->settings();
  window_info.external_begin_frame_enabled = osr.external_begin_frame_enabled;
  // A rate of 0 or less keeps whatever rate the caller's settings already held.
  if (osr.begin_frame_rate > 0) settings.windowless_frame_rate = osr.begin_frame_rate;
}

void BrowserWindowOsrGtk::ShowPopup(GtkWidget* parent, int x, int y, size_t width, size_t height) {
  if (osr_window_) osr_window_->ShowPopup(parent, x, y, width, height);
}

void BrowserWindowOsrGtk::Show() {
  if (osr_window_) osr_window_->Show();
}

void BrowserWindowOsrGtk::Hide() {
  if (osr_window_) osr_window_->Hide();
}

void BrowserWindowOsrGtk::SetBounds(int x, int y, size_t width, size_t height) {
  if (osr_window_) osr_window_->SetBounds(x, y, width, height);
}

void BrowserWindowOsrGtk::SetFocus(bool focus) {
  // Losing focus is not passed on; only a request to take focus reaches the off-screen window.
  if (osr_window_ && focus) osr_window_->SetFocus();
}

void BrowserWindowOsrGtk::SetDeviceScaleFactor(float device_scale_factor) {
  // device_scale_factor_ starts at 0, so the first factor in range is always taken: 2.0 is
  // applied, a second 2.0 returns here, and 0.5 or 5.0 are refused.
  if (device_scale_factor == device_scale_factor_ || device_scale_factor < 1.0f || device_scale_factor > 4.0f) return;
  // Stored even without an off-screen window, so GetDeviceScaleFactor still reports it.
  device_scale_factor_ = device_scale_factor;
  if (osr_window_) osr_window_->SetDeviceScaleFactor(device_scale_factor);
}

void BrowserWindowOsrGtk::OnBrowserClosed(CefRefPtr<CefBrowser> browser) {
  if (osr_window_) {
    osr_window_->Destroy();
    osr_window_ = nullptr;
  }
  // Cleared so GetWindowHandle returns null once the off-screen window is destroyed.
  osr_hwnd_ = nullptr;
  // Called last, because the base tells the root window, which may delete this object.
  BrowserWindow::OnBrowserClosed(browser);
}

}  // namespace client
