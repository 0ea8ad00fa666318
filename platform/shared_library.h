#pragma once
// Libraries of our own that the program loads at run time and binds by name.
#include <string>

namespace platform {

// Loads the library at an absolute path (never through the search path):
// every symbol resolved now, none made visible to libraries loaded later.
// Null when the path is not absolute or the library cannot be loaded.
void* OpenSharedLibrary(const std::string& absolutePath);

// The address of an exported symbol; null when the library lacks it.
void* FindSharedLibrarySymbol(void* library, const char* name);

// Gives back one reference taken by OpenSharedLibrary; null is ignored.
void CloseSharedLibrary(void* library);

// The named file in the folder of the running executable; "" when that
// folder is unknown.
std::string ProgramFolderFile(const std::string& name);

}  // namespace platform
