#pragma once
// Custom schemes: a scheme named by the application's OnRegisterCustomSchemes
// is registered with WebKit, and each request of it is answered by the
// factory registered for its scheme (and host) here.
#include <string>

#include "cef/cef_browser.h"
#include "cef/cef_request.h"
#include "cef/cef_resource_manager.h"

// Options of CefSchemeRegistrar::AddCustomScheme, as bits.
enum cef_scheme_options_t {
  CEF_SCHEME_OPTION_NONE = 0,
  CEF_SCHEME_OPTION_STANDARD = 1 << 0,
  CEF_SCHEME_OPTION_LOCAL = 1 << 1,
  CEF_SCHEME_OPTION_DISPLAY_ISOLATED = 1 << 2,
  CEF_SCHEME_OPTION_SECURE = 1 << 3,
  CEF_SCHEME_OPTION_CORS_ENABLED = 1 << 4,
};

class CefSchemeHandlerFactory : public virtual CefBaseRefCounted {
 public:
  // On the IO thread, once per request; null answers "not found". The
  // browser (and its main frame) is null for a request no browser made.
  // The handler's ProcessRequest comes next: false cancels the request (the
  // page sees an aborted load). A redirect (3xx with a Location header) that
  // answers a page's own navigation is followed as a server's would be.
  // Scheme "https" on the program's own host is answered through the local
  // proxy, where a cancelled request gets "not found" instead.
  virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                               const std::string& scheme_name, CefRefPtr<CefRequest> request) = 0;
};

// The factory for requests of `scheme_name` whose host is `domain_name`
// (any host when empty); a later registration for the same pair replaces
// it, a null factory removes it. Scheme "https" takes a host: that host is
// then the program's own for the rest of the run (a removed factory leaves
// it answering "not found"), its pages come through the local proxy (whose
// certificate for it only the program's browsers accept) from the
// browser's request handler or else this factory. False before
// CefInitialize, for https without a host, or for a scheme that was never
// registered as a custom scheme. UI thread.
bool CefRegisterSchemeHandlerFactory(const std::string& scheme_name, const std::string& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory);
bool CefClearSchemeHandlerFactories();
