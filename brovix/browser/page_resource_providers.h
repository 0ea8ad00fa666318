#pragma once
// Providers of the product's files for the resource manager: the program's
// "static" folder and the notes page's folder. Each serves a URL under its
// prefix from the file of the same relative name; names that would leave the
// folder are declined.
#include <string>

#include "cef/cef_resource_manager.h"

namespace client {

// Files of `folder` (default: "static" beside the executable), with the
// header Access-Control-Allow-Origin "*"; a missing "translation.json" is
// answered with "{}".
CefResourceManager::Provider* CreateFileResourceProvider(const std::string& url_prefix);
CefResourceManager::Provider* CreateFileResourceProvider(const std::string& url_prefix, const std::string& folder);

namespace ovnote {
// Files of the notes folder ("ovnote" in the settings' data folder).
CefResourceManager::Provider* CreateFileResourceProvider(const std::string& url_prefix);
}  // namespace ovnote

// True for a relative name that stays inside its folder: not empty, no
// leading "/", no "." or ".." part, no backslash or NUL.
bool IsContainedRelativePath(const std::string& name);

}  // namespace client
