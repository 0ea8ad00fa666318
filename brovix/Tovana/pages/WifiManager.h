#pragma once
// The Wi-Fi networks around the PC for the main page's device list: scan,
// list, a profile for a network and its password, connect, and three events
// for the page (scan complete, connected with an address, failed with the
// system's reason text).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event.h"
#include "platform/wifi_networks.h"

// Events passed to the sink.
constexpr int kWifiEventConnected = 0;
constexpr int kWifiEventScanComplete = 2;
constexpr int kWifiEventFailed = -1;

// Results of the operations.
enum WifiManagerResult : int {
  kWifiOk = 0,
  kWifiOpenFailed = -1,
  kWifiEnumFailed = -2,
  kWifiNoInterface = -3,
  kWifiListFailed = -4,
  kWifiListEmpty = -5,
  kWifiSetProfileFailed = -6,
  kWifiConnectFailed = -7,
  kWifiDeleteProfileFailed = -8,
  kWifiRegisterFailed = -9,
  kWifiNoService = -11,
};

class WifiManager {
 public:
  using Notify = std::function<void(int code, const std::wstring& text)>;
  // Network name (the SSID's bytes one by one as characters) -> network.
  using NetworkMap = std::map<std::wstring, platform::WifiNetwork>;

  // The process's manager, made (and initialised) on the first call and kept
  // to the end of the process.
  static WifiManager* GetInstance();

  // Takes the Wi-Fi client and runs Initialize.
  explicit WifiManager(std::unique_ptr<platform::WifiNetworks> api);
  // Stops an address wait and closes the client.
  ~WifiManager();
  WifiManager(const WifiManager&) = delete;
  WifiManager& operator=(const WifiManager&) = delete;

  int Initialize();
  int initResult() const { return m_initResult; }
  // Sets the event sink (may be empty); events come on the client's
  // notification thread or the address wait's thread.
  void SetNotify(Notify notify);

  int Scan();
  int GetNetwork(NetworkMap& networks);
  // The SSID bytes of the network the PC is connected to; empty when none.
  std::string GetConnectedSsid();
  // Writes and stores the network's profile with the password (never logged).
  int MakeProfileXml(const platform::WifiNetwork& network, const std::wstring& password);
  int Connect(const platform::WifiNetwork& network);
  int Disconnect();
  int DeleteProfile(const std::wstring& name);
  bool WiFiHasValidIP();
  void NotificationCallback(const platform::WifiNotification& notification);

  // The network name for SSID bytes: each byte one character, at most 32.
  static std::wstring NetworkName(const std::string& ssid);
  // The profile text; the name and the key are escaped for XML here.
  static std::wstring ProfileXml(const std::wstring& name, platform::Dot11AuthAlgorithm auth,
                                 platform::Dot11CipherAlgorithm cipher, bool security, const std::wstring& password);
  static const wchar_t* AuthenticationName(platform::Dot11AuthAlgorithm auth);
  static const wchar_t* EncryptionName(platform::Dot11CipherAlgorithm cipher);
  static const wchar_t* KeyTypeName(platform::Dot11CipherAlgorithm cipher);

  // Polls between looks for an address, and how many looks.
  static constexpr std::chrono::milliseconds kAddressPoll{1000};
  static constexpr int kAddressTries = 30;

 private:
  void SendNotify(int code, const std::wstring& text);
  void WaitForValidIP(const std::wstring& name);
  void StopAddressWait();

  int m_initResult = kWifiOpenFailed;
  std::unique_ptr<platform::WifiNetworks> m_api;
  platform::WifiInterface m_interface;

  std::mutex m_notifyMutex;
  Notify m_notify;

  std::mutex m_waitMutex;  // the address wait below
  std::thread m_addressWait;
  std::shared_ptr<platform::Event> m_addressWaitStop;
  bool m_closing = false;
};
