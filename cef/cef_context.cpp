// The layer's life and its browsers over WebKitGTK.
#include <gtk/gtk.h>
#include <limits.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "cef/bridge_protocol.h"
#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "cef/cef_internal.h"
#include "cef/cef_response_filter.h"
#include "cef/cef_task.h"
#include "cef/cef_variant.h"
#include "cef/local_proxy.h"
#include "platform/shared_library.h"

namespace cef_internal {
Context* current_context = nullptr;
}  // namespace cef_internal

namespace {

using cef_internal::Context;
using cef_internal::current_context;

// How long a thread other than the IO thread waits for the IO thread to
// take its work up: the work itself is quick, so only an IO thread held up
// or gone lets this pass, and the asker then fails its request.
constexpr std::chrono::seconds kIoHopLimit{10};
// How long the relay waits for a page request's decision: the web process
// waits 15 s for the answer (its connection's receive limit) and then fails
// the request itself; the program's "cancel" comes first.
constexpr std::chrono::seconds kPageDecisionLimit{10};

// A wait of another thread for the IO thread's work, which the layer's
// shutdown ends at once.
class IoWait {
 public:
  virtual ~IoWait() = default;
  virtual void End() = 0;
};

// The waits under way; once the layer shuts down no new one waits.
struct IoWaits {
  std::mutex mutex;
  std::set<IoWait*> waiting;  // under mutex
  bool ended = false;         // under mutex
};
IoWaits io_waits;

// One result for a thread other than the IO thread to wait for: the first
// Settle counts; the fallback when the limit passes or the layer shuts down.
template <typename T>
class Awaited : public IoWait {
 public:
  explicit Awaited(T fallback) : value_(std::move(fallback)) {}
  void Settle(T value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (settled_) return;
      value_ = std::move(value);
      settled_ = true;
    }
    changed_.notify_all();
  }
  // Marks the IO thread's part begun (see WaitFor).
  void Begin() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      begun_ = true;
    }
    changed_.notify_all();
  }
  void End() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }
  // The result, once settled; the fallback when the IO thread has not
  // begun within `hop` or nothing settled it within `limit`, or once the
  // layer shuts down.
  T WaitFor(std::chrono::steady_clock::duration hop, std::chrono::steady_clock::duration limit) {
    {
      std::lock_guard<std::mutex> lock(io_waits.mutex);
      if (!io_waits.ended)
        io_waits.waiting.insert(this);
      else
        End();
    }
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    if (changed_.wait_until(lock, start + hop, [this] { return settled_ || ended_ || begun_; }))
      changed_.wait_until(lock, start + limit, [this] { return settled_ || ended_; });
    settled_ = true;  // a late answer changes nothing now
    T result = value_;
    lock.unlock();
    std::lock_guard<std::mutex> waits_lock(io_waits.mutex);
    io_waits.waiting.erase(this);
    return result;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  T value_;
  bool settled_ = false, begun_ = false, ended_ = false;  // under mutex_
};

// Ends every wait for the IO thread, now and from now on (until the layer
// starts again).
void EndIoWaits() {
  std::lock_guard<std::mutex> lock(io_waits.mutex);
  io_waits.ended = true;
  for (IoWait* wait : io_waits.waiting) wait->End();
}

// Runs `work` on the IO thread, where the clients' resource callbacks run,
// and waits for its result; `fallback` when the IO thread is gone, does not
// take the work up within kIoHopLimit, or the layer shuts down.
template <typename T>
T OnIoThread(std::function<T()> work, T fallback) {
  auto result = std::make_shared<Awaited<T>>(fallback);
  if (!CefPostTask(TID_IO, CefCreateClosureTask([result, work] { result->Settle(work()); }))) return fallback;
  return result->WaitFor(kIoHopLimit, kIoHopLimit);
}

