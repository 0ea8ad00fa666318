/*
 * Runs the sending side of the receiver link. One io_context loop thread serves a UDP client for
 * searches and a TCP client for the control channel; both are made on demand and torn down by
 * StopClients. Announcements go to the device table, and control texts go to the JSON handler or
 * to listeners. When the TCP connect completes, a tracked worker sends heartbeats and shares the
 * pointer. A generation counter retires the workers of earlier channels. Outgoing text is framed
 * with a four-byte little-endian length, and a lost control channel empties the device table.
 */
#include "receiver/RemoteControl.h"

#include <cerrno>
#include <cstdlib>

#include <boost/algorithm/string/predicate.hpp>

#include "core/Logger.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "platform/cursor.h"
#include "platform/displays.h"
#include "platform/socket_errors.h"
#include "receiver/TCPClient.h"
#include "receiver/UDPClient.h"

using boost::algorithm::iequals;
using boost::algorithm::istarts_with;
using namespace std::chrono_literals;

// The static_assert below keeps the framed heartbeat length fixed.
const char RemoteControl::kHeartbeat[] = "6:{\"jsonrpc\":\"2.0\", \"method\": \"heartbeat\"}";
static_assert(sizeof(RemoteControl::kHeartbeat) - 1 == 42, "the heartbeat text is 42 bytes");

// Made by GetInstance on first use; ReleaseInstance deletes it, and the next call makes a new one.
RemoteControl* RemoteControl::s_instance = nullptr;
RemoteControl* g_remoteControl = nullptr;

namespace {

// Worker timing.
constexpr auto kCyclePause = 20ms;
// Pause before sharing in a new capture mode.
constexpr auto kModeChangePause = 1500ms;
// 50 cycles of at least 20 ms put a heartbeat about every second or more.
constexpr int kCyclesPerHeartbeat = 50;
// With the button held, the position is held back for 15 cycles, about 300 ms.
constexpr int kHeldCyclesWithoutPosition = 15;
// A shared pointer size above this is not sent; the pointer is reported hidden instead.
constexpr int kLargestPointer = 256;

// An empty family gives "tovana". Family and type are compared case-insensitively. An unlisted
// type is returned as it was sent.
std::string ModelWord(const ProjectorInfo& record) {
  if (record.m_family.empty()) return "tovana";
  if (iequals(record.m_family, "virazazov")) return "virazazov";
  if (iequals(record.m_type, "music")) return "tovanamusic";
  if (iequals(record.m_type, "lite")) return "tovanalite";
  if (iequals(record.m_type, "car")) return "tovanacar";
  if (iequals(record.m_type, "wire")) return "tovanawire";
  return record.m_type;
}

}  // namespace

