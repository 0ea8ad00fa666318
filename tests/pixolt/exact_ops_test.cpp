// The operations whose result is fixed to the byte: small hand-computed
// fixtures, status codes, and the mode and axis tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "pixolt/Pixolt.h"
#include "pixolt_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A w x h image of `bpp`-byte pixels whose bytes count up from `base`.
Bytes Counting(int w, int h, int bpp, int base = 0) {
  // The size is computed in size_t so w * h * bpp cannot overflow int. Each byte wraps modulo 256
  // through the cast: with base 100, byte 200 holds 44.
  Bytes b(static_cast<size_t>(w) * h * bpp);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(base + i);
  return b;
}

// Each case pairs one call with the status it must return. Only the status is checked. The four
// zeroed 4096-byte buffers give every call more room than its sizes need, so a case can only fail
// on the status it returns.
TEST(PixoltExact, StatusCodes) {
  uint8_t a[4096] = {}, b[4096] = {}, c[4096] = {}, d[4096] = {};
  // Index 4 cannot name a byte of a four-byte source pixel, which only has 0..3, so the swap case
  // expects PIXOLT_ERR_CHANNEL_ORDER.
  const int32_t badOrder[3] = {0, 1, 4};
  // Four x,y corner pairs, (0,0) (4,0) (4,4) (0,4), spanning the whole 4 x 4 image. With these
  // corners the warp case expects success.
  const int32_t quad[8] = {0, 0, 4, 0, 4, 4, 0, 4};
  struct Case {
    const char* name;
    // std::function lets every lambda capture the shared buffers by reference and still sit in one
    // array.
    std::function<int()> call;
    int expected;
  };
  // The table fixes several rules. The I420 and NV12 paths reject a width or height under 2, but
  // return PIXOLT_WARN_ODD_SIZE for odd sizes. A row mirror needs two rows, and a column mirror
  // needs two columns. The case names treat axis 5 as a column mirror. A border copy fails when
  // the offset plus the source size passes the destination, as with left 3 + 2 > 4, while 2 + 2 =
  // 4 fits. A zero or negative step gives PIXOLT_ERR_STEP.
  const Case cases[] = {
      {"copy null source", [&] { return FastCopyRGB888(nullptr, 9, b, 9, 3, 3); }, PIXOLT_ERR_NULL_PTR},
      {"copy zero width", [&] { return FastCopyRGB888(a, 9, b, 9, 0, 3); }, PIXOLT_ERR_SIZE},
      {"copy negative height", [&] { return FastCopyC1(a, 9, b, 9, 3, -1); }, PIXOLT_ERR_SIZE},
      {"linear copy null", [&] { return FastCopy(a, nullptr, 5); }, PIXOLT_ERR_NULL_PTR},
      {"linear fill zero length", [&] { return FastSet(1, a, 0); }, PIXOLT_ERR_SIZE},
      {"I420 from 1 wide", [&] { return RGB888ToYCbCr420Planar(a, 9, b, 9, c, 9, d, 9, 1, 4); }, PIXOLT_ERR_SIZE},
      {"I420 from 5x4 (odd)", [&] { return RGB888ToYCbCr420Planar(a, 15, b, 5, c, 3, d, 3, 5, 4); },
       PIXOLT_WARN_ODD_SIZE},
      {"I420 from 4x4 RGB32", [&] { return RGB32ToYCbCr420Planar(a, 16, b, 4, c, 2, d, 2, 4, 4); }, 0},
      {"I420 from 4x1 RGB32", [&] { return RGB32ToYCbCr420Planar(a, 16, b, 4, c, 2, d, 2, 4, 1); }, PIXOLT_ERR_SIZE},
      {"I420 null chroma", [&] { return RGB32ToYCbCr420Planar(a, 16, b, 4, nullptr, 2, d, 2, 4, 4); },
       PIXOLT_ERR_NULL_PTR},
      {"NV12 odd", [&] { return RGBToNV12(a, 9, b, 3, c, 4, 3, 3); }, PIXOLT_WARN_ODD_SIZE},
      {"NV12 zero", [&] { return RGBToNV12(a, 9, b, 3, c, 4, 0, 3); }, PIXOLT_ERR_SIZE},
      {"NV12 1x1 (nothing converted)", [&] { return RGBToNV12(a, 9, b, 3, c, 4, 1, 1); }, PIXOLT_WARN_ODD_SIZE},
      {"planar to NV12 3x3 rounds to 2x2",
       [&] { return YCbCr420PlanarToSemiPlanar(a, 3, b, 2, c, 2, d, 3, a + 64, 4, 3, 3); }, 0},
      {"planar to NV12 1 wide", [&] { return YCbCr420PlanarToSemiPlanar(a, 3, b, 2, c, 2, d, 3, a + 64, 4, 1, 8); },
       PIXOLT_ERR_SIZE},
      {"NV12 to planar 8x1", [&] { return YCbCr420SemiPlanarToPlanar(a, 8, b, 8, c, 8, d, 4, a + 64, 4, 8, 1); },
       PIXOLT_ERR_SIZE},
      {"422 interleave 1 wide", [&] { return YCbCr422PlanarToInterleaved(a, 4, b, 4, c, 4, d, 8, 1, 4); },
       PIXOLT_ERR_SIZE},
      {"422 interleave 3 wide", [&] { return YCbCr422PlanarToInterleaved(a, 4, b, 4, c, 4, d, 8, 3, 4); }, 0},
      {"swap bad order", [&] { return SwapC4ToC3(a, 16, b, 12, 4, 2, badOrder); }, PIXOLT_ERR_CHANNEL_ORDER},
      {"swap null order", [&] { return SwapC4ToC3(a, 16, b, 12, 4, 2, nullptr); }, PIXOLT_ERR_NULL_PTR},
      {"mirror rows of one row", [&] { return MirrorRGB888(a, 12, 4, 1, 0); }, PIXOLT_ERR_SIZE},
      {"mirror rows (axis 3) of one row", [&] { return MirrorRGB888(a, 12, 4, 1, 3); }, PIXOLT_ERR_SIZE},
      {"mirror columns of one row", [&] { return MirrorRGB888(a, 12, 4, 1, 1); }, 0},
      {"mirror columns of one column", [&] { return MirrorRGB32(a, 4, 1, 4, 5); }, PIXOLT_ERR_SIZE},
      {"mirror both of one column", [&] { return MirrorRGB32(a, 4, 1, 4, 2); }, PIXOLT_ERR_SIZE},
      {"border negative top", [&] { return FastCopyConstBorderRGB888(a, 6, b, 12, 2, 2, 4, 4, -1, 0, 0, 0, 0); },
       PIXOLT_ERR_SIZE},
      {"border too narrow", [&] { return FastCopyConstBorderRGB888(a, 6, b, 12, 2, 2, 4, 4, 0, 3, 0, 0, 0); },
       PIXOLT_ERR_SIZE},
      {"border too low", [&] { return FastCopyConstBorderRGB888(a, 6, b, 12, 2, 2, 4, 4, 3, 0, 0, 0, 0); },
       PIXOLT_ERR_SIZE},
      {"border zero step", [&] { return FastCopyConstBorderRGB888(a, 0, b, 12, 2, 2, 4, 4, 0, 0, 0, 0, 0); },
       PIXOLT_ERR_STEP},
      {"border negative step", [&] { return FastCopyConstBorderRGB888(a, 6, b, -12, 2, 2, 4, 4, 0, 0, 0, 0, 0); },
       PIXOLT_ERR_STEP},
      {"border exact fit", [&] { return FastCopyConstBorderRGB888(a, 6, b, 12, 2, 2, 4, 4, 2, 2, 0, 0, 0); }, 0},
      {"resize null", [&] { return ResizeC3(a, 9, 3, 3, nullptr, 9, 3, 3, 1); }, PIXOLT_ERR_NULL_PTR},
      {"resize zero destination", [&] { return ResizeC1(a, 9, 3, 3, b, 9, 0, 3, 1); }, PIXOLT_ERR_SIZE},
      {"resize P3 null plane", [&] { return ResizeP3(a, nullptr, c, 4, 4, 4, b, c, d, 4, 4, 4, 1); },
       PIXOLT_ERR_NULL_PTR},
      {"warp null corners", [&] { return WarpRGB888(a, 12, 4, 4, b, 12, 4, 4, nullptr); }, PIXOLT_ERR_NULL_PTR},
      {"warp", [&] { return WarpRGB888(a, 12, 4, 4, b, 12, 4, 4, quad); }, 0},
      {"4:2:0 JPEG odd", [&] { return YCbCr420PlanarToRGB888JPEG(a, 5, b, 2, c, 2, d, 15, 5, 3); },
       PIXOLT_WARN_ODD_SIZE},
      {"4:2:0 BT.601 1 high", [&] { return YCbCr420PlanerToRGB888_BT601(a, 5, b, 2, c, 2, d, 15, 4, 1); },
       PIXOLT_ERR_SIZE},
      {"444 to 420 1 high",
       [&] { return YCbCr444PlanarTo420Planar(a, 4, b, 4, c, 4, d, 4, a + 64, 2, a + 128, 2, 4, 1); }, PIXOLT_ERR_SIZE},
      {"444 to 422 null Cr",
       [&] { return YCbCr444PlanarTo422Planar(a, 4, b, 4, nullptr, 4, d, 4, a + 64, 2, a + 128, 2, 4, 2); },
       PIXOLT_ERR_NULL_PTR},
  };
  // Streaming the name makes a failing row identify itself, since every case shares this one
  // EXPECT.
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
}

