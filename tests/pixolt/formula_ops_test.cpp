// Colour conversions and chroma re-sampling given by formulas: every pixel
// within 1 of a double-precision reference, on random content (odd sizes,
// padded rows).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "pixolt/Pixolt.h"
#include "pixolt_test_util.h"

namespace {

using pixolt_test::Plane;

int Ref(double v) {
  const double r = std::floor(v + 0.5);
  return static_cast<int>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// Checks one output sample, remembering the worst miss.
struct Checker {
  explicit Checker(std::string w) : what(std::move(w)) {}
  std::string what;
  int worst = 0;
  std::string where;
  // Keeps only the first sample with the largest miss, since the comparison is strict. x, y and k
  // only feed the message.
  void operator()(int got, double expected, int x, int y, int k) {
    const int miss = std::abs(got - Ref(expected));
    if (miss > worst) {
      worst = miss;
      where = what + " at (" + std::to_string(x) + "," + std::to_string(y) + ") channel " + std::to_string(k) +
              ": got " + std::to_string(got) + ", reference " + std::to_string(expected);
    }
  }
  // The verdict comes when the checker is destroyed, so it covers everything checked in its scope.
  // A perfect run leaves where empty.
  ~Checker() { EXPECT_LE(worst, 1) << where; }
};

// Both sizes are odd, so the last column and row exercise the odd-size handling. For 4:2:0 chroma,
// 37 / 2 = 18 columns and 23 / 2 = 11 rows.
constexpr int kW = 37, kH = 23;

TEST(PixoltFormula, RgbToStudioRangeI420) {
  for (int bpp : {3, 4}) {
    std::mt19937 rng(11 + bpp);
    Plane s(kW * bpp, kH, rng), y(kW, kH, rng), u(kW / 2, kH / 2, rng), v(kW / 2, kH / 2, rng);
    const int st = bpp == 3
                       ? RGB888ToYCbCr420Planar(s.data, s.step, y.data, y.step, u.data, u.step, v.data, v.step, kW, kH)
                       : RGB32ToYCbCr420Planar(s.data, s.step, y.data, y.step, u.data, u.step, v.data, v.step, kW, kH);
    EXPECT_EQ(st, PIXOLT_WARN_ODD_SIZE);
    Checker check{bpp == 3 ? "RGB888" : "RGB32"};
    for (int r = 0; r < kH; ++r)
      for (int x = 0; x < kW; ++x) {
        const uint8_t* p = s.Row(r) + x * bpp;
        // The reference reads byte 2 as red and byte 0 as blue.
        check(y.Row(r)[x], 16 + 0.257 * p[2] + 0.504 * p[1] + 0.098 * p[0], x, r, 0);
      }
    for (int r = 0; r < kH / 2; ++r)
      for (int x = 0; x < kW / 2; ++x) {
        double R = 0, G = 0, B = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            const uint8_t* p = s.Row(2 * r + dy) + (2 * x + dx) * bpp;
            // Each of the four block pixels adds a quarter, so R, G and B end as the block mean.
            B += p[0] / 4.0, G += p[1] / 4.0, R += p[2] / 4.0;
          }
        check(u.Row(r)[x], 128 - 0.148 * R - 0.291 * G + 0.439 * B, x, r, 1);
        check(v.Row(r)[x], 128 + 0.439 * R - 0.368 * G - 0.071 * B, x, r, 2);
      }
  }
}

TEST(PixoltFormula, JfifBothWays) {
  std::mt19937 rng(21);
  Plane s(kW * 3, kH, rng), y(kW, kH, rng);
  // U and V are as wide as Y's step, because the conversion below writes all three planes with the
  // one y.step.
  Plane u(y.step, kH, rng), v(y.step, kH, rng);
  ASSERT_EQ(RGB888ToYCbCr444PlanarJPEG(s.data, s.step, y.data, u.data, v.data, y.step, kW, kH), 0);
  {
    Checker check{"to JFIF"};
    for (int r = 0; r < kH; ++r)
      for (int x = 0; x < kW; ++x) {
        const uint8_t* p = s.Row(r) + 3 * x;
        const double B = p[0], G = p[1], R = p[2];
        check(y.Row(r)[x], 0.299 * R + 0.587 * G + 0.114 * B, x, r, 0);
        check(u.data[r * y.step + x], 128 - 0.16874 * R - 0.33126 * G + 0.5 * B, x, r, 1);
        check(v.data[r * y.step + x], 128 + 0.5 * R - 0.41869 * G - 0.08131 * B, x, r, 2);
      }
  }
  // Back, from full, half-width and half-size chroma.
  struct Case {
    const char* name;
    int sx, sy;
  };
  for (const Case c : {Case{"4:4:4", 0, 0}, Case{"4:2:2", 1, 0}, Case{"4:2:0", 1, 1}}) {
    // 4:4:4 shares one step for the three planes.
    Plane cy(kW, kH, rng);
    // The shifts halve the chroma size: 4:2:0 gives 18 x 11 and 4:2:2 gives 18 x 23.
    const int cw = kW >> c.sx, chh = kH >> c.sy;
    Plane cb(c.sx ? cw : cy.step, chh, rng), cr(c.sx ? cw : cy.step, chh, rng), d(kW * 3, kH, rng);
    const int cbStep = c.sx ? cb.step : cy.step, crStep = c.sx ? cr.step : cy.step;
    int st = 0;
    if (c.sx == 0) {
      st = YCbCr444PlanarToRGB888JPEG(cy.data, cb.data, cr.data, cy.step, d.data, d.step, kW, kH);
    } else if (c.sy == 0) {
      st = YCbCr422PlanarToRGB888JPEG(cy.data, cy.step, cb.data, cbStep, cr.data, crStep, d.data, d.step, kW, kH);
    } else {
      st = YCbCr420PlanarToRGB888JPEG(cy.data, cy.step, cb.data, cbStep, cr.data, crStep, d.data, d.step, kW, kH);
    }
    // Only a negative status fails here, so the odd sizes may return a warning.
    EXPECT_GE(st, 0) << c.name;
    Checker check{c.name};
    for (int r = 0; r < kH; ++r)
      for (int x = 0; x < kW; ++x) {
        // The odd last column and row take the last chroma sample.
        const int cx = std::min(x >> c.sx, (kW >> c.sx) - 1), cyr = std::min(r >> c.sy, (kH >> c.sy) - 1);
        // Subtracting 128 centres the chroma, as the full-range formulas below expect.
        const double Y = cy.Row(r)[x], Cb = cb.data[cyr * cbStep + cx] - 128.0, Cr = cr.data[cyr * crStep + cx] - 128.0;
        const uint8_t* q = d.Row(r) + 3 * x;
        check(q[2], Y + 1.402 * Cr, x, r, 2);
        check(q[1], Y - 0.34414 * Cb - 0.71414 * Cr, x, r, 1);
        check(q[0], Y + 1.772 * Cb, x, r, 0);
      }
  }
}

// The reference is yMul * (Y - yOff), plus coefficients times chroma centred on 128. The G
// coefficients are subtracted.
struct Matrix {
  double yMul, yOff, rCr, gCr, gCb, bCb;
};
const Matrix kBt601 = {1.164, 16, 1.596, 0.813, 0.392, 2.017};
// With yMul 1 and yOff 0, luma passes through unscaled.
const Matrix kBt709Keep = {1, 0, 1.540, 0.459, 0.183, 1.816};
const Matrix kBt709 = {1.164, 16, 1.793, 0.534, 0.213, 2.112};

void CheckPixel(Checker& check, const uint8_t* q, double Y, double Cb, double Cr, const Matrix& m, int x, int r) {
  const double yy = m.yMul * (Y - m.yOff);
  // Byte 2 is red, byte 1 green and byte 0 blue.
  check(q[2], yy + m.rCr * (Cr - 128), x, r, 2);
  check(q[1], yy - m.gCr * (Cr - 128) - m.gCb * (Cb - 128), x, r, 1);
  check(q[0], yy + m.bCb * (Cb - 128), x, r, 0);
}

TEST(PixoltFormula, Interleaved422ToRgb) {
  using Fn3 = int32_t (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
  using Fn4 = int32_t (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t);
  struct Case {
    const char* name;
    Fn3 f3;
    Fn4 f4;
    Matrix m;
  };
  const Case cases[] = {{"BT.601 3", YCbCr422InterleavedToRGB888_BT601, nullptr, kBt601},
                        {"BT.601 4", nullptr, YCbCr422InterleavedToRGB32_BT601, kBt601},
                        {"BT.709 3", YCbCr422InterleavedToRGB888_BT709, nullptr, kBt709Keep},
                        {"BT.709 4", nullptr, YCbCr422InterleavedToRGB32_BT709, kBt709Keep}};
  // 38 is even, so every pixel has its own Y in a complete 4-byte group.
  const int w = 38;
  for (const auto& c : cases) {
    std::mt19937 rng(31);
    const int bpp = c.f3 ? 3 : 4;
    Plane s(w * 2, kH, rng), d(w * bpp, kH, rng);
    // The fourth-byte argument 0x1C8 must be stored as its low byte 0xC8.
    ASSERT_EQ(c.f3 ? c.f3(s.data, s.step, d.data, d.step, w, kH) : c.f4(s.data, s.step, d.data, d.step, w, kH, 0x1C8),
              0);
    Checker check{c.name};
    for (int r = 0; r < kH; ++r)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = s.Row(r) + 4 * (x / 2);
        const uint8_t* q = d.Row(r) + bpp * x;
        // Each group holds Y0, Cb, Y1, Cr. Odd x takes Y from p[2], and both pixels share p[1] and
        // p[3].
        CheckPixel(check, q, p[(x & 1) ? 2 : 0], p[1], p[3], c.m, x, r);
        if (bpp == 4) {
          EXPECT_EQ(q[3], 0xC8);
        }
      }
  }
}

TEST(PixoltFormula, Planar420ToRgb) {
  using Fn3 = int32_t (*)(const uint8_t*, int32_t, const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t,
                          int32_t, int32_t);
  using Fn4 = int32_t (*)(const uint8_t*, int32_t, const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t,
                          int32_t, int32_t, int32_t);
  struct Case {
    const char* name;
    Fn3 f3;
    Fn4 f4;
    Matrix m;
  };
  // The four-byte BT.709 form keeps the studio range, unlike its three-byte
  // sibling.
  const Case cases[] = {{"BT.601 3", YCbCr420PlanerToRGB888_BT601, nullptr, kBt601},
                        {"BT.601 4", nullptr, YCbCr420PlanerToRGB32_BT601, kBt601},
                        {"BT.709 3", YCbCr420PlanerToRGB888_BT709, nullptr, kBt709},
                        {"BT.709 4", nullptr, YCbCr420PlanerToRGB32_BT709, kBt709Keep}};
  for (const auto& c : cases) {
    std::mt19937 rng(41);
    const int bpp = c.f3 ? 3 : 4;
    Plane y(kW, kH, rng), u(kW / 2, kH / 2, rng), v(kW / 2, kH / 2, rng), d(kW * bpp, kH, rng);
    const int st = c.f3 ? c.f3(y.data, y.step, u.data, u.step, v.data, v.step, d.data, d.step, kW, kH)
                        : c.f4(y.data, y.step, u.data, u.step, v.data, v.step, d.data, d.step, kW, kH, 77);
    EXPECT_EQ(st, PIXOLT_WARN_ODD_SIZE);
    Checker check{c.name};
    for (int r = 0; r < kH; ++r)
      for (int x = 0; x < kW; ++x) {
        // The last column and row reuse the last chroma sample. For example, x = 36 gives 18,
        // clamped to 17.
        const int cx = std::min(x / 2, kW / 2 - 1), cr = std::min(r / 2, kH / 2 - 1);
        const uint8_t* q = d.Row(r) + bpp * x;
        CheckPixel(check, q, y.Row(r)[x], u.Row(cr)[cx], v.Row(cr)[cx], c.m, x, r);
        if (bpp == 4) {
          EXPECT_EQ(q[3], 77);
        }
      }
  }
}

TEST(PixoltFormula, ChromaDownSampling) {
  std::mt19937 rng(51);
  Plane y(kW, kH, rng), u(kW, kH, rng), v(kW, kH, rng);
  for (int vertical = 0; vertical < 2; ++vertical) {
    const int ch = vertical ? kH / 2 : kH;
    Plane dy(kW, kH, rng), du(kW / 2, ch, rng), dv(kW / 2, ch, rng);
    // Y must be copied unchanged. Chroma is averaged over horizontal pairs (4:2:2) or 2 x 2 blocks
    // (4:2:0), and the odd last column is dropped.
    const int st = vertical ? YCbCr444PlanarTo420Planar(y.data, y.step, u.data, u.step, v.data, v.step, dy.data,
                                                        dy.step, du.data, du.step, dv.data, dv.step, kW, kH)
                            : YCbCr444PlanarTo422Planar(y.data, y.step, u.data, u.step, v.data, v.step, dy.data,
                                                        dy.step, du.data, du.step, dv.data, dv.step, kW, kH);
    ASSERT_EQ(st, 0);
    Checker check{vertical ? "4:2:0" : "4:2:2"};
    for (int r = 0; r < kH; ++r)
      for (int x = 0; x < kW; ++x) ASSERT_EQ(dy.Row(r)[x], y.Row(r)[x]);
    const Plane* in[2] = {&u, &v};
    const Plane* out[2] = {&du, &dv};
    for (int p = 0; p < 2; ++p)
      for (int r = 0; r < ch; ++r)
        for (int x = 0; x < kW / 2; ++x) {
          double sum = 0;
          const int rows = vertical ? 2 : 1;
          for (int dr = 0; dr < rows; ++dr)
            sum += in[p]->Row(rows * r + dr)[2 * x] + in[p]->Row(rows * r + dr)[2 * x + 1];
          check(out[p]->Row(r)[x], sum / (2 * rows), x, r, p);
        }
  }
}

}  // namespace
