#pragma once
// An event in the Windows sense: signalled or not; a manual-reset event stays
// signalled until Reset, an auto-reset event releases one waiter. An event
// can also be one of several objects a thread waits on at once (wait.h).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// Wakes one thread that waits on several objects when any of them changes.
struct WaitSignal {
  void Notify() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++generation;
    }
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t generation = 0;
};

// Something that tells the waits watching it when it may have changed.
class WaitNotifier {
 public:
  virtual ~WaitNotifier() = default;
  void Watch(const std::shared_ptr<WaitSignal>& signal) {
    std::lock_guard<std::mutex> lock(watchMutex_);
    watchers_.push_back(signal);
  }
  void Unwatch(const std::shared_ptr<WaitSignal>& signal) {
    std::lock_guard<std::mutex> lock(watchMutex_);
    auto it = std::find(watchers_.begin(), watchers_.end(), signal);
    if (it != watchers_.end()) watchers_.erase(it);
  }

  // How many waits watch it now.
  size_t WatcherCount() {
    std::lock_guard<std::mutex> lock(watchMutex_);
    return watchers_.size();
  }

 protected:
  void NotifyWatchers() {
    std::vector<std::shared_ptr<WaitSignal>> copy;
    {
      std::lock_guard<std::mutex> lock(watchMutex_);
      copy = watchers_;
    }
    for (const auto& signal : copy) signal->Notify();
  }

 private:
  std::mutex watchMutex_;
  std::vector<std::shared_ptr<WaitSignal>> watchers_;
};

// An object a thread can wait on among others.
class Waitable : public WaitNotifier {
 public:
  // Takes the object when it is signalled (an auto-reset event resets, a
  // mutex becomes the caller's); false otherwise.
  virtual bool TryTake() = 0;
};

class Event : public Waitable {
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
    if (manual_)
      changed_.notify_all();
    else
      changed_.notify_one();
    NotifyWatchers();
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
  bool TryTake() override { return IsSet(); }

 private:
  const bool manual_;
  bool signalled_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace platform
