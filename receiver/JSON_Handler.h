#pragma once
// The JSON-RPC 2.0 peer of the connected receiver: the inbound dispatch of
// requests, replies and errors, the handlers of the receiver's requests
// (remote input among them), the handlers of its replies, the senders of our
// own requests and the record envelope. Exactly one lives inside the control
// engine.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "core/JsonRpcWords.h"
#include "core/ListenerList.h"
#include "platform/input_injector.h"

class ProjectorManager;
class IDisplayHubLink;
class IRemoteControlListener;
class IHostControlListener;

class JSONHandler {
 public:
  using RequestHandler = std::function<void(const Json::Value& request, int id)>;
  using ResponseHandler = std::function<void(const Json::Value& response)>;
  // Writes one record text on the owning engine's control channel; false
  // when it was not sent. Without one set, nothing is sent.
  using TextSender = std::function<bool(const std::string& text)>;

  // Fixed key of the session key inside the device-description reply.
  static constexpr char kDescriptionKey[] = "Hq4Ws8Lc2Np6Rt0Z";
  // Touch contacts per injection.
  static constexpr int kMaxTouchContacts = 256;

  // Injects remote input through the desktop's injector. Opens no display or
  // device: touch injection is prepared at the first input that needs it.
  JSONHandler();
  explicit JSONHandler(std::unique_ptr<platform::InputInjector> input);
  ~JSONHandler();
  JSONHandler(const JSONHandler&) = delete;
  JSONHandler& operator=(const JSONHandler&) = delete;

  void SetLinks(ProjectorManager* devices, ListenerList<IRemoteControlListener>* listeners,
                std::atomic<IHostControlListener*>* hostControl);
  void SetTextSender(TextSender sender);
  // The session hub that remote input, stream requests and the receiver's
  // description reach; may be null.
  void SetDisplayHub(IDisplayHubLink* hub) { m_hub = hub; }

  // Inbound: one JSON-RPC payload of a control record; true when it reached
  // a dispatcher.
  bool ProcessMessage(const std::string& text, bool encrypted);
  void ProcessRequest(const Json::Value& request, int id);
  void ProcessResponse(const Json::Value& response, int id);
  void ProcessErrors(const Json::Value& response, int id);
  void ResendLastJSON();

  // Outbound. Each sender returns whether its record was handed to the
  // channel.
  int NextRequestId();
  // "6:" and the JSON text, or "7:" and the Base64 of its encryption while a
  // session key is set; empty when the text cannot be encrypted.
  std::string BuildEnvelope(const Json::Value& value);
  bool SendAnswerRequestStream(int answer, const std::string& ipAddress, bool fullscreen);
  bool SendRequestStream(bool fullscreen);
  bool SendCancelRequestStream();
  bool SendGetService();
  bool SendSetDevDesc();
  bool SendEnableControl(bool enable);
  bool SendDisconnectAll();
  bool SendGetOTAConfig();
  bool SendSetOtaReady(const std::string& firmwareFile);
  bool SendVolumeDown();
  bool SendVolumeUp();
  bool SendGetVolume();
  bool SendSetVolume(float volume);
  bool SendMouseIconChange(const std::string& picture);
  bool SendMouseCoordinate(int x, int y);
  std::wstring GetHostName() const;
  void UpdateDeviceDescription(const std::wstring& hostName);

  // What the connected receiver said of itself; back to these values before
  // each of its descriptions.
  struct ReceiverState {
    std::string role = kRoles[kRoleHost];
    std::string themeServer;
    int hostControlVersion = 1;
    int mediaStreamingVersion = 1;
    bool cursorRender = false;
    bool hevc = false;
    bool aacEldReceive = false;
    bool encryptedDisplay = false;
    bool lowPerformance = false;
  };
  // What this sender says of itself, what the receiver said and the session
  // key: shared by the network-loop thread and the callers' threads, and read
  // whole, as a copy.
  struct State {
    std::wstring uniqueIdentifier;
    std::wstring hostNameOverride;
    std::string modelPresentable;
    bool startFlag = false;
    ReceiverState receiver;
    std::vector<unsigned char> sessionKey;
  };
  State GetState() const;

