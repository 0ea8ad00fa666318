/*
 * Keeps the table of receivers found by search announcements and by DNS-SD. The table is two maps
 * kept in step, one keyed by sender endpoint and one by address text, plus a pass counter per
 * endpoint that AgeProjectors counts down and announcements refill. A new announcement is split at
 * ':' and its items from the third field on are classified by key prefix into a fresh record; a
 * changed one updates both maps in place. m_tableLock guards the maps and the current-device
 * record, and listeners hear of new devices only after it is released. SetupProjector copies the
 * chosen device, UseCurrentRecord makes it current, and SetWireMode reports it over the links.
 */
#include "receiver/ProjectorManager.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include "core/Logger.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "receiver/BonjourImp.h"
#include "receiver/EngineLinks.h"

using boost::algorithm::iequals;
using boost::algorithm::istarts_with;

namespace {

// Returned when no service pair matches; UpdateRecordsLocked takes this result to mean "keep the
// code already stored".
const char kDefaultServiceCode[] = "83FF";
// Prefix of a service item; Classify hands ServicePair the whole field, not the part after the
// key.
const char kServiceKey[] = "tovana.service";
// The generic service name; GetServiceCode looks first for this name followed by "." and the
// country code.
const char kServiceName[] = "tovana.service.windows";

// The announcement items, in the order they are tried; the value starts one
// character after the key.
enum class Item {
  kVendor,
  kModel,
  kHostname,
  kFamily,
  kType,
  kSrcvers,
  kAdec,
  kMdm,
  kService,
  kDeviceId,
  kName,
  kWebroot,
  kPasscode,
  kNone
};

struct ItemKey {
  const char* key;
  Item item;
};

// Keys are tried in order and matched case-insensitively as prefixes, so the first key that starts
// a field decides its item.
const ItemKey kItemKeys[] = {
    {"VENDOR", Item::kVendor},     {"MODEL", Item::kModel}, {"HOSTNAME", Item::kHostname},
    {"FAMILY", Item::kFamily},     {"TYPE", Item::kType},   {"SRCVERS", Item::kSrcvers},
    {"ADEC", Item::kAdec},         {"MDM", Item::kMdm},     {kServiceKey, Item::kService},
    {"deviceid", Item::kDeviceId}, {"name", Item::kName},   {"webroot", Item::kWebroot},
    {"passcode", Item::kPasscode},
};

// Which item a field is, and its value.
Item Classify(const std::string& field, std::string* value) {
  for (const auto& k : kItemKeys) {
    if (!istarts_with(field, k.key)) continue;
    // The character after the key is skipped whatever it is. For "HOSTNAME=abc" skip is 9 and the
    // value is "abc"; "HOSTNAME=" has exactly 9 characters and gives an empty value.
    size_t skip = std::char_traits<char>::length(k.key) + 1;
    *value = k.item == Item::kService ? field : (field.size() > skip ? field.substr(skip) : std::string());
    return k.item;
  }
  return Item::kNone;
}

// A service item: lower-cased, split at its first '='; without '=' the whole
// item is both name and value.
std::pair<std::string, std::string> ServicePair(const std::string& item) {
  std::string lower = boost::algorithm::to_lower_copy(item);
  size_t eq = lower.find('=');
  // Both halves are lower-cased, so "A=B" gives ("a", "b") and "A" gives ("a", "a").
  if (eq == std::string::npos) return {lower, lower};
  return {lower.substr(0, eq), lower.substr(eq + 1)};
}

// Percent-decoding runs on a wide copy, and the result is turned back into UTF-8.
std::string DecodeWebroot(const std::string& value) { return WideToUtf8(UrlDecodeUtf8(Utf8ToWide(value))); }

// to_uint gives host byte order, the order m_ip is kept in.
uint32_t AddressOf(const SenderEndpoint& sender) { return sender.address().to_v4().to_uint(); }

// Writes one announcement item into a record (the MDM and service items are
// handled by the callers).
void Apply(Item item, const std::string& value, ProjectorInfo* record) {
  switch (item) {
    case Item::kVendor:
      record->m_vendor = value;
      break;
    case Item::kModel:
      record->m_model = value;
      break;
    case Item::kHostname:
      record->m_hostname = value;
      break;
    case Item::kFamily:
      record->m_family = value;
      break;
    case Item::kType:
      record->m_type = value;
      break;
    case Item::kSrcvers:
      record->m_srcvers = value;
      break;
    case Item::kAdec:
      // The ADEC value is stored upper-cased; every other item is stored as sent, apart from the
      // decoded web root.
      record->m_adec = boost::algorithm::to_upper_copy(value);
      break;
    case Item::kDeviceId:
      record->m_deviceId = value;
      break;
    case Item::kName:
      record->m_name = value;
      break;
    case Item::kWebroot:
      record->m_webroot = DecodeWebroot(value);
      break;
    case Item::kPasscode:
      record->m_passcode = value;
      break;
    // kService, kMdm and kNone land here and leave the record untouched.
    default:
      break;
  }
}

}  // namespace

