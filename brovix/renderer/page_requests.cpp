#include "brovix/renderer/page_requests.h"

#include <unistd.h>

#include <cstring>

#include "brovix/renderer/url_divert.h"
#include "cef/url_fetch_relay.h"

namespace client {
namespace {

std::string g_socket_path;
int g_connection = -1;  // the page thread's, kept between requests

bool IsHttp(const char* uri) {
  return uri && (g_ascii_strncasecmp(uri, "http://", 7) == 0 || g_ascii_strncasecmp(uri, "https://", 8) == 0);
}

// The program's serialized answer to `question`, over the kept connection;
// false when there is none. A kept connection found gone before the
// question could be put is made again once; a question put and not
// answered in time (15 s, the connection's receive limit) is not put again.
bool Ask(const std::string& question, std::string* answer) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool kept = g_connection >= 0;
    if (!kept) g_connection = ConnectToRelay(g_socket_path);
    if (g_connection < 0) return false;
    const bool put = cef_internal::WriteMessage(g_connection, question);
    if (put && cef_internal::ReadMessage(g_connection, cef_internal::kRequestMaxMessage, answer)) return true;
    // Gone or late: an answer that comes after all must not be taken for
    // the next question's.
    ::close(g_connection);
    g_connection = -1;
    if (put || !kept) return false;
  }
  return false;
}

void AddHeader(const char* name, const char* value, gpointer builder) {
  g_variant_builder_add(static_cast<GVariantBuilder*>(builder), "(ss)", name, value);
}

// The page's own navigation of its main frame: the address the page is
// loading (WebKit names it before it asks for it), or the one a redirect
// of it came from.
bool LoadsMainFrame(WebKitWebPage* page, const char* uri, WebKitURIResponse* redirected) {
  const char* page_uri = webkit_web_page_get_uri(page);
  const char* from = redirected ? webkit_uri_response_get_uri(redirected) : nullptr;
  return page_uri && (std::strcmp(page_uri, uri) == 0 || (from && std::strcmp(page_uri, from) == 0));
}

// True cancels the request.
gboolean OnSendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (!IsHttp(uri)) return FALSE;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* method = webkit_uri_request_get_http_method(request);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(ss)"));
  if (headers) soup_message_headers_foreach(headers, AddHeader, &list);
  const char* page_uri = webkit_web_page_get_uri(page);
  GVariant* question = g_variant_ref_sink(g_variant_new("(tbsss@a(ss))", webkit_web_page_get_id(page),
                                                        LoadsMainFrame(page, uri, redirected), page_uri ? page_uri : "",
                                                        uri, method ? method : "GET", g_variant_builder_end(&list)));
  std::string out(g_variant_get_size(question), '\0');
  g_variant_store(question, &out[0]);
  g_variant_unref(question);
  // A request nobody approved is not sent: without the program's answer it
  // fails.
  std::string data;
  if (!Ask(out, &data)) return TRUE;
  GBytes* bytes = g_bytes_new(data.data(), data.size());
  GVariant* answer =
      g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(cef_internal::kRequestDecisionType), bytes, FALSE));
  g_bytes_unref(bytes);
  guchar verdict = cef_internal::kRequestAsMade;
  GVariantIter* changed = nullptr;
  g_variant_get(answer, "(ya(ss))", &verdict, &changed);
  if (verdict == cef_internal::kRequestNewHeaders && headers) {
    soup_message_headers_clear(headers);
    const gchar *name = nullptr, *value = nullptr;
    while (g_variant_iter_next(changed, "(&s&s)", &name, &value))
      if (*name) soup_message_headers_append(headers, name, value);
  }
  g_variant_iter_free(changed);
  g_variant_unref(answer);
  return verdict == cef_internal::kRequestCancelled;
}

}  // namespace

void SetPageRequestSocket(const std::string& path) { g_socket_path = path; }

void WatchPageRequests(WebKitWebPage* page) {
  if (!g_socket_path.empty()) g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
}

}  // namespace client