// A 1-wide source is rejected, and the 0xEE-filled Y and U planes must come back byte-identical.
// This shows the size check runs before any output is written.
TEST(PixoltExact, SizeErrorWritesNothing) {
  Bytes src = Counting(1, 4, 3), y(64, 0xEE), u(64, 0xEE), v(64, 0xEE);
  // Step 3 holds exactly one RGB pixel per row, and each plane step is 1.
  ASSERT_EQ(RGB888ToYCbCr420Planar(src.data(), 3, y.data(), 1, u.data(), 1, v.data(), 1, 1, 4), PIXOLT_ERR_SIZE);
  EXPECT_EQ(y, Bytes(64, 0xEE));
  EXPECT_EQ(u, Bytes(64, 0xEE));
}

// The three-channel setters store their arguments in reverse. FastSetRGB888(255, 0, 0) writes 0,
// 0, 255. FastSetC4 keeps argument order, and FastSet and FastSetC4 keep only the low byte: 0x1AB
// becomes 0xAB and 40 + 256 becomes 40.
TEST(PixoltExact, FillsKeepTheirByteOrders) {
  Bytes d3(2 * 3 * 2, 9);
  ASSERT_EQ(FastSetRGB888(255, 0, 0, d3.data(), 6, 2, 2), 0);
  EXPECT_EQ(d3, (Bytes{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255}));
  Bytes d4 = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(FastSetRGB32(10, 20, 30, d4.data(), 8, 2, 1), 0);
  // FastSetRGB32 writes only the first three bytes of each pixel, so the original 4 and 8 survive.
  EXPECT_EQ(d4, (Bytes{30, 20, 10, 4, 30, 20, 10, 8}));
  ASSERT_EQ(FastSetC4(10, 20, 30, 40 + 256, d4.data(), 8, 2, 1), 0);
  EXPECT_EQ(d4, (Bytes{10, 20, 30, 40, 10, 20, 30, 40}));
  Bytes lin(7, 0);
  ASSERT_EQ(FastSet(0x1AB, lin.data(), 5), 0);
  // Exactly the requested 5 bytes are filled, and the last two stay 0.
  EXPECT_EQ(lin, (Bytes{0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0, 0}));
  // Step wider than the row: the gap is left alone.
  Bytes gap(2 * 8, 9);
  // Two 3-byte pixels use 6 of the 8 step bytes, so bytes 6 and 7 of each row must keep their 9.
  ASSERT_EQ(FastSetRGB888(1, 2, 3, gap.data(), 8, 2, 2), 0);
  EXPECT_EQ(gap, (Bytes{3, 2, 1, 3, 2, 1, 9, 9, 3, 2, 1, 3, 2, 1, 9, 9}));
}

