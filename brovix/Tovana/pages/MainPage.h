#pragma once
// The native side of the main page ("main", main.html): the listener that
// turns engine events into page updates and holds the page's session state,
// the device list with auto-connect, the connect flow, and the delegate that
// answers the page's messages.
//
// The page hears two kinds of updates: process messages on the channel
// "main" whose argument 0 is a command word, and scripts run in the main
// browser's main frame that post a page message back. Texts that came from
// the network (receiver names, SSIDs, addresses) go into scripts only as JSON
// string literals; the page shows them with textContent.
//
// Threads: engine events arrive on the control engine's network loop and the
// session hub's threads, page messages on the UI thread, the connect wait
// and the OTA-configuration work on detached threads of their own. Texts of
// the session state are under the listener's lock, flags are atomics; no
// lock is held while an engine or a page is called.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "OvScreen/IOvDisplayListener.h"
#include "brovix/Tovana/pages/MainPageTasks.h"
#include "brovix/Tovana/pages/MainPageWifi.h"
#include "brovix/Tovana/pages/PageDelegates.h"
#include "capture/ExtensionKit.h"
#include "receiver/RemoteControlListeners.h"

namespace main {

// What the main page casts: 0 nothing, 1 mirror, 2 extension.
extern std::atomic<int> g_castMode;
// The virtual monitor was plugged once; never reset.
extern std::atomic<bool> g_extensionConnected;
// "Scan" requests since the last Wi-Fi scan.
extern std::atomic<int> g_scanCount;
// The connected receiver's service sets, one bit per service name.
extern std::atomic<uint64_t> g_serviceListed;
extern std::atomic<uint64_t> g_serviceEnabled;
// Service "mirror_disable_audio" counts.
extern std::atomic<bool> g_mirrorAudioDisabled;

// Bits of the service sets the main page reads.
enum ServiceBit : int {
  kServiceMusic = 2,
  kServiceVideo = 3,
  kServiceSetting = 8,
  kServiceScreenShare = 26,
  kServiceWynSetup = 29,
  kServiceFirmwareOta = 34,
  kServiceMirrorAudioDisabled = 36,
  kServiceMirrorAudioOffByDefault = 37,
};
// Bits of a receiver's announced service code.
enum ServiceCodeBit : uint32_t {
  kCodeLanReachable = 0x200000,  // bit 21: reached over the user's network
  kCodeJsonRpc = 0x800000,       // bit 23
};
// A service counts when its bit is set in both sets.
bool ServiceCounts(int bit);

// Page mode bits (m_modeFlags).
enum ModeFlag : uint32_t {
  kModeJoiningReceiverWifi = 1u << 0,
  kModeOpenedWithStart = 1u << 2,
  kModeWireAutoConnect = 1u << 3,  // every reset sets it again
};

// Error codes of the session hub's OnError that the page reacts to.
enum DisplayErrorCode : int {
  kDisplayLinkLost = 0,
  kDisplayRequestDenied = 1,
  kDisplayLinkLost2 = 2,
  kDisplayExtensionFailed = 6,
};

// How long the connect flow waits for the control channel: this many checks,
// one a second.
constexpr int kConnectWaitChecks = 10;

// One row of the device list before it becomes JSON.
struct DeviceEntry {
  std::string type;
  std::string name;
  std::string address;
  std::string sourceVersion;
  bool needsPassword = false;
  bool routed = false;
};

// Sends a process message on the channel "main" to the browser's renderer:
// argument 0 the command, the others in order. Nothing without a browser.
using PageArg = std::variant<std::string, bool, int, double>;
void SendMainCommand(CefRefPtr<CefBrowser> browser, const std::string& command, const std::vector<PageArg>& args = {});
// Runs a script in the browser's main frame; nothing without a browser.
void RunMainFrameScript(CefRefPtr<CefBrowser> browser, const std::string& script);
// Loads a URL in the browser's main frame; nothing without a browser.
void LoadMainFrame(CefRefPtr<CefBrowser> browser, const std::string& url);
// The script that posts a page message back: "app.sendMessage('<page>',
// [<JSON text as a string literal>]);".
std::string PostBackScript(const std::string& page, const boost::property_tree::ptree& request);

// Receiver recognition.
bool IsDefaultApAddress(const std::string& ipText);
bool IsWireType(const std::string& type);
bool IsSupportedReceiver(const ProjectorInfo& info);
bool IsReceiverSsid(const std::wstring& ssid);
bool HasAccessPointSuffix(const std::string& text);
bool HasHostSuffix(const std::string& text);
// "Wifi" and "Wifi_music" rows are the Wi-Fi networks of the list.
bool IsWifiRowType(const std::string& deviceType);
// The list's "deviceType" word for a receiver's type.
std::string ListDeviceType(const std::string& type);

class TovanaMessageListener : public IRemoteControlListener, public IOvDisplayListener {
 public:
  // Registers with the control engine and the session hub that exist now.
  TovanaMessageListener();
  // Unregisters from both and puts back a desktop resolution it changed.
  ~TovanaMessageListener();
  TovanaMessageListener(const TovanaMessageListener&) = delete;
  TovanaMessageListener& operator=(const TovanaMessageListener&) = delete;

