/*
 * Runs the main page's network tasks: fetching the receiver's idle picture, checking for and
 * downloading firmware, checking for an advertisement, and testing whether the internet can be
 * reached. The members that tasks on different threads share are guarded by m_mutex, and the
 * firmware status is guarded by a separate file-scope mutex. Every HTTP request passes m_requests,
 * so Stop can end them all at once. Each new firmware download runs on a thread that first joins
 * the previous download thread, so that only one download writes at a time. Results go to the
 * renderer as "main" process messages whose first argument is the command name.
 */
#include "brovix/Tovana/pages/MainPageTasks.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/UrlProvider.h"
#include "core/BoundedJson.h"
#include "core/HttpCurl.h"
#include "core/Logger.h"
#include "core/NetworkUtil.h"
#include "core/Preferences.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "platform/atomic_file.h"
#include "platform/crypto.h"
#include "platform/url_opener.h"
#include "receiver/RemoteControlApi.h"
#include "session/DisplayCoreApi.h"

namespace main {
namespace {

// Probes of the internet test when the settings name none: two large public
// sites that answer plain HTTP.
constexpr char kDefaultProbeFirst[] = "http://www.google.com/";
constexpr char kDefaultProbeSecond[] = "http://www.bing.com/";

// One lock for the whole process, not one per MainPageTasks, because the firmware status lives at
// file scope.
std::mutex g_statusMutex;
FirmwareStatus g_status;  // under g_statusMutex

// True only when the bounded reader reports no fault; callers still check the value's type
// themselves.
bool ParseJson(const std::string& text, Json::Value* value) {
  return boundedjson::ReadValue(text, value) == boundedjson::Fault::kNone;
}

// A member as text: absent reads as ""; false when it is an array or object.
bool JsonText(const Json::Value& object, const char* key, std::string* out) {
  // An absent member reads as "" and succeeds, so callers that need the member to exist test
  // isMember separately, as GetImage does.
  if (!object.isMember(key)) {
    out->clear();
    return true;
  }
  const Json::Value& value = object[key];
  // On rejection, *out is left as it was. Scalars go through asString, so a number such as 5 reads
  // as "5".
  if (value.isArray() || value.isObject()) return false;
  *out = value.isNull() ? std::string() : value.asString();
  return true;
}

// Every query value goes through this, so a '&' or '=' inside a value cannot start a new
// parameter.
std::string Escaped(const std::string& text) {
  std::string out;
  HttpCurl::UrlEscape(&out, text);
  return out;
}

// Callers treat an empty result as "not set" and substitute their own default, as TestInternet
// does.
std::string Setting(const wchar_t* key) { return WideToUtf8(Preferences::GetInstance()->Get(key)); }

std::string Lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Signals an event when the scope ends.
class SignalOnExit {
 public:
  // Keeps a reference, so the event must outlive this object. The destructor also runs on early
  // returns and on exceptions, which is why the tasks use it to reopen their start gates.
  explicit SignalOnExit(platform::Event& event) : event_(event) {}
  ~SignalOnExit() { event_.Set(); }

