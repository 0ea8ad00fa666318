// Display utilities: the resolution choice on its own, the rest on a
// private Xorg with the dummy driver.
#include <turbojpeg.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/DisplayUtil.h"
#include "capture_test_support.h"
#include "core/string_util.h"
#include "platform/display_topology.h"
#include "test_support.h"
#include "wait_for.h"
#include "xorg_dummy_display.h"

namespace {

using platform::DisplaySize;

// The list holds a duplicate 1280x720 and a 640x480 that is below the 800 x 600 floor, so the
// choice must cope with both.
TEST(DisplayUtilResolution, PicksTheNearestSupportedSize) {
  const std::vector<DisplaySize> modes = {{1280, 720},  {1280, 1024}, {1600, 900},
                                          {1920, 1080}, {640, 480},   {1280, 720}};
  const struct {
    int width, height, wantWidth, wantHeight;
  } cases[] = {
      {1366, 768, 1600, 900},    // no such width: the next wider one, its only height
      {1280, 800, 1280, 1024},   // known width: the smallest height not below
      {1280, 720, 1280, 720},    // offered as asked
      {2560, 1440, 1920, 1080},  // wider than all: the widest
      {1600, 1200, 1600, 1080},  // known width, no height big enough: the tallest of all modes
      {1500, 1000, 1600, 900},   // the next wider width's heights all too low: its first
      {640, 480, 1280, 720},     // modes under 800 x 600 do not count
  };
  for (const auto& c : cases) {
    // The outputs start at the request here. The next test starts them at 0 and still gets the
    // request back, so the call writes them itself.
    int w = c.width, h = c.height;
    DisplayUtil::PickSupportedResolution(modes, c.width, c.height, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.wantWidth, c.wantHeight)) << c.width << "x" << c.height;
  }
}

TEST(DisplayUtilResolution, WithoutAModeOfAtLeast800By600TheRequestStands) {
  // Both lists hold no mode of at least 800 x 600: 1024x576 is wide enough but falls short on
  // height alone.
  for (const auto& modes : {std::vector<DisplaySize>{}, std::vector<DisplaySize>{{640, 480}, {1024, 576}}}) {
    int w = 0, h = 0;
    DisplayUtil::PickSupportedResolution(modes, 1366, 768, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1366, 768));
  }
}

TEST(DisplayUtilCursor, AHiddenPointerGivesNothingAndLeavesThePosition) {
  DisplayUtil util;
  platform::PointerState hidden;
  hidden.x = 10;
  hidden.y = 20;
  int x = -1, y = -2;
  // Only the position is set on the pointer state. The result is an empty string and the out
  // position keeps its values.
  EXPECT_EQ(util.CursorToPng(hidden, &x, &y, 32, 32, 1, 1.0f), "");
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, -2);
}

TEST(DisplayUtilImageSize, ReadsTheHeaderOfEachKind) {
  testsupport::TempDir dir;
  // A real JPEG from libjpeg-turbo.
  const std::string jpegBytes = testsupport::SolidJpeg(40, 30, 128);
  ASSERT_FALSE(jpegBytes.empty());
  // A real PNG from the cursor path.
  DisplayUtil util;
  platform::CursorImage icon;
  icon.width = icon.height = 2;
  icon.argb.assign(4, 0xFF102030u);
  std::vector<uint8_t> png;
  int x = 0, y = 0;
  // The PNG takes the 24x17 size passed in, not the 2x2 size of the icon. That is why its header
  // must read 24x17.
  ASSERT_TRUE(util.HIconToPng(&icon, &png, &x, &y, 24, 17, 1, 1.0f));

  const struct {
    const char* name;
    std::string bytes;
    int width, height;
  } cases[] = {
      {"a.jpg", jpegBytes, 40, 30},
      {"a.png", std::string(png.begin(), png.end()), 24, 17},
      {"a.gif", std::string("GIF89a\x40\x01\xF0\x00", 10) + std::string(20, '\0'), 320, 240},
      {"top-down.bmp",
       std::string("BM") + std::string(16, '\0') + std::string("\x00\x04\x00\x00\x00\xFD\xFF\xFF", 8) +
           std::string(30, '\0'),
       1024, 768},
      {"garbage.png", "\x89PNG but nothing after", 0, 0},
      {"cut.jpg", jpegBytes.substr(0, 20), 0, 0},
      {"empty", "", 0, 0},
  };
  // Every case returns true, even for garbage, a truncated JPEG and an empty file. Only the 0x0
  // size shows that nothing could be read.
  for (const auto& c : cases) {
    testsupport::WriteFile(dir.File(c.name), c.bytes);
    int w = -1, h = -1;
    EXPECT_TRUE(DisplayUtil::GetImageSize(Utf8ToWide(dir.File(c.name)), &w, &h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.width, c.height)) << c.name;
  }
  int w = -1, h = -1;
  // A missing file also returns true with 0x0, so callers cannot tell it apart from an unreadable
  // one by the return value.
  EXPECT_TRUE(DisplayUtil::GetImageSize(Utf8ToWide(dir.File("missing")), &w, &h));
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(0, 0));
}

