// Sizes whose rows cannot be addressed with a 32-bit step or count: every
// export refuses them with the size error before touching a byte, so none
// of them multiplies its way into signed overflow or a wild copy.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "pixolt/Pixolt.h"

namespace {

// The narrowest width whose row of `bytesPerPixel`-byte pixels is longer
// than INT32_MAX bytes.
constexpr int32_t Over(int bytesPerPixel) { return INT32_MAX / bytesPerPixel + 1; }

struct Case {
  const char* name;
  std::function<int32_t()> call;
  int32_t expected;
};

// Runs the table on small buffers full of a marker and checks that none of
// them changed.
void RunTable(const std::vector<Case>& cases, std::vector<uint8_t>* buffers[4]) {
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) std::memset(buffers[i]->data(), 0x5A, buffers[i]->size());
    EXPECT_EQ(c.call(), c.expected) << c.name;
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(*buffers[i], std::vector<uint8_t>(buffers[i]->size(), 0x5A))
          << c.name << ": buffer " << i << " written";
  }
}

TEST(PixoltSizeLimits, RowsLongerThanAStepCanSpanAreRefused) {
  std::vector<uint8_t> va(4096), vb(4096), vc(4096), vd(4096);
  std::vector<uint8_t>* buffers[4] = {&va, &vb, &vc, &vd};
  uint8_t *a = va.data(), *b = vb.data(), *c = vc.data(), *d = vd.data();
  const int32_t order[3] = {2, 1, 0};
  const int32_t quad[8] = {0, 0, 4, 0, 4, 4, 0, 4};
  const int32_t w2 = Over(2), w3 = Over(3), w4 = Over(4);
  const std::vector<Case> cases = {
      // Copies and fills.
      {"copy RGB888", [&] { return FastCopyRGB888(a, 64, b, 64, w3, 2); }, PIXOLT_ERR_SIZE},
      {"copy RGB32", [&] { return FastCopyRGB32(a, 64, b, 64, w4, 2); }, PIXOLT_ERR_SIZE},
      {"border copy, wide destination",
       [&] { return FastCopyConstBorderRGB888(a, 6, b, 64, 2, 2, w3, 4, 0, 0, 1, 2, 3); }, PIXOLT_ERR_SIZE},
      {"border copy, wide source", [&] { return FastCopyConstBorderRGB888(a, 64, b, 64, w3, 2, w3, 4, 0, 0, 1, 2, 3); },
       PIXOLT_ERR_SIZE},
      {"fill RGB888", [&] { return FastSetRGB888(1, 2, 3, a, 64, w3, 2); }, PIXOLT_ERR_SIZE},
      {"fill RGB32", [&] { return FastSetRGB32(1, 2, 3, a, 64, w4, 2); }, PIXOLT_ERR_SIZE},
      {"fill C4", [&] { return FastSetC4(1, 2, 3, 4, a, 64, w4, 2); }, PIXOLT_ERR_SIZE},
      // Mirror, warp, rotate.
      {"mirror RGB888 rows", [&] { return MirrorRGB888(a, 64, w3, 2, 0); }, PIXOLT_ERR_SIZE},
      {"mirror RGB888 columns", [&] { return MirrorRGB888(a, 64, w3, 1, 1); }, PIXOLT_ERR_SIZE},
      {"mirror RGB32 both", [&] { return MirrorRGB32(a, 64, w4, 2, 2); }, PIXOLT_ERR_SIZE},
      {"warp, wide source", [&] { return WarpRGB888(a, 64, w3, 2, b, 12, 4, 4, quad); }, PIXOLT_ERR_SIZE},
      {"warp, wide destination", [&] { return WarpRGB888(a, 12, 4, 4, b, 64, w3, 2, quad); }, PIXOLT_ERR_SIZE},
      {"rotate right, wide source", [&] { return RotateRight90RGB888(a, 64, w3, 2, b, 64); }, PIXOLT_ERR_SIZE},
      {"rotate right, wide destination", [&] { return RotateRight90RGB888(a, 64, 2, w3, b, 64); }, PIXOLT_ERR_SIZE},
      {"rotate left, wide destination", [&] { return RotateLeft90RGB888(a, 64, 2, w3, b, 64); }, PIXOLT_ERR_SIZE},
      {"rotate half, wide", [&] { return Rotate180RGB888(a, 64, w3, 2, b, 64); }, PIXOLT_ERR_SIZE},
      // Channel reordering.
      {"RGB32 to RGB888", [&] { return RGB32ToRGB888(a, 64, b, 64, w4, 2); }, PIXOLT_ERR_SIZE},
      {"RGB888 to RGB32", [&] { return RGB888ToRGB32(a, 64, b, 64, w4, 2); }, PIXOLT_ERR_SIZE},
      {"BGR32 to RGB888", [&] { return BGR32ToRGB888(a, 64, b, 64, w4, 2); }, PIXOLT_ERR_SIZE},
      {"BGR888 to RGB888", [&] { return BGR888ToRGB888(a, 64, w3, 2); }, PIXOLT_ERR_SIZE},
      {"swap C4 to C3", [&] { return SwapC4ToC3(a, 64, b, 64, w4, 2, order); }, PIXOLT_ERR_SIZE},
      // Colour conversion and re-sampling.
      {"RGB888 to I420", [&] { return RGB888ToYCbCr420Planar(a, 64, b, 64, c, 64, d, 64, w3, 2); }, PIXOLT_ERR_SIZE},
      {"RGB32 to I420", [&] { return RGB32ToYCbCr420Planar(a, 64, b, 64, c, 64, d, 64, w4, 2); }, PIXOLT_ERR_SIZE},
      {"RGB to NV12", [&] { return RGBToNV12(a, 64, b, 64, c, 64, w3, 2); }, PIXOLT_ERR_SIZE},
      {"422 planar to interleaved", [&] { return YCbCr422PlanarToInterleaved(a, 64, b, 64, c, 64, d, 64, w2, 2); },
       PIXOLT_ERR_SIZE},
      {"422 interleaved to planar", [&] { return YCbCr422InterleavedToPlanar(a, 64, b, 64, c, 64, d, 64, w2, 2); },
       PIXOLT_ERR_SIZE},
      {"RGB888 to 444 JPEG", [&] { return RGB888ToYCbCr444PlanarJPEG(a, 64, b, c, d, 64, w3, 2); }, PIXOLT_ERR_SIZE},
      {"444 JPEG to RGB888", [&] { return YCbCr444PlanarToRGB888JPEG(a, b, c, 64, d, 64, w3, 2); }, PIXOLT_ERR_SIZE},
      {"422 JPEG to RGB888", [&] { return YCbCr422PlanarToRGB888JPEG(a, 64, b, 64, c, 64, d, 64, w3, 2); },
       PIXOLT_ERR_SIZE},
      {"420 JPEG to RGB888", [&] { return YCbCr420PlanarToRGB888JPEG(a, 64, b, 64, c, 64, d, 64, w3, 2); },
       PIXOLT_ERR_SIZE},
      {"400 JPEG to RGB888", [&] { return YCbCr400PlanarToRGB888JPEG(a, 64, b, 64, w3, 2); }, PIXOLT_ERR_SIZE},
      {"up-sample H2V1", [&] { return SampleUpH2V1JPEG(a, 64, w2, 2, b, 64); }, PIXOLT_ERR_SIZE},
      {"up-sample H2V2, wide", [&] { return SampleUpH2V2JPEG(a, 64, w2, 2, b, 64); }, PIXOLT_ERR_SIZE},
      {"up-sample H2V2, twice as high overflows", [&] { return SampleUpH2V2JPEG(a, 64, 2, Over(2), b, 64); },
       PIXOLT_ERR_SIZE},
      {"422 to RGB888 BT.601", [&] { return YCbCr422InterleavedToRGB888_BT601(a, 64, b, 64, w3, 2); }, PIXOLT_ERR_SIZE},
      {"422 to RGB32 BT.601", [&] { return YCbCr422InterleavedToRGB32_BT601(a, 64, b, 64, w4, 2, 255); },
       PIXOLT_ERR_SIZE},
      {"422 to RGB888 BT.709", [&] { return YCbCr422InterleavedToRGB888_BT709(a, 64, b, 64, w3, 2); }, PIXOLT_ERR_SIZE},
      {"422 to RGB32 BT.709", [&] { return YCbCr422InterleavedToRGB32_BT709(a, 64, b, 64, w4, 2, 255); },
       PIXOLT_ERR_SIZE},
      {"420 to RGB888 BT.601", [&] { return YCbCr420PlanerToRGB888_BT601(a, 64, b, 64, c, 64, d, 64, w3, 2); },
       PIXOLT_ERR_SIZE},
      {"420 to RGB32 BT.601", [&] { return YCbCr420PlanerToRGB32_BT601(a, 64, b, 64, c, 64, d, 64, w4, 2, 255); },
       PIXOLT_ERR_SIZE},
      {"420 to RGB888 BT.709", [&] { return YCbCr420PlanerToRGB888_BT709(a, 64, b, 64, c, 64, d, 64, w3, 2); },
       PIXOLT_ERR_SIZE},
      {"420 to RGB32 BT.709", [&] { return YCbCr420PlanerToRGB32_BT709(a, 64, b, 64, c, 64, d, 64, w4, 2, 255); },
       PIXOLT_ERR_SIZE},
      // Resize: the work buffer of such sizes cannot be sized.
      {"resize, wide source", [&] { return ResizeC3(a, 64, w3, 1, b, 64, 1, 1, 1); }, PIXOLT_ERR_SIZE},
      {"resize, wide destination", [&] { return ResizeAC4(a, 64, 1, 1, b, 64, w4, 1, 1); }, PIXOLT_ERR_SIZE},
      {"resize Lanczos, huge reduction", [&] { return ResizeC1(a, 64, 1 << 29, 1, b, 64, 1, 1, 4); }, PIXOLT_ERR_SIZE},
      {"resize bilinear, widest source", [&] { return ResizeC1(a, 64, INT32_MAX, 1, b, 64, 1, 1, 1); },
       PIXOLT_ERR_SIZE},
  };
  RunTable(cases, buffers);
}

