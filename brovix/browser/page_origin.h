#pragma once
// The origins whose pages the program trusts: its own http://tests/ and the
// cloud origin the settings name ("Tovana.CloudOrigin", empty by default).
// Only their frames open popups, reach the cefQuery handlers and message the
// program, and only the cloud origin's certificate may be accepted when its
// authority is unknown.
#include <string>

namespace client {

// The setting as "https://host[:port]/", or "" when it is empty or not an
// https origin.
std::string CloudOrigin();
// The origin of a text: "scheme://host[:port]/" when it has that shape (any
// path dropped), else "".
std::string NormalizeOrigin(const std::string& text);
// True when the URL is under http://tests/ or under `cloud_origin` (not
// empty).
bool IsTrustedPageUrl(const std::string& url, const std::string& cloud_origin);
bool IsTrustedPageUrl(const std::string& url);

}  // namespace client
