#pragma once
// DNS-SD browse of screen-share receivers: one record per service instance
// found, filled in with address, port and TXT items once the instance is
// resolved.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ServiceRecord {
  uint32_t m_address = 0;  // IPv4, host byte order; 0 until resolved
  uint16_t m_port = 0;     // host byte order; 0 until resolved
  uint32_t m_interface = 0;
  std::string m_hostname;  // left empty
  std::string m_name;      // service instance name
  std::string m_secondAddress;
  std::map<std::string, std::string> m_txt;
};

// event 0: the record was resolved (again); 1: it is about to be removed.
using BonjourUserCallback = void (*)(int user_data, int event, ServiceRecord* record);

class DnsSdCore;

class BonjourImp {
 public:
  // Events the mDNS core reports for one instance.
  static constexpr int kEventAppeared = 20;
  static constexpr int kEventGone = 21;
  static constexpr int kEventResolved = 30;

  // A resolve answer.
  struct ResolveAnswer {
    int address_type = 0;  // 4 for IPv4
    uint32_t address = 0;  // host byte order
    uint16_t port = 0;     // host byte order
    uint32_t second_address = 0;
    std::vector<unsigned char> txt;  // the TXT record as received
  };

  BonjourImp();
  ~BonjourImp();
  BonjourImp(const BonjourImp&) = delete;
  BonjourImp& operator=(const BonjourImp&) = delete;

  // Checks that the mDNS daemon answers and makes the browse handle; false
  // when either fails.
  bool Init();
  // Browses "_ovscreen._tcp" for the given time on the calling thread, then
  // stops; false without a browse handle (at once) or when the browse fails.
  bool Browse(void* unused, int milliseconds);
  bool StartBrowse(const char* service_type, BonjourUserCallback callback, int user_data);
  bool StopBrowse();

  // Handles one event of the mDNS core (on the core's thread).
  void BrowserCallBack(int event, uint32_t interface_index, const std::string& name, const ResolveAnswer* answer);

  // A copy of the records found so far.
  std::vector<ServiceRecord> GetServiceList() const;

 private:
  void HandleEvent(int event, uint32_t interface_index, const std::string& name, const ResolveAnswer* answer);

  std::unique_ptr<DnsSdCore> m_browseHandle;
  std::vector<ServiceRecord> m_services;
  mutable std::mutex m_listLock;
  BonjourUserCallback m_callback = nullptr;
  int m_userData = 0;
};
