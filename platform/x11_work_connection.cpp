/*
 * Opens the one-piece Xlib connection, taking the claim first and then installing the error
 * recorder. Sync turns XSync plus the thread's recorded error into a success flag, then clears it.
 */
#include "platform/x11_work_connection.h"

#include "platform/x11_errors.h"

namespace platform {
namespace x11 {

Connection::Connection(Use use) {
  if (use == Use::kOnePiece) claim_.emplace();
  InstallXErrorRecorder();
  display_ = connection_.Get();
  LastXError() = 0;
}

Connection::~Connection() = default;

bool Connection::Sync() {
  if (display_ == nullptr) return false;
  XSync(display_, False);
  const bool clean = LastXError() == 0;
  // The code is cleared after each Sync, so the next Sync reports only newer failures.
  LastXError() = 0;
  return clean;
}

}  // namespace x11
}  // namespace platform