// Parses hexadecimal after blanks and one optional sign. No digits gives 0, and a value beyond 32
// bits gives all ones. A minus sign wraps modulo 2^32, so "-1" gives 0xFFFFFFFF and "1A" gives 26.
uint32_t ParseServiceCode(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // A sign has been consumed already, and strtoull would accept one more, so a second sign is
  // refused here.
  if (*p == '+' || *p == '-') return 0;  // no second sign
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(p, &end, 16);
  if (end == p) return 0;
  // ERANGE means the number overflowed even unsigned long long.
  if (errno == ERANGE || value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  uint32_t result = static_cast<uint32_t>(value);
  return negative ? 0u - result : result;
}

// The listed platform codes count as a lost link; every other code leaves the connection alone.
bool RemoteControl::IsDisconnectCode(int code) {
  switch (code) {
    case platform::kSemaphoreTimeout:
    case platform::kConnectionAbortedLocal:
    case platform::kConnectionAborted:
    case platform::kConnectionReset:
    case platform::kTimedOut:
      return true;
    default:
      return false;
  }
}

// The hub link stays null until SetLinks, so SetWireMode reports only the control codes until
// then.
RemoteControl::RemoteControl(std::chrono::milliseconds passInterval) : m_passInterval(passInterval) {
  m_projectorManager.AddListener(this);
  m_projectorManager.SetLinks(this, nullptr);
  m_jsonHandler.SetLinks(&m_projectorManager, &m_listeners, &m_hostControlListener);
  // The JSON handler sends through SendText, which refuses to send unless the channel is in
  // JSON-RPC mode.
  m_jsonHandler.SetTextSender([this](const std::string& text) { return SendText(text); });
}

void RemoteControl::SetLinks(const EngineLinks& links) {
  m_hub = links.hub;
  m_pointer = links.pointer;
  m_screenShare = links.screenShare;
  m_reporter = links.reporter;
  m_projectorManager.SetLinks(this, links.hub);
  m_jsonHandler.SetDisplayHub(links.hub);
}

float RemoteControl::GetDpiScale() const {
  float scale = m_dpiScale.load();
  // A negative stored scale means "ask the desktop each time".
  return scale < 0.0f ? platform::DesktopDpiScale() : scale;
}

RemoteControl::~RemoteControl() { StopClients(); }

RemoteControl* RemoteControl::GetInstance() {
  if (s_instance == nullptr) s_instance = new RemoteControl();
  return s_instance;
}

void RemoteControl::ReleaseInstance() {
  delete s_instance;
  s_instance = nullptr;
}

bool RemoteControl::Start(const std::wstring& uniqueIdentifier, bool startFlag) {
  m_jsonHandler.SetUniqueIdentifier(uniqueIdentifier);
  m_jsonHandler.SetStartFlag(startFlag);
  // Any target left from an earlier search is cleared, so found devices go to listeners.
  m_targetAddress = 0;
  CreateClients();
  return true;
}

void RemoteControl::CreateClients() {
  try {
    // The UDP client is made first; if making the TCP client throws, the UDP client stays.
    auto udp = std::make_shared<UDPClient>(m_ioService, m_passInterval);
    udp->AddListener(this);
    {
      std::lock_guard<std::mutex> lock(m_clientsLock);
      m_udpClient = udp;
    }
    auto tcp = std::make_shared<TCPClient>(m_ioService);
    tcp->AddListener(this);
    {
      std::lock_guard<std::mutex> lock(m_clientsLock);
      m_tcpClient = tcp;
    }
    // One loop serves every client of this io_context: a second start keeps
    // the running loop, which StopClients joins before the context can go.
    if (!m_ioWork) {
      // The work guard keeps run() from returning while no operation is pending.
      m_ioWork = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          m_ioService.get_executor());
    }
    // The loop thread is started only once per StopClients cycle.
    if (!m_loopThread.joinable()) m_loopThread = std::thread([this] { m_ioService.run(); });
  } catch (const std::exception&) {
    // What was made before stays; a missing UDP client fails the searches.
  }
}

bool RemoteControl::EnsureClients() {
  // Screen-share receivers are found by DNS-SD, not by the search datagrams:
  // their browse starts with the engine's first use of the network.
  if (IScreenShareLink* screenShare = m_screenShare.load()) screenShare->StartBrowse();
  if (HasUdpClient()) return true;
  CreateClients();
  return HasUdpClient();
}

bool RemoteControl::HasUdpClient() const {
  std::lock_guard<std::mutex> lock(m_clientsLock);
  return m_udpClient != nullptr;
}

std::shared_ptr<UDPClient> RemoteControl::GetUdpClient() const {
  std::lock_guard<std::mutex> lock(m_clientsLock);
  return m_udpClient;
}

std::shared_ptr<TCPClient> RemoteControl::GetTcpClient() const {
  std::lock_guard<std::mutex> lock(m_clientsLock);
  return m_tcpClient;
}

