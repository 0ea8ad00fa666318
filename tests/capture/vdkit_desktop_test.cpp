// A plugged virtual monitor on a real X desktop: Xorg's dummy driver grows
// the screen and lists the monitor, the frame buffer shows what is drawn
// there, and unplugging puts the desktop back. Xvfb cannot do this and the
// model keeps the frames itself.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool) must come after the test framework's headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <thread>
#include <vector>

#include "capture/vdkit/ALDeviceControlHook.h"
#include "capture/vdkit/ALMonitorHook.h"
#include "platform/byte_order.h"
#include "platform/vdd_model.h"
#include "vdkit_test_support.h"
#include "wait_for.h"
#include "xorg_dummy_display.h"
#include "xvfb_display.h"

namespace {

struct Monitor {
  int x, y, width, height;
};

std::vector<Monitor> ListMonitors(Display* display) {
  int count = 0;
  XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), False, &count);
  std::vector<Monitor> monitors;
  for (int i = 0; i < count; ++i) monitors.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
  if (info) XRRFreeMonitors(info);
  return monitors;
}

// A busy machine may make a fresh server refuse its first connections.
Display* Connect() {
  Display* display = nullptr;
  testsupport::WaitFor([&] { return (display = XOpenDisplay(nullptr)) != nullptr; }, testsupport::kEventLimit);
  return display;
}

void ScreenSize(Display* display, int* width, int* height) {
  // The size as the server has it now, not as this connection first saw it.
  Window root;
  int x, y;
  unsigned w, h, border, depth;
  XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &w, &h, &border, &depth);
  *width = int(w);
  *height = int(h);
}

void Fill(Display* display, unsigned long rgb, int x, int y, int w, int h) {
  GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
  XSetForeground(display, gc, rgb);
  XFillRectangle(display, DefaultRootWindow(display), gc, x, y, unsigned(w), unsigned(h));
  XFreeGC(display, gc);
  XSync(display, False);
}

using vdkit_test::PlugRecord;

// The frame-buffer pixel at (x, y) as 0xRRGGBB.
uint32_t PixelAt(const ALHookMapAnswer& map, int x, int y) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(uintptr_t(map.frameBuffer)) + size_t(y) * map.pitch + x * 4;
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Follows the driver's protocol: wait for the frame event, take the dirty
// regions (which orders the driver's writes before the reads), then look.
bool WaitForPixel(ALMonitorHook* monitor, const ALHookMapAnswer& map, int x, int y, uint32_t rgb) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kEventLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!monitor->EventFrameBufferChanged()->Wait(std::chrono::milliseconds(200))) continue;
    monitor->EventFramebufferChangedReset();
    ALRect dirty;
    uint32_t bits = 0;
    monitor->DirtyRegionGet(map, &dirty, &bits);
    if (PixelAt(map, x, y) == rgb) return true;
  }
  return false;
}

TEST(DesktopMonitor, PlugExtendsTheXorgDesktop) {
  testsupport::XorgDummyDisplay server;
  if (!server.ok()) GTEST_SKIP() << "needs root and Xorg with the dummy video driver";
  Display* display = Connect();
  ASSERT_NE(display, nullptr);
  ASSERT_EQ(ListMonitors(display).size(), 1u);
  int width = 0, height = 0;
  ScreenSize(display, &width, &height);
  ASSERT_EQ(width, 1920);
  ASSERT_EQ(height, 1080);

  ALDeviceControlHook device;
  ASSERT_TRUE(device.Create(L"\\\\.\\v3DDKHookCtrlextension"));
  ALMonitorHook monitor;
  std::vector<uint8_t> record = PlugRecord(1280, 720, 60);
  bool already = false;
  ASSERT_TRUE(monitor.Plug(&device, 0, 9, uint32_t(record.size()), record.data(), 0, nullptr, &already));

  // A monitor of the asked mode beside the existing one; the screen grew.
  const std::vector<Monitor> monitors = ListMonitors(display);
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[1].x, 1920);
  EXPECT_EQ(monitors[1].y, 0);
  EXPECT_EQ(monitors[1].width, 1280);
  EXPECT_EQ(monitors[1].height, 720);
  ScreenSize(display, &width, &height);
  EXPECT_EQ(width, 3200);
  EXPECT_EQ(height, 1080);
  const auto views = platform::VddModel::Instance().Monitors(platform::VddDriver::kHook);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_TRUE(views[0].onDesktop);
  EXPECT_EQ(views[0].desktopX, 1920);

  // What is on the monitor's part of the desktop is its frame.
  Fill(display, 0xFF0000, 1920 + 100, 50, 200, 100);
  ALHookMapAnswer map;
  ASSERT_TRUE(monitor.Map(&device, &map));
  EXPECT_EQ(PixelAt(map, 150, 80), 0xFF0000u);
  EXPECT_TRUE(monitor.EventFrameBufferChanged()->IsSet());
  monitor.EventFramebufferChangedReset();
  ALRect dirty;
  uint32_t bits = 0;
  monitor.DirtyRegionGet(map, &dirty, &bits);
  EXPECT_LE(dirty.top, 50);
  EXPECT_GE(dirty.bottom, 150);

  // Later drawing reaches the frame buffer too.
  Fill(display, 0x00FF00, 1920 + 600, 400, 50, 50);
  EXPECT_TRUE(WaitForPixel(&monitor, map, 620, 420, 0x00FF00));

  EXPECT_TRUE(monitor.Unmap(&device, map, false));
  EXPECT_TRUE(monitor.Unplug(&device));
  EXPECT_EQ(ListMonitors(display).size(), 1u);
  ScreenSize(display, &width, &height);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  XCloseDisplay(display);
}

TEST(DesktopMonitor, XvfbKeepsTheFramesInTheModel) {
  testsupport::XvfbDisplay server(1024, 768);
  ASSERT_TRUE(server.ok());
  ALDeviceControlHook device;
  ASSERT_TRUE(device.Create(L"\\\\.\\v3DDKHookCtrlextension"));
  ALMonitorHook monitor;
  std::vector<uint8_t> record = PlugRecord(320, 200, 60);
  bool already = false;
  ASSERT_TRUE(monitor.Plug(&device, 0, 10, uint32_t(record.size()), record.data(), 0, nullptr, &already));
  const auto views = platform::VddModel::Instance().Monitors(platform::VddDriver::kHook);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_FALSE(views[0].onDesktop);
  Display* display = Connect();
  ASSERT_NE(display, nullptr);
  int width = 0, height = 0;
  ScreenSize(display, &width, &height);
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 768);
  XCloseDisplay(display);

  ALHookMapAnswer map;
  ASSERT_TRUE(monitor.Map(&device, &map));
  std::vector<uint8_t> blue(320 * 200 * 4, 0);
  for (size_t i = 0; i < blue.size(); i += 4) blue[i] = 0xFF;
  ASSERT_TRUE(
      platform::VddModel::Instance().Present(platform::VddDriver::kHook, 10, blue.data(), 320 * 4, {0, 0, 320, 200}));
  EXPECT_EQ(PixelAt(map, 10, 10), 0x0000FFu);
  EXPECT_FALSE(platform::VddModel::Instance().RefreshFromDesktop(platform::VddDriver::kHook, 10));
  EXPECT_TRUE(monitor.Unmap(&device, map, false));
  EXPECT_TRUE(monitor.Unplug(&device));
}

}  // namespace
