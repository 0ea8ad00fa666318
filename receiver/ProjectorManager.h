#pragma once
// The device table: receivers that answered the search, kept while they keep
// answering, and the state of the one current connection.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "core/ListenerList.h"

struct ServiceRecord;
class IDisplayHubLink;

// Where a text came from: IPv4 address and port. Orders by address, then port.
using SenderEndpoint = boost::asio::ip::udp::endpoint;

// One discovered receiver, copied by value.
struct ProjectorInfo {
  uint32_t m_ip = 0;    // host byte order
  uint16_t m_port = 0;  // control channel port: the source port of its announcement
  std::string m_vendor;
  std::string m_model;
  std::string m_hostname;
  std::string m_srcvers;
  std::string m_serviceCode;  // hexadecimal capability mask; bit 23 = JSON-RPC
  std::string m_deviceId;
  std::string m_family;
  std::string m_type;
  std::string m_webroot;
  std::string m_passcode;
  std::string m_name;
  std::string m_adec;
  bool m_mdm = false;
  std::string m_announcement;

  ProjectorInfo() = default;
  // An empty name stores the host name.
  ProjectorInfo(uint32_t ip, uint16_t port, std::string vendor, std::string model, std::string hostname,
                std::string srcvers, std::string serviceCode, std::string deviceId, std::string family,
                std::string type, std::string webroot, std::string name, std::string passcode, std::string adec,
                bool mdm, std::string announcement);
};

// A device record as handed to other threads: never changed once published;
// a change publishes a new record.
using ProjectorSnapshot = std::shared_ptr<const ProjectorInfo>;

// Listener of the device table. Every operation has an empty body.
class IPMListener {
 public:
  // The device being connected, as it was when the connection was set up.
  virtual void OnConnectState(ProjectorSnapshot device) { (void)device; }
  // The device is a copy valid during the call.
  virtual void OnProjectorFound(const ProjectorInfo& device) { (void)device; }
  virtual void OnReservedValue(uint32_t value) { (void)value; }
  virtual void OnGetService(uint32_t presentLow, uint32_t presentHigh, uint32_t enabledLow, uint32_t enabledHigh) {
    (void)presentLow, (void)presentHigh, (void)enabledLow, (void)enabledHigh;
  }
  virtual void OnDeviceDescription() {}

 protected:
  ~IPMListener() = default;
};

// The control channel the device table sends its set-up codes on (the
// control engine).
class IControlCodeLink {
 public:
  virtual bool SendControlCode(int value) = 0;

 protected:
  ~IControlCodeLink() = default;
};

class ProjectorManager {
 public:
  // Search passes a silent receiver survives.
  static constexpr int kPassesToLive = 10;

  // Takes the country code of the user's locale.
  ProjectorManager();
  // With a given country code (ISO 3166, such as "TW"; may be empty).
  explicit ProjectorManager(const std::string& countryCode);
  ProjectorManager(const ProjectorManager&) = delete;
  ProjectorManager& operator=(const ProjectorManager&) = delete;

  void AddListener(IPMListener* listener);
  // Where a connection being set up is reported: the control channel's codes
  // and the session hub's display link. Either may be null.
  void SetLinks(IControlCodeLink* control, IDisplayHubLink* hub);

  void OnRemoteAnnounce(const SenderEndpoint& sender, const std::string& announcement);
  ProjectorInfo OnRemoteMessage(const SenderEndpoint& sender);
  static bool SplitFields(const std::string& text, std::vector<std::string>* fields);
  bool ParseRemoteInfo(const std::string& announcement, const SenderEndpoint& sender);
  void UpdateRemoteInfo(const SenderEndpoint& sender, const std::vector<std::string>& fields);
  std::string GetServiceCode(const std::map<std::string, std::string>& pairs) const;
  void AddProjector(const SenderEndpoint& sender, ProjectorInfo record);
  void AgeProjectors();
  void RemoveProjector(const SenderEndpoint& sender);
  void ClearProjectors();
  std::map<std::string, ProjectorInfo> GetProjectorList() const;
  bool SetupProjector(const std::string& key, std::string* name, bool* screenShare);
  void SetWireMode();
  void OnGetService(uint32_t presentLow, uint32_t presentHigh, uint32_t enabledLow, uint32_t enabledHigh);
  void AddBonjourDevice(int event, const ServiceRecord* record);

  // Connection state.
  bool IsConnected() const { return m_connected.load(); }
  // The current device is none and the connected flag clear.
  void ResetConnection();
  // The current device becomes the current-device record.
  void UseCurrentRecord();
  // The current device: the current-device record while there is one, else
  // null.
  ProjectorSnapshot GetCurrentProjector() const;
  bool IsJsonRpc() const { return m_jsonRpc.load(); }
  void SetJsonRpc(bool on) { m_jsonRpc = on; }
  // The current-device record (a copy of the chosen device).
  ProjectorInfo GetCurrentRecord() const;
  void SetCurrentRecord(const ProjectorInfo& record);
  // The current device's web root replaced; false (nothing changed) while
  // there is no current device.
  bool SetCurrentWebroot(const std::string& webroot);
  // The listener list, for callers that raise IPMListener operations
  // themselves (the device-description reply).
  std::vector<IPMListener*> Listeners() const;

  const std::string& CountryCode() const { return m_countryCode; }

 private:
  void UpdateRecordsLocked(const SenderEndpoint& sender, const std::vector<std::string>& fields);

  std::atomic<bool> m_jsonRpc{false};
  std::string m_countryCode;
  std::atomic<bool> m_connected{false};
  mutable std::mutex m_tableLock;
  // The current-device record and whether it is the current device; under
  // m_tableLock. The record is replaced, never changed in place.
  ProjectorSnapshot m_currentRecord = std::make_shared<const ProjectorInfo>();
  bool m_currentSet = false;
  std::map<SenderEndpoint, int> m_passCounters;
  std::map<SenderEndpoint, ProjectorInfo> m_endpointMap;
  std::map<std::string, ProjectorInfo> m_addressMap;
  ListenerList<IPMListener> m_listeners;
  std::atomic<IControlCodeLink*> m_control{nullptr};
  std::atomic<IDisplayHubLink*> m_hub{nullptr};
};
