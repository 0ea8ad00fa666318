// The layer's life and its browsers over WebKitGTK.
#include <gtk/gtk.h>
#include <limits.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <future>
#include <map>
#include <memory>

#include "cef/bridge_protocol.h"
#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "cef/cef_task.h"
#include "cef/cef_variant.h"
#include "cef/local_proxy.h"

namespace {

class BrowserImpl;

struct Context {
  WebKitWebContext* web_context = nullptr;
  // Storage of request contexts that do not share the global one, by cache
  // folder ("" in memory) and cookie rule; made on first use.
  std::map<std::pair<std::string, bool>, WebKitWebContext*> other_contexts;
  bool ignore_certificate_errors = false;
  bool sandbox = true;
  std::string extensions_path;
  std::unique_ptr<cef_internal::LocalProxy> proxy;
  GMainLoop* loop = nullptr;
  bool quit_requested = false;
  std::map<int, CefRefPtr<BrowserImpl>> browsers;  // UI thread only
  int next_id = 1;
  std::mutex managers_mutex;
  std::map<int, CefRefPtr<CefResourceManager>> managers;  // by browser id, newest last
};

Context* g_context = nullptr;

std::string ExecutableFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

bool IsPageOrigin(const char* uri) {
  return uri && std::string(uri).compare(0, sizeof(cef_bridge::kPageOrigin) - 1, cef_bridge::kPageOrigin) == 0;
}

// The resources for one proxied request: the manager of the newest browser
// that has one, asked on the IO thread.
CefRefPtr<CefResourceHandler> ResolveOnIo(const std::string& url, const std::string& method) {
  CefRefPtr<CefResourceManager> manager;
  {
    Context* ctx = g_context;
    if (!ctx) return nullptr;
    std::lock_guard<std::mutex> lock(ctx->managers_mutex);
    if (!ctx->managers.empty()) manager = ctx->managers.rbegin()->second;
  }
  if (!manager) return nullptr;
  auto promise = std::make_shared<std::promise<CefRefPtr<CefResourceHandler>>>();
  std::future<CefRefPtr<CefResourceHandler>> answer = promise->get_future();
  if (!CefPostTask(TID_IO, CefCreateClosureTask([=] { promise->set_value(manager->HandleRequest(url, method)); })))
    return nullptr;
  return answer.get();
}

// Pages' storage in `cache_path` (in memory when empty), reached through
// the local proxy, with the page bridge loaded.
WebKitWebContext* NewWebContext(const Context& ctx, const std::string& cache_path, bool block_cookies) {
  WebKitWebsiteDataManager* data = cache_path.empty()
      ? webkit_website_data_manager_new_ephemeral()
      : webkit_website_data_manager_new("base-cache-directory", cache_path.c_str(), "base-data-directory",
                                        cache_path.c_str(), nullptr);
  webkit_website_data_manager_set_tls_errors_policy(
      data, ctx.ignore_certificate_errors ? WEBKIT_TLS_ERRORS_POLICY_IGNORE : WEBKIT_TLS_ERRORS_POLICY_FAIL);
  const std::string proxy_url = ctx.proxy->Url();
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(proxy_url.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
  if (block_cookies)
    webkit_cookie_manager_set_accept_policy(webkit_website_data_manager_get_cookie_manager(data),
                                            WEBKIT_COOKIE_POLICY_ACCEPT_NEVER);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(web_context, ctx.sandbox);
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_web_extensions_directory(web_context, ctx.extensions_path.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(web_context, g_variant_new_string(cef_bridge::kPageOrigin));
  return web_context;
}

// The storage a browser of `request_context` uses.
WebKitWebContext* WebContextFor(Context& ctx, const CefRefPtr<CefRequestContext>& request_context) {
  if (!request_context) return ctx.web_context;
  CefRefPtr<CefRequestContextHandler> handler = request_context->GetHandler();
  const bool block_cookies = handler && handler->BlockCookies();
  if (request_context->SharesGlobalStorage() && !block_cookies) return ctx.web_context;
  const std::pair<std::string, bool> key(request_context->GetCachePath(), block_cookies);
  WebKitWebContext*& web_context = ctx.other_contexts[key];
  if (!web_context) web_context = NewWebContext(ctx, key.first, key.second);
  return web_context;
}

class BrowserImpl;

class FrameImpl : public CefFrame {
 public:
  explicit FrameImpl(BrowserImpl* browser) : browser_(browser) {}
  bool IsValid() override;
  bool IsMain() override { return true; }
  std::string GetURL() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  void LoadURL(const std::string& url) override;
  void ExecuteJavaScript(const std::string& code, const std::string& script_url, int start_line) override;
  void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override;
  // UI thread: the view the frame shows, null once the browser's view is gone.
  void SetView(WebKitWebView* view) { view_ = view; }
  void Detach() { browser_ = nullptr; }

 private:
  // The view is read on the UI thread only, where it is also cleared, so a
  // task that outlives the browser finds null rather than a freed browser.
  WebKitWebView* view_ = nullptr;
  BrowserImpl* browser_;  // cleared before the browser goes
};

class BrowserImpl : public CefBrowser, public CefBrowserHost {
 public:
  BrowserImpl(int id, CefRefPtr<CefClient> client) : id_(id), client_(client), frame_(new FrameImpl(this)) {}
  ~BrowserImpl() override { frame_->Detach(); }

  void Create(const CefWindowInfo& info, const std::string& url, const CefBrowserSettings& settings);

  // CefBrowser
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
  CefRefPtr<CefFrame> GetMainFrame() override { return frame_.get(); }
  bool CanGoBack() override { return view_ && webkit_web_view_can_go_back(view_); }
  bool CanGoForward() override { return view_ && webkit_web_view_can_go_forward(view_); }
  void GoBack() override {
    if (view_) webkit_web_view_go_back(view_);
  }
  void GoForward() override {
    if (view_) webkit_web_view_go_forward(view_);
  }
  bool IsLoading() override { return view_ && webkit_web_view_is_loading(view_); }
  void Reload() override {
    if (view_) webkit_web_view_reload(view_);
  }
  void StopLoad() override {
    if (view_) webkit_web_view_stop_loading(view_);
  }

  // CefBrowserHost
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  CefRefPtr<CefClient> GetClient() override { return client_; }
  GtkWidget* GetWindowHandle() override { return window_ ? window_ : (view_ ? gtk_widget_get_parent(GTK_WIDGET(view_)) : nullptr); }
  GtkWidget* GetViewHandle() override { return view_ ? GTK_WIDGET(view_) : nullptr; }
  void CloseBrowser(bool force_close) override;
  void SetFocus(bool focus) override {
    if (view_ && focus) gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
  double GetZoomLevel() override { return view_ ? std::log(webkit_web_view_get_zoom_level(view_)) / std::log(1.2) : 0; }
  void SetZoomLevel(double level) override {
    if (view_) webkit_web_view_set_zoom_level(view_, std::pow(1.2, level));
  }
  void Find(const std::string& text, bool forward, bool match_case, bool find_next) override;
  void StopFinding(bool /*clear_selection*/) override {
    if (view_) webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view_));
  }
  void Print() override {
    if (!view_) return;
    WebKitPrintOperation* op = webkit_print_operation_new(view_);
    webkit_print_operation_run_dialog(op, window_ ? GTK_WINDOW(window_) : nullptr);
    g_object_unref(op);
  }

  WebKitWebView* view() const { return view_; }
  void Destroyed();

 private:
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, BrowserImpl* self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri, GError* error, BrowserImpl* self);
  static void OnNotifyTitle(WebKitWebView* view, GParamSpec*, BrowserImpl* self);
  static void OnNotifyUri(WebKitWebView* view, GParamSpec*, BrowserImpl* self);
  static gboolean OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, BrowserImpl* self);
  static gboolean OnAuthenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, BrowserImpl* self);
  static void OnClose(WebKitWebView* view, BrowserImpl* self);
  static void OnViewDestroy(GtkWidget* widget, BrowserImpl* self);
  static gboolean OnWindowDelete(GtkWidget* widget, GdkEvent*, BrowserImpl* self);

  const int id_;
  CefRefPtr<CefClient> client_;
  CefRefPtr<FrameImpl> frame_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  bool closing_ = false;
};

