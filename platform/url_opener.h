#pragma once
// Opens a web address in the user's own web browser (the desktop's handler
// of its scheme), in place of the shell's "open" verb.
#include <string>

namespace platform {

// Only absolute http and https addresses are handed on; anything else (files,
// other schemes, text that is no address) is refused. False when refused or
// when the desktop has no handler or could not start it (logged).
bool OpenInWebBrowser(const std::string& url);

// Whether OpenInWebBrowser would hand the address on.
bool IsWebAddress(const std::string& url);

}  // namespace platform
