// The kit's frame-buffer threads on the driver model, with a clock the test
// moves: plug, frames to the instance, inactivity and time-out, driver events
// in the middle of a frame, exit modes; and the copy thread's update queue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "capture/vdkit/ALThreadFrameBuffer.h"
#include "manual_wait_clock.h"
#include "platform/event.h"
#include "platform/vdd_model.h"
#include "vdkit_test_support.h"

namespace {

using namespace std::chrono_literals;
using platform::VddDriver;
using platform::VddModel;
using vdkit_test::MonitorJournal;
using vdkit_test::Pattern;
using vdkit_test::RecordingMonitor;

// Control path that every hook-driver device in this file opens on the driver model.
const wchar_t kHookPath[] = L"\\\\.\\v3DDKHookCtrlextension";
const wchar_t kIddPath[] = L"\\\\.\\v3DDKIndirectCtrlextension";
// Every monitor here is 64 x 48, so a tight frame is 64 * 48 * 4 = 12288 bytes; both sides stay
// below 256, so the pattern's x and y bytes are unique for each pixel.
constexpr uint32_t W = 64, H = 48;

// The manual clock is handed to each thread, so inactivity and time-out fire only when the test
// advances it, never on real time.
class KitThreads : public vdkit_test::PrivateModelTest {
 protected:
  // The driver draws `rect` of the pattern into the monitor.
  static void Draw(VddDriver driver, int32_t connector, ALRect rect) {
    // The full pattern goes to the model with a tight pitch of W * 4; `rect` tells the model which
    // part changed, and that part comes back as the frame's dirty area.
    const std::vector<uint8_t> image = Pattern(W, H);
    ASSERT_TRUE(VddModel::Instance().Present(driver, connector, image.data(), W * 4, rect));
  }

  // The frame's pixels inside `rect` are the pattern's.
  static void ExpectPattern(const MonitorJournal::Frame& frame, ALRect rect) {
    ASSERT_EQ(frame.width, W);
    // RecordingMonitor copies width * 4 bytes per row whatever the pitch, so a full frame is
    // exactly W * H * 4 bytes.
    ASSERT_EQ(frame.pixels.size(), size_t(W) * H * 4);
    const std::vector<uint8_t> image = Pattern(W, H);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      for (int32_t x = rect.left; x < rect.right; ++x) {
        const size_t at = (size_t(y) * W + x) * 4;
        // Only the first three bytes of each pixel are compared; the fourth is left out of the
        // check.
        ASSERT_EQ(0, std::memcmp(&frame.pixels[at], &image[at], 3)) << "pixel " << x << "," << y;
      }
    }
  }

  // Scans one driver's monitors for the connector; `persisted` is written only when the connector
  // is found, so the caller's default stays otherwise.
  static bool Plugged(VddDriver driver, int32_t connector, bool* persisted = nullptr) {
    for (const auto& view : VddModel::Instance().Monitors(driver)) {
      if (view.connectorIndex != connector) continue;
      if (persisted) *persisted = view.persisted;
      return true;
    }
    return false;
  }

  // One clock shared by every thread a test builds.
  testsupport::ManualWaitClock clock_;
};

// The four dirty words are left, top, right, bottom in that order.
void ExpectDirty(const MonitorJournal::Frame& frame, ALRect rect) {
  EXPECT_EQ(frame.dirty[0], rect.left);
  EXPECT_EQ(frame.dirty[1], rect.top);
  EXPECT_EQ(frame.dirty[2], rect.right);
  EXPECT_EQ(frame.dirty[3], rect.bottom);
}

