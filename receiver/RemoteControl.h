#pragma once
// The control engine: the receiver search, the device table, the control
// channel to the chosen receiver with its worker thread, and the
// notifications that reach the pages. One per process (g_remoteControl).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "core/ListenerList.h"
#include "platform/event.h"
#include "receiver/EngineLinks.h"
#include "receiver/ISocketListener.h"
#include "receiver/JSON_Handler.h"
#include "receiver/ProjectorManager.h"
#include "receiver/RemoteControlListeners.h"

class TCPClient;
class UDPClient;
namespace platform {
class CursorSource;
}

// The service code as the receiver's hexadecimal capability mask: read as a
// 32-bit strtoul reads it (leading blanks, a sign, an optional 0x; a value
// too large saturates to 0xFFFFFFFF; no digits give 0).
uint32_t ParseServiceCode(const std::string& text);

class RemoteControl final : public ISocketListener, public IPMListener, public IControlCodeLink {
 public:
  // The heartbeat record, always sent in plain text.
  static const char kHeartbeat[];
  // Winsock codes that end an established connection.
  static bool IsDisconnectCode(int code);

  // Opens no display, device or socket and starts no thread. pass_interval is
  // the time between search passes (one second in the product).
  explicit RemoteControl(std::chrono::milliseconds passInterval = std::chrono::seconds(1));
  ~RemoteControl();
  RemoteControl(const RemoteControl&) = delete;
  RemoteControl& operator=(const RemoteControl&) = delete;

  static RemoteControl* s_instance;
  static RemoteControl* GetInstance();
  static void ReleaseInstance();

  // The subsystems above the engine, handed over by the start-up function;
  // empty links leave their callers idle. Changed only while no client runs.
  void SetLinks(const EngineLinks& links);

  bool Start(const std::wstring& uniqueIdentifier, bool startFlag);
  void CreateClients();
  bool EnsureClients();
  bool StopClients();
  bool HasUdpClient() const;

  // Search.
  bool SearchProjectors(int passes);
  bool SearchProjectorsWithTarget(uint32_t address, int passes);
  bool SearchProjectorAt(uint32_t address);
  bool StopSearch();
  // Connection.
  bool ConnectToProjector(const std::string& name);
  void ConnectRemote();
  // The user ends the connection: the control channel closes and no receiver
  // is the current one. Nothing is told to the listeners: no link was lost.
  void Disconnect();

  std::string GetDescriptionValue(const std::string& key);
  void UploadSubtitle(const std::wstring& path);
  // Through the reporter: IInfoReporterLink::StopUploads and ResumeUploads
  // for the subtitles.
  void StopSubtitleUploads();
  void ResumeSubtitleUploads();
  void SetSchemaPushUrl(const std::string& url);
  bool IsAacEldAgreed();

  void AddListener(IRemoteControlListener* listener);
  void RemoveListener(IRemoteControlListener* listener);
  void SetHostControlListener(IHostControlListener* listener);
  // Clears the host-control listener only while it is `listener` (a later
  // one set by someone else stays).
  void UnsetHostControlListener(IHostControlListener* listener);

  // Control channel records.
  bool SendControlCode(int value) override;
  bool SendControlCode10(int value);
  bool SendControlCode2(int value);
  bool SendControlText5(const std::string& text);
  bool SendControlText11(const std::string& text);
  bool SendText(const std::string& text);
  bool SendFramed(const std::string& text);
  static std::string FormatControl(int type, int value);
  static std::string FormatControlText(int type, const std::string& text);

  // Worker: heartbeat and pointer sharing.
  void WorkerThread(uint64_t generation);
  static unsigned GetCursorSize();
  void ScaleCursorSize(int* width, int* height);
  void SendMouseIcon(const std::string& picture);
  void SendMouseCoordinate(int x, int y);

  // ISocketListener
  void OnTCPConnected() override;
  void OnUDPBroadcast(int finished) override;
  void OnUDPReceive(const char* data, int length, boost::asio::ip::udp::endpoint sender) override;
  void OnTCPReceive(const char* data, int length, boost::asio::ip::tcp::endpoint peer) override;
  void OnSocketError(const SocketError& error) override;
  // IPMListener
  void OnConnectState(ProjectorSnapshot device) override;
  void OnProjectorFound(const ProjectorInfo& device) override;
  void OnGetService(uint32_t presentLow, uint32_t presentHigh, uint32_t enabledLow, uint32_t enabledHigh) override;
  void OnDeviceDescription() override;

  // Inbound dispatch. Control texts are obeyed only from the connected
  // receiver: on its channel, or as datagrams from its address.
  void ProcessMessage(const SenderEndpoint& sender, const std::string& text, bool fromControlChannel = false);

