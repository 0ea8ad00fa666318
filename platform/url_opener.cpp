#include "platform/url_opener.h"

#include <gio/gio.h>

namespace platform {

bool IsWebAddress(const std::string& url) {
  // No blanks or control characters: a handler may split or cut there.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  // The scheme is read by GLib's own parser, so what is checked is what the
  // handler gets; an address needs a host.
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool web = scheme != nullptr &&
                   (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
                   host != nullptr && *host != '\0';
  g_uri_unref(uri);
  return web;
}

bool OpenInWebBrowser(const std::string& url, std::string* error) {
  if (!IsWebAddress(url)) {
    if (error) *error = "not an http or https address";
    return false;
  }
  GError* failure = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &failure)) return true;
  if (error) *error = failure ? failure->message : "unknown error";
  if (failure) g_error_free(failure);
  return false;
}

}  // namespace platform
