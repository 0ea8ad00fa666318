#include "platform/debug_output.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

DebugSink& Sink() {
  static DebugSink sink;
  return sink;
}

// Calls to a sink not yet returned, under SinkMutex().
int& SinkCallsUnderWay() {
  static int calls = 0;
  return calls;
}

std::condition_variable& SinkCallsEnded() {
  static std::condition_variable ended;
  return ended;
}

void WriteToStderr(const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void DebugOutput(const std::string& line) {
  DebugSink sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = Sink();
    if (sink) ++SinkCallsUnderWay();
  }
  if (!sink) {
    WriteToStderr(line);
    return;
  }
  sink(line);
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (--SinkCallsUnderWay() == 0) SinkCallsEnded().notify_all();
}

DebugSink SetDebugSink(DebugSink sink) {
  std::unique_lock<std::mutex> lock(SinkMutex());
  DebugSink previous = std::move(Sink());
  Sink() = std::move(sink);
  // Once this returns no thread is still in the sink replaced, so its owner
  // may go (a test's log capture ends while threads still log).
  SinkCallsEnded().wait(lock, [] { return SinkCallsUnderWay() == 0; });
  return previous;
}

}  // namespace platform
