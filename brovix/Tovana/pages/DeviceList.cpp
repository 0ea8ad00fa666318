// The main page's device list (receivers found by the search and Wi-Fi
// networks that are a receiver's own access point), auto-connect to a wired
// adapter, the preferred receiver, and the request that waited for a
// connection.
#include <algorithm>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>

#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/pages/MainPage.h"
#include "core/Logger.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"

namespace main {
namespace {

using boost::property_tree::ptree;

// The type words the page knows.
const char* const kListedTypes[] = {"wire",  "tovana",    "WiFi",   "Wifi_music", "car", "lite",
                                    "music", "projector", "dongle", "box",        "tv",  "ovscreen"};
// Auto-connect waits this long before it asks the page to connect.
const std::chrono::seconds kAutoConnectDelay(3);

// The page reads these flags as the words true and false; write_json quotes every ptree value, so
// they arrive as strings in any case.
const char* BoolText(bool value) { return value ? "true" : "false"; }

// Orders by name, then by type. With stable_sort, entries equal in both keep their order of
// arrival; for example B/wire, A/tv, A/box sort to A/box, A/tv, B/wire.
bool SortsBefore(const DeviceEntry& a, const DeviceEntry& b) {
  if (a.name != b.name) return a.name < b.name;
  return a.type < b.type;
}

DeviceEntry ReceiverEntry(const ProjectorInfo& info) {
  DeviceEntry entry;
  entry.type = info.m_type;
  entry.name = info.m_name;
  const std::string ip = IpToString(info.m_ip);
  // A hostname of the host-suffix form, such as "Room-ABC123", lists the receiver with the address
  // "fake" instead of its IP.
  entry.address = HasHostSuffix(info.m_hostname) ? "fake" : ip;
  entry.sourceVersion = info.m_srcvers;
  entry.needsPassword = false;
  // The receiver is routed unless its IP is one of the two access-point addresses.
  entry.routed = !IsDefaultApAddress(ip);
  return entry;
}

}  // namespace

// The comparison ignores case, so "WIFI_MUSIC" is a Wi-Fi row.
bool IsWifiRowType(const std::string& deviceType) {
  return EqualsNoCase(deviceType, "Wifi") || EqualsNoCase(deviceType, "Wifi_music");
}

// A known type word comes back exactly as it was given, so "Projector" stays "Projector".
std::string ListDeviceType(const std::string& type) {
  for (const char* known : kListedTypes)
    if (EqualsNoCase(type, known)) return type;
  // "dongle-win" lists as "wire", and any other unknown word, or an empty one, lists as "Wifi".
  return EqualsNoCase(type, "dongle-win") ? "wire" : "Wifi";
}

// Builds both row sets, sorts them, writes the list as compact JSON, and sends it to the main page
// as "updateList"; it then refreshes the page's status.
void TovanaMessageListener::UpdateDeviceList() {
  std::vector<DeviceEntry> receivers, networks;
  AddReceiverEntries(receivers);
  GetWifiDevInfo(networks);
  std::stable_sort(receivers.begin(), receivers.end(), SortsBefore);
  std::stable_sort(networks.begin(), networks.end(), SortsBefore);
  ptree root;
  BuildDeviceList(root, receivers, networks);
  std::ostringstream json;
  boost::property_tree::write_json(json, root, false);
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  SendMainCommand(browser, "updateList", {json.str()});
  RefreshMainPageStatus(browser, false);
}

// Adds one entry per receiver name. The map is walked in key order, so for two receivers of the
// same name, the one with the later key is the one that may replace the other.
void TovanaMessageListener::AddReceiverEntries(std::vector<DeviceEntry>& entries) {
  const std::map<std::string, ProjectorInfo> devices = RemoteControlApi::GetProjectorList();
  std::string connectedIp;
  const bool connected = RemoteControlApi::IsConnected();
  // When no receiver is connected, connectedIp stays empty and the duplicate rule below uses
  // routing instead.
  if (connected) {
    if (ProjectorSnapshot current = RemoteControlApi::GetCurrentProjector()) connectedIp = IpToString(current->m_ip);
  }
  const bool virazazov = EqualsNoCase(WideToUtf8(Preferences::GetInstance()->Get(L"Tovana.Family")), "VIRAZAZOV");
  for (const auto& [key, info] : devices) {
    if (!IsSupportedReceiver(info)) continue;
    // The VIRAZAZOV family never lists "ovscreen" receivers.
    if (EqualsNoCase(info.m_type, "ovscreen") && virazazov) continue;
    const auto same =
        std::find_if(entries.begin(), entries.end(), [&](const DeviceEntry& e) { return e.name == info.m_name; });
    if (same != entries.end()) {
      const bool stays = connected ? EqualsNoCase(same->address, connectedIp) : !same->routed;
      if (stays) continue;
      // The replacing entry is pushed to the end; the later sort restores the order.
      entries.erase(same);
    }
    entries.push_back(ReceiverEntry(info));
  }
}

void TovanaMessageListener::GetWifiDevInfo(std::vector<DeviceEntry>& entries) {
  IWifiAccess* wifi = Wifi();
  // Without Wi-Fi access there are no network rows, and the stored network snapshot keeps its old
  // contents.
  if (wifi == nullptr) return;
  try {
    const std::map<std::string, ProjectorInfo> devices = RemoteControlApi::GetProjectorList();
    std::map<std::wstring, WifiNetwork> networks;
    wifi->GetNetwork(&networks);
    {
      // The whole scan is kept for the other members, which read it under the same lock.
      std::lock_guard<std::mutex> lock(m_lock);
      m_wifiNetworks = networks;
    }
    for (const auto& [name, network] : networks) {
      if (!IsReceiverSsid(name)) continue;
      const std::string ssid = WideToUtf8(name);
      // A network whose SSID equals a found receiver's hostname, ignoring case, is already shown
      // as that receiver and gets no second row.
      const bool listed = std::any_of(devices.begin(), devices.end(),
                                      [&](const auto& device) { return EqualsNoCase(device.second.m_hostname, ssid); });
      if (listed) continue;
      DeviceEntry entry;
      // An SSID ending in "#" and eight hex digits is a music access point.
      entry.type = HasAccessPointSuffix(ssid) ? "Wifi_music" : "Wifi";
      entry.name = ssid;
      entry.address = "Wifi";
      entry.sourceVersion = "0";
      // A password is asked for only for a secured network that has no saved profile.
      entry.needsPassword = network.secured && !network.hasProfile;
      entry.routed = false;
      entries.push_back(entry);
    }
  } catch (...) {
    LOG_ERROR("Exception at GetWifiDevInfo");
  }
}

// Converts one entry into a page row at the given index; "currentDevice" is set to true only by
// BuildDeviceList.
ptree TovanaMessageListener::BuildDeviceEntryNode(const DeviceEntry& entry, int index) {
  ptree node;
  node.put("index", std::to_string(index));
  node.put("deviceType", ListDeviceType(entry.type));
  node.put("connectType", BoolText(entry.routed));
  node.put("ssid", entry.name);
  node.put("ip", entry.address);
  node.put("password", BoolText(entry.needsPassword));
  node.put("srcver", entry.sourceVersion);
  node.put("currentDevice", "false");
  // operator[] adds an empty password for a name not seen before, so the row's "userinput" is then
  // empty.
  std::lock_guard<std::mutex> lock(m_lock);
  node.put("userinput", m_wifiPasswords[entry.name]);
  return node;
}

void TovanaMessageListener::BuildDeviceList(ptree& root, const std::vector<DeviceEntry>& receivers,
                                            const std::vector<DeviceEntry>& networks) {
  ptree list;
  const auto append = [&list](ptree node) { list.push_back(std::make_pair(std::string(), std::move(node))); };
  // Row order is: the connected receiver, wired receivers, the preferred receiver, the other
  // receivers, and then the Wi-Fi networks.
  ProjectorSnapshot connected = RemoteControlApi::IsConnected() ? RemoteControlApi::GetCurrentProjector() : nullptr;
  const std::string connectedIp = connected ? IpToString(connected->m_ip) : std::string();
  // The connected receiver's own entry is found by its IP among the receivers.
  const DeviceEntry* current = nullptr;
  if (connected) {
    for (const DeviceEntry& entry : receivers)
      if (EqualsNoCase(entry.address, connectedIp)) {
        current = &entry;
        break;
      }
  }
  int n = 0;
  // When the connected receiver has no entry of its own, its row at index 0 is built directly from
  // the connection's snapshot.
  if (current != nullptr || connected) {
    ptree row;
    if (current != nullptr) {
      row = BuildDeviceEntryNode(*current, 0);
      row.put("currentDevice", "true");
    } else {
      row.put("index", "0");
      row.put("deviceType", ListDeviceType(connected->m_type));
      row.put("connectType", BoolText(!IsDefaultApAddress(connectedIp)));
      row.put("ssid", connected->m_name);
      row.put("ip", connectedIp);
      row.put("password", "false");
      row.put("srcver", connected->m_srcvers);
      {
        std::lock_guard<std::mutex> lock(m_lock);
        row.put("userinput", m_wifiPasswords[connected->m_name]);
      }
      row.put("currentDevice", "true");
    }
    append(std::move(row));
    n = 1;
  }
  // n grows by one for each receiver in each pass, listed or not, so indexes leave gaps. Example:
  // receivers A (wire, connected), B, C (preferred) give rows 0 (A), 4 (C), 6 (B), and the
  // networks start at 8.
  for (const DeviceEntry& entry : receivers) {
    if (&entry != current && IsWireType(entry.type)) append(BuildDeviceEntryNode(entry, n));
    ++n;
  }
  // The preferred receiver is the first non-wired entry whose name equals the saved preferred
  // name, ignoring case.
  const std::string preferredName = PreferredDeviceName();
  const DeviceEntry* preferred = nullptr;
  for (const DeviceEntry& entry : receivers)
    if (!IsWireType(entry.type) && EqualsNoCase(entry.name, preferredName)) {
      preferred = &entry;
      break;
    }
  if (preferred != nullptr) append(BuildDeviceEntryNode(*preferred, n++));
  for (const DeviceEntry& entry : receivers) {
    if (&entry != current && &entry != preferred && !IsWireType(entry.type)) append(BuildDeviceEntryNode(entry, n));
    ++n;
  }
  for (const DeviceEntry& entry : networks) append(BuildDeviceEntryNode(entry, n++));
  root.add_child("DeviceList", list);
}

// For any receiver whose id or hostname matches the preferred one, this records its name. It
// returns true only for a wired receiver while wired auto-connect is on.
bool TovanaMessageListener::IsAutoConnectDevice(const ProjectorInfo& info, const std::string& ipText) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_preferredDeviceId == info.m_deviceId || m_preferredHostname == info.m_hostname)
    m_preferredDeviceName = info.m_name;
  if ((m_modeFlags & kModeWireAutoConnect) == 0 || !IsWireType(info.m_type)) return false;
  LOG_INFO("Found auto connect device: " << info.m_hostname << ":" << ipText);
  m_autoConnectPending = true;
  if (m_autoConnectName != info.m_hostname || IsDefaultApAddress(ipText)) {
    m_autoConnectIp = ipText;
    m_autoConnectName = info.m_hostname;
    m_autoConnectType = info.m_type;
  }
  return true;
}

