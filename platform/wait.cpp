/*
 * Provides the machine's steady clock, the auto-reset timer, the recursive process-local mutex and
 * WaitAny. WaitAny polls its objects and sleeps on a shared WaitSignal between polls. Timer arming
 * and mutex releases call NotifyWatchers, which wakes any wait that watches them. WaitAny
 * registers its signal before its first poll and removes it before returning, and it sleeps no
 * longer than the nearer of its own deadline and any armed timer's due time.
 */
#include "platform/wait.h"

namespace platform {
namespace {

class SteadyClock : public WaitClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  // Moving by itself lets WaitAny sleep with a timed wait instead of waiting for the clock to
  // notify it.
  bool MovesByItself() const override { return true; }
};

}  // namespace

WaitClock& SteadyWaitClock() {
  // One clock for the whole process, made on first use.
  static SteadyClock clock;
  return clock;
}

// The due time is fixed against the timer's own clock when it is armed, and watchers are told only
// after the timer's lock is released.
void WaitableTimer::Arm(std::chrono::milliseconds due) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    due_ = clock_.Now() + due;
  }
  // A wait that sleeps on an older deadline takes the new one.
  NotifyWatchers();
}

// Cancel tells no watcher. A wait sleeping toward the old due time wakes then, finds TryTake false
// and works out its next sleep without this timer.
void WaitableTimer::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = false;
}

bool WaitableTimer::Due(WaitClock::TimePoint* when) {
  std::lock_guard<std::mutex> lock(mutex_);
  // `when` is left untouched when the timer is not armed.
  if (armed_) *when = due_;
  return armed_;
}

bool WaitableTimer::TryTake() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Taking disarms the timer, so it answers one wait only. Armed for 50 ms, it refuses at 49 ms
  // and is taken at 50 ms; the call after that refuses.
  if (!armed_ || clock_.Now() < due_) return false;
  armed_ = false;
  return true;
}

bool LocalMutex::TryTake() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  // A hold by another thread refuses the take, while the owner may take again, each take counted.
  if (count_ != 0 && owner_ != self) return false;
  owner_ = self;
  ++count_;
  return true;
}

bool LocalMutex::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0 || owner_ != std::this_thread::get_id()) return false;
    // Two takes leave the count at 2; the first release keeps the owner, and the second clears it.
    if (--count_ == 0) owner_ = std::thread::id();
  }
  // Watchers are told after every successful release, even one that leaves the mutex still held.
  NotifyWatchers();
  return true;
}

bool LocalMutex::HeldByCaller() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_ != 0 && owner_ == std::this_thread::get_id();
}

int WaitAny(const std::vector<Waitable*>& objects, std::chrono::milliseconds timeout, WaitClock& clock) {
  // Shared so that each watched object and the clock can hold the signal while this call sleeps.
  auto signal = std::make_shared<WaitSignal>();
  // Watch before the first look: a change after the look bumps the
  // generation and the sleep below does not start.
  for (Waitable* o : objects) {
    if (o) o->Watch(signal);
  }
  clock.Watch(signal);
  const bool forever = timeout.count() < 0;
  // With kWaitForever the deadline is never compared, so its value does not matter.
  const WaitClock::TimePoint deadline = clock.Now() + (forever ? std::chrono::milliseconds(0) : timeout);
  int result = kWaitTimedOut;
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(signal->mutex);
      // The generation is read before polling, so any change after this point makes the sleep
      // below return at once.
      seen = signal->generation;
    }
    bool taken = false;
    // Polling stops at the first object taken, so at most one object is taken per wait: the
    // lowest-index one that is ready.
    for (size_t i = 0; i < objects.size() && !taken; ++i) {
      if (objects[i] && objects[i]->TryTake()) {
        result = int(i);
        taken = true;
      }
    }
    if (taken) break;
    const WaitClock::TimePoint now = clock.Now();
    if (!forever && now >= deadline) break;
    // Sleep until the nearest deadline of the wait or of a timer among the
    // objects, or until something changes.
    bool bounded = !forever;
    WaitClock::TimePoint wake = deadline;
    for (Waitable* o : objects) {
      // Only WaitableTimer objects shorten the sleep; other objects wake it by notifying. With a
      // 100 ms timeout and a timer due in 30 ms, the wait sleeps about 30 ms and then takes the
      // timer on the next pass.
      auto* timer = dynamic_cast<WaitableTimer*>(o);
      WaitClock::TimePoint due;
      if (timer && timer->Due(&due) && (!bounded || due < wake)) {
        wake = due;
        bounded = true;
      }
    }
    std::unique_lock<std::mutex> lock(signal->mutex);
    auto changed = [&] { return signal->generation != seen; };
    // The distance to the wake time is measured on the wait's clock and then slept on the steady
    // clock. A clock moved by hand is waited on until a watcher notifies.
    if (bounded && clock.MovesByItself()) {
      signal->changed.wait_until(lock, std::chrono::steady_clock::now() + (wake - now), changed);
    } else {
      signal->changed.wait(lock, changed);
    }
  }
  // Every object watched above is unwatched, whichever way the loop ended.
  for (Waitable* o : objects) {
    if (o) o->Unwatch(signal);
  }
  clock.Unwatch(signal);
  return result;
}

}  // namespace platform
