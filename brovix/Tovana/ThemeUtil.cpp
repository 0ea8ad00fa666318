/*
 * Keeps a theme fetched from the receiver on disk and serves its files to pages. FoundThemeServer
 * fetches Theme.json from the current receiver and replaces the stored copy atomically. When the
 * theme is new, its md5 changed, or an earlier download was cut short, it also fetches the
 * pictures named in the three tables, through DownloadThemeImages and DownloadImage, all under one
 * deadline. ScanThemeFolder then rebuilds the name-to-path list that GetThemeFile reads. mutex_
 * guards loaded_, current_, pictures_pending_ and files_, while network and disk work run outside
 * it.
 */
#include "brovix/Tovana/ThemeUtil.h"

#include <curl/curl.h>

#include <atomic>
#include <boost/property_tree/json_parser.hpp>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <sstream>

#include "brovix/Tovana/AppUtil.h"
#include "brovix/browser/page_resource_providers.h"
#include "core/BoundedJson.h"
#include "core/HttpCurl.h"
#include "core/Logger.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "platform/atomic_file.h"
#include "receiver/RemoteControlApi.h"

namespace tovana {
namespace {

// Compared with the Tovana.Family preference ignoring case: only this family may use the theme,
// and it also decides which device key is fetched.
constexpr char kProfessionalFamily[] = "VIRAZAZOV";
constexpr char kThemeFile[] = "Theme.json";
// An image value that stands for no picture.
constexpr wchar_t kImagePlaceholder[] = L"image url";

using Table = std::map<std::wstring, const char*>;  // Theme.json key -> file name

// Each table maps a Theme.json key to the file name the picture is saved under, which is the name
// GetThemeFile later finds it by.
const Table kBackgrounds = {
    {L"main_background", "main_background.png"},
    {L"left_background", "main_background_sidebar.png"},
    {L"left_top_rect_image", "main_blank.png"},
};

// Looked up under discovery_icon and then the receiver's device id; tovana and virazazov both save
// to device_wifi.png.
const Table kDeviceIcons = {
    {L"car", "device_car.png"},
    {L"lite", "device_lite.png"},
    {L"music", "device_music.png"},
    {L"wire", "icon_wire.png"},
    {L"tovana", "device_wifi.png"},
    {L"box", "device_box.png"},
    {L"projector", "device_projector.png"},
    {L"tv", "device_tv.png"},
    {L"dongle", "device_USB.png"},
    {L"virazazov", "device_wifi.png"},
};

const Table kFunctionIcons = {
    {L"ovchannel", "main_ovchannel.png"},
    {L"music", "main_music.png"},
    {L"video", "main_video.png"},
    {L"web", "main_browser.png"},
    {L"wyndisk", "main_wyndisk.png"},
    {L"audio", "main_audio.png"},
    {L"quality", "main_quality.png"},
    {L"compatible", "main_compatible.png"},
    {L"ovboard", "main_ovboard.png"},
    {L"ovboard_guest", "main_ovboard_guest.png"},
    {L"setting", "main_setting.png"},
    {L"comment", "main_comment.png"},
    {L"comment_new", "main_comment_on.png"},
    {L"firmeware_ota", "main_fw_ota.png"},
    {L"firmeware_ota_new", "main_fw_ota_on.png"},
    {L"split_screen", "main_splitscreen.png"},
    {L"ovmirror", "main_ovmirror.png"},
    {L"preference", "main_preference.png"},
    {L"wynview", "main_wynview.png"},
    {L"advanced", "main_advanced.png"},
    {L"update", "main_update.png"},
    {L"tovana_mirror", "main_mirror.png"},
    {L"tovana_extension", "main_extend.png"},
    {L"tovana_off", "main_disconnect.png"},
    {L"tovana_project", "main_project.png"},
    {L"ovkeep", "main_ovkeep.png"},
    {L"ovnote", "main_ovnote.png"},
    {L"volup", "main_volup.png"},
    {L"voldown", "main_voldown.png"},
    {L"tovana_pause", "main_pause.png"},
    {L"tovana_resume", "main_resume.png"},
};

std::string Family() { return WideToUtf8(Preferences::GetInstance()->Get(L"Tovana.Family")); }

// The value under the keys, one level each (keys may hold dots), when it is
// a picture path.
std::optional<std::wstring> ImagePath(const boost::property_tree::wptree& tree,
                                      std::initializer_list<std::wstring> keys) {
  // Walks with find, one child per key, so a key holding '.' is not split as a dotted path would
  // be; e.g. main_background, then image, then landscape holding "/img/bg.png" gives that string.
  const boost::property_tree::wptree* node = &tree;
  for (const std::wstring& key : keys) {
    auto found = node->find(key);
    if (found == node->not_found()) return std::nullopt;
    node = &found->second;
  }
  // A node with children, an empty value or the placeholder counts as no picture, so the caller
  // falls back or skips it.
  if (!node->empty() || node->data().empty() || node->data() == kImagePlaceholder) return std::nullopt;
  return node->data();
}

// Names the theme folder may list: bare file names.
bool IsBareFileName(const std::string& name) {
  // Only letters, digits, '.', '_' and '-' pass, with no ".." anywhere: "main_music.png" passes,
  // while "a..b" and "sub/x.png" fail.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return name.find("..") == std::string::npos;
}

// The scheme (lower case) and host of a URL as libcurl reads it.
bool UrlSchemeAndHost(const std::string& url, std::string* scheme, std::string* host) {
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  bool ok = false;
  char* scheme_part = nullptr;
  char* host_part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme_part, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host_part, 0) == CURLUE_OK) {
    *scheme = scheme_part;
    *host = host_part;
    ok = true;
  }
  curl_free(scheme_part);
  curl_free(host_part);
  curl_url_cleanup(parsed);
  return ok;
}