// A 2 x 1 source placed at top 1 and left 1 in a 4 x 3 destination. The border colour 7, 8, 9
// lands as 9, 8, 7, the same reversal the fills use.
TEST(PixoltExact, CopyWithConstantBorder) {
  const Bytes src = {1, 2, 3, 4, 5, 6};  // 2 x 1
  Bytes dst(4 * 3 * 3, 0xEE);            // 4 x 3
  ASSERT_EQ(FastCopyConstBorderRGB888(src.data(), 6, dst.data(), 12, 2, 1, 4, 3, 1, 1, 7, 8, 9), 0);
  const Bytes b = {9, 8, 7};
  Bytes expected;
  // Expected layout: row 0 is four border pixels. Row 1 is one border pixel, the two source
  // pixels, then one border pixel. Row 2 is four border pixels again. That totals 36 bytes,
  // matching dst.
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), src.begin(), src.end());
  expected.insert(expected.end(), b.begin(), b.end());
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(dst, expected);
}

// Axis 0 swaps the rows, axis 1 reverses each row, and axis 2 does both. Axes 3, 4 and 7 are
// expected to act like axis 0. The same table is run for 3-byte and 4-byte pixels, so RGB32 must
// move all four bytes of a pixel together.
TEST(PixoltExact, MirrorAxes) {
  // 3 x 2 pixels of 3 bytes: p0 p1 p2 / p3 p4 p5, pixel k holds k*3 .. k*3+2.
  struct Case {
    int axis;
    std::vector<int> order;
  };
  const Case cases[] = {{0, {3, 4, 5, 0, 1, 2}}, {1, {2, 1, 0, 5, 4, 3}}, {2, {5, 4, 3, 2, 1, 0}},
                        {3, {3, 4, 5, 0, 1, 2}}, {4, {3, 4, 5, 0, 1, 2}}, {7, {3, 4, 5, 0, 1, 2}}};
  for (int bpp : {3, 4}) {
    for (const auto& c : cases) {
      // The image is rebuilt for each case because the mirror works in place.
      Bytes img = Counting(3, 2, bpp);
      const int st = bpp == 3 ? MirrorRGB888(img.data(), 9, 3, 2, c.axis) : MirrorRGB32(img.data(), 12, 3, 2, c.axis);
      ASSERT_EQ(st, 0);
      Bytes expected;
      for (int k : c.order)
        for (int i = 0; i < bpp; ++i) expected.push_back(static_cast<uint8_t>(k * bpp + i));
      EXPECT_EQ(img, expected) << "axis " << c.axis << " bpp " << bpp;
    }
  }
}

