#pragma once
// The theme a receiver of the professional family may offer: a description
// (Theme.json) and the pictures it names, fetched from the receiver into the
// theme folder and served to the pages in place of the built-in pictures.
//
// The receiver's theme server and its pictures are the receiver's own: every
// request goes to the current receiver's address (its self-signed
// certificate accepted for that address only), follows no redirect, and
// counts only with a 2xx answer. Files are replaced atomically, so a page
// reading a picture while a download runs gets the old file or the new one.
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/HttpCurl.h"
#include "receiver/ProjectorManager.h"

namespace tovana {

class ThemeUtil {
 public:
  // How long one download (the description and every picture) may take in
  // all. It runs on the control engine's loop, which every window's search
  // and control share: a receiver that does not answer holds them no longer.
  static constexpr std::chrono::seconds kDownloadLimit{5};

  // The program's store over the data folder's "FWTheme", made on first use
  // (from any thread) and never destroyed.
  static ThemeUtil* GetInstance();

  // A store over `folder`: creates it, reads its Theme.json and lists its
  // files. Its downloads end after `limit`.
  explicit ThemeUtil(std::string folder, std::chrono::milliseconds limit = kDownloadLimit);
  ThemeUtil(const ThemeUtil&) = delete;
  ThemeUtil& operator=(const ThemeUtil&) = delete;

  // The receiver reported its theme server at `url`. True when new pictures
  // were fetched: the first theme, or a theme whose "md5" changed. An empty
  // URL deletes the theme. A server that cannot be reached keeps the theme
  // on disk; a reply without "md5" leaves the theme unloaded until a later
  // call succeeds. The download ends at its limit, or at once when `stop`
  // (given by the caller, who may cancel it from another thread) is
  // cancelled; pictures it did not get then are fetched again by the next
  // call that reaches the server, whatever the "md5".
  bool FoundThemeServer(const std::string& url, HttpCancel* stop = nullptr);

  // A fresh copy of the theme file `name` (a bare file name listed in the
  // folder), only while the theme is usable. False for a name not listed, or
  // a file that is missing, empty or unreadable.
  bool GetThemeFile(const std::string& name, std::string* data);

  // A theme is loaded and Tovana.Family is the professional family (any case).
  bool IsThemeUsable();

  // Parses the UTF-8 JSON file into the tree; false (logged) when it cannot.
  static bool GetJSONFile(const std::string& path, boost::property_tree::wptree& tree);

  const std::string& folder() const { return folder_; }

 private:
  using Tree = boost::property_tree::wptree;

  // Theme.json's tree and "md5", when the file has one.
  std::optional<std::pair<Tree, std::wstring>> ReadThemeFile();
  void ScanThemeFolder();
  // Fetches the pictures the tree names from the receiver's web root.
  void DownloadThemeImages(const Tree& theme, const ProjectorInfo& receiver, HttpCancel& stop);
  // Fetches one picture into the theme folder's file `name`.
  void DownloadImage(const std::wstring& path, const std::string& name, const ProjectorInfo& receiver,
                     HttpCancel& stop);

  const std::string folder_;
  const std::chrono::milliseconds limit_;
  std::mutex mutex_;  // guards the members below
  Tree current_;
  bool loaded_ = false;
  // A download was cut short: the pictures on disk may be older than the
  // description.
  bool pictures_pending_ = false;
  std::map<std::string, std::string> files_;  // file name -> full path
};

// Hands the program's theme store to the pages' theme file provider; called
// once at start-up.
void ServeThemeFilesToPages();

}  // namespace tovana
