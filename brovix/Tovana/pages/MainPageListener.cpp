// The engine side of the main page: engine events become page updates, the
// status messages and the error queue, and the OTA-configuration work.
#include <gtk/gtk.h>

#include <sstream>

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/json_parser.hpp>

#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/ThemeUtil.h"
#include "brovix/Tovana/UrlProvider.h"
#include "brovix/Tovana/pages/MainPage.h"
#include "brovix/browser/main_message_loop.h"
#include "capture/DisplayUtil.h"
#include "capture/ExtensionKit.h"
#include "capture/ICaptureControl.h"
#include "cef/cef_origin_whitelist.h"
#include "core/BoundedJson.h"
#include "core/Logger.h"
#include "core/Preferences.h"
#include "core/SharedConstants.h"
#include "core/string_util.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"
#include "session/DisplayCoreApi.h"
#include "session/OvDisplayCore.h"

namespace main {

// Turns events from the remote-control engine and the display session hub into messages for the
// main page, keeps an error queue that the page drains one entry at a time, and runs the
// post-connection OTA and ads work on tracked threads. TovanaMessageListener registers with
// whichever engines exist when it is built, and its destructor removes it, stops its threads and
// joins them. Page messages leave through SendMainCommand as a "main" process message to the
// renderer, or as a script built by PostBackScript that posts a request back to the page. A
// connection runs OnConnected, then RequestServiceInfo, then OnGetService, which asks for the OTA
// configuration; OnGetOTAConfig then starts a delayed worker.
std::atomic<int> g_castMode{0};
std::atomic<bool> g_extensionConnected{false};
std::atomic<int> g_scanCount{0};
// Bit n stands for service n. Each mask is built from two 32-bit halves in OnGetService, and
// ServiceCounts reads the masks.
std::atomic<uint64_t> g_serviceListed{0};
std::atomic<uint64_t> g_serviceEnabled{0};
// Set from a service bit at each service report. When true, it hides the volume buttons and keeps
// mirror audio off.
std::atomic<bool> g_mirrorAudioDisabled{false};

namespace {

// The error queue: errors not yet acknowledged by the page, oldest first.
// The first one leaves only with the page's OK: while `g_errorShowing` it is
// on its way to the page or shown there; a page that goes before its OK
// (left, reloaded) takes nothing with it, and the next main page shows the
// error again.
std::mutex g_errorLock;
// Each entry holds the text and whether the page should translate it, in that order as sent with
// "error".
std::deque<std::pair<std::string, bool>> g_errorQueue;  // under g_errorLock
bool g_errorShowing = false;                            // under g_errorLock

// Main window size in GTK logical pixels, and the offset of its default position from the top-left
// corner of the target display.
const int kMainWindowWidth = 450;
const int kMainWindowHeight = 600;
const int kMainWindowOffset = 100;
// The OTA-configuration work starts this long after the report.
const std::chrono::seconds kOtaDelay(3);

// The origin of the program's pages, which may read what the connected
// receiver and the maker's web site serve.
const char kOwnPageOrigin[] = "http://tests/";

// The host of the maker's web site in the selected server environment.
std::string MakerWebDomain() {
  // With no parsable URL or no host, the result is an empty string.
  const std::string site = ServiceBaseUrl(L"WebSite", SelectedServerEnvironment());
  GUri* uri = g_uri_parse(site.c_str(), G_URI_FLAGS_NONE, nullptr);
  const std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  if (uri) g_uri_unref(uri);
  return host;
}

// The program's pages may read the receiver at `ip` (0: none) and the
// maker's web site, and no receiver that came before.
void AllowReceiverReads(uint32_t ip) {
  // Clearing first drops every earlier receiver. With ip 0, the clearing is the whole effect, so
  // the maker's site is also unreachable then.
  CefClearCrossOriginWhitelist();
  if (ip == 0) return;
  const std::string address = IpToString(ip);
  CefAddCrossOriginWhitelistEntry(kOwnPageOrigin, "http", address, false);
  // The browser layer refuses https targets (their answers pass it
  // encrypted); asked all the same, as the connection's allowances are.
  CefAddCrossOriginWhitelistEntry(kOwnPageOrigin, "https", address, false);
  // The last argument allows subdomains of the maker's host, which the receiver entries do not.
  CefAddCrossOriginWhitelistEntry(kOwnPageOrigin, "https", MakerWebDomain(), true);
}

// Reads a preference as UTF-8. SetSetting passes `save` through to decide whether the value is
// persisted.
std::string Setting(const wchar_t* key) { return WideToUtf8(Preferences::GetInstance()->Get(key)); }
void SetSetting(bool save, const wchar_t* key, const std::string& value) {
  Preferences::GetInstance()->SetUtf8(save, key, value);
}
// The comparison ignores case, so "virazazov" also matches.
bool FamilyIsVirazazov() { return EqualsNoCase(Setting(L"Tovana.Family"), "VIRAZAZOV"); }

// The capture pointer is loaded atomically, and the result is null while there is no display core.
ICaptureControl* Capture() { return g_displayCore != nullptr ? g_displayCore->m_capture.load() : nullptr; }

// The connected receiver, null while none is connected.
ProjectorSnapshot ConnectedReceiver() {
  // The connection is checked first, so a projector left over from a closed connection is not
  // returned.
  if (!RemoteControlApi::IsConnected()) return nullptr;
  return RemoteControlApi::GetCurrentProjector();
}

}  // namespace

// A service counts only when its bit is both listed and enabled. For bit 3 the mask is 8: listed
// 0b1000 with enabled 0 gives false. `bit` must be below 64.
bool ServiceCounts(int bit) {
  const uint64_t mask = uint64_t{1} << bit;
  return (g_serviceListed.load() & mask) != 0 && (g_serviceEnabled.load() & mask) != 0;
}

// Argument 0 is the command, and the args follow from index 1 in order. A missing browser or main
// frame drops the message without notice.
void SendMainCommand(CefRefPtr<CefBrowser> browser, const std::string& command, const std::vector<PageArg>& args) {
  if (!browser) return;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("main");
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  list->SetString(0, command);
  size_t index = 1;
  for (const PageArg& arg : args) {
    // The alternatives are tried as string, bool, then int, and whatever remains is read as
    // double.
    if (const auto* text = std::get_if<std::string>(&arg))
      list->SetString(index, *text);
    else if (const auto* flag = std::get_if<bool>(&arg))
      list->SetBool(index, *flag);
    else if (const auto* number = std::get_if<int>(&arg))
      list->SetInt(index, *number);
    else
      list->SetDouble(index, std::get<double>(arg));
    ++index;
  }
  frame->SendProcessMessage(PID_RENDERER, message);
}

void RunMainFrameScript(CefRefPtr<CefBrowser> browser, const std::string& script) {
  if (!browser) return;
  // The frame's own URL is given as the script's source URL.
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->ExecuteJavaScript(script, frame->GetURL(), 0);
}

void LoadMainFrame(CefRefPtr<CefBrowser> browser, const std::string& url) {
  if (!browser) return;
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->LoadURL(url);
}

// Serialises the request as compact JSON (false means not pretty) and passes it as one string
// argument to app.sendMessage. For example, id=Scan gives the text {"id":"Scan"}.
std::string PostBackScript(const std::string& page, const boost::property_tree::ptree& request) {
  std::ostringstream json;
  boost::property_tree::write_json(json, request, false);
  std::string text = json.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return "app.sendMessage(" + JsStringLiteral(page) + ", [" + JsStringLiteral(text) + "]);";
}

// Registers only with the engines that exist. The two flags let the destructor remove only what
// was added. The preferred device is read once here.
TovanaMessageListener::TovanaMessageListener() {
  if (g_remoteControl != nullptr) {
    RemoteControlApi::AddListener(this);
    m_registeredWithEngine = true;
  }
  if (g_displayCore != nullptr) {
    DisplayCoreApi::AddListener(this);
    m_registeredWithHub = true;
  }
  m_preferredDeviceId = Setting(L"TOVANA_PREFER.DEVICE_ID");
  m_preferredHostname = Setting(L"TOVANA_PREFER.DEVICE_HOSTNAME");
}

TovanaMessageListener::~TovanaMessageListener() {
  // The control engine's loop may be in this listener's theme download: the
  // removal below waits for it.
  {
    std::lock_guard<std::mutex> lock(m_themeLock);
    m_themeClosed = true;
  }
  StopThemeDownload();
  if (m_registeredWithEngine) RemoteControlApi::RemoveListener(this);
  {
    std::lock_guard<std::mutex> lock(m_wifiLock);
    // The notify callback is cleared only when Wifi() found access available, because only then
    // was it handed over.
    if (m_wifiAvailable) GetWifiAccess()->SetNotify(nullptr);
  }
  if (m_registeredWithHub) DisplayCoreApi::RemoveListener(this);
  {
    std::lock_guard<std::mutex> lock(m_threadsLock);
    // After this, StartThread refuses new threads, and the notify below wakes any worker sleeping
    // in WaitForStop so it returns true.
    m_stopping = true;
  }
  m_stopCv.notify_all();
  // Their requests end now rather than at their time-outs.
  m_tasks.Stop();
  // Every tracked thread is joined, so none can touch this listener after it is destroyed.
  for (TrackedThread& tracked : m_threads) tracked.thread.join();
  // The extension's kit ends with the page that uses it: its monitor
  // unplugged (off the desktop) and its threads joined now, while the driver
  // model they work in still stands, rather than among the static
  // destructors, where the model may already be gone.
  ExtensionKit::GetInstance()->Uninitial();
  int width = 0, height = 0;
  // The comma runs ScreenSize first and then tests the cached primary size. The resolution is
  // restored only while it is marked forced; a lost link or a disconnect clears that mark.
  if (m_resolutionForced && (ScreenSize(&width, &height), width > 0 && height > 0))
    DisplayUtil::ChangeResolution(L"", width, height);
}

// Threads that have finished are joined and removed before a new one is added, so the list grows
// only with threads still running. The done flag is set only after the body returns.
void TovanaMessageListener::StartThread(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(m_threadsLock);
  if (m_stopping) return;
  for (auto it = m_threads.begin(); it != m_threads.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = m_threads.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  m_threads.push_back(TrackedThread{std::thread([body = std::move(body), done] {
                                      body();
                                      *done = true;
                                    }),
                                    done});
}

// Returns true when stopping began within `limit` and false when the time ran out. The predicate
// also covers a stop that came before the wait.
bool TovanaMessageListener::WaitForStop(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_threadsLock);
  return m_stopCv.wait_for(lock, limit, [this] { return m_stopping; });
}

// Availability is checked once, on the first call. A callback stored by SetWifiNotify before then
// is handed to the access object at that point.
IWifiAccess* TovanaMessageListener::Wifi() {
  std::lock_guard<std::mutex> lock(m_wifiLock);
  if (!m_wifiChecked) {
    m_wifiChecked = true;
    IWifiAccess* access = GetWifiAccess();
    m_wifiAvailable = access != nullptr && access->IsAvailable();
    if (m_wifiAvailable && m_wifiNotify) access->SetNotify(m_wifiNotify);
  }
  // Returns null whenever access was found unavailable at the first check.
  return m_wifiAvailable ? GetWifiAccess() : nullptr;
}

void TovanaMessageListener::SetWifiNotify(std::function<void(int, const std::wstring&)> notify) {
  std::lock_guard<std::mutex> lock(m_wifiLock);
  m_wifiNotify = std::move(notify);
}

// Status messages.

void TovanaMessageListener::SendAudioStatus(CefRefPtr<CefBrowser> browser) {
  // true means audio is off; with no display core the page is told false.
  SendMainCommand(browser, "audioStatus", {g_displayCore != nullptr && !DisplayCoreApi::IsAudioEnabled()});
}

void TovanaMessageListener::SendQualityStatus(CefRefPtr<CefBrowser> browser) {
  ICaptureControl* capture = Capture();
  // true is sent when the capture reports a high-quality value of 0; with no capture, false.
  SendMainCommand(browser, "qualityStatus", {capture != nullptr && capture->GetHighQuality() == 0});
}

void TovanaMessageListener::SendVolumeButtons(CefRefPtr<CefBrowser> browser) {
  // With media streaming version 2 or later, the volume is requested instead. OnGetVolume then
  // sends show-volButtons with the value.
  if (g_remoteControl != nullptr && RemoteControlApi::GetMediaStreamingVersion() >= 2) {
    RemoteControlApi::SendGetVolume();
    return;
  }
  const bool show = !g_mirrorAudioDisabled && DisplayCoreApi::IsTransmitterConnected();
  // The second argument false tells the page that no volume value follows.
  SendMainCommand(browser, "show-volButtons", {show, false});
}

void TovanaMessageListener::SendDisplayStatus(CefRefPtr<CefBrowser> browser) {
  ICaptureControl* capture = Capture();
  // The capture mode goes as its integer value, and 0 is sent when there is no capture.
  SendMainCommand(browser, "displayStatus", {capture != nullptr ? static_cast<int>(capture->GetCaptureMode()) : 0});
}

void TovanaMessageListener::SendConnecting(CefRefPtr<CefBrowser> browser, bool show) {
  SendMainCommand(browser, "connecting", {show});
}

void TovanaMessageListener::RefreshMainPageStatus(CefRefPtr<CefBrowser> browser, bool withVolume) {
  SendAudioStatus(browser);
  SendQualityStatus(browser);
  if (withVolume) SendVolumeButtons(browser);
  SendDisplayStatus(browser);
  SendFirmwareStatus();
  // Services are sent only while connected: video, music, and one setup flag that either of two
  // service bits turns on.
  if (g_remoteControl != nullptr && RemoteControlApi::IsConnected()) {
    SendMainCommand(browser, "setService",
                    {ServiceCounts(kServiceVideo), ServiceCounts(kServiceMusic),
                     ServiceCounts(kServiceWynSetup) || ServiceCounts(kServiceSetting)});
  }
}

// The error queue.

void TovanaMessageListener::QueueError(CefRefPtr<CefBrowser> browser, const std::string& text, bool translate) {
  {
    std::lock_guard<std::mutex> lock(g_errorLock);
    g_errorQueue.emplace_back(text, translate);
  }
  ShowNextError(browser);
}

void TovanaMessageListener::ShowNextError(CefRefPtr<CefBrowser> browser) {
  // Only the main page shows errors: another page would drop the message.
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  // The URL test is a substring match on the main page's URL.
  if (!frame || frame->GetURL().find(kMainPageUrl) == std::string::npos) return;
  std::pair<std::string, bool> next;
  {
    std::lock_guard<std::mutex> lock(g_errorLock);
    if (g_errorQueue.empty() || g_errorShowing) return;
    // The front stays in the queue; only the flag is set. It is removed only by ErrorAcknowledged.
    g_errorShowing = true;
    next = g_errorQueue.front();
  }
  SendMainCommand(browser, "error", {next.first, next.second});
}

void TovanaMessageListener::ErrorAcknowledged(CefRefPtr<CefBrowser> browser) {
  {
    std::lock_guard<std::mutex> lock(g_errorLock);
    // An OK that arrives when nothing is showing is ignored, so a repeated OK cannot drop an error
    // the page never saw.
    if (!g_errorShowing) return;
    g_errorShowing = false;
    g_errorQueue.pop_front();
  }
  ShowNextError(browser);
}

// Clears the flag without popping, so the front error, if there is one, is sent again to the page
// now loaded.
void TovanaMessageListener::ResumeErrors(CefRefPtr<CefBrowser> browser) {
  {
    std::lock_guard<std::mutex> lock(g_errorLock);
    g_errorShowing = false;
  }
  ShowNextError(browser);
}

// Session hub events.

void TovanaMessageListener::OnStreamingStarted() { RefreshMainPageStatus(tovana::GetMainBrowser(), true); }

void TovanaMessageListener::OnConnected() { RefreshMainPageStatus(tovana::GetMainBrowser(), true); }

// Every code, handled or not, ends with a status refresh. For handled codes this comes after
// OnCastingStopped has already refreshed once.
void TovanaMessageListener::OnError(int code, std::string text) {
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  switch (code) {
    case kDisplayLinkLost:
    case kDisplayLinkLost2:
      // The resolution is no longer treated as forced, so the destructor will not restore it. Both
      // flow settings are reset without being saved.
      m_resolutionForced = false;
      SetSetting(false, L"TOVANA_FLOW.CUR_SPLIT_CNT", "0");
      SetSetting(false, L"TOVANA_FLOW.ALLOW_WEB", "0");
      OnCastingStopped(browser);
      // In a screen-share session, a lost link is handled as a disconnect, with the hub's text as
      // the reason.
      if (g_displayCore != nullptr && DisplayCoreApi::GetSessionKind() == OvDisplayCore::kScreenShareSession)
        OnDisconnect(text);
      else
        QueueError(browser, "error.NetworkDisconnect", true);
      break;
    case kDisplayRequestDenied:
      LOG_WARN("Request Deny");
      QueueError(browser, "error.requestDeny", true);
      OnCastingStopped(browser);
      break;
    case kDisplayExtensionFailed:
      LOG_WARN("Extension failed");
      SendMainCommand(browser, "STOP_PROJECTOR");
      // Nothing is cast: the hub would stay in extension mode waiting for a
      // desktop that never grew, the page would show Extend as on, and a
      // second Extend would find the mode set and do nothing.
      if (g_displayCore != nullptr) DisplayCoreApi::StopMirror();
      OnCastingStopped(browser);
      break;
    default:
      break;
  }
  RefreshMainPageStatus(browser, true);
}

void TovanaMessageListener::OnCastingStopped(CefRefPtr<CefBrowser> browser) {
  // Resetting the cast mode and restoring the window put the page back in its not-casting state.
  g_castMode = 0;
  RestoreMainWindow(false);
  RefreshMainPageStatus(browser, true);
}

void TovanaMessageListener::OnSwitchDisplayDone(bool) {
  // Waiting for Extend ends whatever the result flag says.
  SendMainCommand(tovana::GetMainBrowser(), "extendwait", {false});
}

void TovanaMessageListener::OnResolutionChange(int width, int height) {
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  if (!browser) return;
  // The size is stored in either case; only the path to the page differs.
  m_forcedWidth = width;
  m_forcedHeight = height;
  // With FUNC.FORCERESO on, the page receives only a posted-back request with the id
  // resolutionChange and no size.
  if (FuncSwitch::IsEnabled(L"FUNC.FORCERESO")) {
    boost::property_tree::ptree request;
    request.put("id", "resolutionChange");
    RunMainFrameScript(browser, PostBackScript("main", request));
  } else {
    SendMainCommand(browser, "resolutionChange", {width, height});
  }
}

void TovanaMessageListener::OnHighResolution(int a, int b) {
  SendMainCommand(tovana::GetMainBrowser(), "OnHighResolution", {a, b});
}

// Control engine events.

void TovanaMessageListener::OnSearchCompleted() {
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  // The list is updated before auto-connect, so the target is picked from the fresh results.
  UpdateDeviceList();
  if (m_autoConnectPending) {
    SendConnecting(browser, true);
    DoAutoConnectDevice();
  }
  // The page asks for the next search: searching goes on while it is shown.
  boost::property_tree::ptree request;
  request.put("id", "Scan");
  RunMainFrameScript(browser, PostBackScript("main", request));
}

void TovanaMessageListener::OnProjectorFound(const ProjectorInfo& device) {
  // Found events are handled one at a time. They are ignored while connected or for receivers that
  // are not supported.
  std::lock_guard<std::mutex> lock(m_foundLock);
  if (RemoteControlApi::IsConnected() || !IsSupportedReceiver(device)) return;
  IsAutoConnectDevice(device, IpToString(device.m_ip));
}

// Off the main page, the main page is loaded and no error is queued. On it, the reason is queued
// untranslated and the projector list is cleared.
void TovanaMessageListener::OnDisconnect(std::string reason) {
  m_resolutionForced = false;
  EndReceiverReads();
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  if (browser) {
    OnCastingStopped(browser);
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    const std::string url = frame ? frame->GetURL() : std::string();
    if (url.find(kMainPageUrl) == std::string::npos) {
      LoadMainFrame(browser, kMainPageUrl);
    } else {
      QueueError(browser, "Device " + reason, false);
      if (g_remoteControl != nullptr) RemoteControlApi::ClearProjectors();
    }
  }
  RefreshMainPageStatus(browser, true);
}

void TovanaMessageListener::EndReceiverReads() {
  // Clears every cross-origin allowance and cancels any theme download.
  AllowReceiverReads(0);
  StopThemeDownload();
}

void TovanaMessageListener::StopThemeDownload() {
  // The token is copied under the lock and cancelled outside it, so the cancel never runs while
  // m_themeLock is held.
  std::shared_ptr<HttpCancel> running;
  {
    std::lock_guard<std::mutex> lock(m_themeLock);
    running = m_themeDownload;
  }
  if (running) running->Cancel();
}

void TovanaMessageListener::OnGetService(uint32_t listedLow, uint32_t listedHigh, uint32_t enabledLow,
                                         uint32_t enabledHigh) {
  // For example, listedHigh 1 and listedLow 2 give 0x100000002, which sets bits 33 and 1.
  g_serviceListed = (uint64_t{listedHigh} << 32) | listedLow;
  g_serviceEnabled = (uint64_t{enabledHigh} << 32) | enabledLow;
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  g_mirrorAudioDisabled = ServiceCounts(kServiceMirrorAudioDisabled);
  // Only the first report after a connection sets audio from the service bits and saves the
  // result. Later reports leave the user's choice alone.
  if (m_awaitingServiceReport.exchange(false)) {
    DisplayCoreApi::SetAudioEnabled(!g_mirrorAudioDisabled && !ServiceCounts(kServiceMirrorAudioOffByDefault));
    SetSetting(true, L"Tovana.AudioOn", g_displayCore == nullptr || DisplayCoreApi::IsAudioEnabled() ? "1" : "0");
  }
  if (FamilyIsVirazazov()) {
    // A fresh cancel token is stored for every download, so StopThemeDownload reaches the current
    // one. It starts cancelled if the listener is closing.
    auto stop = std::make_shared<HttpCancel>();
    {
      std::lock_guard<std::mutex> lock(m_themeLock);
      if (m_themeClosed) stop->Cancel();
      m_themeDownload = stop;
    }
    tovana::ThemeUtil::GetInstance()->FoundThemeServer(RemoteControlApi::GetThemeCustomizationServer(), stop.get());
  }
  // The pending action runs once services are known. The OTA request that follows leads to
  // OnGetOTAConfig.
  DoPendingAction();
  SendConnecting(browser, false);
  if (g_remoteControl != nullptr) RemoteControlApi::SendGetOTAConfig();
  RefreshMainPageStatus(browser, true);
}

void TovanaMessageListener::RequestServiceInfo() {
  // Does nothing without a control engine or a connection.
  if (g_remoteControl == nullptr || !RemoteControlApi::IsConnected()) return;
  if (EqualsNoCase(Setting(L"TOVANA_FLOW.IS_JSONDEV"), "1")) {
    RemoteControlApi::SendGetService();
    return;
  }
  // A receiver without JSON-RPC: its announced service code is the list,
  // every service enabled.
  ProjectorSnapshot receiver = RemoteControlApi::GetCurrentProjector();
  // The service code is read as hex; for example "1A" lists bits 1, 3 and 4. A code that does not
  // parse gives 0.
  uint64_t listed = receiver ? std::strtoull(receiver->m_serviceCode.c_str(), nullptr, 16) : 0;
  if (DisplayCoreApi::GetSessionKind() == OvDisplayCore::kScreenShareSession)
    listed |= uint64_t{1} << kServiceScreenShare;
  // All enabled bits are set, so every listed service counts.
  OnGetService(static_cast<uint32_t>(listed), static_cast<uint32_t>(listed >> 32), 0xFFFFFFFFu, 0xFFFFFFFFu);
}

// A null device is ignored.
void TovanaMessageListener::OnConnected(ProjectorSnapshot device) {
  if (!device) return;
  ++m_connectionsMade;
  const ProjectorInfo& info = *device;
  const std::string ip = IpToString(info.m_ip);
  LOG_INFO("[REPORT - Device]" << info.m_hostname << "(" << info.m_srcvers << ") [A]" << ip << "[T]" << info.m_type
                               << "[F]" << info.m_family << "[V]" << info.m_vendor);
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  AllowReceiverReads(info.m_ip);
  SetFirmwareStatus(FirmwareStatus());
  m_awaitingServiceReport = true;
  m_tasks.ClearFirmwareDownloaded();
  g_castMode = 0;
  const bool jsonRpc = (ParseServiceCode(info.m_serviceCode) & kCodeJsonRpc) != 0;
  SetSetting(false, L"TOVANA_FLOW.IS_JSONDEV", jsonRpc ? "1" : "0");
  // A wire-type receiver turns auto-mirroring on only when no other action is pending.
  if (IsWireType(info.m_type) && PendingAction().empty()) SetSetting(false, L"TOVANA.AUTO_MIRROR", "1");
  const bool screenShare = EqualsNoCase(info.m_type, "ovscreen");
  if (screenShare) {
    DisplayCoreApi::SetSessionKind(OvDisplayCore::kScreenShareSession);
  } else {
    DisplayCoreApi::SetSessionKind(OvDisplayCore::kLegacySession);
    if (EqualsNoCase(info.m_family, "VIRAZAZOV")) {
      if (Preferences::GetInstance()->Get(L"TOVANA_PREFER.USE_DEVICE") == L"0") SendMainCommand(browser, "savePrefer");
    } else {
      SavePreferredDevice();
      SendMainCommand(browser, "connectedToProjector");
    }
    RequestServiceInfo();
  }
  ResetConnectTarget();
  DisplayCoreApi::SetAudioEnabled(!g_mirrorAudioDisabled && Setting(L"Tovana.AudioOn") == "1" && !screenShare);
  if (g_displayCore != nullptr) DisplayCoreApi::SetHighQuality(Setting(L"Tovana.HighQuality") == "1");
  // The ads run on a tracked thread, so the destructor joins it.
  if (screenShare) StartThread([this] { m_tasks.ShowAds("windows_rx"); });
}

void TovanaMessageListener::OnCustomString(const ProjectorInfo&, std::string payload) {
  LOG_WARN(payload);
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  // The prefix test ignores case. The setting page loads only when there is a browser.
  if (StartsWithNoCase(payload, "SETTING_CHANGE_TO")) {
    if (!browser) return;
    if (g_remoteControl != nullptr) RemoteControlApi::SendControlCode(114);
    LoadMainFrame(browser, "http://tests/setting.html");
  } else if (StartsWithNoCase(payload, "WYNSETUP_CHANGE_TO")) {
    g_pageMode = 6;
    LoadReceiverSettingPage(browser);
  }
}

void TovanaMessageListener::OnGetOTAConfig(std::string content, std::string firmwareVersion) {
  std::string vendor;
  bool parsed = false;
  try {
    boost::property_tree::ptree tree;
    // A failed or oversized parse throws, and the catch below keeps the vendor stored before.
    boundedjson::ReadTree(content, &tree);
    // A configuration without "vendor" yields "none".
    vendor = tree.get<std::string>("vendor", "none");
    parsed = true;
  } catch (...) {
    LOG_WARN("Parse OTA config failed");
  }
  if (parsed) Store(m_otaVendor, vendor);
  // The report is stored even when parsing failed, together with whatever vendor is now current.
  m_tasks.SetOtaReport(content, firmwareVersion, OtaVendor());
  StartThread([this] {
    try {
      // Waits three seconds, or returns at once if the listener is stopping.
      if (WaitForStop(kOtaDelay)) return;
      ProjectorSnapshot receiver = ConnectedReceiver();
      if (g_remoteControl == nullptr || !receiver) return;
      // A copy is taken so the worker keeps stable data even if the receiver changes.
      const ProjectorInfo copy = *receiver;
      const std::string otaVendor = OtaVendor();
      m_tasks.ShowAds(otaVendor);
      tovana::GASendDongleEvent(copy.m_hostname, copy.m_deviceId, copy.m_srcvers, otaVendor, m_tasks.requestStop());
      // Both tasks start only when neither runs: both gates are taken, or
      // neither.
      platform::Event& image = m_tasks.imageTaskIdle();
      platform::Event& firmware = m_tasks.firmwareCheckIdle();
      // Wait(0) takes a gate without blocking. If the firmware gate is busy, the image gate is
      // given back, so neither task starts.
      if (!image.Wait(std::chrono::milliseconds(0))) return;
      if (!firmware.Wait(std::chrono::milliseconds(0))) {
        image.Set();
        return;
      }
      m_tasks.GetImage(copy);
      // The firmware check runs only when its service bit is enabled; otherwise the firmware gate
      // is released at once.
      if ((g_serviceEnabled.load() & (uint64_t{1} << kServiceFirmwareOta)) != 0)
        m_tasks.CheckFWOTA();
      else
        firmware.Set();
    } catch (...) {
      LOG_ERROR("Exception OnGetOTAConfig thread");
    }
  });
}

void TovanaMessageListener::OnGetVolume(float volume) {
  // Marks any earlier volume as handled, since a fresh value is here.
  m_volume = -1.0f;
  const bool soundOff = g_displayCore != nullptr && !DisplayCoreApi::IsAudioEnabled();
  // The volume is saved only while sound is on, and is not persisted at this point.
  if (!soundOff)
    Preferences::GetInstance()->Set(false, L"Tovana.LastAudioVol",
                                    Utf8ToWide(boost::lexical_cast<std::string>(volume)));
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  // The third argument is 0.0 while sound is off, so a muted session shows zero.
  SendMainCommand(browser, "show-volButtons", {true, true, soundOff ? 0.0 : static_cast<double>(volume)});
  SendAudioStatus(browser);
}

void TovanaMessageListener::LoadReceiverSettingPage(CefRefPtr<CefBrowser> browser) {
  const std::string url = GetServerUrl<WynSetupUrl>();
  // With no browser or an empty setup URL, nothing is loaded.
  if (!browser || url.empty()) return;
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod("GET");
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->LoadRequest(request);
}

// The main window.

void TovanaMessageListener::ScreenSize(int* width, int* height) {
  // The primary resolution is read once and then served from the cache.
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_screenRead) {
    DisplayUtil::GetPrimaryResolution(&m_screenWidth, &m_screenHeight);
    m_screenRead = true;
  }
  *width = m_screenWidth;
  *height = m_screenHeight;
}

