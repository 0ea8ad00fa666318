#pragma once
// A loaded browser extension: identifier, folder and manifest. WebKit loads
// no such extensions, so browsers never report one; the shell's extension
// utilities still work on these objects.
#include <string>

#include "cef/cef_ref.h"
#include "cef/cef_values.h"

class CefExtension : public CefBaseRefCounted {
 public:
  CefExtension(std::string identifier, std::string path, CefRefPtr<CefDictionaryValue> manifest)
      : identifier_(std::move(identifier)), path_(std::move(path)), manifest_(manifest) {}
  std::string GetIdentifier() const { return identifier_; }
  std::string GetPath() const { return path_; }
  // May be null.
  CefRefPtr<CefDictionaryValue> GetManifest() const { return manifest_; }

 private:
  const std::string identifier_, path_;
  CefRefPtr<CefDictionaryValue> manifest_;
};
