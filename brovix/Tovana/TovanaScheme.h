#pragma once
// The product scheme "tovana" on the own origin host: the link "back"
// returns to the main page, the link "download" has the main browser
// download a file. Neither has content of its own.
#include <string>

#include "brovix/Tovana/SchemeHandler.h"
#include "cef/cef_app.h"

namespace tovana_scheme {

class ClientSchemeHandler : public tovana::SchemeResponseHandler {
 public:
  // "tovana://<host>/back": a redirect (301) to the main page.
  // "tovana://<host>/download...url=<URL>": the percent-decoded (UTF-8) rest
  // after the first "url=" is downloaded by the main browser when it is an
  // http or https URL; the request itself is cancelled (false), as is every
  // other address.
  bool ProcessRequest(CefRefPtr<CefRequest> request) override;
};

using ClientSchemeHandlerFactory = tovana::SchemeHandlerFactory<ClientSchemeHandler>;

// Adds the scheme "tovana" (standard) to the registrar.
void RegisterCustomSchemes(CefSchemeRegistrar* registrar);
// The factory for "tovana" on the own origin host; after CefInitialize.
bool RegisterSchemeHandlerFactory();

}  // namespace tovana_scheme