void TovanaMessageListener::DoAutoConnectDevice() {
  // A stop requested during the delay ends the call before anything is sent.
  if (WaitForStop(kAutoConnectDelay)) return;
  std::string name, type, ip;
  AutoConnectTarget(&name, &type, &ip);
  LOG_INFO("Auto connect to " << name);
  ptree request;
  request.put("id", "Connect");
  request.put("ssid", name);
  request.put("deviceType", type);
  request.put("ip", ip);
  // The request goes back through the page's "main" handler, just as if the page had asked to
  // connect.
  RunMainFrameScript(tovana::GetMainBrowser(), PostBackScript("main", request));
}

void TovanaMessageListener::ResetConnectTarget() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_autoConnectName.clear();
    m_autoConnectType.clear();
    m_autoConnectIp.clear();
    m_joiningSsid.clear();
  }
  // These two are set outside the lock. The mode is reset to wired auto-connect alone.
  m_autoConnectPending = false;
  m_modeFlags = kModeWireAutoConnect;
}

void TovanaMessageListener::SavePreferredDevice() {
  ProjectorSnapshot current = RemoteControlApi::IsConnected() ? RemoteControlApi::GetCurrentProjector() : nullptr;
  // With nothing connected, the empty fields of a default ProjectorInfo are saved as the preferred
  // receiver.
  const ProjectorInfo info = current ? *current : ProjectorInfo();
  IWifiAccess* wifi = Wifi();
  const std::string ssid = wifi != nullptr ? wifi->GetConnectedSsid() : std::string();
  Preferences* preferences = Preferences::GetInstance();
  preferences->Set(true, L"TOVANA_PREFER.USE_DEVICE", L"1");
  preferences->SetUtf8(true, L"TOVANA_PREFER.SSID", ssid);
  preferences->SetUtf8(true, L"TOVANA_PREFER.DEVICE_HOSTNAME", info.m_hostname);
  preferences->SetUtf8(true, L"TOVANA_PREFER.DEVICE_CUSTOMNAME", info.m_name);
  preferences->SetUtf8(true, L"TOVANA_PREFER.DEVICE_ID", info.m_deviceId);
}

