// The JSON-RPC engine: inbound dispatch, the handlers of the receiver's
// requests and replies, our senders and the record envelope. Remote input is
// in JSON_Handler_input.cpp.
#include "receiver/JSON_Handler.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstring>
#include <exception>
#include <limits>

#include "core/JsonRpcWords.h"
#include "core/Logger.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "platform/debug_output.h"
#include "receiver/EngineLinks.h"
#include "receiver/JSON_Values.h"
#include "receiver/ProjectorManager.h"
#include "receiver/RemoteControlListeners.h"

namespace {

using jsonvalues::Member;
using jsonvalues::ReadInt;
using jsonvalues::ReadString;

// The IV for every AES operation here: records in both directions and the unwrapping of the
// session key.
constexpr unsigned char kZeroIv[16] = {};
// The reason passed to listeners when a disconnect request carries no reason text.
constexpr const char* kDefaultDisconnectReason = "No function works now";
constexpr const char* kOsWord = "windows";

// The result of every reply that only acknowledges a request.
const Json::Value kZeroResult(Json::Int(0));

// The AES-128, -192 and -256 key lengths in bytes. Any other size, including an empty key, is
// refused for encryption and decryption.
bool UsableKeySize(size_t size) { return size == 16 || size == 24 || size == 32; }

// A message that cannot be classified goes to the debug output as it came.
void ReportUnclassifiable(const std::string& message) { platform::DebugOutput("[FAIELD JSON]" + message); }

// Used only for logging error objects: indented by three spaces, with non-ASCII text written as
// UTF-8 rather than escaped.
std::string StyledText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// Maps an answer index to its word. Any index outside the table, for example -1, becomes the deny
// word.
const char* StreamAnswerWord(int answer) {
  return answer >= 0 && answer < static_cast<int>(std::size(kStreamAnswers)) ? kStreamAnswers[answer]
                                                                             : kStreamAnswers[kStreamDeny];
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and links

JSONHandler::JSONHandler() : JSONHandler(platform::CreateInputInjector()) {}

// Both dispatch tables are filled here, so they are complete before any message can arrive.
JSONHandler::JSONHandler(std::unique_ptr<platform::InputInjector> input) : m_input(std::move(input)) {
  BindHandlers();
  BindMouseTables();
}

JSONHandler::~JSONHandler() = default;

// Request handlers are keyed by the row of the received method and get the id to reply to.
// Response handlers are keyed by the row of our own sent request, found again through the reply's
// id. The normal and fullscreen variants of the answer request share one handler, and so do the
// two request-stream replies.
void JSONHandler::BindHandlers() {
  auto request = [this](void (JSONHandler::*handler)(const Json::Value&, int)) {
    return [this, handler](const Json::Value& message, int id) { (this->*handler)(message, id); };
  };
  m_requestHandlers[kRecvAssignRole] = request(&JSONHandler::OnAssignRole);
  m_requestHandlers[kRecvGetDeviceDescription] = request(&JSONHandler::OnGetDevDesc);
  m_requestHandlers[kRecvDisconnect] = request(&JSONHandler::OnDisconnect);
  m_requestHandlers[kRecvWaitingRequestStream] = request(&JSONHandler::OnWaitingRequestStream);
  m_requestHandlers[kRecvAskRequestStream] = request(&JSONHandler::OnAskRequestStream);
  m_requestHandlers[kRecvAskRequestStreamFullscreen] = request(&JSONHandler::OnAskRequestStreamFullscreen);
  m_requestHandlers[kRecvCancelRequestStream] = request(&JSONHandler::OnCancelRequestStream);
  m_requestHandlers[kRecvAnswerRequestStream] = request(&JSONHandler::OnAnswerRequestStream);
  m_requestHandlers[kRecvAnswerRequestStreamFullscreen] = request(&JSONHandler::OnAnswerRequestStream);
  m_requestHandlers[kRecvSendControl] = request(&JSONHandler::OnSendControl);
  m_requestHandlers[kRecvSendMouse] = request(&JSONHandler::OnSendMouse);
  m_requestHandlers[kRecvSendHidDetect] = request(&JSONHandler::OnSendHidDetect);

  auto response = [this](void (JSONHandler::*handler)(const Json::Value&)) {
    return [this, handler](const Json::Value& message) { (this->*handler)(message); };
  };
  m_responseHandlers[kSendSetDeviceDescription] = response(&JSONHandler::OnSetDevDesc);
  m_responseHandlers[kSendGetService] = response(&JSONHandler::OnGetService);
  m_responseHandlers[kSendRequestStream] = response(&JSONHandler::OnRequestStream);
  m_responseHandlers[kSendRequestStreamFullscreen] = response(&JSONHandler::OnRequestStream);
  m_responseHandlers[kSendGetOtaConfig] = response(&JSONHandler::OnGetOTAConfig);
  m_responseHandlers[kSendGetVolume] = response(&JSONHandler::OnGetVolume);
  m_responseHandlers[kSendSetVolume] = response(&JSONHandler::OnSetVolume);
}

// None of the three pointers is owned. While one is null, the code that needs it does nothing.
void JSONHandler::SetLinks(ProjectorManager* devices, ListenerList<IRemoteControlListener>* listeners,
                           std::atomic<IHostControlListener*>* hostControl) {
  m_devices = devices;
  m_listeners = listeners;
  m_hostControl = hostControl;
}

void JSONHandler::SetTextSender(TextSender sender) { m_sendText = std::move(sender); }

template <class F>
void JSONHandler::ForEachListener(F f) {
  if (m_listeners != nullptr) m_listeners->ForEach(f);
}

// Loaded on each use, so the host-control listener can be swapped while messages arrive.
IHostControlListener* JSONHandler::HostControl() const {
  return m_hostControl != nullptr ? m_hostControl->load() : nullptr;
}

// ---------------------------------------------------------------------------
// Inbound

bool JSONHandler::Decrypt(const std::string& text, std::string* plain) {
  // Base64 text is decrypted with the session key. The result is false when the key has an
  // unusable size, the base64 decodes to nothing, or decryption yields no bytes.
  std::vector<unsigned char> key = GetSessionKey();
  if (!UsableKeySize(key.size())) return false;
  std::vector<unsigned char> cipher = Base64Decode(text.c_str());
  if (cipher.empty()) return false;
  std::vector<unsigned char> bytes = WinAESPKCS7(key.data(), static_cast<int>(key.size()), kZeroIv, cipher.data(),
                                                 static_cast<int>(cipher.size()), false);
  plain->assign(bytes.begin(), bytes.end());
  return !bytes.empty();
}

// Messages are classified in this order: a method makes a request, then a result makes a response,
// then an error makes an error reply. A message carrying both a method and a result is handled as
// a request. A true result means the message was dispatched, not that its handler succeeded.
bool JSONHandler::ProcessMessage(const std::string& text, bool encrypted) {
  // Nothing a receiver sends may end the network-loop thread.
  try {
    std::string message = text;
    // A record that fails decryption becomes empty and is dropped with false, without going to the
    // debug output.
    if (encrypted && !Decrypt(text, &message)) message.clear();
    if (message.empty()) return false;

    Json::Value root;
    // Text that does not parse, or parses to something other than an object (for example an
    // array), goes to the debug output.
    if (!jsonvalues::Parse(message, &root) || !root.isObject()) {
      ReportUnclassifiable(message);
      return false;
    }
    // An id must be a 32-bit integer and a method a text; anything else
    // cannot be answered or matched.
    int id = -1;
    const Json::Value* idValue = Member(root, "id");
    if (idValue != nullptr && !idValue->isNull()) {
      // Example: an id of 2.5, "3" or 2147483648 makes the whole message unclassifiable. An absent
      // or null id leaves -1, as in notifications.
      if (!jsonvalues::IsInt32(*idValue)) {
        ReportUnclassifiable(message);
        return false;
      }
      id = idValue->asInt();
    }
    const Json::Value* method = Member(root, "method");
    if (method != nullptr && !method->isNull()) {
      if (!method->isString()) {
        ReportUnclassifiable(message);
        return false;
      }
      ProcessRequest(root, id);
      return true;
    }
    const Json::Value* result = Member(root, "result");
    if (result != nullptr && !result->isNull()) {
      ProcessResponse(root, id);
      return true;
    }
    const Json::Value* error = Member(root, "error");
    if (error != nullptr && !error->isNull()) {
      ProcessErrors(root, id);
      return true;
    }
    ReportUnclassifiable(message);
    return false;
  } catch (const std::exception& e) {
    LOG_ERROR("JSON-RPC message dropped: " << e.what());
    return false;
  }
}

void JSONHandler::ProcessRequest(const Json::Value& request, int id) {
  std::string method;
  ReadString(request, "method", &method);
  // An unknown method, or a known one with no handler, is ignored and gets no reply.
  int row = FindReceivedMethod(method);
  if (row < 0) return;
  auto handler = m_requestHandlers.find(row);
  if (handler != m_requestHandlers.end()) handler->second(request, id);
}

void JSONHandler::ProcessResponse(const Json::Value& response, int id) {
  int row = 0;
  {
    // The entries go before the handler runs: handlers send requests, which
    // take the same lock.
    std::lock_guard<std::mutex> lock(m_requestLock);
    auto pending = m_pendingRequests.find(id);
    // A reply whose id is not pending is dropped. That covers unknown or repeated ids and id -1.
    // Erasing the saved text means ResendLastJSON can no longer resend a request once it is
    // answered.
    if (pending == m_pendingRequests.end()) return;
    row = pending->second;
    m_pendingRequests.erase(pending);
    m_sentTexts.erase(id);
  }
  auto handler = m_responseHandlers.find(row);
  if (handler != m_responseHandlers.end()) handler->second(response);
}

// The error object is only logged. The message then goes to the same handler as a normal reply, so
// handlers must cope with a missing result member.
void JSONHandler::ProcessErrors(const Json::Value& response, int id) {
  const Json::Value* error = Member(response, "error");
  if (error != nullptr && error->isObject()) {
    TOVANA_LOG_AS("[JL_WARN]", "JSONHandler::ProcessErrors", StyledText(*error));
  }
  ProcessResponse(response, id);
}

// Only the most recent request can be resent, and only while it is still pending. The exact
// envelope text saved at send time goes out again, with the same id and encryption, outside the
// lock.
void JSONHandler::ResendLastJSON() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(m_requestLock);
    auto sent = m_sentTexts.find(m_lastRequestId);
    if (m_pendingRequests.count(m_lastRequestId) == 0 || sent == m_sentTexts.end()) return;
    text = sent->second;
  }
  TOVANA_LOG_AS("[JL_INFO]", "JSONHandler::ResendLastJSON", "Resend JSON");
  SendRecord(text);
}

