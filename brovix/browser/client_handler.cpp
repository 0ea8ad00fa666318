/*
 * Implements the client for every browser a shell window creates: one object acts as each of the
 * framework's handler interfaces. Each callback is either answered here or forwarded to the owning
 * window's Delegate. Forwarding always goes through the private Notify methods, which re-post
 * themselves to the main thread through CLIENT_ON_MAIN_THREAD while holding a reference, so the
 * delegate is called only on that thread and only while attached. The message router and its
 * handler set are shared by all browsers of one handler: the first OnAfterCreated builds them, and
 * OnBeforeClose tears them down when browser_count_ returns to zero. Process messages and popups
 * from frames whose URL fails IsTrustedPageUrl are consumed without routing, and the page bridge's
 * focus notice sets the flag OnPreKeyEvent reads.
 */
#include "brovix/browser/client_handler.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>

#include "brovix/browser/diagnostic_pages.h"
#include "brovix/browser/extension_util.h"
#include "brovix/browser/main_context.h"
#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/page_origin.h"
#include "brovix/browser/root_window_manager.h"
#include "brovix/browser/test_runner.h"
#include "cef/bridge_protocol.h"
#include "cef/cef_command_line.h"
#include "cef/cef_task.h"
#include "core/Logger.h"
#include "core/Preferences.h"

namespace client {
namespace {

// Largest storage size in bytes that OnQuotaRequest grants: 20 × 1024 × 1024 = 20,971,520. Because
// the test is <=, a request of exactly that size is still granted.
constexpr int64_t kMaxQuotaBytes = 20LL * 1024 * 1024;

// True on the thread running the main message loop. When no such loop exists (Get returns null),
// the framework's UI thread stands in, so this check and PostToMainThread always pick the same
// thread.
bool OnMainThread() {
  MainMessageLoop* loop = MainMessageLoop::Get();
  return loop ? loop->RunsTasksOnCurrentThread() : CefCurrentlyOn(TID_UI);
}

// Queues the closure for the thread OnMainThread tests for, with the same fallback. It never runs
// the closure inline, even when already on that thread.
void PostToMainThread(std::function<void()> closure) {
  if (MainMessageLoop* loop = MainMessageLoop::Get())
    loop->PostClosure(std::move(closure));
  else
    CefPostTask(TID_UI, CefCreateClosureTask(std::move(closure)));
}

// Takes the string by value and lowercases the copy byte by byte. The cast to unsigned char keeps
// bytes above 127 from reaching tolower as negative values.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// compare clamps to the string's length, so StartsWith("ab", "abc") compares "ab" with "abc" and
// is false. An empty prefix always matches.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// False both when no global command line exists and when the switch is absent.
bool HasGlobalSwitch(const char* name) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
  return command_line && command_line->HasSwitch(name);
}

// Null when there is no MainContext or it has no root-window manager. Callers use the null to take
// the plain-window path (CreatePageWindow, CreatePopupWindow) or to decline (OnOpenURLFromTab).
RootWindowManager* Manager() {
  MainContext* context = MainContext::Get();
  return context ? context->GetRootWindowManager() : nullptr;
}

// A window of its own for a page (new tabs, the SSL page); without a
// root-window manager, a plain window of the browser layer with `client`.
void CreatePageWindow(CefRefPtr<CefClient> client, bool with_controls, bool with_osr, const std::string& url) {
  // With a manager, the config carries only these three fields and `client` is not used; the new
  // root window gets whatever client the manager gives it.
  if (RootWindowManager* manager = Manager()) {
    RootWindowConfig config;
    config.with_controls = with_controls;
    config.with_osr = with_osr;
    config.url = url;
    manager->CreateRootWindowFromConfig(config);
    return;
  }
  // Fallback path: the new browser uses `client`. Both callers pass this handler, so the browser
  // joins browser_count_ and reports to the same delegate.
  CefBrowserSettings settings;
  if (MainContext* context = MainContext::Get()) context->PopulateBrowserSettings(&settings);
  CefBrowserHost::CreateBrowser(CefWindowInfo(), client, url, settings);
}

// Default settings, adjusted by the MainContext when one exists; ShowDevTools uses them for the
// inspector browser.
CefBrowserSettings BrowserSettings() {
  CefBrowserSettings settings;
  if (MainContext* context = MainContext::Get()) context->PopulateBrowserSettings(&settings);
  return settings;
}

}  // namespace

