/*
 * Gives every document's context a global OvBoardAppProxy object that carries the native
 * endOvBoard. When a page stops loading, a script in its main frame hands that proxy to the page's
 * OvBoardJSObject, if the page has one. endOvBoard makes the page's main frame load the main page,
 * running its script in the extension's private world. RenderDelegate serves as its own load
 * handler.
 */
#include "brovix/renderer/ovboard_renderer.h"

#include <string>

namespace client {
namespace ovboard {
namespace {

constexpr char kRegisterScript[] =
    "if(typeof OvBoardJSObject != 'undefined') {OvBoardJSObject.registerProxy(OvBoardAppProxy); }";

// Enumerable only, so page script can neither reassign nor delete these properties.
constexpr JSCValuePropertyFlags kReadOnly = JSC_VALUE_PROPERTY_ENUMERABLE;

void EndOvBoardNative(GPtrArray*, gpointer data) { OvBoardV8Handler::Execute(ContextOfCall(data)); }

// Runs `script` in the main frame of the page, in the given world.
void RunInMainFrame(guint64 page_id, WebKitScriptWorld* world, const char* script) {
  // Nothing runs without the app, a main context or its frame; the script's result and any
  // exception it throws are discarded.
  ClientAppRenderer* app = ClientAppRenderer::Get();
  CefRefPtr<ScriptContext> main = app ? app->MainContextOf(page_id) : nullptr;
  WebKitFrame* frame = main ? main->frame() : nullptr;
  if (!frame) return;
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  if (JSCValue* result = jsc_context_evaluate_with_source_uri(js, script, -1, webkit_frame_get_uri(frame), 0))
    g_object_unref(result);
  jsc_context_clear_exception(js);
  g_object_unref(js);
}

}  // namespace

CefRefPtr<LoadHandler> RenderDelegate::GetLoadHandler(CefRefPtr<ClientAppRenderer>) { return this; }

void RenderDelegate::OnContextCreated(CefRefPtr<ClientAppRenderer>, WebKitWebPage*, WebKitFrame*,
                                      CefRefPtr<ScriptContext> context) {
  JSCContext* js = context->js();
  if (!js) return;
  JSCValue* global = jsc_context_get_global_object(js);
  JSCValue* proxy = jsc_value_new_object(js, nullptr, nullptr);
  JSCValue* end = NewNativeFunction(js, "endOvBoard", G_CALLBACK(EndOvBoardNative), context, G_TYPE_NONE);
  jsc_value_object_define_property_data(proxy, "endOvBoard", kReadOnly, end);
  jsc_value_object_define_property_data(global, "OvBoardAppProxy", kReadOnly, proxy);
  g_object_unref(end);
  g_object_unref(proxy);
  g_object_unref(global);
}

void RenderDelegate::OnLoadingStateChange(WebKitWebPage* page, bool is_loading, bool, bool) {
  // Runs in the default world, where the page's own OvBoardJSObject lives.
  if (!is_loading) RunInMainFrame(webkit_web_page_get_id(page), webkit_script_world_get_default(), kRegisterScript);
}

void OvBoardV8Handler::Execute(const CefRefPtr<ScriptContext>& context) {
  // From the extension's own world, so that page script cannot stop it.
  const std::string script = std::string("location.href = '") + kMainPageUrl + "';";
  // A call from a subframe's document still navigates the main frame; a released context does
  // nothing.
  if (context->js()) RunInMainFrame(context->page_id(), ClientAppRenderer::PrivateWorld(), script.c_str());
}

void CreateDelegates(ClientAppRenderer::DelegateSet& delegates) { delegates.insert(new RenderDelegate()); }

}  // namespace ovboard
}  // namespace client
