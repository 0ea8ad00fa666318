/*
 * Answers requests on the "tovana" scheme for the own origin host. ProcessRequest looks for the
 * own origin followed by "/back" or "/download": "back" becomes a redirect to the main page, and
 * "download" is handed to Download. Download takes the address after "url=", accepts it only if it
 * is http or https with a host, and posts the download to the main browser on the UI thread.
 */
#include "brovix/Tovana/TovanaScheme.h"

#include <glib.h>

#include "brovix/Tovana/AppUtil.h"
#include "cef/cef_task.h"
#include "core/Logger.h"
#include "core/string_util.h"

namespace tovana_scheme {
namespace {

constexpr char kScheme[] = "tovana";
constexpr char kMainPageUrl[] = "http://tests/main.html";

// A substring test, so the origin and path may appear anywhere in the request URL, not only at its
// start.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Only web addresses are downloaded: a link may name anything after "url=".
bool IsWebUrl(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool web =
      scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) && host && *host;
  g_uri_unref(uri);
  return web;
}

void Download(const std::string& request_url) {
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  if (!browser) return;
  const std::wstring wide = Utf8ToWide(request_url);
  const size_t at = wide.find(L"url=");
  if (at == std::wstring::npos) return;
  const std::string url = WideToUtf8(UrlDecodeUtf8(wide.substr(at + 4)));
  if (url.empty()) return;
  if (!IsWebUrl(url)) {
    LOG_WARN("a download link names no web address; nothing is downloaded");
    return;
  }
  // The browser's download starts on the UI thread.
  CefPostTask(TID_UI, CefCreateClosureTask([browser, url] { browser->GetHost()->StartDownload(url); }));
}

}  // namespace

bool ClientSchemeHandler::ProcessRequest(CefRefPtr<CefRequest> request) {
  const std::string url = request->GetURL();
  const std::string origin = tovana::OwnOrigin(kScheme);
  // "/back" is tested first, so a URL naming both paths redirects. This is the only case that
  // returns true.
  if (Contains(url, origin + "/back")) {
    status_ = 301;
    redirect_url_ = kMainPageUrl;
    return true;
  }
  // The download is a side effect. The request itself returns false either way.
  if (Contains(url, origin + "/download")) Download(url);
  return false;
}

void RegisterCustomSchemes(CefSchemeRegistrar* registrar) {
  registrar->AddCustomScheme(kScheme, CEF_SCHEME_OPTION_STANDARD);
}

bool RegisterSchemeHandlerFactory() {
  return CefRegisterSchemeHandlerFactory(kScheme, tovana::OwnOriginHost(), new ClientSchemeHandlerFactory());
}

}  // namespace tovana_scheme