// ---------------------------------------------------------------------------
// Outbound

int JSONHandler::NextRequestId() {
  std::lock_guard<std::mutex> lock(m_requestLock);
  // Ids count up and wrap from 2147483647 to 1, so after a wrap they stay positive and never equal
  // -1, the id of an inbound message without one.
  m_lastRequestId = m_lastRequestId == std::numeric_limits<int32_t>::max() ? 1 : m_lastRequestId + 1;
  return m_lastRequestId;
}

// With no key, the record is "6:" plus plain JSON. With a key, it is "7:" plus base64 of the AES
// ciphertext. A key of the wrong size, or an encryption that yields nothing, gives "", and callers
// then send nothing rather than plain text.
std::string JSONHandler::BuildEnvelope(const Json::Value& value) {
  std::string json = jsonvalues::WriteCompact(value);
  std::vector<unsigned char> key = GetSessionKey();
  if (key.empty()) return "6:" + json;
  std::vector<unsigned char> cipher;
  if (UsableKeySize(key.size())) {
    cipher = WinAESPKCS7(key.data(), static_cast<int>(key.size()), kZeroIv,
                         reinterpret_cast<const unsigned char*>(json.data()), static_cast<int>(json.size()), true);
  }
  if (cipher.empty()) {
    LOG_ERROR("JSON-RPC record not encrypted; nothing sent");
    return "";
  }
  return "7:" + Base64Encode(cipher);
}

