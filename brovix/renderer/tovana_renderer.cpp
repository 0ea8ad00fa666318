/*
 * Carries the page bridge between JavaScript and the program's messages. Each new script context
 * gets the page object app, whose four functions go through Native to the file-wide
 * extension_handler; its Execute checks the arguments and the page's rights, then sends a message,
 * stores or removes a callback in the delegate's table, or fetches through the relay. Messages
 * from the program come back through OnProcessMessageReceived, which finds the callback by message
 * name and page id. Arguments cross both ways through ValueToVariant and VariantToValue. Until
 * OnWebKitInitialized has run there is no handler, and every native call throws.
 */
#include "brovix/renderer/tovana_renderer.h"

#include <cmath>

#include "brovix/renderer/url_divert.h"

namespace client {
namespace tovana_renderer {
namespace {

// Nested arrays deeper than this travel as null: a page cannot make either
// side recurse without end.
constexpr int kMaxDepth = 64;

// The page object, as every document gets it: each function hands its
// arguments to the native function of the same name, which the binding below
// keeps out of the page's reach.
constexpr char kAppSource[] = "var app;if (!app)  app = {};";
// Evaluates to an unnamed function that OnContextCreated calls with the four natives in this
// order, so its parameter order must match the natives array there.
constexpr char kBindSource[] =
    "(function(sendMessage, setMessageCallback, removeMessageCallback, urlDivertCallback) {"
    "  app.sendMessage = function(name, arguments) {    return sendMessage(name, arguments);  };"
    "  app.setMessageCallback = function(name, callback) {    return setMessageCallback(name, callback);  };"
    "  app.removeMessageCallback = function(name) {    return removeMessageCallback(name);  };"
    "  app.urlDivertCallback = function(name) {    return urlDivertCallback(name);  };"
    "})";

// File-wide so that Native, a plain function, can reach it. OnWebKitInitialized sets it, and while
// it is null every native call throws kNotAllowed.
CefRefPtr<ClientAppExtensionHandler> extension_handler;

GVariant* ValueToVariant(JSCValue* v, int depth);

// The length is read as int32, so a negative or non-numeric length gives an empty list. Each
// element is boxed as a variant one level deeper, so an array reached at depth 64 becomes a null
// slot.
GVariant* ArrayToList(JSCValue* array, int depth) {
  JSCValue* length_value = jsc_value_object_get_property(array, "length");
  const gint32 length = jsc_value_to_int32(length_value);
  g_object_unref(length_value);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
  for (gint32 i = 0; i < length; ++i) {
    JSCValue* item = jsc_value_object_get_property_at_index(array, static_cast<guint>(i));
    g_variant_builder_add(&b, "v", ValueToVariant(item, depth + 1));
    g_object_unref(item);
  }
  return g_variant_builder_end(&b);
}

// Objects, functions, null, undefined and arrays past the depth limit all fall through to the
// empty tuple, which VariantToValue turns back into null.
GVariant* ValueToVariant(JSCValue* v, int depth) {
  if (jsc_value_is_array(v)) {
    if (depth < kMaxDepth) return ArrayToList(v, depth);
  } else if (jsc_value_is_string(v)) {
    return g_variant_new_string(StringOf(v).c_str());
  } else if (jsc_value_is_boolean(v)) {
    return g_variant_new_boolean(jsc_value_to_boolean(v));
  } else if (jsc_value_is_number(v)) {
    // The engine's integers: whole numbers of 32-bit range, but not -0.
    const double d = jsc_value_to_double(v);
    // For example, 7.0 becomes int32 7, while 7.5, 2147483648.0, NaN and -0.0 stay doubles, so -0
    // keeps its sign on the way back.
    if (std::isfinite(d) && d == std::floor(d) && d >= -2147483648.0 && d <= 2147483647.0 &&
        !(d == 0 && std::signbit(d)))
      return g_variant_new_int32(static_cast<gint32>(d));
    return g_variant_new_double(d);
  }
  return g_variant_new_tuple(nullptr, 0);
}

// Inverse of ValueToVariant: int32 and double both become JavaScript numbers, and every av child
// is unboxed from its variant before it is converted. Lists deeper than kMaxDepth and any other
// type yield null.
JSCValue* VariantToValue(JSCContext* js, GVariant* v, int depth) {
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) return jsc_value_new_boolean(js, g_variant_get_boolean(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return jsc_value_new_number(js, g_variant_get_int32(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) return jsc_value_new_number(js, g_variant_get_double(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return jsc_value_new_string(js, g_variant_get_string(v, nullptr));
  if (depth < kMaxDepth && g_variant_is_of_type(v, G_VARIANT_TYPE("av"))) {
    JSCValue* array = jsc_value_new_array(js, G_TYPE_NONE);
    const gsize n = g_variant_n_children(v);
    for (gsize i = 0; i < n; ++i) {
      GVariant* child = g_variant_get_child_value(v, i);
      GVariant* inner = g_variant_get_variant(child);
      JSCValue* item = VariantToValue(js, inner, depth + 1);
      jsc_value_object_set_property_at_index(array, static_cast<guint>(i), item);
      g_object_unref(item);
      g_variant_unref(inner);
      g_variant_unref(child);
    }
    return array;
  }
  return jsc_value_new_null(js);
}

// Leaves the exception set on the calling context and returns null, so Native hands back undefined
// and the page's call ends in that exception.
JSCValue* Throw(const char* text) {
  jsc_context_throw(jsc_context_get_current(), text);
  return nullptr;
}

// There is one instantiation per function name, so each native callback knows which function it
// serves without extra data, and Execute dispatches on that name.
template <const char* kName>
JSCValue* Native(GPtrArray* args, gpointer data) {
  CefRefPtr<ScriptContext> context = ContextOfCall(data);
  JSCValue* result =
      extension_handler && context->js() ? extension_handler->Execute(kName, context, args) : Throw(kNotAllowed);
  return result ? result : jsc_value_new_undefined(jsc_context_get_current());
}

// Each name is used three ways: as a template argument of Native, as the JavaScript name given to
// NewNativeFunction, and as the string Execute compares against.
constexpr char kSendMessage[] = "sendMessage";
constexpr char kSetMessageCallback[] = "setMessageCallback";
constexpr char kRemoveMessageCallback[] = "removeMessageCallback";
constexpr char kUrlDivertCallback[] = "urlDivertCallback";

}  // namespace

GVariant* CopyV8ArrayToList(JSCValue* array) { return ArrayToList(array, 0); }

// A missing or non-av list gives an empty array, so a page callback always receives an array.
JSCValue* CopyListToV8Array(JSCContext* js, GVariant* list) {
  if (list && g_variant_is_of_type(list, G_VARIANT_TYPE("av"))) return VariantToValue(js, list, 0);
  return jsc_value_new_array(js, G_TYPE_NONE);
}

// The table holds one reference to each stored function, and this releases them.
ClientRenderDelegate::~ClientRenderDelegate() {
  for (auto& entry : callback_map_) g_object_unref(entry.second.function);
}

void ClientRenderDelegate::OnWebKitInitialized(CefRefPtr<ClientAppRenderer> app) {
  // The handler holds references to this delegate and to the app for as long as the process keeps
  // it.
  extension_handler = new ClientAppExtensionHandler(this, app);
}

void ClientRenderDelegate::OnContextCreated(CefRefPtr<ClientAppRenderer>, WebKitWebPage*, WebKitFrame*,
                                            CefRefPtr<ScriptContext> context) {
  JSCContext* js = context->js();
  // A context without a JavaScript context gets no bindings.
  if (!js) return;
  // An existing app object is kept, and the functions are added to it; otherwise an empty one is
  // made first.
  JSCValue* declared = jsc_context_evaluate(js, kAppSource, -1);
  JSCValue* bind = jsc_context_evaluate(js, kBindSource, -1);
  JSCValue* natives[4] = {
      NewNativeFunction(js, kSendMessage, G_CALLBACK(Native<kSendMessage>), context, JSC_TYPE_VALUE),
      NewNativeFunction(js, kSetMessageCallback, G_CALLBACK(Native<kSetMessageCallback>), context, JSC_TYPE_VALUE),
      NewNativeFunction(js, kRemoveMessageCallback, G_CALLBACK(Native<kRemoveMessageCallback>), context,
                        JSC_TYPE_VALUE),
      NewNativeFunction(js, kUrlDivertCallback, G_CALLBACK(Native<kUrlDivertCallback>), context, JSC_TYPE_VALUE)};
  JSCValue* bound = jsc_value_function_call(bind, JSC_TYPE_VALUE, natives[0], JSC_TYPE_VALUE, natives[1],
                                            JSC_TYPE_VALUE, natives[2], JSC_TYPE_VALUE, natives[3], G_TYPE_NONE);
  // The page's wrapper closures keep the natives alive, so every reference taken here can be
  // dropped.
  for (JSCValue* value : {declared, bind, bound, natives[0], natives[1], natives[2], natives[3]})
    if (value) g_object_unref(value);
  // Any exception from the two setup scripts is cleared, so none is left set on the context.
  jsc_context_clear_exception(js);
}

void ClientRenderDelegate::OnContextReleased(CefRefPtr<ClientAppRenderer>, CefRefPtr<ScriptContext> context) {
  // Drops every callback registered from this context, whatever its name, and releases each
  // function.
  for (auto it = callback_map_.begin(); it != callback_map_.end();) {
    if (it->second.context->IsSame(context.get())) {
      g_object_unref(it->second.function);
      it = callback_map_.erase(it);
    } else {
      ++it;
    }
  }
}

void ClientRenderDelegate::SetMessageCallback(const std::string& name, guint64 page_id,
                                              CefRefPtr<ScriptContext> context, JSCValue* function) {
  const auto key = std::make_pair(name, page_id);
  // A page replaces its callback by removing it first.
  if (callback_map_.count(key)) return;
  // Takes its own reference. A second registration under the same name and page is ignored without
  // an error, so the first callback stays.
  callback_map_[key] = Callback{context, JSC_VALUE(g_object_ref(function))};
}

bool ClientRenderDelegate::RemoveMessageCallback(const std::string& name, guint64 page_id) {
  auto it = callback_map_.find(std::make_pair(name, page_id));
  if (it == callback_map_.end()) return false;
  g_object_unref(it->second.function);
  callback_map_.erase(it);
  return true;
}

bool ClientRenderDelegate::OnProcessMessageReceived(CefRefPtr<ClientAppRenderer>, WebKitWebPage* page,
                                                    WebKitUserMessage* message) {
  // Returns early when no page has a callback, so there is no lookup.
  if (callback_map_.empty()) return false;
  const std::string name = webkit_user_message_get_name(message);
  auto it = callback_map_.find(std::make_pair(name, webkit_web_page_get_id(page)));
  if (it == callback_map_.end() || !it->second.context->js()) return false;
  // The callback may remove its own entry while it runs.
  CefRefPtr<ScriptContext> context = it->second.context;
  JSCValue* function = JSC_VALUE(g_object_ref(it->second.function));
  JSCContext* js = jsc_value_get_context(function);
  JSCValue* arguments = CopyListToV8Array(js, webkit_user_message_get_parameters(message));
  // The callback is called as callback(name, arguments).
  JSCValue* result =
      jsc_value_function_call(function, G_TYPE_STRING, name.c_str(), JSC_TYPE_VALUE, arguments, G_TYPE_NONE);
  const bool threw = jsc_context_get_exception(js) != nullptr;
  jsc_context_clear_exception(js);
  // Only a literal true counts as handled. Returning 1, returning a truthy object or throwing
  // leaves the message unhandled.
  const bool handled = !threw && result && jsc_value_is_boolean(result) && jsc_value_to_boolean(result);
  if (result) g_object_unref(result);
  g_object_unref(arguments);
  g_object_unref(function);
  return handled;
}

JSCValue* ClientAppExtensionHandler::Execute(const std::string& name, const CefRefPtr<ScriptContext>& context,
                                             GPtrArray* args) {
  JSCContext* js = context->js();
  const bool trusted = context->trusted();
  if (name == kSendMessage) {
    // Arguments are validated before the trust check, so an untrusted page with bad arguments sees
    // kInvalidArguments rather than kNotAllowed.
    if (args->len < 1 || args->len > 2 || !jsc_value_is_string(ArgumentAt(args, 0))) return Throw(kInvalidArguments);
    const std::string message_name = StringOf(ArgumentAt(args, 0));
    if (message_name.empty()) return Throw(kInvalidArguments);
    // An untrusted context may send only from its main frame, and only a name on the policy's open
    // list. For example, HostControl from a foreign page's main frame is sent, but the same name
    // from one of its iframes throws.
    if (!trusted && !(context->main_frame() && app_->policy().IsOpenMessage(message_name))) return Throw(kNotAllowed);
    // A missing or non-array second argument sends an empty list.
    GVariant* list = args->len == 2 && jsc_value_is_array(ArgumentAt(args, 1))
                         ? CopyV8ArrayToList(ArgumentAt(args, 1))
                         : g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0);
    context->SendToProgram(message_name.c_str(), list);
    // A null return without an exception reaches the page as undefined.
    return nullptr;
  }
  if (name == kSetMessageCallback) {
    if (args->len != 2 || !jsc_value_is_string(ArgumentAt(args, 0)) || !jsc_value_is_function(ArgumentAt(args, 1)))
      return Throw(kInvalidArguments);
    if (!trusted) return Throw(kNotAllowed);
    delegate_->SetMessageCallback(StringOf(ArgumentAt(args, 0)), context->page_id(), context, ArgumentAt(args, 1));
    return nullptr;
  }
  if (name == kRemoveMessageCallback) {
    if (args->len != 1 || !jsc_value_is_string(ArgumentAt(args, 0))) return Throw(kInvalidArguments);
    if (!trusted) return Throw(kNotAllowed);
    // The page gets false when no callback of that name existed for this page.
    return jsc_value_new_boolean(js,
                                 delegate_->RemoveMessageCallback(StringOf(ArgumentAt(args, 0)), context->page_id()));
  }
  if (name == kUrlDivertCallback) {
    // Any arguments after the URL are ignored.
    if (args->len < 1 || !jsc_value_is_string(ArgumentAt(args, 0))) return Throw(kInvalidArguments);
    if (!trusted) return Throw(kNotAllowed);
    std::string body = UrlDivertGet(StringOf(ArgumentAt(args, 0)));
    // The fetched body can be any bytes, so invalid UTF-8 is replaced before it becomes a
    // JavaScript string. A failed fetch gives the empty string.
    gchar* text = g_utf8_make_valid(body.data(), static_cast<gssize>(body.size()));
    JSCValue* result = jsc_value_new_string(js, text);
    g_free(text);
    return result;
  }
  // Reached only by a name the natives were not created with.
  return Throw(kInvalidArguments);
}

void CreateDelegates(ClientAppRenderer::DelegateSet& delegates) { delegates.insert(new ClientRenderDelegate()); }

}  // namespace tovana_renderer
}  // namespace client
