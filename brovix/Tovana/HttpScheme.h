#pragma once
// "https" on the own origin host: the page scripts that detect web videos
// post play lists and video descriptions there, and they reach the
// media-streaming page code in the main browser as script. WebKit keeps
// https for itself, so the layer's local proxy ends TLS for this one host
// (with a certificate made at start-up that only the program's browsers
// accept) and hands its requests to the factory; every other https host
// goes to the network untouched.
#include <string>

#include "brovix/Tovana/SchemeHandler.h"
#include "cef/cef_app.h"

namespace http_scheme {

class ClientSchemeHandler : public tovana::SchemeResponseHandler {
 public:
  // "https://<host>/?action=playlist": the posted form field "data=<URI-encoded
  // JSON>" goes to the page as a "mediastreaming" message with "id"
  // "playlist". "https://<host>/?action=callback&...": the query's video
  // description goes to the page (the player call for source_type "html",
  // else a "mediastreaming" message with "id" "webvideo"). Both answer 200
  // with an empty body and CORS headers, with or without a main browser;
  // every other address is cancelled (false). Outside values reach the
  // scripts as JSON string literals only.
  bool ProcessRequest(CefRefPtr<CefRequest> request) override;

  // The scripts, for the values as they came.
  static std::string PlaylistScript(const std::string& body);
  static std::string CallbackScript(const std::string& url);

 protected:
  void AddResponseHeaders(CefResponse::HeaderMap& headers) const override;
};

using ClientSchemeHandlerFactory = tovana::SchemeHandlerFactory<ClientSchemeHandler>;

// https is WebKit's own scheme and is not added to the registrar; the own
// host is taken over when its factory is registered.
void RegisterCustomSchemes(CefSchemeRegistrar* registrar);
// The factory for https on the own origin host; after CefInitialize.
bool RegisterSchemeHandlerFactory();

}  // namespace http_scheme
