// The desktop's displays and pointer, read from a private X server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/cursor.h"
#include "platform/displays.h"
#include "platform/screen_grabber.h"
#include "xvfb_display.h"

// The first use without an X server finds nothing; the failure is not kept,
// so once a server answers the next use reads it.
TEST(Desktop, NoServerThenAServer) {
  setenv("DISPLAY", ":65000", 1);  // -displayfd never goes past 59535
  auto pointer = platform::CreateCursorSource();
  platform::PointerState state;
  int width = 0, height = 0;
  EXPECT_TRUE(platform::ListDisplays().empty());
  EXPECT_FALSE(platform::PrimaryDisplaySize(&width, &height));
  EXPECT_FALSE(pointer->GetPointer(&state));
  EXPECT_EQ(platform::DesktopDpiScale(), 1.0f);

  testsupport::XvfbDisplay xvfb(800, 600);
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  ASSERT_TRUE(platform::PrimaryDisplaySize(&width, &height));
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  ASSERT_TRUE(pointer->GetPointer(&state));
  EXPECT_EQ(state.x, 400);
  EXPECT_EQ(state.y, 300);
}

// Threads that read the displays over connections of their own (XRandR, each
// closed after its read) while others grab the desktop with shared memory and
// read the pointer with XFixes: a close must never free extension records
// another thread's call is reading (ASan and LeakSanitizer see what Xlib's
// extension libraries lose when it does).
TEST(Desktop, ExtensionCallsAndClosesOnManyThreads) {
  testsupport::XvfbDisplay xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  constexpr int kRounds = 150;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (platform::ListDisplays().empty()) ++failures;
      }
    });
  }
  threads.emplace_back([&] {
    auto grabber = platform::CreateScreenGrabber("");
    std::vector<uint8_t> picture(64 * 64 * 4);
    for (int i = 0; i < kRounds; ++i) {
      if (grabber->Grab(0, i % 64, 0, 64, 64, picture.data(), 64 * 4) != platform::GrabOutcome::ok) ++failures;
    }
  });
  threads.emplace_back([&] {
    auto pointer = platform::CreateCursorSource();
    platform::PointerState state;
    for (int i = 0; i < kRounds; ++i) {
      if (!pointer->GetPointer(&state)) ++failures;
    }
  });
  threads.emplace_back([&] {
    platform::DisplayReader reader;
    for (int i = 0; i < kRounds; ++i) {
      if (reader.List().empty()) ++failures;
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}
