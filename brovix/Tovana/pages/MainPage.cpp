// The main page's delegate: messages named "main". Every handler runs on the
// UI thread and answers true; a missing required field or bad JSON is an
// exception that the dispatch logs and answers false.
#include "brovix/Tovana/pages/MainPage.h"

#include <algorithm>
#include <cctype>

#include <boost/property_tree/json_parser.hpp>

#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/UpdateCheck.h"
#include "brovix/browser/root_window.h"
#include "capture/DisplayUtil.h"
#include "capture/ICaptureControl.h"
#include "cef/cef_task.h"
#include "core/Logger.h"
#include "core/Preferences.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"
#include "session/DisplayCoreApi.h"
#include "session/OvDisplayCore.h"

namespace main {
namespace {

using Tree = boost::property_tree::ptree;

// The full HD size that ChangeToFHD forces on both the capture and the primary display.
const int kFullHdWidth = 1920;
const int kFullHdHeight = 1080;
// The control code that tells the receiver the setting page opens.
const int kSettingControlCode = 114;
// The snapshot waits this long for the page to finish drawing.
const std::chrono::milliseconds kSnapshotDelay(1000);
const unsigned long kSnapshotQuality = 90;

// Reads a preference and converts it to UTF-8, so it can be compared with narrow literals such as
// the family name.
std::string Setting(const wchar_t* key) { return WideToUtf8(Preferences::GetInstance()->Get(key)); }
// The family name is compared without regard to case, so "virazazov" counts as well.
bool FamilyIsVirazazov() { return EqualsNoCase(Setting(L"Tovana.Family"), "VIRAZAZOV"); }

// The capture is loaded from the hub's atomic member on every call. It is null while there is no
// hub or no capture.
ICaptureControl* Capture() { return g_displayCore != nullptr ? g_displayCore->m_capture.load() : nullptr; }
// Without a capture the answer is 0, the same value Scan reads as "not casting".
int CaptureModeNow() {
  ICaptureControl* capture = Capture();
  return capture != nullptr ? static_cast<int>(capture->GetCaptureMode()) : 0;
}

// The connected receiver, null while none is connected.
ProjectorSnapshot ConnectedReceiver() {
  // The current projector is fetched only while the control channel reports a connection;
  // otherwise the snapshot stays null.
  if (!RemoteControlApi::IsConnected()) return nullptr;
  return RemoteControlApi::GetCurrentProjector();
}

// Without a hub the sound never counts as off, so Audio and SliderVolCtrl leave the audio switch
// alone.
bool SoundOff() { return g_displayCore != nullptr && !DisplayCoreApi::IsAudioEnabled(); }

// A mode switch of the hub may wait on the receiver (the screen-share
// requests, the push link's stop): it runs on the hub's worker, which then
// tells the page the capture mode it left, through the UI thread. The call
// holds the browser's id, not the browser: a call that ends late (during the
// worker's close, after the layer has shut down) or is dropped must not be
// the browser's last holder, whose client handler would then end on the
// worker.
void SwitchOnWorker(CefRefPtr<CefBrowser> browser, void (OvDisplayCore::*change)()) {
  // With no browser the id is 0.
  const int id = browser ? browser->GetIdentifier() : 0;
  DisplayCoreApi::RunOnWorker([id, change](OvDisplayCore& hub) {
    (hub.*change)();
    // The mode is read on the worker right after the change, so the page hears the mode this
    // switch left, not one read later on the UI thread.
    const int mode = hub.GetCaptureMode();
    CefPostTask(TID_UI, CefCreateClosureTask([id, mode] {
                  // The window is looked up by id on the UI thread. When the browser's window is
                  // gone by then, nothing is sent.
                  if (CefRefPtr<client::RootWindow> window = client::RootWindow::GetForBrowser(id))
                    SendMainCommand(window->GetBrowser(), "displayStatus", {mode});
                }));
  });
}

}  // namespace

// These ids go through Dispatch's receiver check: connect first, then ask the host's permission.
const std::vector<std::string>& ProcessMessageDelegate::QueuedIds() {
  // A function-local static, built once on first use, so handlers can compare ids against it
  // without a global initialiser order.
  static const std::vector<std::string> ids = {"mirror", "extension", "setting", "music", "video"};
  return ids;
}

// Wi-Fi events from the listener are forwarded to fnNotification on whatever thread the Wi-Fi
// layer calls from.
ProcessMessageDelegate::ProcessMessageDelegate() {
  m_listener.SetWifiNotify([this](int code, const std::wstring& text) { fnNotification(code, text); });
  // Each table entry captures this and a member pointer, so the handlers are only valid while this
  // delegate lives.
  const auto bind = [this](bool (ProcessMessageDelegate::*handler)(CefRefPtr<CefBrowser>, const Tree&)) {
    return tovana::PageHandler(
        [this, handler](CefRefPtr<CefBrowser> browser, const Tree& tree) { return (this->*handler)(browser, tree); });
  };
  // Ids are matched case-sensitively. "setDevice" and "setting" share one handler; "setting" is
  // also a queued id, so it gets the receiver check first.
  handlers_ = {
      {"load", bind(&ProcessMessageDelegate::Load)},
      {"loadend", bind(&ProcessMessageDelegate::LoadEnd)},
      {"Scan", bind(&ProcessMessageDelegate::Scan)},
      {"SavePrefer", bind(&ProcessMessageDelegate::SavePrefer)},
      {"Connect", bind(&ProcessMessageDelegate::Connect)},
      {"ConnectByPwd", bind(&ProcessMessageDelegate::ConnectByPwd)},
      {"OnConnected", bind(&ProcessMessageDelegate::Connected)},
      {"UIUpdated", bind(&ProcessMessageDelegate::UIUpdated)},
      {"setDevice", bind(&ProcessMessageDelegate::SetDevice)},
      {"setting", bind(&ProcessMessageDelegate::SetDevice)},
      {"mirror", bind(&ProcessMessageDelegate::Mirror)},
      {"extension", bind(&ProcessMessageDelegate::Extension)},
      {"off", bind(&ProcessMessageDelegate::Off)},
      {"music", bind(&ProcessMessageDelegate::Music)},
      {"video", bind(&ProcessMessageDelegate::Video)},
      {"quality", bind(&ProcessMessageDelegate::Quality)},
      {"upgrade", bind(&ProcessMessageDelegate::Upgrade)},
      {"privacy", bind(&ProcessMessageDelegate::Privacy)},
      {"help", bind(&ProcessMessageDelegate::Help)},
      {"audio", bind(&ProcessMessageDelegate::Audio)},
      {"volup", bind(&ProcessMessageDelegate::VolumeUp)},
      {"voldown", bind(&ProcessMessageDelegate::VolumeDown)},
      {"sliderVolCtrl", bind(&ProcessMessageDelegate::SliderVolCtrl)},
      {"fw_download", bind(&ProcessMessageDelegate::DownloadFirmware)},
      {"resolutionChange", bind(&ProcessMessageDelegate::ResolutionChange)},
      {"ChangeToFHD", bind(&ProcessMessageDelegate::ChangeToFHD)},
      {"resetWindow", bind(&ProcessMessageDelegate::ResetWindow)},
      {"setWifiInput", bind(&ProcessMessageDelegate::SetWifiInput)},
      {"checkQueueMsg", bind(&ProcessMessageDelegate::CheckQueueMsg)},
      {"disconnect", bind(&ProcessMessageDelegate::Disconnect)},
  };
}

// The kit listener is removed only when PlugExtensionMonitor added it.
ProcessMessageDelegate::~ProcessMessageDelegate() {
  if (m_extensionKitListening) ExtensionKit::GetInstance()->RemoveListener(this);
}

// Returning false for names other than "main" leaves those messages to the other delegates in the
// set.
bool ProcessMessageDelegate::OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>, CefRefPtr<CefBrowser> browser,
                                                      CefProcessId, CefRefPtr<CefProcessMessage> message) {
  // Only messages named "main" belong to this delegate.
  if (message->GetName() != "main") return false;
  std::string text;
  // An unreadable message counts as handled (true): it is logged and dropped, not passed to other
  // delegates.
  if (!tovana::PageMessageText(message, &text)) {
    LOG_WARN("Invalid requesting message");
    return true;
  }
  try {
    return Dispatch(browser, text);
  } catch (const std::exception& e) {
    LOG_WARN(tovana::ExceptionText(&e));
  } catch (...) {
    LOG_WARN(tovana::ExceptionText(nullptr));
  }
  // Reached only when a handler or the parser threw, for example when a required field such as
  // "ip" is missing.
  return false;
}

