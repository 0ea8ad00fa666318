// The resource manager's filter and providers, and the request-dump page.
#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "brovix/browser/page_resource_providers.h"
#include "brovix/browser/resource_util.h"
#include "brovix/browser/test_runner.h"
#include "cef/cef_task.h"

namespace client {
namespace test_runner {
namespace {

constexpr char kTestOrigin[] = "http://tests/";
constexpr char kSecureTestOrigin[] = "https://tests/";
constexpr char kNotesPrefix[] = "http://tests/ovnote/";

// Answers the dump page URL with what the request carried.
class RequestDumpResourceProvider : public CefResourceManager::Provider {
 public:
  explicit RequestDumpResourceProvider(const std::string& url) : url_(url) {}
  bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
    if (request->url() != url_) return false;
    CefResponse::HeaderMap headers;
    CefRefPtr<CefStreamReader> page = GetDumpResponse(request->request(), headers);
    request->Continue(new CefStreamResourceHandler(200, "OK", "text/html", headers, page));
    return true;
  }

 private:
  const std::string url_;
};

}  // namespace

std::string RequestUrlFilter(const std::string& url) {
  if (url.compare(0, sizeof(kTestOrigin) - 1, kTestOrigin) != 0) return url;
  size_t suffix = url.find('?');
  if (suffix == std::string::npos) suffix = url.find('#');
  const std::string base = suffix == std::string::npos ? url : url.substr(0, suffix);
  const std::string rest = suffix == std::string::npos ? std::string() : url.substr(suffix);
  const size_t slash = base.rfind('/');
  if (slash == std::string::npos || base.find('.', slash) != std::string::npos) return url;
  return base + ".html" + rest;
}

std::string DumpRequestContents(CefRefPtr<CefRequest> request) {
  std::string out = "URL: " + request->GetURL() + "\nMethod: " + request->GetMethod();
  CefRequest::HeaderMap headers;
  request->GetHeaderMap(headers);
  if (!headers.empty()) {
    out += "\nHeaders:";
    for (const auto& [name, value] : headers) out += "\n\t" + name + ": " + value;
  }
  CefRefPtr<CefPostData> post_data = request->GetPostData();
  if (post_data && post_data->GetElementCount() > 0) {
    out += "\nPost Data:";
    CefPostData::ElementVector elements;
    post_data->GetElements(elements);
    for (const CefRefPtr<CefPostDataElement>& element : elements) {
      if (element->GetType() == CefPostDataElement::PDE_TYPE_BYTES)
        out += "\n\tBytes: " + (element->GetBytesCount() == 0 ? std::string("(empty)") : element->GetBytes());
      else if (element->GetType() == CefPostDataElement::PDE_TYPE_FILE)
        out += "\n\tFile: " + element->GetFile();
    }
  }
  return out;
}

CefRefPtr<CefStreamReader> GetDumpResponse(CefRefPtr<CefRequest> request, CefResponse::HeaderMap& response_headers) {
  std::string origin;
  CefRequest::HeaderMap headers;
  request->GetHeaderMap(headers);
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "origin") {
      origin = value;
      break;
    }
  }
  if (!origin.empty() && origin.compare(0, sizeof(kTestOrigin) - 1, kTestOrigin) == 0) {
    response_headers.emplace("Access-Control-Allow-Origin", origin);
    response_headers.emplace("Access-Control-Allow-Headers", "My-Custom-Header");
  }
  // The request's text comes from the page: it is shown, never run.
  const std::string page =
      "<html><body bgcolor=\"white\"><pre>" + HtmlEscape(DumpRequestContents(request)) + "</pre></body></html>";
  return CefStreamReader::CreateForData(page.data(), page.size());
}

void SetupResourceManager(CefRefPtr<CefResourceManager> resource_manager) {
  if (!resource_manager) return;
  if (!CefCurrentlyOn(TID_IO) &&
      CefPostTask(TID_IO, CefCreateClosureTask([resource_manager] { SetupResourceManager(resource_manager); })))
    return;
  // Off the IO thread with the layer not running (tests, start-up), the
  // manager is filled at once: it guards its own lists.
  resource_manager->SetUrlFilter(&RequestUrlFilter);
  resource_manager->AddProvider(new RequestDumpResourceProvider(std::string(kTestOrigin) + "request.html"), 0,
                                std::string());
  // A theme file shadows an embedded page of its name, an embedded page a
  // file of the static folder; notes come last.
  resource_manager->AddProvider(CreateThemeFileResourceProvider(kTestOrigin), 99, std::string());
  resource_manager->AddProvider(CreateThemeFileResourceProvider(kSecureTestOrigin), 99, std::string());
  resource_manager->AddProvider(new BinaryResourceProvider(kTestOrigin, std::string()), 100, std::string());
  // The cloud's pages are https, and a secure page loads nothing over http:
  // the two bridge scripts, and what the host-control dialogs load into
  // whatever page is shown, are served over https as well.
  const struct {
    const char* name;
    const char* mime_type;
  } secure_files[] = {
      {"IvraBridge.js", "application/javascript"},
      {"SSOBridge.js", "application/javascript"},
      {"jlStyle.css", "text/css"},
      {"jlI18next.js", "application/javascript"},
  };
  for (const auto& file : secure_files) {
    std::string text;
    if (LoadBinaryResource(file.name, text))
      resource_manager->AddContentProvider(std::string(kSecureTestOrigin) + file.name, text, file.mime_type, 100,
                                           std::string());
  }
  // Their texts: the program's, for any language.
  resource_manager->AddProvider(CreateLocaleResourceProvider(std::string(kSecureTestOrigin) + "locales/"), 100,
                                std::string());
  // Debian's own copies of the libraries the pages load (jQuery, Bootstrap).
  resource_manager->AddProvider(
      CreateFileResourceProvider(std::string(kTestOrigin) + "javascript/", "/usr/share/javascript"), 101,
      std::string());
  resource_manager->AddProvider(CreateFileResourceProvider(kTestOrigin), 101, std::string());
  resource_manager->AddProvider(CreateFileResourceProvider(kSecureTestOrigin), 101, std::string());
  resource_manager->AddProvider(ovnote::CreateFileResourceProvider(kNotesPrefix), 102, std::string());
}

CefRefPtr<CefResponseFilter> GetResourceResponseFilter(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                       CefRefPtr<CefRequest>, CefRefPtr<CefResponse>) {
  return nullptr;
}

namespace {

std::mutex g_makers_mutex;
std::vector<MessageHandlerMaker>& Makers() {
  static std::vector<MessageHandlerMaker> makers;
  return makers;
}

}  // namespace

void AddMessageHandlerMaker(MessageHandlerMaker maker) {
  std::lock_guard<std::mutex> lock(g_makers_mutex);
  Makers().push_back(std::move(maker));
}

void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers) {
  handlers.insert(new PromptHandler());
  std::lock_guard<std::mutex> lock(g_makers_mutex);
  for (const MessageHandlerMaker& maker : Makers()) {
    if (CefMessageRouterBrowserSide::Handler* handler = maker()) handlers.insert(handler);
  }
}

}  // namespace test_runner
}  // namespace client
