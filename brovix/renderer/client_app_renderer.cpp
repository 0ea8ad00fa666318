/*
 * Runs in the web process as the extension's application object: it keeps one ScriptContext per
 * frame's current document in contexts_, keyed by frame id, and forwards page, context, focus,
 * load and message events to the delegate set built in the constructor. Start publishes the object
 * in renderer_app, which the static callbacks read, and connects the signals that drive the rest.
 * Each new document replaces its frame's context, and weak references on pages and frames release
 * contexts when WebKit drops them. Focus and load come from listeners in a separate script world
 * that call native functions holding the frame's context.
 */
#include "brovix/renderer/client_app_renderer.h"

#include <utility>

#include "brovix/renderer/client_renderer.h"
#include "brovix/renderer/ovboard_renderer.h"
#include "brovix/renderer/tovana_renderer.h"

namespace client {
namespace {

// Focus and load as the document itself sees them, from the extension's own
// world: its listeners come first and page script cannot remove them. The
// editable test is the engine's: text fields, text areas, editable content
// and text boxes by role.
constexpr char kListenerSource[] =
    "(function(focusChanged, loadStopped, isMain) {"
    "  function editable(node) {"
    "    if (!node || node.nodeType !== 1) return false;"
    "    if (node.isContentEditable || node.tagName === 'TEXTAREA') return true;"
    "    if (node.tagName === 'INPUT') return /^(text|search|url|tel|email|password|number)$/.test(node.type);"
    "    return node.getAttribute('role') === 'textbox';"
    "  }"
    "  addEventListener('focusin', function(e) { focusChanged(true, editable(e.target)); }, true);"
    "  addEventListener('focusout', function(e) { if (!e.relatedTarget) focusChanged(false, false); }, true);"
    "  if (isMain) addEventListener('load', function(e) { if (e.target === document) loadStopped(); }, true);"
    "})";

struct NativeData {
  CefRefPtr<ScriptContext> context;
};

// The one application object of the process (the web process ends with it).
ClientAppRenderer* renderer_app = nullptr;

// Declared here because InstallListeners binds JavaScript functions to them before their
// definitions at the end of the file.
void FocusChangedNative(GPtrArray* args, gpointer data);
void LoadStoppedNative(GPtrArray* args, gpointer data);

}  // namespace

// Takes its own reference on `js` but stores `frame` without one; the frame id is read now so it
// stays known after Detach clears the frame.
ScriptContext::ScriptContext(JSCContext* js, WebKitFrame* frame, guint64 page_id, bool main_frame, std::string url,
                             bool trusted)
    : js_(js ? JSC_CONTEXT(g_object_ref(js)) : nullptr),
      frame_(frame),
      page_id_(page_id),
      frame_id_(webkit_frame_get_id(frame)),
      main_frame_(main_frame),
      url_(std::move(url)),
      trusted_(trusted) {}

ScriptContext::~ScriptContext() { Detach(); }

// Can run twice, from ReleaseFrame and the destructor; afterwards js() is null, which the native
// callbacks check before acting.
void ScriptContext::Detach() {
  if (js_) g_object_unref(js_);
  js_ = nullptr;
  frame_ = nullptr;
}

// Looked up by id on each call, so a page that is gone or being torn down gives null instead of a
// stale pointer.
WebKitWebPage* ScriptContext::page() const { return renderer_app ? renderer_app->PageOf(page_id_) : nullptr; }

void ScriptContext::SendToProgram(const char* name, GVariant* list) const {
  GVariant* params = list;
  // A subframe's message carries the list wrapped as (list, false, url), so the receiver can tell
  // it apart; a main frame sends the list as is.
  if (!main_frame_) {
    GVariant* items[3] = {list, g_variant_new_boolean(FALSE), g_variant_new_string(url_.c_str())};
    params = g_variant_new_tuple(items, 3);
  }
  WebKitWebPage* target = page();
  if (!target) {
    // With nowhere to send, a floating value is sunk and then released so it does not leak.
    g_variant_unref(g_variant_ref_sink(params));
    return;
  }
  webkit_web_page_send_message_to_view(target, webkit_user_message_new(name, params), nullptr, nullptr, nullptr);
}

bool PagePolicy::IsTrusted(const std::string& url) const {
  for (const std::string& origin : origins)
    if (!origin.empty() && url.compare(0, origin.size(), origin) == 0) return true;
  return false;
}

bool PagePolicy::IsOpenMessage(const std::string& name) const {
  for (const std::string& open : open_messages)
    if (open == name) return true;
  return false;
}

JSCValue* NewNativeFunction(JSCContext* js, const char* name, GCallback callback, CefRefPtr<ScriptContext> context,
                            GType result) {
  // The NativeData holds a reference on the context for as long as the JavaScript function exists,
  // and the destroy callback deletes it when the engine frees the function.
  return jsc_value_new_function_variadic(
      js, name, callback, new NativeData{std::move(context)},
      [](gpointer data) { delete static_cast<NativeData*>(data); }, result);
}

ScriptContext* ContextOfCall(gpointer user_data) { return static_cast<NativeData*>(user_data)->context.get(); }

std::string StringOf(JSCValue* value) {
  // Null from the engine becomes an empty string, copied before the engine's buffer is freed.
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

ClientAppRenderer::ClientAppRenderer(WebKitWebExtension* extension, PagePolicy policy)
    : extension_(extension), policy_(std::move(policy)) {
  CreateDelegates(delegates_);
}

void ClientAppRenderer::CreateDelegates(DelegateSet& delegates) {
  renderer::CreateDelegates(delegates);
  tovana_renderer::CreateDelegates(delegates);
  ovboard::CreateDelegates(delegates);
}

ClientAppRenderer* ClientAppRenderer::Get() { return renderer_app; }

WebKitScriptWorld* ClientAppRenderer::PrivateWorld() {
  // Created on the first call and kept for the life of the process; the listeners run in this
  // world, so page script in the default world cannot reach them.
  static WebKitScriptWorld* world = webkit_script_world_new_with_name("tovana-extension");
  return world;
}

void ClientAppRenderer::Start() {
  // Set before any signal is connected, since every callback reaches the object through this
  // pointer; the extra reference is never released.
  renderer_app = this;
  AddRef();  // lives as long as the process
  g_signal_connect(extension_, "page-created", G_CALLBACK(OnPageCreated), this);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared), this);
  for (const auto& delegate : delegates_) delegate->OnWebKitInitialized(this);
}

