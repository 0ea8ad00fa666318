// The GDI-style grab on a private Xvfb: a known pattern comes back byte for
// byte in the 3-byte bottom-up layout, with the pointer drawn in where the
// test put it, and from inside a window.
#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <vector>

#include "capture/CaptureRaster.h"
#include "capture/CaptureScreenBitBlt.h"
#include "xvfb_display.h"

namespace {

// Pixel (x, y) of the pattern: every byte differs between neighbours.
uint32_t PatternAt(int x, int y) {
  return static_cast<uint32_t>(((x * 7 + y * 3) & 0xff) << 16 | ((x * 5 + y * 11) & 0xff) << 8 | ((x ^ y) & 0xff));
}

class ScreenGrabTest : public ::testing::Test {
 protected:
  // One server for the suite: the pointer layer keeps its desktop connection
  // for the life of the process.
  static void SetUpTestSuite() { xvfb_ = new testsupport::XvfbDisplay(800, 600); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(xvfb_->ok());
    display_ = XOpenDisplay(xvfb_->name().c_str());
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // Puts the pattern over width x height of the drawable, and waits for it.
  void PutPattern(Drawable target, int width, int height) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = PatternAt(x, y);
    int screen = DefaultScreen(display_);
    XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), width, height, 32, width * 4);
    ASSERT_NE(image, nullptr);
    GC gc = XCreateGC(display_, target, 0, nullptr);
    XPutImage(display_, target, gc, image, 0, 0, 0, 0, width, height);
    XFreeGC(display_, gc);
    image->data = nullptr;
    XDestroyImage(image);
    XSync(display_, False);
  }

  // The frame the grab should give for the pattern's rectangle at (x, y).
  static std::vector<uint8_t> ExpectedFrame(int x, int y, int width, int height) {
    size_t pitch = capture_raster::BottomUpPitch(width);
    std::vector<uint8_t> frame(pitch * height, 0);
    for (int row = 0; row < height; ++row) {
      uint8_t* out = frame.data() + (height - 1 - row) * pitch;
      for (int col = 0; col < width; ++col) {
        uint32_t p = PatternAt(x + col, y + row);
        out[3 * col] = p & 0xff;
        out[3 * col + 1] = (p >> 8) & 0xff;
        out[3 * col + 2] = (p >> 16) & 0xff;
      }
    }
    return frame;
  }

  static void ExpectSameBytes(const std::vector<uint8_t>& expected, const uint8_t* got) {
    for (size_t i = 0; i < expected.size(); ++i) {
      if (expected[i] != got[i]) {
        FAIL() << "first differing byte at offset " << i << ": expected " << int(expected[i]) << ", got "
               << int(got[i]);
      }
    }
  }

  static testsupport::XvfbDisplay* xvfb_;
  Display* display_ = nullptr;
};

testsupport::XvfbDisplay* ScreenGrabTest::xvfb_ = nullptr;

TEST_F(ScreenGrabTest, PatternComesBackExactlyAtOddWidths) {
  PutPattern(DefaultRootWindow(display_), 800, 600);
  CaptureScreenBitBlt source(platform::CreateScreenGrabber(), platform::CreateCursorSource(), [] { return true; });
  ASSERT_TRUE(source.Init());
  struct Case {
    int x, y, width, height;
  } cases[] = {{0, 0, 641, 480}, {3, 5, 17, 9}, {1, 1, 798, 598}, {0, 0, 800, 600}, {799, 599, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.x << "," << c.y);
    ASSERT_TRUE(source.CaptureWindow(0, c.width, c.height, c.x, c.y));
    ExpectSameBytes(ExpectedFrame(c.x, c.y, c.width, c.height), source.Buffer());
  }
  EXPECT_EQ(capture_raster::BottomUpPitch(641), 1924u);
}

TEST_F(ScreenGrabTest, RefusesFramesLargerThanItsBufferAndBeforeInit) {
  CaptureScreenBitBlt source(platform::CreateScreenGrabber(), platform::CreateCursorSource(), [] { return true; });
  EXPECT_FALSE(source.CaptureWindow(0, 64, 64, 0, 0));
  ASSERT_TRUE(source.Init());
  EXPECT_FALSE(source.CaptureWindow(0, 7680, 4320, 0, 0));
  EXPECT_FALSE(source.CaptureWindow(0, 0, 10, 0, 0));
}

