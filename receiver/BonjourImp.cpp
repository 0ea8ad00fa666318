/*
 * Browses DNS-SD through avahi's compatibility library and keeps a list of service records.
 * DnsSdCore runs one thread that polls the browse reference and each instance's resolve and
 * address-query references. Its callbacks turn library events into appeared, gone and resolved
 * events and hand them to BonjourImp::BrowserCallBack on that thread. BonjourImp takes its list
 * lock for each event, adds or removes records, fills in address, port and TXT items, and calls
 * the user callback on each resolve and before each removal. Browse and StartBrowse do nothing
 * until Init has made the handle, and stopping must happen without the list lock held.
 */
#include "receiver/BonjourImp.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <dns_sd.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <thread>

#include "core/Logger.h"
#include "core/string_util.h"

namespace {

constexpr const char* kScreenShareType = "_ovscreen._tcp";
constexpr const char* kLocalDomain = "local.";

}  // namespace

// The mDNS core behind the browse handle: avahi's daemon reached through its
// DNS-SD compatibility library. One service reference per browse, one per
// resolve and one per address query, all served by one thread of the core.
class DnsSdCore {
 public:
  explicit DnsSdCore(BonjourImp* owner) : owner_(owner) {}
  ~DnsSdCore() { Stop(); }

  // Whether the daemon answers; asks it for nothing on the network.
  static bool DaemonAnswers() {
    // The client's state is read right after creation, without running the poll loop, so only a
    // client that is already running counts.
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (poll == nullptr) return false;
    int error = 0;
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
    bool running = client != nullptr && avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING;
    if (client != nullptr) avahi_client_free(client);
    avahi_simple_poll_free(poll);
    return running;
  }

  // A core whose thread ended on its own has stop_ set while running_ is still true, so it is torn
  // down first. A core whose browse is still running refuses a second Start. Callbacks run on the
  // new thread from its first event on.
  bool Start(const char* type, const char* domain) {
    if (running_ && stop_) Stop();
    if (running_) return false;
    DNSServiceRef browse = nullptr;
    if (DNSServiceBrowse(&browse, 0, kDNSServiceInterfaceIndexAny, type, domain, &DnsSdCore::OnBrowse, this) !=
        kDNSServiceErr_NoError) {
      return false;
    }
    // The pipe lets Stop wake the poll, which otherwise waits without a timeout. If the pipe
    // fails, the browse reference is freed so nothing is left half started.
    if (pipe2(wake_, O_CLOEXEC) != 0) {
      DNSServiceRefDeallocate(browse);
      return false;
    }
    browse_ = browse;
    stop_ = false;
    running_ = true;
    thread_ = std::thread(&DnsSdCore::Loop, this);
    return true;
  }

  // False when no browse runs. Asked from an event of the browse itself, it
  // only ends the core's thread; the next Start, Stop or the destructor
  // releases the references.
  bool Stop() {
    // The byte written to the pipe makes the poll return. already is true when a stop was asked
    // before, either by Stop on the core's thread or by the loop after a browse error, and then
    // false is returned.
    if (!running_) return false;
    bool already = stop_.exchange(true);
    char byte = 1;
    (void)!write(wake_[1], &byte, 1);
    // Joining its own thread would never return, so a call from a callback stops here, and the
    // loop ends after that callback.
    if (thread_.get_id() == std::this_thread::get_id()) return !already;
    if (thread_.joinable()) thread_.join();
    // Instances are released only after the join, so no callback can still use one that is being
    // freed.
    for (Instance& instance : instances_) instance.Release();
    instances_.clear();
    DNSServiceRefDeallocate(browse_);
    browse_ = nullptr;
    close(wake_[0]);
    close(wake_[1]);
    running_ = false;
    return !already;
  }

 private:
  // An instance stays at one address in the list because that address is the context of its
  // resolve and query callbacks.
  struct Instance {
    DnsSdCore* core = nullptr;
    uint32_t interface_index = 0;
    std::string name, type, domain;
    int seen = 0;  // the same instance may be reported once per protocol
    DNSServiceRef resolve = nullptr;
    DNSServiceRef query = nullptr;
    uint16_t port = 0;
    std::vector<unsigned char> txt;

    void Release() {
      if (query != nullptr) DNSServiceRefDeallocate(query);
      if (resolve != nullptr) DNSServiceRefDeallocate(resolve);
      query = resolve = nullptr;
    }
  };