// True when the URL is http or https on the receiver's own address.
bool IsReceiverUrl(const std::string& url, const ProjectorInfo& receiver) {
  std::string scheme, host;
  if (!UrlSchemeAndHost(url, &scheme, &host)) return false;
  // The host must equal the address as IpToString writes it, so a host name for the same machine
  // does not match; an address of 0 matches nothing.
  return (scheme == "http" || scheme == "https") && receiver.m_ip != 0 && host == IpToString(receiver.m_ip);
}

// The status code of the last response in a header block, 0 without one.
int LastStatus(const std::string& headers) {
  // Reads the number after the first space, e.g. "HTTP/1.1 204 No Content" gives 204; without
  // "HTTP/" or a space it gives 0, which the caller treats as failure.
  if (headers.compare(0, 5, "HTTP/") != 0) return 0;
  const size_t blank = headers.find(' ');
  if (blank == std::string::npos) return 0;
  return std::atoi(headers.c_str() + blank + 1);
}

// GET from the receiver: the body of a 2xx answer, nothing for another
// address, a transport failure, any other status, or once `stop` ends it.
std::optional<std::string> GetFromReceiver(const std::string& url, const ProjectorInfo& receiver, HttpCancel& stop) {
  if (!IsReceiverUrl(url, receiver)) {
    LOG_WARN("not the current receiver's address, not fetched");
    return std::nullopt;
  }
  // Checked first so that, once a download is cut short, each remaining picture returns at once
  // instead of starting a transfer.
  if (stop.cancelled() || stop.expired()) return std::nullopt;
  std::string body, headers;
  HttpCurl::HttpGetWithHeaders(&body, &headers, false, url, {}, HttpTls::ReceiverOnLan(IpToString(receiver.m_ip)),
                               &stop);
  const int status = LastStatus(headers);
  if (status < 200 || status > 299) {
    LOG_WARN("theme request failed, status " << status);
    return std::nullopt;
  }
  return body;
}

// Says in the log why a download ended before it was done, when it did.
void ReportEarlyEnd(const HttpCancel& download, std::chrono::milliseconds limit) {
  if (download.cancelled()) {
    LOG_INFO("theme download stopped");
  } else if (download.expired()) {
    LOG_WARN("theme download ended at its limit of " << limit.count() << " ms");
  }
}

std::mutex g_creation_lock;
std::atomic<ThemeUtil*> g_instance{nullptr};

}  // namespace

