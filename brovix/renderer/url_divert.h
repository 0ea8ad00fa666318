#pragma once
// The synchronous GET behind app.urlDivertCallback. WebKit's sandbox leaves
// the web process no network, so the program fetches (see
// cef/url_fetch_relay.h for its rules: http and https only, no redirects,
// a time-out and a size limit) and this side blocks until the body comes.
#include <string>

namespace client {

// The relay's socket, from the program's start data; empty: no relay.
void SetUrlDivertSocket(const std::string& path);
// The body, or what arrived of it; empty when nothing did.
std::string UrlDivertGet(const std::string& url);

// A connection to one of the program's relay sockets, with a limit on every
// wait a little past the relay's own; -1 when it cannot be reached.
int ConnectToRelay(const std::string& path);

}  // namespace client