  // The poll set is rebuilt each round because callbacks add and remove references. refs[0] is
  // null to line up with the wake pipe at fds[0].
  void Loop() {
    while (!stop_) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {DNSServiceRefSockFD(browse_), POLLIN, 0}};
      std::vector<DNSServiceRef> refs{nullptr, browse_};
      for (Instance& instance : instances_) {
        for (DNSServiceRef ref : {instance.resolve, instance.query}) {
          if (ref == nullptr) continue;
          fds.push_back({DNSServiceRefSockFD(ref), POLLIN, 0});
          refs.push_back(ref);
        }
      }
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0 || stop_) break;
      // One reference per round: its events may release the others.
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        // An error on the browse reference ends the loop. Errors on a resolve or query reference
        // are ignored and its reference stays in the poll set.
        if (DNSServiceProcessResult(refs[i]) != kDNSServiceErr_NoError && refs[i] == browse_) stop_ = true;
        break;
      }
    }
  }

  // Instances are keyed by interface and name, so the same name seen on two interfaces makes two
  // instances and two records.
  Instance* Find(uint32_t interface_index, const char* name) {
    for (Instance& instance : instances_) {
      if (instance.interface_index == interface_index && instance.name == name) return &instance;
    }
    return nullptr;
  }

  static void DNSSD_API OnBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t interface_index,
                                 DNSServiceErrorType error, const char* name, const char* type, const char* domain,
                                 void* context) {
    if (error != kDNSServiceErr_NoError || name == nullptr) return;
    auto* core = static_cast<DnsSdCore*>(context);
    Instance* instance = core->Find(interface_index, name);
    // Example: one instance reported over IPv4 and IPv6 on the same interface gets seen 2 and only
    // one appeared event.
    if ((flags & kDNSServiceFlagsAdd) != 0) {
      if (instance != nullptr) {
        ++instance->seen;
        return;
      }
      instance = &core->instances_.emplace_back();
      instance->core = core;
      instance->interface_index = interface_index;
      instance->name = name;
      instance->type = type;
      instance->domain = domain;
      instance->seen = 1;
      // The appeared event comes before the resolve starts, so the record exists by the time a
      // resolved event arrives.
      core->owner_->BrowserCallBack(BonjourImp::kEventAppeared, interface_index, name, nullptr);
      // If the resolve cannot start, the instance stays listed with no address and is never
      // resolved.
      if (DNSServiceResolve(&instance->resolve, 0, interface_index, name, type, domain, &DnsSdCore::OnResolve,
                            instance) != kDNSServiceErr_NoError) {
        instance->resolve = nullptr;
      }
      return;
    }
    // Example: with seen at 2, the first removal only brings it to 1. The instance is released,
    // erased and reported gone only when seen reaches 0.
    if (instance == nullptr || --instance->seen > 0) return;
    instance->Release();
    for (auto it = core->instances_.begin(); it != core->instances_.end(); ++it) {
      if (&*it == instance) {
        core->instances_.erase(it);
        break;
      }
    }
    core->owner_->BrowserCallBack(BonjourImp::kEventGone, interface_index, name, nullptr);
  }

  static void DNSSD_API OnResolve(DNSServiceRef, DNSServiceFlags, uint32_t interface_index, DNSServiceErrorType error,
                                  const char*, const char* host, uint16_t port, uint16_t txt_length,
                                  const unsigned char* txt, void* context) {
    // On a new answer the address query is restarted, so the next address is paired with the
    // latest port and TXT.
    if (error != kDNSServiceErr_NoError || host == nullptr) return;
    auto* instance = static_cast<Instance*>(context);
    instance->port = ntohs(port);
    instance->txt.assign(txt, txt + txt_length);
    // The address of the target host comes from its own query.
    if (instance->query != nullptr) DNSServiceRefDeallocate(instance->query);
    instance->query = nullptr;
    if (DNSServiceQueryRecord(&instance->query, 0, interface_index, host, kDNSServiceType_A, kDNSServiceClass_IN,
                              &DnsSdCore::OnAddress, instance) != kDNSServiceErr_NoError) {
      instance->query = nullptr;
    }
  }

  static void DNSSD_API OnAddress(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
                                  const char*, uint16_t type, uint16_t, uint16_t length, const void* data, uint32_t,
                                  void* context) {
    // Only additions of 4-byte A records count; an address that goes away is not reported.
    if (error != kDNSServiceErr_NoError || (flags & kDNSServiceFlagsAdd) == 0 || type != kDNSServiceType_A ||
        length != 4) {
      return;
    }
    auto* instance = static_cast<Instance*>(context);
    uint32_t network_order = 0;
    std::memcpy(&network_order, data, 4);
    BonjourImp::ResolveAnswer answer;
    answer.address_type = 4;
    answer.address = ntohl(network_order);
    answer.port = instance->port;
    // The library does not tell which local interface heard the answer, so
    // there is no second address to report.
    answer.second_address = 0;
    answer.txt = instance->txt;
    instance->core->owner_->BrowserCallBack(BonjourImp::kEventResolved, instance->interface_index, instance->name,
                                            &answer);
  }

  BonjourImp* owner_;
  DNSServiceRef browse_ = nullptr;
  // Instances live in a std::list so that their addresses stay valid while others are added or
  // erased.
  std::list<Instance> instances_;  // stable addresses: the references carry pointers to them
  std::thread thread_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  // running_ is read and written only by Start and Stop, never by the core's thread.
  bool running_ = false;
};

BonjourImp::BonjourImp() = default;

