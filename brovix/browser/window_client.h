#pragma once
// The client of a browser that a browser window owns: it serves the
// product's pages under http://tests/ and reports what happens to the
// browser to its window, on the main thread.
#include <string>
#include <vector>

#include "brovix/browser/geometry_util.h"
#include "cef/cef_browser.h"

namespace client {

struct CefSize {
  int width = 0, height = 0;
};

// An area of the page that moves the window when dragged (or, not
// draggable, a hole cut into such an area).
struct CefDraggableRegion {
  CefRect bounds;
  bool draggable = true;
};

class WindowClient : public CefClient {
 public:
  class Delegate {
   public:
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnBrowserClosing(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnBrowserClosed(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnSetAddress(const std::string& url) = 0;
    virtual void OnSetTitle(const std::string& title) = 0;
    virtual void OnSetFullscreen(bool fullscreen) = 0;
    virtual void OnAutoResize(const CefSize& new_size) = 0;
    virtual void OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) = 0;
    virtual void OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) = 0;

   protected:
    virtual ~Delegate() = default;
  };

  WindowClient(Delegate* delegate, const std::string& startup_url);

  // Later notifications are dropped; from any thread.
  void DetachDelegate();
  const std::string& startup_url() const { return startup_url_; }

  // CefClient
  CefRefPtr<CefResourceManager> GetResourceManager() override { return resource_manager_; }
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const std::string& url) override;
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const std::string& title) override;
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading, bool can_go_back, bool can_go_forward) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int http_status_code) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int error_code, const std::string& error_text,
                   const std::string& failed_url) override;

 private:
  const std::string startup_url_;
  CefRefPtr<CefResourceManager> resource_manager_;
  Delegate* delegate_;  // main thread only
  bool initial_navigation_ = true;
};

}  // namespace client