class DisplayUtilOnXorg : public ::testing::Test {
 protected:
  // Skips without root, and starts a separate dummy server for each test, so one test's mode and
  // topology changes do not carry into the next.
  void SetUp() override {
    if (!testsupport::XorgDummyDisplay::Available()) GTEST_SKIP() << "Xorg with the dummy driver needs root";
    xorg_ = std::make_unique<testsupport::XorgDummyDisplay>();
    ASSERT_TRUE(xorg_->ok());
  }
  std::unique_ptr<testsupport::XorgDummyDisplay> xorg_;
};

TEST_F(DisplayUtilOnXorg, LooksDisplaysUpByName) {
  int w = 0, h = 0;
  DisplayUtil::GetPrimaryResolution(&w, &h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(1920, 1080));

  int x = -1, y = -1;
  w = h = -1;
  DisplayUtil::GetDisplayRect(L"DUMMY0", &w, &h, &x, &y);
  EXPECT_EQ(std::vector<int>({w, h, x, y}), std::vector<int>({1920, 1080, 0, 0}));
  // An empty name, a name out of range and a name the server never had all leave every output
  // untouched.
  for (const wchar_t* unknown : {L"", L"DUMMY7", L"HDMI-1"}) {
    w = h = x = y = -1;
    DisplayUtil::GetDisplayRect(unknown, &w, &h, &x, &y);
    EXPECT_EQ(std::vector<int>({w, h, x, y}), std::vector<int>({-1, -1, -1, -1}));
  }

  // One display: no extension display.
  wchar_t name[32] = L"untouched";
  // With one display there is no extension display, and the name buffer is left as it was.
  EXPECT_FALSE(DisplayUtil::FindExtensionDisplay(name));
  EXPECT_EQ(std::wstring(name), L"untouched");
}

TEST_F(DisplayUtilOnXorg, TheFirstSecondaryDisplayIsTheExtensionDisplayWhileTheKitIsDown) {
  ASSERT_TRUE(capturetest::AddModeToOutput("DUMMY1", 1024, 768));
  ASSERT_TRUE(capturetest::AddModeToOutput("DUMMY2", 800, 600));
  auto topology = platform::CreateDisplayTopologySwitch();
  ASSERT_EQ(topology->Apply(platform::DisplayTopology::kExtend), 0);

  wchar_t name[32] = {};
  ASSERT_TRUE(DisplayUtil::FindExtensionDisplay(name));
  EXPECT_EQ(std::wstring(name), L"DUMMY1");
  int w = 0, h = 0, x = 0, y = 0;
  DisplayUtil::GetDisplayRect(name, &w, &h, &x, &y);
  // Extend places the outputs left to right: DUMMY1 starts at the primary's width, 1920, and
  // DUMMY2 at 1920 + 1024 = 2944.
  EXPECT_EQ(std::vector<int>({w, h, x, y}), std::vector<int>({1024, 768, 1920, 0}));
  DisplayUtil::GetDisplayRect(L"DUMMY2", &w, &h, &x, &y);
  EXPECT_EQ(std::vector<int>({w, h, x, y}), std::vector<int>({800, 600, 2944, 0}));
}

