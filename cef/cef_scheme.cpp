// Requests of the registered custom schemes: WebKit asks on the UI thread,
// the factory and its handler answer on the IO thread (as the proxied pages
// do), and the answer goes back to WebKit on the UI thread.
#include "cef/cef_scheme.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "cef/cef_internal.h"
#include "cef/cef_task.h"

namespace cef_internal {
namespace {

// What one handler may answer; a longer body is cut here.
constexpr size_t kMaxSchemeBody = 64u * 1024 * 1024;

std::string HostOf(const std::string& url) {
  const size_t start = url.find("://");
  if (start == std::string::npos) return std::string();
  const size_t end = url.find_first_of(":/?#", start + 3);
  return cef_internal::AsciiLower(
      url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3));
}

// An exact (scheme, host) entry wins; otherwise the scheme's entry with an empty host is used. The
// lookup holds the same mutex that registration takes. Null when there is no current context.
CefRefPtr<CefSchemeHandlerFactory> FactoryFor(const std::string& scheme, const std::string& host) {
  Context* ctx = current_context;
  if (!ctx) return nullptr;
  std::lock_guard<std::mutex> lock(ctx->schemes_mutex);
  auto it = ctx->scheme_factories.find({scheme, host});
  if (it == ctx->scheme_factories.end()) it = ctx->scheme_factories.find({scheme, std::string()});
  return it == ctx->scheme_factories.end() ? nullptr : it->second;
}

// Filled on the IO thread and read on the UI thread. found stays false when there is no factory or
// the factory returns null. status stays 200 unless the handler sets one above 0.
struct SchemeAnswer {
  bool found = false;
  bool cancelled = false;  // the handler refused the request
  int status = 200;
  std::string status_text, mime_type, body;
  CefResponse::HeaderMap headers;
};

CefRefPtr<CefRequest> RequestOf(WebKitURISchemeRequest* scheme_request) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  CefRequest::HeaderMap headers;
  if (SoupMessageHeaders* soup_headers = webkit_uri_scheme_request_get_http_headers(scheme_request)) {
    soup_message_headers_foreach(
        soup_headers,
        [](const char* name, const char* value, gpointer data) {
          static_cast<CefRequest::HeaderMap*>(data)->emplace(name, value);
        },
        &headers);
  }
  CefRefPtr<CefPostData> post_data;
  // Reading stops at end of stream, on a read error (-1), or once more than kMaxSchemeBody bytes
  // are held. The check comes before each read, so the body can overshoot the limit by up to one
  // 16384-byte chunk.
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(scheme_request)) {
    std::string bytes;
    char chunk[16384];
    gssize got;
    while (bytes.size() <= kMaxSchemeBody &&
           (got = g_input_stream_read(body, chunk, sizeof(chunk), nullptr, nullptr)) > 0)
      bytes.append(chunk, static_cast<size_t>(got));
    g_object_unref(body);
    // A body stream gives post data with one element even when it yields no bytes.
    post_data = CefPostData::Create();
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(bytes.size(), bytes.data());
    post_data->AddElement(element);
  }
  const char* method = webkit_uri_scheme_request_get_http_method(scheme_request);
  request->Set(webkit_uri_scheme_request_get_uri(scheme_request), method ? method : "GET", post_data, headers);
  return request;
}

// Redirects answered to WebKit, by address, for the browser to follow when
// they were a page's own navigation (TakeSchemeRedirect); UI thread only. A
// subresource's is never asked for, so only the newest few are kept.
std::map<std::string, std::string>& SchemeRedirects() {
  static std::map<std::string, std::string> redirects;
  return redirects;
}
// When 16 redirects are held, the whole map is emptied before the next one is added, so the 17th
// redirect drops all of the earlier ones, not only the oldest.
constexpr size_t kKeptRedirects = 16;

