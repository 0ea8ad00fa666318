// The web-process side of the page bridge, loaded by WebKit into the process
// that runs the pages: the page object `app` (sendMessage,
// setMessageCallback, removeMessageCallback) and window.cefQuery /
// window.cefQueryCancel, for pages of our own origin only. It talks to the
// program by WebKit user messages in the shapes of cef/cef_variant.h.
//
// This library is loaded into WebKit's own (uninstrumented) process, so it is
// built without sanitizers and links nothing of ours.
#include <webkit2/webkit-web-extension.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cef/bridge_protocol.h"

namespace {

constexpr int kMaxDepth = 64;
constexpr char kInvalidArguments[] = "Invalid method arguments";

WebKitWebExtension* g_extension = nullptr;
std::vector<std::string> g_origins = {cef_bridge::kPageOrigin};

struct Callback {
  JSCContext* context;
  JSCValue* function;
};
struct Query {
  JSCValue* on_success;
  JSCValue* on_failure;
  bool persistent;
};

// Keyed by (page id, message name) and (page id, query id).
std::map<std::pair<guint64, std::string>, Callback> g_callbacks;
std::map<std::pair<guint64, int>, Query> g_queries;
int g_next_query = 1;

void Unref(JSCValue* v) {
  if (v) g_object_unref(v);
}

void DropPage(guint64 page) {
  for (auto it = g_callbacks.begin(); it != g_callbacks.end();) {
    if (it->first.first == page) {
      g_object_unref(it->second.function);
      it = g_callbacks.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = g_queries.begin(); it != g_queries.end();) {
    if (it->first.first == page) {
      Unref(it->second.on_success);
      Unref(it->second.on_failure);
      it = g_queries.erase(it);
    } else {
      ++it;
    }
  }
}

bool OwnOrigin(const char* uri) {
  if (!uri) return false;
  const std::string url = uri;
  for (const std::string& origin : g_origins)
    if (!origin.empty() && url.compare(0, origin.size(), origin) == 0) return true;
  return false;
}

GVariant* JsToVariant(JSCValue* v, int depth) {
  if (depth < kMaxDepth && jsc_value_is_array(v)) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
    JSCValue* length = jsc_value_object_get_property(v, "length");
    const int n = jsc_value_to_int32(length);
    g_object_unref(length);
    for (int i = 0; i < n; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(v, static_cast<guint>(i));
      g_variant_builder_add(&b, "v", JsToVariant(item, depth + 1));
      g_object_unref(item);
    }
    return g_variant_builder_end(&b);
  }
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    GVariant* out = g_variant_new_string(s ? s : "");
    g_free(s);
    return out;
  }
  if (jsc_value_is_boolean(v)) return g_variant_new_boolean(jsc_value_to_boolean(v));
  if (jsc_value_is_number(v)) {
    const double d = jsc_value_to_double(v);
    // A whole number in 32-bit range travels as an integer, as the pages expect.
    if (std::isfinite(d) && d == std::floor(d) && d >= -2147483648.0 && d <= 2147483647.0 && !(d == 0 && std::signbit(d)))
      return g_variant_new_int32(static_cast<gint32>(d));
    return g_variant_new_double(d);
  }
  return g_variant_new_tuple(nullptr, 0);  // objects, functions, null, undefined
}

JSCValue* VariantToJs(JSCContext* ctx, GVariant* v, int depth) {
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) return jsc_value_new_boolean(ctx, g_variant_get_boolean(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return jsc_value_new_number(ctx, g_variant_get_int32(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) return jsc_value_new_number(ctx, g_variant_get_double(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return jsc_value_new_string(ctx, g_variant_get_string(v, nullptr));
  if (depth < kMaxDepth && g_variant_is_of_type(v, G_VARIANT_TYPE("av"))) {
    JSCValue* array = jsc_value_new_array(ctx, G_TYPE_NONE);
    const gsize n = g_variant_n_children(v);
    for (gsize i = 0; i < n; ++i) {
      GVariant* child = g_variant_get_child_value(v, i);
      GVariant* inner = g_variant_get_variant(child);
      JSCValue* item = VariantToJs(ctx, inner, depth + 1);
      jsc_value_object_set_property_at_index(array, static_cast<guint>(i), item);
      g_object_unref(item);
      g_variant_unref(inner);
      g_variant_unref(child);
    }
    return array;
  }
  return jsc_value_new_null(ctx);  // null, binary and dictionaries
}

WebKitWebPage* PageOf(gpointer page_id) {
  return g_extension ? webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id)) : nullptr;
}

void Send(WebKitWebPage* page, const char* name, GVariant* params) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, params), nullptr, nullptr, nullptr);
}

void Throw() { jsc_context_throw(jsc_context_get_current(), kInvalidArguments); }