 private:
  platform::Event& event_;
};

// Writes two lower-case hex digits per byte, for 32 characters in all, so byte 0x0a gives "0a".
// Lower case matches m_firmwareMd5, which CheckFWOTA lowers.
std::string HexText(const std::array<unsigned char, 16>& digest) {
  std::ostringstream out;
  for (unsigned char byte : digest) out << std::hex << std::setw(2) << std::setfill('0') << int(byte);
  return out.str();
}

// Size of a regular file, -1 when there is none.
long long FileSize(const std::string& path) {
  struct stat info {};
  // Directories and other non-regular files also give -1. An empty file gives 0, which
  // FetchFirmware treats as incomplete.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}

// Flushes the file to the disk before it takes its final name.
bool SyncFile(const std::string& path) {
  // Opened read-only only to obtain a descriptor for fsync.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Returns a copy, so no caller keeps the lock.
FirmwareStatus GetFirmwareStatus() {
  std::lock_guard<std::mutex> lock(g_statusMutex);
  return g_status;
}

void SetFirmwareStatus(const FirmwareStatus& status) {
  std::lock_guard<std::mutex> lock(g_statusMutex);
  g_status = status;
}

namespace {

void SendFirmwareStatusTo(CefRefPtr<CefBrowser> browser) {
  if (!browser) return;
  const FirmwareStatus status = GetFirmwareStatus();
  // The message carries the arguments "updateFW", current, latest and the upgrade flag as a bool,
  // in that order.
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("main");
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetString(0, "updateFW");
  args->SetString(1, status.current);
  args->SetString(2, status.latest);
  args->SetBool(3, status.upgrade);
  browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
}

}  // namespace

void SendFirmwareStatus() { SendFirmwareStatusTo(tovana::GetMainBrowser()); }

CefRefPtr<CefBrowser> TaskEnvironment::MainBrowser() { return tovana::GetMainBrowser(); }

bool TaskEnvironment::OpenUri(const std::string& uri) {
  std::string error;
  const bool ok = platform::OpenInWebBrowser(uri, &error);
  // Only the failure is logged; the result goes back to the caller, and ShowAds ignores it.
  if (!ok) LOG_WARN("Opening the advertisement failed: " << error);
  return ok;
}

bool TaskEnvironment::LowerWiredRoutes() { return NetworkUtil::SetAllRNDISMetricLow(); }

bool IsBareFileName(const std::string& name) {
  // Examples: "fw-1.2_a.bin" passes; "a..b" fails on "..", and "x/y" fails because '/' is not an
  // allowed character.
  if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::string FirmwareFileName(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return IsBareFileName(name) ? name : std::string();
}

bool IsWebUrl(const std::string& url) { return platform::IsWebAddress(url); }

int ProgressPercent(double total, double done) {
  // The negated comparisons also send NaN to 0. Example: total 200 with 50 done gives 25; 199.9
  // done gives 99; 250 done gives 100.
  if (!(total > 0) || !(done > 0)) return 0;
  const double percent = done / total * 100;
  return percent >= 100 ? 100 : static_cast<int>(percent);
}

// Shared by DownloadFirmware, the download's thread and OnProgress (through m_running), so its
// lifetime follows the last shared_ptr.
struct MainPageTasks::Download {
  CefRefPtr<CefBrowser> browser;
  std::string url;
  std::string md5;
  std::string path;           // "" when the address names no usable file
  bool afterRunning = false;  // pressed while another download was unfinished
  platform::Event cancel{true, false};
  double total = 0;       // the size the server announced; the download thread only
  bool finished = false;  // under m_mutex
};

MainPageTasks::MainPageTasks(std::shared_ptr<TaskEnvironment> environment) : m_environment(std::move(environment)) {}

void MainPageTasks::Stop() {
  // Cancelling the requests first makes a blocked HttpGet or HttpGetFile return. The download's
  // cancel flag then makes OnProgress answer non-zero.
  m_requests.Cancel();
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only the newest download is flagged here; an older unfinished one was flagged when a newer
  // press replaced it.
  if (m_download) m_download->cancel.Set();
}

MainPageTasks::~MainPageTasks() {
  Stop();
  // The threads are moved out under the lock and joined outside it, because each thread body takes
  // m_mutex before it ends. Setting m_closing keeps DownloadFirmware and StartInternetTest from
  // starting a new thread after the move.
  std::thread download, internet;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closing = true;
    download = std::move(m_downloadThread);
    internet = std::move(m_internetThread);
  }
  // The newest download joins the ones before it.
  if (download.joinable()) download.join();
  if (internet.joinable()) internet.join();
}

void MainPageTasks::SetOtaReport(const std::string& config, const std::string& firmwareVersion,
                                 const std::string& vendor) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_otaConfig = config;
  m_otaFirmwareVersion = firmwareVersion;
  m_otaVendor = vendor;
}

void MainPageTasks::ClearFirmwareDownloaded() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_firmwareDownloaded = false;
}

bool MainPageTasks::firmwareDownloaded() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_firmwareDownloaded;
}

std::string MainPageTasks::firmwareFileUrl() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_firmwareFileUrl;
}

// Without withValue only the command is sent, as with "internetHelp"; with it an int follows, as
// with "OnProgress" and 25.
void MainPageTasks::SendToPage(CefRefPtr<CefBrowser> browser, const std::string& command, int value, bool withValue) {
  if (!browser) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("main");
  message->GetArgumentList()->SetString(0, command);
  if (withValue) message->GetArgumentList()->SetInt(1, value);
  browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
}

