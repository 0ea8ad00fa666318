#pragma once
// A browser rendered off-screen, shown in its root window by the off-screen
// window's drawing area.
#include "brovix/browser/browser_window.h"
#include "brovix/browser/osr_window_gtk.h"

namespace client {

class BrowserWindowOsrGtk : public BrowserWindow, public OsrWindowGtk::Delegate {
 public:
  BrowserWindowOsrGtk(BrowserWindow::Delegate* delegate, const std::string& startup_url,
                      const OsrRendererSettings& settings);
  ~BrowserWindowOsrGtk() override;

  void CreateBrowser(GtkWidget* parent, const CefRect& rect, const CefBrowserSettings& settings,
                     CefRefPtr<CefRequestContext> request_context) override;
  // The popup's browser is drawn off-screen too, with this window's frame
  // settings; its area comes with ShowPopup.
  void GetPopupConfig(GtkWidget* temp_parent, CefWindowInfo& window_info, CefRefPtr<CefClient>& client,
                      CefBrowserSettings& settings) override;
  void ShowPopup(GtkWidget* parent, int x, int y, size_t width, size_t height) override;
  void Show() override;
  void Hide() override;
  void SetBounds(int x, int y, size_t width, size_t height) override;
  void SetFocus(bool focus) override;
  // Factors outside 1 to 4, and the current one, change nothing.
  void SetDeviceScaleFactor(float device_scale_factor) override;
  float GetDeviceScaleFactor() const override { return device_scale_factor_; }
  // The drawing area; null until the off-screen window has made it.
  GtkWidget* GetWindowHandle() const override { return osr_hwnd_; }

 protected:
  // For a subclass that makes its own client.
  BrowserWindowOsrGtk(BrowserWindow::Delegate* delegate, const OsrRendererSettings& settings);

  // The render delegate a subclass's off-screen client handler forwards to.
  ClientHandlerOsr::OsrDelegate* osr_delegate() const { return osr_window_.get(); }

  // OsrWindowGtk::Delegate
  void OnOsrNativeWindowCreated(GtkWidget* widget) override { osr_hwnd_ = widget; }
  // The off-screen window goes before the base lets the root window know.
  void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;

 private:
  CefRefPtr<OsrWindowGtk> osr_window_;
  GtkWidget* osr_hwnd_ = nullptr;
  float device_scale_factor_ = 0.0f;
};

}  // namespace client