void NoteRedirect(const std::string& uri, const SchemeAnswer& answer) {
  if (answer.status < 300 || answer.status > 399) return;
  for (const auto& [name, value] : answer.headers) {
    if (cef_internal::AsciiLower(name) != "location") continue;
    gchar* target = g_uri_resolve_relative(uri.c_str(), value.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!target) return;
    std::map<std::string, std::string>& redirects = SchemeRedirects();
    if (redirects.size() >= kKeptRedirects) redirects.clear();
    redirects[uri] = target;
    g_free(target);
    return;
  }
}

void Finish(WebKitURISchemeRequest* scheme_request, const SchemeAnswer& answer) {
  // cancelled is checked first and becomes a cancellation error, which the page sees as an aborted
  // load; otherwise a missing handler becomes "not found".
  if (answer.cancelled || !answer.found) {
    GError* error = answer.cancelled
                        ? g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the request was cancelled")
                        : g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no handler for this address");
    webkit_uri_scheme_request_finish_error(scheme_request, error);
    g_error_free(error);
    return;
  }
  // The memory stream keeps its own reference to the bytes, so dropping this one here does not
  // free the body.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.status_text.empty() ? nullptr : answer.status_text.c_str());
  if (!answer.mime_type.empty()) webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
  if (!answer.headers.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
      // Header text from handlers never splits the answer.
      if ((name + value).find_first_of("\r\n") != std::string::npos) continue;
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  // The redirect is noted before the response is finished, so the entry already exists when WebKit
  // receives the answer.
  NoteRedirect(webkit_uri_scheme_request_get_uri(scheme_request), answer);
  webkit_uri_scheme_request_finish_with_response(scheme_request, response);
  g_object_unref(response);
}

// The handler's whole answer.
void Read(CefRefPtr<CefResourceHandler> handler, SchemeAnswer* answer) {
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64_t length = -1;
  handler->GetResponseHeaders(response, length);
  if (response->GetStatus() > 0) answer->status = response->GetStatus();
  answer->status_text = response->GetStatusText();
  answer->mime_type = response->GetMimeType();
  response->GetHeaderMap(answer->headers);
  char chunk[16384];
  int got = 0;
  while (answer->body.size() <= kMaxSchemeBody && handler->ReadResponse(chunk, sizeof(chunk), got))
    answer->body.append(chunk, static_cast<size_t>(got));
}

// Runs on the UI thread. The request copy, factory and browser are gathered here before the work
// moves to the IO thread.
void OnSchemeRequest(WebKitURISchemeRequest* scheme_request, gpointer) {
  const std::string scheme = cef_internal::AsciiLower(webkit_uri_scheme_request_get_scheme(scheme_request));
  CefRefPtr<CefRequest> request = RequestOf(scheme_request);
  CefRefPtr<CefSchemeHandlerFactory> factory = FactoryFor(scheme, HostOf(request->GetURL()));
  CefRefPtr<CefBrowser> browser = BrowserForView(webkit_uri_scheme_request_get_web_view(scheme_request));
  // Each path drops this reference exactly once: after Finish in the UI task, on the IO thread
  // when the UI task cannot be posted, or below when the IO task cannot be posted.
  g_object_ref(scheme_request);  // until Finish, on this thread
  auto work = [scheme_request, scheme, request, factory, browser] {
    auto answer = std::make_shared<SchemeAnswer>();
    if (CefRefPtr<CefResourceHandler> handler =
            factory ? factory->Create(browser, browser ? browser->GetMainFrame() : nullptr, scheme, request)
                    : nullptr) {
      answer->found = true;
      // A refused request skips Read entirely and is finished as cancelled.
      answer->cancelled = !handler->ProcessRequest(request);
      if (!answer->cancelled) Read(handler, answer.get());
    }
    // WebKit's request object belongs to the UI thread; a request still
    // open at shutdown is dropped with the web context.
    if (!CefPostTask(TID_UI, CefCreateClosureTask([scheme_request, answer] {
                       Finish(scheme_request, *answer);
                       g_object_unref(scheme_request);
                     })))
      g_object_unref(scheme_request);
  };
  // When the IO thread cannot take the work, the default SchemeAnswer (found false) answers "not
  // found" at once, on this thread.
  if (!CefPostTask(TID_IO, CefCreateClosureTask(work))) {
    Finish(scheme_request, SchemeAnswer());
    g_object_unref(scheme_request);
  }
}

}  // namespace

