#pragma once
// What the product's scheme handlers share: the application's own origin
// host, on which both the "tovana" and the "https" handlers answer, and the
// response that a handler fills while it processes its request and hands
// out when the layer asks for headers and data.
#include <string>

#include "cef/cef_app.h"
#include "cef/cef_request.h"
#include "cef/cef_resource_manager.h"
#include "cef/cef_scheme.h"

namespace tovana {

// The own origin host (setting Tovana.OwnOriginHost, in lower case); both
// schemes are registered for it once at start-up.
std::string OwnOriginHost();

// "<scheme>://<own origin host>".
std::string OwnOrigin(const std::string& scheme);

// Start-up's two steps for both schemes: the custom scheme in every process,
// and the factories once the browser layer has started.
void RegisterCustomSchemes(CefSchemeRegistrar* registrar);
void RegisterSchemeHandlerFactories();

class SchemeResponseHandler : public CefResourceHandler {
 public:
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length) override;
  bool ReadResponse(void* out, int bytes_to_read, int& bytes_read) override;

 protected:
  // Adds headers of the handler's kind to those of a response being handed
  // out (each time the layer asks).
  virtual void AddResponseHeaders(CefResponse::HeaderMap& /*headers*/) const {}

  std::string data_;
  std::string mime_type_;
  size_t offset_ = 0;
  int status_ = 200;
  std::string status_text_;
  // The layer follows a 3xx answer's Location header, so a redirect is one.
  std::string redirect_url_;
};

// A new handler of its kind for every request; holds nothing.
template <class Handler>
class SchemeHandlerFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const std::string&,
                                       CefRefPtr<CefRequest>) override {
    return new Handler();
  }
};

}  // namespace tovana
