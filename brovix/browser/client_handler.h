#pragma once
// The client of every browser the shell makes: it routes the pages' cefQuery
// requests, serves their resources, shows the developer context menu, and
// tells the browser window that owns it what happened, always on the main
// thread. Abstract: the windowed and off-screen handlers add the reference
// count (client_handler_std.h, client_handler_osr.h). It ends on the main
// thread, whichever thread lets it go last (its owners' teardown joins
// threads and tells windows).
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "cef/cef_browser.h"
#include "cef/cef_message_router.h"
#include "cef/cef_task.h"

namespace client {

// Context-menu command ids of the shell (the framework leaves ids from 26500
// up to the program).
enum ClientMenuIds {
  CLIENT_ID_SHOW_DEVTOOLS = 26500,
  CLIENT_ID_CLOSE_DEVTOOLS,
  CLIENT_ID_INSPECT_ELEMENT,
  CLIENT_ID_SHOW_SSL_INFO,
  CLIENT_ID_TESTMENU_SUBMENU,
  CLIENT_ID_TESTMENU_CHECKITEM,
  CLIENT_ID_TESTMENU_RADIOITEM1,
  CLIENT_ID_TESTMENU_RADIOITEM2,
  CLIENT_ID_TESTMENU_RADIOITEM3,
};

class ClientHandler : public CefClient,
                      public CefDeleteOnUiThread,
                      public CefContextMenuHandler,
                      public CefDisplayHandler,
                      public CefDownloadHandler,
                      public CefDragHandler,
                      public CefFocusHandler,
                      public CefKeyboardHandler,
                      public CefLifeSpanHandler,
                      public CefLoadHandler,
                      public CefRequestHandler {
 public:
  // The browser window that owns the handler. Every call but
  // OnBeforeContextMenu comes on the main thread.
  class Delegate {
   public:
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnBrowserClosing(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnBrowserClosed(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnSetAddress(const std::string& url) = 0;
    virtual void OnSetTitle(const std::string& title) = 0;
    virtual void OnSetFavicon(CefRefPtr<CefImage> /*image*/) {}
    virtual void OnSetFullscreen(bool fullscreen) = 0;
    virtual void OnAutoResize(const CefSize& new_size) = 0;
    virtual void OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) = 0;
    virtual void OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) = 0;
    virtual void OnTakeFocus(bool /*next*/) {}
    // On the UI thread, while the menu is being built.
    virtual void OnBeforeContextMenu(CefRefPtr<CefMenuModel> /*model*/) {}

   protected:
    virtual ~Delegate() = default;
  };

  using MessageHandlerSet = std::set<CefMessageRouterBrowserSide::Handler*>;

  ClientHandler(Delegate* delegate, bool is_osr, const std::string& startup_url);
  ~ClientHandler() override;

  // Later notifications are dropped; from any thread.
  void DetachDelegate();

  // CefClient
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
  CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefContextMenuHandler
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefContextMenuParams> params, int command_id, int event_flags) override;

