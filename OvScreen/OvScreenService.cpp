/*
 * A single process-wide service: GetInstance creates it lazily under g_instanceLock and
 * DestroyInstance removes it. It owns the DNS-SD browser and the ScreenTX client. Browse state
 * (m_browserReady, m_browsing) changes only under m_browseLock, and BrowserReady must be called
 * with that lock held. The instance name is built once, on the first InstanceName call. The
 * forwarders at the end hand calls to ScreenTX, returning -1 or false when there is no client.
 */
#include "OvScreen/OvScreenService.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "HttpServer/server.h"
#include "core/Sysinfo.h"
#include "receiver/BonjourImp.h"

namespace {

constexpr const char kScreenShareType[] = "_ovscreen._tcp";
constexpr const char kInstancePrefix[] = "TovanaScreen-";

std::mutex g_instanceLock;
OvScreenService* g_screenService = nullptr;  // under g_instanceLock

}  // namespace

OvScreenService* OvScreenService::GetInstance() {
  std::lock_guard<std::mutex> lock(g_instanceLock);
  if (g_screenService == nullptr) g_screenService = new OvScreenService();
  return g_screenService;
}

// The pointer is swapped out under the lock and deleted after it, so the lock is not held while
// the destructor joins the client's threads, and a concurrent GetInstance builds a fresh service.
void OvScreenService::DestroyInstance() {
  OvScreenService* service = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    std::swap(service, g_screenService);
  }
  delete service;
}

OvScreenService::OvScreenService()
    : m_browser(std::make_unique<BonjourImp>()), m_screenTx(std::make_unique<ScreenTX>(&m_secrets)) {}

OvScreenService::~OvScreenService() {
  // The client first: its destructor says goodbye to the receiver and joins
  // its threads. The browse's thread ends with the wrapper.
  m_screenTx.reset();
  // The browse is stopped under m_browseLock so that it cannot interleave with StartBrowsing or
  // Browse.
  std::lock_guard<std::mutex> lock(m_browseLock);
  if (m_browsing) m_browser->StopBrowse();
  m_browser.reset();
}

// ---- Browse ----------------------------------------------------------------

bool OvScreenService::BrowserReady() {
  // Init is retried on every call until it succeeds once; after that the cached true is returned
  // until StartBrowsing resets it.
  if (!m_browserReady) m_browserReady = m_browser->Init();
  return m_browserReady;
}

bool OvScreenService::StartBrowsing() {
  std::lock_guard<std::mutex> lock(m_browseLock);
  if (m_browsing) return true;
  if (!BrowserReady()) return false;
  m_browsing = m_browser->StartBrowse(kScreenShareType, nullptr, 0);
  // A daemon that answered once may have gone: ask it again next time.
  if (!m_browsing) m_browserReady = false;
  return m_browsing;
}

// Not under m_browseLock: the copy comes straight from the wrapper, even during a timed Browse.
std::vector<ServiceRecord> OvScreenService::GetServiceList() { return m_browser->GetServiceList(); }

bool OvScreenService::Browse(int milliseconds) {
  std::lock_guard<std::mutex> lock(m_browseLock);
  if (!BrowserReady()) return false;
  // A timed browse replaces the running one, which starts again after it.
  bool wasBrowsing = m_browsing;
  if (m_browsing) m_browser->StopBrowse();
  m_browsing = false;
  bool ok = m_browser->Browse(nullptr, milliseconds);
  // Only a browse that ran before is restarted; if the restart fails, m_browsing stays false and
  // the next StartBrowsing retries it. The timed browse's result is returned either way.
  if (wasBrowsing) m_browsing = m_browser->StartBrowse(kScreenShareType, nullptr, 0);
  return ok;
}

int OvScreenService::ConnectToDevice(const std::string& name) {
  // The start result is ignored. Right after a first start the list may still be empty, which
  // returns -1.
  StartBrowsing();
  std::vector<ServiceRecord> found = GetServiceList();
  if (found.empty() || name.empty() || !m_screenTx) return -1;
  for (const ServiceRecord& record : found) {
    // Names are compared exactly, and the first matching record is used.
    if (record.m_name != name) continue;
    m_screenTx->SetDevice(record);
    return m_screenTx->Connect();
  }
  return -1;
}

// ---- Instance name ---------------------------------------------------------

