#pragma once
// The program's embedded pages, scripts and ini texts, found by file name.
#include <cstddef>
#include <string>

#include "cef/cef_resource_manager.h"

namespace client {

// Resource number of a file name (exact, case-sensitive), 0 for a name that
// is in no row of the table.
int FindResourceIdByName(const char* name);

// The bytes of an embedded resource. They stay valid and unchanged for the
// life of the process. False when the resource is missing or empty.
bool LockEmbeddedResource(int id, const unsigned char** start, std::size_t* size);

// Replaces `out` with an exact copy of the named resource's bytes. On failure
// (unknown name, missing or empty resource) `out` is left as it was.
bool LoadBinaryResource(const char* name, std::string& out);

// A reader over the named resource's bytes in place; null when there is none.
CefRefPtr<CefStreamReader> OpenResourceStream(const char* name);

// Serves the embedded resources under a root URL ("http://tests/"): the rest
// of the URL, after an optional resource path prefix, names the resource. An
// empty rest or an unknown name is passed on to the next provider.
class BinaryResourceProvider : public CefResourceManager::Provider {
 public:
  BinaryResourceProvider(const std::string& root_url, const std::string& resource_path_prefix);
  bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override;

 private:
  const std::string root_url_;
  std::string resource_path_prefix_;  // empty or ending in "/"
};

}  // namespace client
