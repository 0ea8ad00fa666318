#pragma once
// Page helpers of the shell: an alert in a page, data URIs, load-error names.
#include <string>

#include "cef/cef_browser.h"

namespace client {
namespace test_runner {

// Shows the message in a JavaScript alert of the browser's main frame. The
// message goes into the script as a JSON string, so any text is shown as it
// stands.
void Alert(CefRefPtr<CefBrowser> browser, const std::string& message);
// The script Alert runs for the message.
std::string AlertScript(const std::string& message);
// Text for HTML content or an attribute value.
std::string HtmlEscape(const std::string& text);
// Every occurrence of `from` (not empty) replaced by `to`; inserted text is
// not searched again.
std::string StringReplace(const std::string& str, const std::string& from, const std::string& to);
// "data:<mime>;base64,<data in Base64, URI-escaped>".
std::string GetDataURI(const std::string& data, const std::string& mime_type);
// The name of a load-error code, "UNKNOWN" for codes not in the list.
std::string GetErrorString(int code);
// True when the URL's path begins with `path` (scheme and host not looked at).
bool IsTestURL(const std::string& url, const std::string& path);

}  // namespace test_runner
}  // namespace client
