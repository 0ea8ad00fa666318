// Video walls on the driver model: monitors sharing a wall each get their
// region of the wall's frames, meeting at the wall's sync gate; the gate and
// its mutex-manager thread on their own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "capture/vdkit/ALApiHighLevel.h"
#include "capture/vdkit/ALThreadMonitorApi.h"
#include "capture/vdkit/ALUtil.h"
#include "platform/kernel_handles.h"
#include "platform/vdd_model.h"
#include "test_support.h"
#include "vdkit_test_support.h"
#include "wait_for.h"

namespace {

using namespace std::chrono_literals;
using platform::VddDriver;
using platform::VddModel;
using vdkit_test::MonitorJournal;
using vdkit_test::RecordingMonitor;

const wchar_t kIddPath[] = L"\\\\.\\v3DDKIndirectCtrlextension";
// The wall is 128 x 64, split into two 64 x 64 regions side by side.
constexpr uint32_t kWallW = 128, kWallH = 64;

// Only size and horizontal offset are set; the other placement fields keep their defaults.
ALMonitorPlacement Region(int32_t x) {
  ALMonitorPlacement p;
  p.width = 64;
  p.height = 64;
  p.offsetX = x;
  return p;
}

// Waits until the monitor's last frame shows the wall's `image` from column x0.
bool WaitForRegion(MonitorJournal& journal, const std::vector<uint8_t>& image, uint32_t x0) {
  // Frames arrive on other threads, so the region is polled until a deadline rather than checked
  // once.
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kEventLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    const MonitorJournal::Frame frame = journal.LastFrame();
    bool same = frame.width == 64 && frame.pixels.size() == 64u * 64 * 4;
    for (uint32_t y = 0; same && y < 64; ++y) {
      // Monitor row y is compared with wall row y starting at column x0, at byte offset (y * 128 +
      // x0) * 4.
      same = std::memcmp(&frame.pixels[y * 64 * 4], &image[(y * kWallW + x0) * 4], 64 * 4) == 0;
    }
    if (same) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Bytes go in blue, green, red, alpha order; a solid colour between two patterns makes every
// present change each region's content.
std::vector<uint8_t> Solid(uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> image(size_t(kWallW) * kWallH * 4);
  for (size_t i = 0; i < image.size(); i += 4) {
    image[i] = b;
    image[i + 1] = g;
    image[i + 2] = r;
    image[i + 3] = 0xFF;
  }
  return image;
}

using VideoWall = vdkit_test::PrivateModelTest;

TEST_F(VideoWall, TwoMonitorsShowTheirRegionsOfOneWall) {
  ALApiHighLevel api;
  ASSERT_TRUE(api.Initialize(kIddPath, AL_API_TYPE_IDDCX));
  Iv3DDKApiVideoWall* wall = api.VideoWallCreate(5, 42);
  ASSERT_NE(wall, nullptr);
  // A second wall on connector 5 is refused.
  EXPECT_EQ(api.VideoWallCreate(5, 43), nullptr) << "one wall per connector";
  uint32_t monitorId = 0;
  uint64_t adapterId = 0;
  ASSERT_TRUE(wall->Connect(kWallW, kWallH, 60, &monitorId, &adapterId));
  EXPECT_EQ(monitorId, 5u + 18193u);
  // Connecting twice fails, and so does reconnecting with the mode already in use.
  EXPECT_FALSE(wall->Connect(kWallW, kWallH, 60, nullptr, nullptr)) << "already connected";
  EXPECT_FALSE(wall->Reconnect(kWallW, kWallH, 60)) << "the mode in use";
  const auto views = VddModel::Instance().Monitors(VddDriver::kIndirect);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_TRUE(views[0].videoWall);

  auto left = std::make_shared<MonitorJournal>();
  auto right = std::make_shared<MonitorJournal>();
  ASSERT_TRUE(wall->MonitorAttach(new RecordingMonitor(left, L"{left}"), Region(0), true));
  ASSERT_TRUE(wall->MonitorAttach(new RecordingMonitor(right, L"{right}"), Region(64), true));
  EXPECT_TRUE(wall->HasMonitors());
  ASSERT_TRUE(left->WaitFor("state:1"));
  ASSERT_TRUE(right->WaitFor("state:1"));

  // The driver draws the wall (taking the wall's mutex from the gate's
  // readers); each monitor renders its half.
  const std::vector<uint8_t> pattern = vdkit_test::Pattern(kWallW, kWallH);
  for (const std::vector<uint8_t>& image : {pattern, Solid(10, 200, 30), pattern}) {
    ASSERT_TRUE(VddModel::Instance().Present(VddDriver::kIndirect, 5, image.data(), kWallW * 4,
                                             {0, 0, int32_t(kWallW), int32_t(kWallH)}));
    EXPECT_TRUE(WaitForRegion(*left, image, 0));
    EXPECT_TRUE(WaitForRegion(*right, image, 64));
  }
  const MonitorJournal::Frame frame = left->LastFrame();
  EXPECT_EQ(frame.kind, 2u);
  // The dirty area is the region's own 64 x 64, not the wall's.
  EXPECT_EQ(frame.dirty[2], 64);
  EXPECT_EQ(frame.dirty[3], 64);

  // Enumeration over the wall's monitors and the wall itself.
  int32_t connector = -1;
  uint32_t value = 0;
  // Index 0 gives the wall with its connector and the value passed as the second argument when it
  // was created; index 1 has none.
  EXPECT_EQ(api.VideoWallEnumerate(0, &connector, &value, nullptr, nullptr), wall);
  EXPECT_EQ(connector, 5);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(api.VideoWallEnumerate(1, nullptr, nullptr, nullptr, nullptr), nullptr);
  // The two attached monitors fill assignment indexes 0 and 1.
  EXPECT_NE(api.DisplayMonitorAssignmentEnumerate(1, &connector, nullptr, nullptr), nullptr);
  EXPECT_EQ(api.DisplayMonitorAssignmentEnumerate(2, nullptr, nullptr, nullptr), nullptr);

  // The same identity attached to a second wall replaces the first one,
  // which is told and deleted.
  Iv3DDKApiVideoWall* second = api.VideoWallCreate(6, 0);
  ASSERT_NE(second, nullptr);
  auto again = std::make_shared<MonitorJournal>();
  std::unique_ptr<RecordingMonitor> refused(new RecordingMonitor(again, L"{left}"));
  // With the last argument true, the same identity is refused on the second wall and not taken, so
  // the test deletes it itself.
  EXPECT_FALSE(second->MonitorAttach(refused.get(), Region(0), true));
  refused.reset();
  // With false it is taken, and the first wall's instance of that identity is terminated and
  // deleted.
  ASSERT_TRUE(second->MonitorAttach(new RecordingMonitor(again, L"{left}"), Region(0), false));
  EXPECT_TRUE(left->WaitFor("terminate"));
  EXPECT_TRUE(left->WaitFor("deleted"));
  EXPECT_EQ(wall->MonitorEnumerate(0, false)->MonitorIdentityGet(), L"{right}");

  // Detached instances go back to the caller; the wall leaves the driver.
  std::unique_ptr<Iv3DDKApiDisplayMonitorInstance> detached(wall->MonitorEnumerate(0, true));
  ASSERT_NE(detached, nullptr);
  EXPECT_TRUE(right->WaitFor("state:0"));
  EXPECT_FALSE(wall->HasMonitors());
  std::unique_ptr<Iv3DDKApiDisplayMonitorInstance> other(second->MonitorEnumerate(0, true));
  // Disconnecting connector 5 leaves no indirect monitor in the model; the second wall was never
  // connected.
  api.VideoWallDisconnect(5);
  EXPECT_TRUE(VddModel::Instance().Monitors(VddDriver::kIndirect).empty());
  api.VideoWallDelete(wall);
  api.VideoWallDelete(second);
  EXPECT_EQ(api.VideoWallFind(5), nullptr);
}

// The gate on its own, with a mutex the test can also try to take.
class SyncGate : public ::testing::Test {
 protected:
  // The gate works on a handle to a mutex the test also holds, so the test can see who owns it.
  void SetUp() override { ASSERT_TRUE(gate_.Initialize(platform::HandleForMutex(mutex_))); }
  void TearDown() override { gate_.Terminate(); }

  // Whether a writer gets the wall's mutex within a short time.
  bool WriterGetsMutex() {
    bool got = false;
    std::thread writer([&] {
      got = platform::WaitAny({mutex_.get()}, 100ms) == 0;
      if (got) mutex_->Release();
    });
    writer.join();
    return got;
  }

  std::shared_ptr<platform::LocalMutex> mutex_ = std::make_shared<platform::LocalMutex>();
  ALResourceSyncGate gate_;
};

TEST_F(SyncGate, TheFirstWaitsForTheSecondThenBothPassHoldingTheMutex) {
  // Two members registered: Acquire waits until both have arrived, then both pass with the gate
  // holding the mutex.
  gate_.Register();
  gate_.Register();
  std::atomic<int> passed{0};
  auto member = [&] {
    gate_.Acquire();
    ++passed;
  };
  std::thread first(member);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(passed.load(), 0) << "the first waits for the second";
  std::thread second(member);
  first.join();
  second.join();
  EXPECT_EQ(passed.load(), 2);
  EXPECT_FALSE(WriterGetsMutex()) << "the writer waits while the gate's members render";
  gate_.Release();
  EXPECT_FALSE(WriterGetsMutex()) << "one member still renders";
  gate_.Release();
  // Only after both releases and ReleaseWait is the mutex free for the writer.
  gate_.ReleaseWait();
  EXPECT_TRUE(WriterGetsMutex());
}

TEST_F(SyncGate, AMemberLeavingLetsTheWaitingOnePass) {
  gate_.Register();
  gate_.Register();
  std::atomic<bool> passed{false};
  std::thread waiting([&] {
    gate_.Acquire();
    passed = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(passed.load());
  // After Unregister, Recheck lets the waiting member pass alone; one member stays registered.
  gate_.Unregister();
  gate_.Recheck();
  waiting.join();
  EXPECT_TRUE(passed.load());
  gate_.Release();
  gate_.ReleaseWait();
  EXPECT_EQ(gate_.Registered(), 1);
}

TEST(MutexManager, AnAcquireRequestWhileHeldIsAnsweredAtOnce) {
  // Mask 128 lets the manager's message reach the log.
  DebugLevelAL = 128;
  testsupport::LogCapture log;
  auto mutex = std::make_shared<platform::LocalMutex>();
  {
    ALThreadMutexManager manager;
    // A zero handle is refused.
    EXPECT_FALSE(manager.Start(0));
    ASSERT_TRUE(manager.Start(platform::HandleForMutex(mutex)));
    manager.m_AcquireRequestEvent.Set();
    ASSERT_TRUE(manager.m_AcquiredEvent.Wait(testsupport::kEventLimit));
    // The reset makes the second wait see a fresh signal rather than the old one.
    manager.m_AcquiredEvent.Reset();
    manager.m_AcquireRequestEvent.Set();
    ASSERT_TRUE(manager.m_AcquiredEvent.Wait(testsupport::kEventLimit));
    // A request while the mutex is held is answered at once with this message, and the mutex stays
    // where it was.
    EXPECT_TRUE(log.Contains("ALThreadMutexManager::Run Acquire failed! Mutex already acquired"));
    EXPECT_FALSE(mutex->TryTake()) << "still the manager's";
  }
  // Ending the manager gives the mutex back.
  EXPECT_TRUE(mutex->TryTake());
  EXPECT_TRUE(mutex->Release());
  DebugLevelAL = 0;
}

}  // namespace
