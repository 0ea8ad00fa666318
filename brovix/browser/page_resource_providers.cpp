#include "brovix/browser/page_resource_providers.h"

#include "core/Preferences.h"
#include "core/string_util.h"
#include "platform/shared_library.h"

namespace client {
namespace {

class FolderProvider : public CefResourceManager::Provider {
 public:
  // `folder` empty: asked anew for each request (the settings' folder may
  // not exist yet when the provider is made).
  FolderProvider(std::string prefix, std::string folder, bool cross_origin, bool empty_translations)
      : prefix_(std::move(prefix)), folder_(std::move(folder)), cross_origin_(cross_origin),
        empty_translations_(empty_translations) {}

  bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
    const std::string url = request->url();
    if (url.compare(0, prefix_.size(), prefix_) != 0) return false;
    const std::string rest = url.substr(prefix_.size());
    if (!IsContainedRelativePath(rest)) return false;
    const std::string folder = folder_.empty() ? NotesFolder() : folder_;
    CefRefPtr<CefStreamReader> stream = folder.empty() ? nullptr : CefStreamReader::CreateForFile(folder + "/" + rest);
    if (!stream && empty_translations_ && rest.find("translation.json") != std::string::npos)
      stream = CefStreamReader::CreateForData("{}", 2);
    if (!stream) return false;
    CefResponse::HeaderMap headers;
    if (cross_origin_) headers.emplace("Access-Control-Allow-Origin", "*");
    request->Continue(new CefStreamResourceHandler(200, "OK", request->mime_type_resolver()(url), headers, stream));
    return true;
  }

 private:
  static std::string NotesFolder() {
    std::string folder = WideToUtf8(Preferences::GetDataPath(L"ovnote"));
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
  }

  const std::string prefix_, folder_;
  const bool cross_origin_, empty_translations_;
};

}  // namespace

bool IsContainedRelativePath(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    return false;
  size_t start = 0;
  for (;;) {
    const size_t end = name.find('/', start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "." || part == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

CefResourceManager::Provider* CreateFileResourceProvider(const std::string& url_prefix) {
  return CreateFileResourceProvider(url_prefix, platform::ProgramFolderFile("static"));
}

CefResourceManager::Provider* CreateFileResourceProvider(const std::string& url_prefix, const std::string& folder) {
  return new FolderProvider(url_prefix, folder, true, true);
}

namespace ovnote {
CefResourceManager::Provider* CreateFileResourceProvider(const std::string& url_prefix) {
  return new FolderProvider(url_prefix, std::string(), false, false);
}
}  // namespace ovnote

}  // namespace client
