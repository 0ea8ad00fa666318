#pragma once
// The layer's shared state between its initialisation and its browsers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cef/cef_browser.h"
#include "cef/cef_log.h"
#include "cef/cef_scheme.h"
#include "cef/local_proxy.h"
#include "cef/url_fetch_relay.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _JSCValue JSCValue;

namespace cef_internal {

struct Context {
  WebKitWebContext* web_context = nullptr;
  // Storage of request contexts that do not share the global one, by cache
  // folder ("" in memory) and cookie rule; made on first use.
  std::map<std::pair<std::string, bool>, WebKitWebContext*> other_contexts;
  bool ignore_certificate_errors = false;
  // The folder of client certificates (client_certificates.h); "" for none.
  std::string client_certificates_path;
  bool sandbox = true;
  std::string extensions_path;
  std::unique_ptr<LocalProxy> proxy;
  // Pages' app.urlDivertCallback fetches through it, and every request of
  // the pages is put to their browser's request handler through it; null
  // when it could not listen (the pages then get empty answers, and their
  // requests go as they made them).
  std::unique_ptr<UrlFetchRelay> fetch_relay;
  GMainLoop* loop = nullptr;
  bool quit_requested = false;
  // Started with --automation: WebKit's WebDriver may drive the first
  // browser, which is made for it (UI thread only). Off by default: no other
  // program can take the pages over.
  bool automation = false;
  WebKitWebView* automation_view = nullptr;
  std::map<int, CefRefPtr<CefBrowser>> browsers;  // UI thread only
  int next_id = 1;
  // Origins besides http://tests/ whose pages may talk to the program.
  std::vector<std::string> page_origins;
  // Names of page messages the main frame of any origin may send.
  std::vector<std::string> open_page_messages;
  // Custom schemes (lower case) with their option bits, fixed at start.
  std::vector<std::pair<std::string, int>> custom_schemes;
  std::mutex schemes_mutex;
  // Scheme handler factories by (scheme, host); host "" matches any.
  std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>> scheme_factories;
  // The log file of the settings, null for none.
  std::shared_ptr<LogFile> log;
  // The pages' language (navigator.language, Accept-Language), "" for
  // WebKit's own choice.
  std::string locale;
  std::mutex clients_mutex;
  // Browsers and their clients by id, for the proxy's thread (newest last).
  std::map<int, std::pair<CefRefPtr<CefBrowser>, CefRefPtr<CefClient>>> clients;
  // The browser's id by its view's page id (WebKit's name for the page in
  // the web process), for the relay's threads.
  std::map<uint64_t, int> page_browsers;
};

extern Context* current_context;

// The storage a browser of `request_context` uses (UI thread).
WebKitWebContext* WebContextFor(Context& ctx, const CefRefPtr<CefRequestContext>& request_context);
// True for a page of http://tests/, https://tests/ or of an origin the
// settings add.
bool IsPageOrigin(const char* uri);
// The browser showing `view`, null for none (UI thread).
CefRefPtr<CefBrowser> BrowserForView(WebKitWebView* view);
// Registers the custom schemes with a WebKit context: their requests go to
// the factories of CefRegisterSchemeHandlerFactory.
void RegisterCustomSchemes(WebKitWebContext* web_context, const std::vector<std::pair<std::string, int>>& schemes);
// The absolute target of the redirect that a custom scheme's handler last
// answered for `uri`, once; "" for none. UI thread.
std::string TakeSchemeRedirect(const std::string& uri);
// The answer of the factory registered for a request's scheme and host,
// null for none or when its handler refuses the request (IO thread).
CefRefPtr<CefResourceHandler> SchemeHandlerFor(CefRefPtr<CefBrowser> browser, CefRefPtr<CefRequest> request);
// From now on https://<host>/ is answered by the program (through the local
// proxy, like https://tests/) and its certificate accepted by every context;
// false when no certificate could be made. UI thread.
bool ServeOwnHttpsHost(const std::string& host);
// A save or open dialog over the window of `near` (may be null). `done`
// gets the chosen paths, none when the dialog was closed without a choice,
// once, on the UI thread.
void RunFileChooser(GtkWidget* near, bool save, bool overwrite_prompt, const std::string& title,
                    const std::string& default_path, const std::vector<std::string>& accept_filters,
                    std::function<void(std::vector<std::string>)> done);
// Hands the context's downloads to the download handler of the browser
// that started each one (UI thread).
void WatchDownloads(WebKitWebContext* web_context);
// The text of a script's value, "" when it is no string (or null); the
// value's reference is released.
std::string TakeScriptString(JSCValue* value);
// Forces every browser closed and forgets it (shutdown).
void DestroyAllBrowsers();

// The text with ASCII letters in lower case (schemes, hosts, header names).
std::string AsciiLower(std::string text);

// "scheme://host[:port]" of an http(s) address (the port only when it is
// not the scheme's own), lower case; "" for an address of no such origin.
std::string OriginOf(const char* uri);
// True when an entry lets pages of `origin` (a request's Origin header)
// read answers of `protocol`://`host`; any thread.
bool CrossOriginAllowed(const std::string& origin, const std::string& protocol, const std::string& host);
// Drops every entry (shutdown).
void ForgetCrossOriginEntries();

}  // namespace cef_internal
