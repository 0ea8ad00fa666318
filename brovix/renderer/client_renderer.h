#pragma once
// The first delegate of the web process: the query router's half here, and
// the notice to the program that focus moved onto or off an editable field.
#include "brovix/renderer/client_app_renderer.h"
#include "brovix/renderer/message_router_renderer.h"

namespace client {
namespace renderer {

class ClientRenderDelegate : public ClientAppRenderer::Delegate {
 public:
  void OnWebKitInitialized(CefRefPtr<ClientAppRenderer> app) override;
  void OnContextCreated(CefRefPtr<ClientAppRenderer> app, WebKitWebPage* page, WebKitFrame* frame,
                        CefRefPtr<ScriptContext> context) override;
  void OnContextReleased(CefRefPtr<ClientAppRenderer> app, CefRefPtr<ScriptContext> context) override;
  void OnFocusedNodeChanged(CefRefPtr<ClientAppRenderer> app, WebKitWebPage* page, CefRefPtr<ScriptContext> context,
                            const FocusedNode* node) override;
  bool OnProcessMessageReceived(CefRefPtr<ClientAppRenderer> app, WebKitWebPage* page,
                                WebKitUserMessage* message) override;

 private:
  bool last_focus_editable_ = false;
  CefRefPtr<MessageRouterRendererSide> message_router_;
};

void CreateDelegates(ClientAppRenderer::DelegateSet& delegates);

}  // namespace renderer
}  // namespace client
