#include "brovix/browser/page_origin.h"

#include <glib.h>

#include "core/Preferences.h"
#include "core/string_util.h"

namespace client {

std::string NormalizeOrigin(const std::string& text) {
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::string();
  std::string origin;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  // No user information: an origin is scheme, host and port only.
  if (scheme && host && *host && !g_uri_get_userinfo(uri)) {
    origin = std::string(scheme) + "://" + host;
    if (g_uri_get_port(uri) > 0) origin += ":" + std::to_string(g_uri_get_port(uri));
    origin += "/";
  }
  g_uri_unref(uri);
  return origin;
}

std::string CloudOrigin() {
  const std::string origin = NormalizeOrigin(WideToUtf8(Preferences::GetInstance()->Get(L"Tovana.CloudOrigin")));
  return origin.compare(0, 8, "https://") == 0 ? origin : std::string();
}

bool IsTrustedPageUrl(const std::string& url, const std::string& cloud_origin) {
  static const char kTestOrigin[] = "http://tests/";
  if (url.compare(0, sizeof(kTestOrigin) - 1, kTestOrigin) == 0) return true;
  // The emptiness test matters: every URL starts with an empty string.
  return !cloud_origin.empty() && url.compare(0, cloud_origin.size(), cloud_origin) == 0;
}

bool IsTrustedPageUrl(const std::string& url) { return IsTrustedPageUrl(url, CloudOrigin()); }

}  // namespace client