// Parses the text into a tree and an id, then looks up the handler.
bool ProcessMessageDelegate::Dispatch(CefRefPtr<CefBrowser> browser, const std::string& text) {
  std::string id;
  const Tree tree = tovana::ParsePageMessage(text, &id);
  const auto handler = handlers_.find(id);
  // An unknown id is answered true and ignored, so the page gets no error for it.
  if (handler == handlers_.end()) return true;
  // The analytics event is sent only for known ids, before the handler runs.
  tovana::GASendEvent("Main", id);
  const auto& queued = QueuedIds();
  if (std::find(queued.begin(), queued.end(), id) == queued.end()) return handler->second(browser, tree);

  // A request for one particular receiver: connect to it first when it is
  // not the connected one; for the connected one the host's permission comes
  // first, except for its setting page.
  const std::string ip = tree.get<std::string>("ip");
  // The IP match here ignores case. A queued id whose receiver is not connected ends in Connect,
  // which also needs "deviceType" and "ssid" in the same tree, or it throws.
  ProjectorSnapshot connected = ConnectedReceiver();
  if (!connected || !EqualsNoCase(IpToString(connected->m_ip), ip)) {
    // The id is remembered as the pending action so the request can be carried out once the
    // connection is made; "waitAnime" shows the page's waiting state.
    m_listener.SetPendingAction(id);
    SendMainCommand(browser, "waitAnime");
    return Connect(browser, tree);
  }
  // "allowed" is required for every queued id except "setting" on the connected receiver; a
  // missing one throws.
  if (EqualsNoCase(id, "setting") || tree.get<bool>("allowed")) return handler->second(browser, tree);
  // No permission yet: the page is sent a "RequestStream" message to "HostControl" that names the
  // requested method.
  Tree request;
  request.put("id", "RequestStream");
  request.put("method", id);
  RunMainFrameScript(browser, PostBackScript("HostControl", request));
  return true;
}

