#include "receiver/JSON_Handler.h"

#include <json/reader.h>
#include <json/writer.h>

#include <boost/algorithm/string/predicate.hpp>

#include "core/JsonRpcWords.h"
#include "core/Logger.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "platform/debug_output.h"
#include "receiver/RemoteControlApi.h"

namespace {

const unsigned char kZeroIv[16] = {};

// Writes "[FAIELD JSON]" and the text to the debug output, bare.
void ReportUnreadable(const std::string& text) { platform::DebugOutput("[FAIELD JSON]" + text); }

bool Present(const Json::Value& root, const char* member) {
  return root.isMember(member) && !root[member].isNull();
}

}  // namespace

JSONHandler::JSONHandler() : m_role(kRoles[kRoleHost]) {}

void JSONHandler::SetLinks(ProjectorManager* devices, ListenerList<IRemoteControlListener>* listeners,
                           std::atomic<IHostControlListener*>* hostControl) {
  m_devices = devices;
  m_listeners = listeners;
  m_hostControl = hostControl;
}

bool JSONHandler::ProcessMessage(const std::string& text, bool encrypted) {
  std::string message = text;
  if (encrypted) {
    std::vector<unsigned char> key = GetSessionKey();
    // A record marked encrypted cannot be read without a whole AES-128 key.
    if (key.size() < 16) return false;
    std::vector<unsigned char> cipher = Base64Decode(text.c_str());
    std::vector<unsigned char> plain =
        cipher.empty() ? std::vector<unsigned char>()
                       : WinAESPKCS7(key.data(), 16, kZeroIv, cipher.data(), static_cast<int>(cipher.size()), false);
    message.assign(plain.begin(), plain.end());
  }
  if (message.empty()) return false;
  Json::Value root;
  Json::Reader reader(Json::Features::all());
  if (!reader.parse(message, root, false) || !root.isObject()) {
    ReportUnreadable(message);
    return false;
  }
  int id = -1;
  if (root.isMember("id")) {
    // An id that is no 32-bit integer makes the message unreadable.
    if (!root["id"].isInt()) {
      ReportUnreadable(message);
      return false;
    }
    id = root["id"].asInt();
  }
  if (Present(root, "method")) {
    if (!root["method"].isString()) {
      ReportUnreadable(message);
      return false;
    }
    ProcessRequest(root, id);
  } else if (Present(root, "result")) {
    ProcessResponse(root, id);
  } else if (Present(root, "error")) {
    ProcessErrors(root, id);
  } else {
    ReportUnreadable(message);
    return false;
  }
  return true;
}

void JSONHandler::ProcessRequest(const Json::Value& request, int id) {
  std::string method = request.get("method", "").asString();
  for (int row = 0; row < kReceivedMethodLookupRows; ++row) {
    if (method != kReceivedMethods[row]) continue;
    auto it = m_requestHandlers.find(row);
    if (it != m_requestHandlers.end()) {
      it->second(request, id);
      return;
    }
  }
}

void JSONHandler::ProcessResponse(const Json::Value& response, int id) {
  ResponseHandler handler;
  {
    std::lock_guard<std::mutex> lock(m_requestLock);
    auto pending = m_pendingRequests.find(id);
    if (pending == m_pendingRequests.end()) return;
    auto it = m_responseHandlers.find(pending->second);
    if (it != m_responseHandlers.end()) handler = it->second;
    m_pendingRequests.erase(pending);
    m_sentTexts.erase(id);
  }
  // Handlers run outside the lock: they may send further requests.
  if (handler) handler(response);
}

void JSONHandler::ProcessErrors(const Json::Value& response, int id) {
  if (response["error"].isObject()) {
    TOVANA_LOG_AS("[JL_WARN]", "JSONHandler::ProcessErrors", response["error"].toStyledString());
  }
  ProcessResponse(response, id);
}

int JSONHandler::NextRequestId() {
  std::lock_guard<std::mutex> lock(m_requestLock);
  // A 32-bit counter: it wraps as the original's int does.
  m_lastRequestId = static_cast<int32_t>(static_cast<uint32_t>(m_lastRequestId) + 1u);
  return m_lastRequestId;
}

std::string JSONHandler::BuildEnvelope(const Json::Value& value) {
  Json::FastWriter writer;
  std::string json = writer.write(value);
  std::vector<unsigned char> key = GetSessionKey();
  if (key.empty()) return "6:" + json;
  std::vector<unsigned char> cipher =
      WinAESPKCS7(key.data(), static_cast<int>(key.size()), kZeroIv, reinterpret_cast<const unsigned char*>(json.data()),
                  static_cast<int>(json.size()), true);
  return "7:" + Base64Encode(cipher);
}