  // Single values of the state, for the engine and the facade.
  bool IsHost() const;
  std::string GetRole() const { return GetState().receiver.role; }
  void SetRole(const std::string& role);
  bool IsCursorShareOn() const { return GetState().receiver.cursorRender; }
  void SetCursorShareOn(bool on);
  int GetMediaStreamingVersion() const { return GetState().receiver.mediaStreamingVersion; }
  int GetHostControlVersion() const { return GetState().receiver.hostControlVersion; }
  bool IsHevcOn() const { return GetState().receiver.hevc; }
  bool IsLowPerformance() const { return GetState().receiver.lowPerformance; }
  bool IsEncryptedDisplay() const { return GetState().receiver.encryptedDisplay; }
  std::string GetThemeCustomizationServer() const { return GetState().receiver.themeServer; }
  void SetModelPresentable(const std::string& model);
  void SetUniqueIdentifier(const std::wstring& identifier);
  void SetHostNameOverride(const std::wstring& name);
  void SetStartFlag(bool on);
  bool IsAacEldAgreed() const;
  // The host name remembered for an IP text, or the key itself.
  std::string GetRequesterName(const std::string& ip) const;
  void RememberRequester(const std::string& ip, const std::string& hostName);
  std::vector<unsigned char> GetSessionKey() const { return GetState().sessionKey; }
  // Only keys of 16, 24 or 32 bytes are taken; any other is refused (false)
  // and leaves no key.
  bool SetSessionKey(const std::vector<unsigned char>& key);
  // Back to the state before any receiver described itself (role "host",
  // versions 1, every capability flag off, no theme server).
  void ResetReceiverState();
  size_t PendingRequestCount() const;
  // Prepares touch injection when it is not ready yet (a failed preparation
  // is tried again at the next call).
  bool IsTouchReady();

  // Handlers of the receiver's requests.
  void OnAssignRole(const Json::Value& request, int id);
  void OnGetDevDesc(const Json::Value& request, int id);
  void OnDisconnect(const Json::Value& request, int id);
  void OnWaitingRequestStream(const Json::Value& request, int id);
  void OnAskRequestStream(const Json::Value& request, int id);
  void OnAskRequestStreamFullscreen(const Json::Value& request, int id);
  void OnCancelRequestStream(const Json::Value& request, int id);
  void OnAnswerRequestStream(const Json::Value& request, int id);
  void OnSendControl(const Json::Value& request, int id);
  void OnSendMouse(const Json::Value& request, int id);
  void OnSendHidDetect(const Json::Value& request, int id);
  std::string RememberRequester(const Json::Value& request);

  // Handlers of the receiver's replies.
  void OnSetDevDesc(const Json::Value& response);
  void OnGetService(const Json::Value& response);
  void OnRequestStream(const Json::Value& response);
  void OnGetOTAConfig(const Json::Value& response);
  void OnSetVolume(const Json::Value& response);
  void OnGetVolume(const Json::Value& response);

 private:
  bool InitMultitouch();
  void BindHandlers();
  void BindMouseTables();
  // Numbers, records and sends one request of a kSentMethods row.
  bool SendRequest(int row, const Json::Value* params);
  bool SendNotification(int row, const Json::Value& params);
  bool SendReply(int id, const Json::Value& result);
  bool SendRecord(const std::string& text);
  bool Decrypt(const std::string& text, std::string* plain);
  void MousePath(int x, int y, const std::string& status);
  bool ToAbsolute(int x, int y, int* ax, int* ay);
  template <class F>
  void ForEachListener(F f);
  IHostControlListener* HostControl() const;
  template <class F>
  void UpdateState(F change) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    change(m_state);
  }

  // Dispatch tables: filled by the constructor, never changed afterwards.
  std::map<int, RequestHandler> m_requestHandlers;
  std::map<int, ResponseHandler> m_responseHandlers;
  std::map<std::string, std::function<void(const std::string& element, int dx, int dy)>> m_mouseActions;
  std::map<std::string, std::function<void(bool down)>> m_mouseButtons;

  ProjectorManager* m_devices = nullptr;
  ListenerList<IRemoteControlListener>* m_listeners = nullptr;
  std::atomic<IHostControlListener*>* m_hostControl = nullptr;
  std::atomic<IDisplayHubLink*> m_hub{nullptr};
  TextSender m_sendText;

  // The request counter and the two request tables change together.
  mutable std::mutex m_requestLock;
  int32_t m_lastRequestId = 0;
  std::map<int, int> m_pendingRequests;    // id -> sent-method row
  std::map<int, std::string> m_sentTexts;  // id -> envelope text

  // Shared between the network-loop thread and the callers' threads.
  mutable std::mutex m_stateLock;
  State m_state;                                        // under m_stateLock
  std::map<std::string, std::string> m_requesterNames;  // under m_stateLock

  // Remote input; touched on the network-loop thread only.
  std::unique_ptr<platform::InputInjector> m_input;
  // Pointer ids of the contacts down; no more than the touch device has slots.
  std::set<int> m_touchContacts;
  bool m_touchReady = false;
  bool m_touchFailureLogged = false;
  bool m_leftButtonHeld = false;
};
