#pragma once
// A clock for platform::WaitAny that moves only when the test moves it, so
// time-outs and timers fire exactly when the test says.
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/wait.h"
#include "wait_for.h"

namespace testsupport {

class ManualWaitClock : public platform::WaitClock {
 public:
  TimePoint Now() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  bool MovesByItself() const override { return false; }
  void Advance(std::chrono::milliseconds by) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      now_ += by;
    }
    NotifyWatchers();
  }
  // Waits until `count` waits use the clock: a thread that waits again has
  // done everything it does before waiting.
  bool WaitForWaiters(size_t count) {
    return WaitFor([&] { return WatcherCount() == count; }, kEventLimit);
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_{};
};

}  // namespace testsupport