void SendMessage(GPtrArray* args, gpointer page_id) {
  WebKitWebPage* page = PageOf(page_id);
  if (!page || args->len < 1 || args->len > 2 || !jsc_value_is_string(static_cast<JSCValue*>(args->pdata[0]))) return Throw();
  char* name = jsc_value_to_string(static_cast<JSCValue*>(args->pdata[0]));
  if (!name || !*name) {
    g_free(name);
    return Throw();
  }
  GVariant* params = nullptr;
  if (args->len == 2 && jsc_value_is_array(static_cast<JSCValue*>(args->pdata[1])))
    params = JsToVariant(static_cast<JSCValue*>(args->pdata[1]), 0);
  else
    params = g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0);
  Send(page, name, params);
  g_free(name);
}

void SetMessageCallback(GPtrArray* args, gpointer page_id) {
  if (args->len != 2 || !jsc_value_is_string(static_cast<JSCValue*>(args->pdata[0])) ||
      !jsc_value_is_function(static_cast<JSCValue*>(args->pdata[1])))
    return Throw();
  char* name = jsc_value_to_string(static_cast<JSCValue*>(args->pdata[0]));
  const auto key = std::make_pair(static_cast<guint64>(GPOINTER_TO_SIZE(page_id)), std::string(name ? name : ""));
  g_free(name);
  if (g_callbacks.count(key)) return;  // a page replaces its callback by removing it first
  JSCValue* fn = static_cast<JSCValue*>(g_object_ref(args->pdata[1]));
  g_callbacks[key] = Callback{jsc_value_get_context(fn), fn};
}

gboolean RemoveMessageCallback(GPtrArray* args, gpointer page_id) {
  if (args->len != 1 || !jsc_value_is_string(static_cast<JSCValue*>(args->pdata[0]))) {
    Throw();
    return FALSE;
  }
  char* name = jsc_value_to_string(static_cast<JSCValue*>(args->pdata[0]));
  auto it = g_callbacks.find(std::make_pair(static_cast<guint64>(GPOINTER_TO_SIZE(page_id)), std::string(name ? name : "")));
  g_free(name);
  if (it == g_callbacks.end()) return FALSE;
  g_object_unref(it->second.function);
  g_callbacks.erase(it);
  return TRUE;
}

JSCValue* FunctionProperty(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  if (v && jsc_value_is_function(v)) return v;
  Unref(v);
  return nullptr;
}

// window.cefQuery({request, persistent, onSuccess, onFailure}): the query's id.
int CefQuery(GPtrArray* args, gpointer page_id) {
  WebKitWebPage* page = PageOf(page_id);
  JSCValue* spec = args->len == 1 ? static_cast<JSCValue*>(args->pdata[0]) : nullptr;
  if (!page || !spec || !jsc_value_is_object(spec)) {
    Throw();
    return 0;
  }
  JSCValue* request = jsc_value_object_get_property(spec, "request");
  if (!jsc_value_is_string(request)) {
    g_object_unref(request);
    Throw();
    return 0;
  }
  char* text = jsc_value_to_string(request);
  g_object_unref(request);
  JSCValue* persistent_value = jsc_value_object_get_property(spec, "persistent");
  const bool persistent = jsc_value_to_boolean(persistent_value);
  g_object_unref(persistent_value);
  const int id = g_next_query++;
  g_queries[{GPOINTER_TO_SIZE(page_id), id}] = Query{FunctionProperty(spec, "onSuccess"), FunctionProperty(spec, "onFailure"), persistent};
  GVariant* items[3] = {g_variant_new_variant(g_variant_new_int32(id)), g_variant_new_variant(g_variant_new_string(text ? text : "")),
                        g_variant_new_variant(g_variant_new_boolean(persistent))};
  g_free(text);
  Send(page, cef_bridge::kQueryMessage, g_variant_new_array(G_VARIANT_TYPE_VARIANT, items, 3));
  return id;
}

void CefQueryCancel(GPtrArray* args, gpointer page_id) {
  WebKitWebPage* page = PageOf(page_id);
  if (!page || args->len != 1 || !jsc_value_is_number(static_cast<JSCValue*>(args->pdata[0]))) return Throw();
  const int id = jsc_value_to_int32(static_cast<JSCValue*>(args->pdata[0]));
  auto it = g_queries.find({GPOINTER_TO_SIZE(page_id), id});
  if (it == g_queries.end()) return;
  Unref(it->second.on_success);
  Unref(it->second.on_failure);
  g_queries.erase(it);
  GVariant* item = g_variant_new_variant(g_variant_new_int32(id));
  Send(page, cef_bridge::kCancelMessage, g_variant_new_array(G_VARIANT_TYPE_VARIANT, &item, 1));
}

void Install(JSCContext* ctx, JSCValue* target, const char* name, GCallback callback, guint64 page, GType result) {
  JSCValue* fn = jsc_value_new_function_variadic(ctx, name, callback, GSIZE_TO_POINTER(page), nullptr, result);
  jsc_value_object_set_property(target, name, fn);
  g_object_unref(fn);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const guint64 id = webkit_web_page_get_id(page);
  DropPage(id);  // the page's previous document is gone, and its callbacks with it
  if (!OwnOrigin(webkit_frame_get_uri(frame))) return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* app = jsc_value_new_object(ctx, nullptr, nullptr);
  Install(ctx, app, "sendMessage", G_CALLBACK(SendMessage), id, G_TYPE_NONE);
  Install(ctx, app, "setMessageCallback", G_CALLBACK(SetMessageCallback), id, G_TYPE_NONE);
  Install(ctx, app, "removeMessageCallback", G_CALLBACK(RemoveMessageCallback), id, G_TYPE_BOOLEAN);
  jsc_context_set_value(ctx, "app", app);
  g_object_unref(app);
  JSCValue* window = jsc_context_get_global_object(ctx);
  Install(ctx, window, "cefQuery", G_CALLBACK(CefQuery), id, G_TYPE_INT);
  Install(ctx, window, "cefQueryCancel", G_CALLBACK(CefQueryCancel), id, G_TYPE_NONE);
  g_object_unref(window);
  g_object_unref(ctx);
}

