/*
 * Wraps the platform Wi-Fi service for one wireless interface: scanning, listing networks by name,
 * writing a profile that holds the key, connecting, and turning the service's notifications into
 * page events. The constructor opens the service and registers for notifications, and later calls
 * go through m_api and the first interface found then. Notifications arrive in
 * NotificationCallback, which reports scans and failures at once. On a successful connection it
 * starts one background thread that polls for a usable IPv4 address before it reports success or
 * failure. Events reach the one callback set with SetNotify, which is copied under its own lock
 * before each call.
 */
#include "brovix/Tovana/pages/WifiManager.h"

#include <iomanip>

#include "core/Logger.h"
#include "core/string_util.h"

using platform::Dot11AuthAlgorithm;
using platform::Dot11CipherAlgorithm;
using platform::WifiNotification;
using platform::WifiNotificationCode;
using platform::WifiResult;

namespace {

// Indentation placed between the profile's elements; the whitespace between elements carries no
// data.
std::wstring Spaces(size_t count) { return std::wstring(count, L' '); }

// Text for an XML element's content.
std::wstring XmlEscape(const std::wstring& text) {
  // Replaces each of the five XML special characters with its entity and copies every other
  // character, so Tom's & Co becomes Tom&apos;s &amp; Co; both the network name and the key go
  // through it.
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'&':
        out += L"&amp;";
        break;
      case L'<':
        out += L"&lt;";
        break;
      case L'>':
        out += L"&gt;";
        break;
      case L'"':
        out += L"&quot;";
        break;
      case L'\'':
        out += L"&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// What stands in the log for a key.
constexpr wchar_t kHiddenKey[] = L"********";

}  // namespace

// Created on the first call (a function-local static is initialized once, even with concurrent
// callers) and never deleted, so its destructor does not run for this instance.
WifiManager* WifiManager::GetInstance() {
  static WifiManager* instance = new WifiManager(platform::CreateWifiNetworks());
  return instance;
}

// Its result is kept in m_initResult, which only Scan checks; the other methods test m_api alone.
WifiManager::WifiManager(std::unique_ptr<platform::WifiNetworks> api) : m_api(std::move(api)) {
  m_initResult = Initialize();
}

// m_closing is set first, under m_waitMutex, so a notification arriving now cannot start a new
// address wait after StopAddressWait has joined the old one; the service is closed last.
WifiManager::~WifiManager() {
  {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_closing = true;
  }
  StopAddressWait();
  if (m_api) m_api->Close();
}

// Returns the code of the first step that fails, in this order: no service object, open, interface
// list, no interface, notification registration. Only the first interface is used, and
// registration comes last because its callback uses m_interface.
int WifiManager::Initialize() {
  if (!m_api) {
    LOG_WARN("initialize Wi-Fi service failed");
    return kWifiNoService;
  }
  std::string detail;
  if (m_api->Open(&detail) != WifiResult::kOk) {
    LOG_WARN("Wi-Fi service not available: " << detail);
    return kWifiOpenFailed;
  }
  std::vector<platform::WifiInterface> interfaces;
  if (m_api->Interfaces(&interfaces) != WifiResult::kOk) return kWifiEnumFailed;
  if (interfaces.empty()) return kWifiNoInterface;
  m_interface = interfaces.front();
  if (m_api->RegisterNotification([this](const WifiNotification& n) { NotificationCallback(n); }) != WifiResult::kOk)
    return kWifiRegisterFailed;
  LOG_INFO(m_interface.description << ", " << static_cast<int>(m_interface.state));
  return kWifiOk;
}

void WifiManager::SetNotify(Notify notify) {
  std::lock_guard<std::mutex> lock(m_notifyMutex);
  m_notify = std::move(notify);
}

// The callback is copied under the lock and run outside it, so a callback that calls SetNotify
// cannot deadlock and a slow one does not hold up SetNotify.
void WifiManager::SendNotify(int code, const std::wstring& text) {
  Notify notify;
  {
    std::lock_guard<std::mutex> lock(m_notifyMutex);
    notify = m_notify;
  }
  if (notify) notify(code, text);
}

// Any initialization failure is reported as kWifiOpenFailed. The scan call's own result is not
// checked; completion reaches the page as kWifiEventScanComplete.
int WifiManager::Scan() {
  if (m_initResult != kWifiOk) return kWifiOpenFailed;
  m_api->Scan(m_interface.id);  // its outcome arrives as a notification
  return kWifiOk;
}

// Takes at most 32 bytes of the SSID and widens each byte, without decoding, to one wide character
// of the same value; the bytes 'H','i' become L"Hi", and a 40-byte SSID keeps its first 32.
std::wstring WifiManager::NetworkName(const std::string& ssid) {
  std::wstring name;
  for (size_t i = 0; i < ssid.size() && i < 32; ++i) name += static_cast<wchar_t>(static_cast<unsigned char>(ssid[i]));
  return name;
}

// The map is cleared first, so a failure leaves it empty. kWifiListEmpty means the service
// returned no networks at all; a list of only hidden networks gives kWifiOk with an empty map.
int WifiManager::GetNetwork(NetworkMap& networks) {
  networks.clear();
  std::vector<platform::WifiNetwork> list;
  if (!m_api || m_api->AvailableNetworks(m_interface.id, &list) != WifiResult::kOk) return kWifiListFailed;
  if (list.empty()) return kWifiListEmpty;
  for (const auto& network : list) {
    std::wstring name = NetworkName(network.ssid);
    if (name.empty()) continue;                  // hidden networks
    networks.emplace(std::move(name), network);  // the first entry of a name wins
  }
  return kWifiOk;
}

// Returns the raw SSID bytes of the first network marked connected, without going through
// NetworkName; "" on failure or when none is connected.
std::string WifiManager::GetConnectedSsid() {
  std::vector<platform::WifiNetwork> list;
  if (!m_api || m_api->AvailableNetworks(m_interface.id, &list) != WifiResult::kOk) return "";
  for (const auto& network : list)
    if (network.connected) return network.ssid;
  return "";
}

// Any algorithm not listed is written as open.
const wchar_t* WifiManager::AuthenticationName(Dot11AuthAlgorithm auth) {
  switch (auth) {
    case Dot11AuthAlgorithm::kSharedKey:
      return L"shared";
    case Dot11AuthAlgorithm::kWpa:
      return L"WPA";
    case Dot11AuthAlgorithm::kWpaPsk:
      return L"WPAPSK";
    case Dot11AuthAlgorithm::kRsna:
      return L"WPA2";
    case Dot11AuthAlgorithm::kRsnaPsk:
      return L"WPA2PSK";
    default:
      return L"open";
  }
}

// WEP of any key length becomes WEP and CCMP becomes AES; any other cipher is written as none.
const wchar_t* WifiManager::EncryptionName(Dot11CipherAlgorithm cipher) {
  switch (cipher) {
    case Dot11CipherAlgorithm::kWep40:
    case Dot11CipherAlgorithm::kWep104:
    case Dot11CipherAlgorithm::kWep:
      return L"WEP";
    case Dot11CipherAlgorithm::kTkip:
      return L"TKIP";
    case Dot11CipherAlgorithm::kCcmp:
      return L"AES";
    default:
      return L"none";
  }
}

// WEP keys are written as networkKey, and every other cipher's key as passPhrase.
const wchar_t* WifiManager::KeyTypeName(Dot11CipherAlgorithm cipher) {
  switch (cipher) {
    case Dot11CipherAlgorithm::kWep40:
    case Dot11CipherAlgorithm::kWep104:
    case Dot11CipherAlgorithm::kWep:
      return L"networkKey";
    default:
      return L"passPhrase";
  }
}

// Builds the profile on one line, with runs of spaces for indentation. The escaped name is both
// the profile's name and the SSID, so Connect can find this profile under the SSID. The sharedKey
// block is present only when security is on; with it off the password is ignored.
std::wstring WifiManager::ProfileXml(const std::wstring& name, Dot11AuthAlgorithm auth, Dot11CipherAlgorithm cipher,
                                     bool security, const std::wstring& password) {
  std::wstring sharedKey;
  if (security) {
    sharedKey = L"<sharedKey>" + Spaces(34) + L"<keyType>" + KeyTypeName(cipher) + L"</keyType>" + Spaces(34) +
                L"<protected>false</protected>" + Spaces(34) + L"<keyMaterial>" + XmlEscape(password) +
                L"</keyMaterial>" + Spaces(30) + L"</sharedKey>";
  }
  const std::wstring escapedName = XmlEscape(name);
  return L"<?xml version=\"1.0\"?>" + Spaces(31) +
         L"<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">" + Spaces(35) + L"<name>" +
         escapedName + L"</name>" + Spaces(35) + L"<SSIDConfig>" + Spaces(39) + L"<SSID>" + Spaces(43) + L"<name>" +
         escapedName + L"</name>" + Spaces(39) + L"</SSID>" + Spaces(35) + L"</SSIDConfig>" + Spaces(35) +
         L"<connectionType>ESS</connectionType>" + Spaces(35) + L"<MSM>" + Spaces(39) + L"<security>" + Spaces(43) +
         L"<authEncryption>" + Spaces(47) + L"<authentication>" + AuthenticationName(auth) + L"</authentication>" +
         Spaces(47) + L"<encryption>" + EncryptionName(cipher) + L"</encryption>" + Spaces(47) +
         L"<useOneX>false</useOneX>" + Spaces(43) + L"</authEncryption>" + Spaces(43) + sharedKey + Spaces(39) +
         L"</security>" + Spaces(35) + L"</MSM>" + Spaces(31) + L"</WLANProfile>";
}

// The profile is built twice: the logged copy has kHiddenKey in place of the password, so the key
// never reaches the log, and only the copy with the real key goes to SetProfile.
int WifiManager::MakeProfileXml(const platform::WifiNetwork& network, const std::wstring& password) {
  const std::wstring name = NetworkName(network.ssid);
  const std::wstring profile = ProfileXml(name, network.auth, network.cipher, network.security_enabled, password);
  // The log shows the profile with the key hidden.
  LOG_INFO("\n\n"
           << WideToUtf8(ProfileXml(name, network.auth, network.cipher, network.security_enabled, kHiddenKey))
           << "\n\n");
  if (!m_api || m_api->SetProfile(m_interface.id, WideToUtf8(profile), true) != WifiResult::kOk)
    return kWifiSetProfileFailed;
  return kWifiOk;
}

int WifiManager::Connect(const platform::WifiNetwork& network) {
  // The desktop's own saved connection when it has one (it may be named
  // anything), else the profile this program stored under the SSID.
  const std::string profile =
      network.profile_name.empty() ? WideToUtf8(NetworkName(network.ssid)) : network.profile_name;
  if (!m_api || m_api->Connect(m_interface.id, profile, network.bss_type) != WifiResult::kOk) return kWifiConnectFailed;
  return kWifiOk;
}

// A failed disconnect reports kWifiConnectFailed, the same code as a failed connect.
int WifiManager::Disconnect() {
  if (!m_api || m_api->Disconnect(m_interface.id) != WifiResult::kOk) return kWifiConnectFailed;
  return kWifiOk;
}

int WifiManager::DeleteProfile(const std::wstring& name) {
  if (!m_api || m_api->DeleteProfile(m_interface.id, WideToUtf8(name)) != WifiResult::kOk)
    return kWifiDeleteProfileFailed;
  return kWifiOk;
}

bool WifiManager::WiFiHasValidIP() {
  std::string address, gateway;
  if (!m_api || m_api->Ipv4Address(m_interface.id, &address, &gateway) != WifiResult::kOk) return false;
  if (!address.empty() && address != "0.0.0.0" && address.rfind("169.254", 0) != 0 && !gateway.empty()) {
    LOG_INFO("==========================================");
    LOG_INFO("Interface: " << m_interface.id << " [" << address << "] Gateway=" << gateway);
    LOG_INFO(" Description: " << m_interface.description);
    return true;
  }
  LOG_INFO("WiFi not get valid IP");
  return false;
}

// Scan completion is reported at once. A successful connection reports nothing yet and starts the
// address wait. A connection that completes without success, or an attempt that fails, reports
// kWifiEventFailed with the reason's text. Other codes are ignored, and any exception is logged
// here so that none leaves the callback.
void WifiManager::NotificationCallback(const WifiNotification& notification) {
  try {
    LOG_INFO(notification.profile_name << ", " << std::hex << notification.reason);
    const std::wstring reasonText = Utf8ToWide(platform::WifiReasonText(notification.reason));
    const std::wstring name = Utf8ToWide(notification.profile_name);
    bool dropProfile = false;
    switch (notification.code) {
      case WifiNotificationCode::kScanComplete:
        SendNotify(kWifiEventScanComplete, L"");
        return;
      case WifiNotificationCode::kConnectionComplete:
        if (notification.reason == platform::kWifiReasonSuccess) {
          WaitForValidIP(name);
          return;
        }
        // Among connections that complete without success, only the no-secrets reason drops the
        // profile.
        dropProfile = notification.reason == platform::kWifiReasonNoSecrets;
        break;
      case WifiNotificationCode::kConnectionAttemptFailed:
        dropProfile = true;
        break;
      default:
        return;
    }
    // A refused key is not kept for the next attempt.
    if (dropProfile) {
      // The disconnect's result is not checked, and deletion is skipped when the notification
      // names no profile.
      m_api->Disconnect(m_interface.id);
      if (!name.empty()) DeleteProfile(name);
    }
    SendNotify(kWifiEventFailed, reasonText);
  } catch (...) {
    LOG_ERROR("WifiManager::NotificationCallback exeception");
  }
}

// Sets the stop event so that the waiting thread returns at its next wait, then joins it. The
// thread's own code takes m_notifyMutex, not m_waitMutex, while this join runs under m_waitMutex.
// Does nothing when no wait has started.
void WifiManager::StopAddressWait() {
  std::lock_guard<std::mutex> lock(m_waitMutex);
  if (m_addressWaitStop) m_addressWaitStop->Set();
  if (m_addressWait.joinable()) m_addressWait.join();
  m_addressWaitStop.reset();
}

// Allows one wait at a time: any earlier wait is stopped first. m_closing is checked under
// m_waitMutex, so no wait starts once the destructor has begun. The thread holds its own reference
// to the stop event, which keeps the event alive after StopAddressWait resets the member.
void WifiManager::WaitForValidIP(const std::wstring& name) {
  StopAddressWait();
  std::lock_guard<std::mutex> lock(m_waitMutex);
  if (m_closing) return;
  auto stop = std::make_shared<platform::Event>(true, false);
  m_addressWaitStop = stop;
  m_addressWait = std::thread([this, stop, name] {
    // Up to kAddressTries looks, each after a wait of kAddressPoll on the stop event. A set event
    // ends the thread with no event sent, and success sends the notification's profile name.
    for (int i = 0; i < kAddressTries; ++i) {
      if (stop->Wait(kAddressPoll)) return;
      if (WiFiHasValidIP()) {
        SendNotify(kWifiEventConnected, name);
        return;
      }
    }
    // No address after all the looks: the connection is of no use to the page.
    SendNotify(kWifiEventFailed, Utf8ToWide(platform::WifiReasonText(platform::kWifiReasonNoAddress)));
  });
}