bool FrameImpl::IsValid() { return view_ != nullptr; }

std::string FrameImpl::GetURL() {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : std::string();
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return browser_; }

void FrameImpl::LoadURL(const std::string& url) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<FrameImpl> self(this);
    CefPostTask(TID_UI, CefCreateClosureTask([self, url] { self->LoadURL(url); }));
    return;
  }
  if (view_) webkit_web_view_load_uri(view_, url.c_str());
}

void FrameImpl::ExecuteJavaScript(const std::string& code, const std::string& script_url, int /*start_line*/) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<FrameImpl> self(this);
    CefPostTask(TID_UI, CefCreateClosureTask([self, code, script_url] { self->ExecuteJavaScript(code, script_url, 0); }));
    return;
  }
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, code.data(), static_cast<gssize>(code.size()), nullptr,
                                      script_url.empty() ? nullptr : script_url.c_str(), nullptr, nullptr, nullptr);
}

void FrameImpl::SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) {
  if (target != PID_RENDERER || !message) return;
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<FrameImpl> self(this);
    CefRefPtr<CefProcessMessage> copy = message->Copy();
    CefPostTask(TID_UI, CefCreateClosureTask([self, copy] { self->SendProcessMessage(PID_RENDERER, copy); }));
    return;
  }
  if (!view_) return;
  GVariant* params = cef_internal::ListToVariant(*message->GetArgumentList());
  WebKitUserMessage* msg = webkit_user_message_new(message->GetName().c_str(), params);
  webkit_web_view_send_message_to_page(view_, msg, nullptr, nullptr, nullptr);
}