// The dummy server's own mode list decides the answers: 1366 has no exact mode and becomes 1368,
// and anything larger than the largest mode becomes 2048x1536.
TEST_F(DisplayUtilOnXorg, ChoosesAmongTheServersModes) {
  const struct {
    int width, height, wantWidth, wantHeight;
  } cases[] = {
      {1366, 768, 1368, 768},
      {1280, 700, 1280, 720},
      {1920, 1080, 1920, 1080},
      {4000, 3000, 2048, 1536},
  };
  for (const auto& c : cases) {
    int w = 0, h = 0;
    DisplayUtil::GetSupportedResolutions(c.width, c.height, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.wantWidth, c.wantHeight)) << c.width << "x" << c.height;
  }
}

TEST_F(DisplayUtilOnXorg, ChangesTheResolutionAndRestoresIt) {
  testsupport::LogCapture log;
  // Already at the requested size, so the call returns 0 without going through ChangeDisplayByPos,
  // and nothing of it is logged.
  EXPECT_EQ(DisplayUtil::ChangeResolution(nullptr, 1920, 1080), 0);  // already so
  EXPECT_FALSE(log.Contains("ChangeDisplayByPos"));

  // 1366x768 is first mapped to the supported 1368x768, and then applied at shift 0x0, as the log
  // lines below show.
  EXPECT_EQ(DisplayUtil::ChangeResolution(nullptr, 1366, 768), 0);
  int w = 0, h = 0;
  DisplayUtil::GetPrimaryResolution(&w, &h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(1368, 768));
  EXPECT_TRUE(log.Contains("ChangeDisplayByPos: 1368x768 shift:0x0 returns 0"));
  EXPECT_TRUE(log.Contains("ChangeResolution returns 0"));

  // ChangeDisplayByPos does not search for a near mode: a size the server lacks is refused with
  // kDisplayChangeBadMode. ChangeResolution does the search.
  EXPECT_EQ(DisplayUtil::ChangeDisplayByPos(1000, 700, 0, 0), platform::kDisplayChangeBadMode);
  EXPECT_EQ(DisplayUtil::ChangeResolution(nullptr, 2048, 1536), 0);
  DisplayUtil::GetPrimaryResolution(&w, &h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(2048, 1536));
  EXPECT_EQ(DisplayUtil::ChangeResolution(nullptr, 1920, 1080), 0);
  DisplayUtil::GetPrimaryResolution(&w, &h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(1920, 1080));
}

// The kept reader answers from what it read until the server reports a
// change: a mode change and a new display both reach it.
TEST_F(DisplayUtilOnXorg, AKeptReaderSeesModeAndDisplayChanges) {
  platform::DisplayReader reader;
  auto primarySize = [&] {
    for (const auto& d : reader.List())
      if (d.primary) return std::make_pair(d.width, d.height);
    return std::make_pair(0, 0);
  };
  // Polls, because the reader learns of a change only when the server's notice reaches it, some
  // time after the change has been made.
  auto eventually = [&](auto pred) { return testsupport::WaitFor(pred, testsupport::kEventLimit); };
  EXPECT_EQ(primarySize(), std::make_pair(1920, 1080));
  EXPECT_EQ(reader.List().size(), 1u);
  ASSERT_EQ(DisplayUtil::ChangeResolution(nullptr, 1366, 768), 0);
  EXPECT_TRUE(eventually([&] { return primarySize() == std::make_pair(1368, 768); }));
  ASSERT_TRUE(capturetest::AddModeToOutput("DUMMY1", 1024, 768));
  ASSERT_EQ(platform::CreateDisplayTopologySwitch()->Apply(platform::DisplayTopology::kExtend), 0);
  EXPECT_TRUE(eventually([&] { return reader.List().size() == 2u; }));
  EXPECT_EQ(DisplayUtil::ChangeResolution(nullptr, 1920, 1080), 0);
  EXPECT_TRUE(eventually([&] { return primarySize() == std::make_pair(1920, 1080); }));
}

// Eight bars of known colours, each 32 pixels wide: whole blocks of the
// JPEG, so only the coding itself can differ (chroma is read back without
// smoothing across the bars' edges).
std::vector<uint32_t> Bars(int width, int height) {
  const uint32_t colours[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080, 0xFFFF00, 0x20A0E0};
  std::vector<uint32_t> rgb(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // x / 32 picks the bar, so a 256-wide image shows each of the eight colours once. Wider images
    // repeat the bars.
    for (int x = 0; x < width; ++x) rgb[static_cast<size_t>(y) * width + x] = colours[(x / 32) % 8];
  }
  return rgb;
}