void TovanaMessageListener::RestoreMainWindow(bool keepPosition) {
  client::MainMessageLoop* loop = client::MainMessageLoop::Get();
  if (loop == nullptr) return;
  // Calls from other threads are reposted to the main loop. The weak pointer makes the closure do
  // nothing once the listener is gone.
  if (!loop->RunsTasksOnCurrentThread()) {
    // GTK is driven from the main thread only, where the listener also ends.
    std::weak_ptr<int> alive = m_alive;
    loop->PostClosure([this, alive, keepPosition] {
      if (!alive.expired()) RestoreMainWindow(keepPosition);
    });
    return;
  }
  GtkWidget* widget = tovana::GetMainWindowHandle();
  if (widget == nullptr || !GTK_IS_WINDOW(widget)) return;
  GtkWindow* window = GTK_WINDOW(widget);
  int screenWidth = 0, screenHeight = 0;
  ScreenSize(&screenWidth, &screenHeight);
  // GTK sizes are in logical pixels: the window's scale is applied by GTK.
  const int width = kMainWindowWidth, height = kMainWindowHeight;
  int targetX = kMainWindowOffset, targetY = kMainWindowOffset;
  // In extension mode the default position lies on the extension display. Its name is looked up
  // once and then cached under m_lock.
  if (Capture() != nullptr && Capture()->GetCaptureMode() == CaptureMode::kExtension) {
    wchar_t name[32] = {};
    std::wstring display;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      display = m_extensionDisplayName;
    }
    if (display.empty() && DisplayUtil::FindExtensionDisplay(name)) {
      display = name;
      std::lock_guard<std::mutex> lock(m_lock);
      m_extensionDisplayName = display;
    }
    int w = 0, h = 0, x = 0, y = 0;
    DisplayUtil::GetDisplayRect(display.c_str(), &w, &h, &x, &y);
    targetX = x + kMainWindowOffset;
    targetY = y + kMainWindowOffset;
  }
  // The window is presented before its position is read, and presented again after the resize and
  // any move.
  gtk_window_present(window);
  int left = 0, top = 0;
  gtk_window_get_position(window, &left, &top);
  const bool keep =
      keepPosition || (left >= 0 && top >= 0 && left < screenWidth - width / 2 && top < screenHeight - height / 2);
  gtk_window_resize(window, width, height);
  if (!keep) gtk_window_move(window, targetX, targetY);
  gtk_widget_queue_draw(widget);
  gtk_window_present(window);
}

// Texts of the session state.

void TovanaMessageListener::AutoConnectTarget(std::string* name, std::string* type, std::string* ip) const {
  // All three values are copied under the lock, so they come from the same target.
  std::lock_guard<std::mutex> lock(m_lock);
  *name = m_autoConnectName;
  *type = m_autoConnectType;
  *ip = m_autoConnectIp;
}
// An unknown SSID gives a default network with only its ssid set.
WifiNetwork TovanaMessageListener::WifiNetworkNamed(const std::string& ssid) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = m_wifiNetworks.find(Utf8ToWide(ssid));
  if (it != m_wifiNetworks.end()) return it->second;
  WifiNetwork none;
  none.ssid = ssid;
  return none;
}

}  // namespace main
