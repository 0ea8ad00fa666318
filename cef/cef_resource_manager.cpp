/*
 * Answers page requests from an ordered list of providers. HandleRequest copies the providers, URL
 * filter and MIME resolver under mutex_, filters the URL and strips its query and fragment, then
 * offers a fresh Request to each provider in turn. A provider that takes a request must Continue
 * or Stop it; the caller blocks up to kProviderWait for that. Continuing with no handler passes
 * the request on to the next provider, while Stop ends the search with no handler. The built-in
 * content and directory providers answer with a CefStreamResourceHandler over a memory or file
 * stream.
 */
#include "cef/cef_resource_manager.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// A provider that has taken a request and not continued it by then is
// treated as having passed it on.
constexpr std::chrono::seconds kProviderWait{30};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Matches only the exact URL; the stored url_ was already stripped of its query and fragment when
// it was added.
class ContentProvider : public CefResourceManager::Provider {
 public:
  ContentProvider(std::string url, std::string content, std::string mime)
      : url_(std::move(url)), content_(std::move(content)), mime_(std::move(mime)) {}
  bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
    if (CefResourceManager::GetUrlWithoutQueryOrFragment(request->url()) != url_) return false;
    request->Continue(
        new CefStreamResourceHandler(mime_, CefStreamReader::CreateForData(content_.data(), content_.size())));
    return true;
  }

 private:
  std::string url_, content_, mime_;
};

class DirectoryProvider : public CefResourceManager::Provider {
 public:
  DirectoryProvider(std::string prefix, std::string dir) : prefix_(std::move(prefix)), dir_(std::move(dir)) {
    if (!prefix_.empty() && prefix_.back() != '/') prefix_ += '/';
    if (!dir_.empty() && dir_.back() != '/') dir_ += '/';
  }
  bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
    const std::string url = CefResourceManager::GetUrlWithoutQueryOrFragment(request->url());
    if (url.compare(0, prefix_.size(), prefix_) != 0) return false;
    const std::string rest = url.substr(prefix_.size());
    // Only names below the folder: no parent steps, no absolute paths.
    if (rest.empty() || rest[0] == '/' || ("/" + rest + "/").find("/../") != std::string::npos) return false;
    CefRefPtr<CefStreamReader> stream = CefStreamReader::CreateForFile(dir_ + rest);
    // A file that cannot be opened continues with no handler, so the next provider is asked. The
    // MIME type comes from the URL, not the file path.
    request->Continue(stream ? new CefStreamResourceHandler(request->mime_type_resolver()(url), stream) : nullptr);
    return true;
  }

 private:
  std::string prefix_, dir_;
};

}  // namespace

// Status 200 "OK" with no extra headers.
CefStreamResourceHandler::CefStreamResourceHandler(const std::string& mime_type, CefRefPtr<CefStreamReader> stream)
    : CefStreamResourceHandler(200, "OK", mime_type, {}, std::move(stream)) {}

CefStreamResourceHandler::CefStreamResourceHandler(int status_code, const std::string& status_text,
                                                   const std::string& mime_type, CefResponse::HeaderMap header_map,
                                                   CefRefPtr<CefStreamReader> stream)
    : status_(status_code),
      status_text_(status_text),
      mime_type_(mime_type),
      headers_(std::move(header_map)),
      stream_(std::move(stream)) {}

void CefStreamResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length) {
  response->SetStatus(status_);
  response->SetStatusText(status_text_);
  response->SetMimeType(mime_type_);
  response->SetHeaderMap(headers_);
  // -1 leaves the length unknown, so the body runs until ReadResponse returns false.
  length = -1;
}

bool CefStreamResourceHandler::ReadResponse(void* out, int bytes_to_read, int& bytes_read) {
  bytes_read = 0;
  if (!stream_ || bytes_to_read <= 0) return false;
  // Reads bytes of size 1, so the count returned is the byte count; zero (end of stream or an
  // error) ends the body.
  bytes_read = static_cast<int>(stream_->Read(out, 1, static_cast<size_t>(bytes_to_read)));
  return bytes_read > 0;
}

// The first answer wins; any later Continue or Stop is ignored. The waiter is woken after the lock
// is released.
void CefResourceManager::Request::Continue(CefRefPtr<CefResourceHandler> handler) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (answered_) return;
    answered_ = true;
    handler_ = std::move(handler);
  }
  cv_.notify_all();
}

void CefResourceManager::Request::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (answered_) return;
    // stopped_ tells HandleRequest to give up rather than ask the next provider.
    answered_ = stopped_ = true;
  }
  cv_.notify_all();
}

// By default URLs pass through unchanged and MIME types come from GetMimeType.
CefResourceManager::CefResourceManager()
    : filter_([](const std::string& url) { return url; }), resolver_(&CefResourceManager::GetMimeType) {}