void BrowserImpl::Create(const CefWindowInfo& info, const std::string& url, const CefBrowserSettings& settings) {
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", WebContextFor(*g_context, info.request_context), nullptr));
  g_object_ref_sink(view_);
  frame_->SetView(view_);
  if (settings.background_color) {
    const unsigned c = settings.background_color;
    GdkRGBA rgba{((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, ((c >> 24) & 255) / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);
  }
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(OnNotifyTitle), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(OnNotifyUri), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(OnUserMessage), this);
  g_signal_connect(view_, "authenticate", G_CALLBACK(OnAuthenticate), this);
  g_signal_connect(view_, "close", G_CALLBACK(OnClose), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(OnViewDestroy), this);
  if (info.parent) {
    gtk_container_add(GTK_CONTAINER(info.parent), GTK_WIDGET(view_));
  } else {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), info.width, info.height);
    gtk_window_move(GTK_WINDOW(window_), info.x, info.y);
    if (!info.title.empty()) gtk_window_set_title(GTK_WINDOW(window_), info.title.c_str());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnWindowDelete), this);
    gtk_widget_show_all(window_);
  }
  gtk_widget_show(GTK_WIDGET(view_));
  if (CefRefPtr<CefResourceManager> manager = client_ ? client_->GetResourceManager() : nullptr) {
    std::lock_guard<std::mutex> lock(g_context->managers_mutex);
    g_context->managers[id_] = manager;
  }
  if (client_) client_->OnAfterCreated(this);
  if (!url.empty()) webkit_web_view_load_uri(view_, url.c_str());
}

void BrowserImpl::CloseBrowser(bool force_close) {
  if (!view_) return;
  if (!force_close) {
    if (closing_) return;
    closing_ = true;
    // The page's unload handlers run first; WebKit then emits "close".
    webkit_web_view_try_close(view_);
    return;
  }
  if (window_)
    gtk_widget_destroy(window_);
  else
    gtk_widget_destroy(GTK_WIDGET(view_));
}

void BrowserImpl::Find(const std::string& text, bool forward, bool match_case, bool find_next) {
  if (!view_) return;
  WebKitFindController* find = webkit_web_view_get_find_controller(view_);
  if (find_next && text == (webkit_find_controller_get_search_text(find) ? webkit_find_controller_get_search_text(find) : "")) {
    forward ? webkit_find_controller_search_next(find) : webkit_find_controller_search_previous(find);
    return;
  }
  guint options = WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  if (!match_case) options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
  if (!forward) options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
  webkit_find_controller_search(find, text.c_str(), options, G_MAXUINT);
}