void TovanaMessageListener::DoPendingAction() {
  ProjectorSnapshot current = RemoteControlApi::IsConnected() ? RemoteControlApi::GetCurrentProjector() : nullptr;
  if (!current) {
    LOG_ERROR("Projector disappeared");
    return;
  }
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  std::string pending;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // The swap empties the stored action, so each pending action runs at most once.
    pending.swap(m_pendingAction);
  }
  // With no pending action, auto-mirror is checked. An action starting with "setting" opens that
  // receiver's settings as already allowed. Any other text is asked for as a stream method.
  if (pending.empty()) {
    RunCheckAutoMirror(browser);
  } else if (StartsWithNoCase(pending, "setting")) {
    ptree request;
    request.put("id", "setting");
    request.put("ip", IpToString(current->m_ip));
    request.put("ssid", current->m_name);
    request.put("deviceType", current->m_type);
    request.put("allowed", true);
    RunMainFrameScript(browser, PostBackScript("main", request));
  } else {
    ptree request;
    request.put("id", "RequestStream");
    request.put("method", pending);
    RunMainFrameScript(browser, PostBackScript("HostControl", request));
  }
}

// Saved per SSID; BuildDeviceEntryNode puts it in the row's "userinput".
void TovanaMessageListener::SetWifiPassword(const std::string& ssid, const std::string& password) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_wifiPasswords[ssid] = password;
}

void TovanaMessageListener::RunCheckAutoMirror(CefRefPtr<CefBrowser> browser) {
  ptree request;
  request.put("id", "CheckAutoMirror");
  RunMainFrameScript(browser, PostBackScript("HostControl", request));
}

}  // namespace main