class ResourceCallback : public CefCallback {
 public:
  explicit ResourceCallback(std::shared_ptr<Awaited<bool>> decision) : decision_(std::move(decision)) {}
  ~ResourceCallback() override { decision_->Settle(false); }
  void Continue() override { decision_->Settle(true); }
  void Cancel() override { decision_->Settle(false); }

 private:
  const std::shared_ptr<Awaited<bool>> decision_;
};

// Asks `handler` about `request` on the IO thread and waits, on the calling
// thread only, until it has decided (at once, or later through its
// callback): true when the request may go. The IO thread is free again as
// soon as the handler returns. A request nobody approved is not sent: false
// when the IO thread is gone or does not take the question up within
// kIoHopLimit, when nothing decided within `limit`, or once the layer shuts
// down.
bool MayRequestGo(CefRefPtr<CefRequestHandler> handler, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                  CefRefPtr<CefRequest> request, std::chrono::seconds limit) {
  auto decision = std::make_shared<Awaited<bool>>(false);
  CefRefPtr<CefCallback> callback = new ResourceCallback(decision);
  // The callback lives in the task and with the handler, not here: when
  // both have let it go, the request is cancelled.
  const bool posted = CefPostTask(TID_IO, CefCreateClosureTask([=] {
                                    decision->Begin();
                                    const cef_return_value_t verdict =
                                        handler->OnBeforeResourceLoad(browser, frame, request, callback);
                                    if (verdict != RV_CONTINUE_ASYNC) decision->Settle(verdict == RV_CONTINUE);
                                  }));
  callback = nullptr;
  if (!posted) return false;
  return decision->WaitFor(kIoHopLimit, limit);
}

// The largest body a filter may make of a response of the program's own.
constexpr size_t kMaxFilteredBody = 16 * 1024 * 1024;

// A response of the program's own hosts with the client's filter over its
// body, asked for once the response's headers are known. The body is
// filtered whole there, so a filter that fails makes the answer an error
// (500) instead of a cut body.
class FilteredResourceHandler : public CefResourceHandler {
 public:
  using FilterSource = std::function<CefRefPtr<CefResponseFilter>(CefRefPtr<CefResponse>)>;
  FilteredResourceHandler(CefRefPtr<CefResourceHandler> inner, FilterSource source)
      : inner_(std::move(inner)), source_(std::move(source)) {}

  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length) override {
    inner_->GetResponseHeaders(response, length);
    CefRefPtr<CefResponseFilter> filter = source_(response);
    if (!filter || !filter->InitFilter()) return;
    filtered_ = true;
    std::string body;
    char chunk[16384];
    int got = 0;
    while (body.size() <= kMaxFilteredBody && inner_->ReadResponse(chunk, sizeof(chunk), got))
      body.append(chunk, static_cast<size_t>(got));
    if (!cef_internal::RunResponseFilter(*filter, body, &body_, kMaxFilteredBody)) {
      response->SetStatus(500);
      response->SetStatusText("Response filter failed");
      body_.clear();
    }
    length = static_cast<int64_t>(body_.size());
  }
  bool ReadResponse(void* out, int bytes_to_read, int& bytes_read) override {
    if (!filtered_) return inner_->ReadResponse(out, bytes_to_read, bytes_read);
    bytes_read = static_cast<int>(std::min(body_.size() - sent_, static_cast<size_t>(std::max(bytes_to_read, 0))));
    if (bytes_read == 0) return false;
    std::copy_n(body_.data() + sent_, bytes_read, static_cast<char*>(out));
    sent_ += static_cast<size_t>(bytes_read);
    return true;
  }

 private:
  const CefRefPtr<CefResourceHandler> inner_;
  const FilterSource source_;
  bool filtered_ = false;
  std::string body_;
  size_t sent_ = 0;
};