ThemeUtil* ThemeUtil::GetInstance() {
  // Double-checked: the acquire load sees a fully built instance, and the second load under the
  // lock keeps two threads from each building one.
  ThemeUtil* instance = g_instance.load(std::memory_order_acquire);
  if (instance) return instance;
  std::lock_guard<std::mutex> lock(g_creation_lock);
  instance = g_instance.load(std::memory_order_relaxed);
  if (!instance) {
    std::string data = WideToUtf8(Preferences::GetDataPath(L""));
    if (!data.empty() && data.back() != '/') data += '/';
    // Without a data path the folder is empty, so every theme read, scan and download finds
    // nothing.
    instance = new ThemeUtil(data.empty() ? std::string() : data + "FWTheme");
    g_instance.store(instance, std::memory_order_release);
  }
  return instance;
}

ThemeUtil::ThemeUtil(std::string folder, std::chrono::milliseconds limit) : folder_(std::move(folder)), limit_(limit) {
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::create_directories(folder_, ignored);
  // Counts as loaded at start only when Theme.json parses and has md5.
  if (auto theme = ReadThemeFile()) {
    current_ = std::move(theme->first);
    loaded_ = true;
  }
  ScanThemeFolder();
}

bool ThemeUtil::GetJSONFile(const std::string& path, boost::property_tree::wptree& tree) {
  try {
    std::string text;
    if (!platform::ReadWholeFile(path, &text)) return false;
    boundedjson::ReadTree(Utf8ToWide(text), &tree);
    return true;
  } catch (...) {
    LOG_WARN("unknown exception");
    return false;
  }
}

std::optional<std::pair<ThemeUtil::Tree, std::wstring>> ThemeUtil::ReadThemeFile() {
  if (folder_.empty()) return std::nullopt;
  Tree tree;
  if (!GetJSONFile(folder_ + "/" + kThemeFile, tree)) return std::nullopt;
  const auto md5 = tree.get_optional<std::wstring>(L"md5");
  // A description without md5 counts as no theme, since md5 decides whether the pictures are
  // fetched again.
  if (!md5) return std::nullopt;
  return std::make_pair(std::move(tree), *md5);
}

void ThemeUtil::ScanThemeFolder() {
  std::map<std::string, std::string> files;
  std::error_code error;
  // An iteration error ends the loop and keeps the names gathered so far.
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // symlink_status looks at the entry itself, so a symbolic link is not listed even when it
    // points at a regular file.
    if (IsBareFileName(name) && it->symlink_status(error).type() == std::filesystem::file_type::regular)
      files.emplace(name, it->path().string());
  }
  // Built unlocked and swapped in under the lock, so GetThemeFile never sees a half-built list.
  std::lock_guard<std::mutex> lock(mutex_);
  files_ = std::move(files);
}

bool ThemeUtil::IsThemeUsable() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_) return false;
  }
  return EqualsNoCase(Family(), kProfessionalFamily);
}

bool ThemeUtil::GetThemeFile(const std::string& name, std::string* data) {
  if (!data || !IsThemeUsable()) return false;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = files_.find(name);
    if (found == files_.end()) return false;
    // The path is copied so that the file is read without holding mutex_.
    path = found->second;
  }
  std::string bytes;
  // An empty file counts as absent, and *data changes only on success.
  if (!platform::ReadWholeFile(path, &bytes) || bytes.empty()) return false;
  *data = std::move(bytes);
  return true;
}

