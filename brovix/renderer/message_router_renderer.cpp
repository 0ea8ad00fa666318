/*
 * Gives each trusted document window.cefQuery and window.cefQueryCancel, whose natives reach this
 * router through the process-wide renderer_router pointer. A query stores its callbacks under
 * (page id, query id) and sends the request to the program. A reply looks that key up and calls
 * onSuccess or onFailure. An entry ends on failure, on success unless it is persistent, on cancel,
 * or when its context is released, which also tells the program.
 */
#include "brovix/renderer/message_router_renderer.h"

#include <string>

#include "cef/bridge_protocol.h"

namespace client {
namespace {

constexpr char kInvalidArguments[] = "Invalid method arguments";

// The natives keep the router they belong to (one per process).
MessageRouterRendererSide* renderer_router = nullptr;

// Returns a reference the caller owns only when the property is a function; a missing or
// non-function value yields null.
JSCValue* FunctionProperty(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  if (v && jsc_value_is_function(v)) return v;
  if (v) g_object_unref(v);
  return nullptr;
}

// Wraps each item as a variant in an "av" list, so List({int32 7}) gives [<7>].
GVariant* List(std::initializer_list<GVariant*> items) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
  for (GVariant* item : items) g_variant_builder_add(&b, "v", item);
  return g_variant_builder_end(&b);
}

// window.cefQuery({request, persistent, onSuccess, onFailure}): the query's id.
int QueryNative(GPtrArray* args, gpointer data) {
  CefRefPtr<ScriptContext> context = ContextOfCall(data);
  // Throws and returns 0 when there is no router or the call lacks exactly one object argument;
  // the ids handed out start at 1.
  if (!renderer_router || args->len != 1 || !jsc_value_is_object(ArgumentAt(args, 0))) {
    jsc_context_throw(jsc_context_get_current(), kInvalidArguments);
    return 0;
  }
  return renderer_router->Query(context, ArgumentAt(args, 0));
}

void CancelNative(GPtrArray* args, gpointer data) {
  CefRefPtr<ScriptContext> context = ContextOfCall(data);
  // A non-number argument throws. A number is truncated, so 3.7 cancels query 3, and an unknown id
  // is ignored without error.
  if (!renderer_router || args->len != 1 || !jsc_value_is_number(ArgumentAt(args, 0)))
    return jsc_context_throw(jsc_context_get_current(), kInvalidArguments);
  renderer_router->Cancel(context, jsc_value_to_int32(ArgumentAt(args, 0)));
}

}  // namespace

MessageRouterRendererSide::~MessageRouterRendererSide() {
  for (auto& entry : pending_) Drop(entry.second);
  if (renderer_router == this) renderer_router = nullptr;
}

void MessageRouterRendererSide::Drop(Pending& pending) {
  if (pending.on_success) g_object_unref(pending.on_success);
  if (pending.on_failure) g_object_unref(pending.on_failure);
  pending.on_success = pending.on_failure = nullptr;
}

void MessageRouterRendererSide::OnContextCreated(const CefRefPtr<ScriptContext>& context) {
  // The pointer follows whichever router last saw a context created, including untrusted ones.
  renderer_router = this;
  // Queries reach the program's handlers: for its own pages only.
  if (!context->trusted() || !context->js()) return;
  JSCContext* js = context->js();
  JSCValue* window = jsc_context_get_global_object(js);
  JSCValue* query = NewNativeFunction(js, "cefQuery", G_CALLBACK(QueryNative), context, G_TYPE_INT);
  JSCValue* cancel = NewNativeFunction(js, "cefQueryCancel", G_CALLBACK(CancelNative), context, G_TYPE_NONE);
  jsc_value_object_set_property(window, "cefQuery", query);
  jsc_value_object_set_property(window, "cefQueryCancel", cancel);
  g_object_unref(query);
  g_object_unref(cancel);
  g_object_unref(window);
}

void MessageRouterRendererSide::OnContextReleased(const CefRefPtr<ScriptContext>& context) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (!it->second.context->IsSame(context.get())) {
      ++it;
      continue;
    }
    // Each pending query of the released context is reported to the program as cancelled, by its
    // id. The erase returns the next iterator, so the loop keeps going.
    context->SendToProgram(cef_bridge::kCancelMessage, List({g_variant_new_int32(it->first.second)}));
    Drop(it->second);
    it = pending_.erase(it);
  }
}