// Runs on each load of the main page, including reloads after other pages.
bool ProcessMessageDelegate::Load(CefRefPtr<CefBrowser> browser, const Tree& tree) {
  // Reset first, so an auto-connect target left over from an earlier load is not reused.
  m_listener.ResetConnectTarget();
  tovana::GACreate();
  tovana::GASendScreenView("Mainpage");
  if (browser) {
    const std::string url = browser->GetMainFrame() ? browser->GetMainFrame()->GetURL() : std::string();
    // The URL flags are only ever ORed in here; a later load without the action leaves them set.
    if (url.find("action=wire") != std::string::npos) m_listener.m_modeFlags |= kModeWireAutoConnect;
    if (url.find("action=start") != std::string::npos) m_listener.m_modeFlags |= kModeOpenedWithStart;
  }
  // Errors queued while another page was shown come back before any new status is sent.
  m_listener.ResumeErrors(browser);
  if (ConnectedReceiver()) {
    // With a receiver connected, the last cast mode is restored. Media play only resumes the
    // stream instead of switching the mode; mode 0 stops any mirror through Off.
    switch (g_castMode.load()) {
      case 0:
        Off(browser, tree);
        break;
      case 1:
        if (CaptureModeNow() == static_cast<int>(CaptureMode::kMediaPlay))
          DisplayCoreApi::ResumeStreaming();
        else
          DisplayCoreApi::OnMirror();
        break;
      case 2:
        if (CaptureModeNow() == static_cast<int>(CaptureMode::kMediaPlay))
          DisplayCoreApi::ResumeStreaming();
        else
          DisplayCoreApi::OnExtension();
        break;
      default:
        break;
    }
    m_listener.RequestServiceInfo();
    m_listener.UpdateDeviceList();
  } else {
    // With no receiver connected the page is only told to refresh its list.
    SendMainCommand(browser, "refresh");
  }
  return true;
}