// Mirroring in place swaps and reverses whole rows; rows that overlap
// cannot be mirrored, and a single row has no neighbour to overlap.
TEST(PixoltSizeLimits, MirrorRefusesRowsThatOverlap) {
  std::vector<uint8_t> va(4096), vb(16), vc(16), vd(16);
  std::vector<uint8_t>* buffers[4] = {&va, &vb, &vc, &vd};
  uint8_t* a = va.data() + 2048;  // room before it for negative steps
  const std::vector<Case> cases = {
      {"RGB888 rows, step a byte short", [&] { return MirrorRGB888(a, 11, 4, 2, 0); }, PIXOLT_ERR_STEP},
      {"RGB888 columns, step a byte short", [&] { return MirrorRGB888(a, 11, 4, 3, 1); }, PIXOLT_ERR_STEP},
      {"RGB32 both, step zero", [&] { return MirrorRGB32(a, 0, 4, 2, 2); }, PIXOLT_ERR_STEP},
      {"RGB32 rows, upward step a byte short", [&] { return MirrorRGB32(a, -15, 4, 2, 3); }, PIXOLT_ERR_STEP},
  };
  RunTable(cases, buffers);

  // The rows just fit: mirrored, whatever the direction of the step.
  for (const int step : {12, -12}) {
    uint8_t rows[2][12];
    for (int i = 0; i < 24; ++i) rows[i / 12][i % 12] = static_cast<uint8_t>(i);
    uint8_t* top = step > 0 ? rows[0] : rows[1];
    ASSERT_EQ(MirrorRGB888(top, step, 4, 2, 0), 0) << step;
    for (int i = 0; i < 24; ++i) EXPECT_EQ(rows[i / 12][i % 12], (i + 12) % 24) << step << " byte " << i;
  }
  // One row with any step: its columns are reversed.
  uint8_t row[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(MirrorRGB888(row, 1, 2, 1, 1), 0);
  const uint8_t reversed[6] = {4, 5, 6, 1, 2, 3};
  EXPECT_EQ(std::memcmp(row, reversed, 6), 0);
}

}  // namespace