int MessageRouterRendererSide::Query(const CefRefPtr<ScriptContext>& context, JSCValue* spec) {
  JSCValue* request = jsc_value_object_get_property(spec, "request");
  // A missing or non-string request throws and returns 0, recording nothing and leaving the id
  // counter as it was.
  if (!jsc_value_is_string(request)) {
    g_object_unref(request);
    jsc_context_throw(jsc_context_get_current(), kInvalidArguments);
    return 0;
  }
  const std::string text = StringOf(request);
  g_object_unref(request);
  JSCValue* persistent_value = jsc_value_object_get_property(spec, "persistent");
  const bool persistent = jsc_value_to_boolean(persistent_value);
  g_object_unref(persistent_value);
  const int id = next_id_++;
  // Callbacks that are absent or not functions are stored as null and later skipped.
  pending_[{context->page_id(), id}] =
      Pending{context, FunctionProperty(spec, "onSuccess"), FunctionProperty(spec, "onFailure"), persistent};
  context->SendToProgram(cef_bridge::kQueryMessage, List({g_variant_new_int32(id), g_variant_new_string(text.c_str()),
                                                          g_variant_new_boolean(persistent)}));
  return id;
}

bool MessageRouterRendererSide::Cancel(const CefRefPtr<ScriptContext>& context, int id) {
  // Looked up under the caller's page id. An unknown id, or one that has already finished, returns
  // false and sends nothing.
  auto it = pending_.find({context->page_id(), id});
  if (it == pending_.end()) return false;
  Drop(it->second);
  pending_.erase(it);
  context->SendToProgram(cef_bridge::kCancelMessage, List({g_variant_new_int32(id)}));
  return true;
}

bool MessageRouterRendererSide::OnProcessMessageReceived(WebKitWebPage* page, WebKitUserMessage* message) {
  if (std::string(webkit_user_message_get_name(message)) != cef_bridge::kReplyMessage) return false;
  if (GVariant* params = webkit_user_message_get_parameters(message)) Deliver(webkit_web_page_get_id(page), params);
  return true;
}

// (int32 query id, bool success, int32 error code, string text).
void MessageRouterRendererSide::Deliver(guint64 page_id, GVariant* params) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("av")) || g_variant_n_children(params) < 4) return;
  GVariant* v[4];
  for (int i = 0; i < 4; ++i) {
    GVariant* child = g_variant_get_child_value(params, static_cast<gsize>(i));
    v[i] = g_variant_get_variant(child);
    g_variant_unref(child);
  }
  // A wrong type in any of the four values drops the reply silently; the unwrapped values are
  // still released below.
  if (g_variant_is_of_type(v[0], G_VARIANT_TYPE_INT32) && g_variant_is_of_type(v[1], G_VARIANT_TYPE_BOOLEAN) &&
      g_variant_is_of_type(v[2], G_VARIANT_TYPE_INT32) && g_variant_is_of_type(v[3], G_VARIANT_TYPE_STRING)) {
    auto it = pending_.find({page_id, g_variant_get_int32(v[0])});
    if (it != pending_.end()) {
      const bool success = g_variant_get_boolean(v[1]);
      // A copy, because the map entry may be erased here or by a cancel from inside the callback.
      Pending query = it->second;
      // A failure ends even a persistent query. A success ends only a non-persistent one, so a
      // persistent query stays for its next reply.
      const bool last = !success || !query.persistent;
      if (last) pending_.erase(it);
      // The callback may cancel its own query while it runs.
      JSCValue* fn = success ? query.on_success : query.on_failure;
      // The extra reference keeps the callback alive past Drop, and past a cancel that drops the
      // stored references.
      if (fn) g_object_ref(fn);
      if (last) Drop(query);
      if (fn && query.context->js()) {
        // A success calls onSuccess(text); a failure calls onFailure(code, text). Neither is
        // called once the context is released.
        JSCValue* result =
            success ? jsc_value_function_call(fn, G_TYPE_STRING, g_variant_get_string(v[3], nullptr), G_TYPE_NONE)
                    : jsc_value_function_call(fn, G_TYPE_INT, g_variant_get_int32(v[2]), G_TYPE_STRING,
                                              g_variant_get_string(v[3], nullptr), G_TYPE_NONE);
        if (result) g_object_unref(result);
        // An exception thrown inside the callback is cleared rather than left on the context.
        jsc_context_clear_exception(jsc_value_get_context(fn));
      }
      if (fn) g_object_unref(fn);
    }
  }
  for (GVariant* item : v) g_variant_unref(item);
}

}  // namespace client