bool RemoteControl::StopClients() {
  {
    // The loop goes on delivering (a connect, a device description) until it
    // has run out, after the join below: what it would start then nobody joins.
    std::lock_guard<std::mutex> lock(m_threadsLock);
    // A counter rather than a flag: StartTracked refuses new threads while any stop is in
    // progress.
    ++m_stoppingClients;
  }
  // The join below waits for the application information uploads, which a
  // receiver that reads the post and never answers holds up to the stall
  // limit: they end first, one still building its document too. None
  // starts until this stop returns, and the next one goes.
  IInfoReporterLink* reporter = m_reporter.load();
  if (reporter != nullptr) reporter->StopUploads(IInfoReporterLink::Uploads::kAppInfo);
  // Not connected first, as for a Disconnect: the end of the read that the
  // close brings (an end of stream when the loop reads the shut-down socket
  // before it is closed) is then no lost link, which would tell the
  // listeners of a disconnect and empty the device table.
  m_projectorManager.ResetConnection();
  auto udp = GetUdpClient();
  auto tcp = GetTcpClient();
  // Stop aborts the pending operations; their completions are still queued on the loop.
  if (udp) udp->Stop();
  if (tcp) tcp->Stop();
  // Workers and uploads end before the clients and the loop go away.
  m_stopEvent.Set();
  // The new generation makes WorkerMayGoOn fail for any worker still running.
  ++m_workerGeneration;
  // When the stop runs on a tracked thread, JoinAll detaches that thread instead of joining
  // itself.
  JoinAll();
  if (udp) udp->CancelTimer();
  // Optional hook, called only when it is set, after every tracked thread has ended.
  if (receiver_internal::AfterTrackedThreadsJoined) receiver_internal::AfterTrackedThreadsJoined(*this);
  // The loop runs out once the aborted operations have completed; only then
  // may the clients go.
  m_ioWork.reset();
  if (m_loopThread.joinable()) m_loopThread.join();
  {
    std::lock_guard<std::mutex> lock(m_clientsLock);
    m_udpClient.reset();
    m_tcpClient.reset();
    // Retired clients are dropped only now, because their queued completions ran on the loop that
    // has just been joined.
    m_retiredClients.clear();
  }
  udp.reset();
  tcp.reset();
  // restart lets the next CreateClients run the same io_context again.
  m_ioService.restart();
  if (reporter != nullptr) reporter->ResumeUploads(IInfoReporterLink::Uploads::kAppInfo);
  std::lock_guard<std::mutex> lock(m_threadsLock);
  --m_stoppingClients;
  return true;
}

// Finished threads are reaped first. A new thread is refused while a stop is in progress. done is
// set after the body returns, so JoinFinished joins only threads that are about to end.
void RemoteControl::StartTracked(std::function<void()> body) {
  JoinFinished();
  std::lock_guard<std::mutex> lock(m_threadsLock);
  if (m_stoppingClients > 0) {
    TOVANA_LOG_AS("[JL_INFO]", "RemoteControl::StartTracked", "Not started: the engine is stopping");
    return;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body, done] {
    body();
    *done = true;
  });
  m_threads.push_back(TrackedThread{std::move(thread), done});
}

void RemoteControl::JoinFinished() {
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(m_threadsLock);
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      if (it->done->load()) {
        // The threads are joined after the lock is released, so a finishing thread that needs
        // m_threadsLock cannot hold up the join.
        finished.push_back(std::move(it->thread));
        it = m_threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : finished) t.join();
}

void RemoteControl::JoinAll() {
  std::vector<TrackedThread> all;
  {
    std::lock_guard<std::mutex> lock(m_threadsLock);
    // The swap takes every tracked thread, finished or not, and empties the list.
    all.swap(m_threads);
  }
  for (auto& t : all) {
    // A thread cannot join itself, so the calling thread is detached.
    if (t.thread.get_id() == std::this_thread::get_id())
      t.thread.detach();
    else
      t.thread.join();
  }
}

bool RemoteControl::SearchProjectors(int passes) {
  if (!EnsureClients()) return false;
  // With no target, each found device is passed to the listeners.
  m_targetAddress = 0;
  GetUdpClient()->StartBroadcast(passes);
  return true;
}

bool RemoteControl::SearchProjectorsWithTarget(uint32_t address, int passes) {
  if (!EnsureClients()) return false;
  // This search aims at one address but does not connect when the device is found.
  m_targetAddress = 0;
  GetUdpClient()->StartBroadcastWithTarget(address, passes);
  return true;
}

