// The desktop's displays and pointer, read from a private X server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "platform/cursor.h"
#include "platform/desktop_extension.h"
#include "platform/display_topology.h"
#include "platform/displays.h"
#include "platform/input_injector.h"
#include "platform/screen_grabber.h"
#include "xorg_dummy_display.h"
#include "xvfb_display.h"
// Xlib's macros (None, Bool, Status) come after every other header.
#include <X11/Xlib.h>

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

// Every connection the platform layer keeps meets a server that went away:
// the read on it fails without ending the process, and the next read reaches
// the server that took its place.
TEST(Desktop, AServerThatWentAwayFailsOneReadAndTheNextReachesItsSuccessor) {
  auto pointer = platform::CreateCursorSource();
  auto grabber = platform::CreateScreenGrabber("");
  auto injector = platform::CreateInputInjector();
  platform::DisplayReader reader;
  std::vector<uint8_t> picture(16 * 16 * 4);
  struct Probe {
    const char* what;
    std::function<bool()> read;
  } probes[] = {
      {"pointer",
       [&] {
         platform::PointerState state;
         return pointer->GetPointer(&state);
       }},
      {"grab", [&] { return grabber->Grab(0, 0, 0, 16, 16, picture.data(), 16 * 4) == platform::GrabOutcome::ok; }},
      {"displays", [&] { return !reader.List().empty(); }},
      {"injector",
       [&] {
         int x = 0, y = 0;
         return injector->GetCursorPos(&x, &y);
       }},
  };

  testsupport::XvfbDisplay first(320, 240);
  ASSERT_TRUE(first.ok()) << "Xvfb did not start";
  for (Probe& probe : probes) EXPECT_TRUE(probe.read()) << probe.what << " on the first server";

  first.Kill();
  // On a thread of its own: Xlib keeps a lost connection locked for the
  // thread that found it lost, so the reads below, on this thread, would wait
  // for ever on a connection that thread left open.
  std::thread([&] {
    for (Probe& probe : probes) EXPECT_FALSE(probe.read()) << probe.what << " on the lost server";
  }).join();

  testsupport::XvfbDisplay second(640, 480);
  ASSERT_TRUE(second.ok()) << "Xvfb did not start again";
  for (Probe& probe : probes) EXPECT_TRUE(probe.read()) << probe.what << " on the new server";
  std::vector<platform::DisplayInfo> displays = reader.List();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].width, 640) << "the displays of the new server";
}

// The screen's size as the server has it, read over a connection of the test's own.
std::pair<int, int> ScreenSize() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {0, 0};
  XWindowAttributes root{};
  XGetWindowAttributes(display, DefaultRootWindow(display), &root);
  XCloseDisplay(display);
  return {root.width, root.height};
}

// A monitor added beside the outputs (the extension's virtual monitor) is a
// display the switches arrange. Extending keeps it on the screen: were the
// screen sized to the outputs alone, the monitor would lie outside it, and
// nothing could be shown on it or read from it. Every other topology takes it
// off the desktop, the screen the outputs' again (the desktop is no longer
// extended), and extending puts it back beside them.
TEST(Desktop, TopologySwitchesArrangeAnAddedMonitor) {
  if (!testsupport::XorgDummyDisplay::Available()) GTEST_SKIP() << "Xorg with the dummy driver needs root";
  testsupport::XorgDummyDisplay xorg;
  ASSERT_TRUE(xorg.ok());
  platform::DesktopArea area;
  ASSERT_TRUE(platform::DesktopMonitorAdd("TOVANA-TEST-0", 1280, 720, &area));
  ASSERT_EQ(area.x, 1920);
  EXPECT_EQ(ScreenSize(), std::make_pair(3200, 1080));
  auto topology = platform::CreateDisplayTopologySwitch();
  EXPECT_EQ(topology->Current(), platform::DisplayTopology::kExtend);
  const struct {
    platform::DisplayTopology wanted;
    std::pair<int, int> screen;
    bool monitorShown;
  } steps[] = {
      {platform::DisplayTopology::kExtend, {3200, 1080}, true},
      {platform::DisplayTopology::kInternal, {1920, 1080}, false},
      {platform::DisplayTopology::kExtend, {3200, 1080}, true},
  };
  for (const auto& step : steps) {
    ASSERT_EQ(topology->Apply(step.wanted), 0) << int(step.wanted);
    EXPECT_EQ(ScreenSize(), step.screen) << int(step.wanted);
    EXPECT_EQ(topology->Current(), step.wanted);
    area = platform::DesktopArea();
    EXPECT_EQ(platform::DesktopMonitorPlace("TOVANA-TEST-0", &area), step.monitorShown) << int(step.wanted);
    if (step.monitorShown) {
      EXPECT_EQ(area.x, 1920) << "beside the output";
    }
  }
  // Once the monitor goes, the screen is the outputs' again.
  ASSERT_TRUE(platform::DesktopMonitorRemove("TOVANA-TEST-0"));
  EXPECT_EQ(ScreenSize(), std::make_pair(1920, 1080));
  EXPECT_FALSE(platform::DesktopMonitorPlace("TOVANA-TEST-0", &area));
}
