#pragma once
// The words of the JSON-RPC 2.0 control channel to a receiver: method names,
// parameter names, value words and the receiver's function names. A row
// number is the identifier of a method, parameter or word between the
// senders, the request dispatcher and the reply handlers, so rows are never
// added, removed or reordered.
//
// Every table is a constant array of pointers to string literals: it is
// constant-initialised (it exists before any start-up code of any unit runs),
// there is one
// definition for the whole program, and it is read from any thread without a
// lock.
#include <cstddef>
#include <iterator>
#include <string_view>

// Method names a receiver sends to us; the last row closes the table and is
// never compared.
inline constexpr const char* const kReceivedMethods[] = {
    "common.assign_role",
    "common.get_device_description",
    "common.disconnect",
    "common.waiting_request_stream",
    "common.ask_request_stream",
    "common.ask_request_stream_fullscreen",
    "common.cancel_request_stream",
    "common.answer_request_stream",
    "common.answer_request_stream_fullscreen",
    "common.send_control",
    "common.send_mouse",
    "common.send_hid_detect",
    "NULL",
};

// Rows of kReceivedMethods.
enum ReceivedMethodRow : int {
  kRecvAssignRole = 0,
  kRecvGetDeviceDescription = 1,
  kRecvDisconnect = 2,
  kRecvWaitingRequestStream = 3,
  kRecvAskRequestStream = 4,
  kRecvAskRequestStreamFullscreen = 5,
  kRecvCancelRequestStream = 6,
  kRecvAnswerRequestStream = 7,
  kRecvAnswerRequestStreamFullscreen = 8,
  kRecvSendControl = 9,
  kRecvSendMouse = 10,
  kRecvSendHidDetect = 11,
  // Rows below this one are compared with an incoming method name.
  kReceivedMethodLookupRows = 12,
};

// Method names we send to a receiver.
inline constexpr const char* const kSentMethods[] = {
    "heartbeat",
    "common.get_device_description",
    "common.set_device_description",
    "common.get_service",
    "common.request_stream",
    "common.request_stream_fullscreen",
    "common.cancel_request_stream",
    "common.answer_request_stream",
    "common.answer_request_stream_fullscreen",
    "common.enable_control",
    "common.disable_control",
    "common.disconnect_all",
    "common.get_ota_config",
    "common.set_ota_ready",
    "media.volumeDown",
    "media.volumeUp",
    "media.getVolume",
    "media.setVolume",
    "app_tx_mouse_icon_change",
    "app_tx_mouse_coordinate",
};

// Rows of kSentMethods.
enum SentMethodRow : int {
  kSendHeartbeat = 0,
  kSendGetDeviceDescription = 1,
  kSendSetDeviceDescription = 2,
  kSendGetService = 3,
  kSendRequestStream = 4,
  kSendRequestStreamFullscreen = 5,
  kSendCancelRequestStream = 6,
  kSendAnswerRequestStream = 7,
  kSendAnswerRequestStreamFullscreen = 8,
  kSendEnableControl = 9,
  kSendDisableControl = 10,
  kSendDisconnectAll = 11,
  kSendGetOtaConfig = 12,
  kSendSetOtaReady = 13,
  kSendVolumeDown = 14,
  kSendVolumeUp = 15,
  kSendGetVolume = 16,
  kSendSetVolume = 17,
  kSendMouseIconChange = 18,
  kSendMouseCoordinate = 19,
};

// Member names of requests, notifications and replies.
inline constexpr const char* const kParamNames[] = {
    "role", "os", "country", "reason", "message", "hostname", "unique_identifier", "ip_address", "splitnum", "position",
    "type", "x",  "y",       "status", "dx",      "dy",       "element",           "id",         "result",
};

// Rows of kParamNames.
enum ParamNameRow : int {
  kParamRole = 0,
  kParamOs = 1,
  kParamCountry = 2,
  kParamReason = 3,
  kParamMessage = 4,
  kParamHostname = 5,
  kParamUniqueIdentifier = 6,
  kParamIpAddress = 7,
  kParamSplitnum = 8,
  kParamPosition = 9,
  kParamType = 10,
  kParamX = 11,
  kParamY = 12,
  kParamStatus = 13,
  kParamDx = 14,
  kParamDy = 15,
  kParamElement = 16,
  kParamId = 17,
  kParamResult = 18,
};

// Answers to another sender's stream request; the row is the answer code
// exchanged with the host-control listener.
inline constexpr const char* const kStreamAnswers[] = {"allow", "deny", "wait", "fullscreen"};
enum StreamAnswerRow : int {
  kStreamAllow = 0,
  kStreamDeny = 1,
  kStreamWait = 2,
  kStreamFullscreen = 3,
};

// Roles a receiver assigns to a sender.
inline constexpr const char* const kRoles[] = {"guest", "host"};
enum RoleRow : int { kRoleGuest = 0, kRoleHost = 1 };

// The two states of a receiver function in the service reply.
inline constexpr const char* const kEnableWords[] = {"enable", "disable"};

// The two direction words of remote input.
inline constexpr const char* const kDirectionWords[] = {"up", "down"};

// Kinds of remote input.
inline constexpr const char* const kInputKinds[] = {"mouse", "touch", "keyboard", "point", "none"};
enum InputKindRow : int {
  kInputMouse = 0,
  kInputTouch = 1,
  kInputKeyboard = 2,
  kInputPoint = 3,
  kInputNone = 4,
};

// Names of the receiver's functions in the service reply: row n names bit n
// of the service bit sets. The last row closes the table and is never looked
// up, so only bits 0 to kFunctionKeyLookupRows - 1 can be set.
inline constexpr const char* const kFunctionKeyNames[] = {
    "photo",
    "camera",
    "music",
    "video",
    "dlna",
    "ovmirror",
    "document",
    "web",
    "setting",
    "ovair",
    "cloud_video",
    "map",
    "cloud_storage",
    "tv",
    "split_screen",
    "tovana",
    "comment",
    "update",
    "news",
    "messages",
    "social",
    "client_mode",
    "preference",
    "hostcontrol",
    "game",
    "radio",
    "ovchannel",
    "wynpen",
    "wyncontrol",
    "wynsetup",
    "wyndisk",
    "wynview",
    "advanced",
    "bookmark",
    "fw_ota",
    "ovboard",
    "mirror_disable_audio",
    "mirror_default_audio_off",
    "common.theme_customization_http_server",
    "ovnote",
    "ovkeep",
    "none",
};
inline constexpr int kFunctionKeyLookupRows = 41;
// The row whose value in the service reply is also the theme server's text.
inline constexpr int kFunctionKeyThemeServer = 38;

static_assert(std::size(kReceivedMethods) == 13 && kReceivedMethodLookupRows == 12);
static_assert(std::size(kSentMethods) == 20);
static_assert(std::size(kParamNames) == 19);
static_assert(std::size(kStreamAnswers) == 4 && std::size(kRoles) == 2);
static_assert(std::size(kEnableWords) == 2 && std::size(kDirectionWords) == 2);
static_assert(std::size(kInputKinds) == 5);
static_assert(std::size(kFunctionKeyNames) == 42 && kFunctionKeyLookupRows == 41);

// Row of an incoming method name among the compared rows of
// kReceivedMethods: the first row with exactly the same bytes (same length,
// case matters, no trimming); -1 when none matches, also for the closing
// "NULL".
int FindReceivedMethod(std::string_view method);

// Row (= service bit) of a function name among the looked-up rows of
// kFunctionKeyNames, compared exactly; -1 for any other name, also "none".
int FindFunctionKey(std::string_view name);