// The answer for one request to the program's own hosts (http://tests/,
// https://tests/ and the https hosts of scheme handler factories): asked of
// the newest browser's request handler, then of the factory for the
// request's scheme and host, on the IO thread; its body goes through the
// request handler's filter when it gives one. The proxy cannot tell which
// browser asked, and every browser of the program serves the same pages.
CefRefPtr<CefResourceHandler> ResolveOnIo(CefRefPtr<CefRequest> request) {
  CefRefPtr<CefBrowser> browser;
  CefRefPtr<CefRequestHandler> handler;
  {
    Context* ctx = current_context;
    if (!ctx) return nullptr;
    std::lock_guard<std::mutex> lock(ctx->clients_mutex);
    for (auto it = ctx->clients.rbegin(); it != ctx->clients.rend() && !handler; ++it) {
      if (!it->second.second) continue;
      handler = it->second.second->GetRequestHandler();
      browser = it->second.first;
    }
  }
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  // This connection's thread waits for the decision, the IO thread does not.
  if (handler && !MayRequestGo(handler, browser, frame, request, CefRequestHandler::kResourceDecisionLimit))
    return nullptr;
  CefRefPtr<CefResourceHandler> result = OnIoThread<CefRefPtr<CefResourceHandler>>(
      [=]() -> CefRefPtr<CefResourceHandler> {
        CefRefPtr<CefResourceHandler> answer = handler ? handler->GetResourceHandler(browser, frame, request) : nullptr;
        return answer ? answer : cef_internal::SchemeHandlerFor(browser, request);
      },
      nullptr);
  if (!result || !handler) return result;
  return new FilteredResourceHandler(result, [=](CefRefPtr<CefResponse> response) {
    return OnIoThread<CefRefPtr<CefResponseFilter>>(
        [=] { return handler->GetResourceResponseFilter(browser, frame, request, response); }, nullptr);
  });
}

// The decision on one request of a page, from the web process: the request
// handler of the page's browser, on the IO thread as for the program's own
// hosts, may change its headers or cancel it. Requests to the program's own
// hosts are left as they are here: the proxy asks the handler for those
// (ResolveOnIo), and each request is decided once.
//
// A held body's token (LocalProxy::kHeldBodyHeader) is the layer's own:
// the handler never sees it, and it stays on a request only where the proxy
// reads it. A load keeps its headers on a redirect, and one to a host the
// proxy only tunnels goes without it, so it reaches no other server.
cef_internal::RequestDecision DecidePageRequest(const cef_internal::RelayedRequest& relayed) {
  Context* ctx = current_context;
  if (!ctx || ctx->proxy->AnswersUrl(relayed.url)) return cef_internal::RequestDecision();
  const std::string token_name = cef_internal::AsciiLower(cef_internal::LocalProxy::kHeldBodyHeader);
  std::vector<std::pair<std::string, std::string>> sent, token;
  for (const auto& header : relayed.headers)
    (cef_internal::AsciiLower(header.first) == token_name ? token : sent).push_back(header);
  const bool keeps_token = ctx->proxy->ReadsRequestsTo(relayed.url);
  cef_internal::RequestDecision as_made;
  if (!token.empty() && !keeps_token) as_made = {cef_internal::kRequestNewHeaders, sent};
  CefRefPtr<CefBrowser> browser;
  CefRefPtr<CefRequestHandler> handler;
  {
    std::lock_guard<std::mutex> lock(ctx->clients_mutex);
    auto page = ctx->page_browsers.find(relayed.page_id);
    auto client = page == ctx->page_browsers.end() ? ctx->clients.end() : ctx->clients.find(page->second);
    if (client == ctx->clients.end() || !client->second.second) return as_made;
    browser = client->second.first;
    handler = client->second.second->GetRequestHandler();
  }
  if (!handler) return as_made;
  CefRequest::HeaderMap headers(sent.begin(), sent.end());
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->Set(relayed.url, relayed.method, nullptr, headers);
  request->SetResourceType(relayed.main_frame ? RT_MAIN_FRAME : RT_SUB_RESOURCE);
  request->SetFirstPartyForCookies(relayed.page_url);
  // Only this web process's relay thread waits for the decision: the
  // process asks one request at a time, so its page's later requests wait
  // in turn, and no other page does.
  if (!MayRequestGo(handler, browser, browser->GetMainFrame(), request, kPageDecisionLimit))
    return {cef_internal::kRequestCancelled, {}};
  CefRequest::HeaderMap after;
  request->GetHeaderMap(after);
  if (after == headers) return as_made;
  cef_internal::RequestDecision changed{cef_internal::kRequestNewHeaders, {after.begin(), after.end()}};
  if (keeps_token) changed.headers.insert(changed.headers.end(), token.begin(), token.end());
  return changed;
}