// False when no text sender has been set.
bool JSONHandler::SendRecord(const std::string& text) { return m_sendText && m_sendText(text); }

bool JSONHandler::SendRequest(int row, const Json::Value* params) {
  Json::Value request(Json::objectValue);
  // The id is used up even if the envelope cannot be built.
  int id = NextRequestId();
  request["id"] = id;
  request["jsonrpc"] = "2.0";
  request["method"] = kSentMethods[row];
  if (params != nullptr) request["params"] = *params;
  std::string text = BuildEnvelope(request);
  if (text.empty()) return false;
  {
    std::lock_guard<std::mutex> lock(m_requestLock);
    // The entry is stored before sending, so a reply that comes back at once finds it. It stays
    // pending when SendRecord fails.
    m_pendingRequests[id] = row;
    m_sentTexts[id] = text;
  }
  return SendRecord(text);
}

bool JSONHandler::SendNotification(int row, const Json::Value& params) {
  // A notification has no id member, is not tracked, and gets no reply.
  NextRequestId();  // notifications use up a number too
  Json::Value notification(Json::objectValue);
  notification["jsonrpc"] = "2.0";
  notification["method"] = kSentMethods[row];
  notification["params"] = params;
  std::string text = BuildEnvelope(notification);
  return !text.empty() && SendRecord(text);
}

