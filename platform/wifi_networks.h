#pragma once
// The PC's Wi-Fi: its interfaces, the networks they see, the stored profiles
// and the connection, with notifications of scans and connection outcomes.
// Profiles are written as WLAN profile XML (the schema's version 1); the
// Linux implementation keeps them as NetworkManager connections and talks to
// the daemon over a private system-bus connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// 802.11 numbers as WLAN profiles and network lists use them.
enum class Dot11BssType : uint32_t { kInfrastructure = 1, kIndependent = 2, kAny = 3 };

enum class Dot11AuthAlgorithm : uint32_t {
  kOpen = 1,
  kSharedKey = 2,
  kWpa = 3,
  kWpaPsk = 4,
  kWpaNone = 5,
  kRsna = 6,
  kRsnaPsk = 7,
  kWpa3Sae = 9,
};

enum class Dot11CipherAlgorithm : uint32_t {
  kNone = 0,
  kWep40 = 1,
  kTkip = 2,
  kCcmp = 4,
  kWep104 = 5,
  kWep = 0x101,
};

enum class WifiInterfaceState : uint32_t {
  kNotReady = 0,
  kConnected = 1,
  kAdHocNetworkFormed = 2,
  kDisconnecting = 3,
  kDisconnected = 4,
  kAssociating = 5,
  kDiscovering = 6,
  kAuthenticating = 7,
};

// One Wi-Fi interface of the PC.
struct WifiInterface {
  std::string id;           // stands for the interface (the daemon's device object)
  std::string description;  // the adapter as the system names it
  WifiInterfaceState state = WifiInterfaceState::kNotReady;
};

// One network a scan found.
struct WifiNetwork {
  std::string ssid;  // the SSID's bytes as broadcast (0 to 32); empty for a hidden network
  Dot11BssType bss_type = Dot11BssType::kInfrastructure;
  bool security_enabled = false;
  Dot11AuthAlgorithm auth = Dot11AuthAlgorithm::kOpen;
  Dot11CipherAlgorithm cipher = Dot11CipherAlgorithm::kNone;
  uint32_t signal_quality = 0;  // 0 to 100
  bool connected = false;       // the interface is connected to it
  // The name of a stored profile for the network (one whose SSID is the
  // network's, whatever it is called); empty when none is stored.
  std::string profile_name;
};

// What a notification tells; the numbers are those of the WLAN auto-config
// notifications.
enum class WifiNotificationCode : int {
  kScanComplete = 7,
  kConnectionComplete = 10,
  kConnectionAttemptFailed = 11,
};

struct WifiNotification {
  WifiNotificationCode code = WifiNotificationCode::kScanComplete;
  std::string profile_name;  // the profile being connected (UTF-8); empty for scans
  uint32_t reason = 0;       // 0 on success; else the daemon's reason code (WifiNetworks::ReasonText)
};

// The reasons the daemon gives that callers act on.
constexpr uint32_t kWifiReasonSuccess = 0;
constexpr uint32_t kWifiReasonNoAddress = 5;  // no usable IPv4 address came
constexpr uint32_t kWifiReasonNoSecrets = 7;  // the key was refused or none was given

// Outcomes of the operations.
enum class WifiResult {
  kOk,
  kNotOpen,         // Open has not succeeded
  kNoService,       // the system bus or the Wi-Fi service cannot be reached
  kNoInterface,     // the interface is not there
  kNotFound,        // no such profile
  kInvalidProfile,  // the profile text cannot be read or describes no usable network
  kRefused,         // the service refused the request
  kTimedOut,        // the service did not answer in time
};

class WifiNetworks {
 public:
  using Listener = std::function<void(const WifiNotification&)>;
  virtual ~WifiNetworks() = default;

  // Opens the client (WlanOpenHandle); `detail` gets the reason of a failure.
  virtual WifiResult Open(std::string* detail) = 0;
  // Closes it (WlanCloseHandle); notifications stop before it returns.
  virtual void Close() = 0;
  // The Wi-Fi interfaces (WlanEnumInterfaces).
  virtual WifiResult Interfaces(std::vector<WifiInterface>* out) = 0;
  // Notifications go to the listener on a thread of the client's own, one at
  // a time, and it may call back into the client (WlanRegisterNotification).
  virtual WifiResult RegisterNotification(Listener listener) = 0;
  // Starts a scan; its end arrives as kScanComplete (WlanScan).
  virtual WifiResult Scan(const std::string& interface) = 0;
  // The networks the interface sees, one entry per access point, in the
  // daemon's order (WlanGetAvailableNetworkList).
  virtual WifiResult AvailableNetworks(const std::string& interface, std::vector<WifiNetwork>* out) = 0;
  // Stores a profile given as WLAN profile XML, replacing one of the same
  // name when `overwrite` (WlanSetProfile).
  virtual WifiResult SetProfile(const std::string& interface, const std::string& profile_xml, bool overwrite) = 0;
  // Removes the profile of that name (WlanDeleteProfile).
  virtual WifiResult DeleteProfile(const std::string& interface, const std::string& profile_name) = 0;
  // Connects with the stored profile of that name; the outcome arrives as a
  // notification (WlanConnect).
  virtual WifiResult Connect(const std::string& interface, const std::string& profile_name, Dot11BssType bss_type) = 0;
  // Ends the interface's connection (WlanDisconnect).
  virtual WifiResult Disconnect(const std::string& interface) = 0;
  // The interface's state (WlanQueryInterface, interface state).
  virtual WifiResult QueryState(const std::string& interface, WifiInterfaceState* state) = 0;
  // The interface's first IPv4 address and gateway as dotted texts, empty
  // when it has none.
  virtual WifiResult Ipv4Address(const std::string& interface, std::string* address, std::string* gateway) = 0;
};

// A sentence for a reason code (WlanReasonCodeToString).
std::string WifiReasonText(uint32_t reason);

// The client over NetworkManager.
std::unique_ptr<WifiNetworks> CreateWifiNetworks();

}  // namespace platform
