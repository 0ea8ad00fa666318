// Extension casting end to end on a real X desktop (Xorg with the dummy
// driver): the extension monitor plugs the product's virtual monitor, the
// display look-up finds it beside the primary display, and the desktop grab
// and the capture engine in extension mode read what is drawn there.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool) must come after the test framework's headers.
#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/CaptureScreen.h"
#include "capture/CaptureScreenBitBlt.h"
#include "capture/DisplayUtil.h"
#include "capture/ExtensionKit.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "test_support.h"
#include "wait_for.h"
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

// Pixolt's luma of a solid colour, as the capture engine's conversion gives it.
int LumaOf(uint32_t rgb) {
  PixoltLibrary pixolt;
  if (pixolt.Load() != 0) return -1;
  uint8_t bgra[16];
  for (int i = 0; i < 4; ++i) {
    bgra[i * 4] = uint8_t(rgb);
    bgra[i * 4 + 1] = uint8_t(rgb >> 8);
    bgra[i * 4 + 2] = uint8_t(rgb >> 16);
    bgra[i * 4 + 3] = 0xFF;
  }
  uint8_t y[4], u[1], v[1];
  pixolt.RGB32ToYCbCr420Planar(bgra, 8, y, 2, u, 1, v, 1, 2, 2);
  pixolt.Unload();
  return y[0];
}

// The session hub's place: keeps the luma plane of the last frame.
class FrameSink final : public IVideoReceiver {
 public:
  void ReceiveVideoBuffer(const uint8_t* frame, int, int width, int height, int, int, int) override {
    std::lock_guard<std::mutex> guard(lock_);
    width_ = width;
    height_ = height;
    luma_.assign(frame, frame + size_t(width) * height);
    changed_.notify_all();
  }
  void OnVideoFormatChanged() override {}
  bool WaitForSize(int width, int height) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return width_ == width && height_ == height; });
  }
  std::string Seen() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::to_string(width_) + "x" + std::to_string(height_);
  }
  int LumaAt(int x, int y) {
    std::lock_guard<std::mutex> guard(lock_);
    return luma_[size_t(y) * width_ + x];
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> luma_;
};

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
  testsupport::WaitFor([&] { return (display = XOpenDisplay(nullptr)) != nullptr; }, testsupport::kEventLimit);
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

  // The capture engine in extension mode sends that display's frames.
  FrameSink sink;
  {
    CaptureScreen engine;
    engine.SetCaptureMode(CaptureMode::kExtension);
    engine.SetVideoMode(VideoMode::kH264);
    ASSERT_TRUE(engine.Start(&sink, 0, EncoderFamily::kX264, 10));
    engine.SetRunning(true);
    ASSERT_TRUE(sink.WaitForSize(width, height)) << "a frame of the extension display; last: " << sink.Seen();
    engine.Stop();
  }
  for (const Box& box : boxes) {
    const int cx = box.x - x + box.w / 2, cy = box.y - y + box.h / 2;
    EXPECT_NEAR(sink.LumaAt(cx, cy), LumaOf(uint32_t(box.rgb)), 2) << "at " << cx << "," << cy;
  }

  // Ending the kit takes the monitor off the desktop.
  kit->Uninitial();
  EXPECT_FALSE(kit->IsInitialized());
  EXPECT_FALSE(DisplayUtil::FindExtensionDisplay(name));
  XCloseDisplay(display);
}