  // IRemoteControlListener
  void OnSearchCompleted() override;
  void OnDisconnect(std::string reason) override;
  void OnGetService(uint32_t listedLow, uint32_t listedHigh, uint32_t enabledLow, uint32_t enabledHigh) override;
  void OnConnected(ProjectorSnapshot device) override;
  void OnProjectorFound(const ProjectorInfo& device) override;
  void OnCustomString(const ProjectorInfo& sender, std::string payload) override;
  void OnGetOTAConfig(std::string content, std::string firmwareVersion) override;
  void OnGetVolume(float volume) override;
  // IOvDisplayListener
  void OnError(int code, std::string text) override;
  void OnSwitchDisplayDone(bool done) override;
  void OnStreamingStarted() override;
  void OnResolutionChange(int width, int height) override;
  void OnHighResolution(int a, int b) override;
  void OnConnected() override;

  // The program's pages may no longer read the receiver's web root: the
  // user ended the connection (which the control engine does not report).
  // A theme download from it under way ends at once.
  void EndReceiverReads();
  // Ends a theme download of this listener under way (OnGetService).
  void StopThemeDownload();

  // Status messages.
  void SendAudioStatus(CefRefPtr<CefBrowser> browser);
  void SendQualityStatus(CefRefPtr<CefBrowser> browser);
  void SendVolumeButtons(CefRefPtr<CefBrowser> browser);
  void SendDisplayStatus(CefRefPtr<CefBrowser> browser);
  void SendConnecting(CefRefPtr<CefBrowser> browser, bool show);
  void RefreshMainPageStatus(CefRefPtr<CefBrowser> browser, bool withVolume);
  // The error queue: the main page shows one error at a time and
  // acknowledges it with "checkQueueMsg"; no error is sent while the main
  // window shows another page.
  void QueueError(CefRefPtr<CefBrowser> browser, const std::string& text, bool translate);
  void ShowNextError(CefRefPtr<CefBrowser> browser);
  void ErrorAcknowledged(CefRefPtr<CefBrowser> browser);
  // A main page has loaded and shows no error yet: the error an earlier page
  // was sent and never acknowledged comes first, then the others.
  void ResumeErrors(CefRefPtr<CefBrowser> browser);

  void RequestServiceInfo();
  void OnCastingStopped(CefRefPtr<CefBrowser> browser);
  void RestoreMainWindow(bool keepPosition);
  // The connected receiver's own setting page in the main frame.
  void LoadReceiverSettingPage(CefRefPtr<CefBrowser> browser);

  // Threads of the listener (connect waits, OTA work): the destructor ends
  // their waits and joins them.
  void StartThread(std::function<void()> body);
  // Waits up to `limit`; true when the listener is ending.
  bool WaitForStop(std::chrono::milliseconds limit);

  // Device list and auto-connect.
  void UpdateDeviceList();
  void AddReceiverEntries(std::vector<DeviceEntry>& entries);
  void GetWifiDevInfo(std::vector<DeviceEntry>& entries);
  void BuildDeviceList(boost::property_tree::ptree& root, const std::vector<DeviceEntry>& receivers,
                       const std::vector<DeviceEntry>& networks);
  boost::property_tree::ptree BuildDeviceEntryNode(const DeviceEntry& entry, int index);
  bool IsAutoConnectDevice(const ProjectorInfo& info, const std::string& ipText);
  void DoAutoConnectDevice();
  void ResetConnectTarget();
  void SavePreferredDevice();
  void DoPendingAction();
  void SetWifiPassword(const std::string& ssid, const std::string& password);
  void RunCheckAutoMirror(CefRefPtr<CefBrowser> browser);

  // The connect flow.
  void ConnectToTovanaDevice(const std::string& name, const std::string& ip);
  // `connectionsBefore`: the count of connections made when the connect began.
  void WaitConnect(const std::string& name, const std::string& ip, uint64_t connectionsBefore);
  void ConnectFail(const std::string& name, const std::string& ip);

  // Session state the page handlers read and write.
  std::atomic<uint32_t> m_modeFlags{kModeWireAutoConnect};
  std::atomic<int> m_forcedWidth{0};
  std::atomic<int> m_forcedHeight{0};
  std::atomic<bool> m_resolutionForced{false};
  std::atomic<float> m_volume{-1.0f};
  std::atomic<bool> m_autoConnectPending{false};
  std::atomic<bool> m_awaitingServiceReport{false};
  // Connections the control engine has made (its OnConnected events).
  std::atomic<uint64_t> m_connectionsMade{0};