  // Accessors.
  ProjectorSnapshot GetCurrentProjector() const { return m_projectorManager.GetCurrentProjector(); }
  void SetDpiScale(float scale) { m_dpiScale = scale; }
  // The scale set, else the desktop's own.
  float GetDpiScale() const;
  void SetModelPresentable(const std::string& model) { m_jsonHandler.SetModelPresentable(model); }
  bool IsCursorShareOn() const { return m_jsonHandler.IsCursorShareOn(); }
  bool IsHost() const { return m_jsonHandler.IsHost(); }
  bool IsHostControlV2() const { return m_jsonHandler.GetHostControlVersion() == 2; }
  bool IsConnected() const { return m_projectorManager.IsConnected(); }
  int GetMediaStreamingVersion() const { return m_jsonHandler.GetMediaStreamingVersion(); }
  void ClearProjectors() { m_projectorManager.ClearProjectors(); }
  std::map<std::string, ProjectorInfo> GetProjectorList() const { return m_projectorManager.GetProjectorList(); }
  std::string GetThemeCustomizationServer() const { return m_jsonHandler.GetThemeCustomizationServer(); }
  void UpdateDeviceDescription(const std::wstring& hostName) { m_jsonHandler.UpdateDeviceDescription(hostName); }
  void SetOtaReady(const std::string& firmwareFile) { m_jsonHandler.SendSetOtaReady(firmwareFile); }
  void SendEnableControl(bool enable) { m_jsonHandler.SendEnableControl(enable); }
  void SendAnswerRequestStream(int answer, const std::string& ip, bool fullscreen) {
    m_jsonHandler.SendAnswerRequestStream(answer, ip, fullscreen);
  }
  void SendRequestStream(bool fullscreen) { m_jsonHandler.SendRequestStream(fullscreen); }
  void SendCancelRequestStream() { m_jsonHandler.SendCancelRequestStream(); }
  void SendGetService() { m_jsonHandler.SendGetService(); }
  void SendGetOTAConfig() { m_jsonHandler.SendGetOTAConfig(); }
  void SendDisconnectAll() { m_jsonHandler.SendDisconnectAll(); }
  void SendVolumeDown() { m_jsonHandler.SendVolumeDown(); }
  void SendVolumeUp() { m_jsonHandler.SendVolumeUp(); }
  void SendSetVolume(float volume) { m_jsonHandler.SendSetVolume(volume); }
  void SendGetVolume() { m_jsonHandler.SendGetVolume(); }
  uint32_t GetTargetAddress() const { return m_targetAddress.load(); }
  void SetTargetAddress(uint32_t address) { m_targetAddress = address; }

  ProjectorManager& GetProjectorManager() { return m_projectorManager; }
  JSONHandler& GetJSONHandler() { return m_jsonHandler; }
  std::shared_ptr<UDPClient> GetUdpClient() const;
  std::shared_ptr<TCPClient> GetTcpClient() const;

 private:
  struct TrackedThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void StartTracked(std::function<void()> body);
  void JoinFinished();
  void JoinAll();
  bool SendControl(const std::string& text);
  bool WorkerMayGoOn(uint64_t generation);

  // What the worker keeps from one step of pointer sharing to the next.
  struct PointerShare {
    PointerShare();
    ~PointerShare();
    std::unique_ptr<platform::CursorSource> pointer;
    int windowsVersion = 0;
    int previousMode = IDisplayHubLink::kStopped;
    std::string lastPicture;
    unsigned lastAccessibility = 1;
    int lastBase = 0;
    int sharedSize = 0;
    int buttonCycles = 0;  // steps the left button has been held
    int originX = 0, originY = 0;
  };
  enum class PointerStep { kNotShared, kHidden, kShown };
  // One step of pointer sharing in capture mode `mode`.
  PointerStep SharePointer(PointerShare& share, int mode, IDisplayHubLink* hub);
  // Sends the pointer's position, and its picture when it changed; false when
  // the pointer is not to be shown.
  bool ShowPointer(PointerShare& share, int mode, IDisplayHubLink* hub);

  std::atomic<uint32_t> m_targetAddress{0};
  std::chrono::milliseconds m_passInterval;
  boost::asio::io_context m_ioService;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_ioWork;
  std::thread m_loopThread;
  std::atomic<IDisplayHubLink*> m_hub{nullptr};
  std::atomic<IPointerCaptureLink*> m_pointer{nullptr};
  std::atomic<IScreenShareLink*> m_screenShare{nullptr};
  std::atomic<IInfoReporterLink*> m_reporter{nullptr};
  ProjectorManager m_projectorManager;
  ListenerList<IRemoteControlListener> m_listeners;
  std::atomic<IHostControlListener*> m_hostControlListener{nullptr};
  JSONHandler m_jsonHandler;
  mutable std::mutex m_clientsLock;  // guards the two client pointers
  std::shared_ptr<UDPClient> m_udpClient;
  std::shared_ptr<TCPClient> m_tcpClient;
  std::vector<std::shared_ptr<TCPClient>> m_retiredClients;
  platform::Event m_stopEvent{true, false};
  // Negative until set: the desktop is asked at the time of use.
  std::atomic<float> m_dpiScale{-1.0f};
  // Each opened channel gets a new generation; a worker of an older one ends.
  std::atomic<uint64_t> m_workerGeneration{0};
  std::mutex m_threadsLock;
  std::vector<TrackedThread> m_threads;
  // StopClients calls under way: meanwhile no tracked thread starts, as its
  // join has passed or is under way. Under m_threadsLock.
  int m_stoppingClients = 0;
};

extern RemoteControl* g_remoteControl;

namespace receiver_internal {
// Test executables may define this to hold a race open; the program defines
// none. StopClients calls it once it has joined the tracked threads, while
// the network loop may still deliver what it had read.
void AfterTrackedThreadsJoined(RemoteControl& engine) __attribute__((weak));
}  // namespace receiver_internal
