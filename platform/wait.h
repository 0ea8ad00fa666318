#pragma once
// Waiting on several objects at once, as a thread of the virtual-display kit
// waits on its exit event, the driver's events, a one-shot timer and a
// mutex shared with another party: one wait, woken by whichever object
// changes, answering the first signalled object in the order given.
//
// Time comes from a WaitClock, so that a test can move time by hand and the
// waits and timers follow it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace platform {

class WaitClock : public WaitNotifier {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual TimePoint Now() const = 0;
  // A clock that moves by itself: waits sleep until their deadline. A clock
  // moved by hand tells its watchers instead, and waits sleep until then.
  virtual bool MovesByItself() const = 0;
};

// The monotonic clock of the machine.
WaitClock& SteadyWaitClock();

// A one-shot timer that resets when a wait takes it (auto reset).
class WaitableTimer : public Waitable {
 public:
  explicit WaitableTimer(WaitClock& clock = SteadyWaitClock()) : clock_(clock) {}
  // Signalled `due` from now; replaces an earlier due time.
  void Arm(std::chrono::milliseconds due);
  void Cancel();
  // The due time, or false when not armed.
  bool Due(WaitClock::TimePoint* when);
  bool TryTake() override;

 private:
  WaitClock& clock_;
  std::mutex mutex_;
  bool armed_ = false;
  WaitClock::TimePoint due_;
};

// A mutex of the process that a wait can take among other objects, in place
// of a mutex named across processes. Its owner may take it again (each take
// needs one release); only the owner releases it.
class LocalMutex : public Waitable {
 public:
  bool TryTake() override;
  // False when the calling thread does not own it.
  bool Release();
  bool HeldByCaller();

 private:
  std::mutex mutex_;
  std::thread::id owner_;
  uint32_t count_ = 0;
};

constexpr int kWaitTimedOut = -1;
constexpr std::chrono::milliseconds kWaitForever{-1};

// Waits until one of `objects` is signalled, takes it and returns its index
// (the lowest when several are); kWaitTimedOut after `timeout` (kWaitForever:
// never). Null entries are skipped.
int WaitAny(const std::vector<Waitable*>& objects, std::chrono::milliseconds timeout,
            WaitClock& clock = SteadyWaitClock());

}  // namespace platform
