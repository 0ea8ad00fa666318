/*
 * Replaces Xlib's fatal error handler, process-wide and only once, with one that stores each error
 * code in a thread-local slot; LastXError() exposes that slot.
 */
#include "platform/x11_errors.h"

#include <X11/Xlib.h>

#include <mutex>

namespace platform {
namespace {

thread_local int t_lastXError = 0;

int RecordXError(Display*, XErrorEvent* event) {
  // A zero error code is recorded as 1, so any error leaves the slot nonzero.
  t_lastXError = event->error_code ? event->error_code : 1;
  return 0;
}

}  // namespace

void InstallXErrorRecorder() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(RecordXError); });
}

int& LastXError() { return t_lastXError; }

}  // namespace platform
