#pragma once
// What a resource handler of the browser layer answers, read whole (for
// suites that link the layer).
#include <string>

#include "cef/cef_resource_manager.h"

namespace testsupport {

// The handler's body; the response it described goes to `response` when
// given. A null handler reads as "(none)".
inline std::string ResourceBody(CefRefPtr<CefResourceHandler> handler, CefRefPtr<CefResponse>* response = nullptr) {
  if (!handler) return "(none)";
  CefRefPtr<CefResponse> described = CefResponse::Create();
  int64_t length = 0;
  handler->GetResponseHeaders(described, length);
  if (response) *response = described;
  std::string body;
  char buffer[4096];
  int n = 0;
  while (handler->ReadResponse(buffer, sizeof buffer, n)) body.append(buffer, static_cast<size_t>(n));
  return body;
}

}  // namespace testsupport
