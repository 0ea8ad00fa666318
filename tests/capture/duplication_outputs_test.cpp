// Desktop duplication of displays that do not start at the screen's origin,
// on a private Xorg with the dummy driver: a secondary output at the left,
// the primary output right of it. The helper grabs the primary's own pixels,
// the extension display on request, counts only changes inside its display,
// and asks to be made again when the display moves; the capture engine
// duplicates in mirror and in extension mode instead of falling back.
#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureDXGI.h"
#include "capture/CaptureScreen.h"
#include "capture/PixoltLibrary.h"
#include "capture_test_support.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "fake_capture_source.h"
#include "test_support.h"
#include "wait_for.h"
#include "xorg_dummy_display.h"

namespace {

struct Box {
  int x, y, w, h;
  uint32_t rgb;
};

// The layout: DUMMY1 (800 x 600) at the origin, the primary DUMMY0
// (1024 x 768) right of it; each display's picture is a few solid boxes.
constexpr int kSecondW = 800, kSecondH = 600;
constexpr int kPrimaryX = 800, kPrimaryW = 1024, kPrimaryH = 768;
const std::vector<Box> kSecondPicture = {{0, 0, kSecondW, kSecondH, 0xFF0000}};
const std::vector<Box> kPrimaryPicture = {
    {0, 0, 512, 384, 0x00FF00},
    {512, 0, 512, 384, 0x0000FF},
    {0, 384, 512, 384, 0xFFFFFF},
    {512, 384, 512, 384, 0x808040},
};

// Boxes relative to a display at (dx, dy), drawn on the root window.
void Draw(int dx, int dy, const std::vector<Box>& boxes) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
  for (const Box& b : boxes) {
    XSetForeground(display, gc, b.rgb);
    XFillRectangle(display, DefaultRootWindow(display), gc, dx + b.x, dy + b.y, unsigned(b.w), unsigned(b.h));
  }
  XFreeGC(display, gc);
  XSync(display, False);
  XCloseDisplay(display);
}

// A display's picture as the helper hands it out: 4-byte pixels, blue,
// green, red, and a fourth byte that is not compared.
std::vector<uint8_t> Expected(int width, int height, const std::vector<Box>& boxes) {
  std::vector<uint8_t> out(size_t(width) * height * 4, 0);
  for (const Box& b : boxes)
    for (int y = b.y; y < b.y + b.h; ++y)
      for (int x = b.x; x < b.x + b.w; ++x) {
        uint8_t* p = &out[(size_t(y) * width + x) * 4];
        p[0] = uint8_t(b.rgb), p[1] = uint8_t(b.rgb >> 8), p[2] = uint8_t(b.rgb >> 16);
      }
  return out;
}

// The first pixel of a grabbed frame that differs from the expected picture.
std::string Difference(const uint8_t* frame, int pitch, int width, int height, const std::vector<uint8_t>& expected) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* got = frame + size_t(y) * pitch + size_t(x) * 4;
      const uint8_t* want = &expected[(size_t(y) * width + x) * 4];
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
        char text[96];
        snprintf(text, sizeof text, "pixel (%d, %d) is %02x%02x%02x, not %02x%02x%02x", x, y, got[2], got[1], got[0],
                 want[2], want[1], want[0]);
        return text;
      }
    }
  return "";
}

bool Xrandr(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xrandr"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProcess(argv).exit_code == 0;
}

class DuplicationOnOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::XorgDummyDisplay::Available()) GTEST_SKIP() << "Xorg with the dummy driver needs root";
    xorg_ = std::make_unique<testsupport::XorgDummyDisplay>();
    ASSERT_TRUE(xorg_->ok());
    ASSERT_TRUE(capturetest::AddModeToOutput("DUMMY1", kSecondW, kSecondH));
    ASSERT_TRUE(capturetest::AddModeToOutput("DUMMY0", kPrimaryW, kPrimaryH));
    ASSERT_TRUE(Xrandr({"--fb", "1824x768", "--output", "DUMMY1", "--mode", "800x600", "--pos", "0x0", "--output",
                        "DUMMY0", "--mode", "1024x768", "--pos", "800x0", "--primary"}));
    Draw(0, 0, kSecondPicture);
    Draw(kPrimaryX, 0, kPrimaryPicture);
  }
  std::unique_ptr<testsupport::XorgDummyDisplay> xorg_;
};