bool ProcessMessageDelegate::LoadEnd(CefRefPtr<CefBrowser>, const Tree&) { return true; }

bool ProcessMessageDelegate::Scan(CefRefPtr<CefBrowser>, const Tree& tree) {
  // "time" is optional and defaults to 3 search rounds.
  const int rounds = tree.get<int>("time", 3);
  if (g_remoteControl != nullptr) {
    // Any search under way is stopped first, so only one search runs.
    RemoteControlApi::StopSearch();
    RemoteControlApi::SearchProjectors(rounds);
  }
  // Wi-Fi is scanned on the third request and then on every second one,
  // never while casting.
  if (CaptureModeNow() == 0 && g_scanCount.load() >= 2) {
    g_scanCount = 0;
    if (IWifiAccess* wifi = m_listener.Wifi()) wifi->Scan();
  }
  ++g_scanCount;
  return true;
}

bool ProcessMessageDelegate::SavePrefer(CefRefPtr<CefBrowser>, const Tree&) {
  m_listener.SavePreferredDevice();
  return true;
}

bool ProcessMessageDelegate::Connect(CefRefPtr<CefBrowser> browser, const Tree& tree) {
  const std::string deviceType = tree.get<std::string>("deviceType");
  const std::string ssid = tree.get<std::string>("ssid");
  const std::string ip = tree.get<std::string>("ip");
  // Wi-Fi rows join a network instead of a receiver. A receiver's own SSID sets the joining flag
  // before the connect starts.
  if (IsWifiRowType(deviceType)) {
    IWifiAccess* wifi = m_listener.Wifi();
    if (wifi == nullptr) {
      // Without usable Wi-Fi the page shows a translated "function not supported" error.
      m_listener.QueueError(browser, "error.funcNotSupport", true);
      return true;
    }
    if (IsReceiverSsid(Utf8ToWide(ssid))) m_listener.m_modeFlags |= kModeJoiningReceiverWifi;
    m_listener.SetJoiningSsid(ssid);
    wifi->Connect(m_listener.WifiNetworkNamed(ssid));
    return true;
  }
  ProjectorSnapshot connected = ConnectedReceiver();
  // Unlike Dispatch, the IP is compared exactly here. When it is already the connected receiver,
  // the page only hears "scan_completed".
  if (connected && IpToString(connected->m_ip) == ip) {
    SendMainCommand(browser, "scan_completed");
    return true;
  }
  // The row's ssid is used as the device name for the connect flow.
  m_listener.ConnectToTovanaDevice(ssid, ip);
  return true;
}