ProjectorInfo::ProjectorInfo(uint32_t ip, uint16_t port, std::string vendor, std::string model, std::string hostname,
                             std::string srcvers, std::string serviceCode, std::string deviceId, std::string family,
                             std::string type, std::string webroot, std::string name, std::string passcode,
                             std::string adec, bool mdm, std::string announcement)
    : m_ip(ip),
      m_port(port),
      m_vendor(std::move(vendor)),
      m_model(std::move(model)),
      m_hostname(std::move(hostname)),
      m_srcvers(std::move(srcvers)),
      m_serviceCode(std::move(serviceCode)),
      m_deviceId(std::move(deviceId)),
      m_family(std::move(family)),
      m_type(std::move(type)),
      m_webroot(std::move(webroot)),
      m_passcode(std::move(passcode)),
      m_name(name.empty() ? m_hostname : std::move(name)),
      m_adec(std::move(adec)),
      m_mdm(mdm),
      m_announcement(std::move(announcement)) {}

ProjectorManager::ProjectorManager() : ProjectorManager(WideToUtf8(SysInfo::GetCountryCode())) {}

// At most 9 characters are kept; GetServiceCode lower-cases them into the national service name.
ProjectorManager::ProjectorManager(const std::string& countryCode) : m_countryCode(countryCode.substr(0, 9)) {}

void ProjectorManager::AddListener(IPMListener* listener) { m_listeners.Add(listener); }

void ProjectorManager::SetLinks(IControlCodeLink* control, IDisplayHubLink* hub) {
  m_control = control;
  m_hub = hub;
}

std::vector<IPMListener*> ProjectorManager::Listeners() const { return m_listeners.Snapshot(); }

// Splits at every ':' and keeps empty fields, so "A:B:" gives "A", "B" and "". Text without any
// colon yields one field and returns false. Callers skip the first two fields.
bool ProjectorManager::SplitFields(const std::string& text, std::vector<std::string>* fields) {
  fields->clear();
  size_t start = 0;
  while (true) {
    size_t colon = text.find(':', start);
    if (colon == std::string::npos) {
      fields->push_back(text.substr(start));
      break;
    }
    fields->push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  return fields->size() >= 2;
}

void ProjectorManager::OnRemoteAnnounce(const SenderEndpoint& sender, const std::string& announcement) {
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto it = m_endpointMap.find(sender);
    // Only a sender already in the table is handled under this lock; a new one is parsed after the
    // lock is released.
    if (it != m_endpointMap.end()) {
      // Receivers repeat themselves every pass: an unchanged text costs one compare.
      if (!iequals(announcement, it->second.m_announcement)) {
        std::vector<std::string> fields;
        // A changed text that does not split is dropped without storing it, so it is compared and
        // tried again when it comes next.
        if (SplitFields(announcement, &fields)) {
          it->second.m_announcement = announcement;
          UpdateRecordsLocked(sender, fields);
        }
      }
      // The counter is refilled on every announcement from a known sender, whether or not its text
      // changed.
      m_passCounters[sender] = kPassesToLive;
      return;
    }
  }
  // AddProjector takes m_tableLock itself and then notifies listeners, so this call must come
  // after the lock above is released.
  ParseRemoteInfo(announcement, sender);
}