// Removes the entry it returns, so each redirect is handed out at most once. An unknown address
// gives an empty string.
std::string TakeSchemeRedirect(const std::string& uri) {
  std::map<std::string, std::string>& redirects = SchemeRedirects();
  auto it = redirects.find(uri);
  if (it == redirects.end()) return std::string();
  const std::string target = it->second;
  redirects.erase(it);
  return target;
}

// The scheme is the text before the first ':', lowercased. Unlike OnSchemeRequest, this path
// cannot tell a refused request from a missing factory: both return null.
CefRefPtr<CefResourceHandler> SchemeHandlerFor(CefRefPtr<CefBrowser> browser, CefRefPtr<CefRequest> request) {
  const std::string url = request->GetURL();
  const std::string scheme = cef_internal::AsciiLower(url.substr(0, url.find(':')));
  CefRefPtr<CefSchemeHandlerFactory> factory = FactoryFor(scheme, HostOf(url));
  CefRefPtr<CefResourceHandler> handler =
      factory ? factory->Create(browser, browser ? browser->GetMainFrame() : nullptr, scheme, request) : nullptr;
  // A refused request gets no answer of the handler's.
  return handler && handler->ProcessRequest(request) ? handler : nullptr;
}

// Every scheme gets OnSchemeRequest as its handler. Only the secure, CORS-enabled, local and
// display-isolated bits are acted on here, so options 24 register the scheme as secure and
// CORS-enabled; the standard bit has no effect in this function.
void RegisterCustomSchemes(WebKitWebContext* web_context, const std::vector<std::pair<std::string, int>>& schemes) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  for (const auto& [scheme, options] : schemes) {
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), OnSchemeRequest, nullptr, nullptr);
    if (options & CEF_SCHEME_OPTION_SECURE)
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    if (options & CEF_SCHEME_OPTION_CORS_ENABLED)
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    if (options & CEF_SCHEME_OPTION_LOCAL)
      webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    if (options & CEF_SCHEME_OPTION_DISPLAY_ISOLATED)
      webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
  }
}

}  // namespace cef_internal

using cef_internal::current_context;

bool CefRegisterSchemeHandlerFactory(const std::string& scheme_name, const std::string& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory) {
  cef_internal::Context* ctx = current_context;
  if (!ctx) return false;
  const std::string scheme = cef_internal::AsciiLower(scheme_name);
  // Both names are lowercased, to match the lowercased scheme and host that FactoryFor is given.
  const std::string host = cef_internal::AsciiLower(domain_name);
  // An https host of the program's own: WebKit keeps https for itself, so
  // the local proxy ends that host's connections and hands its requests
  // to the factory (ServeOwnHttpsHost).
  const bool own_https = scheme == "https" && !host.empty();
  // The proxy is set up before the lock is taken and only when a factory is being registered. If
  // setup fails, nothing is stored. A null factory skips this step and goes straight to removal.
  if (own_https && factory && !cef_internal::ServeOwnHttpsHost(host)) return false;
  std::lock_guard<std::mutex> lock(ctx->schemes_mutex);
  // "https" with a host is always accepted; any other scheme must be in the context's custom
  // scheme list. "https" without a host is accepted only if it was registered as a custom scheme.
  const bool known = own_https || std::any_of(ctx->custom_schemes.begin(), ctx->custom_schemes.end(),
                                              [&](const auto& custom) { return custom.first == scheme; });
  if (!known) return false;
  const std::pair<std::string, std::string> key(scheme, host);
  if (factory)
    ctx->scheme_factories[key] = factory;
  else
    ctx->scheme_factories.erase(key);
  return true;
}

bool CefClearSchemeHandlerFactories() {
  cef_internal::Context* ctx = current_context;
  if (!ctx) return false;
  std::lock_guard<std::mutex> lock(ctx->schemes_mutex);
  // Only the factories are removed; hosts already passed to ServeOwnHttpsHost are not undone here.
  ctx->scheme_factories.clear();
  return true;
}
