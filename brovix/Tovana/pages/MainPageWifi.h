#pragma once
// What the main page needs of the PC's Wi-Fi: the visible networks, the one
// the PC is on, a scan, a profile for a secured network, and joining one.
// The program's Wi-Fi manager serves it unless another access is installed;
// where Wi-Fi is not usable the page lists no Wi-Fi rows and answers a Wi-Fi
// request as a function that is not available.
#include <functional>
#include <map>
#include <string>

namespace main {

// One visible network as the page needs it.
struct WifiNetwork {
  std::string ssid;         // UTF-8, as the network announces it
  bool secured = false;     // the network asks for a key
  bool hasProfile = false;  // a profile (and so a key) is stored for it
  bool connected = false;   // the PC is on this network
};

class IWifiAccess {
 public:
  virtual ~IWifiAccess() = default;
  // True when the Wi-Fi layer is usable.
  virtual bool IsAvailable() = 0;
  // Starts a scan; its end is reported as event 2.
  virtual int Scan() = 0;
  // The visible networks by name (wide text of the SSID), first of a name
  // kept; 0 on success.
  virtual int GetNetwork(std::map<std::wstring, WifiNetwork>* networks) = 0;
  // The SSID of the network the PC is on, "" when none.
  virtual std::string GetConnectedSsid() = 0;
  // Stores a profile with the password for the network; 0 on success.
  virtual int MakeProfileXml(const WifiNetwork& network, const std::wstring& password) = 0;
  // Joins the network; the outcome arrives as event 0 or -1.
  virtual int Connect(const WifiNetwork& network) = 0;
  // Where the events go: 2 scan complete, 0 connected with a usable address
  // (text: the network), -1 failed (text: the reason; a join that gets no
  // usable address in time has failed too). Events come from any thread.
  virtual void SetNotify(std::function<void(int code, const std::wstring& text)> notify) = 0;
};

// Installs another Wi-Fi access (null: the program's Wi-Fi manager again); it
// must outlive the pages that use it.
void SetWifiAccess(IWifiAccess* access);
// The installed access, else the program's Wi-Fi manager (made at its first
// use, which opens the system's Wi-Fi service).
IWifiAccess* GetWifiAccess();

}  // namespace main