// The local proxy's certificate for one of the program's own https hosts is
// accepted for that host by this context only; no other program trusts it.
void TrustOwnHost(WebKitWebContext* web_context, const std::string& host, const std::string& pem) {
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr);
  if (!certificate) return;
  webkit_web_context_allow_tls_certificate_for_host(web_context, certificate, host.c_str());
  g_object_unref(certificate);
}

// Pages' storage in `cache_path` (in memory when empty), reached through
// the local proxy, with the page bridge loaded.
WebKitWebContext* NewWebContext(const Context& ctx, const std::string& cache_path, bool block_cookies) {
  WebKitWebsiteDataManager* data =
      cache_path.empty() ? webkit_website_data_manager_new_ephemeral()
                         : webkit_website_data_manager_new("base-cache-directory", cache_path.c_str(),
                                                           "base-data-directory", cache_path.c_str(), nullptr);
  webkit_website_data_manager_set_tls_errors_policy(
      data, ctx.ignore_certificate_errors ? WEBKIT_TLS_ERRORS_POLICY_IGNORE : WEBKIT_TLS_ERRORS_POLICY_FAIL);
  // Every scheme goes to the local proxy: WebKit can send a scheme, not a
  // host, to a proxy, and https://tests/ must reach it. The proxy passes
  // every other host on as the user's own proxy settings say (local_proxy.h).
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
  // Pages' icons are kept beside their storage (in memory for a context that
  // keeps nothing on disk); without the database WebKit loads no icons.
  const std::string favicons = cache_path.empty() ? std::string() : cache_path + "/favicons";
  webkit_web_context_set_favicon_database_directory(web_context, favicons.empty() ? nullptr : favicons.c_str());
  webkit_web_context_set_web_extensions_directory(web_context, ctx.extensions_path.c_str());
  // The extension gives the page bridge to these origins' pages only, lets
  // other pages' main frames send the open messages, fetches for pages
  // through the relay and puts every page request to the program through
  // it; the sandbox must show the relay's folder.
  GVariantBuilder origins;
  g_variant_builder_init(&origins, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&origins, "s", cef_bridge::kPageOrigin);
  g_variant_builder_add(&origins, "s", cef_bridge::kSecurePageOrigin);
  for (const std::string& origin : ctx.page_origins)
    if (!origin.empty()) g_variant_builder_add(&origins, "s", origin.c_str());
  GVariantBuilder open;
  g_variant_builder_init(&open, G_VARIANT_TYPE("as"));
  for (const std::string& name : ctx.open_page_messages) g_variant_builder_add(&open, "s", name.c_str());
  GVariantBuilder start_data;
  g_variant_builder_init(&start_data, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&start_data, "{sv}", cef_bridge::kOriginsKey, g_variant_builder_end(&origins));
  g_variant_builder_add(&start_data, "{sv}", cef_bridge::kOpenMessagesKey, g_variant_builder_end(&open));
  if (ctx.fetch_relay) {
    webkit_web_context_add_path_to_sandbox(web_context, ctx.fetch_relay->folder().c_str(), TRUE);
    g_variant_builder_add(&start_data, "{sv}", cef_bridge::kFetchSocketKey,
                          g_variant_new_string(ctx.fetch_relay->socket_path().c_str()));
    g_variant_builder_add(&start_data, "{sv}", cef_bridge::kRequestSocketKey,
                          g_variant_new_string(ctx.fetch_relay->request_socket_path().c_str()));
  }
  webkit_web_context_set_web_extensions_initialization_user_data(web_context, g_variant_builder_end(&start_data));
  cef_internal::RegisterCustomSchemes(web_context, ctx.custom_schemes);
  cef_internal::WatchDownloads(web_context);
  for (const auto& [host, pem] : ctx.proxy->HttpsHosts()) TrustOwnHost(web_context, host, pem);
  if (!ctx.locale.empty()) {
    const gchar* languages[] = {ctx.locale.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(web_context, languages);
  }
  return web_context;
}

// WebDriver asks for a browsing context: it gets the main browser, which was
// made to be driven. A second request gets it too (WebDriver then drives the
// one window there is).
WebKitWebView* OnAutomationWebView(WebKitAutomationSession*, gpointer) {
  return current_context ? current_context->automation_view : nullptr;
}

void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tovana");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(OnAutomationWebView), nullptr);
}

}  // namespace