// ---- The idle picture ------------------------------------------------------

void MainPageTasks::GetImage(const ProjectorInfo& info) {
  // Reopens the picture task's gate on every way out of this method.
  SignalOnExit done(m_imageTaskIdle);
  const std::string fileName = info.m_deviceId + ".jpg";
  // The device id ends up in a file name, so an id containing a separator or ".." stops the task
  // before anything is written.
  if (!IsBareFileName(fileName)) {
    LOG_WARN("GetImage with an unusable device id");
    return;
  }
  const std::wstring path = Preferences::GetDataPath(Utf8ToWide(fileName));
  // A picture kept from an earlier session shows while the new one loads.
  DisplayCoreApi::SetIdleImagePath(path);

  std::string config, firmwareVersion;
  {
    // Copied under the lock so the network work below runs without holding m_mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    config = m_otaConfig;
    firmwareVersion = m_otaFirmwareVersion;
  }
  Json::Value ota;
  std::string vendor, mac, ssid, version;
  // All four keys must be present and scalar; if any fails, no request is made.
  if (!ParseJson(config, &ota) || !ota.isObject() || !ota.isMember("vendor") || !ota.isMember("mac_address") ||
      !ota.isMember("softap_ssid") || !ota.isMember("firmware_version") || !JsonText(ota, "vendor", &vendor) ||
      !JsonText(ota, "mac_address", &mac) || !JsonText(ota, "softap_ssid", &ssid) ||
      !JsonText(ota, "firmware_version", &version)) {
    LOG_WARN("GetImage with invalid OTA config for download URL");
    return;
  }
  const std::string url = GetServerUrl<AdverUrl>() + "&version=" + Escaped(firmwareVersion) +
                          "&vendor=" + Escaped(vendor) + "&mac_address=" + Escaped(mac) +
                          "&softap_ssid=" + Escaped(ssid) + "&firmware_version=" + Escaped(version);
  LOG_INFO("Download Lumeno image");
  try {
    std::string response;
    // A non-zero result from the first request ends the task without a log line.
    if (HttpCurl::HttpGet(&response, 10, true, url, ServerTls(), &m_requests) != 0) return;
    LOG_INFO("Get Lumeno image config completed");
    Json::Value reply;
    // The reply must have the shape {"Windows":{"url":"..."}}; anything else is thrown and logged
    // by the handlers below.
    if (!ParseJson(response, &reply) || !reply.isObject() || !reply["Windows"].isObject() ||
        !reply["Windows"]["url"].isString())
      throw std::runtime_error("no picture address");
    std::string picture;
    // The result code is ignored here; an empty body is what counts as failure.
    HttpCurl::HttpGet(&picture, 0, false, reply["Windows"]["url"].asString(), ServerTls(), &m_requests);
    if (picture.empty()) {
      LOG_WARN("Lumeno image download failed");
      return;
    }
    // Replacing atomically means the idle-image path never names a half-written picture.
    if (!platform::ReplaceFileAtomically(WideToUtf8(path), picture, 0644))
      throw std::runtime_error("the picture could not be written");
    DisplayCoreApi::SetIdleImagePath(path);
    LOG_INFO("Download Lumeno image success");
  } catch (const std::exception& e) {
    LOG_WARN("Lumeno image download failed" << e.what());
  } catch (...) {
    LOG_WARN("Lumeno image download failed"
             << "unknown exception");
  }
}

// ---- The firmware check ----------------------------------------------------