// Runs the enclosing operation again on the main thread with the handler
// kept alive, when called elsewhere.
#define CLIENT_ON_MAIN_THREAD(call)        \
  if (!OnMainThread()) {                   \
    CefRefPtr<ClientHandler> self(this);   \
    PostToMainThread([=] { self->call; }); \
    return;                                \
  }

// The message router is not built here but by the first OnAfterCreated. The resource manager
// exists from construction, so GetResourceHandler has it for the very first request, and
// test_runner installs its providers before any browser exists.
ClientHandler::ClientHandler(Delegate* delegate, bool is_osr, const std::string& startup_url)
    : is_osr_(is_osr), startup_url_(startup_url), delegate_(delegate) {
  // Without a MainContext, console_log_file_ stays empty.
  if (MainContext* context = MainContext::Get()) console_log_file_ = context->GetConsoleLogPath();
  resource_manager_ = new CefResourceManager();
  test_runner::SetupResourceManager(resource_manager_);
  // Read once here; OnAfterCreated applies it to each new browser.
  mouse_cursor_change_disabled_ = HasGlobalSwitch("mouse-cursor-change-disabled");
}

// The set owns its raw pointers. After the last OnBeforeClose it is already empty, so nothing is
// freed twice.
ClientHandler::~ClientHandler() {
  // Handlers left by browsers that never closed go with the handler.
  for (CefMessageRouterBrowserSide::Handler* handler : message_handler_set_) delete handler;
}

// From another thread the clear is queued. Notifications posted before it still reach the
// delegate; those that run after it find delegate_ null and are dropped.
void ClientHandler::DetachDelegate() {
  CLIENT_ON_MAIN_THREAD(DetachDelegate());
  delegate_ = nullptr;
}

bool ClientHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                             CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
  // Every page reports where its focus is, so that keys are judged alike on
  // every page (the notice carries one bool and nothing else).
  if (message && message->GetName() == cef_bridge::kFocusedNodeChangedMessage) {
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // True only for a list whose first value is a bool set to true. A missing, empty or mistyped
    // list reads as false rather than keeping the previous value.
    focus_on_editable_field_ = args && args->GetSize() > 0 && args->GetType(0) == VTYPE_BOOL && args->GetBool(0);
    return true;
  }
  // Pages of other origins are not answered: their messages end here.
  if (!frame || !IsTrustedPageUrl(frame->GetURL())) return true;
  // With no router (before the first browser, or after the last one closed), false tells the
  // framework the message was not handled.
  return message_router_ && message_router_->OnProcessMessageReceived(browser, frame, source_process, message);
}

// Context menu.

void ClientHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                                        CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {
  // Developer entries are added only when the menu's type flags include page or frame.
  if (params->GetTypeFlags() & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) {
    // The separator only divides these entries from existing items; an empty model starts directly
    // with Show DevTools.
    if (model->GetCount() > 0) model->AddSeparator();
    model->AddItem(CLIENT_ID_SHOW_DEVTOOLS, "&Show DevTools");
    model->AddItem(CLIENT_ID_CLOSE_DEVTOOLS, "Close DevTools");
    model->AddSeparator();
    model->AddItem(CLIENT_ID_INSPECT_ELEMENT, "Inspect Element");
    // Shown only for a visible entry over a secure connection.
    if (HasSSLInformation(browser)) {
      model->AddSeparator();
      model->AddItem(CLIENT_ID_SHOW_SSL_INFO, "Show SSL information");
    }
  }
  // Called directly rather than through a Notify method: the model must be filled while the menu
  // is being built, on this thread.
  if (delegate_) delegate_->OnBeforeContextMenu(model);
}

bool ClientHandler::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                                         CefRefPtr<CefContextMenuParams> params, int command_id, int) {
  switch (command_id) {
    case CLIENT_ID_SHOW_DEVTOOLS:
      ShowDevTools(browser, CefPoint());
      return true;
    case CLIENT_ID_CLOSE_DEVTOOLS:
      CloseDevTools(browser);
      return true;
    case CLIENT_ID_INSPECT_ELEMENT:
      // Inspect Element passes the click point so the inspector opens on that element; Show
      // DevTools passes an empty point.
      ShowDevTools(browser, CefPoint{params->GetXCoord(), params->GetYCoord()});
      return true;
    case CLIENT_ID_SHOW_SSL_INFO:
      ShowSSLInformation(browser);
      return true;
    default:
      // Any other id goes to the test submenu. False leaves ids that are not test items to the
      // framework.
      return RunTestMenuCommand(command_id);
  }
}