namespace cef_internal {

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

}  // namespace cef_internal

namespace {}  // namespace

// A language tag as the pages know them ("de", "de-AT", "zh-Hant-TW"); the
// settings' locale is used only when it is one.
bool IsLanguageTag(const std::string& tag) {
  size_t start = 0;
  for (size_t part = 0;; ++part) {
    const size_t end = std::min(tag.find('-', start), tag.size());
    const size_t length = end - start;
    if (length < (part == 0 ? 2u : 1u) || length > 8) return false;
    for (size_t i = start; i < end; ++i) {
      const unsigned char c = static_cast<unsigned char>(tag[i]);
      if (!(std::isalpha(c) || (part > 0 && std::isdigit(c)))) return false;
    }
    if (end == tag.size()) return true;
    start = end + 1;
  }
}

bool CefSchemeRegistrar::AddCustomScheme(const std::string& scheme_name, int options) {
  static const char* const kReserved[] = {"http", "https", "file", "data", "about", "blob", "ws", "wss"};
  std::string scheme = scheme_name;
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme.empty()) return false;
  for (const char* reserved : kReserved)
    if (scheme == reserved) return false;
  for (const auto& known : schemes_)
    if (known.first == scheme) return false;
  schemes_.emplace_back(scheme, options);
  return true;
}

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> /*application*/, void* /*windows_sandbox_info*/) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(args.argc, args.argv);
  return command_line->HasSwitch("type") ? 0 : -1;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application, void*) {
  if (current_context) return false;
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(args.argc, args.argv);
  if (application) application->OnBeforeCommandLineProcessing("", command_line);
  // The log file opens first, before the layer starts a thread (it sets the
  // process's GLib log writer and takes standard error, which WebKit's
  // processes inherit), so that what GTK says as it starts is in it.
  std::shared_ptr<cef_internal::LogFile> log = cef_internal::LogFile::Open(settings.log_file, settings.log_severity);
  if (log) log->TakeStandardError();
  if (!gtk_init_check(nullptr, nullptr)) {
    if (log) log->Close();
    return false;
  }

  auto ctx = std::make_unique<Context>();
  {
    std::lock_guard<std::mutex> lock(io_waits.mutex);
    io_waits.ended = false;
  }
  ctx->page_origins = settings.page_origins;
  ctx->proxy = std::make_unique<cef_internal::LocalProxy>(&ResolveOnIo);
  current_context = ctx.get();
  cef_internal::StartTaskThreads();
  if (!ctx->proxy->Start()) {
    cef_internal::StopTaskThreads();
    current_context = nullptr;
    if (log) log->Close();
    return false;
  }
  ctx->fetch_relay = std::make_unique<cef_internal::UrlFetchRelay>(&DecidePageRequest);
  if (!ctx->fetch_relay->Start()) ctx->fetch_relay.reset();
  CefSetGlobalCommandLine(command_line);
  if (application) {
    CefSchemeRegistrar registrar;
    application->OnRegisterCustomSchemes(&registrar);
    ctx->custom_schemes = registrar.schemes();
  }
  ctx->open_page_messages = settings.open_page_messages;

  ctx->ignore_certificate_errors = settings.ignore_certificate_errors;
  ctx->client_certificates_path = settings.client_certificates_path;
  if (IsLanguageTag(settings.locale)) ctx->locale = settings.locale;
  ctx->log = log;
  if (ctx->log)
    ctx->log->Write(LOGSEVERITY_INFO, "cef_context",
                    "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                        std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()) +
                        ", pages in " + (ctx->locale.empty() ? std::string("WebKit's default language") : ctx->locale));
  ctx->sandbox = !settings.no_sandbox;
  ctx->extensions_path =
      settings.web_extensions_path.empty() ? platform::ProgramFolderFile("webext") : settings.web_extensions_path;
  ctx->web_context = NewWebContext(*ctx, settings.cache_path, false);
  // --automation (what WebKitWebDriver is told to pass) lets WebDriver
  // drive the main browser; WebKit listens for it only when the starter set
  // WEBKIT_INSPECTOR_SERVER as well.
  ctx->automation = command_line->HasSwitch("automation");
  if (ctx->automation) {
    webkit_web_context_set_automation_allowed(ctx->web_context, TRUE);
    g_signal_connect(ctx->web_context, "automation-started", G_CALLBACK(OnAutomationStarted), nullptr);
  }
  ctx->loop = g_main_loop_new(nullptr, FALSE);
  ctx.release();
  if (application)
    if (CefRefPtr<CefBrowserProcessHandler> handler = application->GetBrowserProcessHandler())
      handler->OnContextInitialized();
  return true;
}