bool RemoteControl::SearchProjectorAt(uint32_t address) {
  if (!EnsureClients()) return false;
  // With a target set, OnProjectorFound connects by itself once that address answers; the search
  // runs five passes.
  m_targetAddress = address;
  GetUdpClient()->StartBroadcastWithTarget(address, 5);
  return true;
}

bool RemoteControl::StopSearch() {
  m_targetAddress = 0;
  auto udp = GetUdpClient();
  if (udp) udp->StopBroadcast();
  if (IScreenShareLink* screenShare = m_screenShare.load()) {
    screenShare->StopBrowse();
    screenShare->ClearBrowseCallback();
  }
  // Reports whether there was a UDP client to stop.
  return udp != nullptr;
}

bool RemoteControl::ConnectToProjector(const std::string& name) {
  // The connection is reset first, so GetCurrentProjector gives null until the new connection sets
  // the current device.
  m_projectorManager.ResetConnection();
  std::string resolved;
  bool screenShare = false;
  // A failed set-up stops the worker, empties the table and tells listeners of a disconnect.
  if (!m_projectorManager.SetupProjector(name, &resolved, &screenShare)) {
    TOVANA_LOG_AS("[JL_INFO]", "RemoteControl::ConnectToProjector", "Selected projector is gone!!!");
    m_stopEvent.Set();
    m_projectorManager.ClearProjectors();
    m_listeners.ForEach([](IRemoteControlListener* l) { l->OnDisconnect("Selected projector is gone!!!"); });
    return false;
  }
  if (screenShare) {
    IScreenShareLink* link = m_screenShare.load();
    // A nonzero result from ConnectToDevice counts as failure. On success the device becomes
    // current at once, with no TCP channel.
    if (link == nullptr || link->ConnectToDevice(resolved) != 0) return false;
    m_projectorManager.UseCurrentRecord();
    m_projectorManager.SetWireMode();
    return true;
  }
  // On the TCP path the device becomes current only in OnTCPConnected.
  ConnectRemote();
  return true;
}

void RemoteControl::Disconnect() {
  // Not connected first: the aborted read that the close brings is then no
  // lost link (OnSocketError ends nothing without a connection).
  m_stopEvent.Set();
  m_projectorManager.ResetConnection();
  if (std::shared_ptr<TCPClient> tcp = GetTcpClient()) tcp->Stop();
}

void RemoteControl::ConnectRemote() {
  ProjectorInfo record = m_projectorManager.GetCurrentRecord();
  // Bit 23 selects JSON-RPC: the code "800000" gives 0x800000, which has bit 23 set.
  uint32_t service = ParseServiceCode(record.m_serviceCode);
  m_projectorManager.SetJsonRpc(((service >> 23) & 1u) != 0);
  if (IInfoReporterLink* reporter = m_reporter.load()) {
    reporter->SetReceiver(ReceiverFacts{record.m_deviceId, record.m_webroot, record.m_srcvers, ModelWord(record)});
  }
  if (!EnsureClients()) return;
  boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4(record.m_ip), record.m_port);
  auto tcp = GetTcpClient();
  // A false AsyncConnect means the connect could not even be started.
  if (tcp && tcp->AsyncConnect(endpoint)) return;
  // The socket could not be opened: one more try with a fresh client.
  auto fresh = std::make_shared<TCPClient>(m_ioService);
  fresh->AddListener(this);
  {
    std::lock_guard<std::mutex> lock(m_clientsLock);
    // The old client may still have completions queued on the loop.
    if (m_tcpClient) m_retiredClients.push_back(m_tcpClient);
    m_tcpClient = fresh;
  }
  fresh->AsyncConnect(endpoint);
}

std::string RemoteControl::GetDescriptionValue(const std::string& key) { return m_jsonHandler.GetRequesterName(key); }

void RemoteControl::UploadSubtitle(const std::wstring& path) {
  if (IInfoReporterLink* reporter = m_reporter.load()) reporter->UploadSubtitle(path);
}