void ClientHandler::ShowDevTools(CefRefPtr<CefBrowser> browser, const CefPoint& inspect_element_at) {
  // Re-posts to the framework's UI thread, not the main loop OnMainThread checks. The captured
  // reference keeps the handler alive until the task runs.
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<ClientHandler> self(this);
    CefPostTask(TID_UI, CefCreateClosureTask(
                            [self, browser, inspect_element_at] { self->ShowDevTools(browser, inspect_element_at); }));
    return;
  }
  if (!browser) return;
  // WebKit's inspector brings its own window: no root window is made for it.
  browser->GetHost()->ShowDevTools(CefWindowInfo(), nullptr, BrowserSettings(), inspect_element_at);
}

// Runs on the calling thread, without the hop ShowDevTools makes.
void ClientHandler::CloseDevTools(CefRefPtr<CefBrowser> browser) {
  if (browser) browser->GetHost()->CloseDevTools();
}

bool ClientHandler::HasSSLInformation(CefRefPtr<CefBrowser> browser) {
  // A null browser, missing entry or missing status each yield false.
  CefRefPtr<CefNavigationEntry> entry = browser ? browser->GetHost()->GetVisibleNavigationEntry() : nullptr;
  return entry && entry->GetSSLStatus() && entry->GetSSLStatus()->IsSecureConnection();
}

void ClientHandler::ShowSSLInformation(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefNavigationEntry> entry = browser ? browser->GetHost()->GetVisibleNavigationEntry() : nullptr;
  if (!entry || !entry->GetSSLStatus()) return;
  // The page is built from the entry's URL and SSL status and embedded as an HTML data URI, so the
  // new window needs no served resource.
  const std::string url =
      test_runner::GetDataURI(BuildSslInformationPage(entry->GetURL(), entry->GetSSLStatus()), "text/html");
  // Opened without controls, in the same rendering mode as this handler.
  CreatePageWindow(this, false, is_osr_, url);
}

// Check and radio marks mirror test_menu_state_, so toggles made by RunTestMenuCommand show the
// next time the menu opens.
void ClientHandler::AddTestMenu(CefRefPtr<CefMenuModel> model) {
  if (model->GetCount() > 0) model->AddSeparator();
  CefRefPtr<CefMenuModel> submenu = model->AddSubMenu(CLIENT_ID_TESTMENU_SUBMENU, "Context Menu Test");
  submenu->AddCheckItem(CLIENT_ID_TESTMENU_CHECKITEM, "Check Item");
  // All three radio items share group 0, so checking one clears the others.
  submenu->AddRadioItem(CLIENT_ID_TESTMENU_RADIOITEM1, "Radio Item 1", 0);
  submenu->AddRadioItem(CLIENT_ID_TESTMENU_RADIOITEM2, "Radio Item 2", 0);
  submenu->AddRadioItem(CLIENT_ID_TESTMENU_RADIOITEM3, "Radio Item 3", 0);
  if (test_menu_state_.check_item) submenu->SetChecked(CLIENT_ID_TESTMENU_CHECKITEM, true);
  // radio_item is an offset (0 to 2) from RADIOITEM1, which relies on the three radio ids being
  // consecutive in ClientMenuIds. For example, radio_item 2 checks RADIOITEM3.
  submenu->SetChecked(CLIENT_ID_TESTMENU_RADIOITEM1 + test_menu_state_.radio_item, true);
}

bool ClientHandler::RunTestMenuCommand(int command_id) {
  if (command_id == CLIENT_ID_TESTMENU_CHECKITEM) {
    test_menu_state_.check_item = !test_menu_state_.check_item;
    return true;
  }
  if (command_id >= CLIENT_ID_TESTMENU_RADIOITEM1 && command_id <= CLIENT_ID_TESTMENU_RADIOITEM3) {
    // Example: RADIOITEM2 stores 1, one past RADIOITEM1.
    test_menu_state_.radio_item = command_id - CLIENT_ID_TESTMENU_RADIOITEM1;
    return true;
  }
  return false;
}

// Display.

void ClientHandler::OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, const std::string& url, bool) {
  // Subframe navigations also arrive here; only the main frame's URL becomes the window's address.
  if (frame && frame->IsMain()) NotifyAddress(url);
}