  // Texts under m_lock: read and written through these.
  void SetPendingAction(const std::string& id) { Store(m_pendingAction, id); }
  std::string PendingAction() const { return Load(m_pendingAction); }
  void SetJoiningSsid(const std::string& ssid) { Store(m_joiningSsid, ssid); }
  std::string JoiningSsid() const { return Load(m_joiningSsid); }
  std::string OtaVendor() const { return Load(m_otaVendor); }
  std::string PreferredDeviceName() const { return Load(m_preferredDeviceName); }
  // The auto-connect target: host name, type, address.
  void AutoConnectTarget(std::string* name, std::string* type, std::string* ip) const;
  // The network of the last Wi-Fi scan with that name (an empty record with
  // the name when there is none).
  WifiNetwork WifiNetworkNamed(const std::string& ssid) const;

  // The Wi-Fi access when Wi-Fi is usable, else null. The first call asks
  // the Wi-Fi layer (which opens it) and hands it the event sink.
  IWifiAccess* Wifi();
  // Where the Wi-Fi events go once Wi-Fi is asked for.
  void SetWifiNotify(std::function<void(int code, const std::wstring& text)> notify);

  // The primary display's size before the program changed it.
  void ScreenSize(int* width, int* height);
  // The page's network tasks (idle picture, firmware, advertisement,
  // internet test).
  MainPageTasks& tasks() { return m_tasks; }

 private:
  template <class T>
  T Load(const T& member) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return member;
  }
  template <class T>
  void Store(T& member, const T& value) {
    std::lock_guard<std::mutex> lock(m_lock);
    member = value;
  }

  mutable std::mutex m_lock;
  std::string m_preferredDeviceId;
  std::string m_preferredHostname;
  std::string m_autoConnectName, m_autoConnectType, m_autoConnectIp;
  std::string m_preferredDeviceName;
  std::string m_otaVendor;
  std::string m_pendingAction;
  std::string m_joiningSsid;
  std::wstring m_extensionDisplayName;
  std::map<std::wstring, WifiNetwork> m_wifiNetworks;
  std::map<std::string, std::string> m_wifiPasswords;
  int m_screenWidth = 0, m_screenHeight = 0;
  bool m_screenRead = false;
  bool m_registeredWithEngine = false;
  bool m_registeredWithHub = false;

  std::mutex m_wifiLock;
  bool m_wifiChecked = false;                                  // under m_wifiLock
  bool m_wifiAvailable = false;                                // under m_wifiLock
  std::function<void(int, const std::wstring&)> m_wifiNotify;  // under m_wifiLock

  // Serialises OnProjectorFound.
  std::mutex m_foundLock;

  // The stop of the newest theme download; once the listener ends, every
  // download starts stopped.
  std::mutex m_themeLock;
  std::shared_ptr<HttpCancel> m_themeDownload;  // under m_themeLock
  bool m_themeClosed = false;                   // under m_themeLock

  struct TrackedThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex m_threadsLock;
  std::condition_variable m_stopCv;
  bool m_stopping = false;               // under m_threadsLock
  std::vector<TrackedThread> m_threads;  // under m_threadsLock
  // The listener's threads use it; the destructor joins them first.
  MainPageTasks m_tasks;
  // Tasks posted to the main thread run only while this lives.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

class ProcessMessageDelegate : public tovana::PageDelegate, public IExtensionKitListener {
 public:
  ProcessMessageDelegate();
  ~ProcessMessageDelegate() override;

  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler> handler, CefRefPtr<CefBrowser> browser,
                                CefProcessId source_process, CefRefPtr<CefProcessMessage> message) override;

  // IExtensionKitListener
  void OnExtensionReady() override;
  void OnExtensionClosed() override {}

  // The Wi-Fi manager's events: 2 scan complete, 0 connected (text: the
  // network), -1 failed (text: the reason).
  void fnNotification(int code, const std::wstring& text);

  TovanaMessageListener& listener() { return m_listener; }

  // The ids that act on one particular receiver.
  static const std::vector<std::string>& QueuedIds();

 private:
  using Tree = boost::property_tree::ptree;
  bool Dispatch(CefRefPtr<CefBrowser> browser, const std::string& text);

  bool Load(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool LoadEnd(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool Scan(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool SavePrefer(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool Connect(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool ConnectByPwd(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool Connected(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool UIUpdated(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool SetDevice(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool Mirror(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool Extension(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool Off(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool Music(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool Video(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool Quality(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool Upgrade(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool Privacy(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool Help(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool Audio(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool VolumeUp(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool VolumeDown(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool SliderVolCtrl(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool DownloadFirmware(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool ResolutionChange(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool ChangeToFHD(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool ResetWindow(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool SetWifiInput(CefRefPtr<CefBrowser> browser, const Tree& tree);
  bool CheckQueueMsg(CefRefPtr<CefBrowser> browser, const Tree& tree);
  // The page's Disconnect: casting stops, the display link and the control
  // channel close, and the list is sent again with no receiver connected.
  bool Disconnect(CefRefPtr<CefBrowser> browser, const Tree& tree);

  // Video back on after a pause or media play (mirror and extension).
  void ReenableVideo();
  void PlugExtensionMonitor();

  TovanaMessageListener m_listener;
  bool m_extensionKitListening = false;
};

}  // namespace main