// A 4 x 2 source turned 90 degrees becomes 2 x 4, hence step 6. The half turn keeps 4 x 2 with
// step 12.
TEST(PixoltExact, Rotations) {
  // Source 4 x 2: pixel (x, y) has bytes (x, y, 7).
  Bytes src;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) src.insert(src.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7});
  // Returns the first two bytes of pixel (x, y), which name the source coordinates it came from.
  // The constant third byte 7 is not compared.
  auto at = [](const Bytes& img, int w, int x, int y) {
    return std::vector<int>{img[3 * (y * w + x)], img[3 * (y * w + x) + 1]};
  };
  Bytes right(2 * 4 * 3), left(2 * 4 * 3), half(4 * 2 * 3);
  ASSERT_EQ(RotateRight90RGB888(src.data(), 12, 4, 2, right.data(), 6), 0);
  ASSERT_EQ(RotateLeft90RGB888(src.data(), 12, 4, 2, left.data(), 6), 0);
  ASSERT_EQ(Rotate180RGB888(src.data(), 12, 4, 2, half.data(), 12), 0);
  for (int y = 0; y < 4; ++y) {
    // The right-most column of the clockwise turn is the source's top row.
    EXPECT_EQ(at(right, 2, 1, y), (std::vector<int>{y, 0}));
    EXPECT_EQ(at(right, 2, 0, y), (std::vector<int>{y, 1}));
    // The counter-clockwise turn puts the top row in the left column read backwards. Destination
    // (0, 0) holds source (3, 0).
    EXPECT_EQ(at(left, 2, 0, y), (std::vector<int>{3 - y, 0}));
    EXPECT_EQ(at(left, 2, 1, y), (std::vector<int>{3 - y, 1}));
  }
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(at(half, 4, x, y), (std::vector<int>{3 - x, 1 - y}));
}