void ClientHandler::OnTitleChange(CefRefPtr<CefBrowser>, const std::string& title) { NotifyTitle(title); }

// A favicon download started by the handler: the picture, when one came,
// goes to the browser window.
class ClientDownloadImageCallback : public CefDownloadImageCallback {
 public:
  explicit ClientDownloadImageCallback(CefRefPtr<ClientHandler> client_handler) : client_handler_(client_handler) {}
  void OnDownloadImageFinished(const std::string&, int, CefRefPtr<CefImage> image) override {
    // An empty or failed download sends no notification.
    if (image && !image->IsEmpty()) client_handler_->NotifyFavicon(image);
  }

 private:
  CefRefPtr<ClientHandler> client_handler_;
};

void ClientHandler::OnFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::vector<std::string>& icon_urls) {
  // Downloads are off until set_download_favicon_images(true).
  if (!browser || icon_urls.empty() || !download_favicon_images_) return;
  // Only the first icon URL is fetched, as a favicon of at most 16 pixels, without bypassing the
  // cache. The callback holds a reference to this handler until it finishes.
  browser->GetHost()->DownloadImage(icon_urls[0], true, 16, false, new ClientDownloadImageCallback(this));
}

void ClientHandler::OnFullscreenModeChange(CefRefPtr<CefBrowser>, bool fullscreen) { NotifyFullscreen(fullscreen); }

bool ClientHandler::OnConsoleMessage(CefRefPtr<CefBrowser>, int level, const std::string& message,
                                     const std::string& source, int line) {
  // Index 0 is null because only levels 1 to 4 are accepted. Any other level leaves the Level line
  // without a value or line break; level 5, for example, gives "Level: Message: ...".
  static const char* const kLevels[] = {nullptr, "Debug", "Info", "Warn", "Error"};
  std::string record = "Level: ";
  if (level >= 1 && level <= 4) record += std::string(kLevels[level]) + "\r\n";
  record += "Message: " + message + "\r\nSource: " + source + "\r\nLine: " + std::to_string(line) +
            "\r\n-----------------------\r\n";
  // The file is opened in append mode for each message and closed at once, so records from several
  // browsers accumulate and nothing stays open between calls. If the file cannot be opened, the
  // record is dropped.
  if (FILE* file = std::fopen(console_log_file_.c_str(), "a")) {
    std::fwrite(record.data(), 1, record.size(), file);
    std::fclose(file);
  }
  // False lets the framework also output the message as usual.
  return false;
}

bool ClientHandler::OnAutoResize(CefRefPtr<CefBrowser>, const CefSize& new_size) {
  NotifyAutoResize(new_size);
  // True tells the framework the resize was handled here rather than by its default handling.
  return true;
}

// Downloads.

void ClientHandler::OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                                     const std::string& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) {
  MainContext* context = MainContext::Get();
  // Without a MainContext the suggested path is empty. The true flag asks the framework to show
  // its save dialog.
  callback->Continue(context ? context->GetDownloadPath(suggested_name) : std::string(), true);
}

void ClientHandler::OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                                      CefRefPtr<CefDownloadItemCallback>) {
  // Called on every progress update; only the completed state raises the alert.
  if (download_item->IsComplete())
    test_runner::Alert(browser, "File \"" + download_item->GetFullPath() + "\" downloaded successfully.");
}

// Drag and focus.

bool ClientHandler::OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data, int mask) {
  // Link drags that are not page fragments are refused after an alert (true cancels the drag).
  // Fragment drags and other operations proceed.
  if ((mask & DRAG_OPERATION_LINK) && !drag_data->IsFragment()) {
    test_runner::Alert(browser, "brovix blocks dragging of URLs and files");
    return true;
  }
  return false;
}

void ClientHandler::OnDraggableRegionsChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                              const std::vector<CefDraggableRegion>& regions) {
  NotifyDraggableRegions(regions);
}

void ClientHandler::OnTakeFocus(CefRefPtr<CefBrowser>, bool next) { NotifyTakeFocus(next); }

bool ClientHandler::OnSetFocus(CefRefPtr<CefBrowser>, cef_focus_source_t) {
  // Focus is refused only during the first navigation and only with the no-activate switch;
  // afterwards the page takes focus normally.
  return initial_navigation_ && HasGlobalSwitch("no-activate");
}