void JSONHandler::SendRequest(int row, const Json::Value* params) {
  std::string text;
  {
    // Numbering, recording and the stored text change together, so a reply
    // on the network thread never sees half of them.
    std::lock_guard<std::mutex> lock(m_requestLock);
    m_lastRequestId = static_cast<int32_t>(static_cast<uint32_t>(m_lastRequestId) + 1u);
    int id = m_lastRequestId;
    m_pendingRequests[id] = row;
    Json::Value message;
    message["jsonrpc"] = "2.0";
    message["method"] = kSentMethods[row];
    if (params != nullptr) message["params"] = *params;
    message["id"] = id;
    text = BuildEnvelope(message);
    m_sentTexts[id] = text;
  }
  RemoteControlApi::SendText(text);
}

std::wstring JSONHandler::GetHostName() const {
  std::wstring override = GetHostNameOverride();
  return override.empty() ? SysInfo::GetComputerName() : override;
}

void JSONHandler::SendSetDevDesc() {
  SetSessionKey({});
  std::string country = WideToUtf8(SysInfo::GetCountryCode());
  std::string language = WideToUtf8(SysInfo::GetLanguageCode() + L"-" + SysInfo::GetCountryCode());
  Json::Value params;
  params["EncryptedWifiDisplayData"] = true;
  params["app_version"] = SysInfo::GetFileVersion();
  params["capability"]["audio_encoders"].append(GetStartFlag() ? "airplay_aac_eld" : "lpcm");
  params["capability"]["host_control"]["version"] = 2;
  params[kParamNames[kParamHostname]] = WideToUtf8(GetHostName());
  std::string model = GetModelPresentable();
  if (!model.empty()) params["tx_info"]["MODEL_PRESENTABLE"] = model;
  params["tx_info"][kParamNames[kParamCountry]] = country;
  params["tx_info"]["language"] = language;
  params["tx_info"][kParamNames[kParamOs]] = "windows";
  params[kParamNames[kParamUniqueIdentifier]] = WideToUtf8(GetUniqueIdentifier());
  SendRequest(kSendSetDeviceDescription, &params);
}

void JSONHandler::SendMouseIconChange(const std::string& picture) {
  NextRequestId();
  Json::Value message;
  message["jsonrpc"] = "2.0";
  message["method"] = kSentMethods[kSendMouseIconChange];
  message["params"]["cursor_base64_data"] = picture;
  RemoteControlApi::SendText(BuildEnvelope(message));
}

void JSONHandler::SendMouseCoordinate(int x, int y) {
  NextRequestId();
  Json::Value message;
  message["jsonrpc"] = "2.0";
  message["method"] = kSentMethods[kSendMouseCoordinate];
  message["params"][kParamNames[kParamX]] = x;
  message["params"][kParamNames[kParamY]] = y;
  RemoteControlApi::SendText(BuildEnvelope(message));
}

bool JSONHandler::IsHost() const { return boost::algorithm::iequals(GetRole(), kRoles[kRoleHost]); }

std::string JSONHandler::GetRole() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_role;
}

void JSONHandler::SetRole(const std::string& role) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_role = role;
}

std::string JSONHandler::GetThemeCustomizationServer() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_themeServer;
}

void JSONHandler::SetModelPresentable(const std::string& model) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_modelPresentable = model;
}

std::string JSONHandler::GetModelPresentable() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_modelPresentable;
}

void JSONHandler::SetUniqueIdentifier(const std::wstring& identifier) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_uniqueIdentifier = identifier;
}

std::wstring JSONHandler::GetUniqueIdentifier() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_uniqueIdentifier;
}

void JSONHandler::SetHostNameOverride(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_hostNameOverride = name;
}

std::wstring JSONHandler::GetHostNameOverride() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_hostNameOverride;
}

std::string JSONHandler::GetRequesterName(const std::string& ip) const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  auto it = m_requesterNames.find(ip);
  return it == m_requesterNames.end() ? ip : it->second;
}

void JSONHandler::RememberRequester(const std::string& ip, const std::string& hostName) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_requesterNames[ip] = hostName;
}

std::vector<unsigned char> JSONHandler::GetSessionKey() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_sessionKey;
}

void JSONHandler::SetSessionKey(const std::vector<unsigned char>& key) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_sessionKey = key;
}

void JSONHandler::ResetReceiverState() {
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_role = kRoles[kRoleHost];
    m_themeServer.clear();
  }
  m_hostControlVersion = 1;
  m_mediaStreamingVersion = 1;
  m_cursorRender = false;
  m_hevc = false;
  m_aacEldReceive = false;
  m_encryptedDisplay = false;
  m_lowPerformance = false;
}

size_t JSONHandler::PendingRequestCount() const {
  std::lock_guard<std::mutex> lock(m_requestLock);
  return m_pendingRequests.size();
}
