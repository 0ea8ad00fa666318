// The kit's renderer on the processor: texture coordinates of the placed,
// rotated region, the pixels it draws, and the colour correction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture/vdkit/ALDx11ResourceManager.h"
#include "platform/vdd_device.h"
#include "test_support.h"

namespace {

// Tests the renderer on the processor. First they check the texture coordinates that
// ALDx11RenderOperation builds for a placement and rotation. Then, through the RenderTarget
// fixture, they draw a source into a video-memory target and compare the pixels with hand-worked
// references for quarter turns, regions past the source's edge, linear sampling when scaled and
// the brightness and contrast formula. The fixture initialises its manager on the model's first
// render adapter. Draw renders into a new target, maps it and copies the pixels out before
// releasing it. The last test checks the failures and log lines for an unknown adapter and for
// calls on a manager that never initialised.
ALMonitorPlacement Place(uint32_t w, uint32_t h, int32_t x, int32_t y, uint32_t rotation, int32_t brightness = 0,
                         int32_t contrast = 0) {
  ALMonitorPlacement p;
  p.width = w;
  p.height = h;
  p.offsetX = x;
  p.offsetY = y;
  p.rotation = rotation;
  p.brightness = brightness;
  p.contrast = contrast;
  return p;
}

void ExpectCorners(const ALVertex* v, const float expected[4][2], const char* what) {
  // Corners are checked in the vertex buffer's strip order, each to within 1e-6.
  const char* names[4] = {"bottom left", "top left", "bottom right", "top right"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(v[i].u, expected[i][0], 1e-6) << what << " " << names[i];
    EXPECT_NEAR(v[i].v, expected[i][1], 1e-6) << what << " " << names[i];
  }
}

TEST(Renderer, TextureCoordinates) {
  ALDx11RenderOperation op;
  ASSERT_TRUE(op.Initialize());
  ASSERT_TRUE(op.PrivateConfigureVertexBuffer(1920, 1080, Place(1920, 1080, 0, 0, 0)));
  // With no rotation, u runs from 0 at the left to 1 at the right, and v runs from 0 at the top to
  // 1 at the bottom.
  const float plain[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
  ExpectCorners(op.Vertices(), plain, "rotation 0");
  // The whole source turned clockwise onto a portrait monitor.
  ASSERT_TRUE(op.PrivateConfigureVertexBuffer(1920, 1080, Place(1080, 1920, 0, 1080, 90)));
  const float turned[4][2] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};
  ExpectCorners(op.Vertices(), turned, "rotation 90");
  // A quarter of the source, right half of the bottom row.
  ASSERT_TRUE(op.PrivateConfigureVertexBuffer(1920, 1080, Place(960, 540, 960, 540, 0)));
  // A 960 x 540 region at (960, 540) of a 1920 x 1080 source spans u 960/1920 = 0.5 to 1 and v
  // 540/1080 = 0.5 to 1.
  const float region[4][2] = {{0.5f, 1}, {0.5f, 0.5f}, {1, 1}, {1, 0.5f}};
  ExpectCorners(op.Vertices(), region, "region");
  // Positions are the full viewport, strip order.
  EXPECT_EQ(op.Vertices()[0].x, -1.0f);
  EXPECT_EQ(op.Vertices()[0].y, -1.0f);
  EXPECT_EQ(op.Vertices()[3].x, 1.0f);
  EXPECT_EQ(op.Vertices()[3].y, 1.0f);
}

// A source whose every texel differs.
std::shared_ptr<platform::SharedImage> Source(uint32_t w, uint32_t h) {
  auto image = std::make_shared<platform::SharedImage>(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = image->data() + y * image->pitch() + x * 4;
      // For a 6 x 4 source the values stay below 256 (at most 110, 130 and 44), and every texel is
      // opaque.
      p[0] = uint8_t(10 + x * 20);
      p[1] = uint8_t(10 + y * 40);
      p[2] = uint8_t(x * 7 + y * 3);
      p[3] = 0xFF;
    }
  }
  return image;
}

class RenderTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    // at(0) throws if the model lists no render adapter.
    const uint64_t id = platform::VddRenderAdapterIds().at(0);
    ASSERT_TRUE(manager_.Initialize(uint32_t(id), int32_t(id >> 32)));
  }
  // Renders the source into a w x h target and returns its pixels.
  std::vector<uint8_t> Draw(const std::shared_ptr<platform::SharedImage>& source, uint32_t w, uint32_t h,
                            const ALMonitorPlacement& placement) {
    ALDx11Resource src;
    src.texture = source;
    ALDx11Resource dst;
    dst.width = w;
    dst.height = h;
    EXPECT_TRUE(manager_.CreateResourceInVideoMemory(&dst));
    EXPECT_TRUE(manager_.Render(&dst, src, placement));
    EXPECT_TRUE(manager_.ResourceMap(&dst));
    // Copies rowPitch * h bytes before the release; callers index rows as w * 4.
    std::vector<uint8_t> pixels(dst.mappedData, dst.mappedData + size_t(dst.rowPitch) * h);
    manager_.ResourceRelease(&dst);
    return pixels;
  }
  ALDx11ResourceManager manager_;
};

TEST_F(RenderTarget, QuarterTurnsAgainstReference) {
  const uint32_t W = 6, H = 4;
  auto source = Source(W, H);
  auto texel = [&](int x, int y) { return source->data() + y * source->pitch() + x * 4; };
  struct Case {
    uint32_t rotation;
    uint32_t dstW, dstH;
    int32_t offX, offY;
    // Source texel shown at output pixel (x, y).
    std::function<std::pair<int, int>(int, int)> from;
  };
  // For 90 and 270 the target's width and height swap, and the offset moves to a corner of the
  // source. For 90, output (0,0) shows source (0, H - 1 = 3).
  const Case cases[] = {
      {0, W, H, 0, 0, [](int x, int y) { return std::make_pair(x, y); }},
      {90, H, W, 0, int32_t(H), [&](int x, int y) { return std::make_pair(y, int(H) - 1 - x); }},
      {180, W, H, int32_t(W), int32_t(H), [&](int x, int y) { return std::make_pair(int(W) - 1 - x, int(H) - 1 - y); }},
      {270, H, W, int32_t(W), 0, [&](int x, int y) { return std::make_pair(int(W) - 1 - y, x); }},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> out = Draw(source, c.dstW, c.dstH, Place(c.dstW, c.dstH, c.offX, c.offY, c.rotation));
    for (uint32_t y = 0; y < c.dstH; ++y) {
      for (uint32_t x = 0; x < c.dstW; ++x) {
        const auto s = c.from(int(x), int(y));
        const uint8_t* want = texel(s.first, s.second);
        const uint8_t* got = &out[(y * c.dstW + x) * 4];
        // Compares the pixels as 4-byte strings, so a failure prints both of them.
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(got), 4),
                  std::string(reinterpret_cast<const char*>(want), 4))
            << "rotation " << c.rotation << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(RenderTarget, OffsetRegionAndTransparentBorder) {
  // Output (1,1) is source (5,2). Output columns 2 and 3 fall at source x 6 and 7, and output row
  // 3 at source y 4, so those pixels have alpha 0.
  auto source = Source(6, 4);
  // A 4 x 4 region starting at (4, 1): two columns and one row fall off the
  // source and sample the transparent border.
  const std::vector<uint8_t> out = Draw(source, 4, 4, Place(4, 4, 4, 1, 0));
  const uint8_t* inside = source->data() + 2 * source->pitch() + 5 * 4;
  EXPECT_EQ(std::memcmp(&out[(1 * 4 + 1) * 4], inside, 4), 0);
  for (int x = 2; x < 4; ++x) EXPECT_EQ(out[(0 * 4 + x) * 4 + 3], 0) << x;
  EXPECT_EQ(out[(3 * 4 + 0) * 4 + 3], 0);
  // Starting left of and above the source.
  const std::vector<uint8_t> before = Draw(source, 4, 4, Place(4, 4, -2, -1, 0));
  for (int x = 0; x < 4; ++x) EXPECT_EQ(before[x * 4 + 3], 0) << "row above, column " << x;
  for (int y = 1; y < 4; ++y) {
    EXPECT_EQ(before[(y * 4 + 1) * 4 + 3], 0) << "column left, row " << y;
    EXPECT_EQ(std::memcmp(&before[(y * 4 + 2) * 4], source->data() + (y - 1) * source->pitch(), 8), 0) << y;
  }
}

TEST_F(RenderTarget, LinearSamplingWhenScaled) {
  auto source = std::make_shared<platform::SharedImage>(2, 1);
  const uint8_t texels[8] = {0, 0, 0, 255, 200, 100, 52, 255};
  std::memcpy(source->data(), texels, 8);
  const std::vector<uint8_t> out = Draw(source, 4, 1, Place(2, 1, 0, 0, 0));
  // Sample points at texel coordinates -0.25, 0.25, 0.75, 1.25.
  const int expected[4][4] = {{0, 0, 0, 191}, {50, 25, 13, 255}, {150, 75, 39, 255}, {150, 75, 39, 191}};
  for (int x = 0; x < 4; ++x) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[x * 4 + k], expected[x][k], 1) << x << "," << k;
  }
}