bool ClientHandler::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, void*, bool*) {
  // Both the framework's field flag and the bridge's report must show no editable focus. Key code
  // 0x20 is then consumed for every event type, but the alert fires on raw key-down only, so one
  // press alerts once.
  if (!event.focus_on_editable_field && !focus_on_editable_field_ && event.windows_key_code == 0x20) {
    if (event.type == KEYEVENT_RAWKEYDOWN) test_runner::Alert(browser, "You pressed the space bar!");
    return true;
  }
  return false;
}

// Life span.

bool ClientHandler::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const std::string&,
                                  const std::string&, cef_window_open_disposition_t, bool,
                                  const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                                  CefRefPtr<CefClient>& client, CefBrowserSettings& settings, bool*) {
  // Only our own pages open windows.
  if (!frame || !IsTrustedPageUrl(frame->GetURL())) return true;
  // True cancels the popup. CreatePopupWindow always returns true, so a trusted popup goes ahead
  // with the window_info, client and settings it filled.
  return !CreatePopupWindow(browser, false, popup_features, window_info, client, settings);
}

bool ClientHandler::CreatePopupWindow(CefRefPtr<CefBrowser>, bool is_devtools, const CefPopupFeatures& popup_features,
                                      CefWindowInfo& window_info, CefRefPtr<CefClient>& client,
                                      CefBrowserSettings& settings) {
  // Without a root-window manager the popup gets a plain window of the
  // layer and stays with this handler.
  if (RootWindowManager* manager = Manager())
    manager->CreateRootWindowAsPopup(!is_devtools, is_osr_, popup_features, window_info, client, settings);
  // Always true. Without a manager, the outputs stay as the framework supplied them.
  return true;
}

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  // Incremented before the router check, so the first browser sees a count of 1 and builds the
  // router.
  ++browser_count_;
  // The router and handlers are shared by all browsers of this handler. They exist from the first
  // OnAfterCreated to the last OnBeforeClose.
  if (!message_router_) {
    message_router_ = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
    test_runner::CreateMessageHandlers(message_handler_set_);
    // The false argument adds each handler at normal priority rather than first.
    for (CefMessageRouterBrowserSide::Handler* handler : message_handler_set_)
      message_router_->AddHandler(handler, false);
  }
  if (mouse_cursor_change_disabled_) browser->GetHost()->SetMouseCursorChangeDisabled(true);
  if (CefRefPtr<CefExtension> extension = browser->GetHost()->GetExtension()) {
    // Extension browsers resize to their content, between 20×20 and 1000×1000.
    browser->GetHost()->SetAutoResizeEnabled(true, CefSize{20, 20}, CefSize{1000, 1000});
    // Only internal extensions have their files served through this handler's resource manager.
    if (extension_util::IsInternalExtension(extension->GetPath()))
      extension_util::AddInternalExtensionToResourceManager(extension, resource_manager_);
  }
  NotifyBrowserCreated(browser);
}

bool ClientHandler::DoClose(CefRefPtr<CefBrowser> browser) {
  NotifyBrowserClosing(browser);
  // False lets the close proceed; the delegate is only informed.
  return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  // The router drops this browser's pending queries before the count changes.
  if (message_router_) message_router_->OnBeforeClose(browser);
  // When the last browser closes, each handler is removed and deleted and the router dropped. The
  // next OnAfterCreated then rebuilds a fresh set, and the destructor finds the set empty.
  if (--browser_count_ == 0) {
    for (CefMessageRouterBrowserSide::Handler* handler : message_handler_set_) {
      message_router_->RemoveHandler(handler);
      delete handler;
    }
    message_handler_set_.clear();
    message_router_ = nullptr;
  }
  NotifyBrowserClosed(browser);
}

// Loading.

void ClientHandler::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool is_loading, bool can_go_back,
                                         bool can_go_forward) {
  // Only the first load to finish shows the window; later loads only notify.
  if (!is_loading && initial_navigation_) {
    initial_navigation_ = false;
    // The main window appears once a page has loaded.
    if (GtkWidget* window = Preferences::GetInstance()->mainWindow) {
      // Restores the main window from preferences if minimized, then shows it.
      if (GTK_IS_WINDOW(window)) gtk_window_deiconify(GTK_WINDOW(window));
      gtk_widget_show(window);
    }
  }
  NotifyLoadingState(is_loading, can_go_back, can_go_forward);
}

