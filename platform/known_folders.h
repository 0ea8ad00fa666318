#pragma once
// The user's folders, after the XDG base-directory rules.
#include <string>

namespace platform {

// $XDG_CONFIG_HOME when it is an absolute path, else <home>/.config, where
// home is $HOME or the password database's entry; "" when neither is known.
std::string UserConfigFolder();

// The same for $XDG_CACHE_HOME and <home>/.cache.
std::string UserCacheFolder();

// Creates the folder (mode 0700 before the umask) unless it exists. True when
// a folder is there afterwards.
bool MakeFolder(const std::string& path);

// Whether a folder may hold the user's secrets and settings. As ssh asks of
// the folder of its keys: another local user who can write into it could
// plant files there that the program would trust.
enum class FolderTrust {
  kPrivate,       // a folder of the effective user that neither group nor others may write
  kMissing,       // nothing there, or it cannot be examined
  kNotAFolder,    // something else than a folder
  kOtherOwner,    // owned by another user
  kOpenToOthers,  // its group or every user may write into it
};

// The folder as it is now (a link to a folder counts as that folder: only
// its owner can put files in a private one). Under root, root's folders are
// the user's own.
FolderTrust CheckPrivateFolder(const std::string& path);

// What is wrong for the log ("is writable by group or others"); "" for kPrivate.
const char* FolderTrustText(FolderTrust trust);

}  // namespace platform
