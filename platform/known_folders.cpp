/*
 * Finds the user's configuration and cache folders after the XDG rules, and makes or checks
 * folders meant for private data. An absolute XDG variable wins. Otherwise the folder is home plus
 * a fixed subfolder, where home is $HOME or the password database entry. "" means no folder could
 * be found.
 */
#include "platform/known_folders.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {
namespace {

std::string HomeFolder() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  // A fixed 16 KiB buffer for the entry; if getpwuid_r needs more it fails and the home counts as
  // unknown.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "";
}

std::string XdgFolder(const char* variable, const char* fallback) {
  const char* value = getenv(variable);
  // Relative values are invalid by the XDG rules and are ignored.
  if (value != nullptr && value[0] == '/') return value;
  const std::string home = HomeFolder();
  return home.empty() ? "" : home + "/" + fallback;
}

}  // namespace

std::string UserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string UserCacheFolder() { return XdgFolder("XDG_CACHE_HOME", ".cache"); }

bool MakeFolder(const std::string& path) {
  if (path.empty()) return false;
  if (mkdir(path.c_str(), 0700) == 0) return true;
  struct stat info {};
  // errno is tested before stat can change it; stat follows links, so a link to an existing folder
  // also counts.
  return errno == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

FolderTrust CheckPrivateFolder(const std::string& path) {
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return FolderTrust::kMissing;
  if (!S_ISDIR(info.st_mode)) return FolderTrust::kNotAFolder;
  if (info.st_uid != geteuid()) return FolderTrust::kOtherOwner;
  // Only write bits matter: a folder that others may read still counts as private.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return FolderTrust::kOpenToOthers;
  return FolderTrust::kPrivate;
}

const char* FolderTrustText(FolderTrust trust) {
  switch (trust) {
    case FolderTrust::kPrivate:
      return "";
    case FolderTrust::kMissing:
      return "is missing";
    case FolderTrust::kNotAFolder:
      return "is not a folder";
    case FolderTrust::kOtherOwner:
      return "is owned by another user";
    case FolderTrust::kOpenToOthers:
      return "is writable by group or others";
  }
  // Reached only for a value outside the enum.
  return "cannot be trusted";
}

}  // namespace platform