// Dropping the fourth byte keeps 1, 2, 3. The BGR form reverses the three bytes kept.
TEST(PixoltExact, ChannelReordering) {
  const Bytes c4 = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes c3(6);
  ASSERT_EQ(RGB32ToRGB888(c4.data(), 8, c3.data(), 6, 2, 1), 0);
  EXPECT_EQ(c3, (Bytes{1, 2, 3, 5, 6, 7}));
  ASSERT_EQ(BGR32ToRGB888(c4.data(), 8, c3.data(), 6, 2, 1), 0);
  EXPECT_EQ(c3, (Bytes{3, 2, 1, 7, 6, 5}));
  const int32_t order[3] = {3, 0, 2};
  // Output byte k is input byte order[k]: 4, 1, 3 for the first pixel and 8, 5, 7 for the second.
  ASSERT_EQ(SwapC4ToC3(c4.data(), 8, c3.data(), 6, 2, 1, order), 0);
  EXPECT_EQ(c3, (Bytes{4, 1, 3, 8, 5, 7}));
  Bytes back = {0, 0, 0, 90, 0, 0, 0, 91};
  ASSERT_EQ(RGB888ToRGB32(c3.data(), 6, back.data(), 8, 2, 1), 0);
  // Only three bytes per pixel are written, so the 90 and 91 in the fourth bytes survive.
  EXPECT_EQ(back, (Bytes{4, 1, 3, 90, 8, 5, 7, 91}));
  // The reversal works in place on c3, so 4, 1, 3 becomes 3, 1, 4.
  ASSERT_EQ(BGR888ToRGB888(c3.data(), 6, 2, 1), 0);
  EXPECT_EQ(c3, (Bytes{3, 1, 4, 7, 5, 8}));
  // Long rows go through the vector paths: compare with the per-pixel rule.
  std::mt19937 rng(5);
  // 100 pixels per row reach the vector paths the comment above mentions. Random data makes any
  // misplaced byte show up.
  pixolt_test::Plane s(100 * 4, 3, rng), d(100 * 3, 3, rng);
  const int32_t o2[3] = {2, 3, 1};
  ASSERT_EQ(SwapC4ToC3(s.data, s.step, d.data, d.step, 100, 3, o2), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 100; ++x)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(d.Row(y)[3 * x + k], s.Row(y)[4 * x + o2[k]]) << x << "," << y;
}

