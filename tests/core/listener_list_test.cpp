#include "core/ListenerList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Listener {
  int calls = 0;
};

// A latch: Open() lets every present and later Wait() through; Wait gives up
// after the limit and says whether it was let through.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(ListenerList, RemoveWaitsForACallUnderWayOnAnotherThread) {
  ListenerList<Listener> list;
  Listener listener;
  list.Add(&listener);
  Gate inside, removed;
  std::atomic<bool> call_ended{false};
  std::thread notifier([&] {
    list.ForEach([&](Listener* l) {
      inside.Open();
      // Without the barrier Remove returns at once and opens this gate; with
      // it, the call ends only when this wait gives up.
      removed.Wait(std::chrono::seconds(2));
      ++l->calls;
      call_ended = true;
    });
  });
  ASSERT_TRUE(inside.Wait(std::chrono::seconds(60)));
  list.Remove(&listener);
  const bool ended_before_remove_returned = call_ended;
  removed.Open();
  notifier.join();
  EXPECT_TRUE(ended_before_remove_returned) << "Remove returned while the listener was still being called";
  EXPECT_EQ(listener.calls, 1);
}

TEST(ListenerList, AListenerRemovedMidWalkIsNotCalledAndMayRemoveItself) {
  ListenerList<Listener> list;
  Listener first, second;
  list.Add(&first);
  list.Add(&second);
  // The first call removes itself (no wait on its own call) and the second
  // listener, which the walk's copy still holds.
  list.ForEach([&](Listener* l) {
    ++l->calls;
    list.Remove(l);
    list.Remove(&second);
  });
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 0);
  EXPECT_TRUE(list.Snapshot().empty());
}

}  // namespace