void CefRunMessageLoop() {
  if (!current_context) return;
  if (current_context->quit_requested) {
    current_context->quit_requested = false;
    return;
  }
  g_main_loop_run(current_context->loop);
}

void CefQuitMessageLoop() {
  if (!current_context) return;
  if (CefCurrentlyOn(TID_UI) && !g_main_loop_is_running(current_context->loop)) {
    current_context->quit_requested = true;
    return;
  }
  g_main_loop_quit(current_context->loop);
}

void CefDoMessageLoopWork() { g_main_context_iteration(nullptr, FALSE); }

void CefShutdown() {
  Context* ctx = current_context;
  if (!ctx) return;
  cef_internal::DestroyAllBrowsers();
  cef_internal::ForgetCrossOriginEntries();
  // The proxy's and the relay's threads may wait for the IO thread or for a
  // client's decision: their requests fail now, so the stops below join
  // them at once.
  EndIoWaits();
  ctx->proxy->Stop();
  if (ctx->fetch_relay) ctx->fetch_relay->Stop();
  // Tasks still queued for the UI thread run now, and so do those other
  // threads hand over until it closes (objects they release end here, on
  // this thread); the browsers the tasks name are gone, so they find nothing
  // to act on.
  cef_internal::StopTaskThreads();
  for (auto& other : ctx->other_contexts) g_object_unref(other.second);
  g_object_unref(ctx->web_context);
  g_main_loop_unref(ctx->loop);
  CefSetGlobalCommandLine(nullptr);
  if (ctx->log) ctx->log->Close();
  current_context = nullptr;
  delete ctx;
}

namespace cef_internal {
bool ServeOwnHttpsHost(const std::string& host) {
  if (!current_context || !current_context->proxy) return false;
  const std::string pem = current_context->proxy->ServeHttpsHost(host);
  if (pem.empty()) return false;
  TrustOwnHost(current_context->web_context, host, pem);
  for (auto& other : current_context->other_contexts) TrustOwnHost(other.second, host, pem);
  return true;
}

ProxyInfo GetProxyInfo() {
  if (!current_context || !current_context->proxy) return ProxyInfo();
  return ProxyInfo{current_context->proxy->Url(), current_context->proxy->user(), current_context->proxy->password()};
}
}  // namespace cef_internal