TEST(PixoltExact, PlanarAndSemiPlanar) {
  // 5 x 3 converts as 4 x 2: the odd last column and row stay untouched.
  const Bytes y = Counting(5, 3, 1, 100), u = {1, 2, 3}, v = {11, 12, 13};
  Bytes dy(15, 0xEE), duv(6, 0xEE);
  // Only 4 x 2 is converted. Destination column 4 and row 2 keep 0xEE, and the third U and V
  // samples are never read.
  ASSERT_EQ(YCbCr420PlanarToSemiPlanar(y.data(), 5, u.data(), 3, v.data(), 3, dy.data(), 5, duv.data(), 6, 5, 3), 0);
  // Row 1 of the Counting source starts at index 5, so its first value is 105.
  EXPECT_EQ(dy, (Bytes{100, 101, 102, 103, 0xEE, 105, 106, 107, 108, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  // The semi-planar row interleaves U then V, and 4 of its 6 step bytes are written.
  EXPECT_EQ(duv, (Bytes{1, 11, 2, 12, 0xEE, 0xEE}));
  Bytes py(8, 0xEE), pu(2, 0xEE), pv(2, 0xEE);
  const Bytes nv = {1, 11, 2, 12};
  // The source Y step of 5 is narrower than the 4-wide copy needs only in the sense that column 4
  // is skipped, so each destination row starts at 100 and 105.
  ASSERT_EQ(YCbCr420SemiPlanarToPlanar(y.data(), 5, nv.data(), 4, py.data(), 4, pu.data(), 2, pv.data(), 2, 4, 2), 0);
  EXPECT_EQ(py, (Bytes{100, 101, 102, 103, 105, 106, 107, 108}));
  EXPECT_EQ(pu, (Bytes{1, 2}));
  EXPECT_EQ(pv, (Bytes{11, 12}));
}

// Rows long enough for the vector paths and for the long-run copy, both
// row by row (padded steps) and as one run (packed steps).
TEST(PixoltExact, LongRowsCopyAndSplitByThePerPixelRule) {
  std::mt19937 rng(17);
  // 947 chroma pairs a row: 32-pair steps, one 16-pair step and a tail;
  // the 3- and 4-byte rows exceed the few kilobytes of a long run.
  const int w = 1894, h = 6;
  pixolt_test::Plane y(w, h, rng, 1), uv(w, h / 2, rng, 1), dy(w, h, rng, 1), du(w / 2, h / 2, rng, 1),
      dv(w / 2, h / 2, rng, 1);
  // Snapshots taken before the call are the reference for the byte just past each row, which must
  // not change.
  const std::vector<uint8_t> dyBefore = dy.mem, duBefore = du.mem;
  ASSERT_EQ(YCbCr420SemiPlanarToPlanar(y.data, y.step, uv.data, uv.step, dy.data, dy.step, du.data, du.step, dv.data,
                                       dv.step, w, h),
            0);
  for (int r = 0; r < h; ++r) {
    ASSERT_EQ(memcmp(dy.Row(r), y.Row(r), w), 0) << r;
    // The row's offset inside mem, plus w, finds the same byte in the snapshot.
    ASSERT_EQ(dy.Row(r)[w], dyBefore[static_cast<size_t>(dy.Row(r) - dy.mem.data()) + w]) << "padding of row " << r;
  }
  for (int r = 0; r < h / 2; ++r) {
    for (int x = 0; x < w / 2; ++x) {
      ASSERT_EQ(du.Row(r)[x], uv.Row(r)[2 * x]) << x << "," << r;
      ASSERT_EQ(dv.Row(r)[x], uv.Row(r)[2 * x + 1]) << x << "," << r;
    }
    // Only the U plane's trailing byte is compared with its snapshot.
    ASSERT_EQ(du.Row(r)[w / 2], duBefore[static_cast<size_t>(du.Row(r) - du.mem.data()) + w / 2]) << r;
  }
  // Packed steps: the whole image is one run.
  std::vector<uint8_t> src(static_cast<size_t>(w) * 4 * h + 1), dst(src.size(), 0xEE);
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  ASSERT_EQ(FastCopyRGB32(src.data(), 4 * w, dst.data(), 4 * w, w, h), 0);
  EXPECT_EQ(memcmp(dst.data(), src.data(), src.size() - 1), 0);
  EXPECT_EQ(dst.back(), 0xEE);
  // And a padded one, row by row.
  pixolt_test::Plane s3(3 * w, h, rng, 1), d3(3 * w, h, rng, 1);
  const std::vector<uint8_t> d3Before = d3.mem;
  // The extra byte in each step makes source and destination non-contiguous. The copy must then go
  // row by row and skip the byte after each row.
  ASSERT_EQ(FastCopyRGB888(s3.data, s3.step, d3.data, d3.step, w, h), 0);
  for (int r = 0; r < h; ++r) {
    ASSERT_EQ(memcmp(d3.Row(r), s3.Row(r), 3 * w), 0) << r;
    ASSERT_EQ(d3.Row(r)[3 * w], d3Before[static_cast<size_t>(d3.Row(r) - d3.mem.data()) + 3 * w]) << r;
  }
}

TEST(PixoltExact, Planar422AndInterleaved) {
  const Bytes y = {10, 11, 12, 13, 14, 20, 21, 22, 23, 24}, u = {1, 2, 3, 4}, v = {5, 6, 7, 8};
  Bytes yuy2(2 * 10, 0xEE);
  // 5 wide converts as 4 wide.
  ASSERT_EQ(YCbCr422PlanarToInterleaved(y.data(), 5, u.data(), 2, v.data(), 2, yuy2.data(), 10, 5, 2), 0);
  EXPECT_EQ(yuy2, (Bytes{10, 1, 11, 5, 12, 2, 13, 6, 0xEE, 0xEE, 20, 3, 21, 7, 22, 4, 23, 8, 0xEE, 0xEE}));
  Bytes py(8), pu(4), pv(4);
  // The 4-wide inverse must restore the Y samples and every chroma sample exactly.
  ASSERT_EQ(YCbCr422InterleavedToPlanar(yuy2.data(), 10, py.data(), 4, pu.data(), 2, pv.data(), 2, 4, 2), 0);
  EXPECT_EQ(py, (Bytes{10, 11, 12, 13, 20, 21, 22, 23}));
  EXPECT_EQ(pu, u);
  EXPECT_EQ(pv, v);
}

TEST(PixoltExact, GreyToRgbAndUpSampling) {
  const Bytes g = {7, 200};
  Bytes rgb(6);
  ASSERT_EQ(YCbCr400PlanarToRGB888JPEG(g.data(), 2, rgb.data(), 6, 2, 1), 0);
  // Each grey sample is copied into all three bytes.
  EXPECT_EQ(rgb, (Bytes{7, 7, 7, 200, 200, 200}));

  const Bytes row = {10, 20, 40};
  Bytes h2(6);
  ASSERT_EQ(SampleUpH2V1JPEG(row.data(), 3, 3, 1, h2.data(), 6), 0);
  // The values match a 3:1 blend with the nearer neighbour, edges repeated, and alternating
  // rounding of +1 and +2 before dividing by 4. For example, 13 = (3*10 + 20 + 2) / 4 and 17 =
  // (3*20 + 10 + 1) / 4, both truncated.
  EXPECT_EQ(h2, (Bytes{10, 13, 17, 25, 35, 40}));

  const Bytes sq = {0, 40, 80, 120};
  Bytes v2(16);
  ASSERT_EQ(SampleUpH2V2JPEG(sq.data(), 2, 2, 2, v2.data(), 4), 0);
  // In the second output row, the column sums are 3*0 + 80 = 80 and 3*40 + 120 = 240. The blend
  // (3*80 + 80 + 8) / 16 then truncates to 20.
  EXPECT_EQ(v2, (Bytes{0, 10, 30, 40, 20, 30, 50, 60, 60, 70, 90, 100, 80, 90, 110, 120}));
}

TEST(PixoltExact, RgbToNv12TruncatesInSinglePrecision) {
  // 3 x 3 red-green-blue pixels: the top-left 2 x 2 block is converted.
  Bytes src(27);
  for (int i = 0; i < 9; ++i) {
    src[3 * i] = 200;
    src[3 * i + 1] = 100;
    src[3 * i + 2] = 50;
  }
  src[0] = 255, src[1] = 255, src[2] = 255;  // top-left white
  Bytes y(9, 0xEE), uv(4 * 2, 0xEE);
  // The uv step of 4 has room for two pairs, but the 2 x 2 block gives one chroma pair. Only its
  // first two bytes change.
  ASSERT_EQ(RGBToNV12(src.data(), 9, y.data(), 3, uv.data(), 4, 3, 3), PIXOLT_WARN_ODD_SIZE);
  // Y: 0.257*200 + 0.504*100 + 0.098*50 + 16.5 = 123.2; white: 235.545.
  EXPECT_EQ(y, (Bytes{235, 123, 0xEE, 123, 123, 0xEE, 0xEE, 0xEE, 0xEE}));
  // Sums R 855, G 555, B 405: Cb (512 - 126.54 - 161.505 + 177.795)/4 + 0.5 = 100.9375,
  // Cr (512 + 375.345 - 204.24 - 28.755)/4 + 0.5 = 164.0875.
  EXPECT_EQ(uv, (Bytes{100, 164, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(PixoltExact, ResizeModeUsesOnlyTheLowestThreeBits) {
  std::mt19937 rng(3);
  pixolt_test::Plane s(40 * 3, 30, rng);
  pixolt_test::FillNatural(s, 40, 30, 3, rng);
  Bytes a(57 * 3 * 41), b(a.size()), c(a.size()), d(a.size());
  // 13 and 5 share the low three bits 101. Mode 1 is also expected to give the same bytes, while
  // mode 2 must differ.
  ASSERT_EQ(ResizeC3(s.data, s.step, 40, 30, a.data(), 57 * 3, 57, 41, 13), 0);
  ASSERT_EQ(ResizeC3(s.data, s.step, 40, 30, b.data(), 57 * 3, 57, 41, 5), 0);
  ASSERT_EQ(ResizeC3(s.data, s.step, 40, 30, c.data(), 57 * 3, 57, 41, 1), 0);
  ASSERT_EQ(ResizeC3(s.data, s.step, 40, 30, d.data(), 57 * 3, 57, 41, 2), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_NE(a, d);
  // Nearest neighbour doubling repeats every pixel.
  const Bytes two = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 x 2
  Bytes four(4 * 4 * 3);
  // 8 & 7 = 0, the mode the comment above calls nearest neighbour.
  ASSERT_EQ(ResizeC3(two.data(), 6, 2, 2, four.data(), 12, 4, 4, 8), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(four[(y * 4 + x) * 3 + k], two[((y / 2) * 2 + x / 2) * 3 + k]);
}

TEST(PixoltExact, ResizeAC4LeavesTheFourthByte) {
  std::mt19937 rng(4);
  pixolt_test::Plane s(33 * 4, 20, rng), d(50 * 4, 31, rng);
  const Bytes before = d.mem;
  // Every fourth byte of every destination pixel is compared with its pre-call snapshot, so only
  // the first three bytes may change.
  ASSERT_EQ(ResizeAC4(s.data, s.step, 33, 20, d.data, d.step, 50, 31, 2), 0);
  for (int y = 0; y < 31; ++y)
    for (int x = 0; x < 50; ++x)
      ASSERT_EQ(d.Row(y)[4 * x + 3], before[static_cast<size_t>(d.Row(y) - d.mem.data()) + 4 * x + 3]);
}

TEST(PixoltExact, Down444LeavesYInPlaceWhenShared) {
  Bytes y = Counting(4, 2, 1), u = {0, 4, 8, 9, 100, 101, 1, 1}, v = {10, 10, 10, 11, 10, 10, 10, 11};
  const Bytes y0 = y;
  Bytes du(2), dv(2);
  // The destination Y is the source Y buffer itself, and the call must leave it unchanged.
  ASSERT_EQ(
      YCbCr444PlanarTo420Planar(y.data(), 4, u.data(), 4, v.data(), 4, y.data(), 4, du.data(), 2, dv.data(), 2, 4, 2),
      0);
  EXPECT_EQ(y, y0);
  // 2x2 averages: (0+4+100+101)/4 = 51.25, (8+9+1+1)/4 = 4.75; Cr 10, 10.5.
  EXPECT_NEAR(du[0], 51.25, 1);
  EXPECT_NEAR(du[1], 4.75, 1);
  EXPECT_NEAR(dv[1], 10.5, 1);
  Bytes dy(8, 0), hu(4), hv(4);
  ASSERT_EQ(
      YCbCr444PlanarTo422Planar(y.data(), 4, u.data(), 4, v.data(), 4, dy.data(), 4, hu.data(), 2, hv.data(), 2, 4, 2),
      0);
  EXPECT_EQ(dy, y0);
  // 4:2:2 averages horizontal pairs only. hu[0] = (0 + 4) / 2 = 2, and hu[3] comes from row 1, (1
  // + 1) / 2 = 1.
  EXPECT_NEAR(hu[0], 2, 1);
  EXPECT_NEAR(hu[3], 1, 1);
}

}  // namespace