void RemoteControl::StopSubtitleUploads() {
  if (IInfoReporterLink* reporter = m_reporter.load()) reporter->StopUploads(IInfoReporterLink::Uploads::kSubtitles);
}

void RemoteControl::ResumeSubtitleUploads() {
  if (IInfoReporterLink* reporter = m_reporter.load()) reporter->ResumeUploads(IInfoReporterLink::Uploads::kSubtitles);
}

void RemoteControl::SetSchemaPushUrl(const std::string& url) {
  if (IInfoReporterLink* reporter = m_reporter.load()) reporter->SetCloudBaseUrl(url);
}

bool RemoteControl::IsAacEldAgreed() { return m_jsonHandler.IsAacEldAgreed(); }

void RemoteControl::AddListener(IRemoteControlListener* listener) { m_listeners.Add(listener); }

void RemoteControl::RemoveListener(IRemoteControlListener* listener) { m_listeners.Remove(listener); }

void RemoteControl::SetHostControlListener(IHostControlListener* listener) { m_hostControlListener = listener; }
void RemoteControl::UnsetHostControlListener(IHostControlListener* listener) {
  // The listener is cleared only if it is still the one passed in; a listener set since then
  // stays.
  m_hostControlListener.compare_exchange_strong(listener, nullptr);
}

// ---- Control channel records -------------------------------------------------

std::string RemoteControl::FormatControl(int type, int value) {
  // FormatControl(1, 100) gives "1:100".
  return std::to_string(type) + ":" + std::to_string(value);
}

std::string RemoteControl::FormatControlText(int type, const std::string& text) {
  // FormatControlText(5, "abc") gives "5:1:abc".
  return std::to_string(type) + ":1:" + text;
}

bool RemoteControl::SendControl(const std::string& text) {
  // A control record goes out only with a current device, a live connection, the host role and the
  // clients in place.
  if (m_projectorManager.GetCurrentProjector() == nullptr) return false;
  if (!m_projectorManager.IsConnected()) return false;
  if (!m_jsonHandler.IsHost()) return false;
  if (!EnsureClients()) return false;
  return SendFramed(text);
}

bool RemoteControl::SendControlCode(int value) { return SendControl(FormatControl(1, value)); }
bool RemoteControl::SendControlCode10(int value) { return SendControl(FormatControl(10, value)); }
bool RemoteControl::SendControlCode2(int value) { return SendControl(FormatControl(2, value)); }
bool RemoteControl::SendControlText5(const std::string& text) { return SendControl(FormatControlText(5, text)); }
bool RemoteControl::SendControlText11(const std::string& text) { return SendControl(FormatControlText(11, text)); }

bool RemoteControl::SendText(const std::string& text) {
  if (!EnsureClients()) return false;
  // JSON texts need JSON-RPC mode but no current device, so the device description can go out
  // before one is set.
  if (!m_projectorManager.IsJsonRpc()) return false;
  return SendFramed(text);
}