// One grab by the source; the frame's pitch, 0 when no new frame came.
struct Grab {
  platform::GrabOutcome outcome;
  const uint8_t* frame = nullptr;
  int pitch = 0;
};
Grab GrabOnce(CaptureDXGI& source) {
  Grab g;
  int kind = 0;
  bool bottomUp = true;
  uint8_t cursor = 1;
  g.outcome = source.capture_one_frame_dxgi(&g.frame, &g.pitch, &kind, &bottomUp, &cursor);
  return g;
}
// Grabs until one gives `outcome`: reports of the server reach the helper's
// connection in their own time.
Grab GrabUntil(CaptureDXGI& source, platform::GrabOutcome outcome) {
  Grab g;
  testsupport::WaitFor(
      [&] {
        g = GrabOnce(source);
        return g.outcome == outcome;
      },
      testsupport::kEventLimit);
  return g;
}

TEST_F(DuplicationOnOutputs, ThePrimaryIsDuplicatedAtItsOwnPlaceAndOnlyItsChangesCount) {
  CaptureDXGI source(DUPLICATION_LIBRARY);
  ASSERT_TRUE(source.DXGI_Init(0));
  ASSERT_TRUE(source.DXGI_ReInit(false, 1));
  Grab g = GrabOnce(source);
  ASSERT_EQ(g.outcome, platform::GrabOutcome::ok);
  EXPECT_EQ(g.pitch, kPrimaryW * 4);
  EXPECT_EQ(Difference(g.frame, g.pitch, kPrimaryW, kPrimaryH, Expected(kPrimaryW, kPrimaryH, kPrimaryPicture)), "")
      << "not the primary display's picture";

  // A change on the other display is not the primary's.
  Draw(0, 0, {{0, 0, 100, 100, 0x123456}});
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(GrabOnce(source).outcome, platform::GrabOutcome::timeout) << "grab " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Draw(kPrimaryX, 0, {{1000, 700, 24, 68, 0x654321}});
  g = GrabUntil(source, platform::GrabOutcome::ok);
  ASSERT_EQ(g.outcome, platform::GrabOutcome::ok) << "a change in the primary's corner was not seen";

  // The displays swap places: the helper asks to be made again and then
  // duplicates the primary where it is now.
  ASSERT_TRUE(Xrandr({"--output", "DUMMY0", "--pos", "0x0", "--output", "DUMMY1", "--pos", "1024x0"}));
  Draw(0, 0, kPrimaryPicture);
  Draw(kPrimaryW, 0, kSecondPicture);
  ASSERT_EQ(GrabUntil(source, platform::GrabOutcome::reinit).outcome, platform::GrabOutcome::reinit);
  g = GrabUntil(source, platform::GrabOutcome::ok);
  ASSERT_EQ(g.outcome, platform::GrabOutcome::ok);
  EXPECT_EQ(Difference(g.frame, g.pitch, kPrimaryW, kPrimaryH, Expected(kPrimaryW, kPrimaryH, kPrimaryPicture)), "")
      << "the moved primary display";
  EXPECT_TRUE(source.DXGI_Uninit());
}

