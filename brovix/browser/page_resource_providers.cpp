/*
 * Resource-manager providers that answer a URL under a fixed prefix with bytes found by the rest
 * of the URL. RelativeNameProvider does the shared work: it matches the prefix, checks containment
 * with IsContainedRelativePath, takes a stream from the subclass's Open and wraps it in a 200
 * response, adding the wildcard cross-origin header when asked. Any miss returns false, so the
 * manager tries its next provider. FolderProvider reads files from a fixed folder or one asked
 * anew for each request, and LocaleProvider reads the folder's "lang" directory. ThemeFileProvider
 * asks the lookup function that SetThemeFileLookup swaps under a mutex.
 */
#include "brovix/browser/page_resource_providers.h"

#include <memory>
#include <mutex>

#include "core/Preferences.h"
#include "core/string_util.h"
#include "platform/shared_library.h"

namespace client {
namespace {

// Answers a URL under its prefix with the bytes found for the rest of the
// URL, or declines.
class RelativeNameProvider : public CefResourceManager::Provider {
 public:
  RelativeNameProvider(std::string prefix, bool cross_origin)
      : prefix_(std::move(prefix)), cross_origin_(cross_origin) {}

  bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
    const std::string url = request->url();
    if (url.compare(0, prefix_.size(), prefix_) != 0) return false;
    const std::string rest = url.substr(prefix_.size());
    // Names that could climb out of the folder are refused here, before any subclass sees them, so
    // each Open can join the rest to a path as it stands.
    if (!IsContainedRelativePath(rest)) return false;
    CefRefPtr<CefStreamReader> stream = Open(rest);
    if (!stream) return false;
    CefResponse::HeaderMap headers;
    if (cross_origin_) headers.emplace("Access-Control-Allow-Origin", "*");
    request->Continue(new CefStreamResourceHandler(200, "OK", request->mime_type_resolver()(url), headers, stream));
    return true;
  }

 protected:
  // The bytes for a contained relative name, or null.
  virtual CefRefPtr<CefStreamReader> Open(const std::string& rest) = 0;

 private:
  const std::string prefix_;
  const bool cross_origin_;
};

class FolderProvider : public RelativeNameProvider {
 public:
  // `folder` empty: asked anew for each request (the settings' folder may
  // not exist yet when the provider is made).
  FolderProvider(std::string prefix, std::string folder, bool cross_origin, bool empty_translations)
      : RelativeNameProvider(std::move(prefix), cross_origin),
        folder_(std::move(folder)),
        empty_translations_(empty_translations) {}

 protected:
  CefRefPtr<CefStreamReader> Open(const std::string& rest) override {
    // An empty folder_ reads the notes folder from the settings on each request; when that is
    // empty too, nothing is opened.
    const std::string folder = folder_.empty() ? NotesFolder() : folder_;
    CefRefPtr<CefStreamReader> stream = folder.empty() ? nullptr : CefStreamReader::CreateForFile(folder + "/" + rest);
    // With a missing file and the fallback on, any name containing "translation.json" gets an
    // empty JSON object, so the page's translation load succeeds with no texts.
    if (!stream && empty_translations_ && rest.find("translation.json") != std::string::npos)
      stream = CefStreamReader::CreateForData("{}", 2);
    return stream;
  }

 private:
  // Trailing slashes are trimmed so that Open's "/" join gives one separator: "/data/ovnote/"
  // becomes "/data/ovnote".
  static std::string NotesFolder() {
    std::string folder = WideToUtf8(Preferences::GetDataPath(L"ovnote"));
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
  }

  const std::string folder_;
  const bool empty_translations_;
};

class LocaleProvider : public RelativeNameProvider {
 public:
  LocaleProvider(std::string prefix, std::string folder)
      : RelativeNameProvider(std::move(prefix), true), folder_(std::move(folder)) {}

 protected:
  CefRefPtr<CefStreamReader> Open(const std::string& rest) override {
    // Exactly a language and a file name.
    const size_t slash = rest.find('/');
    // Exactly one slash is required. "de/common.json" opens lang/common.json, while "common.json"
    // and "de/x/common.json" give null. The language part is dropped, so every language gets the
    // same file.
    if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos) return nullptr;
    return CefStreamReader::CreateForFile(folder_ + "/lang/" + rest.substr(slash + 1));
  }

 private:
  const std::string folder_;
};

// Guards only the swap of the pointer. Readers copy the shared_ptr under the lock and then call
// the lookup unlocked, so a replacement during a request keeps the old function alive until that
// call returns.
std::mutex g_theme_lookup_lock;
std::shared_ptr<const ThemeFileLookup> g_theme_lookup;  // under g_theme_lookup_lock

std::shared_ptr<const ThemeFileLookup> CurrentThemeLookup() {
  std::lock_guard<std::mutex> lock(g_theme_lookup_lock);
  return g_theme_lookup;
}

class ThemeFileProvider : public RelativeNameProvider {
 public:
  explicit ThemeFileProvider(std::string prefix) : RelativeNameProvider(std::move(prefix), true) {}

 protected:
  CefRefPtr<CefStreamReader> Open(const std::string& rest) override {
    const std::shared_ptr<const ThemeFileLookup> lookup = CurrentThemeLookup();
    std::string data;
    // Declines when no lookup is installed, when the installed function is empty, or when it
    // reports no such file.
    if (!lookup || !*lookup || !(*lookup)(rest, &data)) return nullptr;
    return CefStreamReader::CreateForData(data.data(), data.size());
  }
};

}  // namespace

void SetThemeFileLookup(ThemeFileLookup lookup) {
  // The shared_ptr is built before the lock is taken, so the mutex is held only for the
  // assignment.
  auto shared = std::make_shared<const ThemeFileLookup>(std::move(lookup));
  std::lock_guard<std::mutex> lock(g_theme_lookup_lock);
  g_theme_lookup = std::move(shared);
}

CefResourceManager::Provider* CreateThemeFileResourceProvider(const std::string& url_prefix) {
  return new ThemeFileProvider(url_prefix);
}

bool IsContainedRelativePath(const std::string& name) {
  if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = name.find('/', start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Each '/'-separated part is checked: "a/b.css" passes, while "/a", "a//b", "a/" and "../x"
    // fail on an empty or dot part, and so does an empty name.
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

CefResourceManager::Provider* CreateFileResourceProvider(const std::string& url_prefix) {
  // The one-argument form serves the "static" folder beside the executable.
  return CreateFileResourceProvider(url_prefix, platform::ProgramFolderFile("static"));
}

CefResourceManager::Provider* CreateFileResourceProvider(const std::string& url_prefix, const std::string& folder) {
  // Both the cross-origin header and the "translation.json" fallback are on for these files.
  return new FolderProvider(url_prefix, folder, true, true);
}

CefResourceManager::Provider* CreateLocaleResourceProvider(const std::string& url_prefix) {
  return CreateLocaleResourceProvider(url_prefix, platform::ProgramFolderFile("static"));
}

CefResourceManager::Provider* CreateLocaleResourceProvider(const std::string& url_prefix, const std::string& folder) {
  return new LocaleProvider(url_prefix, folder);
}

namespace ovnote {
// The empty folder makes each request read the notes folder from the settings, and there is no
// translation fallback.
CefResourceManager::Provider* CreateFileResourceProvider(const std::string& url_prefix) {
  // The notes are pictures of what the user showed: with the cross-origin
  // header any web site the user opens could read them.
  return new FolderProvider(url_prefix, std::string(), false, false);
}
}  // namespace ovnote

}  // namespace client