void CefResourceManager::AddContentProvider(const std::string& url, const std::string& content,
                                            const std::string& mime_type, int order, const std::string& identifier) {
  AddProvider(new ContentProvider(GetUrlWithoutQueryOrFragment(url), content, mime_type), order, identifier);
}

void CefResourceManager::AddDirectoryProvider(const std::string& url_path, const std::string& directory_path, int order,
                                              const std::string& identifier) {
  AddProvider(new DirectoryProvider(url_path, directory_path), order, identifier);
}

void CefResourceManager::AddProvider(Provider* provider, int order, const std::string& identifier) {
  // The manager takes ownership through a shared_ptr, so a provider still running for an earlier
  // request outlives its removal.
  if (!provider) return;
  std::lock_guard<std::mutex> lock(mutex_);
  providers_.push_back(Entry{order, sequence_++, identifier, std::shared_ptr<Provider>(provider)});
  // Sorted by order, then by the sequence of adding, so equal orders keep insertion order: A(0),
  // B(-1), C(0) are asked as B, A, C.
  std::stable_sort(providers_.begin(), providers_.end(), [](const Entry& a, const Entry& b) {
    return a.order != b.order ? a.order < b.order : a.sequence < b.sequence;
  });
}

void CefResourceManager::RemoveProviders(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only later requests see the removal; a HandleRequest already running keeps its copy of the
  // list.
  providers_.erase(
      std::remove_if(providers_.begin(), providers_.end(), [&](const Entry& e) { return e.identifier == identifier; }),
      providers_.end());
}

void CefResourceManager::RemoveAllProviders() {
  std::lock_guard<std::mutex> lock(mutex_);
  providers_.clear();
}

void CefResourceManager::SetUrlFilter(UrlFilter filter) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A null filter restores the identity filter; a null resolver below restores GetMimeType.
  filter_ = filter ? std::move(filter) : [](const std::string& url) { return url; };
}

void CefResourceManager::SetMimeTypeResolver(MimeTypeResolver resolver) {
  std::lock_guard<std::mutex> lock(mutex_);
  resolver_ = resolver ? std::move(resolver) : MimeTypeResolver(&CefResourceManager::GetMimeType);
}

CefRefPtr<CefResourceHandler> CefResourceManager::HandleRequest(const std::string& url, const std::string& method) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod(method);
  return HandleRequest(request);
}

CefRefPtr<CefResourceHandler> CefResourceManager::HandleRequest(CefRefPtr<CefRequest> page_request) {
  std::vector<Entry> providers;
  UrlFilter filter;
  MimeTypeResolver resolver;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Providers then run without the lock, so one may add or remove providers while answering.
    providers = providers_;
    filter = filter_;
    resolver = resolver_;
  }
  // Each provider sees the filtered URL without query or fragment, but also gets the page's own
  // request.
  const std::string filtered = GetUrlWithoutQueryOrFragment(filter(page_request->GetURL()));
  for (const Entry& entry : providers) {
    CefRefPtr<Request> request = new Request();
    request->url_ = filtered;
    request->request_ = page_request;
    request->filter_ = filter;
    request->resolver_ = resolver;
    // False means the provider declined; it then must not answer this Request.
    if (!entry.provider->OnRequest(request)) continue;
    std::unique_lock<std::mutex> lock(request->mutex_);
    // A provider that answers inside OnRequest satisfies the wait at once. One that never answers
    // within 30 seconds leaves answered_ false and handler_ null, so the next provider is asked.
    request->cv_.wait_for(lock, kProviderWait, [&] { return request->answered_; });
    if (request->stopped_) return nullptr;
    if (request->handler_) return request->handler_;
  }
  // No provider answered with a handler.
  return nullptr;
}

std::string CefResourceManager::GetUrlWithoutQueryOrFragment(const std::string& url) {
  // Cuts at the first "?" or "#", whichever comes first: "a?b#c" and "a#c?b" both give "a".
  const size_t end = url.find_first_of("?#");
  return end == std::string::npos ? url : url.substr(0, end);
}

std::string CefResourceManager::GetMimeType(const std::string& url) {
  static const std::map<std::string, std::string> kTypes = {
      {"html", "text/html"},        {"htm", "text/html"},     {"js", "text/javascript"}, {"css", "text/css"},
      {"json", "application/json"}, {"png", "image/png"},     {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"svg", "image/svg+xml"}, {"ico", "image/x-icon"},   {"txt", "text/plain"},
      {"ini", "text/plain"},        {"woff", "font/woff"},    {"woff2", "font/woff2"},   {"ttf", "font/ttf"},
      {"mp4", "video/mp4"},         {"mp3", "audio/mpeg"},    {"xml", "text/xml"},       {"webp", "image/webp"}};
  const std::string path = GetUrlWithoutQueryOrFragment(url);
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "text/html";
  // The extension is matched case-blind, so "/x/IMG.PNG?q" gives "image/png". An unknown or empty
  // extension ("a.") gives "application/octet-stream".
  auto it = kTypes.find(Lower(path.substr(dot + 1)));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}
