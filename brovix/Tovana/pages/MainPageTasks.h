#pragma once
// The main page's network tasks: the receiver's idle picture, the firmware
// check and download, the advertisement check and the internet test. Each
// runs off the UI thread: the first three on the listener's OTA and
// advertisement threads, the download and the internet test on threads of
// their own that this object owns and joins.
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cef/cef_browser.h"
#include "core/HttpCurl.h"
#include "platform/event.h"
#include "receiver/ProjectorManager.h"

namespace main {

// The firmware facts the page shows ("updateFW"): the receiver's version,
// the newest offered, and whether an upgrade is offered.
struct FirmwareStatus {
  std::string current = "1";
  std::string latest = "0";
  bool upgrade = false;
};
FirmwareStatus GetFirmwareStatus();
void SetFirmwareStatus(const FirmwareStatus& status);
// Sends "updateFW" with the three values to the main browser.
void SendFirmwareStatus();

// What the tasks reach beyond the engines; the defaults are the program's.
class TaskEnvironment {
 public:
  virtual ~TaskEnvironment() = default;
  // The main window's browser (none while it closes).
  virtual CefRefPtr<CefBrowser> MainBrowser();
  // Opens an http or https address in the user's web browser.
  virtual bool OpenUri(const std::string& uri);
  // Gives the wired adapter's default routes the lowest priority.
  virtual bool LowerWiredRoutes();
};

// The names the tasks read from the settings besides the service addresses.
constexpr wchar_t kInternetProbeFirst[] = L"Tovana.InternetProbe1";
constexpr wchar_t kInternetProbeSecond[] = L"Tovana.InternetProbe2";

// A name from outside usable as a file name in the program's folder:
// [A-Za-z0-9._-]+ without "..".
bool IsBareFileName(const std::string& name);
// The file name a firmware address offers: its path's last part (the whole
// text without "/"), query and fragment left out; "" when it is not bare.
std::string FirmwareFileName(const std::string& url);
// True for an absolute http or https URL with a host.
bool IsWebUrl(const std::string& url);
// The percentage for a progress report: 0 while the total is unknown, else
// the done part truncated and kept within 0 to 100.
int ProgressPercent(double total, double done);

class MainPageTasks {
 public:
  explicit MainPageTasks(std::shared_ptr<TaskEnvironment> environment = std::make_shared<TaskEnvironment>());
  // Stops a running download and the internet test, and joins them.
  ~MainPageTasks();
  // Ends every request of the tasks under way at once, and fails those asked
  // for afterwards; a download stops. For the end of the page: whoever waits
  // for a task then waits no longer than its local work.
  void Stop();
  // What ends the tasks' requests; for the page's other requests that must
  // end with them.
  HttpCancel* requestStop() { return &m_requests; }
  MainPageTasks(const MainPageTasks&) = delete;
  MainPageTasks& operator=(const MainPageTasks&) = delete;

  // The receiver's last OTA report: its content (JSON text), firmware
  // version and vendor.
  void SetOtaReport(const std::string& config, const std::string& firmwareVersion, const std::string& vendor);
  // A receiver connected: the last download no longer counts.
  void ClearFirmwareDownloaded();
  bool firmwareDownloaded();
  std::string firmwareFileUrl();

  // Start gates of the picture task and the firmware check (auto-reset,
  // signalled when free); the tasks signal them when they end.
  platform::Event& imageTaskIdle() { return m_imageTaskIdle; }
  platform::Event& firmwareCheckIdle() { return m_firmwareCheckIdle; }

  // The tasks; each blocks its caller until it ends.
  void GetImage(const ProjectorInfo& info);
  void CheckFWOTA();
  void ShowAds(const std::string& rxOtaVendor);
  // True when done (false when stopped).
  bool TestInternet();

  // "fw_download": downloads the offered firmware on a thread of its own.
  // A press while a download runs stops it; the new download starts once the
  // old thread has ended, unless the old one completed meanwhile.
  bool DownloadFirmware(CefRefPtr<CefBrowser> browser);
  // "mirror": runs TestInternet on a thread of its own (one at a time).
  void StartInternetTest();
  // The progress of the running download, reported to the main browser; a
  // non-zero answer stops the transfer.
  int OnProgress(double dltotal, double dlnow, double ultotal, double ulnow);

 private:
  struct Download;
  void RunDownload(std::shared_ptr<Download> download, std::thread previous);
  bool FetchFirmware(Download& download);
  void SendToPage(CefRefPtr<CefBrowser> browser, const std::string& command, int value, bool withValue);

  const std::shared_ptr<TaskEnvironment> m_environment;

  std::mutex m_mutex;  // the members below
  std::string m_otaConfig;
  std::string m_otaFirmwareVersion;
  std::string m_otaVendor;
  std::string m_firmwareFileUrl;
  std::string m_firmwareMd5;  // the checksum the firmware service gave, lower-case hex; may be empty
  bool m_firmwareDownloaded = false;
  std::shared_ptr<Download> m_download;  // the newest download
  std::shared_ptr<Download> m_running;   // the one transferring now
  std::thread m_downloadThread;          // the newest download's; it joins the one before
  std::thread m_internetThread;
  bool m_internetRunning = false;
  bool m_closing = false;
  // Every request of the tasks; Stop cancels it.
  HttpCancel m_requests;

  platform::Event m_imageTaskIdle{false, true};
  platform::Event m_firmwareCheckIdle{false, true};
};

}  // namespace main
