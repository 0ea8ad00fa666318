#pragma once
// An event in the Windows sense: signalled or not; a manual-reset event stays
// signalled until Reset, an auto-reset event releases one waiter.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class Event {
 public:
  explicit Event(bool manualReset = true, bool initiallySignalled = false)
      : manual_(manualReset), signalled_(initiallySignalled) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signalled_ = true;
    }
    if (manual_) changed_.notify_all();
    else changed_.notify_one();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
  }
  // True when signalled within the time (a zero time only tests).
  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
    if (!manual_) signalled_ = false;
    return true;
  }
  bool IsSet() { return Wait(std::chrono::milliseconds(0)); }

 private:
  const bool manual_;
  bool signalled_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace platform
