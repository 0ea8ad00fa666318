#include "brovix/browser/resource_util.h"

#include <cstring>

#include "resources/embedded_resources.h"

namespace client {
namespace {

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
    {"main.html", 1033},
};

}  // namespace

int FindResourceIdByName(const char* name) {
  if (name == nullptr) return 0;
  for (const ResourceName& row : kResourceNames) {
    if (std::strcmp(row.name, name) == 0) return row.id;
  }
  return 0;
}

bool LockEmbeddedResource(int id, const unsigned char** start, std::size_t* size) {
  const resources::EmbeddedResource* resource = resources::FindEmbeddedResource(id);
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
  out.assign(reinterpret_cast<const char*>(start), size);
  return true;
}

}  // namespace client
