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

}  // namespace platform