bool JSONHandler::SendReply(int id, const Json::Value& result) {
  Json::Value reply(Json::objectValue);
  // The request's id is echoed back, which is -1 when the request had none.
  reply["id"] = id;
  reply["jsonrpc"] = "2.0";
  reply["result"] = result;
  std::string text = BuildEnvelope(reply);
  return !text.empty() && SendRecord(text);
}

bool JSONHandler::SendAnswerRequestStream(int answer, const std::string& ipAddress, bool fullscreen) {
  Json::Value params(Json::objectValue);
  params[kParamNames[kParamIpAddress]] = ipAddress;
  params[kParamNames[kParamResult]] = StreamAnswerWord(answer);
  return SendRequest(fullscreen ? kSendAnswerRequestStreamFullscreen : kSendAnswerRequestStream, &params);
}

bool JSONHandler::SendRequestStream(bool fullscreen) {
  return SendRequest(fullscreen ? kSendRequestStreamFullscreen : kSendRequestStream, nullptr);
}

bool JSONHandler::SendCancelRequestStream() { return SendRequest(kSendCancelRequestStream, nullptr); }

namespace {

// Example: language code "en" and country "US" give language "en-US" and country "US".
void AddLocaleMembers(Json::Value* object) {
  std::wstring country = SysInfo::GetCountryCode();
  (*object)[kParamNames[kParamCountry]] = WideToUtf8(country);
  (*object)["language"] = WideToUtf8(SysInfo::GetLanguageCode() + L"-" + country);
  (*object)[kParamNames[kParamOs]] = kOsWord;
}

}  // namespace

bool JSONHandler::SendGetService() {
  Json::Value params(Json::objectValue);
  AddLocaleMembers(&params);
  // The current role goes with the request, as last set by an assign-role request.
  params[kParamNames[kParamRole]] = GetRole();
  return SendRequest(kSendGetService, &params);
}

bool JSONHandler::SendSetDevDesc() {
  // The description always travels in plain text; its reply brings the key.
  UpdateState([](State& state) { state.sessionKey.clear(); });
  State state = GetState();
  Json::Value params(Json::objectValue);
  params["EncryptedWifiDisplayData"] = true;
  params["app_version"] = SysInfo::GetFileVersion();
  Json::Value encoders(Json::arrayValue);
  // AAC-ELD is offered only when the start flag is on; otherwise LPCM is.
  encoders.append(state.startFlag ? "airplay_aac_eld" : "lpcm");
  params["capability"]["audio_encoders"] = encoders;
  params["capability"]["host_control"]["version"] = 2;
  params[kParamNames[kParamHostname]] = WideToUtf8(GetHostName());
  Json::Value txInfo(Json::objectValue);
  // MODEL_PRESENTABLE is sent only when a model has been set.
  if (!state.modelPresentable.empty()) txInfo["MODEL_PRESENTABLE"] = state.modelPresentable;
  AddLocaleMembers(&txInfo);
  params["tx_info"] = txInfo;
  params[kParamNames[kParamUniqueIdentifier]] = WideToUtf8(state.uniqueIdentifier);
  return SendRequest(kSendSetDeviceDescription, &params);
}

