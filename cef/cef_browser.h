#pragma once
// Browsers: each one a WebKitWebView, in a GTK window of its own or in a
// container the caller gives. All operations belong to the UI thread; the
// frame's ExecuteJavaScript and SendProcessMessage may be called from any
// thread and are carried to the UI thread.
#include <string>

#include "cef/cef_ref.h"
#include "cef/cef_request_context.h"
#include "cef/cef_resource_manager.h"
#include "cef/cef_values.h"

typedef struct _GtkWidget GtkWidget;

class CefBrowser;
class CefBrowserHost;
class CefClient;

struct CefWindowInfo {
  // Container the view goes into; null: a top-level window of its own.
  GtkWidget* parent = nullptr;
  int x = 0, y = 0, width = 800, height = 600;
  std::string title;
  // Null: the global context.
  CefRefPtr<CefRequestContext> request_context;
};

struct CefBrowserSettings {
  unsigned background_color = 0;
  int windowless_frame_rate = 30;
};

class CefFrame : public CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsMain() = 0;
  virtual std::string GetURL() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual void LoadURL(const std::string& url) = 0;
  virtual void ExecuteJavaScript(const std::string& code, const std::string& script_url, int start_line) = 0;
  virtual void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) = 0;
};

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual bool CanGoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual bool IsLoading() = 0;
  virtual void Reload() = 0;
  virtual void StopLoad() = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // Made on the UI thread; null when the layer is not initialised.
  static CefRefPtr<CefBrowser> CreateBrowserSync(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                                                 const std::string& url, const CefBrowserSettings& settings);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefClient> GetClient() = 0;
  // The window the view sits in (its own top level or the caller's container).
  virtual GtkWidget* GetWindowHandle() = 0;
  virtual GtkWidget* GetViewHandle() = 0;
  // Without force the page may keep itself open (its unload handlers run);
  // the client hears OnBeforeClose once the view is gone.
  virtual void CloseBrowser(bool force_close) = 0;
  virtual void SetFocus(bool focus) = 0;
  // CEF's zoom level: 0 is 100 %, each step a factor of 1.2.
  virtual double GetZoomLevel() = 0;
  virtual void SetZoomLevel(double level) = 0;
  virtual void Find(const std::string& text, bool forward, bool match_case, bool find_next) = 0;
  virtual void StopFinding(bool clear_selection) = 0;
  virtual void Print() = 0;
};

// The program's side of a browser: callbacks on the UI thread.
class CefClient : public virtual CefBaseRefCounted {
 public:
  // A message from the page (source PID_RENDERER); true when taken.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                        CefProcessId /*source*/, CefRefPtr<CefProcessMessage> /*message*/) {
    return false;
  }
  // The providers that answer this browser's requests under http://tests/.
  virtual CefRefPtr<CefResourceManager> GetResourceManager() { return nullptr; }

  virtual void OnAfterCreated(CefRefPtr<CefBrowser> /*browser*/) {}
  // The page asked to close (window.close) or CloseBrowser(false) was called:
  // false lets the browser close.
  virtual bool DoClose(CefRefPtr<CefBrowser> /*browser*/) { return false; }
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {}
  virtual void OnAddressChange(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/, const std::string& /*url*/) {}
  virtual void OnTitleChange(CefRefPtr<CefBrowser> /*browser*/, const std::string& /*title*/) {}
  virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> /*browser*/, bool /*is_loading*/, bool /*can_go_back*/,
                                    bool /*can_go_forward*/) {}
  virtual void OnLoadEnd(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/, int /*http_status_code*/) {}
  virtual void OnLoadError(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/, int /*error_code*/,
                           const std::string& /*error_text*/, const std::string& /*failed_url*/) {}
};