TEST_F(DisplayUtilOnXorg, AScreenshotOfAWindowDecodesToWhatWasDrawn) {
  const int width = 256, height = 128;
  const std::vector<uint32_t> drawn = Bars(width, height);
  capturetest::PictureWindow window(96, 64, width, height, drawn);
  ASSERT_TRUE(window.ok());
  testsupport::TempDir dir;
  const std::string path = dir.File("shot.jpg");
  // Captures the window by its id at quality 90.
  ASSERT_TRUE(DisplayUtil::TakeScreenshot(window.id(), Utf8ToWide(path).c_str(), 90));

  const std::string jpeg = testsupport::ReadFile(path);
  tjhandle decoder = tjInitDecompress();
  int w = 0, h = 0, sampling = 0, colours = 0;
  ASSERT_EQ(tjDecompressHeader3(decoder, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &w, &h,
                                &sampling, &colours),
            0);
  ASSERT_EQ(std::make_pair(w, h), std::make_pair(width, height));
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  // Accurate DCT keeps the decoder from adding its own error on top of the encoder's.
  ASSERT_EQ(tjDecompress2(decoder, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), rgb.data(), w, 0,
                          h, TJPF_RGB, TJFLAG_ACCURATEDCT | TJFLAG_FASTUPSAMPLE),
            0);
  tjDestroy(decoder);
  double squared = 0;
  for (size_t i = 0; i < drawn.size(); ++i) {
    const int want[3] = {static_cast<int>(drawn[i] >> 16 & 0xFF), static_cast<int>(drawn[i] >> 8 & 0xFF),
                         static_cast<int>(drawn[i] & 0xFF)};
    for (int c = 0; c < 3; ++c) squared += std::pow(rgb[i * 3 + c] - want[c], 2);
  }
  const double mse = squared / (drawn.size() * 3.0);
  // Worked example: an MSE of 6.5 gives 10 * log10(65025 / 6.5), which is about 40.0 dB, so the
  // MSE must stay at or under about 6.5. An MSE of 0 is capped at 99, which avoids taking the log
  // of infinity.
  const double psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GE(psnr, 40.0);
}

TEST_F(DisplayUtilOnXorg, AScreenshotOfAnUnknownWindowFails) {
  testsupport::TempDir dir;
  // A window id that the test expects the server not to know: the capture must fail.
  EXPECT_FALSE(DisplayUtil::TakeScreenshot(0x7FFFFFF, Utf8ToWide(dir.File("none.jpg")).c_str(), 80));
}

TEST_F(DisplayUtilOnXorg, ThePointerBecomesAPngThatOthersRead) {
  DisplayUtil util;
  platform::PointerState state;
  state.showing = true;
  state.x = 300;
  state.y = 200;
  int x = 0, y = 0;
  // The PNG size comes from the 48x40 passed in. The result is base64, so it is decoded before
  // pngcheck reads it.
  const std::string base64 = util.CursorToPng(state, &x, &y, 48, 40, 1, 1.0f);
  ASSERT_NE(base64, "");
  const std::vector<unsigned char> png = Base64Decode(base64.c_str());
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("pointer.png"), std::string(png.begin(), png.end()));
  const auto check = testsupport::RunProcess({"pngcheck", dir.File("pointer.png")});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("(48x40,"), std::string::npos) << check.out;
  // The corner lies up and left of the position by the hot spot.
  EXPECT_LE(x, 300);
  EXPECT_LE(y, 200);
}