TEST_F(DuplicationOnOutputs, TheExtensionDisplayIsFoundThenKeptByName) {
  CaptureDXGI source(DUPLICATION_LIBRARY);
  ASSERT_TRUE(source.DXGI_Init(0));
  CaptureDXGI::TakeFailureMark();
  ASSERT_TRUE(source.DXGI_ReInit(true, 1));
  EXPECT_TRUE(source.NamedDisplay());
  Grab g = GrabOnce(source);
  ASSERT_EQ(g.outcome, platform::GrabOutcome::ok);
  EXPECT_EQ(g.pitch, kSecondW * 4);
  EXPECT_EQ(Difference(g.frame, g.pitch, kSecondW, kSecondH, Expected(kSecondW, kSecondH, kSecondPicture)), "")
      << "not the extension display's picture";
  EXPECT_FALSE(CaptureDXGI::TakeFailureMark());

  // DUMMY1 goes and DUMMY2 takes its side of the primary. The source keeps
  // the name it found, which no longer answers: it tries the primary's size
  // and finds no extension display of it. A new source finds DUMMY2.
  ASSERT_TRUE(capturetest::AddModeToOutput("DUMMY2", 640, 480));
  ASSERT_TRUE(Xrandr({"--fb", "1664x768", "--output", "DUMMY1", "--off", "--output", "DUMMY2", "--mode", "640x480",
                      "--pos", "0x0", "--output", "DUMMY0", "--pos", "640x0"}));
  const std::vector<Box> third = {{0, 0, 640, 480, 0x00FFFF}};
  Draw(0, 0, third);
  EXPECT_FALSE(source.DXGI_ReInit(true, 1));
  EXPECT_TRUE(CaptureDXGI::TakeFailureMark());
  EXPECT_TRUE(source.DXGI_Uninit());

  CaptureDXGI fresh(DUPLICATION_LIBRARY);
  ASSERT_TRUE(fresh.DXGI_Init(0));
  ASSERT_TRUE(fresh.DXGI_ReInit(true, 1));
  g = GrabOnce(fresh);
  ASSERT_EQ(g.outcome, platform::GrabOutcome::ok);
  EXPECT_EQ(g.pitch, 640 * 4);
  EXPECT_EQ(Difference(g.frame, g.pitch, 640, 480, Expected(640, 480, third)), "");
  EXPECT_TRUE(fresh.DXGI_Uninit());
}

// Pixolt's I420 of a display's picture, as the engine delivers it.
std::vector<uint8_t> ExpectedI420(int width, int height, const std::vector<Box>& boxes) {
  const std::vector<uint8_t> bgrx = Expected(width, height, boxes);
  std::vector<uint8_t> out(size_t(width) * height * 3 / 2);
  PixoltLibrary pixolt;
  if (pixolt.Load() != 0) return {};
  uint8_t* y = out.data();
  pixolt.RGB32ToYCbCr420Planar(bgrx.data(), width * 4, y, width, y + width * height, width / 2,
                               y + 5 * width * height / 4, width / 2, width, height);
  return out;
}

TEST_F(DuplicationOnOutputs, TheEngineDuplicatesInMirrorAndInExtensionMode) {
  testsupport::TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  Preferences::GetInstance()->Set(false, kWindowsVersionSetting, L"10");  // duplication exists
  const struct {
    CaptureMode mode;
    int width, height;
    const std::vector<Box>* picture;
  } cases[] = {
      {CaptureMode::kMirror, kPrimaryW, kPrimaryH, &kPrimaryPicture},
      {CaptureMode::kExtension, kSecondW, kSecondH, &kSecondPicture},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode == CaptureMode::kMirror ? "mirror" : "extension");
    capturetest::RecordingReceiver receiver;
    CaptureScreen engine;
    engine.SetCaptureMode(c.mode);
    engine.SetVideoMode(VideoMode::kH264);
    ASSERT_TRUE(engine.Start(&receiver, 0, EncoderFamily::kX264, 10));
    engine.SetRunning(true);
    ASSERT_TRUE(receiver.WaitForFrames(3, std::chrono::seconds(60)));
    engine.Stop();
    EXPECT_FALSE(engine.DuplicationFailed()) << "the rounds fell back to the X11 path";
    const std::vector<uint8_t> expected = ExpectedI420(c.width, c.height, *c.picture);
    for (const auto& f : receiver.frames()) {
      ASSERT_EQ(f.width, c.width);
      ASSERT_EQ(f.height, c.height);
      EXPECT_TRUE(f.bytes == expected) << "a frame is not the display's picture";
    }
  }
}

}  // namespace