// Public entry point that takes the lock around the update shared with OnRemoteAnnounce.
void ProjectorManager::UpdateRemoteInfo(const SenderEndpoint& sender, const std::vector<std::string>& fields) {
  std::lock_guard<std::mutex> lock(m_tableLock);
  UpdateRecordsLocked(sender, fields);
}

void ProjectorManager::UpdateRecordsLocked(const SenderEndpoint& sender, const std::vector<std::string>& fields) {
  auto it = m_endpointMap.find(sender);
  // A sender that is not in the table gets nothing; no record is created here.
  if (it == m_endpointMap.end()) return;
  auto& endpointRecord = it->second;
  // operator[] creates an address entry when none exists, so both maps end up holding the sender.
  auto& addressRecord = m_addressMap[sender.address().to_string()];
  for (size_t i = 2; i < fields.size(); ++i) {
    std::string value;
    Item item = Classify(fields[i], &value);
    if (item == Item::kService) {
      // Each service item on its own; one for another country changes nothing.
      std::string code = GetServiceCode({ServicePair(value)});
      if (code != kDefaultServiceCode) endpointRecord.m_serviceCode = code;
      addressRecord.m_serviceCode = endpointRecord.m_serviceCode;
    } else if (item == Item::kMdm) {
      // MDM is on only when its value is exactly "1".
      endpointRecord.m_mdm = addressRecord.m_mdm = value == "1";
    } else {
      Apply(item, value, &endpointRecord);
      Apply(item, value, &addressRecord);
    }
  }
}

bool ProjectorManager::ParseRemoteInfo(const std::string& announcement, const SenderEndpoint& sender) {
  std::vector<std::string> fields;
  if (!SplitFields(announcement, &fields)) return false;
  // Defaults that FAMILY and TYPE items overwrite when the announcement carries them.
  ProjectorInfo record;
  record.m_family = "TOVANA";
  record.m_type = "DONGLE";
  std::string mdm = "0";
  std::map<std::string, std::string> services;
  for (size_t i = 2; i < fields.size(); ++i) {
    std::string value;
    Item item = Classify(fields[i], &value);
    if (item == Item::kService)
      services.insert(ServicePair(value));  // the first pair of a name wins
    else if (item == Item::kMdm)
      mdm = value;
    else
      Apply(item, value, &record);
  }
  std::string address = sender.address().to_string();
  if (record.m_webroot.empty()) record.m_webroot = "http://" + address + "/";
  if (record.m_name.empty()) record.m_name = record.m_hostname;
  record.m_mdm = mdm == "1";
  // The national pair is preferred to the generic one, and the default is used when neither is
  // present.
  record.m_serviceCode = GetServiceCode(services);
  record.m_ip = AddressOf(sender);
  record.m_port = sender.port();
  record.m_announcement = announcement;
  AddProjector(sender, std::move(record));
  return true;
}

std::string ProjectorManager::GetServiceCode(const std::map<std::string, std::string>& pairs) const {
  // With country "TW" this looks up "tovana.service.windows.tw". ServicePair lower-cased the
  // names, so this name is lower-cased as well. An empty country code leaves a trailing ".".
  std::string national = boost::algorithm::to_lower_copy(std::string(kServiceName) + "." + m_countryCode);
  auto it = pairs.find(national);
  if (it != pairs.end()) return it->second;
  it = pairs.find(kServiceName);
  if (it != pairs.end()) return it->second;
  return kDefaultServiceCode;
}