WebKitWebPage* ClientAppRenderer::PageOf(guint64 page_id) const {
  // page_going_ hides the page while OnPageGone releases its contexts, even though WebKit can
  // still return it.
  if (!extension_ || page_id == page_going_) return nullptr;
  return webkit_web_extension_get_page(extension_, page_id);
}

CefRefPtr<ScriptContext> ClientAppRenderer::ContextOf(guint64 frame_id) const {
  auto it = contexts_.find(frame_id);
  return it == contexts_.end() ? nullptr : it->second;
}

CefRefPtr<ScriptContext> ClientAppRenderer::MainContextOf(guint64 page_id) const {
  // Linear scan; null when the page has no main-frame context yet.
  for (const auto& entry : contexts_)
    if (entry.second->page_id() == page_id && entry.second->main_frame()) return entry.second;
  return nullptr;
}

void ClientAppRenderer::OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, ClientAppRenderer* self) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnUserMessage), self);
  // The weak reference carries the page id, not the pointer, because the page is already being
  // finalized when OnPageGone runs.
  g_object_weak_ref(G_OBJECT(page), OnPageGone, GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
  for (const auto& delegate : self->delegates_) delegate->OnBrowserCreated(self, page);
}

void ClientAppRenderer::OnPageGone(gpointer data, GObject*) {
  if (!renderer_app) return;
  const guint64 page_id = GPOINTER_TO_SIZE(data);
  // WebKit is dropping the page: nothing is sent through it any more.
  renderer_app->page_going_ = page_id;
  // Ids are gathered first because ReleaseFrame erases from contexts_, which would break a loop
  // over the map itself.
  std::vector<guint64> frames;
  for (const auto& entry : renderer_app->contexts_)
    if (entry.second->page_id() == page_id) frames.push_back(entry.first);
  for (guint64 frame_id : frames) renderer_app->ReleaseFrame(frame_id);
  for (const auto& delegate : renderer_app->delegates_) delegate->OnBrowserDestroyed(renderer_app, page_id);
  // Reset after the delegates have run, so lookups of later pages work again.
  renderer_app->page_going_ = 0;
}

void ClientAppRenderer::OnFrameGone(gpointer data, GObject*) {
  if (!renderer_app) return;
  const guint64 frame_id = GPOINTER_TO_SIZE(data);
  // Removed so the set holds only frames that still exist.
  renderer_app->watched_frames_.erase(frame_id);
  renderer_app->ReleaseFrame(frame_id);
}

void ClientAppRenderer::ReleaseFrame(guint64 frame_id) {
  auto it = contexts_.find(frame_id);
  if (it == contexts_.end()) return;
  CefRefPtr<ScriptContext> context = it->second;
  // Erased before the delegates are told, so ContextOf no longer finds it during their callbacks;
  // Detach comes after them so they still see its script context.
  contexts_.erase(it);
  for (const auto& delegate : delegates_) delegate->OnContextReleased(this, context);
  context->Detach();
}