TEST_F(KitThreads, HookMonitorFramesInactivityTimeoutAndUnplug) {
  ALDeviceControlHook device;
  ASSERT_TRUE(device.Create(kHookPath));
  auto journal = std::make_shared<MonitorJournal>();
  ALThreadFrameBufferHook thread(&device, clock_);
  // The kit takes the new instance; its deletion shows up as "deleted" in the journal, which
  // outlives it through the shared pointer.
  ASSERT_TRUE(thread.Start(new RecordingMonitor(journal, L"hook", W, H), 3));
  EXPECT_EQ(thread.AdapterIndexGet(), 0);
  EXPECT_EQ(thread.AdapterConnectorIndexGet(), 3);
  // The monitor id is the connector plus 18193, here 3 + 18193 = 18196.
  EXPECT_EQ(thread.MonitorIdGet(), 3u + 18193u);

  // Plugging makes the monitor visible: mapped, and the whole first frame.
  ASSERT_TRUE(journal->WaitFor("state:1"));
  ASSERT_TRUE(journal->WaitFor("frame"));
  ExpectDirty(journal->LastFrame(), {0, 0, int32_t(W), int32_t(H)});
  // The thread is now parked on the manual clock, so later advances count from a known point.
  ASSERT_TRUE(clock_.WaitForWaiters(1));

  Draw(VddDriver::kHook, 3, {8, 4, 40, 20});
  ASSERT_TRUE(journal->WaitFor("frame", 2));
  ExpectDirty(journal->LastFrame(), {8, 4, 40, 20});
  ExpectPattern(journal->LastFrame(), {8, 4, 40, 20});
  EXPECT_EQ(journal->LastFrame().kind, 0u);

  // 150 ms after the last frame, once.
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  // 149 ms is one short of the limit; the 50 ms real sleep gives the thread time to fire too early
  // before the count is checked.
  clock_.Advance(149ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(journal->Count("inactivity:1"), 0u);
  // 149 + 1 = 150 ms reaches the limit.
  clock_.Advance(1ms);
  ASSERT_TRUE(journal->WaitFor("inactivity:1"));

  // Ten seconds without an event.
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  // 9999 + 1 = 10000 ms without an event; the count of one afterwards shows inactivity is not
  // repeated during the same idle stretch.
  clock_.Advance(9999ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(journal->Count("timeout"), 0u);
  clock_.Advance(1ms);
  ASSERT_TRUE(journal->WaitFor("timeout"));
  EXPECT_EQ(journal->Count("inactivity:1"), 1u);

  // An unplug exit ends with "terminate" and then "deleted", drops the hardware and removes
  // connector 3 from the model.
  thread.RequestExit(AL_EXIT_UNPLUG);
  thread.WaitForExit();
  const std::vector<std::string> calls = journal->Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "terminate");
  EXPECT_EQ(calls.back(), "deleted");
  EXPECT_EQ(thread.HardwareGet(), nullptr);
  EXPECT_FALSE(Plugged(VddDriver::kHook, 3));
}

TEST_F(KitThreads, ExitModesKeepOrUnplugTheMonitor) {
  struct Case {
    VddDriver driver;
    int32_t mode;
    bool plugged;
    bool persisted;
  };
  // Hook monitors that are kept are not persisted; indirect monitors that are kept or persisted
  // both show as persisted.
  const Case cases[] = {
      {VddDriver::kHook, AL_EXIT_UNPLUG, false, false},     {VddDriver::kHook, AL_EXIT_KEEP, true, false},
      {VddDriver::kIndirect, AL_EXIT_UNPLUG, false, false}, {VddDriver::kIndirect, AL_EXIT_KEEP, true, true},
      {VddDriver::kIndirect, AL_EXIT_PERSIST, true, true},
  };
  ALDeviceControlHook hook;
  ALDeviceControlIddCx idd;
  ASSERT_TRUE(hook.Create(kHookPath));
  ASSERT_TRUE(idd.Create(kIddPath));
  int32_t connector = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "driver " << int(c.driver) << " mode " << c.mode);
    // Each case uses its own connector, 1 to 5, so one case's leftovers can't answer for the next.
    ++connector;
    auto journal = std::make_shared<MonitorJournal>();
    std::unique_ptr<ALThreadFrameBufferBase> thread;
    if (c.driver == VddDriver::kHook)
      thread.reset(new ALThreadFrameBufferHook(&hook, clock_));
    else
      thread.reset(new ALThreadFrameBufferIddCxApi(&idd, clock_));
    ASSERT_TRUE(thread->Start(new RecordingMonitor(journal, L"m", W, H), connector));
    ASSERT_TRUE(journal->WaitFor("frame"));
    // The exit mode alone decides whether the monitor stays plugged; deletion of the instance
    // happens in every mode.
    thread->RequestExit(c.mode);
    thread->WaitForExit();
    EXPECT_TRUE(journal->WaitFor("deleted"));
    bool persisted = false;
    EXPECT_EQ(Plugged(c.driver, connector, &persisted), c.plugged);
    EXPECT_EQ(persisted, c.persisted);
    // Leave nothing plugged for the next case.
    if (c.plugged && c.driver == VddDriver::kHook) hook.IoctlMonitorUnplug(0, connector);
    if (c.plugged && c.driver == VddDriver::kIndirect) idd.IoctlMonitorUnplug(connector);
  }
}

