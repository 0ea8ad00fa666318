/*
 * Thin wrappers over the dynamic loader that refuse null handles, null names and relative paths
 * before calling dlopen, dlsym or dlclose.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include "platform/machine_info.h"

namespace platform {

void* OpenSharedLibrary(const std::string& absolutePath) {
  if (absolutePath.empty() || absolutePath[0] != '/') return nullptr;
  return dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSharedLibrarySymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

void CloseSharedLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

std::string ProgramFolderFile(const std::string& name) {
  const std::string executable = ExecutablePath();
  const size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return "";
  // Keeps everything up to the last slash, so "/opt/app/bin/tool" with "x.so" gives
  // "/opt/app/bin/x.so".
  return executable.substr(0, slash + 1) + name;
}

}  // namespace platform
