#pragma once
// Extension helpers: which extensions are internal (their files come from
// the embedded resources), their resource paths, manifests, popup page and
// icon. WebKit loads no extensions, so nothing here loads one; the rules
// still answer as the shell expects.
#include <functional>
#include <string>

#include "cef/cef_browser.h"
#include "cef/cef_resource_manager.h"

namespace client {
namespace extension_util {

// The folder internal extension paths are relative to, ending in "/"
// (the program's folder).
std::string GetResourcesPath();
// The path relative to `resources_path` (compared without regard to ASCII
// case) with "\" written as "/".
std::string GetInternalPath(const std::string& extension_path, const std::string& resources_path);
std::string GetInternalPath(const std::string& extension_path);
bool IsInternalExtension(const std::string& extension_path);
// "extensions/" + the internal path.
std::string GetInternalExtensionResourcePath(const std::string& extension_path);
// The internal resource path of an internal extension, else the path as
// given; `internal` (may be null) says which.
std::string GetExtensionResourcePath(const std::string& extension_path, bool* internal);
// The file's bytes: an internal extension's from the embedded resources,
// any other from disk (not on the UI or IO thread).
bool GetExtensionResourceContents(const std::string& extension_path, std::string& contents);

using ManifestCallback = std::function<void(CefRefPtr<CefDictionaryValue> manifest)>;
// Reads an internal extension's embedded manifest on the FILE thread; the
// callback gets it (null when missing or not a JSON object) on the UI thread.
void GetInternalManifest(const std::string& extension_path, ManifestCallback callback);
void RunManifestCallback(ManifestCallback callback, CefRefPtr<CefDictionaryValue> manifest);
// Strict JSON text to a dictionary; null and `error` set otherwise.
CefRefPtr<CefDictionaryValue> ParseManifest(const std::string& text, std::string* error);

// Serves the extension's embedded files under its origin (order 50), on the
// IO thread.
void AddInternalExtensionToResourceManager(CefRefPtr<CefExtension> extension,
                                           CefRefPtr<CefResourceManager> resource_manager);
std::string GetExtensionOrigin(const std::string& extension_id);
// The browser action's popup URL, or "".
std::string GetExtensionURL(CefRefPtr<CefExtension> extension);
// The browser action's icon resource path, or "" (`internal` untouched then).
std::string GetExtensionIconPath(CefRefPtr<CefExtension> extension, bool* internal);

}  // namespace extension_util
}  // namespace client
