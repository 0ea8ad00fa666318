#pragma once
// Providers of the product's files for the resource manager: the program's
// "static" folder, the receiver's theme and the notes page's folder. Each
// serves a URL under its prefix from the file of the same relative name
// (taken as it stands, escapes included); names that would leave the folder
// are declined.
#include <functional>
#include <string>

#include "cef/cef_resource_manager.h"

namespace client {

// Files of `folder` (default: "static" beside the executable), with the
// header Access-Control-Allow-Origin "*"; a missing "translation.json" is
// answered with "{}".
CefResourceManager::Provider* CreateFileResourceProvider(const std::string& url_prefix);
CefResourceManager::Provider* CreateFileResourceProvider(const std::string& url_prefix, const std::string& folder);

// Translations by language, "<language>/<namespace>.json" under the prefix,
// with the header Access-Control-Allow-Origin "*". The program ships its
// texts in one language, in the "static" folder's "lang", and answers with
// them for every language.
CefResourceManager::Provider* CreateLocaleResourceProvider(const std::string& url_prefix);
CefResourceManager::Provider* CreateLocaleResourceProvider(const std::string& url_prefix, const std::string& folder);

// Where the theme provider finds a theme file: a fresh copy of the bytes of
// `name` (a relative name as in the URL), false when the theme has no such
// file. The application host installs its theme store at start-up; until
// then, and with an empty function, the provider declines every request.
// Called on the IO thread.
using ThemeFileLookup = std::function<bool(const std::string& name, std::string* data)>;
void SetThemeFileLookup(ThemeFileLookup lookup);

// Theme files, with the header Access-Control-Allow-Origin "*".
CefResourceManager::Provider* CreateThemeFileResourceProvider(const std::string& url_prefix);

namespace ovnote {
// Files of the notes folder ("ovnote" in the settings' data folder), without
// the cross-origin header: only our own pages may read them.
CefResourceManager::Provider* CreateFileResourceProvider(const std::string& url_prefix);
}  // namespace ovnote

// True for a relative name that stays inside its folder: '/'-separated
// parts, none of them empty, "." or "..", and no backslash or NUL.
bool IsContainedRelativePath(const std::string& name);

}  // namespace client