void DeliverReply(guint64 page, GVariant* params) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("av")) || g_variant_n_children(params) < 4) return;
  GVariant* v[4];
  for (int i = 0; i < 4; ++i) {
    GVariant* child = g_variant_get_child_value(params, static_cast<gsize>(i));
    v[i] = g_variant_get_variant(child);
    g_variant_unref(child);
  }
  if (g_variant_is_of_type(v[0], G_VARIANT_TYPE_INT32) && g_variant_is_of_type(v[1], G_VARIANT_TYPE_BOOLEAN) &&
      g_variant_is_of_type(v[2], G_VARIANT_TYPE_INT32) && g_variant_is_of_type(v[3], G_VARIANT_TYPE_STRING)) {
    auto it = g_queries.find({page, g_variant_get_int32(v[0])});
    if (it != g_queries.end()) {
      const bool success = g_variant_get_boolean(v[1]);
      Query query = it->second;
      const bool last = !success || !query.persistent;
      if (last) g_queries.erase(it);
      JSCValue* fn = success ? query.on_success : query.on_failure;
      if (fn) {
        JSCValue* result = success
            ? jsc_value_function_call(fn, G_TYPE_STRING, g_variant_get_string(v[3], nullptr), G_TYPE_NONE)
            : jsc_value_function_call(fn, G_TYPE_INT, g_variant_get_int32(v[2]), G_TYPE_STRING,
                                      g_variant_get_string(v[3], nullptr), G_TYPE_NONE);
        Unref(result);
      }
      if (last) {
        Unref(query.on_success);
        Unref(query.on_failure);
      }
    }
  }
  for (GVariant* item : v) g_variant_unref(item);
}

gboolean OnPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const guint64 id = webkit_web_page_get_id(page);
  const char* name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (std::string(name) == cef_bridge::kReplyMessage) {
    if (params) DeliverReply(id, params);
    return TRUE;
  }
  auto it = g_callbacks.find({id, name});
  if (it == g_callbacks.end()) return TRUE;
  // The callback may remove its own entry while it runs.
  JSCContext* ctx = it->second.context;
  JSCValue* fn = static_cast<JSCValue*>(g_object_ref(it->second.function));
  JSCValue* list = params && g_variant_is_of_type(params, G_VARIANT_TYPE("av")) ? VariantToJs(ctx, params, 0)
                                                                               : jsc_value_new_array(ctx, G_TYPE_NONE);
  JSCValue* result = jsc_value_function_call(fn, G_TYPE_STRING, name, JSC_TYPE_VALUE, list, G_TYPE_NONE);
  Unref(result);
  g_object_unref(list);
  g_object_unref(fn);
  return TRUE;
}

// Severity numbers of the program's log: 1 debug, 2 info, 3 warning, 4 error.
int Severity(WebKitConsoleMessageLevel level) {
  switch (level) {
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_DEBUG: return 1;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_WARNING: return 3;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR: return 4;
    default: return 2;
  }
}

// Every page's console messages go to the program, whatever its origin: they
// are the page's own log, and carry nothing back. (WebKit reports them only
// for sessions that keep data, not for ephemeral ones.)
void OnConsoleMessage(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
  const char* text = webkit_console_message_get_text(message);
  const char* source = webkit_console_message_get_source_id(message);
  GVariant* items[4] = {g_variant_new_variant(g_variant_new_int32(Severity(webkit_console_message_get_level(message)))),
                        g_variant_new_variant(g_variant_new_string(text ? text : "")),
                        g_variant_new_variant(g_variant_new_string(source ? source : "")),
                        g_variant_new_variant(g_variant_new_int32(static_cast<gint32>(webkit_console_message_get_line(message))))};
  Send(page, cef_bridge::kConsoleMessage, g_variant_new_array(G_VARIANT_TYPE_VARIANT, items, 4));
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnPageMessage), nullptr);
  g_signal_connect(page, "console-message-sent", G_CALLBACK(OnConsoleMessage), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                 GVariant* user_data) {
  g_extension = extension;
  if (user_data && g_variant_is_of_type(user_data, G_VARIANT_TYPE("as"))) {
    g_origins.clear();
    GVariantIter iter;
    const char* origin = nullptr;
    g_variant_iter_init(&iter, user_data);
    while (g_variant_iter_next(&iter, "&s", &origin)) g_origins.emplace_back(origin);
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared), nullptr);
}