TEST_F(KitThreads, IndirectMonitorSwapchainFramesAndMergedUpdates) {
  ALDeviceControlIddCx device;
  ASSERT_TRUE(device.Create(kIddPath));
  auto journal = std::make_shared<MonitorJournal>();
  ALThreadFrameBufferIddCxApi thread(&device, clock_);
  ASSERT_TRUE(thread.Start(new RecordingMonitor(journal, L"idd", W, H), 2));
  // Same rule as the hook thread: 2 + 18193 = 18195.
  EXPECT_EQ(thread.MonitorIdGet(), 2u + 18193u);
  EXPECT_NE(thread.AdapterIdGet(), 0u);

  // The swap chain comes with the plug; its first frame is the whole monitor.
  ASSERT_TRUE(journal->WaitFor("state:1"));
  ASSERT_TRUE(journal->WaitFor("frame"));
  ExpectDirty(journal->LastFrame(), {0, 0, int32_t(W), int32_t(H)});
  // Indirect frames carry kind 2, where hook frames carry kind 0.
  EXPECT_EQ(journal->LastFrame().kind, 2u);

  // While the consumer is busy with a frame, two more arrive: the first is
  // dropped and the next frame's changed area covers both.
  std::atomic<bool> hold{true};
  std::atomic<bool> inside{false};
  journal->duringFrame = [&] {
    inside = true;
    while (hold) std::this_thread::sleep_for(1ms);
  };
  // This frame is the one held; the test waits until the consumer is inside it before drawing
  // more.
  Draw(VddDriver::kIndirect, 2, {0, 0, 8, 8});
  while (!inside) std::this_thread::sleep_for(1ms);
  Draw(VddDriver::kIndirect, 2, {10, 10, 20, 20});
  // The sleeps give the kit time to queue the second draw before the third arrives.
  std::this_thread::sleep_for(100ms);
  Draw(VddDriver::kIndirect, 2, {30, 5, 50, 12});
  std::this_thread::sleep_for(100ms);
  // The hook is cleared before release so the frames that follow pass straight through.
  journal->duringFrame = nullptr;
  hold = false;
  ASSERT_TRUE(journal->WaitFor("frame", 3));
  // The union of {10, 10, 20, 20} and {30, 5, 50, 12} is {10, 5, 50, 20}.
  ExpectDirty(journal->LastFrame(), {10, 5, 50, 20});
  ExpectPattern(journal->LastFrame(), {10, 10, 20, 20});
  ExpectPattern(journal->LastFrame(), {30, 5, 50, 12});
  std::this_thread::sleep_for(100ms);
  // Three frames: the first whole frame, the held one and the merged one.
  EXPECT_EQ(journal->Count("frame"), 3u) << "the dropped frame was not handed on";

  thread.RequestExit(AL_EXIT_UNPLUG);
  thread.WaitForExit();
  EXPECT_EQ(journal->Calls().back(), "deleted");
  EXPECT_FALSE(Plugged(VddDriver::kIndirect, 2));
}

