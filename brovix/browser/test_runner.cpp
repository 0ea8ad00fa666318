/*
 * Provides helpers for the test pages: text escaping for HTML and script, an alert in a browser's
 * main frame, substring replacement, data URIs, readable names for network error codes, and a URL
 * path check. Each is a free function, and none keeps shared state.
 */
#include "brovix/browser/test_runner.h"

#include <glib.h>

#include "core/string_util.h"

namespace client {
namespace test_runner {

// Only the five markup characters change; every other byte, UTF-8 included, is copied as is, so
// "a<b" becomes "a&lt;b".
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A JSON string is a script string whatever the message holds, and its
// escaped "/" keeps "</script>" out of a page.
std::string AlertScript(const std::string& message) { return "alert(\"" + JsonEscape(message) + "\");"; }

// A null browser does nothing; the script runs in the main frame, with that frame's URL as the
// script's source.
void Alert(CefRefPtr<CefBrowser> browser, const std::string& message) {
  if (!browser) return;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  frame->ExecuteJavaScript(AlertScript(message), frame->GetURL(), 0);
}

// Scanning resumes after each inserted text, so that text is never searched again: replacing "a"
// with "aa" in "aa" gives "aaaa". An empty from returns the copy, since it would match at every
// position.
std::string StringReplace(const std::string& str, const std::string& from, const std::string& to) {
  std::string result = str;
  if (from.empty()) return result;
  size_t pos = 0;
  while ((pos = result.find(from, pos)) != std::string::npos) {
    result.replace(pos, from.size(), to);
    pos += to.size();
  }
  return result;
}

// The base64 output is percent-escaped with no reserved characters allowed, so "hi" becomes "aGk="
// and then "aGk%3D"; both GLib strings are freed after the copy.
std::string GetDataURI(const std::string& data, const std::string& mime_type) {
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
  gchar* escaped = g_uri_escape_string(b64, nullptr, FALSE);
  std::string out = "data:" + mime_type + ";base64," + escaped;
  g_free(escaped);
  g_free(b64);
  return out;
}

std::string GetErrorString(int code) {
  static const struct {
    int code;
    const char* name;
  } kNames[] = {
      {0, "ERR_NONE"},
      {-2, "ERR_FAILED"},
      {-3, "ERR_ABORTED"},
      {-4, "ERR_INVALID_ARGUMENT"},
      {-5, "ERR_INVALID_HANDLE"},
      {-6, "ERR_FILE_NOT_FOUND"},
      {-7, "ERR_TIMED_OUT"},
      {-8, "ERR_FILE_TOO_BIG"},
      {-9, "ERR_UNEXPECTED"},
      {-10, "ERR_ACCESS_DENIED"},
      {-11, "ERR_NOT_IMPLEMENTED"},
      {-100, "ERR_CONNECTION_CLOSED"},
      {-101, "ERR_CONNECTION_RESET"},
      {-102, "ERR_CONNECTION_REFUSED"},
      {-103, "ERR_CONNECTION_ABORTED"},
      {-104, "ERR_CONNECTION_FAILED"},
      {-105, "ERR_NAME_NOT_RESOLVED"},
      {-106, "ERR_INTERNET_DISCONNECTED"},
      {-107, "ERR_SSL_PROTOCOL_ERROR"},
      {-108, "ERR_ADDRESS_INVALID"},
      {-109, "ERR_ADDRESS_UNREACHABLE"},
      {-110, "ERR_SSL_CLIENT_AUTH_CERT_NEEDED"},
      {-111, "ERR_TUNNEL_CONNECTION_FAILED"},
      {-112, "ERR_NO_SSL_VERSIONS_ENABLED"},
      {-113, "ERR_SSL_VERSION_OR_CIPHER_MISMATCH"},
      {-114, "ERR_SSL_RENEGOTIATION_REQUESTED"},
      {-200, "ERR_CERT_COMMON_NAME_INVALID"},
      {-201, "ERR_CERT_DATE_INVALID"},
      {-202, "ERR_CERT_AUTHORITY_INVALID"},
      {-203, "ERR_CERT_CONTAINS_ERRORS"},
      {-204, "ERR_CERT_NO_REVOCATION_MECHANISM"},
      {-205, "ERR_CERT_UNABLE_TO_CHECK_REVOCATION"},
      {-206, "ERR_CERT_REVOKED"},
      {-207, "ERR_CERT_INVALID"},
      {-213, "ERR_CERT_END"},
      {-300, "ERR_INVALID_URL"},
      {-301, "ERR_DISALLOWED_URL_SCHEME"},
      {-302, "ERR_UNKNOWN_URL_SCHEME"},
      {-310, "ERR_TOO_MANY_REDIRECTS"},
      {-311, "ERR_UNSAFE_REDIRECT"},
      {-312, "ERR_UNSAFE_PORT"},
      {-320, "ERR_INVALID_RESPONSE"},
      {-321, "ERR_INVALID_CHUNKED_ENCODING"},
      {-322, "ERR_METHOD_NOT_SUPPORTED"},
      {-323, "ERR_UNEXPECTED_PROXY_AUTH"},
      {-324, "ERR_EMPTY_RESPONSE"},
      {-325, "ERR_RESPONSE_HEADERS_TOO_BIG"},
      {-400, "ERR_CACHE_MISS"},
      {-501, "ERR_INSECURE_RESPONSE"},
  };
  // A linear search of the table; any code not listed yields "UNKNOWN".
  for (const auto& row : kNames)
    if (row.code == code) return row.name;
  return "UNKNOWN";
}

// A prefix match on the parsed path, so path "/a" accepts "/abc"; a URL GLib cannot parse is never
// a test URL.
bool IsTestURL(const std::string& url, const std::string& path) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const std::string url_path = g_uri_get_path(uri);
  g_uri_unref(uri);
  return url_path.compare(0, path.size(), path) == 0;
}

}  // namespace test_runner
}  // namespace client
