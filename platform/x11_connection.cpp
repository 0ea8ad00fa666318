#include "platform/x11_connection.h"

#include <mutex>

namespace platform {

Display* X11Connection::Get() {
  if (display_ != nullptr) return display_;
  // Xlib wants its thread support switched on before the first connection of
  // the process: the cursor, display and input layers use theirs from
  // different threads.
  static std::once_flag threads;
  std::call_once(threads, [] { XInitThreads(); });
  display_ = XOpenDisplay(name_.empty() ? nullptr : name_.c_str());
  return display_;
}

void X11Connection::Close() {
  if (display_ != nullptr) XCloseDisplay(display_);
  display_ = nullptr;
}

}  // namespace platform
