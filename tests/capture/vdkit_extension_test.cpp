// Extension casting end to end on a real X desktop (Xorg with the dummy
// driver): the extension monitor plugs the product's virtual monitor, the
// display look-up finds it beside the primary display, and the desktop grab
// reads what is drawn there.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool) must come after the test framework's headers.
#include <X11/Xlib.h>

#include <chrono>
#include <cwchar>
#include <thread>

#include "capture/CaptureScreenBitBlt.h"
#include "capture/DisplayUtil.h"
#include "capture/ExtensionKit.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "test_support.h"
#include "xorg_dummy_display.h"

namespace {

struct Box {
  int x, y, w, h;
  unsigned long rgb;
};

void Fill(Display* display, const Box& box) {
  GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
  XSetForeground(display, gc, box.rgb);
  XFillRectangle(display, DefaultRootWindow(display), gc, box.x, box.y, unsigned(box.w), unsigned(box.h));
  XFreeGC(display, gc);
  XSync(display, False);
}

// The grabbed frame's pixel at (x, y) from the top left, as 0xRRGGBB: rows
// of 3-byte pixels, padded to 4 bytes, bottom row first.
uint32_t FramePixel(const uint8_t* frame, int width, int height, int x, int y) {
  const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
  const uint8_t* p = frame + size_t(height - 1 - y) * stride + size_t(x) * 3;
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

}  // namespace

TEST(ExtensionDisplay, PluggedFoundAndCaptured) {
  testsupport::XorgDummyDisplay server;
  if (!server.ok()) GTEST_SKIP() << "needs root and Xorg with the dummy video driver";
  testsupport::TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  Preferences::GetInstance()->Set(false, kWindowsVersionSetting, L"10");
  // The kit reads the desktop on threads of its own while this one draws.
  XInitThreads();
  Display* display = nullptr;
  for (int i = 0; i < 50 && !display; ++i) {
    display = XOpenDisplay(nullptr);
    if (!display) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(display, nullptr);

  ExtensionKit* kit = ExtensionKit::GetInstance();
  ASSERT_TRUE(kit->Initial(0));
  wchar_t name[32] = L"unchanged";
  EXPECT_FALSE(DisplayUtil::FindExtensionDisplay(name)) << "no virtual monitor yet";

  ASSERT_TRUE(kit->Connect());
  ASSERT_TRUE(DisplayUtil::FindExtensionDisplay(name));
  EXPECT_STREQ(name, L"VIRTUAL-IDD-0");
  int width = 0, height = 0, x = -1, y = -1;
  DisplayUtil::GetDisplayRect(name, &width, &height, &x, &y);
  EXPECT_EQ(width, 1280) << "the first of the seven modes";
  EXPECT_EQ(height, 720);
  EXPECT_EQ(x, 1920) << "beside the primary display";
  EXPECT_EQ(y, 0);

  // A pattern drawn on the extension display comes back from the grab of
  // that display's area.
  const Box boxes[] = {
      {x + 0, y + 0, 640, 360, 0xFF0000},
      {x + 640, y + 0, 640, 360, 0x00FF00},
      {x + 0, y + 360, 640, 360, 0x0000FF},
      {x + 640, y + 360, 640, 360, 0xFFFFFF},
  };
  for (const Box& box : boxes) Fill(display, box);
  CaptureScreenBitBlt grab;
  ASSERT_TRUE(grab.Init());
  ASSERT_TRUE(grab.CaptureWindow(0, width, height, x, y));
  for (const Box& box : boxes) {
    const int cx = box.x - x + box.w / 2, cy = box.y - y + box.h / 2;
    EXPECT_EQ(FramePixel(grab.Buffer(), width, height, cx, cy), uint32_t(box.rgb)) << "at " << cx << "," << cy;
    EXPECT_EQ(FramePixel(grab.Buffer(), width, height, box.x - x + 1, box.y - y + 1), uint32_t(box.rgb));
  }
  grab.Release();

  // Ending the kit takes the monitor off the desktop.
  kit->Uninitial();
  EXPECT_FALSE(kit->IsInitialized());
  EXPECT_FALSE(DisplayUtil::FindExtensionDisplay(name));
  XCloseDisplay(display);
}
