#pragma once
// The shell's test runner: page helpers (an alert in a page, data URIs,
// load-error names), the resource manager every client handler fills, the
// cefQuery handlers, and the developer test commands.
#include <functional>
#include <set>
#include <string>

#include "cef/cef_browser.h"
#include "cef/cef_message_router.h"
#include "cef/cef_response_filter.h"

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

// The pages' resources under http://tests/ (and https://tests/): the URL
// filter and the providers, in their order. From any thread.
void SetupResourceManager(CefRefPtr<CefResourceManager> resource_manager);
// A page named without an extension is its ".html" file; the query and
// fragment are kept.
std::string RequestUrlFilter(const std::string& url);
// The dump page's text for a request (URL as requested, method, headers,
// posted data).
std::string DumpRequestContents(CefRefPtr<CefRequest> request);
// The dump page (HTML-escaped text) and its cross-origin headers.
CefRefPtr<CefStreamReader> GetDumpResponse(CefRefPtr<CefRequest> request, CefResponse::HeaderMap& response_headers);
// The filter over a response's body: none, for every response; the pages
// and scripts are served as they are.
CefRefPtr<CefResponseFilter> GetResourceResponseFilter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                       CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response);

// The cefQuery handlers of a client handler's router, owned by the set: the
// prompt handler and one of each kind the application host added.
void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers);
// Makes one handler for a router; the application host adds its makers at
// start-up, before the first browser.
using MessageHandlerMaker = std::function<CefMessageRouterBrowserSide::Handler*()>;
void AddMessageHandlerMaker(MessageHandlerMaker maker);

// Answers "Prompt.<type>:<value>" queries of the prompt commands.
class PromptHandler : public CefMessageRouterBrowserSide::Handler {
 public:
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t query_id, const std::string& request,
               bool persistent, CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override;
  static void SetFPS(CefRefPtr<CefBrowser> browser, int fps);
  static void SetDSF(CefRefPtr<CefBrowser> browser, float dsf);
};

// Test command numbers.
enum TestCommand {
  ID_TESTS_GETSOURCE = 32700,
  ID_TESTS_GETTEXT,
  ID_TESTS_OTHER_TESTS,
  ID_TESTS_PLUGIN_INFO,
  ID_TESTS_WINDOW_NEW,
  ID_TESTS_WINDOW_POPUP,
  ID_TESTS_PRINT,
  ID_TESTS_REQUEST,
  ID_TESTS_TRACING_BEGIN,
  ID_TESTS_TRACING_END,
  ID_TESTS_ZOOM_IN,
  ID_TESTS_ZOOM_OUT,
  ID_TESTS_ZOOM_RESET,
  ID_TESTS_OSR_FPS,
  ID_TESTS_OSR_DSF,
  ID_TESTS_PRINT_TO_PDF,
  ID_TESTS_MUTE_AUDIO,
  ID_TESTS_UNMUTE_AUDIO,
};

// Carries out a test command on the browser (null or an unknown number: none).
void RunTest(CefRefPtr<CefBrowser> browser, int id);
void ModifyZoom(CefRefPtr<CefBrowser> browser, double delta);
// The prompt script for a type, label and default value.
std::string PromptScript(const std::string& type, const std::string& label, const std::string& default_value);
void Prompt(CefRefPtr<CefBrowser> browser, const std::string& type, const std::string& label,
            const std::string& default_value);
void PromptFPS(CefRefPtr<CefBrowser> browser);
void PromptDSF(CefRefPtr<CefBrowser> browser);
void MuteAudio(CefRefPtr<CefBrowser> browser, bool mute);
// Asks for a file (in the download folder by default) and prints the page
// into it as a PDF; the outcome is told in an alert.
void PrintToPDF(CefRefPtr<CefBrowser> browser);
// Starts a trace of all of the browser layer's events.
void BeginTracing();
// Asks for a file (trace.txt in the download folder by default) and ends the
// trace into it; the outcome is told in an alert. A dialog closed without a
// file drops the trace.
void EndTracing(CefRefPtr<CefBrowser> browser);
// The source and text pages: "<" and ">" escaped.
std::string SourcePage(const std::string& label, const std::string& text);

}  // namespace test_runner
}  // namespace client
