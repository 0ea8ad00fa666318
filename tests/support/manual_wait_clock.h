#pragma once
// A clock for platform::WaitAny that moves only when the test moves it, so
// time-outs and timers fire exactly when the test says.
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/wait.h"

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
  // Waits (up to a few seconds) until `count` waits use the clock: a thread
  // that waits again has done everything it does before waiting.
  bool WaitForWaiters(size_t count) {
    for (int i = 0; i < 1000; ++i) {
      if (WatcherCount() == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_{};
};

}  // namespace testsupport