TEST_F(DisplayUtilOnXorg, TheTextPointerIsRecolouredForItsBackground) {
  // A black half and a white half.
  std::vector<uint32_t> background(200 * 100);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) background[static_cast<size_t>(y) * 200 + x] = x < 100 ? 0x000000 : 0xFFFFFF;
  }
  capturetest::PictureWindow window(0, 0, 200, 100, background);
  ASSERT_TRUE(window.ok());

  // A grey beam with a transparent surround; hot spot at (1, 2).
  platform::CursorImage beam;
  beam.width = 4;
  beam.height = 4;
  beam.hot_x = 1;
  beam.hot_y = 2;
  beam.argb = {0, 0x80404040u, 0x80404040u, 0, 0, 0x80404040u, 0x80404040u, 0,
               0, 0x80404040u, 0x80404040u, 0, 0, 0x80404040u, 0x80404040u, 0};
  const struct {
    const char* what;
    bool textBeam;
    unsigned sizeFactor;
    int x;
    uint8_t wantRed, wantAlpha;
  } cases[] = {
      {"text pointer on black: white", true, 1, 50, 255, 255},
      {"text pointer on white: black", true, 1, 150, 0, 255},
      {"arrow: as it is", false, 1, 50, 0x80, 0x80},
      {"text pointer at size 2: as it is", true, 2, 50, 0x80, 0x80},
  };
  DisplayUtil util;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    beam.text_beam = c.textBeam;
    std::vector<uint8_t> png;
    // x 50 puts the hot spot over the black half and x 150 over the white half. y 50 is the middle
    // row of the window.
    int x = c.x, y = 50;
    ASSERT_TRUE(util.HIconToPng(&beam, &png, &x, &y, 8, 8, c.sizeFactor, 1.0f));
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(capturetest::DecodePng(png, &w, &h, &rgba));
    ASSERT_EQ(std::make_pair(w, h), std::make_pair(8, 8));
    const uint8_t* inside = &rgba[(3 * 8 + 3) * 4];  // on the beam
    const uint8_t* outside = &rgba[(3 * 8 + 0) * 4];
    EXPECT_EQ(inside[0], c.wantRed);
    EXPECT_EQ(inside[3], c.wantAlpha);
    // Outside the beam, the PNG stays fully transparent whatever the background is.
    EXPECT_EQ(outside[3], 0);
  }
}

TEST_F(DisplayUtilOnXorg, TheCornerAllowsForHotSpotSizeAndScale) {
  platform::CursorImage icon;
  icon.width = icon.height = 8;
  icon.hot_x = 4;
  icon.hot_y = 6;
  icon.argb.assign(64, 0xFF000000u);
  const struct {
    unsigned sizeFactor;
    float scale;
    int wantX, wantY;
  } cases[] = {
      {1, 1.0f, 96, 94},   // less the hot spot
      {3, 1.0f, 92, 88},   // the hot spot grows by half a size a step
      {3, 1.75f, 88, 82},  // the scale counts in halves: 1.5
      {1, 1.49f, 96, 94},
  };
  DisplayUtil util;
  // Worked example for the third case: size factor 3 doubles the hot spot (1 + 0.5 * 2), and scale
  // 1.75 counts as 1.5. The hot spot becomes (4 * 2 * 1.5, 6 * 2 * 1.5) = (12, 18), so the corner
  // lands at (88, 82). A scale of 1.49 rounds down to 1.0.
  for (const auto& c : cases) {
    std::vector<uint8_t> png;
    int x = 100, y = 100;
    ASSERT_TRUE(util.HIconToPng(&icon, &png, &x, &y, 16, 16, c.sizeFactor, c.scale));
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(c.wantX, c.wantY)) << c.sizeFactor << " " << c.scale;
  }
}

TEST(DisplayUtilCursor, NoPictureIsAWarning) {
  testsupport::LogCapture log;
  DisplayUtil util;
  std::vector<uint8_t> png;
  int x = 5, y = 6;
  // A null icon and an icon with no pixels each fail with their own warning, and both leave the
  // position untouched.
  EXPECT_FALSE(util.HIconToPng(nullptr, &png, &x, &y, 32, 32, 1, 1.0f));
  EXPECT_TRUE(log.Contains("[JL_WARN]hIcon NULL - [DisplayUtil::HIconToPng]"));
  platform::CursorImage empty;
  EXPECT_FALSE(util.HIconToPng(&empty, &png, &x, &y, 32, 32, 1, 1.0f));
  EXPECT_TRUE(log.Contains("[JL_WARN]GetIconInfo failed"));
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(5, 6));
}

}  // namespace
