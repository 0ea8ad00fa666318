#pragma once
// The object that owns one browser inside a root window: it creates the
// browser in the window's browser area, shows, hides and focuses it, and
// turns its client's notifications into notifications for the root window.
// Main thread only.
#include <string>
#include <vector>

#include "brovix/browser/client_handler_std.h"
#include "cef/cef_request_context.h"

typedef struct _GtkWidget GtkWidget;

namespace client {

class BrowserWindow : public ClientHandler::Delegate {
 public:
  // Implemented by the root window.
  class Delegate {
   public:
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnBrowserWindowClosing() {}
    // The browser is gone; the callee may delete the browser window.
    virtual void OnBrowserWindowDestroyed() = 0;
    virtual void OnSetAddress(const std::string& url) = 0;
    virtual void OnSetTitle(const std::string& title) = 0;
    virtual void OnSetFullscreen(bool fullscreen) = 0;
    virtual void OnAutoResize(const CefSize& new_size) = 0;
    virtual void OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) = 0;
    virtual void OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) = 0;

   protected:
    virtual ~Delegate() = default;
  };

  ~BrowserWindow() override;
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;

  // The browser goes into `parent` (a container of the root window) and
  // arrives through the delegate's OnBrowserCreated.
  virtual void CreateBrowser(GtkWidget* parent, const CefRect& rect, const CefBrowserSettings& settings,
                             CefRefPtr<CefRequestContext> request_context) = 0;
  // What the layer needs to create a popup's browser in `temp_parent` until
  // its own frame exists: that parent, no size, and this window's client.
  virtual void GetPopupConfig(GtkWidget* temp_parent, CefWindowInfo& window_info, CefRefPtr<CefClient>& client,
                              CefBrowserSettings& settings);
  // Moves a popup's browser into its frame's browser area.
  virtual void ShowPopup(GtkWidget* parent, int x, int y, size_t width, size_t height) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void SetBounds(int x, int y, size_t width, size_t height) = 0;
  virtual void SetFocus(bool focus) = 0;
  virtual void SetDeviceScaleFactor(float /*device_scale_factor*/) {}
  virtual float GetDeviceScaleFactor() const { return 1.0f; }
  // The browser's own widget, null without a browser.
  virtual GtkWidget* GetWindowHandle() const = 0;

  CefRefPtr<CefBrowser> GetBrowser() const { return browser_; }
  bool IsClosing() const { return is_closing_; }

 protected:
  explicit BrowserWindow(Delegate* delegate);

  // ClientHandler::Delegate
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosing(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;
  void OnSetAddress(const std::string& url) override;
  void OnSetTitle(const std::string& title) override;
  void OnSetFullscreen(bool fullscreen) override;
  void OnAutoResize(const CefSize& new_size) override;
  void OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) override;
  void OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) override;

  Delegate* const delegate_;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<ClientHandler> client_handler_;
  bool is_closing_ = false;
};

// A browser drawn straight into the root window's browser area.
class BrowserWindowStdGtk : public BrowserWindow {
 public:
  BrowserWindowStdGtk(Delegate* delegate, const std::string& startup_url);

  void CreateBrowser(GtkWidget* parent, const CefRect& rect, const CefBrowserSettings& settings,
                     CefRefPtr<CefRequestContext> request_context) override;
  void ShowPopup(GtkWidget* parent, int x, int y, size_t width, size_t height) override;
  void Show() override;
  void Hide() override;
  void SetBounds(int x, int y, size_t width, size_t height) override;
  void SetFocus(bool focus) override;
  GtkWidget* GetWindowHandle() const override;

 protected:
  // For a subclass that makes its own client.
  explicit BrowserWindowStdGtk(Delegate* delegate);
};

}  // namespace client
