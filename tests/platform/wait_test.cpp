// One wait over several objects: the first signalled object in the given
// order, auto-reset events and timers taken, mutexes owned by the waiter,
// time-outs and timers on a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "manual_wait_clock.h"
#include "platform/event.h"
#include "platform/wait.h"

namespace {

using namespace std::chrono_literals;
using platform::Event;
using platform::kWaitTimedOut;
using platform::WaitAny;

TEST(WaitAny, TakesTheFirstSignalledInOrder) {
  Event manual(true), automatic(false), other(true);
  automatic.Set();
  other.Set();
  EXPECT_EQ(WaitAny({&manual, &automatic, &other}, 0ms), 1);
  EXPECT_EQ(WaitAny({&manual, &automatic, &other}, 0ms), 2) << "the auto-reset event was taken";
  EXPECT_EQ(WaitAny({&manual, &automatic, &other}, 0ms), 2) << "a manual-reset event stays set";
  other.Reset();
  EXPECT_EQ(WaitAny({&manual, nullptr, &automatic}, 0ms), kWaitTimedOut);
}

TEST(WaitAny, WakesWhenAnotherThreadSets) {
  Event a(true), b(false);
  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    b.Set();
  });
  EXPECT_EQ(WaitAny({&a, &b}, platform::kWaitForever), 1);
  setter.join();
  EXPECT_EQ(b.WatcherCount(), 0u) << "the wait stopped watching";
}

TEST(WaitAny, TimeoutsAndTimersFollowTheClock) {
  testsupport::ManualWaitClock clock;
  Event never(true);
  platform::WaitableTimer timer(clock);
  std::atomic<int> result{99};
  timer.Arm(150ms);
  std::thread waiter([&] { result = WaitAny({&never, &timer}, 10000ms, clock); });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(149ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(result.load(), 99);
  clock.Advance(1ms);
  waiter.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(WaitAny({&timer}, 0ms, clock), kWaitTimedOut) << "a fired timer resets";

  std::thread timeout([&] { result = WaitAny({&never, &timer}, 10000ms, clock); });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(9999ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(result.load(), 1);
  clock.Advance(1ms);
  timeout.join();
  EXPECT_EQ(result.load(), kWaitTimedOut);

  // Re-armed and cancelled: nothing fires.
  timer.Arm(10ms);
  timer.Cancel();
  clock.Advance(20ms);
  EXPECT_EQ(WaitAny({&timer}, 0ms, clock), kWaitTimedOut);
}

TEST(WaitAny, ARealTimerFires) {
  // The start is read before arming: the timer's due time counts from Arm.
  const auto start = std::chrono::steady_clock::now();
  platform::WaitableTimer timer;
  timer.Arm(30ms);
  EXPECT_EQ(WaitAny({&timer}, 60000ms), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(LocalMutex, OwnedByTheWaiterUntilReleased) {
  platform::LocalMutex mutex;
  ASSERT_EQ(WaitAny({&mutex}, 0ms), 0);
  EXPECT_TRUE(mutex.HeldByCaller());
  EXPECT_TRUE(mutex.TryTake()) << "its owner may take it again";
  int other = 99;
  std::thread([&] {
    other = WaitAny({&mutex}, 0ms);
    EXPECT_FALSE(mutex.Release()) << "only the owner releases";
  }).join();
  EXPECT_EQ(other, kWaitTimedOut);
  EXPECT_TRUE(mutex.Release());
  EXPECT_TRUE(mutex.Release());
  EXPECT_FALSE(mutex.Release());
  // A waiter in another thread gets it once the owner lets go.
  ASSERT_TRUE(mutex.TryTake());
  std::atomic<int> got{99};
  std::thread waiter([&] {
    got = WaitAny({&mutex}, platform::kWaitForever);
    mutex.Release();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(got.load(), 99);
  mutex.Release();
  waiter.join();
  EXPECT_EQ(got.load(), 0);
}

}  // namespace