bool ProcessMessageDelegate::ConnectByPwd(CefRefPtr<CefBrowser> browser, const Tree& tree) {
  try {
    const std::string password = tree.get<std::string>("password");
    const std::string ssid = tree.get<std::string>("ssid");
    IWifiAccess* wifi = m_listener.Wifi();
    if (wifi == nullptr) {
      m_listener.QueueError(browser, "error.funcNotSupport", true);
      return true;
    }
    const WifiNetwork network = m_listener.WifiNetworkNamed(ssid);
    // A nonzero result from building the profile is shown as a password error, and no connect is
    // attempted.
    if (wifi->MakeProfileXml(network, Utf8ToWide(password)) != 0) {
      m_listener.QueueError(browser, "error.invaildPassword", true);
      return true;
    }
    if (IsReceiverSsid(Utf8ToWide(ssid))) m_listener.m_modeFlags |= kModeJoiningReceiverWifi;
    m_listener.SetJoiningSsid(ssid);
    wifi->Connect(network);
    return true;
  } catch (...) {
    LOG_ERROR("ConnectByPwd Exception");
    throw;
  }
}

bool ProcessMessageDelegate::Connected(CefRefPtr<CefBrowser>, const Tree&) {
  if (RemoteControlApi::IsConnected())
    m_listener.UpdateDeviceList();
  else
    LOG_ERROR("Projector disappeared");
  return true;
}

