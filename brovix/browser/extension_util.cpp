/*
 * Decides which extensions are internal by comparing their path with the program folder, and maps
 * them onto the "extensions/" subtree of the embedded resources; other extensions keep their disk
 * paths. Manifests are parsed from strict JSON and converted recursively into CEF dictionaries,
 * and the browser action's popup and icon are read from such a dictionary. The thread-bound steps
 * re-post themselves. Manifest loading runs on the FILE thread and answers on the UI thread, and
 * resource registration runs on the IO thread.
 */
#include "brovix/browser/extension_util.h"

#include <json/json.h>

#include <algorithm>
#include <memory>

#include "brovix/browser/file_util.h"
#include "brovix/browser/resource_util.h"
#include "cef/cef_task.h"
#include "core/BoundedJson.h"
#include "core/Logger.h"
#include "platform/shared_library.h"

namespace client {
namespace extension_util {
namespace {

// Folder names, relative to the resources path, whose contents are served from embedded resources.
const char* const kInternalExtensions[] = {"set_page_color"};
constexpr char kInternalFolder[] = "extensions/";
constexpr char kManifest[] = "manifest.json";
constexpr int kExtensionProviderOrder = 50;

std::string Lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Declared ahead because ToValue and ToDictionary call each other.
CefValueData ToValue(const Json::Value& v, int depth);

CefRefPtr<CefDictionaryValue> ToDictionary(const Json::Value& object, int depth) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  // Each member is converted one level deeper, while the object itself keeps the depth ToValue
  // gave it.
  for (const std::string& key : object.getMemberNames()) dict->SetValue(key, ToValue(object[key], depth + 1));
  return dict;
}

CefValueData ToValue(const Json::Value& v, int depth) {
  CefValueData out;
  // Deeper nesting than any manifest has stays null.
  if (depth > 64) return out;
  switch (v.type()) {
    case Json::booleanValue:
      out.type = VTYPE_BOOL;
      out.b = v.asBool();
      break;
    case Json::intValue:
    case Json::uintValue:
      // Integers that fit in int stay integers. Larger ones, such as an unsigned 3000000000,
      // become doubles.
      if (v.isInt()) {
        out.type = VTYPE_INT;
        out.i = v.asInt();
      } else {
        out.type = VTYPE_DOUBLE;
        out.d = v.asDouble();
      }
      break;
    case Json::realValue:
      out.type = VTYPE_DOUBLE;
      out.d = v.asDouble();
      break;
    case Json::stringValue:
      out.type = VTYPE_STRING;
      out.s = v.asString();
      break;
    case Json::arrayValue: {
      out.type = VTYPE_LIST;
      out.list = CefListValue::Create();
      for (Json::ArrayIndex i = 0; i < v.size(); ++i) out.list->SetValue(i, ToValue(v[i], depth + 1));
      break;
    }
    case Json::objectValue:
      out.type = VTYPE_DICTIONARY;
      out.dict = ToDictionary(v, depth);
      break;
    default:
      break;
  }
  return out;
}

// The browser action's string `key`, or "".
std::string BrowserActionString(CefRefPtr<CefExtension> extension, const char* key) {
  CefRefPtr<CefDictionaryValue> manifest = extension ? extension->GetManifest() : nullptr;
  // Any missing piece gives "". That covers a null extension, no manifest, browser_action absent
  // or not a dictionary, and key absent or not a string.
  if (!manifest || manifest->GetType("browser_action") != VTYPE_DICTIONARY) return std::string();
  CefRefPtr<CefDictionaryValue> action = manifest->GetDictionary("browser_action");
  return action->GetType(key) == VTYPE_STRING ? action->GetString(key) : std::string();
}

}  // namespace

std::string GetResourcesPath() { return platform::ProgramFolderFile(""); }

std::string GetInternalPath(const std::string& extension_path, const std::string& resources_path) {
  std::string internal = extension_path;
  // Only a matching prefix is removed. The comparison happens before "\" is rewritten, so
  // separators in both paths must match as written. For example, resources "/opt/app/" and path
  // "/OPT/app/set_page_color/x.js" give "set_page_color/x.js".
  if (!resources_path.empty() && Lower(extension_path.substr(0, resources_path.size())) == Lower(resources_path))
    internal = extension_path.substr(resources_path.size());
  std::replace(internal.begin(), internal.end(), '\\', '/');
  return internal;
}

std::string GetInternalPath(const std::string& extension_path) {
  return GetInternalPath(extension_path, GetResourcesPath());
}

bool IsInternalExtension(const std::string& extension_path) {
  const std::string internal = GetInternalPath(extension_path);
  for (const char* name : kInternalExtensions) {
    const std::string n = name;
    // Matches the name itself or the name followed by "/". So "set_page_color/popup.html" is
    // internal, but "set_page_colorful" is not.
    if (internal == n || internal.compare(0, n.size() + 1, n + "/") == 0) return true;
  }
  return false;
}

std::string GetInternalExtensionResourcePath(const std::string& extension_path) {
  return kInternalFolder + GetInternalPath(extension_path);
}

std::string GetExtensionResourcePath(const std::string& extension_path, bool* internal) {
  const bool is_internal = IsInternalExtension(extension_path);
  if (internal) *internal = is_internal;
  return is_internal ? GetInternalExtensionResourcePath(extension_path) : extension_path;
}

bool GetExtensionResourceContents(const std::string& extension_path, std::string& contents) {
  if (IsInternalExtension(extension_path))
    return LoadBinaryResource(GetInternalExtensionResourcePath(extension_path).c_str(), contents);
  return file_util::ReadFileToString(extension_path, &contents);
}

CefRefPtr<CefDictionaryValue> ParseManifest(const std::string& text, std::string* error) {
  Json::CharReaderBuilder builder;
  // Strict mode rejects comments, duplicate keys and trailing text.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  Json::Value root;
  std::string message;
  // Any reader fault, or a root that is not an object, gives null. The reader's message is used
  // when it has one.
  if (boundedjson::ReadValue(builder, text, &root, &message) != boundedjson::Fault::kNone || !root.isObject()) {
    if (error) *error = message.empty() ? "Incorrectly formatted dictionary contents." : message;
    return nullptr;
  }
  return ToDictionary(root, 0);
}

void RunManifestCallback(ManifestCallback callback, CefRefPtr<CefDictionaryValue> manifest) {
  // If this is already the UI thread, or the post fails, the callback runs right here.
  if (!CefCurrentlyOn(TID_UI) &&
      CefPostTask(TID_UI, CefCreateClosureTask([callback, manifest] { RunManifestCallback(callback, manifest); })))
    return;
  callback(manifest);
}

void GetInternalManifest(const std::string& extension_path, ManifestCallback callback) {
  // Re-enters itself on the FILE thread; if the post fails, the work runs on the calling thread.
  if (!CefCurrentlyOn(TID_FILE) && CefPostTask(TID_FILE, CefCreateClosureTask([extension_path, callback] {
                                                 GetInternalManifest(extension_path, callback);
                                               })))
    return;
  // "manifest.json" is joined to the extension path first, then mapped into the "extensions/"
  // resource subtree.
  const std::string manifest_path = GetInternalExtensionResourcePath(file_util::JoinPath(extension_path, kManifest));
  std::string text;
  // An empty resource counts as missing. Every path ends in exactly one RunManifestCallback, so
  // the caller gets one answer, which is null on failure.
  if (!LoadBinaryResource(manifest_path.c_str(), text) || text.empty()) {
    LOG_ERROR("Failed to load manifest from " << manifest_path);
    return RunManifestCallback(callback, nullptr);
  }
  std::string error;
  CefRefPtr<CefDictionaryValue> manifest = ParseManifest(text, &error);
  if (!manifest) LOG_ERROR("Failed to parse manifest from " << manifest_path << "; " << error);
  RunManifestCallback(callback, manifest);
}

void AddInternalExtensionToResourceManager(CefRefPtr<CefExtension> extension,
                                           CefRefPtr<CefResourceManager> resource_manager) {
  if (!extension || !resource_manager) return;
  // Null arguments are dropped before the thread hop. Registration itself happens on the IO
  // thread, or here if posting fails.
  if (!CefCurrentlyOn(TID_IO) && CefPostTask(TID_IO, CefCreateClosureTask([extension, resource_manager] {
                                               AddInternalExtensionToResourceManager(extension, resource_manager);
                                             })))
    return;
  // The provider answers URLs under the extension's origin from the internal resource path of the
  // extension's folder. The empty string is passed as the provider identifier.
  resource_manager->AddProvider(new BinaryResourceProvider(GetExtensionOrigin(extension->GetIdentifier()),
                                                           GetInternalExtensionResourcePath(extension->GetPath())),
                                kExtensionProviderOrder, std::string());
}

std::string GetExtensionOrigin(const std::string& extension_id) { return "chrome-extension://" + extension_id + "/"; }

std::string GetExtensionURL(CefRefPtr<CefExtension> extension) {
  const std::string popup = BrowserActionString(extension, "default_popup");
  return popup.empty() ? std::string() : GetExtensionOrigin(extension->GetIdentifier()) + popup;
}

std::string GetExtensionIconPath(CefRefPtr<CefExtension> extension, bool* internal) {
  const std::string icon = BrowserActionString(extension, "default_icon");
  if (icon.empty()) return std::string();
  // The icon is joined to the extension's folder and then resolved like any extension file, so an
  // internal extension's icon comes back as an embedded resource path.
  return GetExtensionResourcePath(file_util::JoinPath(extension->GetPath(), icon), internal);
}

}  // namespace extension_util
}  // namespace client
