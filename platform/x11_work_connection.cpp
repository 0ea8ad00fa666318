#include "platform/x11_work_connection.h"

#include <mutex>

namespace platform {
namespace x11 {
namespace {

// Errors reach the handler on the thread that waits for the reply, which is
// the connection's only user.
thread_local int t_failedRequests = 0;

int RecordError(Display*, XErrorEvent*) {
  ++t_failedRequests;
  return 0;
}

}  // namespace

Connection::Connection() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(RecordError); });
  display_ = connection_.Get();
  t_failedRequests = 0;
}

Connection::~Connection() = default;

bool Connection::Sync() {
  if (display_ == nullptr) return false;
  XSync(display_, False);
  const bool clean = t_failedRequests == 0;
  t_failedRequests = 0;
  return clean;
}

}  // namespace x11
}  // namespace platform