bool JSONHandler::SendEnableControl(bool enable) {
  // Disabling is a separate method with no parameters. Enabling lists mouse and touch as wanted
  // and keyboard and pointer as not.
  if (!enable) return SendRequest(kSendDisableControl, nullptr);
  Json::Value params(Json::objectValue);
  params["devlist"][kInputKinds[kInputKeyboard]] = false;
  params["devlist"][kInputKinds[kInputMouse]] = true;
  params["devlist"][kInputKinds[kInputPoint]] = false;
  params["devlist"][kInputKinds[kInputTouch]] = true;
  params["version"] = 1;
  return SendRequest(kSendEnableControl, &params);
}

bool JSONHandler::SendDisconnectAll() { return SendRequest(kSendDisconnectAll, nullptr); }

bool JSONHandler::SendGetOTAConfig() { return SendRequest(kSendGetOtaConfig, nullptr); }

bool JSONHandler::SendSetOtaReady(const std::string& firmwareFile) {
  Json::Value params(Json::objectValue);
  params["ota_fw_file"] = firmwareFile;
  return SendRequest(kSendSetOtaReady, &params);
}

bool JSONHandler::SendVolumeDown() { return SendRequest(kSendVolumeDown, nullptr); }

bool JSONHandler::SendVolumeUp() { return SendRequest(kSendVolumeUp, nullptr); }

bool JSONHandler::SendGetVolume() { return SendRequest(kSendGetVolume, nullptr); }

bool JSONHandler::SendSetVolume(float volume) {
  Json::Value params(Json::objectValue);
  params["volume"] = static_cast<double>(volume);
  return SendRequest(kSendSetVolume, &params);
}

bool JSONHandler::SendMouseIconChange(const std::string& picture) {
  Json::Value params(Json::objectValue);
  params["cursor_base64_data"] = picture;
  return SendNotification(kSendMouseIconChange, params);
}

bool JSONHandler::SendMouseCoordinate(int x, int y) {
  Json::Value params(Json::objectValue);
  params[kParamNames[kParamX]] = x;
  params[kParamNames[kParamY]] = y;
  return SendNotification(kSendMouseCoordinate, params);
}

std::wstring JSONHandler::GetHostName() const {
  // A non-empty override wins over the computer's name.
  std::wstring name = GetState().hostNameOverride;
  return name.empty() ? SysInfo::GetComputerName() : name;
}

// Resending the description also clears the session key until the receiver replies.
void JSONHandler::UpdateDeviceDescription(const std::wstring& hostName) {
  SetHostNameOverride(hostName);
  SendSetDevDesc();
}

// ---------------------------------------------------------------------------
// State

JSONHandler::State JSONHandler::GetState() const {
  // Callers get a copy, so several fields are read consistently without holding the lock.
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_state;
}

// The role is compared case-insensitively with the host word.
bool JSONHandler::IsHost() const { return EqualsNoCase(GetRole(), kRoles[kRoleHost]); }

void JSONHandler::SetRole(const std::string& role) {
  UpdateState([&](State& state) { state.receiver.role = role; });
}

void JSONHandler::SetCursorShareOn(bool on) {
  UpdateState([&](State& state) { state.receiver.cursorRender = on; });
}

void JSONHandler::SetModelPresentable(const std::string& model) {
  UpdateState([&](State& state) { state.modelPresentable = model; });
}

void JSONHandler::SetUniqueIdentifier(const std::wstring& identifier) {
  UpdateState([&](State& state) { state.uniqueIdentifier = identifier; });
}

void JSONHandler::SetHostNameOverride(const std::wstring& name) {
  UpdateState([&](State& state) { state.hostNameOverride = name; });
}

void JSONHandler::SetStartFlag(bool on) {
  UpdateState([&](State& state) { state.startFlag = on; });
}

bool JSONHandler::IsAacEldAgreed() const {
  State state = GetState();
  // Both must hold: we offered AAC-ELD and the receiver listed it among its decoders.
  return state.startFlag && state.receiver.aacEldReceive;
}

std::string JSONHandler::GetRequesterName(const std::string& ip) const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  auto it = m_requesterNames.find(ip);
  // A requester that was never remembered is named by its IP address.
  return it != m_requesterNames.end() ? it->second : ip;
}

void JSONHandler::RememberRequester(const std::string& ip, const std::string& hostName) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_requesterNames[ip] = hostName;
}

