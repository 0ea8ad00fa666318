#pragma once
// The pages the client handler makes itself: the load-error page, the
// certificate table shown with a refused certificate, and the SSL
// information page. Every text that comes from outside (URLs, error texts,
// certificate names) is written as HTML text.
#include <string>

#include "cef/cef_browser.h"

namespace client {

// Loads the error page into the frame. `other_info_html` is a fragment of
// this program's own HTML (callers escape outside text into it); empty
// leaves it out.
void LoadErrorPage(CefRefPtr<CefFrame> frame, const std::string& failed_url, int error_code,
                   const std::string& other_info_html);
// The page LoadErrorPage shows.
std::string BuildLoadErrorPage(const std::string& failed_url, int error_code, const std::string& other_info_html);

std::string FormatCertificateTable(CefRefPtr<CefX509Certificate> certificate, int cert_status);
std::string BuildSslInformationPage(const std::string& url, CefRefPtr<CefSSLStatus> ssl_status);
std::string FormatCertStatus(int status);
std::string FormatSslVersion(int version);
std::string FormatContentStatus(int status);
std::string FormatCefTime(const CefTime& time);
std::string FormatBytesBase64(CefRefPtr<CefBinaryValue> value);

}  // namespace client