// A driver event while the instance is inside a frame: the thread finishes
// the frame, follows the event, and serves the monitor again once it is back.
TEST_F(KitThreads, DriverEventInTheMiddleOfAFrame) {
  ALDeviceControlHook hook;
  ALDeviceControlIddCx idd;
  ASSERT_TRUE(hook.Create(kHookPath));
  ASSERT_TRUE(idd.Create(kIddPath));
  for (VddDriver driver : {VddDriver::kHook, VddDriver::kIndirect}) {
    SCOPED_TRACE(driver == VddDriver::kHook ? "hook" : "indirect");
    auto journal = std::make_shared<MonitorJournal>();
    std::unique_ptr<ALThreadFrameBufferBase> thread;
    if (driver == VddDriver::kHook)
      thread.reset(new ALThreadFrameBufferHook(&hook, clock_));
    else
      thread.reset(new ALThreadFrameBufferIddCxApi(&idd, clock_));
    // Connector 7 in both rounds; the unplug at the end of a round frees it for the next.
    ASSERT_TRUE(thread->Start(new RecordingMonitor(journal, L"m", W, H), 7));
    ASSERT_TRUE(journal->WaitFor("frame"));

    std::atomic<bool> hold{true};
    std::atomic<bool> inside{false};
    journal->duringFrame = [&] {
      inside = true;
      while (hold) std::this_thread::sleep_for(1ms);
    };
    Draw(driver, 7, {0, 0, 16, 16});
    while (!inside) std::this_thread::sleep_for(1ms);
    // The monitor is hidden while the consumer is still held inside a frame; the journal must then
    // show the frame finishing before "state:0".
    ASSERT_TRUE(VddModel::Instance().SetVisibility(driver, 7, false));
    journal->duringFrame = nullptr;
    hold = false;
    ASSERT_TRUE(journal->WaitFor("state:0"));
    const size_t frames = journal->Count("frame");
    // Two frames: the first whole frame and the held one; nothing is drawn while hidden.
    EXPECT_EQ(frames, 2u);

    // Shown again: a whole frame, and drawn frames follow.
    ASSERT_TRUE(VddModel::Instance().SetVisibility(driver, 7, true));
    ASSERT_TRUE(journal->WaitFor("state:1", 2));
    // Once shown again, a whole frame comes before any drawn one.
    ASSERT_TRUE(journal->WaitFor("frame", frames + 1));
    Draw(driver, 7, {20, 20, 30, 30});
    ASSERT_TRUE(journal->WaitFor("frame", frames + 2));
    ExpectPattern(journal->LastFrame(), {20, 20, 30, 30});

    thread->RequestExit(AL_EXIT_UNPLUG);
    thread->WaitForExit();
    EXPECT_EQ(journal->Calls().back(), "deleted");
    EXPECT_FALSE(Plugged(driver, 7));
  }
}

TEST(ScreenUpdateQueue, PushPeekPopAgainstTable) {
  // Three slots of 100 x 50; slot 2's own area reaches past the frame to 120, 60.
  ALDx11Resource slots[3];
  for (auto& s : slots) {
    s.width = 100;
    s.height = 50;
  }
  slots[0].updateRect = {0, 0, 10, 10};
  slots[1].updateRect = {20, 20, 30, 30};
  slots[2].updateRect = {90, 40, 120, 60};
  ALIScreenUpdateQueue queue;
  ALDx11Resource* front = nullptr;
  EXPECT_FALSE(queue.Peek(&front));
  queue.PushBack(&slots[0], &front);
  EXPECT_EQ(front, nullptr) << "the first push becomes the front";
  // A later push reports the current front through the out pointer and leaves it in place.
  queue.PushBack(&slots[1], &front);
  EXPECT_EQ(front, &slots[0]);
  queue.PushBack(&slots[2], &front);
  EXPECT_EQ(front, &slots[0]);
  EXPECT_EQ(queue.Front(), &slots[0]);
  EXPECT_EQ(queue.Pending(), &slots[2]) << "the third replaces the second";
  // The third's area takes in the dropped second's, kept within the frame.
  EXPECT_EQ(slots[2].updateRect.left, 20);
  EXPECT_EQ(slots[2].updateRect.top, 20);
  EXPECT_EQ(slots[2].updateRect.right, 120);
  EXPECT_EQ(slots[2].updateRect.bottom, 60);
  ASSERT_TRUE(queue.Peek(&front));
  EXPECT_EQ(front, &slots[0]);
  // Popping promotes the pending slot to the front and empties the pending place.
  queue.PopFront();
  ASSERT_TRUE(queue.Peek(&front));
  EXPECT_EQ(front, &slots[2]);
  EXPECT_EQ(queue.Pending(), nullptr);
  queue.PopFront();
  EXPECT_FALSE(queue.Peek(&front));
}

// In every row the table expects the lowest of slots 0 to 2 that is neither the front nor the
// pushed one; -1 means there is no front.
TEST(ScreenUpdateQueue, NextSlotAvoidsTheFrontAndThePushed) {
  const struct {
    int frontBefore, pushed, next;
  } cases[] = {
      {-1, 0, 1}, {-1, 1, 0}, {-1, 2, 0}, {0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0},
  };
  for (const auto& c : cases) {
    const int next = ALScreenUpdateNextSlot(c.frontBefore, c.pushed);
    EXPECT_EQ(next, c.next) << "front " << c.frontBefore << " pushed " << c.pushed;
    EXPECT_NE(next, c.pushed);
    EXPECT_NE(next, c.frontBefore);
  }
}

}  // namespace
