#pragma once
// The one owner of the program's root windows: it makes them, keeps the set
// of live ones, tracks the foreground window and its browser, hands out
// request contexts, and ends the main loop when the last window is gone.
#include <memory>
#include <mutex>
#include <set>

#include "brovix/browser/image_cache.h"
#include "brovix/browser/root_window.h"

namespace client {

class TempWindowGtk;

// The handler of every request context the manager makes: cookies blocked
// when the switch "request-context-block-cookies" is on.
class ClientRequestContextHandler : public CefRequestContextHandler {
 public:
  ClientRequestContextHandler();
  bool BlockCookies() override { return block_cookies_; }

 private:
  const bool block_cookies_;
};

class RootWindowManager : public RootWindow::Delegate {
 public:
  // With `terminate_when_all_windows_closed` the main loop ends when the
  // last window is gone. The switches on the global command line choose
  // per-browser request contexts and their shared cache.
  explicit RootWindowManager(bool terminate_when_all_windows_closed);
  ~RootWindowManager() override;
  RootWindowManager(const RootWindowManager&) = delete;
  RootWindowManager& operator=(const RootWindowManager&) = delete;

  // The program's main window: browser area at `bounds`, the start page of
  // the main context unless `url` is given. Becomes the active root window.
  CefRefPtr<RootWindow> CreateRootWindow(bool with_osr, const CefRect& bounds, const std::string& url);
  // The windowed browser window of the main window (the application
  // host's); set before CreateRootWindow.
  void set_main_browser_window(std::function<BrowserWindow*(BrowserWindow::Delegate*, const std::string&)> factory) {
    main_browser_window_ = std::move(factory);
  }
  // Makes the main window itself (the application host's); set before
  // CreateRootWindow. Unset: the shell's root window.
  void set_main_root_window(std::function<CefRefPtr<RootWindow>()> factory) { main_root_window_ = std::move(factory); }
  CefRefPtr<RootWindow> CreateRootWindowFromConfig(const RootWindowConfig& config);
  // On the UI thread, for a browser the page opened.
  CefRefPtr<RootWindow> CreateRootWindowAsPopup(bool with_controls, bool with_osr,
                                                const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                                                CefRefPtr<CefClient>& client, CefBrowserSettings& settings);

  CefRefPtr<RootWindow> GetWindowForBrowser(int browser_id) const;
  // The window of the latest CreateRootWindow, kept after it closed.
  CefRefPtr<RootWindow> GetActiveRootWindow() const {
    std::lock_guard<std::mutex> lock(active_browser_lock_);
    return main_window_;
  }
  // The main window's browser from its creation until the window is
  // destroyed, else null. Any thread.
  CefRefPtr<CefBrowser> GetMainWindowBrowser() const {
    std::lock_guard<std::mutex> lock(active_browser_lock_);
    return main_browser_;
  }
  CefRefPtr<RootWindow> GetForegroundRootWindow() const { return foreground_window_; }
  // Any thread.
  CefRefPtr<CefBrowser> GetActiveBrowser() const;
  // Any thread.
  void CloseAllWindows(bool force);
  // Any thread: a window made outside the creation operations above.
  void OnRootWindowCreated(CefRefPtr<RootWindow> root_window);

  // RootWindow::Delegate
  CefRefPtr<CefRequestContext> GetRequestContext(RootWindow* root_window) override;
  CefRefPtr<ImageCache> GetImageCache() override { return image_cache_; }
  void OnTest(RootWindow* root_window, int test_id) override;
  void OnExit(RootWindow* root_window) override;
  void OnRootWindowDestroyed(RootWindow* root_window) override;
  void OnRootWindowActivated(RootWindow* root_window) override;
  void OnBrowserCreated(RootWindow* root_window, CefRefPtr<CefBrowser> browser) override;

  size_t window_count() const { return root_windows_.size(); }

 private:
  std::function<BrowserWindow*(BrowserWindow::Delegate*, const std::string&)> main_browser_window_;
  std::function<CefRefPtr<RootWindow>()> main_root_window_;
  void CleanupOnUIThread();
  void SetForegroundBrowser(CefRefPtr<CefBrowser> browser);

  const bool terminate_when_all_windows_closed_;
  const bool request_context_per_browser_;
  const bool request_context_shared_cache_;
  // Main thread only.
  std::set<CefRefPtr<RootWindow>> root_windows_;
  CefRefPtr<RootWindow> main_window_;  // written under the lock (read on other threads)
  CefRefPtr<RootWindow> foreground_window_;
  mutable std::mutex active_browser_lock_;
  CefRefPtr<CefBrowser> active_browser_;  // under the lock
  CefRefPtr<CefBrowser> main_browser_;    // under the lock
  std::unique_ptr<TempWindowGtk> temp_window_;
  CefRefPtr<CefRequestContext> shared_request_context_;
  CefRefPtr<ImageCache> image_cache_;
  // Tasks the manager posted hold this, so one that runs after the manager
  // is gone finds it false and does nothing.
  std::shared_ptr<bool> alive_;
};

}  // namespace client
