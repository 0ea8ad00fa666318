/*
 * Supplies the own origin and registers both schemes' pieces. It also answers the response side of
 * CefResourceHandler for the handlers. GetResponseHeaders copies the status, MIME type and headers
 * that the handler filled while processing its request, and reports data_'s size. ReadResponse
 * then hands data_ out in pieces, advancing offset_.
 */
#include "brovix/Tovana/SchemeHandler.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "brovix/Tovana/HttpScheme.h"
#include "brovix/Tovana/TovanaScheme.h"
#include "core/Logger.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/string_util.h"

namespace tovana {

std::string OwnOriginHost() {
  std::string host = WideToUtf8(Preferences::GetInstance()->Get(kOwnOriginHostSetting));
  // "App.Local" becomes "app.local"; only single bytes are lowered.
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host;
}

std::string OwnOrigin(const std::string& scheme) { return scheme + "://" + OwnOriginHost(); }

void RegisterCustomSchemes(CefSchemeRegistrar* registrar) {
  tovana_scheme::RegisterCustomSchemes(registrar);
  http_scheme::RegisterCustomSchemes(registrar);
}

void RegisterSchemeHandlerFactories() {
  // If the "tovana" factory fails, the "https" one is not tried; either failure logs one line.
  if (!tovana_scheme::RegisterSchemeHandlerFactory() || !http_scheme::RegisterSchemeHandlerFactory())
    LOG_ERROR("the handlers of the own origin " << OwnOriginHost() << " could not be registered");
}

void SchemeResponseHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length) {
  response->SetMimeType(mime_type_);
  response->SetStatus(status_);
  response->SetStatusText(status_text_);
  CefResponse::HeaderMap headers;
  AddResponseHeaders(headers);
  if (!redirect_url_.empty()) headers.emplace("Location", redirect_url_);
  // The header map is set only when the handler or a redirect added any.
  if (!headers.empty()) response->SetHeaderMap(headers);
  length = static_cast<int64_t>(data_.size());
}

bool SchemeResponseHandler::ReadResponse(void* out, int bytes_to_read, int& bytes_read) {
  bytes_read = 0;
  // False ends the read once every byte has gone: 10 bytes read 4 at a time come out as 4, 4, 2,
  // then false.
  if (offset_ >= data_.size() || bytes_to_read <= 0) return false;
  const size_t count = std::min(static_cast<size_t>(bytes_to_read), data_.size() - offset_);
  std::memcpy(out, data_.data() + offset_, count);
  offset_ += count;
  bytes_read = static_cast<int>(count);
  return true;
}

}  // namespace tovana