bool ProcessMessageDelegate::UIUpdated(CefRefPtr<CefBrowser> browser, const Tree& tree) {
  // Only used in screenshot mode; otherwise the message is a no-op.
  if (!Preferences::GetInstance()->screenshotMode) return true;
  // The file name is the page's language code: a bare name.
  std::string language = tree.get<std::string>("lng", "");
  // Keeps letters, digits, '-' and '_'. For example "../zh-TW" becomes "zh-TW", which gives
  // "zh-TW_devicelist.jpg".
  language.erase(
      std::remove_if(language.begin(), language.end(),
                     [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_'; }),
      language.end());
  const std::wstring file = Utf8ToWide(language + "_devicelist.jpg");
  // The thread gets the listener, not the delegate, and the listener's destructor joins it.
  TovanaMessageListener* listener = &m_listener;
  m_listener.StartThread([listener, browser, file] {
    // A stop requested during the one-second wait ends the thread without a screenshot.
    if (listener->WaitForStop(kSnapshotDelay)) return;
    const auto window = reinterpret_cast<WindowHandle>(Preferences::GetInstance()->mainWindow);
    DisplayUtil::TakeScreenshot(window, Preferences::GetInstance()->GetScreenshotPath(file).c_str(), kSnapshotQuality);
    LoadMainFrame(browser, "http://tests/music.html");
  });
  return true;
}

bool ProcessMessageDelegate::SetDevice(CefRefPtr<CefBrowser> browser, const Tree& tree) {
  // The Wyn setup service takes precedence over the plain setting service.
  if (ServiceCounts(kServiceWynSetup)) {
    g_pageMode = 6;
    m_listener.LoadReceiverSettingPage(browser);
  } else if (ServiceCounts(kServiceSetting)) {
    // Casting stops and the display link closes before the receiver is told to open its setting
    // page and the local setting page loads.
    Off(browser, tree);
    DisplayCoreApi::Disconnect();
    if (g_remoteControl != nullptr) RemoteControlApi::SendControlCode(kSettingControlCode);
    LoadMainFrame(browser, "http://tests/setting.html");
  } else {
    m_listener.QueueError(browser, "error.funcNotSupport", true);
  }
  return true;
}

// Used by Mirror and Extension before they switch modes.
void ProcessMessageDelegate::ReenableVideo() {
  // Video paused for media play comes back in the mode saved before it.
  if (g_displayCore != nullptr && Capture() != nullptr && g_displayCore->IsStreaming() &&
      CaptureModeNow() == static_cast<int>(CaptureMode::kMediaPlay))
    DisplayCoreApi::ResumeStreaming();
}

bool ProcessMessageDelegate::Mirror(CefRefPtr<CefBrowser> browser, const Tree&) {
  ReenableVideo();
  // The cast mode is recorded even when no receiver is connected, so a later Load restores mirror.
  g_castMode = 1;
  // Nothing is switched when mirroring is already running; the status is still refreshed below.
  if (CaptureModeNow() != static_cast<int>(CaptureMode::kMirror)) {
    if (ProjectorSnapshot connected = ConnectedReceiver()) {
      SwitchOnWorker(browser, &OvDisplayCore::OnMirror);
      if (FamilyIsVirazazov()) RemoteControlApi::SendEnableControl(true);
      // The internet test runs only for receivers that are not wired.
      if (!IsWireType(connected->m_type)) {
        LOG_INFO("Start testing internet.");
        m_listener.tasks().StartInternetTest();
      }
    }
  }
  m_listener.RefreshMainPageStatus(browser, true);
  m_listener.RestoreMainWindow(false);
  // A resolution forced earlier is applied again when the primary display has drifted from it.
  if (m_listener.m_resolutionForced) {
    int width = 0, height = 0;
    DisplayUtil::GetPrimaryResolution(&width, &height);
    if (width != m_listener.m_forcedWidth || height != m_listener.m_forcedHeight)
      DisplayUtil::ChangeResolution(L"", m_listener.m_forcedWidth, m_listener.m_forcedHeight);
  }
  return true;
}

void ProcessMessageDelegate::PlugExtensionMonitor() {
  // Once the monitor was plugged, the extension starts directly without the kit.
  if (g_extensionConnected) {
    OnExtensionReady();
    return;
  }
  ExtensionKit* kit = ExtensionKit::GetInstance();
  // The listener is added at most once; the destructor removes it.
  if (!m_extensionKitListening) {
    kit->AddListener(this);
    m_extensionKitListening = true;
  }
  // The kit is prepared at the first extension, not when the page is made.
  if (!kit->IsInitialized()) kit->Initial(reinterpret_cast<WindowHandle>(Preferences::GetInstance()->mainWindow));
  kit->SetCursorShare(RemoteControlApi::IsCursorShareOn());
  const bool plugged = kit->IsInitialized() && kit->Connect();
  g_extensionConnected = plugged;
  if (plugged) {
    OnExtensionReady();
  } else if (SysInfo::GetWindowsVersion() < kWindows8) {
    OnExtensionReady();
  }
}

// The cast mode is set only in OnExtensionReady, which may run later through the kit's listener.
bool ProcessMessageDelegate::Extension(CefRefPtr<CefBrowser> browser, const Tree&) {
  ReenableVideo();
  if (CaptureModeNow() != static_cast<int>(CaptureMode::kExtension)) {
    // "extendwait" true shows the page's wait state while the monitor is plugged.
    SendMainCommand(browser, "extendwait", {true});
    PlugExtensionMonitor();
  }
  m_listener.RefreshMainPageStatus(browser, true);
  return true;
}

// Called directly or by the extension kit when the virtual monitor is ready.
void ProcessMessageDelegate::OnExtensionReady() {
  g_castMode = 2;
  if (g_displayCore != nullptr) DisplayCoreApi::OnExtension();
}

bool ProcessMessageDelegate::Off(CefRefPtr<CefBrowser> browser, const Tree&) {
  // For this family, remote control of the host is switched off before the mirror stops.
  if (FamilyIsVirazazov() && g_remoteControl != nullptr) RemoteControlApi::SendEnableControl(false);
  if (g_displayCore != nullptr) SwitchOnWorker(browser, &OvDisplayCore::StopMirror);
  m_listener.OnCastingStopped(browser);
  return true;
}

bool ProcessMessageDelegate::Disconnect(CefRefPtr<CefBrowser> browser, const Tree& tree) {
  // Off runs first, so the mirror stop is queued on the worker before the display link closes.
  Off(browser, tree);
  if (g_displayCore != nullptr) DisplayCoreApi::Disconnect();
  RemoteControlApi::Disconnect();
  // Ends the pages' access to the receiver's web root, since the control engine does not report a
  // user's disconnect.
  m_listener.EndReceiverReads();
  m_listener.UpdateDeviceList();
  return true;
}

bool ProcessMessageDelegate::Music(CefRefPtr<CefBrowser> browser, const Tree&) {
  // The local media page opens only when the receiver lists and enables the music service.
  if (ServiceCounts(kServiceMusic))
    LoadMainFrame(browser, "http://tests/localmedia.html?function=music");
  else
    m_listener.QueueError(browser, "error.funcNotSupport", true);
  return true;
}

bool ProcessMessageDelegate::Video(CefRefPtr<CefBrowser> browser, const Tree&) {
  // The same check for the video service.
  if (ServiceCounts(kServiceVideo))
    LoadMainFrame(browser, "http://tests/localmedia.html?function=video");
  else
    m_listener.QueueError(browser, "error.funcNotSupport", true);
  return true;
}

// Toggles the quality. If the capture reports 0, high quality is switched on; otherwise it is
// switched off.
bool ProcessMessageDelegate::Quality(CefRefPtr<CefBrowser> browser, const Tree&) {
  bool highNow = true;
  if (g_displayCore != nullptr) {
    ICaptureControl* capture = Capture();
    highNow = capture != nullptr && capture->GetHighQuality() == 0;
    DisplayCoreApi::SetHighQuality(highNow);
    // Without a capture the hub is still called, but the saved preference is "1".
    if (capture == nullptr) highNow = true;
  }
  Preferences::GetInstance()->Set(true, L"Tovana.HighQuality", highNow ? L"1" : L"0");
  m_listener.RefreshMainPageStatus(browser, true);
  return true;
}

bool ProcessMessageDelegate::Upgrade(CefRefPtr<CefBrowser>, const Tree&) {
  // The user asked: every outcome is shown, and no switch stands in front.
  tovana::StartUpdateCheck(tovana::GetMainWindowHandle(), tovana::UpdateReport::kEveryOutcome);
  return true;
}

bool ProcessMessageDelegate::Privacy(CefRefPtr<CefBrowser> browser, const Tree&) {
  LoadMainFrame(browser, "http://tests/privacy.html");
  return true;
}

bool ProcessMessageDelegate::Help(CefRefPtr<CefBrowser> browser, const Tree&) {
  LoadMainFrame(browser, "http://tests/guide.html");
  return true;
}

bool ProcessMessageDelegate::Audio(CefRefPtr<CefBrowser> browser, const Tree&) {
  // Toggles the sound: on only when it is off and the receiver has not disabled mirror audio;
  // otherwise off.
  const bool switchOn = !g_mirrorAudioDisabled && SoundOff();
  if (g_displayCore != nullptr) DisplayCoreApi::SetAudioEnabled(switchOn);
  Preferences::GetInstance()->Set(true, L"Tovana.AudioOn",
                                  g_displayCore == nullptr || DisplayCoreApi::IsAudioEnabled() ? L"1" : L"0");
  if (g_remoteControl != nullptr && RemoteControlApi::GetMediaStreamingVersion() >= 2) {
    // A stored volume that is not a number is an error of the request.
    const float volume = SoundOff() ? 0.0f : std::stof(Setting(L"Tovana.LastAudioVol"));
    m_listener.m_volume = volume;
    RemoteControlApi::SendSetVolume(volume < 0.0f || volume > 1.0f ? 1.0f : volume);
  }
  m_listener.RefreshMainPageStatus(browser, true);
  return true;
}

bool ProcessMessageDelegate::VolumeUp(CefRefPtr<CefBrowser>, const Tree&) {
  DisplayCoreApi::VolumeUp();
  return true;
}

bool ProcessMessageDelegate::VolumeDown(CefRefPtr<CefBrowser>, const Tree&) {
  DisplayCoreApi::VolumeDown();
  return true;
}

bool ProcessMessageDelegate::SliderVolCtrl(CefRefPtr<CefBrowser>, const Tree& tree) {
  // "vol" is required and runs 0 to 100; for example 55 becomes 0.55.
  const int vol = tree.get<int>("vol");
  // Moving the slider turns the sound back on first and saves that.
  if (SoundOff()) {
    DisplayCoreApi::SetAudioEnabled(true);
    Preferences::GetInstance()->Set(true, L"Tovana.AudioOn", L"1");
  }
  const float volume = static_cast<float>(vol / 100.0);
  m_listener.m_volume = volume;
  if (g_remoteControl != nullptr) RemoteControlApi::SendSetVolume(volume);
  return true;
}

bool ProcessMessageDelegate::DownloadFirmware(CefRefPtr<CefBrowser> browser, const Tree&) {
  // Firmware download runs as one of the listener's page tasks.
  m_listener.tasks().DownloadFirmware(browser);
  return true;
}

bool ProcessMessageDelegate::ResolutionChange(CefRefPtr<CefBrowser>, const Tree&) {
  int width = 0, height = 0;
  m_listener.ScreenSize(&width, &height);  // the size to put back, read before the change
  // Uses the size stored by ChangeToFHD.
  DisplayUtil::ChangeResolution(L"", m_listener.m_forcedWidth, m_listener.m_forcedHeight);
  m_listener.m_resolutionForced = true;
  return true;
}

bool ProcessMessageDelegate::ChangeToFHD(CefRefPtr<CefBrowser>, const Tree&) {
  m_listener.m_forcedWidth = kFullHdWidth;
  m_listener.m_forcedHeight = kFullHdHeight;
  // The pictures are full HD from the next one on, whenever the desktop's
  // own switch takes effect.
  DisplayCoreApi::SetCaptureSize(kFullHdWidth, kFullHdHeight);
  int width = 0, height = 0;
  // The original size is read before the change, so the listener can put it back when it ends.
  m_listener.ScreenSize(&width, &height);
  DisplayUtil::ChangeResolution(L"", kFullHdWidth, kFullHdHeight);
  m_listener.m_resolutionForced = true;
  return true;
}

bool ProcessMessageDelegate::ResetWindow(CefRefPtr<CefBrowser>, const Tree&) {
  m_listener.RestoreMainWindow(true);
  return true;
}

bool ProcessMessageDelegate::SetWifiInput(CefRefPtr<CefBrowser>, const Tree& tree) {
  m_listener.SetWifiPassword(tree.get<std::string>("ssid"), tree.get<std::string>("password"));
  return true;
}

bool ProcessMessageDelegate::CheckQueueMsg(CefRefPtr<CefBrowser> browser, const Tree&) {
  // Acknowledging lets the error queue send its next error.
  m_listener.ErrorAcknowledged(browser);
  return true;
}

void ProcessMessageDelegate::fnNotification(int code, const std::wstring& text) {
  // Events are shown in the main browser, not in the browser that sent a page message.
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  switch (code) {
    // Failure: the receiver list is emptied and the reason is queued untranslated.
    case -1:
      if (g_remoteControl != nullptr) RemoteControlApi::ClearProjectors();
      SendMainCommand(browser, "clearlist");
      LOG_WARN(WideToUtf8(text));
      m_listener.QueueError(browser, WideToUtf8(text), false);
      break;
    case 0:
      LOG_INFO("Wifi connected: " << WideToUtf8(text));
      // Connected to a network: the connecting state is hidden and the old receivers are dropped,
      // since they belong to the network left behind.
      m_listener.SendConnecting(browser, false);
      if (g_remoteControl != nullptr) RemoteControlApi::ClearProjectors();
      break;
    case 2:
      LOG_INFO("Wifi scan complete");
      break;
    default:
      break;
  }
}

// Adds one delegate, with its own listener, to the set.
void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates) {
  delegates.insert(new ProcessMessageDelegate());
}

}  // namespace main