void BrowserImpl::Destroyed() {
  if (!view_) return;
  CefRefPtr<BrowserImpl> keep(this);
  g_signal_handlers_disconnect_by_data(view_, this);
  frame_->SetView(nullptr);
  g_object_unref(view_);
  view_ = nullptr;
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  window_ = nullptr;
  if (g_context) {
    {
      std::lock_guard<std::mutex> lock(g_context->managers_mutex);
      g_context->managers.erase(id_);
    }
    g_context->browsers.erase(id_);
  }
  if (client_) client_->OnBeforeClose(this);
}

void BrowserImpl::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, BrowserImpl* self) {
  CefRefPtr<BrowserImpl> keep(self);
  if (!self->client_) return;
  const bool loading = event != WEBKIT_LOAD_FINISHED;
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED)
    self->client_->OnLoadingStateChange(self, loading, webkit_web_view_can_go_back(view), webkit_web_view_can_go_forward(view));
  if (event == WEBKIT_LOAD_FINISHED) {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    self->client_->OnLoadEnd(self, self->frame_.get(), response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0);
  }
}

gboolean BrowserImpl::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, BrowserImpl* self) {
  CefRefPtr<BrowserImpl> keep(self);
  if (self->client_)
    self->client_->OnLoadError(self, self->frame_.get(), error ? -error->code - 1 : -2, error ? error->message : "", uri ? uri : "");
  return FALSE;
}

void BrowserImpl::OnNotifyTitle(WebKitWebView* view, GParamSpec*, BrowserImpl* self) {
  const char* title = webkit_web_view_get_title(view);
  if (self->client_) self->client_->OnTitleChange(self, title ? title : "");
}

void BrowserImpl::OnNotifyUri(WebKitWebView* view, GParamSpec*, BrowserImpl* self) {
  const char* uri = webkit_web_view_get_uri(view);
  if (self->client_) self->client_->OnAddressChange(self, self->frame_.get(), uri ? uri : "");
}

gboolean BrowserImpl::OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, BrowserImpl* self) {
  // Only our own pages talk to the program.
  if (!IsPageOrigin(webkit_web_view_get_uri(view)) || !self->client_) return TRUE;
  CefRefPtr<CefProcessMessage> msg = CefProcessMessage::Create(webkit_user_message_get_name(message));
  cef_internal::VariantToList(webkit_user_message_get_parameters(message), *msg->GetArgumentList());
  CefRefPtr<BrowserImpl> keep(self);
  self->client_->OnProcessMessageReceived(self, self->frame_.get(), PID_RENDERER, msg);
  return TRUE;
}

gboolean BrowserImpl::OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, BrowserImpl*) {
  if (!webkit_authentication_request_is_for_proxy(request) || !g_context || !g_context->proxy) return FALSE;
  // Answer our own proxy only, and only once per challenge: a refused
  // credential is not offered again.
  const std::string host = webkit_authentication_request_get_host(request);
  if (host != "127.0.0.1" || webkit_authentication_request_get_port(request) != static_cast<guint>(g_context->proxy->port()) ||
      webkit_authentication_request_is_retry(request)) {
    webkit_authentication_request_cancel(request);
    return TRUE;
  }
  WebKitCredential* credential = webkit_credential_new(g_context->proxy->user().c_str(), g_context->proxy->password().c_str(),
                                                       WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
  webkit_authentication_request_authenticate(request, credential);
  webkit_credential_free(credential);
  return TRUE;
}

void BrowserImpl::OnClose(WebKitWebView*, BrowserImpl* self) {
  CefRefPtr<BrowserImpl> keep(self);
  self->closing_ = false;
  if (self->client_ && self->client_->DoClose(self)) return;
  self->CloseBrowser(true);
}

void BrowserImpl::OnViewDestroy(GtkWidget*, BrowserImpl* self) { self->Destroyed(); }

gboolean BrowserImpl::OnWindowDelete(GtkWidget*, GdkEvent*, BrowserImpl* self) {
  // The window's close button asks the page first, as CloseBrowser(false).
  self->CloseBrowser(false);
  return TRUE;
}

}  // namespace

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                                                        const std::string& url, const CefBrowserSettings& settings) {
  if (!g_context || !CefCurrentlyOn(TID_UI)) return nullptr;
  CefRefPtr<BrowserImpl> browser = new BrowserImpl(g_context->next_id++, client);
  g_context->browsers[browser->GetIdentifier()] = browser;
  browser->Create(window_info, url, settings);
  return browser.get();
}

