#pragma once
// The JSON-RPC 2.0 peer of the connected receiver: its state (role, the
// receiver's capabilities, the session key, the request counter and tables)
// and the cursor notifications the worker sends. The request and response
// handlers are bound into the handler tables by the JSON-RPC engine.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "receiver/ListenerList.h"

class ProjectorManager;
class IRemoteControlListener;
class IHostControlListener;

class JSONHandler {
 public:
  using RequestHandler = std::function<void(const Json::Value& request, int id)>;
  using ResponseHandler = std::function<void(const Json::Value& response)>;

  JSONHandler();
  JSONHandler(const JSONHandler&) = delete;
  JSONHandler& operator=(const JSONHandler&) = delete;

  void SetLinks(ProjectorManager* devices, ListenerList<IRemoteControlListener>* listeners,
                std::atomic<IHostControlListener*>* hostControl);

  // Inbound: one JSON-RPC payload of a control record; true when it reached
  // a dispatcher.
  bool ProcessMessage(const std::string& text, bool encrypted);
  void ProcessRequest(const Json::Value& request, int id);
  void ProcessResponse(const Json::Value& response, int id);
  void ProcessErrors(const Json::Value& response, int id);

  // Outbound.
  int NextRequestId();
  std::string BuildEnvelope(const Json::Value& value);
  // The device description, always in plain text: the session key is
  // cleared first and set again from the reply.
  void SendSetDevDesc();
  // The host-name override when set, else the computer's name.
  std::wstring GetHostName() const;
  void SendMouseIconChange(const std::string& picture);
  void SendMouseCoordinate(int x, int y);

  // State read by the engine and the facade.
  bool IsHost() const;
  std::string GetRole() const;
  void SetRole(const std::string& role);
  bool IsCursorShareOn() const { return m_cursorRender.load(); }
  void SetCursorShareOn(bool on) { m_cursorRender = on; }
  int GetMediaStreamingVersion() const { return m_mediaStreamingVersion.load(); }
  int GetHostControlVersion() const { return m_hostControlVersion.load(); }
  std::string GetThemeCustomizationServer() const;
  void SetModelPresentable(const std::string& model);
  std::string GetModelPresentable() const;
  void SetUniqueIdentifier(const std::wstring& identifier);
  std::wstring GetUniqueIdentifier() const;
  void SetHostNameOverride(const std::wstring& name);
  std::wstring GetHostNameOverride() const;
  void SetStartFlag(bool on) { m_startFlag = on; }
  bool GetStartFlag() const { return m_startFlag.load(); }
  bool IsAacEldAgreed() const { return m_startFlag.load() && m_aacEldReceive.load(); }
  // The host name remembered for an IP text, or the key itself.
  std::string GetRequesterName(const std::string& ip) const;
  void RememberRequester(const std::string& ip, const std::string& hostName);
  std::vector<unsigned char> GetSessionKey() const;
  void SetSessionKey(const std::vector<unsigned char>& key);
  // Back to the state before any receiver described itself (role "host",
  // versions 1, every capability flag off, no theme server).
  void ResetReceiverState();
  size_t PendingRequestCount() const;

 protected:
  // Numbers, records and sends one request (steps shared by every request).
  void SendRequest(int row, const Json::Value* params);

  // Dispatch tables: filled by the JSON-RPC engine's binding step.
  std::map<int, RequestHandler> m_requestHandlers;
  std::map<int, ResponseHandler> m_responseHandlers;

  ProjectorManager* m_devices = nullptr;
  ListenerList<IRemoteControlListener>* m_listeners = nullptr;
  std::atomic<IHostControlListener*>* m_hostControl = nullptr;

  // The request counter and the two request tables change together.
  mutable std::mutex m_requestLock;
  int32_t m_lastRequestId = 0;
  std::map<int, int> m_pendingRequests;  // id -> sent-method row
  std::map<int, std::string> m_sentTexts;  // id -> envelope text

  // Texts shared between the network-loop thread and the callers' threads.
  mutable std::mutex m_stateLock;
  std::map<std::string, std::string> m_requesterNames;
  std::wstring m_hostNameOverride;
  std::wstring m_uniqueIdentifier;
  std::string m_modelPresentable;
  std::string m_role;
  std::string m_themeServer;
  std::vector<unsigned char> m_sessionKey;

  std::atomic<bool> m_cursorRender{false};
  std::atomic<bool> m_hevc{false};
  std::atomic<bool> m_aacEldReceive{false};
  std::atomic<bool> m_encryptedDisplay{false};
  std::atomic<bool> m_lowPerformance{false};
  std::atomic<int> m_hostControlVersion{1};
  std::atomic<int> m_mediaStreamingVersion{1};
  std::atomic<bool> m_startFlag{false};
};