bool JSONHandler::SetSessionKey(const std::vector<unsigned char>& key) {
  // An empty key is accepted and stored. A key of any other unusable size clears the stored key
  // and returns false.
  bool usable = key.empty() || UsableKeySize(key.size());
  UpdateState([&](State& state) { state.sessionKey = usable ? key : std::vector<unsigned char>(); });
  return usable;
}

void JSONHandler::ResetReceiverState() {
  UpdateState([](State& state) { state.receiver = ReceiverState(); });
}

size_t JSONHandler::PendingRequestCount() const {
  std::lock_guard<std::mutex> lock(m_requestLock);
  return m_pendingRequests.size();
}

// ---------------------------------------------------------------------------
// The receiver's requests

void JSONHandler::OnAssignRole(const Json::Value& request, int id) {
  // The reply goes first, then the role change, wire mode, listeners and the service query.
  // Without a role parameter, the old role is kept.
  SendReply(id, kZeroResult);
  std::string role;
  if (ReadString(Member(request, "params"), kParamNames[kParamRole], &role)) SetRole(role);
  if (m_devices != nullptr) m_devices->SetWireMode();
  std::string current = GetRole();
  ForEachListener([&](IRemoteControlListener* l) { l->OnAppRoleChanged(current); });
  SendGetService();
}

void JSONHandler::OnGetDevDesc(const Json::Value&, int id) {
  Json::Value result(Json::objectValue);
  // The reply states host-control version 1, while the description we send states 2.
  result["capability"]["host_control"]["version"] = 1;
  result[kParamNames[kParamHostname]] = WideToUtf8(GetHostName());
  SendReply(id, result);
}

// A disconnect request gets no reply, and its id is ignored.
void JSONHandler::OnDisconnect(const Json::Value& request, int) {
  std::string reason = kDefaultDisconnectReason;
  ReadString(Member(request, "params"), kParamNames[kParamReason], &reason);
  ForEachListener([&](IRemoteControlListener* l) { l->OnDisconnect(reason); });
}

void JSONHandler::OnWaitingRequestStream(const Json::Value& request, int id) {
  SendReply(id, kZeroResult);
  const Json::Value* params = Member(request, "params");
  int splitnum = 0, position = 0;
  // A missing params object or member leaves 0 for that value.
  ReadInt(params, kParamNames[kParamSplitnum], &splitnum);
  ReadInt(params, kParamNames[kParamPosition], &position);
  if (IDisplayHubLink* hub = m_hub.load()) hub->RequestStreaming(splitnum, position);
}

std::string JSONHandler::RememberRequester(const Json::Value& request) {
  const Json::Value* params = Member(request, "params");
  std::string hostName, ip;
  ReadString(params, kParamNames[kParamHostname], &hostName);
  ReadString(params, kParamNames[kParamIpAddress], &ip);
  // A requester is stored only when it sent an IP address; its host name may be empty.
  if (!ip.empty()) RememberRequester(ip, hostName);
  return ip;
}

void JSONHandler::OnAskRequestStream(const Json::Value& request, int id) {
  std::string ip = RememberRequester(request);
  // With no host-control listener the request is allowed. The listener may change the answer
  // before the reply is built.
  int answer = kStreamAllow;
  if (IHostControlListener* host = HostControl()) host->OnAskRequestStream(ip, &answer);
  Json::Value result(Json::objectValue);
  result[kParamNames[kParamIpAddress]] = ip;
  result[kParamNames[kParamResult]] = StreamAnswerWord(answer);
  SendReply(id, result);
}

void JSONHandler::OnAskRequestStreamFullscreen(const Json::Value& request, int id) {
  std::string ip = RememberRequester(request);
  Json::Value result(Json::objectValue);
  result[kParamNames[kParamIpAddress]] = ip;
  // The receiver is told to wait at once, and only then is the host asked.
  result[kParamNames[kParamResult]] = kStreamAnswers[kStreamWait];
  SendReply(id, result);
  int answer = kStreamAllow;
  if (IHostControlListener* host = HostControl()) host->OnAskRequestStreamFullscreen(ip, &answer);
  // Any answer other than wait goes out as a separate fullscreen answer request. If the host
  // leaves wait, nothing more is sent here.
  if (answer != kStreamWait) SendAnswerRequestStream(answer, ip, true);
}