void MainPageTasks::CheckFWOTA() {
  // Reopens the firmware check's gate on every way out of this method.
  SignalOnExit done(m_firmwareCheckIdle);
  std::string config;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    config = m_otaConfig;
  }
  LOG_INFO("[FWOTA] Config: " << config);
  // Starts from the stored status, so if the config cannot be parsed, the previous current version
  // is still sent in the request.
  FirmwareStatus status = GetFirmwareStatus();
  std::string vendor, mac;
  Json::Value ota;
  if (!ParseJson(config, &ota) || !ota.isObject()) {
    LOG_ERROR("Parse FW OTA Config failed");
  } else {
    std::string current;
    // Failures are only logged. A member that fails leaves its output unchanged, and the request
    // still goes out.
    if (!JsonText(ota, "vendor", &vendor) || !JsonText(ota, "firmware_version", &current) ||
        !JsonText(ota, "mac_address", &mac)) {
      LOG_ERROR("Parse FW OTA Config failed");
    }
    // The current version changes only when the config holds a scalar firmware_version; otherwise
    // the stored one (initially "1") stays.
    if (ota.isMember("firmware_version") && !ota["firmware_version"].isArray() && !ota["firmware_version"].isObject())
      status.current = current;
  }
  // Stored before the request, so readers see the receiver's version even if the check fails
  // below.
  SetFirmwareStatus(status);

  const std::string url = GetServerUrl<FWOTAUrl>() + "&vendor=" + Escaped(vendor) +
                          "&firmware_version=" + Escaped(status.current) + "&device_id=" + Escaped(mac);
  std::string response;
  HttpCurl::HttpGet(&response, 30, false, url, ServerTls(), &m_requests);
  LOG_INFO("[OTA: " << response << "]");
  Json::Value reply;
  if (response.empty() || !ParseJson(response, &reply) || !reply.isObject()) return;
  if (!reply["ota_info"].isObject()) {
    LOG_ERROR("Get FW file URL failed");
    return;
  }
  try {
    const Json::Value& info = reply["ota_info"];
    std::string fileUrl, md5;
    // Absent entries become "", and both values are stored anyway, so a later DownloadFirmware
    // uses whatever the newest reply gave.
    JsonText(info, "ota_fw_file", &fileUrl);
    JsonText(info, "ota_fw_md5", &md5);
    LOG_INFO("[FWURL]" << fileUrl);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_firmwareFileUrl = fileUrl;
      m_firmwareMd5 = Lower(md5);
    }
    // Only a JSON true counts; a string "true" does not.
    status.upgrade = reply["upgrade"].isBool() && reply["upgrade"].asBool();
    if (!reply.isMember("latest_version") || !JsonText(reply, "latest_version", &status.latest))
      status.latest = status.current;
    // Versions without a dot are compared as numbers of at least 8 digits,
    // padded with zeros at the end; the padded texts are what the page shows.
    if (status.current.find('.') == std::string::npos && status.latest.find('.') == std::string::npos) {
      while (status.current.size() < 8) status.current += '0';
      while (status.latest.size() < 8) status.latest += '0';
      // stoull throws for text that does not start with a digit.
      status.upgrade = std::stoull(status.current) < std::stoull(status.latest);
    }
  } catch (const std::exception& e) {
    // A version that is not a number ends the check.
    LOG_ERROR("FW OTA check failed: " << e.what());
    // Skips the second store and the message, so the stored status keeps only the current version
    // set earlier.
    return;
  }
  SetFirmwareStatus(status);
  SendFirmwareStatusTo(m_environment->MainBrowser());
}

// ---- The advertisement check -----------------------------------------------

void MainPageTasks::ShowAds(const std::string& rxOtaVendor) {
  const ProjectorSnapshot receiver =
      RemoteControlApi::IsConnected() ? RemoteControlApi::GetCurrentProjector() : ProjectorSnapshot();
  if (!receiver) {
    LOG_ERROR("Projector disappeared");
    return;
  }
  Preferences* settings = Preferences::GetInstance();
  // Example: the family setting "Pro" gives app_id "windows_pro".
  const std::string url =
      GetServerUrl<CheckAdURL>() + "&app_id=" + Escaped("windows_" + Lower(Setting(L"Tovana.Family"))) +
      "&app_version=" + Escaped(SysInfo::GetFileVersion()) +
      "&last_time=" + Escaped(Setting(L"Tovana.LasttimeCheckAD")) + "&uuid=" + Escaped(Setting(L"Tovana.UID")) +
      "&os=windows" + "&country=" + Escaped(WideToUtf8(SysInfo::GetCountryCode())) +
      "&rx_ota_vendor=" + Escaped(rxOtaVendor) + "&rx_version=" + Escaped(receiver->m_srcvers) +
      "&rx_device_id=" + Escaped(receiver->m_deviceId);
  std::string response;
  HttpCurl::HttpGet(&response, 30, false, url, ServerTls(), &m_requests);
  Json::Value reply;
  if (response.empty() || !ParseJson(response, &reply) || !reply.isObject()) return;
  const std::string address = reply["url"].isString() ? reply["url"].asString() : std::string();
  // Either a true status or a non-empty url makes the check due.
  const bool due = (reply["status"].isBool() && reply["status"].asBool()) || !address.empty();
  if (!due) return;
  // Stores the current Unix time, which the next check sends as last_time. It is stored even when
  // the address is then refused or empty.
  settings->Set(true, L"Tovana.LasttimeCheckAD", std::to_wstring(SysInfo::GetUnixTime()));
  // Only a web address goes to the desktop's URL opener; anything else could
  // start a program.
  if (IsWebUrl(address))
    m_environment->OpenUri(address);
  else if (!address.empty())
    LOG_WARN("Advertisement address refused: not an http or https URL");
}

