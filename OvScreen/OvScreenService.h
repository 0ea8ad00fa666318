#pragma once
// The screen-share service: one per process, made on first use. It owns the
// screen-share client (ScreenTX), the push link's per-connection secrets, the
// DNS-SD browse of screen-share receivers and this sender's instance name.
// Everyone reaches the client through it: the session hub, the transmitter,
// and the control engine (through IScreenShareLink).
//
// Constructing it opens nothing. The control engine's first use of the
// network starts the browse of "_ovscreen._tcp" (StartBrowse), which then runs
// while the service lives, so that ConnectToDevice finds the receivers it
// names; a browse that could not start (no mDNS daemon) is tried again at the
// next StartBrowse or ConnectToDevice.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HttpServer/IMediaStreamingListener.h"
#include "OvScreen/ScreenTX.h"
#include "receiver/EngineLinks.h"

class BonjourImp;

class OvScreenService final : public IScreenShareLink {
 public:
  static constexpr const char kDefaultInstanceName[] = "TovanaScreen-WIN";

  // Creates the service when there is none.
  static OvScreenService* GetInstance();
  // Ends the client's threads and the browse, then deletes the service; the
  // next GetInstance makes a new one. Nothing may use the old one afterwards.
  static void DestroyInstance();
  ~OvScreenService();
  OvScreenService(const OvScreenService&) = delete;
  OvScreenService& operator=(const OvScreenService&) = delete;

  // Starts the service's browse unless it runs; false when it cannot start.
  bool StartBrowsing();
  void StartBrowse() override { StartBrowsing(); }
  // A copy of the receivers found so far.
  std::vector<ServiceRecord> GetServiceList();
  // A timed browse on the calling thread (replaces the found list).
  bool Browse(int milliseconds);

  // 0 when the receiver of exactly that instance name was found and Connect
  // succeeded; -1 when no such receiver was found; else Connect's result.
  int ConnectToDevice(const std::string& name) override;
  // The control engine's search stop: the service's own browse is not the
  // search's, so it keeps running (the found list stays current).
  void StopBrowse() override {}
  void ClearBrowseCallback() override {}

  // "TovanaScreen-" and the last three characters of the first usable
  // adapter's name (braces removed), or of a fresh UUID's text without one.
  // Made at the first question for the name, since it reads the adapters.
  void BuildInstanceName();
  // The naming rule itself: an adapter name of more than 2 characters, else
  // the UUID text, gives (name, id); false when neither is long enough.
  static bool MakeInstanceName(const std::string& adapterName, const std::string& uuidText, std::string* name,
                               std::string* id);
  std::string InstanceName();

  void SetDisplayListeners(DisplayListenerList* listeners);
  ovscreen::StreamSecrets GetStreamSecrets() const { return m_secrets.Get(); }
  ScreenTX* GetScreenTX() { return m_screenTx.get(); }

  // Forwarders to the client: -1 or false when there is none.
  void AbortRequests();
  void ResumeRequests();
  void EndEarlierRequests();
  int Disconnect();
  int QueryAppInfo();
  bool IsStreaming();
  bool IsH264();
  int Display();
  int StopDisplay();
  void SendH264(const uint8_t* bytes, size_t length);
  // Mode 2 hands the receiver the path as it is (a web address).
  int Play(int mode, const std::wstring& path);
  int Stop();
  int Pause();
  int Resume();
  int Seek(int time);
  int IncreaseVolume();
  int DecreaseVolume();
  // The player's reports reach the listener through the client's running
  // server; false when no server runs (each connection makes a new one).
  bool AddMediaListener(IMediaStreamingListener* listener);
  bool RemoveMediaListener(IMediaStreamingListener* listener);

 private:
  OvScreenService();
  // The browse wrapper, checked against the daemon at first use; a daemon
  // that did not answer is asked again at the next use. Under m_browseLock.
  bool BrowserReady();

  mutable std::mutex m_nameLock;
  std::string m_instanceName = kDefaultInstanceName;  // under m_nameLock
  bool m_nameBuilt = false;                           // under m_nameLock

  SessionSecrets m_secrets;
  std::mutex m_browseLock;
  std::unique_ptr<BonjourImp> m_browser;
  bool m_browserReady = false;  // under m_browseLock
  bool m_browsing = false;      // under m_browseLock
  std::unique_ptr<ScreenTX> m_screenTx;
};
