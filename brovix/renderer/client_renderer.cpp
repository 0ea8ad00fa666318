/*
 * Builds the renderer side of the query router once the engine is ready, then passes it each
 * context creation, context release and process message. Until OnWebKitInitialized has run the
 * router is null, so those events are ignored and messages are not claimed. Separately, it tells
 * the program about focus only when the editable state flips.
 */
#include "brovix/renderer/client_renderer.h"

#include "cef/bridge_protocol.h"

namespace client {
namespace renderer {

void ClientRenderDelegate::OnWebKitInitialized(CefRefPtr<ClientAppRenderer>) {
  message_router_ = new MessageRouterRendererSide();
}

void ClientRenderDelegate::OnContextCreated(CefRefPtr<ClientAppRenderer>, WebKitWebPage*, WebKitFrame*,
                                            CefRefPtr<ScriptContext> context) {
  if (message_router_) message_router_->OnContextCreated(context);
}

void ClientRenderDelegate::OnContextReleased(CefRefPtr<ClientAppRenderer>, CefRefPtr<ScriptContext> context) {
  if (message_router_) message_router_->OnContextReleased(context);
}

void ClientRenderDelegate::OnFocusedNodeChanged(CefRefPtr<ClientAppRenderer>, WebKitWebPage*,
                                                CefRefPtr<ScriptContext> context, const FocusedNode* node) {
  // One flag serves this delegate across all its calls and starts false. Focus first moving onto a
  // plain node sends nothing, while a move onto an editable field and then off it sends two
  // notices.
  const bool editable = node && node->IsEditable();
  if (editable == last_focus_editable_) return;
  last_focus_editable_ = editable;
  GVariant* item = g_variant_new_variant(g_variant_new_boolean(editable));
  context->SendToProgram(cef_bridge::kFocusedNodeChangedMessage, g_variant_new_array(G_VARIANT_TYPE_VARIANT, &item, 1));
}

bool ClientRenderDelegate::OnProcessMessageReceived(CefRefPtr<ClientAppRenderer>, WebKitWebPage* page,
                                                    WebKitUserMessage* message) {
  return message_router_ && message_router_->OnProcessMessageReceived(page, message);
}

void CreateDelegates(ClientAppRenderer::DelegateSet& delegates) { delegates.insert(new ClientRenderDelegate()); }

}  // namespace renderer
}  // namespace client