bool ThemeUtil::FoundThemeServer(const std::string& url, HttpCancel* stop) {
  HttpCancel own;
  HttpCancel& download = stop != nullptr ? *stop : own;
  // One deadline covers the description and every picture; a caller's `stop` gets it too.
  download.SetDeadline(HttpCancel::Clock::now() + limit_);
  try {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Cleared first so that pages are not served while the theme is replaced; every early return
      // below leaves it false.
      loaded_ = false;
    }
    if (folder_.empty()) return false;
    if (url.empty()) {
      // Rescanning after the delete empties the listing, so GetThemeFile finds nothing afterwards.
      DeleteFolder(Utf8ToWide(folder_));
      ScanThemeFolder();
      return false;
    }
    // Read before the request so its md5 can be compared, and so its tree can be reused when the
    // receiver does not answer.
    const auto old_theme = ReadThemeFile();
    const ProjectorSnapshot receiver = RemoteControlApi::GetCurrentProjector();
    std::optional<std::string> reply;
    if (receiver) reply = GetFromReceiver(url, *receiver, download);
    Tree downloaded;
    std::wstring md5;
    if (reply) {
      boundedjson::ReadTree(Utf8ToWide(*reply), &downloaded);
      const auto found = downloaded.get_optional<std::wstring>(L"md5");
      // Leaves loaded_ false and writes nothing, even when an older theme is on disk.
      if (!found) return false;
      md5 = *found;
    } else if (!old_theme) {
      ReportEarlyEnd(download, limit_);
      return false;
    }

    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    const Tree& theme = reply ? downloaded : old_theme->first;
    // Only a fresh reply is written; if the write fails, that is logged and the theme is still
    // used from memory.
    if (reply && !platform::ReplaceFileAtomically(folder_ + "/" + kThemeFile, *reply, 0644))
      LOG_WARN("Theme.json not written");
    bool pending = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      loaded_ = true;
      current_ = theme;
      pending = pictures_pending_;
    }
    // Fetch for a first theme, or for a reply whose md5 differs or that follows a cut-short
    // download. E.g. old md5 "a", reply md5 "a" and nothing pending gives no fetch and a false
    // result; a reused old theme never fetches.
    const bool fetch = !old_theme || (reply && (md5 != old_theme->second || pending));
    bool complete = true;
    if (fetch && receiver) {
      DownloadThemeImages(theme, *receiver, download);
      // A cancel or expiry marks the pictures pending, so the next call that gets a reply fetches
      // them again whatever the md5.
      complete = !download.cancelled() && !download.expired();
      std::lock_guard<std::mutex> lock(mutex_);
      pictures_pending_ = !complete;
    }
    ReportEarlyEnd(download, limit_);
    ScanThemeFolder();
    // True when pictures were attempted and not cut off; a single picture that fails does not make
    // it false.
    return fetch && complete;
  } catch (...) {
    LOG_WARN("unknown exception");
    return false;
  }
}

void ThemeUtil::DownloadThemeImages(const Tree& theme, const ProjectorInfo& receiver, HttpCancel& stop) {
  for (const auto& [key, file] : kBackgrounds) {
    // Landscape is tried before default; a key with neither is skipped and its old file stays.
    auto path = ImagePath(theme, {key, L"image", L"landscape"});
    if (!path) path = ImagePath(theme, {key, L"image", L"default"});
    if (path) DownloadImage(*path, file, receiver, stop);
  }
  const std::string family = Family();
  const std::wstring device = Utf8ToWide(receiver.m_deviceId);
  if (theme.find(L"discovery_icon") != theme.not_found()) {
    for (const auto& [key, file] : kDeviceIcons) {
      // For any family other than these two, both keys are fetched, and virazazov, later in the
      // map's order, writes device_wifi.png last.
      if (key == L"tovana" && EqualsNoCase(family, kProfessionalFamily)) continue;
      if (key == L"virazazov" && EqualsNoCase(family, "TOVANA")) continue;
      if (auto path = ImagePath(theme, {L"discovery_icon", device, key})) DownloadImage(*path, file, receiver, stop);
    }
  }
  for (const auto& [key, file] : kFunctionIcons) {
    if (auto path = ImagePath(theme, {L"app_functions", key, L"image"})) DownloadImage(*path, file, receiver, stop);
  }
}

void ThemeUtil::DownloadImage(const std::wstring& path, const std::string& name, const ProjectorInfo& receiver,
                              HttpCancel& stop) {
  // The path is appended to the web root as written, and GetFromReceiver still rejects the result
  // unless it is on the receiver's address.
  const auto picture = GetFromReceiver(receiver.m_webroot + WideToUtf8(path), receiver, stop);
  if (!picture) return;
  // A failed fetch or write leaves any earlier file of that name in place.
  if (!platform::ReplaceFileAtomically(folder_ + "/" + name, *picture, 0644)) LOG_WARN("not written: " << name);
}

void ServeThemeFilesToPages() {
  // The instance is looked up on each request, so the first lookup creates it if nothing did
  // before.
  client::SetThemeFileLookup(
      [](const std::string& name, std::string* data) { return ThemeUtil::GetInstance()->GetThemeFile(name, data); });
}

}  // namespace tovana
