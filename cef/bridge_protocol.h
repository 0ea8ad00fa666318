#pragma once
// Names shared by the program and the web-process extension (which builds
// from brovix/renderer without the rest of the layer). A page message travels
// as a WebKit user message named after the page with an "av" argument list
// (see cef_variant.h) when the main frame's document sends it; a message of
// any other frame carries "(avbs)": the argument list, false, and that
// frame's URL. The query router's messages use the names below.
namespace cef_bridge {

// Renderer to program: (int32 query id, string request, bool persistent).
inline constexpr char kQueryMessage[] = "cefQueryMsg";
// Renderer to program: (int32 query id).
inline constexpr char kCancelMessage[] = "cefQueryCancelMsg";
// Program to renderer: (int32 query id, bool success, int32 error code, string text).
inline constexpr char kReplyMessage[] = "cefQueryReplyMsg";
// Renderer to program, from any page: (int32 severity, string text, string
// source, int32 line) of a console message.
inline constexpr char kConsoleMessage[] = "cefConsoleMsg";
// Renderer to program, from every frame of every page: (bool) focus moved
// onto an editable field (true) or off it. It carries that one flag, so the
// program lets it through from pages it opens nothing else to.
inline constexpr char kFocusedNodeChangedMessage[] = "ClientRenderer.FocusedNodeChanged";
// Keys of the extension's start data (a dictionary, "a{sv}"): the origins
// whose pages get the whole page bridge ("as"), the message names any other
// page's main frame may send ("as"; without it, "HostControl"), and the paths
// of the fetch relay's sockets ("s"; see url_fetch_relay.h): the fetch, and
// the one that decides every request of the pages.
inline constexpr char kOriginsKey[] = "origins";
inline constexpr char kOpenMessagesKey[] = "open-messages";
inline constexpr char kFetchSocketKey[] = "fetch-socket";
inline constexpr char kRequestSocketKey[] = "request-socket";
// The origin whose pages may always talk to the program (the settings may
// add one more).
inline constexpr char kPageOrigin[] = "http://tests/";
// The same pages over https, which the program serves as well.
inline constexpr char kSecurePageOrigin[] = "https://tests/";

}  // namespace cef_bridge