void ClientHandler::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int http_status_code) {
  LOG_INFO("loaded " << frame->GetURL() << " status " << http_status_code);
}

void ClientHandler::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int error_code,
                                const std::string& error_text, const std::string& failed_url) {
  // Aborted loads produce neither a log entry nor an error page.
  if (error_code == ERR_ABORTED) return;
  LOG_WARN("load of " << failed_url << " failed: " << error_code << " " << error_text);
  // The system handles these links itself.
  if (error_code == ERR_UNKNOWN_URL_SCHEME && StartsWith(frame->GetURL(), "spotify:")) return;
  // The error text is escaped before it goes into the page's HTML; the certificate path passes its
  // own table instead.
  LoadErrorPage(frame, failed_url, error_code, test_runner::HtmlEscape(error_text));
}

// Requests.

bool ClientHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest>,
                                   bool, bool) {
  // Lets the router cancel queries of the frame that is navigating away. The false return never
  // blocks navigation.
  if (message_router_) message_router_->OnBeforeBrowse(browser, frame);
  return false;
}

bool ClientHandler::OnOpenURLFromTab(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const std::string& target_url,
                                     cef_window_open_disposition_t target_disposition, bool) {
  // Only new-tab dispositions get a window of their own, and only with a manager. False leaves
  // every other case to the framework.
  if (target_disposition != WOD_NEW_FOREGROUND_TAB && target_disposition != WOD_NEW_BACKGROUND_TAB) return false;
  if (!Manager()) return false;
  CreatePageWindow(this, true, is_osr_, target_url);
  return true;
}

cef_return_value_t ClientHandler::OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                       CefRefPtr<CefRequest>, CefRefPtr<CefCallback>) {
  // The resource manager answers in GetResourceHandler.
  return RV_CONTINUE;
}

CefRefPtr<CefResourceHandler> ClientHandler::GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                                CefRefPtr<CefRequest> request) {
  // All browsers of this handler share the resource manager built in the constructor and extended
  // in OnAfterCreated.
  return resource_manager_->HandleRequest(request);
}

CefRefPtr<CefResponseFilter> ClientHandler::GetResourceResponseFilter(CefRefPtr<CefBrowser> browser,
                                                                      CefRefPtr<CefFrame> frame,
                                                                      CefRefPtr<CefRequest> request,
                                                                      CefRefPtr<CefResponse> response) {
  return test_runner::GetResourceResponseFilter(browser, frame, request, response);
}

bool ClientHandler::OnCertificateError(CefRefPtr<CefBrowser> browser, int cert_error, const std::string& request_url,
                                       CefRefPtr<CefSSLInfo> ssl_info, CefRefPtr<CefCallback> callback) {
  // An unknown authority is accepted only for the cloud origin the settings
  // name (none by default).
  const std::string cloud = CloudOrigin();
  // The origin match is a plain string prefix of the request URL.
  if (cert_error == ERR_CERT_AUTHORITY_INVALID && !cloud.empty() && StartsWith(request_url, cloud)) {
    callback->Continue();
    return true;
  }
  // Other errors show the certificate details as an error page in the main frame when a
  // certificate is present. False cancels the request either way.
  if (ssl_info && ssl_info->GetX509Certificate())
    LoadErrorPage(browser->GetMainFrame(), request_url, cert_error,
                  FormatCertificateTable(ssl_info->GetX509Certificate(), ssl_info->GetCertStatus()));
  return false;
}

bool ClientHandler::OnSelectClientCertificate(CefRefPtr<CefBrowser>, bool, const std::string&, int,
                                              const std::vector<CefRefPtr<CefX509Certificate>>& certificates,
                                              CefRefPtr<CefSelectClientCertificateCallback> callback) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
  // Without the switch, the framework chooses as usual.
  if (!command_line || !command_line->HasSwitch("ssl-client-certificate")) return false;
  const std::string wanted = command_line->GetSwitchValue("ssl-client-certificate");
  // An empty switch value selects no certificate and continues without one.
  if (wanted.empty()) {
    callback->Select(nullptr);
    return true;
  }
  // The first certificate whose subject display name equals the switch value is chosen.
  for (const CefRefPtr<CefX509Certificate>& cert : certificates) {
    if (cert && cert->GetSubject() && cert->GetSubject()->GetDisplayName() == wanted) {
      callback->Select(cert);
      break;
    }
  }
  return true;
}

void ClientHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t) {
  if (message_router_) message_router_->OnRenderProcessTerminated(browser);
  // There is no reload when no start URL is set, or when the start URL is the crash page, which
  // would only crash again.
  if (startup_url_.empty() || startup_url_ == "chrome://crash") return;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  const std::string url = frame->GetURL();
  // A frame with no URL is left as it is.
  if (url.empty()) return;
  // The start page itself crashed: loading it again could loop.
  if (StartsWith(Lower(url), Lower(startup_url_))) return;
  // Otherwise the main frame goes back to the start page.
  frame->LoadURL(startup_url_);
}

bool ClientHandler::OnQuotaRequest(CefRefPtr<CefBrowser>, const std::string&, int64_t new_size,
                                   CefRefPtr<CefCallback> callback) {
  // Answered synchronously, before returning.
  if (new_size <= kMaxQuotaBytes)
    callback->Continue();
  else
    callback->Cancel();
  return true;
}

void ClientHandler::OnProtocolExecution(CefRefPtr<CefBrowser>, const std::string& url, bool& allow_os_execution) {
  // Other URLs leave allow_os_execution as the framework set it.
  if (StartsWith(url, "spotify:")) allow_os_execution = true;
}

// Notifications to the delegate, on the main thread.

void ClientHandler::NotifyBrowserCreated(CefRefPtr<CefBrowser> browser) {
  // Every Notify method has this shape: the macro re-posts the same call to the main thread with
  // its arguments captured by value, then the delegate_ check drops it once DetachDelegate has
  // run.
  CLIENT_ON_MAIN_THREAD(NotifyBrowserCreated(browser));
  if (delegate_) delegate_->OnBrowserCreated(browser);
}

void ClientHandler::NotifyBrowserClosing(CefRefPtr<CefBrowser> browser) {
  CLIENT_ON_MAIN_THREAD(NotifyBrowserClosing(browser));
  if (delegate_) delegate_->OnBrowserClosing(browser);
}

void ClientHandler::NotifyBrowserClosed(CefRefPtr<CefBrowser> browser) {
  CLIENT_ON_MAIN_THREAD(NotifyBrowserClosed(browser));
  // Called by OnBeforeClose after any router teardown for the last browser.
  if (delegate_) delegate_->OnBrowserClosed(browser);
}

void ClientHandler::NotifyAddress(const std::string& url) {
  CLIENT_ON_MAIN_THREAD(NotifyAddress(url));
  if (delegate_) delegate_->OnSetAddress(url);
}

void ClientHandler::NotifyTitle(const std::string& title) {
  CLIENT_ON_MAIN_THREAD(NotifyTitle(title));
  if (delegate_) delegate_->OnSetTitle(title);
}

void ClientHandler::NotifyFavicon(CefRefPtr<CefImage> image) {
  CLIENT_ON_MAIN_THREAD(NotifyFavicon(image));
  // Reached from ClientDownloadImageCallback through the friend declaration.
  if (delegate_) delegate_->OnSetFavicon(image);
}

void ClientHandler::NotifyFullscreen(bool fullscreen) {
  CLIENT_ON_MAIN_THREAD(NotifyFullscreen(fullscreen));
  if (delegate_) delegate_->OnSetFullscreen(fullscreen);
}

void ClientHandler::NotifyAutoResize(const CefSize& new_size) {
  CLIENT_ON_MAIN_THREAD(NotifyAutoResize(new_size));
  if (delegate_) delegate_->OnAutoResize(new_size);
}

void ClientHandler::NotifyLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) {
  CLIENT_ON_MAIN_THREAD(NotifyLoadingState(is_loading, can_go_back, can_go_forward));
  // Carries the state after OnLoadingStateChange has handled the first load.
  if (delegate_) delegate_->OnSetLoadingState(is_loading, can_go_back, can_go_forward);
}

void ClientHandler::NotifyDraggableRegions(const std::vector<CefDraggableRegion>& regions) {
  CLIENT_ON_MAIN_THREAD(NotifyDraggableRegions(regions));
  // When posted, the regions vector is copied into the closure, so the caller's vector may go away
  // first.
  if (delegate_) delegate_->OnSetDraggableRegions(regions);
}

void ClientHandler::NotifyTakeFocus(bool next) {
  CLIENT_ON_MAIN_THREAD(NotifyTakeFocus(next));
  if (delegate_) delegate_->OnTakeFocus(next);
}

}  // namespace client