void ClientAppRenderer::OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                              ClientAppRenderer* self) {
  // Keeps the application object alive through the delegate calls below.
  CefRefPtr<ClientAppRenderer> keep(self);
  const guint64 frame_id = webkit_frame_get_id(frame);
  const guint64 page_id = webkit_web_page_get_id(page);
  const bool main_frame = webkit_frame_is_main_frame(frame);
  // The frame's previous document, if any, is gone with its context.
  self->ReleaseFrame(frame_id);
  // insert reports whether the id is new, so each frame gets one weak reference however many
  // documents it loads.
  if (self->watched_frames_.insert(frame_id).second)
    g_object_weak_ref(G_OBJECT(frame), OnFrameGone, GSIZE_TO_POINTER(frame_id));
  const char* uri = webkit_frame_get_uri(frame);
  const std::string url = uri ? uri : "";
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  CefRefPtr<ScriptContext> context =
      new ScriptContext(js, frame, page_id, main_frame, url, self->policy_.IsTrusted(url));
  // The context holds its own reference, so the one returned here is released.
  g_object_unref(js);
  self->contexts_[frame_id] = context;
  self->InstallListeners(frame, context);
  // Only the start is signalled here; the end comes from the main frame's load listener through
  // LoadStoppedNative.
  if (main_frame) self->LoadingStateChanged(page_id, true);
  for (const auto& delegate : self->delegates_) delegate->OnContextCreated(self, page, frame, context);
}

void ClientAppRenderer::InstallListeners(WebKitFrame* frame, const CefRefPtr<ScriptContext>& context) {
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, PrivateWorld());
  // The source evaluates to a function, which is then called once with both native functions and
  // the main-frame flag.
  JSCValue* install = jsc_context_evaluate(js, kListenerSource, -1);
  JSCValue* focus = NewNativeFunction(js, "focusChanged", G_CALLBACK(FocusChangedNative), context, G_TYPE_NONE);
  JSCValue* load = NewNativeFunction(js, "loadStopped", G_CALLBACK(LoadStoppedNative), context, G_TYPE_NONE);
  JSCValue* result = jsc_value_function_call(install, JSC_TYPE_VALUE, focus, JSC_TYPE_VALUE, load, G_TYPE_BOOLEAN,
                                             context->main_frame() ? TRUE : FALSE, G_TYPE_NONE);
  for (JSCValue* value : {install, focus, load, result})
    if (value) g_object_unref(value);
  // Any exception from the install is discarded so it does not remain on the context.
  jsc_context_clear_exception(js);
  g_object_unref(js);
}

void ClientAppRenderer::FocusChanged(const CefRefPtr<ScriptContext>& context, bool has_node, bool editable) {
  WebKitWebPage* page = context->page();
  if (!page) return;
  // Lives on the stack, so delegates get a pointer valid only during their call; with no focused
  // node they get null.
  FocusedNode node{editable};
  for (const auto& delegate : delegates_)
    delegate->OnFocusedNodeChanged(this, page, context, has_node ? &node : nullptr);
}

void ClientAppRenderer::LoadingStateChanged(guint64 page_id, bool is_loading) {
  WebKitWebPage* page = PageOf(page_id);
  if (!page) return;
  for (const auto& delegate : delegates_) {
    // Only the first delegate that offers a handler is told; back and forward are always reported
    // false.
    if (CefRefPtr<LoadHandler> handler = delegate->GetLoadHandler(this)) {
      handler->OnLoadingStateChange(page, is_loading, false, false);
      return;
    }
  }
}

// Returns TRUE whether or not a delegate took the message, so WebKit treats every message as
// handled.
gboolean ClientAppRenderer::OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message, ClientAppRenderer* self) {
  CefRefPtr<ClientAppRenderer> keep(self);
  for (const auto& delegate : self->delegates_)
    if (delegate->OnProcessMessageReceived(self, page, message)) return TRUE;
  // Nobody took it: dropped.
  return TRUE;
}

namespace {

void FocusChangedNative(GPtrArray* args, gpointer data) {
  CefRefPtr<ScriptContext> context = ContextOfCall(data);
  // A call with other than two arguments, or after the context was released, does nothing.
  if (!renderer_app || !context->js() || args->len != 2) return;
  renderer_app->FocusChanged(context, jsc_value_to_boolean(ArgumentAt(args, 0)),
                             jsc_value_to_boolean(ArgumentAt(args, 1)));
}

void LoadStoppedNative(GPtrArray*, gpointer data) {
  ScriptContext* context = ContextOfCall(data);
  // The page id stored in the context is used, so PageOf ignores a page that is already gone.
  if (renderer_app && context->js()) renderer_app->LoadingStateChanged(context->page_id(), false);
}

}  // namespace
}  // namespace client