bool OvScreenService::MakeInstanceName(const std::string& adapterName, const std::string& uuidText, std::string* name,
                                       std::string* id) {
  std::string source;
  // The fallback is chosen on the raw length. For example, "{AB12-CD34}" becomes "AB12-CD34" and
  // gives "TovanaScreen-D34", but "{A}" leaves "A" and returns false without trying the UUID.
  if (adapterName.size() > 2) {
    for (char c : adapterName) {
      if (c != '{' && c != '}') source += c;
    }
  } else {
    source = uuidText;
  }
  if (source.size() <= 2) return false;
  *name = kInstancePrefix + source.substr(source.size() - 3);
  *id = source;
  return true;
}

void OvScreenService::BuildInstanceName() {
  std::string adapter, ip, mac;
  if (!SysInfo::GetLocalAdapter(adapter, ip, mac, 0)) adapter.clear();
  // A UUID is generated only when the adapter name will not be used.
  std::string uuid = adapter.size() > 2 ? std::string() : boost::uuids::to_string(boost::uuids::random_generator()());
  std::string name, id;
  std::lock_guard<std::mutex> lock(m_nameLock);
  // Marked built even when the rule fails, so m_instanceName keeps kDefaultInstanceName and no
  // rebuild is attempted. The id is not kept.
  m_nameBuilt = true;
  if (!MakeInstanceName(adapter, uuid, &name, &id)) return;
  m_instanceName = name;
}

std::string OvScreenService::InstanceName() {
  std::unique_lock<std::mutex> lock(m_nameLock);
  if (!m_nameBuilt) {
    // BuildInstanceName takes m_nameLock itself, so it is released here. Two first callers may
    // both build, each assigning under the lock.
    lock.unlock();
    BuildInstanceName();
    lock.lock();
  }
  return m_instanceName;
}

// ---- Forwarders ------------------------------------------------------------

void OvScreenService::SetDisplayListeners(DisplayListenerList* listeners) {
  if (m_screenTx) m_screenTx->SetListeners(listeners);
}

void OvScreenService::AbortRequests() {
  if (m_screenTx) m_screenTx->AbortRequests();
}
void OvScreenService::EndEarlierRequests() {
  if (m_screenTx) m_screenTx->EndEarlierRequests();
}
void OvScreenService::ResumeRequests() {
  if (m_screenTx) m_screenTx->ResumeRequests();
}
int OvScreenService::Disconnect() { return m_screenTx ? m_screenTx->Disconnect() : -1; }
int OvScreenService::QueryAppInfo() { return m_screenTx ? m_screenTx->QueryAppInfo() : -1; }
bool OvScreenService::IsStreaming() { return m_screenTx && m_screenTx->IsStreaming(); }
bool OvScreenService::IsH264() { return m_screenTx && m_screenTx->IsH264(); }
int OvScreenService::Display() { return m_screenTx ? m_screenTx->Display() : -1; }
int OvScreenService::StopDisplay() { return m_screenTx ? m_screenTx->StopDisplay() : -1; }

void OvScreenService::SendH264(const uint8_t* bytes, size_t length) {
  if (m_screenTx) m_screenTx->SendH264(bytes, length);
}

int OvScreenService::Play(int mode, const std::wstring& path) {
  // Only mode 2 selects the path-as-is form; every other value is passed as false.
  return m_screenTx ? m_screenTx->Play(mode == 2, path) : -1;
}

int OvScreenService::Stop() { return m_screenTx ? m_screenTx->Stop() : -1; }
int OvScreenService::Pause() { return m_screenTx ? m_screenTx->Pause() : -1; }
int OvScreenService::Resume() { return m_screenTx ? m_screenTx->Resume() : -1; }
int OvScreenService::Seek(int time) { return m_screenTx ? m_screenTx->Seek(time) : -1; }
int OvScreenService::IncreaseVolume() { return m_screenTx ? m_screenTx->IncreaseVolume() : -1; }
int OvScreenService::DecreaseVolume() { return m_screenTx ? m_screenTx->DecreaseVolume() : -1; }

bool OvScreenService::AddMediaListener(IMediaStreamingListener* listener) {
  // Server is null when no connection is up, so the listener is neither added nor removed and
  // false is returned.
  auto server = m_screenTx ? m_screenTx->Server() : nullptr;
  if (server) server->screen_handler().add_listener(listener);
  return server != nullptr;
}

bool OvScreenService::RemoveMediaListener(IMediaStreamingListener* listener) {
  auto server = m_screenTx ? m_screenTx->Server() : nullptr;
  if (server) server->screen_handler().remove_listener(listener);
  return server != nullptr;
}