void JSONHandler::OnCancelRequestStream(const Json::Value& request, int id) {
  SendReply(id, kZeroResult);
  std::string ip;
  ReadString(Member(request, "params"), kParamNames[kParamIpAddress], &ip);
  if (IHostControlListener* host = HostControl()) host->OnCancelRequestStream(ip);
}

void JSONHandler::OnAnswerRequestStream(const Json::Value& request, int id) {
  SendReply(id, kZeroResult);
  std::string word;
  StreamResult result = StreamResult::kRefused;
  // Only the exact allow word counts as allowed. Any other word, or none, counts as refused.
  if (ReadString(Member(request, "params"), kParamNames[kParamResult], &word) && word == kStreamAnswers[kStreamAllow]) {
    result = StreamResult::kAllowed;
  }
  if (IHostControlListener* host = HostControl()) host->OnRequestStreamResult(result);
}

// ---------------------------------------------------------------------------
// The receiver's replies

void JSONHandler::OnSetDevDesc(const Json::Value& response) {
  // The receiver's state is read whole from the description, then replaces
  // the earlier one in one step.
  ReceiverState receiver;
  // A missing result or capability leaves every field of the new state at its default.
  const Json::Value* result = Member(response, "result");
  const Json::Value* capability = Member(result, "capability");
  bool haveWebroot = false;
  std::string webroot;
  if (capability != nullptr && capability->isObject()) {
    int version = 0;
    if (ReadInt(Member(capability, "host_control"), "version", &version)) receiver.hostControlVersion = version;
    const Json::Value* hevc = Member(capability, "HEVC_8bit_codec");
    // Only a JSON boolean true counts; a string such as "true" leaves the flag off.
    receiver.hevc = hevc != nullptr && hevc->isBool() && hevc->asBool();
    const Json::Value* cursor = Member(capability, "separate_mouse_cursor_render");
    receiver.cursorRender = cursor != nullptr && cursor->isBool() && cursor->asBool();
    const Json::Value* decoders = Member(capability, "audio_decoders");
    if (decoders != nullptr && decoders->isArray()) {
      for (const Json::Value& decoder : *decoders) {
        // The decoder word is compared case-insensitively, and the first match ends the search.
        if (decoder.isString() && EqualsNoCase(decoder.asString(), "airplay_aac_eld")) {
          receiver.aacEldReceive = true;
          break;
        }
      }
    }
    haveWebroot = ReadString(capability, "certificate_webroot", &webroot);
    if (haveWebroot && !webroot.empty() && webroot.back() != '/') webroot += '/';
    if (ReadInt(Member(capability, "mediastreaming"), "version", &version)) receiver.mediaStreamingVersion = version;
    std::string level;
    if (ReadString(capability, "hardware_level", &level)) {
      receiver.lowPerformance = EqualsNoCase(level, "low_performance_receiver_platform");
    }
  }
  const Json::Value* encrypted = Member(result, "EncryptedWifiDisplayData");
  // The transmitter's encryption switch is touched only when the member is a boolean.
  bool haveEncryption = encrypted != nullptr && encrypted->isBool();
  if (haveEncryption) receiver.encryptedDisplay = encrypted->asBool();
  // The whole receiver state is replaced, so fields the reply leaves out go back to defaults.
  UpdateState([&](State& state) { state.receiver = receiver; });

  if (haveWebroot && m_devices != nullptr) m_devices->SetCurrentWebroot(webroot);
  if (receiver.lowPerformance) {
    TOVANA_LOG_AS("[JL_INFO]", "JSONHandler::OnSetDevDesc",
                  "Hardware level is low_performance_receiver_platform and set FPS to 30.");
    if (IDisplayHubLink* hub = m_hub.load()) hub->SetFrameRate30();
  }
  if (haveEncryption) {
    if (IDisplayHubLink* hub = m_hub.load()) hub->SetTransmitEncryption(receiver.encryptedDisplay);
  }
  std::vector<unsigned char> key;
  std::string wrapped;
  // The key member is base64 of the session key encrypted with the 16-byte description key.
  // Without the member, the key stays empty and records go out in plain text.
  if (ReadString(result, "key", &wrapped)) {
    std::vector<unsigned char> cipher = Base64Decode(wrapped.c_str());
    if (!cipher.empty()) {
      key = WinAESPKCS7(reinterpret_cast<const unsigned char*>(kDescriptionKey), 16, kZeroIv, cipher.data(),
                        static_cast<int>(cipher.size()), false);
    }
    if (!UsableKeySize(key.size())) {
      LOG_WARN("Session key refused: not 16, 24 or 32 bytes");
      key.clear();
    }
  }
  SetSessionKey(key);
  // The display transmitter encrypts with the key of this connection only.
  if (IDisplayHubLink* hub = m_hub.load()) hub->SetTransmitKey(key);
  if (m_devices != nullptr) {
    // Listeners are told last, after the key is installed, so requests they send at once are
    // encrypted.
    for (IPMListener* listener : m_devices->Listeners()) listener->OnDeviceDescription();
  }
}