bool CefSchemeRegistrar::AddCustomScheme(const std::string& scheme_name, int /*options*/) {
  schemes_.push_back(scheme_name);
  return true;
}

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> /*application*/, void* /*windows_sandbox_info*/) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(args.argc, args.argv);
  return command_line->HasSwitch("type") ? 0 : -1;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application, void*) {
  if (g_context) return false;
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(args.argc, args.argv);
  if (application) application->OnBeforeCommandLineProcessing("", command_line);
  if (!gtk_init_check(nullptr, nullptr)) return false;

  auto ctx = std::make_unique<Context>();
  ctx->proxy = std::make_unique<cef_internal::LocalProxy>(&ResolveOnIo);
  g_context = ctx.get();
  cef_internal::StartTaskThreads();
  if (!ctx->proxy->Start()) {
    cef_internal::StopTaskThreads();
    g_context = nullptr;
    return false;
  }
  CefSetGlobalCommandLine(command_line);
  if (application) {
    CefSchemeRegistrar registrar;
    application->OnRegisterCustomSchemes(&registrar);
  }

  ctx->ignore_certificate_errors = settings.ignore_certificate_errors;
  ctx->sandbox = !settings.no_sandbox;
  ctx->extensions_path =
      settings.web_extensions_path.empty() ? ExecutableFolder() + "/webext" : settings.web_extensions_path;
  ctx->web_context = NewWebContext(*ctx, settings.cache_path, false);
  ctx->loop = g_main_loop_new(nullptr, FALSE);
  ctx.release();
  if (application)
    if (CefRefPtr<CefBrowserProcessHandler> handler = application->GetBrowserProcessHandler()) handler->OnContextInitialized();
  return true;
}

void CefRunMessageLoop() {
  if (!g_context) return;
  if (g_context->quit_requested) {
    g_context->quit_requested = false;
    return;
  }
  g_main_loop_run(g_context->loop);
}

void CefQuitMessageLoop() {
  if (!g_context) return;
  if (CefCurrentlyOn(TID_UI) && !g_main_loop_is_running(g_context->loop)) {
    g_context->quit_requested = true;
    return;
  }
  g_main_loop_quit(g_context->loop);
}

void CefDoMessageLoopWork() { g_main_context_iteration(nullptr, FALSE); }

void CefShutdown() {
  Context* ctx = g_context;
  if (!ctx) return;
  while (!ctx->browsers.empty()) {
    CefRefPtr<BrowserImpl> browser = ctx->browsers.begin()->second;
    browser->CloseBrowser(true);
    if (ctx->browsers.count(browser->GetIdentifier())) browser->Destroyed();
  }
  ctx->proxy->Stop();
  cef_internal::StopTaskThreads();
  // Tasks still queued for the UI thread run now; the browsers they name
  // are gone, so they find nothing to act on.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  for (auto& other : ctx->other_contexts) g_object_unref(other.second);
  g_object_unref(ctx->web_context);
  g_main_loop_unref(ctx->loop);
  CefSetGlobalCommandLine(nullptr);
  g_context = nullptr;
  delete ctx;
}

namespace cef_internal {
ProxyInfo GetProxyInfo() {
  if (!g_context || !g_context->proxy) return ProxyInfo();
  return ProxyInfo{g_context->proxy->Url(), g_context->proxy->user(), g_context->proxy->password()};
}
}  // namespace cef_internal