// The pixel stage's formula, in doubles.
int Formula(int channel, int alpha, double brightness, double contrast) {
  // The formula divides the colour by alpha, applies contrast around 0.5, adds brightness,
  // multiplies by alpha again, clamps and rounds. For example, channel 200 at alpha 255 with
  // contrast 0.5 gives (0.784 - 0.5) * 1.5 + 0.5 = 0.926, which becomes 236.
  if (alpha == 0) return 0;
  const double a = alpha / 255.0;
  double v = ((channel / 255.0) / a - 0.5) * (1 + contrast) + 0.5 + brightness;
  v *= a;
  v = std::min(1.0, std::max(0.0, v));
  return int(v * 255 + 0.5);
}

TEST_F(RenderTarget, ColourCorrectionFollowsTheFormula) {
  const uint8_t pixels[][4] = {{0, 0, 0, 255},     {255, 255, 255, 255}, {40, 128, 200, 255},
                               {20, 60, 100, 128}, {7, 90, 3, 200},      {30, 40, 50, 0}};
  // Settings are percentages that the formula receives divided by 100; alpha must come out
  // unchanged.
  const int settings[][2] = {{0, 0}, {20, 0}, {0, 50}, {-30, -40}, {15, 100}};
  auto source = std::make_shared<platform::SharedImage>(6, 1);
  std::memcpy(source->data(), pixels, sizeof pixels);
  for (const auto& s : settings) {
    const std::vector<uint8_t> out = Draw(source, 6, 1, Place(6, 1, 0, 0, 0, s[0], s[1]));
    for (int i = 0; i < 6; ++i) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(out[i * 4 + k], Formula(pixels[i][k], pixels[i][3], s[0] / 100.0, s[1] / 100.0), 1)
            << "brightness " << s[0] << " contrast " << s[1] << " pixel " << i << " channel " << k;
      }
      EXPECT_EQ(out[i * 4 + 3], pixels[i][3]);
    }
  }
  // Brightness and contrast 0 leave colours as they are; transparent stays transparent.
  const std::vector<uint8_t> same = Draw(source, 6, 1, Place(6, 1, 0, 0, 0));
  // The first five pixels have non-zero alpha and come through unchanged; the sixth, with alpha 0,
  // becomes four zero bytes.
  EXPECT_EQ(std::memcmp(same.data(), pixels, 20), 0);
  EXPECT_EQ(std::string(same.begin() + 20, same.end()), std::string(4, '\0'));
}

TEST(Renderer, UnknownAdapterAndRefusedCalls) {
  // Debug level 1 makes the failures log their messages; the old level is restored at the end.
  const uint32_t saved = DebugLevelAL.exchange(1);
  testsupport::LogCapture log;
  ALDx11ResourceManager manager;
  EXPECT_FALSE(manager.Initialize(0xdead, 7));
  EXPECT_TRUE(log.Contains("]:ALDx11Device::Initialize Adapter not found!"));
  EXPECT_TRUE(log.Contains("]:ALDx11ResourceManager::Initialize m_DXDevice.Initialize failed!\n"));
  ALDx11Resource resource;
  resource.width = 4;
  resource.height = 4;
  // A manager whose Initialize failed refuses Map and the copy, logging "Invalid parameters" for
  // each.
  EXPECT_FALSE(manager.ResourceMap(&resource));
  EXPECT_TRUE(log.Contains("]:ALDx11ResourceManager::ResourceMap failed! Invalid parameters\n"));
  EXPECT_EQ(manager.CopyFromSharedResource(&resource, 0x104), AL_E_FAIL);
  EXPECT_TRUE(log.Contains("]:ALDx11ResourceManager::CopyFromSharedResource failed! Invalid parameters\n"));
  DebugLevelAL = saved;
}

}  // namespace
