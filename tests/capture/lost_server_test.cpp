// A desktop whose X server goes away and another takes its place: the
// capture's connections fail (the round reports it) without ending the
// process, and the rounds after read the new server, on both capture paths.
#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureDXGI.h"
#include "capture/CaptureRaster.h"
#include "capture/CaptureScreenBitBlt.h"
#include "platform/cursor.h"
#include "platform/screen_grabber.h"
#include "xvfb_display.h"

namespace {

constexpr int kWidth = 160, kHeight = 120;

uint32_t PixelAt(uint32_t seed, int x, int y) {
  return (static_cast<uint32_t>(x * 2654435761u + y * 40503u) ^ seed) & 0xffffff;
}

// Paints the whole screen of DISPLAY with the seed's picture and puts the
// pointer in the bottom-right corner, through a connection of the test's own
// that is closed again (a connection open when its server dies ends the
// process in Xlib's hands).
bool Paint(uint32_t seed) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) pixels[static_cast<size_t>(y) * kWidth + x] = PixelAt(seed, x, y);
  const int screen = DefaultScreen(display);
  const Window root = DefaultRootWindow(display);
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), kWidth, kHeight, 32, kWidth * 4);
  XPutImage(display, root, DefaultGC(display, screen), image, 0, 0, 0, 0, kWidth, kHeight);
  image->data = nullptr;
  XDestroyImage(image);
  XWarpPointer(display, None, root, 0, 0, 0, 0, kWidth - 1, kHeight - 1);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

// The first differing pixel of a frame of `width` x `height` from the top-left
// corner of the seed's picture, or "" when none differs. `row_of` maps a
// screen row to the frame row, `bytes` is the size of a pixel.
template <typename RowOf>
std::string Difference(uint32_t seed, const uint8_t* frame, size_t pitch, size_t bytes, int width, int height,
                       RowOf row_of) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = frame + static_cast<size_t>(row_of(y)) * pitch;
    for (int x = 0; x < width; ++x) {
      const uint32_t want = PixelAt(seed, x, y);
      const uint8_t* p = row + static_cast<size_t>(x) * bytes;
      const uint32_t got = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
      if (got != want) {
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(got) +
               ", the picture's " + std::to_string(want);
      }
    }
  }
  return "";
}

TEST(LostXServer, TheGrabRoundFailsThenReadsTheNewServerAndThePointerFollows) {
  testsupport::XvfbDisplay first(kWidth, kHeight);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(Paint(1));
  std::unique_ptr<platform::CursorSource> cursor = platform::CreateCursorSource();
  // The pointer is read in every round (it is not shared) and sits outside
  // the rectangle, so the frame is the picture alone.
  CaptureScreenBitBlt source(platform::CreateScreenGrabber(), platform::CreateCursorSource(), [] { return false; });
  ASSERT_TRUE(source.Init());
  constexpr int kW = kWidth / 2, kH = kHeight / 2;
  const size_t pitch = capture_raster::BottomUpPitch(kW);
  auto bottom_up = [](int y) { return kH - 1 - y; };
  ASSERT_TRUE(source.CaptureWindow(0, kW, kH, 0, 0)) << "a round on the first server";
  EXPECT_EQ(Difference(1, source.Buffer(), pitch, 3, kW, kH, bottom_up), "");
  platform::PointerState pointer;
  ASSERT_TRUE(cursor->GetPointer(&pointer));

  first.Kill();
  EXPECT_FALSE(source.CaptureWindow(0, kW, kH, 0, 0)) << "a round on the lost server";
  EXPECT_FALSE(cursor->GetPointer(&pointer)) << "the pointer read on the lost server";

  testsupport::XvfbDisplay second(kWidth, kHeight);
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(Paint(2));
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(source.CaptureWindow(0, kW, kH, 0, 0)) << "round " << round << " on the new server";
    EXPECT_EQ(Difference(2, source.Buffer(), pitch, 3, kW, kH, bottom_up), "") << "round " << round;
  }
  ASSERT_TRUE(cursor->GetPointer(&pointer)) << "the pointer read on the new server";
  EXPECT_EQ(pointer.x, kWidth - 1);
  EXPECT_EQ(pointer.y, kHeight - 1);
}

TEST(LostXServer, DuplicationMarksTheRoundFailedAndAFreshStartReadsTheNewServer) {
  testsupport::XvfbDisplay first(kWidth, kHeight);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(Paint(1));
  CaptureDXGI source(DUPLICATION_LIBRARY);
  ASSERT_TRUE(source.DXGI_Init(0));
  ASSERT_TRUE(source.DXGI_ReInit(false, 1));
  const uint8_t* frame = nullptr;
  int pitch = 0, kind = 0;
  bool bottom_up = true;
  uint8_t cursor = 1;
  auto top_down = [](int y) { return y; };
  source.capture_one_frame_dxgi(&frame, &pitch, &kind, &bottom_up, &cursor);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(Difference(1, frame, static_cast<size_t>(pitch), 4, kWidth, kHeight, top_down), "");

  first.Kill();
  CaptureDXGI::TakeFailureMark();
  frame = nullptr;
  source.capture_one_frame_dxgi(&frame, &pitch, &kind, &bottom_up, &cursor);
  EXPECT_EQ(frame, nullptr) << "a frame from the lost server";
  EXPECT_TRUE(CaptureDXGI::TakeFailureMark()) << "the round on the lost server is not marked failed";

  testsupport::XvfbDisplay second(kWidth, kHeight);
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(Paint(2));
  // What the engine does when the desktop's size or mode changed.
  ASSERT_TRUE(source.DXGI_ReInit(false, 1));
  source.capture_one_frame_dxgi(&frame, &pitch, &kind, &bottom_up, &cursor);
  ASSERT_NE(frame, nullptr) << "no frame from the new server";
  EXPECT_EQ(Difference(2, frame, static_cast<size_t>(pitch), 4, kWidth, kHeight, top_down), "");
  EXPECT_TRUE(source.DXGI_Uninit());
}

}  // namespace
