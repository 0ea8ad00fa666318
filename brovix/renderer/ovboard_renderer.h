#pragma once
// The whiteboard page's bindings: every document gets the read-only global
// OvBoardAppProxy with the read-only native function endOvBoard, which takes
// that browser back to the main page; after each completed load the main
// frame's own OvBoardJSObject, when the page has one, is handed the proxy.
#include "brovix/renderer/client_app_renderer.h"

namespace client {
namespace ovboard {

inline constexpr char kMainPageUrl[] = "http://tests/main.html";

class RenderDelegate : public ClientAppRenderer::Delegate, public LoadHandler {
 public:
  CefRefPtr<LoadHandler> GetLoadHandler(CefRefPtr<ClientAppRenderer> app) override;
  void OnContextCreated(CefRefPtr<ClientAppRenderer> app, WebKitWebPage* page, WebKitFrame* frame,
                        CefRefPtr<ScriptContext> context) override;
  void OnLoadingStateChange(WebKitWebPage* page, bool is_loading, bool can_go_back, bool can_go_forward) override;
};

// The native side of endOvBoard: the browser of the calling context loads
// the main page in its main frame; arguments are ignored, nothing is returned
// and nothing is thrown.
class OvBoardV8Handler {
 public:
  static void Execute(const CefRefPtr<ScriptContext>& context);
};

void CreateDelegates(ClientAppRenderer::DelegateSet& delegates);

}  // namespace ovboard
}  // namespace client