bool RemoteControl::SendFramed(const std::string& text) {
  auto tcp = GetTcpClient();
  if (!tcp) return false;
  uint32_t length = static_cast<uint32_t>(text.size());
  std::string record(4, '\0');
  // The length goes first, low byte first, so the 42-byte heartbeat is preceded by 2A 00 00 00.
  for (int i = 0; i < 4; ++i) record[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  record += text;
  return tcp->AsyncSend(record.data(), static_cast<unsigned>(record.size()));
}

// ---- Worker: heartbeat and pointer sharing ------------------------------------

unsigned RemoteControl::GetCursorSize() { return platform::AccessibilityPointerSize(); }

void RemoteControl::ScaleCursorSize(int* width, int* height) {
  // Twice the DPI scale rounded down to a multiple of 16: scale 1.5 gives 48, and scale 1.25 gives
  // 40, then 32.
  int size = static_cast<int>(GetDpiScale() * 32.0f);
  size -= size % 16;
  *width = *height = size;
}

void RemoteControl::SendMouseIcon(const std::string& picture) { m_jsonHandler.SendMouseIconChange(picture); }

void RemoteControl::SendMouseCoordinate(int x, int y) { m_jsonHandler.SendMouseCoordinate(x, y); }

bool RemoteControl::WorkerMayGoOn(uint64_t generation) {
  auto tcp = GetTcpClient();
  // The worker goes on only while the channel is up, no stop has been signalled and its generation
  // is still the newest.
  return tcp && tcp->IsConnected() && !m_stopEvent.IsSet() && generation == m_workerGeneration.load();
}

RemoteControl::PointerShare::PointerShare() = default;
RemoteControl::PointerShare::~PointerShare() = default;

RemoteControl::PointerStep RemoteControl::SharePointer(PointerShare& share, int mode, IDisplayHubLink* hub) {
  // Outside mirror and extension modes, or with cursor sharing off, nothing is sent.
  if (!m_jsonHandler.IsCursorShareOn() || (mode != IDisplayHubLink::kMirror && mode != IDisplayHubLink::kExtension))
    return PointerStep::kNotShared;
  if (ShowPointer(share, mode, hub)) return PointerStep::kShown;
  // A hidden pointer is reported as (-1, -1). The picture is forgotten so the icon is sent again
  // when the pointer reappears.
  m_jsonHandler.SendMouseCoordinate(-1, -1);
  share.lastPicture.clear();
  return PointerStep::kHidden;
}

bool RemoteControl::ShowPointer(PointerShare& share, int mode, IDisplayHubLink* hub) {
  const bool extension = mode == IDisplayHubLink::kExtension;
  IPointerCaptureLink* capture = m_pointer.load();
  // Older systems cannot draw the pointer on the extension display.
  if (capture == nullptr || !capture->IsPointerVisible() || (extension && share.windowsVersion < 10)) return false;
  platform::PointerState state;
  if (!share.pointer->GetPointer(&state) || !state.showing) return false;
  if (extension) {
    // In extension mode, positions are made relative to the extension display's origin.
    capture->ExtensionDisplayOrigin(&share.originX, &share.originY);
  } else {
    share.originX = share.originY = 0;
  }
  const unsigned accessibility = GetCursorSize();
  int base = 0, unused = 0;
  ScaleCursorSize(&base, &unused);
  if (accessibility != share.lastAccessibility || base != share.lastBase) {
    share.lastPicture.clear();
    share.lastAccessibility = accessibility;
    share.lastBase = base;
    // Each accessibility step adds half the base size: base 32 with accessibility 3 gives 32 + 32
    // = 64, and base 64 with accessibility 8 gives 288, which is too large.
    share.sharedSize = base + ((static_cast<int>(accessibility) - 1) * base) / 2;
    // Too large for the receiver: hidden for the step that saw the change.
    if (share.sharedSize > kLargestPointer) return false;
  }
  int drawnWidth = share.sharedSize, drawnHeight = share.sharedSize;
  // The drawn size goes through the hub's mapping in the same way as the position below.
  if (hub != nullptr) hub->MapCursorPosition(drawnWidth, drawnHeight, true);
  int x = 0, y = 0;
  const std::string picture =
      capture->PointerPicture(state, &x, &y, drawnWidth, drawnHeight, accessibility, GetDpiScale());
  x -= share.originX;
  y -= share.originY;
  if (hub != nullptr) hub->MapCursorPosition(x, y, true);
  // While the button is held (a drag), the receiver draws the pointer itself
  // for a while.
  if (state.left_button_down) {
    // After 15 held cycles the position is sent on every cycle again; releasing the button resets
    // the count.
    if (++share.buttonCycles > kHeldCyclesWithoutPosition) m_jsonHandler.SendMouseCoordinate(x, y);
  } else {
    share.buttonCycles = 0;
    m_jsonHandler.SendMouseCoordinate(x, y);
  }
  // The icon goes out when it changed, or when the previous cycle was in stopped mode, so a newly
  // started capture gets it again.
  if (picture != share.lastPicture || share.previousMode == IDisplayHubLink::kStopped) {
    share.lastPicture = picture;
    SendMouseIcon(picture);
  }
  return true;
}

void RemoteControl::WorkerThread(uint64_t generation) {
  // Only a JSON-RPC channel has a worker body; on any other channel the thread ends at once.
  if (!m_projectorManager.IsJsonRpc()) return;
  PointerShare share;
  share.pointer = platform::CreateCursorSource();
  share.windowsVersion = SysInfo::GetWindowsVersion();

  while (WorkerMayGoOn(generation)) {
    for (int cycle = 0; cycle < kCyclesPerHeartbeat && WorkerMayGoOn(generation); ++cycle) {
      m_stopEvent.Wait(kCyclePause);
      IDisplayHubLink* hub = m_hub.load();
      const int mode = hub != nullptr ? hub->GetCaptureMode() : IDisplayHubLink::kStopped;
      // The pause comes before sharing in the new mode, which is recorded only after SharePointer.
      if (mode != share.previousMode) m_stopEvent.Wait(kModeChangePause);
      SharePointer(share, mode, hub);
      share.previousMode = mode;
    }
    // A retired worker (its channel has been replaced) sends nothing more.
    if (!m_stopEvent.IsSet() && generation == m_workerGeneration.load()) {
      // A failed heartbeat ends the worker; the next connection starts a new one.
      if (!EnsureClients()) return;
      if (!m_projectorManager.IsJsonRpc()) return;
      if (!SendFramed(kHeartbeat)) return;
    }
    if (!m_projectorManager.IsJsonRpc()) return;
  }
}

// ---- Socket events -----------------------------------------------------------

void RemoteControl::OnTCPConnected() {
  // The chosen record becomes the current device only once the channel is up.
  m_projectorManager.UseCurrentRecord();
  // The stop signal is cleared before the worker starts, or WorkerMayGoOn would end it at once.
  m_stopEvent.Reset();
  // One worker per channel: the worker of an earlier channel ends.
  uint64_t generation = ++m_workerGeneration;
  StartTracked([this, generation] { WorkerThread(generation); });
  // A JSON-RPC channel first sends the device description; any other channel reports wire mode at
  // once.
  if (m_projectorManager.IsJsonRpc())
    m_jsonHandler.SendSetDevDesc();
  else
    m_projectorManager.SetWireMode();
}

void RemoteControl::OnUDPBroadcast(int finished) {
  // 0 marks the end of one pass, which ages the table; any other value means the search is over.
  if (finished == 0) {
    m_projectorManager.AgeProjectors();
    return;
  }
  TOVANA_LOG_AS("[JL_INFO]", "RemoteControl::OnUDPBroadcast", "PROJECTOR_SEARCH_COMPLETED");
  StopSearch();
  m_listeners.ForEach([](IRemoteControlListener* l) { l->OnSearchCompleted(); });
}

void RemoteControl::OnUDPReceive(const char* data, int length, boost::asio::ip::udp::endpoint sender) {
  ProcessMessage(sender, std::string(data, static_cast<size_t>(length)), false);
}

void RemoteControl::OnTCPReceive(const char* data, int length, boost::asio::ip::tcp::endpoint peer) {
  ProcessMessage(SenderEndpoint(peer.address(), peer.port()), std::string(data, static_cast<size_t>(length)), true);
}

void RemoteControl::ProcessMessage(const SenderEndpoint& sender, const std::string& text, bool fromControlChannel) {
  // Announcements are recognised by a case-insensitive prefix and go to the device table whichever
  // channel brought them.
  if (istarts_with(text, "VEVEZURO")) {
    m_projectorManager.OnRemoteAnnounce(sender, text);
    return;
  }
  bool controlText = istarts_with(text, "CUSTOMER") || istarts_with(text, "JSONRPC");
  if (controlText && !fromControlChannel) {
    // A datagram is obeyed only from the receiver we are connected to.
    ProjectorSnapshot current = m_projectorManager.GetCurrentProjector();
    // The address is compared in host byte order, the order m_ip is kept in.
    bool fromReceiver =
        current != nullptr && sender.address().is_v4() && sender.address().to_v4().to_uint() == current->m_ip;
    if (!fromReceiver) return;
  }
  // Every sender gets a record; an unknown one gets a placeholder.
  ProjectorInfo record = m_projectorManager.OnRemoteMessage(sender);
  size_t first = text.find(':');
  size_t second = first == std::string::npos ? std::string::npos : text.find(':', first + 1);
  // The payload starts after the second ':'. "JSONRPC:3:{...}" gives version "3" and payload
  // "{...}"; with fewer colons the payload is empty.
  std::string payload = second == std::string::npos ? std::string() : text.substr(second + 1);
  // STANDARD texts are ignored.
  if (istarts_with(text, "STANDARD")) return;
  if (istarts_with(text, "CUSTOMER")) {
    m_listeners.ForEach([&](IRemoteControlListener* l) { l->OnCustomString(record, payload); });
    return;
  }
  if (istarts_with(text, "JSONRPC")) {
    if (second == std::string::npos) return;
    std::string version = text.substr(first + 1, second - first - 1);
    // The handler is told only whether the version field is exactly "3".
    m_jsonHandler.ProcessMessage(payload, version == "3");
  }
}

void RemoteControl::OnSocketError(const SocketError& error) {
  // A send without a connection carries no code and ends nothing.
  if (error.invalidSocket) return;
  // Errors are ignored unless a connection is established and there is a current device.
  if (!m_projectorManager.IsConnected() || m_projectorManager.GetCurrentProjector() == nullptr) return;
  // Only the control channel's own errors end the connection; a search
  // error never does. The channel's end of stream is a disconnect too.
  if (error.channel != SocketChannel::kRemote) return;
  // Code 2 during either read of a framed record counts as end of stream.
  bool endOfStream = error.code == 2 && (error.operation == "HandleReadSize" || error.operation == "HandleReadContent");
  if (!IsDisconnectCode(error.code) && !endOfStream) return;
  TOVANA_LOG_AS("[JL_INFO]", "RemoteControl::OnSocketError", error.Text() << " - Remote Control disconnected");
  m_stopEvent.Set();
  m_projectorManager.ResetConnection();
  // The lost link also empties the device table, and listeners hear of a disconnect.
  m_projectorManager.ClearProjectors();
  m_listeners.ForEach([](IRemoteControlListener* l) { l->OnDisconnect("disconnect"); });
}

// ---- Device table events -------------------------------------------------------

void RemoteControl::OnProjectorFound(const ProjectorInfo& device) {
  // With a target set, only the device at that address matters, and it is connected to by its
  // address text instead of being reported.
  uint32_t target = m_targetAddress.load();
  if (target == 0) {
    m_listeners.ForEach([&device](IRemoteControlListener* l) { l->OnProjectorFound(device); });
  } else if (device.m_ip == target) {
    ConnectToProjector(IpToString(target));
  }
}

void RemoteControl::OnConnectState(ProjectorSnapshot device) {
  // A connection made through a target search is reported as OnTargetConnected, without the
  // device.
  if (m_targetAddress.load() != 0) {
    m_listeners.ForEach([](IRemoteControlListener* l) { l->OnTargetConnected(); });
  } else {
    m_listeners.ForEach([device](IRemoteControlListener* l) { l->OnConnected(device); });
  }
}

void RemoteControl::OnGetService(uint32_t presentLow, uint32_t presentHigh, uint32_t enabledLow, uint32_t enabledHigh) {
  m_listeners.ForEach(
      [=](IRemoteControlListener* l) { l->OnGetService(presentLow, presentHigh, enabledLow, enabledHigh); });
}

void RemoteControl::OnDeviceDescription() {
  // A disconnect may have come between the reply and this call: no upload then.
  ProjectorSnapshot current = m_projectorManager.GetCurrentProjector();
  // The upload is a tracked thread, so StopClients joins it before the clients go.
  if (current == nullptr) return;
  IInfoReporterLink* reporter = m_reporter.load();
  if (reporter == nullptr) return;
  reporter->SetReceiverBaseUrl(current->m_webroot);
  StartTracked([reporter] { reporter->UploadThread(); });
}
