#pragma once
// A list of events that listener threads fill and a test awaits.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "wait_for.h"

namespace testsupport {

class EventLog {
 public:
  // How long a wait for an event that must come lasts.
  static constexpr std::chrono::milliseconds kWait = kEventLimit;

  void Add(const std::string& event);
  // Waits until an event equal to (or, with prefix, starting with) `text` is
  // present; consumes nothing.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = kWait, bool prefix = false);
  size_t Count(const std::string& text) const;
  std::vector<std::string> Events() const;
  // Every event, each followed by "; " (for failure messages).
  std::string Joined() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

}  // namespace testsupport