  // CefDisplayHandler
  void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const std::string& url,
                       bool same_document) override;
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const std::string& title) override;
  void OnFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::vector<std::string>& icon_urls) override;
  void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, int level, const std::string& message, const std::string& source,
                        int line) override;
  bool OnAutoResize(CefRefPtr<CefBrowser> browser, const CefSize& new_size) override;

  // CefDownloadHandler
  void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                        const std::string& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) override;
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                         CefRefPtr<CefDownloadItemCallback> callback) override;

  // CefDragHandler
  bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data, int mask) override;
  void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 const std::vector<CefDraggableRegion>& regions) override;

  // CefFocusHandler
  void OnTakeFocus(CefRefPtr<CefBrowser> browser, bool next) override;
  bool OnSetFocus(CefRefPtr<CefBrowser> browser, cef_focus_source_t source) override;

  // CefKeyboardHandler
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, void* os_event,
                     bool* is_keyboard_shortcut) override;

  // CefLifeSpanHandler
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const std::string& target_url,
                     const std::string& target_frame_name, cef_window_open_disposition_t target_disposition,
                     bool user_gesture, const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings, bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefLoadHandler
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading, bool can_go_back,
                            bool can_go_forward) override;
  // Notes the page's outcome in the log.
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int http_status_code) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int error_code,
                   const std::string& error_text, const std::string& failed_url) override;

  // CefRequestHandler
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool user_gesture, bool is_redirect) override;
  bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const std::string& target_url,
                        cef_window_open_disposition_t target_disposition, bool user_gesture) override;
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override;
  CefRefPtr<CefResponseFilter> GetResourceResponseFilter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                         CefRefPtr<CefRequest> request,
                                                         CefRefPtr<CefResponse> response) override;
  bool OnCertificateError(CefRefPtr<CefBrowser> browser, int cert_error, const std::string& request_url,
                          CefRefPtr<CefSSLInfo> ssl_info, CefRefPtr<CefCallback> callback) override;
  bool OnSelectClientCertificate(CefRefPtr<CefBrowser> browser, bool is_proxy, const std::string& host, int port,
                                 const std::vector<CefRefPtr<CefX509Certificate>>& certificates,
                                 CefRefPtr<CefSelectClientCertificateCallback> callback) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) override;
  // Grants storage up to 20 MiB; true (answered through the callback).
  bool OnQuotaRequest(CefRefPtr<CefBrowser> browser, const std::string& origin_url, int64_t new_size,
                      CefRefPtr<CefCallback> callback);
  // The desktop handles "spotify:" links itself; no other scheme.
  void OnProtocolExecution(CefRefPtr<CefBrowser> browser, const std::string& url, bool& allow_os_execution) override;

  // A root window for a popup or the devtools, asked of the window opener;
  // fills what the layer uses for the new browser. True.
  bool CreatePopupWindow(CefRefPtr<CefBrowser> browser, bool is_devtools, const CefPopupFeatures& popup_features,
                         CefWindowInfo& window_info, CefRefPtr<CefClient>& client, CefBrowserSettings& settings);

  // The developer entries.
  void ShowDevTools(CefRefPtr<CefBrowser> browser, const CefPoint& inspect_element_at);
  void CloseDevTools(CefRefPtr<CefBrowser> browser);
  bool HasSSLInformation(CefRefPtr<CefBrowser> browser);
  void ShowSSLInformation(CefRefPtr<CefBrowser> browser);
  void AddTestMenu(CefRefPtr<CefMenuModel> model);
  bool RunTestMenuCommand(int command_id);

  bool is_osr() const { return is_osr_; }
  const std::string& startup_url() const { return startup_url_; }
  int browser_count() const { return browser_count_; }
  void set_download_favicon_images(bool allow) { download_favicon_images_ = allow; }
  bool download_favicon_images() const { return download_favicon_images_; }
  CefRefPtr<CefResourceManager> resource_manager() const { return resource_manager_; }
  // Whether the page's focus is in an editable field, as the page bridge
  // last reported (the layer's key events cannot tell).
  bool focus_on_editable_field() const { return focus_on_editable_field_; }
  bool test_menu_checked() const { return test_menu_state_.check_item; }
  int test_menu_radio() const { return test_menu_state_.radio_item; }

 private:
  // Each runs on the main thread, posting itself there from elsewhere.
  void NotifyBrowserCreated(CefRefPtr<CefBrowser> browser);
  void NotifyBrowserClosing(CefRefPtr<CefBrowser> browser);
  void NotifyBrowserClosed(CefRefPtr<CefBrowser> browser);
  void NotifyAddress(const std::string& url);
  void NotifyTitle(const std::string& title);
  friend class ClientDownloadImageCallback;
  void NotifyFavicon(CefRefPtr<CefImage> image);
  void NotifyFullscreen(bool fullscreen);
  void NotifyAutoResize(const CefSize& new_size);
  void NotifyLoadingState(bool is_loading, bool can_go_back, bool can_go_forward);
  void NotifyDraggableRegions(const std::vector<CefDraggableRegion>& regions);
  void NotifyTakeFocus(bool next);

  const bool is_osr_;
  const std::string startup_url_;
  bool mouse_cursor_change_disabled_ = false;
  bool download_favicon_images_ = false;
  CefRefPtr<CefMessageRouterBrowserSide> message_router_;
  CefRefPtr<CefResourceManager> resource_manager_;
  Delegate* delegate_;
  struct TestMenuState {
    bool check_item = true;
    int radio_item = 0;
  } test_menu_state_;
  int browser_count_ = 0;
  std::string console_log_file_;
  bool initial_navigation_ = true;
  std::atomic<bool> focus_on_editable_field_{false};
  MessageHandlerSet message_handler_set_;
};

}  // namespace client
