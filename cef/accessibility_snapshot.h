#pragma once
// The accessibility tree of a page drawn off-screen, read from its DOM
// once it has loaded: elements that have a role (an explicit one, or the
// one their tag implies) become nodes with their accessible name and value;
// the others pass their children up. The tree reaches the client's
// accessibility handler as one "layoutComplete" event, in the event format
// of the layer's accessibility callbacks. The script runs in a world of its
// own, out of the page's scripts' reach. UI thread only.
#include "cef/cef_browser.h"
#include "cef/cef_client.h"

typedef struct _WebKitWebView WebKitWebView;

namespace cef_internal {

void SendAccessibilityTree(WebKitWebView* view, CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefAccessibilityHandler> handler);

}  // namespace cef_internal