// The record is taken by value so listeners can be given it after the lock is gone. Adding an
// existing sender replaces both entries and refills its counter.
void ProjectorManager::AddProjector(const SenderEndpoint& sender, ProjectorInfo record) {
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    m_passCounters[sender] = kPassesToLive;
    m_endpointMap[sender] = record;
    m_addressMap[sender.address().to_string()] = record;
  }
  // Told after the lock is released: a listener may connect at once.
  m_listeners.ForEach([&record](IPMListener* listener) { listener->OnProjectorFound(record); });
}

void ProjectorManager::AgeProjectors() {
  std::lock_guard<std::mutex> lock(m_tableLock);
  for (auto it = m_passCounters.begin(); it != m_passCounters.end();) {
    // Pre-decrement: a counter filled to 10 and never refreshed reaches 0 on the tenth call, and
    // the sender is then removed from all three maps.
    if (--it->second <= 0) {
      m_endpointMap.erase(it->first);
      m_addressMap.erase(it->first.address().to_string());
      it = m_passCounters.erase(it);
    } else {
      ++it;
    }
  }
}

void ProjectorManager::RemoveProjector(const SenderEndpoint& sender) {
  std::lock_guard<std::mutex> lock(m_tableLock);
  // Only senders with a counter are in the table, so a missing counter means there is nothing else
  // to erase.
  if (m_passCounters.erase(sender) == 0) return;
  m_endpointMap.erase(sender);
  m_addressMap.erase(sender.address().to_string());
}

void ProjectorManager::ClearProjectors() {
  std::lock_guard<std::mutex> lock(m_tableLock);
  m_passCounters.clear();
  m_endpointMap.clear();
  m_addressMap.clear();
}

// Returns a copy. An unknown sender gets a placeholder record with its address and default family
// and type, and the table is not changed.
ProjectorInfo ProjectorManager::OnRemoteMessage(const SenderEndpoint& sender) {
  std::lock_guard<std::mutex> lock(m_tableLock);
  auto it = m_endpointMap.find(sender);
  if (it != m_endpointMap.end()) return it->second;
  ProjectorInfo record;
  record.m_ip = AddressOf(sender);
  record.m_port = sender.port();
  record.m_family = "TOVANA";
  record.m_type = "DONGLE";
  return record;
}

std::map<std::string, ProjectorInfo> ProjectorManager::GetProjectorList() const {
  std::lock_guard<std::mutex> lock(m_tableLock);
  return m_addressMap;
}

bool ProjectorManager::SetupProjector(const std::string& key, std::string* name, bool* screenShare) {
  std::lock_guard<std::mutex> lock(m_tableLock);
  if (m_addressMap.empty()) return false;
  std::string chosen = key;
  if (chosen.empty()) {
    TOVANA_LOG_AS("[JL_INFO]", "ProjectorManager::SetupProjector", "Connect to default device");
    chosen = m_addressMap.begin()->first;
    if (chosen.empty()) return false;
  }
  auto it = m_addressMap.find(chosen);
  if (it == m_addressMap.end()) return false;
  m_currentRecord = std::make_shared<const ProjectorInfo>(it->second);
  *screenShare = iequals(it->second.m_type, "ovscreen");
  *name = it->second.m_name;
  return true;
}

ProjectorInfo ProjectorManager::GetCurrentRecord() const {
  std::lock_guard<std::mutex> lock(m_tableLock);
  // Gives the current-device record even while it is not the current device.
  return *m_currentRecord;
}

void ProjectorManager::SetCurrentRecord(const ProjectorInfo& record) {
  // The copy is made before the lock is taken, so the locked part only swaps the pointer.
  auto replacement = std::make_shared<const ProjectorInfo>(record);
  std::lock_guard<std::mutex> lock(m_tableLock);
  m_currentRecord = std::move(replacement);
}

