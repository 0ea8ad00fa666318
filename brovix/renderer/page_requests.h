#pragma once
// Every http and https request of every page is put to the program before it
// is sent (see cef/url_fetch_relay.h), which may change its headers or
// cancel it: the program's client decides, as it does for the program's own
// hosts through its proxy. WebKit asks here synchronously on the page's
// thread, so one connection per process, kept open, carries the questions.
// A request whose answer does not come (the program's relay gone, or no
// answer within the connection's receive limit) fails.
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace client {

// The program's request socket, from its start data; empty: requests go as
// the pages make them.
void SetPageRequestSocket(const std::string& path);
// Puts the page's requests to the program from now on.
void WatchPageRequests(WebKitWebPage* page);

}  // namespace client