// ---- The internet test -----------------------------------------------------

bool MainPageTasks::TestInternet() {
  // Empty settings fall back to the two default probes.
  std::string first = Setting(kInternetProbeFirst), second = Setting(kInternetProbeSecond);
  if (first.empty()) first = kDefaultProbeFirst;
  if (second.empty()) second = kDefaultProbeSecond;
  auto reaches = [this](const std::string& probe, int seconds) {
    std::string body;
    // Only HttpGet's result counts; the body is discarded.
    return HttpCurl::HttpGet(&body, seconds, false, probe, HttpTls(), &m_requests) == 0;
  };
  reaches(first, 5);  // wakes the route up; its answer does not count
  // Short-circuits: the second probe runs only when the first fails.
  if (reaches(first, 5) || reaches(second, 5)) {
    LOG_INFO("Internet available");
    return true;
  }
  if (m_requests.cancelled()) return false;  // the page is going: nothing to change or say
  LOG_INFO("Set RNDIS metric to low priority");
  // After the wired routes are demoted, both probes get a second try with a longer timeout.
  m_environment->LowerWiredRoutes();
  if (reaches(first, 10) || reaches(second, 10)) return true;
  if (m_requests.cancelled()) return false;
  LOG_INFO("Internet still not available");
  // The help prompt is the outcome when nothing answers; true means the test finished, not that
  // the internet was reached.
  SendToPage(m_environment->MainBrowser(), "internetHelp", 0, false);
  return true;
}

void MainPageTasks::StartInternetTest() {
  std::thread finished;
  std::lock_guard<std::mutex> lock(m_mutex);
  // The flag is cleared only by the thread's own last step, which runs under this lock. So when it
  // is clear, the old thread has finished with m_mutex, and the join below cannot wait on it.
  if (m_closing || m_internetRunning) return;  // one test at a time
  finished = std::move(m_internetThread);
  if (finished.joinable()) finished.join();  // it has ended: m_internetRunning is clear
  m_internetRunning = true;
  // The thread clears m_internetRunning under the lock as its final step.
  m_internetThread = std::thread([this] {
    TestInternet();
    std::lock_guard<std::mutex> threadLock(m_mutex);
    m_internetRunning = false;
  });
}

// ---- The firmware download -------------------------------------------------

bool MainPageTasks::DownloadFirmware(CefRefPtr<CefBrowser> browser) {
  LOG_INFO("Start download FW");
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns true without starting anything while the object is being destroyed.
  if (m_closing) return true;
  auto download = std::make_shared<Download>();
  download->browser = browser;
  // The address and checksum are captured at the press, so a later CheckFWOTA does not change this
  // download.
  download->url = m_firmwareFileUrl;
  download->md5 = m_firmwareMd5;
  const std::string name = FirmwareFileName(m_firmwareFileUrl);
  // An empty path is left when the address gives no usable name, and FetchFirmware then fails.
  if (!name.empty()) download->path = WideToUtf8(Preferences::GetDataPath(Utf8ToWide(name)));
  if (m_download && !m_download->finished) {
    // The download before stops; this one waits for its thread to end, so
    // there is never more than one writer.
    download->afterRunning = true;
    m_download->cancel.Set();
  }
  m_download = download;
  // The new thread receives the old thread's handle and joins it first. This chaining lets the
  // destructor wait for every download by joining only the newest.
  m_downloadThread = std::thread(&MainPageTasks::RunDownload, this, download, std::move(m_downloadThread));
  return true;
}