void JSONHandler::OnGetService(const Json::Value& response) {
  const Json::Value* result = Member(response, "result");
  if (result == nullptr || !result->isObject()) return;
  uint64_t present = 0, enabled = 0;
  std::string themeServer;
  // Each lookup row whose member is a string sets its present bit, and the enabled bit too when
  // the text is the first enable word. This needs at most 64 rows.
  for (int n = 0; n < kFunctionKeyLookupRows; ++n) {
    std::string text;
    if (!ReadString(result, kFunctionKeyNames[n], &text)) continue;
    present |= uint64_t{1} << n;
    if (text == kEnableWords[0]) enabled |= uint64_t{1} << n;
    if (n == kFunctionKeyThemeServer) themeServer = text;
  }
  // The theme server becomes empty when the reply does not carry it.
  UpdateState([&](State& state) { state.receiver.themeServer = themeServer; });
  if (m_devices != nullptr) {
    // The 64-bit masks are passed as low and high halves. Example: present rows 0 and 33 give 1
    // and 2.
    m_devices->OnGetService(static_cast<uint32_t>(present), static_cast<uint32_t>(present >> 32),
                            static_cast<uint32_t>(enabled), static_cast<uint32_t>(enabled >> 32));
  }
}

void JSONHandler::OnRequestStream(const Json::Value& response) {
  // The allow word maps to allowed and the wait word to waiting; anything else, or no word, maps
  // to refused.
  StreamResult result = StreamResult::kRefused;
  std::string word;
  if (ReadString(Member(response, "result"), kParamNames[kParamResult], &word)) {
    if (word == kStreamAnswers[kStreamAllow])
      result = StreamResult::kAllowed;
    else if (word == kStreamAnswers[kStreamWait])
      result = StreamResult::kWaiting;
  }
  if (IHostControlListener* host = HostControl()) host->OnRequestStreamResult(result);
}

void JSONHandler::OnGetOTAConfig(const Json::Value& response) {
  const Json::Value* content = Member(Member(response, "result"), "content");
  std::string text, version;
  if (content != nullptr && content->isObject()) {
    // Listeners get the content as compact JSON, or an empty text and version when the content is
    // missing or not an object.
    text = jsonvalues::WriteCompact(*content);
    version = "0";
    int number = 0;
    // The version may come as text or as an integer. Example: firmware_version 12 gives "12".
    if (!ReadString(content, "firmware_version", &version) && ReadInt(content, "firmware_version", &number)) {
      version = std::to_string(number);
    }
  }
  ForEachListener([&](IRemoteControlListener* l) { l->OnGetOTAConfig(text, version); });
}

void JSONHandler::OnSetVolume(const Json::Value& response) {
  const Json::Value* result = Member(response, "result");
  // A result of 0 means the volume was set, so it is read back with a new request.
  if (result != nullptr && jsonvalues::IsInt32(*result) && result->asInt() == 0) SendGetVolume();
}

void JSONHandler::OnGetVolume(const Json::Value& response) {
  // The volume stays 1.0 when the reply has no volume, or a volume that is neither a 32-bit
  // integer nor a real.
  float volume = 1.0f;
  const Json::Value* value = Member(Member(response, "result"), "volume");
  if (value != nullptr && (jsonvalues::IsInt32(*value) || value->type() == Json::realValue)) {
    volume = static_cast<float>(value->asDouble());
  }
  ForEachListener([&](IRemoteControlListener* l) { l->OnGetVolume(volume); });
}