// The core's thread calls back into this object and takes m_listLock, so it is stopped before the
// members are destroyed.
BonjourImp::~BonjourImp() {
  if (m_browseHandle) m_browseHandle->Stop();
}

bool BonjourImp::Init() {
  if (!DnsSdCore::DaemonAnswers()) return false;
  // A second Init keeps the existing handle but asks the daemon again.
  if (!m_browseHandle) m_browseHandle = std::make_unique<DnsSdCore>(this);
  return true;
}

// The records gather in m_services on the core's thread during the sleep. A negative time counts
// as zero. The result is Stop's, so it is false when the browse had already ended itself.
bool BonjourImp::Browse(void*, int milliseconds) {
  if (!m_browseHandle) return false;
  {
    std::lock_guard<std::mutex> lock(m_listLock);
    m_services.clear();
  }
  if (!m_browseHandle->Start(kScreenShareType, kLocalDomain)) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0));
  return m_browseHandle->Stop();
}

bool BonjourImp::StartBrowse(const char* service_type, BonjourUserCallback callback, int user_data) {
  {
    std::lock_guard<std::mutex> lock(m_listLock);
    m_services.clear();
    // The callback is set before Start so that the first events already reach it; it is cleared
    // again if the start fails.
    m_callback = callback;
    m_userData = user_data;
  }
  if (m_browseHandle && service_type != nullptr && m_browseHandle->Start(service_type, kLocalDomain)) return true;
  std::lock_guard<std::mutex> lock(m_listLock);
  m_callback = nullptr;
  m_userData = 0;
  return false;
}

bool BonjourImp::StopBrowse() {
  // Not under the list lock: stopping waits for the core's thread, which may
  // be waiting for the lock.
  bool stopped = m_browseHandle && m_browseHandle->Stop();
  std::lock_guard<std::mutex> lock(m_listLock);
  m_callback = nullptr;
  return stopped;
}

std::vector<ServiceRecord> BonjourImp::GetServiceList() const {
  std::lock_guard<std::mutex> lock(m_listLock);
  return m_services;
}

// Nothing thrown may go back into the library's callback on the core's thread, so every exception
// is swallowed here.
void BonjourImp::BrowserCallBack(int event, uint32_t interface_index, const std::string& name,
                                 const ResolveAnswer* answer) {
  std::lock_guard<std::mutex> lock(m_listLock);
  try {
    HandleEvent(event, interface_index, name, answer);
  } catch (...) {
  }
}

void BonjourImp::HandleEvent(int event, uint32_t interface_index, const std::string& name,
                             const ResolveAnswer* answer) {
  auto found = m_services.end();
  for (auto it = m_services.begin(); it != m_services.end(); ++it) {
    if (it->m_interface == interface_index && it->m_name == name) {
      found = it;
      break;
    }
  }
  switch (event) {
    case kEventAppeared:
      if (found == m_services.end()) {
        ServiceRecord record;
        record.m_interface = interface_index;
        record.m_name = name;
        m_services.push_back(std::move(record));
      }
      break;
    case kEventGone:
      if (found == m_services.end()) break;
      // The user gets event 1 while the record is still listed; the pointer is invalid once the
      // record is erased below.
      if (m_callback != nullptr) m_callback(m_userData, 1, &*found);
      TOVANA_LOG_AS("[JL_INFO]", "BonjourImp::BrowserCallBack", "[RX Unregistration]" << name << "\r\n");
      m_services.erase(found);
      break;
    case kEventResolved: {
      // Non-IPv4 answers are dropped, and so are answers whose address equals the second address.
      // DnsSdCore always sets the second address to 0, so an address of 0 is dropped.
      if (answer == nullptr || answer->address_type != 4 || answer->address == answer->second_address) break;
      if (found == m_services.end()) break;
      found->m_address = answer->address;
      found->m_port = answer->port;
      found->m_secondAddress = IpToString(answer->second_address);
      // TXTRecordGetCount takes a 16-bit length, so a longer TXT buffer is cut to UINT16_MAX.
      const auto length = static_cast<uint16_t>(std::min<size_t>(answer->txt.size(), UINT16_MAX));
      const void* txt = answer->txt.data();
      uint16_t count = TXTRecordGetCount(length, txt);
      for (uint16_t i = 0; i < count; ++i) {
        // A key has at most 255 characters plus the terminator. An item that cannot be read is
        // skipped.
        char key[256] = {};
        uint8_t value_length = 0;
        const void* value = nullptr;
        if (TXTRecordGetItemAtIndex(length, txt, i, sizeof key, key, &value_length, &value) != kDNSServiceErr_NoError) {
          continue;
        }
        // A key with no value is stored as "". Items from earlier resolves stay unless the same
        // key comes again.
        found->m_txt[key] = value != nullptr ? std::string(static_cast<const char*>(value), value_length) : "";
      }
      // Event 0 goes out on every resolve of the record, not only the first.
      if (m_callback != nullptr) m_callback(m_userData, 0, &*found);
      break;
    }
    default:
      break;
  }
}
