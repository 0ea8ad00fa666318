/*
 * Builds the JSON documents sent to a receiver from templates filled with this machine's facts and
 * the stored receiver state. It also posts the application information and subtitle files to the
 * receiver's upload path. State is set by the control engine and read only as a whole copy under
 * m_lock, so an upload sees one consistent base URL. Each upload keeps its HttpCancel in the list
 * for its kind for its whole life through the Upload guard. StopUploads cancels every listed
 * upload and counts a stop, and uploads that begin while a stop holds start already cancelled.
 */
#include "session/CloudInfo.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include <boost/property_tree/ptree.hpp>

#include "core/DeviceInfoReport.h"
#include "core/HttpCurl.h"
#include "core/JsonTemplates.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"

namespace pt = boost::property_tree;

namespace {

using deviceinfo::ParseTree;
using deviceinfo::WriteTree;

// This computer's MAC address, read at the time of use.
std::string LocalMacAddress() {
  std::string name, ip, mac;
  // Adapter index 0 is queried, and only its MAC is kept.
  SysInfo::GetLocalAdapter(name, ip, mac, 0);
  return mac;
}

std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills a caller-owned struct, so concurrent upload threads do not share the result.
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &local);
  return text;
}

}  // namespace

CloudInfo::State CloudInfo::GetState() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_state;
}

void CloudInfo::SetCloudBaseUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_state.cloudBaseUrl = url;
}

void CloudInfo::SetReceiver(const ReceiverFacts& receiver) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_state.receiver = receiver;
}

void CloudInfo::SetReceiverBaseUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_state.receiver.baseUrl = url;
}

std::string CloudInfo::BuildAppInfo() {
  pt::ptree tree;
  // A template that fails to parse yields an empty document rather than a partial one.
  if (!ParseTree(kDeviceInfoTemplate, &tree)) return std::string();
  // Language and country are joined by a hyphen, then converted from wide text to UTF-8.
  tree.put("language", WideToUtf8(SysInfo::GetLanguageCode() + L"-" + SysInfo::GetCountryCode()));
  tree.put("manufacturer", WideToUtf8(SysInfo::GetManufacturer()));
  tree.put("model", WideToUtf8(SysInfo::GetProductName()));
  tree.put("mac_address", LocalMacAddress());
  tree.put("time", LocalTimeText());
  return WriteTree(tree);
}

std::string CloudInfo::BuildDeviceInfo() {
  SysInfo screen;
  return deviceinfo::BuildUsageStatistics(LocalMacAddress(), screen.screenWidth, screen.screenHeight);
}

std::string CloudInfo::BuildReceiverInfo(const std::string& webVideoJson) {
  pt::ptree tree, webVideo;
  if (!ParseTree(kAppOsTypeTemplate, &tree) || !ParseTree(webVideoJson, &webVideo)) return std::string();
  // One copy, so both receiver fields come from the same state.
  State state = GetState();
  tree.put("dongle_mac_address", state.receiverMacAddress);
  tree.put("firmware_version", state.receiverFirmwareVersion);
  tree.put("app_mac_address", LocalMacAddress());
  tree.put("app_version", SysInfo::GetFileVersion());
  // The parsed web video document is nested as a child tree, not stored as a string.
  tree.add_child("web_video", webVideo);
  return WriteTree(tree);
}

std::string CloudInfo::EncryptText(const std::string& text) { return deviceinfo::EncryptText(text); }

std::string CloudInfo::WrapEncryptedData(const std::string& text) { return deviceinfo::WrapEncryptedData(text); }

// One upload, listed with those of its kind from its start, before it builds
// or reads what it posts, to the end of its post: a stop finds it in either
// step. Begun while a stop holds, it is cancelled at once.
class CloudInfo::Upload {
 public:
  Upload(CloudInfo& info, Uploads kind) : m_info(info), m_kind(kind) {
    std::lock_guard<std::mutex> lock(m_info.m_uploadsLock);
    UnderWay& underWay = m_info.UploadsOf(m_kind);
    // A stop in force cancels the upload before it begins, so its post fails at once.
    if (underWay.stops > 0) m_cancel.Cancel();
    underWay.uploads.push_back(&m_cancel);
  }
  ~Upload() {
    std::lock_guard<std::mutex> lock(m_info.m_uploadsLock);
    std::vector<HttpCancel*>& uploads = m_info.UploadsOf(m_kind).uploads;
    // The entry is present because the constructor added it under the same lock and only this
    // destructor removes it.
    uploads.erase(std::find(uploads.begin(), uploads.end(), &m_cancel));
  }
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  HttpCancel* cancel() { return &m_cancel; }

 private:
  CloudInfo& m_info;
  const Uploads m_kind;
  HttpCancel m_cancel;
};

CloudInfo::UnderWay& CloudInfo::UploadsOf(Uploads kind) {
  return kind == Uploads::kAppInfo ? m_appInfoUploads : m_subtitleUploads;
}

void CloudInfo::StopUploads(Uploads kind) {
  std::lock_guard<std::mutex> lock(m_uploadsLock);
  UnderWay& underWay = UploadsOf(kind);
  // Stops nest: two StopUploads need two ResumeUploads before new uploads run uncancelled.
  ++underWay.stops;
  // Cancels only the uploads listed now; a cancel stays set, so a later resume does not revive
  // them.
  for (HttpCancel* cancel : underWay.uploads) cancel->Cancel();
}

void CloudInfo::ResumeUploads(Uploads kind) {
  std::lock_guard<std::mutex> lock(m_uploadsLock);
  UnderWay& underWay = UploadsOf(kind);
  // Never goes below zero, so a resume without a matching stop is ignored.
  if (underWay.stops > 0) --underWay.stops;
}

void CloudInfo::UploadThread() {
  // Registered before the content is built, so a stop during the build also cancels the post.
  Upload upload(*this, Uploads::kAppInfo);
  std::string content = BuildAppInfo();
  HttpCurl::HttpPostBuffer(GetState().receiver.baseUrl + kUploadPath, "appInfo.json", content, HttpTls(),
                           upload.cancel());
}

void CloudInfo::UploadSubtitle(const std::wstring& path) {
  Upload upload(*this, Uploads::kSubtitles);
  std::string url = GetState().receiver.baseUrl + kUploadPath;
  std::string narrowPath = WideToUtf8(path);
  // Example: a path ending in film.srt gives ".srt" and the posted name ovsubtitle.srt.
  size_t dot = narrowPath.rfind('.');
  std::string content;
  std::ifstream in(narrowPath, std::ios::binary);
  // A file that cannot be opened leaves the content empty.
  if (in) content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Checked after the read, while the upload is still registered; a path with no '.' posts
  // nothing.
  if (dot == std::string::npos) return;
  HttpCurl::HttpPostBuffer(url, "ovsubtitle" + narrowPath.substr(dot), content, HttpTls(), upload.cancel());
}