TEST_F(ScreenGrabTest, CursorTheTestSetIsDrawnAtThePointerUnlessShared) {
  PutPattern(DefaultRootWindow(display_), 800, 600);
  // A 16 x 16 cursor, white inside a 2-pixel clear border, hot spot (4, 4).
  Window root = DefaultRootWindow(display_);
  Pixmap shape = XCreatePixmap(display_, root, 16, 16, 1);
  Pixmap mask = XCreatePixmap(display_, root, 16, 16, 1);
  GC gc = XCreateGC(display_, shape, 0, nullptr);
  XSetForeground(display_, gc, 1);
  XFillRectangle(display_, shape, gc, 0, 0, 16, 16);
  XSetForeground(display_, gc, 0);
  XFillRectangle(display_, mask, gc, 0, 0, 16, 16);
  XSetForeground(display_, gc, 1);
  XFillRectangle(display_, mask, gc, 2, 2, 12, 12);
  XColor white{}, black{};
  white.red = white.green = white.blue = 0xffff;
  Cursor cursor = XCreatePixmapCursor(display_, shape, mask, &white, &black, 4, 4);
  XDefineCursor(display_, root, cursor);
  XWarpPointer(display_, None, root, 0, 0, 0, 0, 100, 80);
  XSync(display_, False);

  bool shared = false;
  CaptureScreenBitBlt source(platform::CreateScreenGrabber(), platform::CreateCursorSource(),
                             [&shared] { return shared; });
  ASSERT_TRUE(source.Init());
  const int x = 50, y = 40, width = 101, height = 81;
  ASSERT_TRUE(source.CaptureWindow(0, width, height, x, y));
  std::vector<uint8_t> expected = ExpectedFrame(x, y, width, height);
  // The picture's top-left corner is the pointer less the hot spot: (96, 76)
  // on the desktop; its opaque part starts 2 pixels in.
  size_t pitch = capture_raster::BottomUpPitch(width);
  for (int dy = 2; dy < 14; ++dy) {
    for (int dx = 2; dx < 14; ++dx) {
      int col = 96 + dx - x, row = 76 + dy - y;
      std::memset(expected.data() + (height - 1 - row) * pitch + 3 * col, 0xff, 3);
    }
  }
  ExpectSameBytes(expected, source.Buffer());

  shared = true;
  ASSERT_TRUE(source.CaptureWindow(0, width, height, x, y));
  ExpectSameBytes(ExpectedFrame(x, y, width, height), source.Buffer());

  // A pointer outside the rectangle leaves the frame alone; one across its
  // edge is clipped.
  shared = false;
  XWarpPointer(display_, None, root, 0, 0, 0, 0, 700, 500);
  XSync(display_, False);
  ASSERT_TRUE(source.CaptureWindow(0, width, height, x, y));
  ExpectSameBytes(ExpectedFrame(x, y, width, height), source.Buffer());
  XWarpPointer(display_, None, root, 0, 0, 0, 0, x, y);
  XSync(display_, False);
  ASSERT_TRUE(source.CaptureWindow(0, width, height, x, y));
  expected = ExpectedFrame(x, y, width, height);
  for (int row = 0; row < 10; ++row)
    for (int col = 0; col < 10; ++col) std::memset(expected.data() + (height - 1 - row) * pitch + 3 * col, 0xff, 3);
  ExpectSameBytes(expected, source.Buffer());

  XFreeCursor(display_, cursor);
  XFreeGC(display_, gc);
  XFreePixmap(display_, shape);
  XFreePixmap(display_, mask);
}

TEST_F(ScreenGrabTest, WindowRectangleIsReadFromTheWindowsOwnCorner) {
  Window root = DefaultRootWindow(display_);
  Window window = XCreateSimpleWindow(display_, root, 210, 130, 300, 200, 0, 0, 0);
  XMapRaised(display_, window);
  XSync(display_, False);
  PutPattern(window, 300, 200);
  XWarpPointer(display_, None, root, 0, 0, 0, 0, 790, 590);
  XSync(display_, False);

  CaptureScreenBitBlt source(platform::CreateScreenGrabber(), platform::CreateCursorSource(), [] { return false; });
  ASSERT_TRUE(source.Init());
  ASSERT_TRUE(source.CaptureWindow(window, 149, 61, 10, 20));
  ExpectSameBytes(ExpectedFrame(10, 20, 149, 61), source.Buffer());

  // Beyond the window's right edge: the part outside is black.
  ASSERT_TRUE(source.CaptureWindow(window, 20, 1, 290, 0));
  std::vector<uint8_t> expected = ExpectedFrame(290, 0, 20, 1);
  std::memset(expected.data() + 30, 0, 30);
  ExpectSameBytes(expected, source.Buffer());
  XDestroyWindow(display_, window);
}

}  // namespace