void MainPageTasks::RunDownload(std::shared_ptr<Download> download, std::thread previous) {
  if (previous.joinable()) previous.join();
  bool skip = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The one before completed before it saw the request to stop.
    skip = download->afterRunning && m_firmwareDownloaded;
    // Published so that OnProgress reaches this download's cancel flag and total.
    if (!skip) m_running = download;
  }
  bool ok = false;
  if (!skip) {
    SendToPage(download->browser, "OnProgress", 0, true);
    // A download stopped while waiting for its predecessor never starts its transfer.
    ok = !download->cancel.IsSet() && FetchFirmware(*download);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A failed or cancelled transfer also clears the flag from any earlier success.
    m_firmwareDownloaded = ok;
    m_running.reset();
  }
  if (ok) {
    LOG_INFO("FW Download completed");
    const ProjectorSnapshot receiver =
        RemoteControlApi::IsConnected() ? RemoteControlApi::GetCurrentProjector() : ProjectorSnapshot();
    if (receiver) {
      // An empty address skips the OTA-ready call, but the page still receives 100.
      const std::string address = DisplayCoreApi::SetMediaFile(receiver->m_ip, download->path);
      if (!address.empty()) RemoteControlApi::SetOtaReady(address);
      SendToPage(download->browser, "OnProgress", 100, true);
    } else {
      LOG_ERROR("Projector disappeared");
    }
  } else if (!skip) {
    LOG_INFO("FW Download cancelled");
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // Set last, under the lock that DownloadFirmware reads it with.
  download->finished = true;
}

bool MainPageTasks::FetchFirmware(Download& download) {
  if (download.path.empty()) {
    LOG_ERROR("The firmware address names no usable file");
    return false;
  }
  // The transfer goes to a name of its own and takes the final name only
  // once it is complete and checked.
  const std::string partial = download.path + ".part";
  // Removes a partial file left by an earlier attempt.
  std::remove(partial.c_str());
  const int result = HttpCurl::HttpGetFile(
      download.url, partial, [this](double a, double b, double c, double d) { return OnProgress(a, b, c, d); },
      ServerTls(), &m_requests);
  bool ok = result == 0;
  const long long size = FileSize(partial);
  // Example: an announced 1,048,576 bytes against a 1,000,000-byte file is incomplete. With no
  // announced total, only a non-empty file is required.
  if (ok && (size <= 0 || (download.total > 0 && size != static_cast<long long>(download.total)))) {
    LOG_ERROR("Firmware download incomplete");
    ok = false;
  }
  // An empty checksum skips the check. The whole file is read into memory to hash it.
  if (ok && !download.md5.empty()) {
    std::string contents;
    if (!platform::ReadWholeFile(partial, &contents) ||
        HexText(platform::Md5(contents.data(), contents.size())) != download.md5) {
      LOG_ERROR("Firmware checksum mismatch");
      ok = false;
    }
  }
  // The data is flushed before the rename, so the final name is given to data that is already on
  // disk. A file already at the final name is replaced.
  if (ok && (!SyncFile(partial) || std::rename(partial.c_str(), download.path.c_str()) != 0)) {
    LOG_ERROR("Firmware file could not be stored");
    ok = false;
  }
  if (!ok) std::remove(partial.c_str());
  return ok;
}

int MainPageTasks::OnProgress(double dltotal, double dlnow, double ultotal, double ulnow) {
  // Runs on the download thread, called by HttpGetFile.
  LOG_INFO("[HttpProgress]UP: " << static_cast<long long>(ulnow) << " / " << static_cast<long long>(ultotal)
                                << "    DOWN: " << static_cast<long long>(dlnow) << " / "
                                << static_cast<long long>(dltotal));
  std::shared_ptr<Download> running;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    running = m_running;
  }
  // The announced size is kept for FetchFirmware's size check.
  if (running && dltotal > 0) running->total = dltotal;
  // Reports to the main browser, which may differ from the browser that pressed the button.
  SendToPage(m_environment->MainBrowser(), "OnProgress", ProgressPercent(dltotal, dlnow), true);
  // Answering 1 stops the transfer once the running download's cancel flag is set.
  return running && running->cancel.IsSet() ? 1 : 0;
}

}  // namespace main
