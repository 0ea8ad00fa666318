#pragma once
// The signed-in user's cloud token, kept where the desktop keeps secrets:
// the Secret Service (the desktop keyring's D-Bus interface) when a keyring
// answers on the session bus,
// else a file of mode 0600 in the program's settings folder ("cloud_token"),
// used only while that folder is the user's private one.
// A token that older versions kept scrambled in the setting Settings.UgcToken
// is read once, stored the new way and removed from the settings.
//
// The token is never written to a log. Calls block for the keyring's answer;
// the keyring is reached over a connection of the store's own, so the
// program's shared session connection is never opened for it.
#include <string>

namespace tovana {

enum class TokenPlace { kNowhere, kKeyring, kFile };

// The stored token, "" when nobody is signed in.
std::string LoadCloudToken();
// Stores the token (an empty one signs out: removed from every place).
// Where it went; kNowhere when it could not be stored at all.
TokenPlace SaveCloudToken(const std::string& token);
// The fallback file; "" while the folder is not private to the user.
std::string CloudTokenFilePath();

}  // namespace tovana
