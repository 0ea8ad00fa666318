/*
 * Maps file names to embedded resource numbers through a fixed table and hands out the bytes
 * behind them. FindResourceIdByName scans the table in order, and LockEmbeddedResource asks the
 * embedded store for a number. LoadBinaryResource and OpenResourceStream chain the two: the first
 * copies the bytes into a string, the second reads them in place. BinaryResourceProvider strips
 * its root URL, puts its prefix in front and opens a stream.
 */
#include "brovix/browser/resource_util.h"

#include <cstring>

#include "resources/embedded_resources.h"

namespace client {
namespace {

// One row of the name-to-number table.
struct ResourceName {
  const char* name;
  int id;
};

// Searched in this order. The pages live under http://tests/ by these names.
const ResourceName kResourceNames[] = {
    {"SSOBridge.js", 131},
    {"IvraBridge.js", 1012},
    {"detect_dynamic_video.js", 1013},
    {"HostControl.js", 1014},
    {"app_info.ini", 1015},
    {"funcs_switch.ini", 1016},
    {"404.html", 1022},
    {"ovmirror.html", 1023},
    {"localmedia.html", 1025},
    {"privacy.html", 1029},
    {"setting.html", 1031},
    {"guide.html", 1035},
    {"ovnote.html", 1036},
    {"main.html", 1033},
    {"tovana.css", 1040},
    {"page_texts.js", 1041},
    // What the host-control dialogs load into other pages.
    {"jlStyle.css", 1046},
    {"jlI18next.js", 1047},
    // The Views windows' menu button and window icon.
    {"menu_icon.1x.png", 1050},
    {"menu_icon.2x.png", 1051},
    {"window_icon.1x.png", 1052},
    {"window_icon.2x.png", 1053},
};

}  // namespace

int FindResourceIdByName(const char* name) {
  // A null name is treated like an unknown one.
  if (name == nullptr) return 0;
  for (const ResourceName& row : kResourceNames) {
    // The match is exact and case-sensitive, and the first matching row wins: "main.html" gives
    // 1033.
    if (std::strcmp(row.name, name) == 0) return row.id;
  }
  return 0;
}

bool LockEmbeddedResource(int id, const unsigned char** start, std::size_t* size) {
  const resources::EmbeddedResource* resource = resources::FindEmbeddedResource(id);
  // A missing resource, null data and a size of zero all count as absent, and then the outputs are
  // not written.
  if (resource == nullptr || resource->data == nullptr || resource->size == 0) return false;
  *start = resource->data;
  *size = resource->size;
  return true;
}

bool LoadBinaryResource(const char* name, std::string& out) {
  const int id = FindResourceIdByName(name);
  if (id == 0) return false;
  const unsigned char* start = nullptr;
  std::size_t size = 0;
  if (!LockEmbeddedResource(id, &start, &size)) return false;
  // Assigned only after both lookups succeed, so on failure out keeps its earlier contents.
  out.assign(reinterpret_cast<const char*>(start), size);
  return true;
}

}  // namespace client

namespace client {

CefRefPtr<CefStreamReader> OpenResourceStream(const char* name) {
  const int id = FindResourceIdByName(name);
  const unsigned char* start = nullptr;
  std::size_t size = 0;
  if (id == 0 || !LockEmbeddedResource(id, &start, &size)) return nullptr;
  // The bytes live as long as the program: read in place, no owner.
  return CefStreamReader::CreateForHandler(new CefByteReadHandler(start, size, nullptr));
}

BinaryResourceProvider::BinaryResourceProvider(const std::string& root_url, const std::string& resource_path_prefix)
    : root_url_(root_url), resource_path_prefix_(resource_path_prefix) {
  // The prefix is made to end in '/', so that joining it to the rest of the URL gives one
  // separator.
  if (!resource_path_prefix_.empty() && resource_path_prefix_.back() != '/') resource_path_prefix_ += '/';
}

bool BinaryResourceProvider::OnRequest(CefRefPtr<CefResourceManager::Request> request) {
  const std::string url = request->url();
  // A URL outside the root is declined outright.
  if (url.compare(0, root_url_.size(), root_url_) != 0) return false;
  std::string relative = url.substr(root_url_.size());
  CefRefPtr<CefResourceHandler> handler;
  if (!relative.empty()) {
    if (!resource_path_prefix_.empty()) relative = resource_path_prefix_ + relative;
    if (CefRefPtr<CefStreamReader> stream = OpenResourceStream(relative.c_str()))
      handler = new CefStreamResourceHandler(request->mime_type_resolver()(url), stream);
  }
  // Always returns true. A null handler from an empty rest or an unknown name continues the
  // request with CEF's next provider.
  request->Continue(handler);
  return true;
}

}  // namespace client
