// The main page's Wi-Fi: the program's Wi-Fi manager unless another access
// was installed.
#include "brovix/Tovana/pages/MainPageWifi.h"

#include <atomic>
#include <mutex>

#include "brovix/Tovana/pages/WifiManager.h"

namespace main {
namespace {

// The Wi-Fi manager as the page sees it. The manager is made at the first
// call, not when the page is: it opens the system's Wi-Fi service.
class WifiManagerAccess : public IWifiAccess {
 public:
  bool IsAvailable() override { return WifiManager::GetInstance()->initResult() == kWifiOk; }
  int Scan() override { return WifiManager::GetInstance()->Scan(); }
  int GetNetwork(std::map<std::wstring, WifiNetwork>* networks) override {
    WifiManager::NetworkMap found;
    const int result = WifiManager::GetInstance()->GetNetwork(found);
    networks->clear();
    for (const auto& [name, network] : found) {
      WifiNetwork entry;
      entry.ssid = network.ssid;
      entry.secured = network.security_enabled;
      entry.connected = network.connected;
      entry.hasProfile = !network.profile_name.empty();
      (*networks)[name] = entry;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_found = std::move(found);
    return result;
  }
  std::string GetConnectedSsid() override { return WifiManager::GetInstance()->GetConnectedSsid(); }
  int MakeProfileXml(const WifiNetwork& network, const std::wstring& password) override {
    return WifiManager::GetInstance()->MakeProfileXml(Found(network), password);
  }
  int Connect(const WifiNetwork& network) override { return WifiManager::GetInstance()->Connect(Found(network)); }
  void SetNotify(std::function<void(int, const std::wstring&)> notify) override {
    WifiManager::GetInstance()->SetNotify(std::move(notify));
  }

 private:
  // The network of the last list with that SSID; a record of the SSID alone
  // when it was not in the list.
  platform::WifiNetwork Found(const WifiNetwork& network) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_found.find(WifiManager::NetworkName(network.ssid));
    if (it != m_found.end()) return it->second;
    platform::WifiNetwork none;
    none.ssid = network.ssid;
    return none;
  }

  std::mutex m_lock;
  WifiManager::NetworkMap m_found;  // under m_lock
};

std::atomic<IWifiAccess*> g_installed{nullptr};

}  // namespace

void SetWifiAccess(IWifiAccess* access) { g_installed = access; }

IWifiAccess* GetWifiAccess() {
  if (IWifiAccess* installed = g_installed.load()) return installed;
  static WifiManagerAccess program;
  return &program;
}

}  // namespace main
