#pragma once
// Opens a web address in the user's own web browser (the desktop's handler
// of its scheme), in place of the shell's "open" verb.
#include <string>

namespace platform {

// Only absolute http and https addresses are handed on; anything else (files,
// other schemes, text that is no address) is refused. False when refused or
// when the desktop has no handler or could not start it, with the reason in
// `error` when given (the address itself is never part of it: it may carry
// a secret).
bool OpenInWebBrowser(const std::string& url, std::string* error = nullptr);

// Whether OpenInWebBrowser would hand the address on.
bool IsWebAddress(const std::string& url);

}  // namespace platform
