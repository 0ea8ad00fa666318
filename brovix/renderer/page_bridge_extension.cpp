// The web-process extension, loaded by WebKit into the process that runs the
// pages: it makes the renderer's application object (the page bridge `app`,
// cefQuery, the focus notice and the whiteboard bindings), forwards every
// page's console messages to the program and puts every page's requests to
// it.
//
// This library is loaded into WebKit's own (uninstrumented) process, so it is
// built without sanitizers and links nothing of ours.
#include <webkit2/webkit-web-extension.h>

#include <utility>

#include "brovix/renderer/client_app_renderer.h"
#include "brovix/renderer/page_requests.h"
#include "brovix/renderer/url_divert.h"
#include "cef/bridge_protocol.h"

namespace {

// The page name of the host-control dialogs, which the program injects into
// whatever page the main frame shows.
constexpr char kHostControlMessage[] = "HostControl";

// Severity numbers of the program's log: 1 debug, 2 info, 3 warning, 4 error.
int Severity(WebKitConsoleMessageLevel level) {
  switch (level) {
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_DEBUG:
      return 1;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_WARNING:
      return 3;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR:
      return 4;
    default:
      return 2;
  }
}

// Every page's console messages go to the program, whatever its origin: they
// are the page's own log, and carry nothing back. (WebKit reports them only
// for sessions that keep data, not for ephemeral ones.)
void OnConsoleMessage(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
  const char* text = webkit_console_message_get_text(message);
  const char* source = webkit_console_message_get_source_id(message);
  GVariant* items[4] = {
      g_variant_new_variant(g_variant_new_int32(Severity(webkit_console_message_get_level(message)))),
      g_variant_new_variant(g_variant_new_string(text ? text : "")),
      g_variant_new_variant(g_variant_new_string(source ? source : "")),
      g_variant_new_variant(g_variant_new_int32(static_cast<gint32>(webkit_console_message_get_line(message))))};
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(cef_bridge::kConsoleMessage, g_variant_new_array(G_VARIANT_TYPE_VARIANT, items, 4)),
      nullptr, nullptr, nullptr);
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "console-message-sent", G_CALLBACK(OnConsoleMessage), nullptr);
  client::WatchPageRequests(page);
}

void ReadStrings(GVariant* array, std::vector<std::string>& out) {
  GVariantIter iter;
  const char* text = nullptr;
  g_variant_iter_init(&iter, array);
  while (g_variant_iter_next(&iter, "&s", &text)) out.emplace_back(text);
}

std::vector<std::string> StringsOf(GVariant* dictionary, const char* key, std::vector<std::string> fallback) {
  GVariant* value = g_variant_lookup_value(dictionary, key, G_VARIANT_TYPE("as"));
  if (!value) return fallback;
  std::vector<std::string> out;
  ReadStrings(value, out);
  g_variant_unref(value);
  return out;
}

// The program's start data: a dictionary (see bridge_protocol.h), or the
// origins alone ("as").
client::PagePolicy PolicyOf(GVariant* user_data) {
  client::PagePolicy policy;
  policy.origins = {cef_bridge::kPageOrigin, cef_bridge::kSecurePageOrigin};
  policy.open_messages = {kHostControlMessage};
  if (user_data && g_variant_is_of_type(user_data, G_VARIANT_TYPE("as"))) {
    policy.origins.clear();
    ReadStrings(user_data, policy.origins);
  } else if (user_data && g_variant_is_of_type(user_data, G_VARIANT_TYPE_VARDICT)) {
    policy.origins = StringsOf(user_data, cef_bridge::kOriginsKey, policy.origins);
    policy.open_messages = StringsOf(user_data, cef_bridge::kOpenMessagesKey, policy.open_messages);
    const char* socket = nullptr;
    if (g_variant_lookup(user_data, cef_bridge::kFetchSocketKey, "&s", &socket)) client::SetUrlDivertSocket(socket);
    if (g_variant_lookup(user_data, cef_bridge::kRequestSocketKey, "&s", &socket)) client::SetPageRequestSocket(socket);
  }
  return policy;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               GVariant* user_data) {
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
  CefRefPtr<client::ClientAppRenderer> app = new client::ClientAppRenderer(extension, PolicyOf(user_data));
  app->Start();
}