bool ProjectorManager::SetCurrentWebroot(const std::string& webroot) {
  std::lock_guard<std::mutex> lock(m_tableLock);
  if (!m_currentSet) return false;
  // The change goes into a new record, so threads holding the old snapshot keep seeing it
  // unchanged.
  auto replacement = std::make_shared<ProjectorInfo>(*m_currentRecord);
  replacement->m_webroot = webroot;
  m_currentRecord = std::move(replacement);
  return true;
}

ProjectorSnapshot ProjectorManager::GetCurrentProjector() const {
  std::lock_guard<std::mutex> lock(m_tableLock);
  // Null from ResetConnection until the next UseCurrentRecord.
  return m_currentSet ? m_currentRecord : nullptr;
}

void ProjectorManager::ResetConnection() {
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    m_currentSet = false;
  }
  // m_connected is atomic and is cleared outside the lock.
  m_connected = false;
}

void ProjectorManager::UseCurrentRecord() {
  std::lock_guard<std::mutex> lock(m_tableLock);
  m_currentSet = true;
}

void ProjectorManager::SetWireMode() {
  // The snapshot is taken once, so the hub, the codes and the listeners all see the same record.
  ProjectorSnapshot current = GetCurrentProjector();
  // Only a connection being made has a device to set up.
  if (current == nullptr) return;
  // The flag is set before the codes are sent: RemoteControl's SendControlCode refuses to send
  // while not connected.
  m_connected = true;
  if (IDisplayHubLink* hub = m_hub.load()) {
    hub->ConnectDisplay(current->m_ip);
    // Wired mode is on only for a device whose type is "wire".
    hub->SetWiredMode(iequals(current->m_type, "wire"));
  }
  if (IControlCodeLink* control = m_control.load()) {
    control->SendControlCode(100);
    control->SendControlCode(112);
  }
  // Listeners() is a copy of the list, taken when the loop starts.
  for (auto* listener : Listeners()) listener->OnConnectState(current);
}

void ProjectorManager::OnGetService(uint32_t presentLow, uint32_t presentHigh, uint32_t enabledLow,
                                    uint32_t enabledHigh) {
  // The service masks are passed on only while there is a current device.
  if (GetCurrentProjector() == nullptr) {
    TOVANA_LOG_AS("[JL_WARN]", "ProjectorManager::OnGetService", "ResetUI: projector is NULL");
    return;
  }
  for (auto* listener : Listeners()) listener->OnGetService(presentLow, presentHigh, enabledLow, enabledHigh);
}

void ProjectorManager::AddBonjourDevice(int event, const ServiceRecord* service) {
  // m_address is in host byte order, as address_v4 takes it.
  SenderEndpoint sender(boost::asio::ip::address_v4(service->m_address), service->m_port);
  // Any nonzero event removes the sender; only event 0 adds it.
  if (event != 0) {
    RemoveProjector(sender);
    return;
  }
  auto txt = [service](const char* key) {
    auto it = service->m_txt.find(key);
    // A TXT key that is missing becomes the text "NULL", not an empty string.
    return it == service->m_txt.end() ? std::string("NULL") : it->second;
  };
  auto wmr = service->m_txt.find("wmr");
  // Mirroring is off only when "wmr" is present and is neither "true" nor "1"; when the key is
  // absent, mirroring counts as on.
  bool mirrorOff = wmr != service->m_txt.end() && wmr->second != "true" && wmr->second != "1";
  std::string webroot = "http://" + IpToString(service->m_address) + ":" + std::to_string(service->m_port);
  // Type "ovscreen" is what makes SetupProjector report a screen-share device. The empty name
  // falls back to the host name.
  ProjectorInfo record(service->m_address, service->m_port, "tovana", "tovana", service->m_hostname, txt("srcvers"),
                       mirrorOff ? "4230003" : "4238003", txt("deviceid"), "tovana", "ovscreen", webroot,
                       service->m_name, "", "", false, "");
  AddProjector(sender, std::move(record));
}
