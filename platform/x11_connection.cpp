#include "platform/x11_connection.h"

#include <mutex>

namespace platform {
namespace {

// Opening and closing a connection reads the authority file through libXau,
// which keeps the file's name in one buffer of the process without a lock:
// threads open and close their connections one at a time.
std::mutex& OpenCloseLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

Display* X11Connection::Get() {
  if (display_ != nullptr) return display_;
  // Xlib wants its thread support switched on before the first connection of
  // the process: the cursor, display and input layers use theirs from
  // different threads.
  static std::once_flag threads;
  std::call_once(threads, [] { XInitThreads(); });
  std::lock_guard<std::mutex> lock(OpenCloseLock());
  display_ = XOpenDisplay(name_.empty() ? nullptr : name_.c_str());
  return display_;
}

void X11Connection::Close() {
  if (display_ == nullptr) return;
  std::lock_guard<std::mutex> lock(OpenCloseLock());
  XCloseDisplay(display_);
  display_ = nullptr;
}

}  // namespace platform
