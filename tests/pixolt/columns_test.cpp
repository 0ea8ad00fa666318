// Every pixel export gives the same bytes from the SSE2, SSE4.1 and AVX
// builds of its primitives, on odd and even sizes, padded unaligned rows and
// random content (outputs are compared with their padding, so stray writes
// differ too).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pixel_cases.h"
#include "pixolt/Pixolt.h"
#include "pixolt/primitives/baseline.h"
#include "pixolt/primitives/waterfall.h"

namespace prim = pixolt::prim;

namespace {

using pixolt_test::ColumnRuns;

TEST(PixoltColumns, EveryExportGivesTheSameBytesInEveryBuild) {
  const int sizes[][2] = {{2, 2}, {3, 5}, {17, 9}, {64, 34}, {131, 67}, {250, 3}};
  const std::vector<pixolt_test::PixelCase>& cases = pixolt_test::AllPixelCases();
  EXPECT_EQ(cases.size(), 48u);
  for (const auto& c : cases) {
    for (const auto& s : sizes) {
      std::vector<uint8_t> reference;
      for (int column = 0; column < 3; ++column) {
        if (!ColumnRuns(column)) continue;
        ASSERT_EQ(prim::PixoltApplyVariant(column), 1);
        // Threads split the multi-threaded primitives differently per build.
        prim::SetThreadCount(column + 1);
        std::mt19937 rng(1234 + s[0] * 7 + s[1]);
        const std::vector<uint8_t> out = c.run(rng, s[0], s[1]);
        if (column == 0) {
          reference = out;
          continue;
        }
        ASSERT_EQ(out.size(), reference.size()) << c.name;
        size_t at = 0;
        while (at < out.size() && out[at] == reference[at]) ++at;
        EXPECT_EQ(at, out.size()) << c.name << " " << s[0] << "x" << s[1] << ": column " << column
                                  << " differs from SSE2 at byte " << at;
      }
    }
  }
  prim::PixoltApplyVariant(0);
  prim::SetThreadCount(1);
}

}  // namespace

namespace {

// The single-precision conversion behind RGBToNV12 picks its build outside
// the slot table; each build must follow the scalar rule exactly.
TEST(PixoltColumns, RgbToNv12BuildsFollowTheSinglePrecisionRule) {
  using Fn = void (*)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int);
  const Fn builds[3] = {&prim::sse2::RgbToNv12, &prim::sse41::RgbToNv12, &prim::avx::RgbToNv12};
  const int w = 301, h = 7;
  for (int column = 0; column < 3; ++column) {
    if (!ColumnRuns(column)) continue;
    std::mt19937 rng(99);
    pixolt_test::Plane s(w * 3, h, rng), y(w, h, rng), uv(w, h / 2, rng);
    const std::vector<uint8_t> yBefore = y.mem, uvBefore = uv.mem;
    builds[column](s.data, s.step, y.data, y.step, uv.data, uv.step, w, h);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = s.Row(r) + 3 * x;
        const size_t at = static_cast<size_t>(y.Row(r) - y.mem.data()) + x;
        const int expected = (r < (h & ~1) && x < (w & ~1))
                                 ? static_cast<int>(0.257f * p[0] + 0.504f * p[1] + 0.098f * p[2] + 16.5f)
                                 : yBefore[at];
        ASSERT_EQ(y.mem[at], expected) << "column " << column << " Y at " << x << "," << r;
      }
    for (int r = 0; r < h / 2; ++r)
      for (int b = 0; b < w / 2; ++b) {
        float sum[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k)
          sum[k] = static_cast<float>(s.Row(2 * r)[6 * b + k] + s.Row(2 * r)[6 * b + 3 + k] +
                                      s.Row(2 * r + 1)[6 * b + k] + s.Row(2 * r + 1)[6 * b + 3 + k]);
        const int cb = static_cast<int>((512.0f - 0.148f * sum[0] - 0.291f * sum[1] + 0.439f * sum[2]) / 4.0f + 0.5f);
        const int cr = static_cast<int>((512.0f + 0.439f * sum[0] - 0.368f * sum[1] - 0.071f * sum[2]) / 4.0f + 0.5f);
        ASSERT_EQ(uv.Row(r)[2 * b], cb) << "column " << column << " block " << b << "," << r;
        ASSERT_EQ(uv.Row(r)[2 * b + 1], cr) << "column " << column << " block " << b << "," << r;
      }
    // The odd last column of the chroma row is not written.
    for (int r = 0; r < h / 2; ++r) {
      const size_t at = static_cast<size_t>(uv.Row(r) - uv.mem.data()) + (w & ~1);
      EXPECT_EQ(uv.mem[at], uvBefore[at]);
    }
  }
}

}  // namespace

namespace {

// The single-precision rule, as the scalar code computes it.
int RuleY(int r, int g, int b) { return static_cast<int>(0.257f * r + 0.504f * g + 0.098f * b + 16.5f); }
int RuleCb(int rs, int gs, int bs) {
  return static_cast<int>((512.0f - 0.148f * rs - 0.291f * gs + 0.439f * bs) / 4.0f + 0.5f);
}
int RuleCr(int rs, int gs, int bs) {
  return static_cast<int>((512.0f + 0.439f * rs - 0.368f * gs - 0.071f * bs) / 4.0f + 0.5f);
}

// Where the exact value of a result is a whole number, rounding noise of the
// single-precision steps decides between it and the one below (Y drops for
// 325 of the 16,778 such colours), so no integer formula gives the same
// bytes and a vector build that reorders or fuses one step differs only
// there. Every colour goes through each build for Y, and every block sum
// whose Cb or Cr is such a tie for the chroma.
TEST(PixoltColumns, RgbToNv12BuildsMatchTheRuleOnEveryColourAndEveryChromaTie) {
  using Fn = void (*)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int);
  const Fn builds[3] = {&prim::sse2::RgbToNv12, &prim::sse41::RgbToNv12, &prim::avx::RgbToNv12};
  // All colours: a 4096 x 4096 image whose pixel i is (i >> 16, i >> 8, i).
  const int side = 4096;
  std::vector<uint8_t> src(static_cast<size_t>(side) * side * 3);
  for (size_t i = 0; i < src.size() / 3; ++i) {
    src[3 * i] = static_cast<uint8_t>(i >> 16);
    src[3 * i + 1] = static_cast<uint8_t>(i >> 8);
    src[3 * i + 2] = static_cast<uint8_t>(i);
  }
  // The ties: blocks of four pixels (a row pair, two wide) whose channel
  // sums are the tie's sums.
  // 514000 - 148 rs - 291 gs + 439 bs (Cb) and 514000 + 439 rs - 368 gs
  // - 71 bs (Cr) are 4000 times the exact results: for each (rs, gs) a tie
  // needs bs = -(the rest) / (439 or -71) modulo 4000, one value at most in
  // 0..1020 for each.
  const auto inverse = [](int a) {
    int i = 1;
    while ((a * i) % 4000 != 1) ++i;
    return i;
  };
  const int invCb = inverse(439), invCr = inverse(4000 - 71);
  std::vector<uint8_t> ties[2];
  std::vector<int> tieSums;
  const auto add = [&](int rs, int gs, int bs) {
    tieSums.insert(tieSums.end(), {rs, gs, bs});
    for (int row = 0; row < 2; ++row)
      for (int px = 0; px < 2; ++px)
        for (int sum : {rs, gs, bs})  // four parts adding up to sum
          ties[row].push_back(static_cast<uint8_t>(sum / 4 + ((sum % 4) > 2 * row + px ? 1 : 0)));
  };
  const auto mod = [](long v) { return static_cast<int>(((v % 4000) + 4000) % 4000); };
  for (int rs = 0; rs <= 1020; ++rs)
    for (int gs = 0; gs <= 1020; ++gs) {
      const int cb = mod(static_cast<long>(mod(-(514000 - 148 * rs - 291 * gs))) * invCb);
      const int cr = mod(static_cast<long>(mod(-(514000 + 439 * rs - 368 * gs))) * invCr);
      if (cb <= 1020) add(rs, gs, cb);
      if (cr <= 1020 && cr != cb) add(rs, gs, cr);
    }
  const int blocks = static_cast<int>(tieSums.size() / 3);
  ASSERT_GT(blocks, 100000);
  std::vector<uint8_t> tieRows(ties[0]);
  tieRows.insert(tieRows.end(), ties[1].begin(), ties[1].end());
  std::vector<uint8_t> wantY(static_cast<size_t>(side) * side), wantUV(2 * static_cast<size_t>(blocks));
  for (size_t i = 0; i < wantY.size(); ++i)
    wantY[i] = static_cast<uint8_t>(RuleY(src[3 * i], src[3 * i + 1], src[3 * i + 2]));
  for (size_t b = 0; b < wantUV.size() / 2; ++b) {
    const int* t = &tieSums[3 * b];
    wantUV[2 * b] = static_cast<uint8_t>(RuleCb(t[0], t[1], t[2]));
    wantUV[2 * b + 1] = static_cast<uint8_t>(RuleCr(t[0], t[1], t[2]));
  }
  const auto firstDifference = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin();
  };
  for (int column = 0; column < 3; ++column) {
    if (!ColumnRuns(column)) continue;
    std::vector<uint8_t> y(wantY.size()), uv(static_cast<size_t>(side) * side / 2);
    builds[column](src.data(), 3 * side, y.data(), side, uv.data(), side, side, side);
    EXPECT_EQ(firstDifference(y, wantY), y.end() - y.begin()) << "column " << column << ": Y differs at this colour";
    const int w = 2 * blocks;
    std::vector<uint8_t> ty(2 * static_cast<size_t>(w)), tuv(wantUV.size());
    builds[column](tieRows.data(), 3 * w, ty.data(), w, tuv.data(), w, w, 2);
    EXPECT_EQ(firstDifference(tuv, wantUV), tuv.end() - tuv.begin())
        << "column " << column << ": chroma differs at this byte";
  }
}

}  // namespace

namespace {

// The studio-range rule of both RGB to I420 exports, in integers (15
// fraction bits; chroma from the 2x2 block sums).
int StudioY(int b, int g, int r) { return (8421 * r + 16515 * g + 3211 * b + 540672) >> 15; }
int StudioCb(int bs, int gs, int rs) { return (3596 * bs - 2384 * gs - 1212 * rs + 4210688) >> 15; }
int StudioCr(int bs, int gs, int rs) { return (3596 * rs - 3015 * gs - 582 * bs + 4210688) >> 15; }

// Every colour through each build of both exports, 3- and 4-byte pixels
// (the fourth byte random, as it must be ignored): the vector paths split
// the luma weights into byte and word multiply-adds, so only all colours
// prove them exact. Chroma is checked on the same image's blocks and on
// random ones.
TEST(PixoltColumns, RgbToI420BuildsMatchTheIntegerRuleOnEveryColour) {
  const int side = 4096;
  std::mt19937 rng(5);
  // Pixel i is (B, G, R) = (i, i >> 8, i >> 16); below it, random rows.
  const int rows = side + 64;
  std::vector<uint8_t> src4(static_cast<size_t>(side) * rows * 4);
  for (size_t i = 0; i < src4.size() / 4; ++i) {
    const size_t c = i < static_cast<size_t>(side) * side ? i : rng();
    src4[4 * i] = static_cast<uint8_t>(c);
    src4[4 * i + 1] = static_cast<uint8_t>(c >> 8);
    src4[4 * i + 2] = static_cast<uint8_t>(c >> 16);
    src4[4 * i + 3] = static_cast<uint8_t>(rng());
  }
  std::vector<uint8_t> src3(static_cast<size_t>(side) * rows * 3);
  for (size_t i = 0; i < src3.size() / 3; ++i)
    for (int k = 0; k < 3; ++k) src3[3 * i + k] = src4[4 * i + k];
  std::vector<uint8_t> wantY(static_cast<size_t>(side) * rows), wantU(wantY.size() / 4), wantV(wantU.size());
  for (size_t i = 0; i < wantY.size(); ++i)
    wantY[i] = static_cast<uint8_t>(StudioY(src3[3 * i], src3[3 * i + 1], src3[3 * i + 2]));
  for (int r = 0; r < rows / 2; ++r)
    for (int x = 0; x < side / 2; ++x) {
      int sum[3] = {0, 0, 0};
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
          for (int k = 0; k < 3; ++k) sum[k] += src3[3 * ((static_cast<size_t>(2 * r + dy)) * side + 2 * x + dx) + k];
      const size_t at = static_cast<size_t>(r) * (side / 2) + x;
      wantU[at] = static_cast<uint8_t>(StudioCb(sum[0], sum[1], sum[2]));
      wantV[at] = static_cast<uint8_t>(StudioCr(sum[0], sum[1], sum[2]));
    }
  const auto firstDifference = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin();
  };
  for (int column = 0; column < 3; ++column) {
    if (!ColumnRuns(column)) continue;
    ASSERT_EQ(prim::PixoltApplyVariant(column), 1);
    for (int bpp : {3, 4}) {
      std::vector<uint8_t> y(wantY.size()), u(wantU.size()), v(wantV.size());
      const int st = bpp == 3 ? RGB888ToYCbCr420Planar(src3.data(), 3 * side, y.data(), side, u.data(), side / 2,
                                                       v.data(), side / 2, side, rows)
                              : RGB32ToYCbCr420Planar(src4.data(), 4 * side, y.data(), side, u.data(), side / 2,
                                                      v.data(), side / 2, side, rows);
      ASSERT_EQ(st, 0);
      const std::string what = "column " + std::to_string(column) + ", " + std::to_string(bpp) + "-byte pixels: ";
      EXPECT_EQ(firstDifference(y, wantY), y.end() - y.begin()) << what << "Y differs at this pixel";
      EXPECT_EQ(firstDifference(u, wantU), u.end() - u.begin()) << what << "Cb differs at this block";
      EXPECT_EQ(firstDifference(v, wantV), v.end() - v.begin()) << what << "Cr differs at this block";
    }
  }
  prim::PixoltApplyVariant(0);
}

}  // namespace

namespace {

// The plain rule of the row-kernel primitives, written out per byte: what
// every build must give, on sizes that leave tails of every length after
// the vector steps, odd sizes and padded, unaligned rows. Outputs are
// compared with their padding, so a stray write differs too.
struct Builds {
  decltype(&prim::sse2::BGRAToI420) to_i420[2];  // 3- and 4-byte pixels
  decltype(&prim::sse2::C4ToC3) c4_to_c3;
  decltype(&prim::sse2::InterleaveUV) interleave;
  decltype(&prim::sse2::DeinterleaveUV) deinterleave;
};
#define PIXOLT_TEST_BUILDS(ns)                                                                 \
  Builds {                                                                                     \
    {&prim::ns::BGRToI420, &prim::ns::BGRAToI420}, &prim::ns::C4ToC3, &prim::ns::InterleaveUV, \
        &prim::ns::DeinterleaveUV                                                              \
  }
const Builds kBuilds[3] = {PIXOLT_TEST_BUILDS(sse2), PIXOLT_TEST_BUILDS(sse41), PIXOLT_TEST_BUILDS(avx)};
#undef PIXOLT_TEST_BUILDS

using pixolt_test::Plane;

// First byte where the planes differ, or -1.
long FirstDifference(const Plane& got, const std::vector<uint8_t>& want) {
  const auto at = std::mismatch(got.mem.begin(), got.mem.end(), want.begin());
  return at.first == got.mem.end() ? -1 : static_cast<long>(at.first - got.mem.begin());
}

// Where byte (x, r) of a plane lies in its memory.
size_t At(const Plane& p, int x, int r) { return static_cast<size_t>(p.Row(r) - p.mem.data()) + x; }

TEST(PixoltColumns, RowKernelsOfEveryBuildFollowThePlainRule) {
  const int sizes[][2] = {{1, 1},  {2, 2},  {3, 5},  {7, 2},   {17, 9}, {33, 4},
                          {35, 3}, {64, 2}, {67, 3}, {250, 3}, {301, 2}};
  for (int column = 0; column < 3; ++column) {
    if (!ColumnRuns(column)) continue;
    const Builds& b = kBuilds[column];
    for (const auto& s : sizes) {
      const int w = s[0], h = s[1];
      const std::string at = "column " + std::to_string(column) + ", " + std::to_string(w) + "x" + std::to_string(h);
      std::mt19937 rng(77 + 13 * w + h);
      for (int bpp : {3, 4}) {
        const Plane src(bpp * w, h, rng);
        Plane y(w, h, rng), u(w / 2, h / 2, rng), v(w / 2, h / 2, rng);
        std::vector<uint8_t> wantY = y.mem, wantU = u.mem, wantV = v.mem;
        for (int r = 0; r < h; ++r)
          for (int x = 0; x < w; ++x) {
            const uint8_t* p = src.Row(r) + bpp * x;
            wantY[At(y, x, r)] = static_cast<uint8_t>(StudioY(p[0], p[1], p[2]));
          }
        for (int r = 0; r < h / 2; ++r)
          for (int x = 0; x < w / 2; ++x) {
            int sum[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k)
              for (int dy = 0; dy < 2; ++dy) {
                const uint8_t* row = src.Row(2 * r + dy);
                sum[k] += row[bpp * 2 * x + k] + row[bpp * (2 * x + 1) + k];
              }
            wantU[At(u, x, r)] = static_cast<uint8_t>(StudioCb(sum[0], sum[1], sum[2]));
            wantV[At(v, x, r)] = static_cast<uint8_t>(StudioCr(sum[0], sum[1], sum[2]));
          }
        b.to_i420[bpp - 3](src.data, src.step, y.data, y.step, u.data, u.step, v.data, v.step, w, h);
        const std::string what = at + ", " + std::to_string(bpp) + "-byte pixels to I420: ";
        EXPECT_EQ(FirstDifference(y, wantY), -1) << what << "Y differs at this byte";
        EXPECT_EQ(FirstDifference(u, wantU), -1) << what << "Cb differs at this byte";
        EXPECT_EQ(FirstDifference(v, wantV), -1) << what << "Cr differs at this byte";
      }
      {
        const int32_t order[3] = {2, 0, 1};
        const Plane src(4 * w, h, rng);
        Plane dst(3 * w, h, rng);
        std::vector<uint8_t> want = dst.mem;
        for (int r = 0; r < h; ++r)
          for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) want[At(dst, 3 * x + k, r)] = src.Row(r)[4 * x + order[k]];
        b.c4_to_c3(src.data, src.step, dst.data, dst.step, w, h, order);
        EXPECT_EQ(FirstDifference(dst, want), -1) << at << ", 4 to 3 bytes: differs at this byte";
      }
      {
        const Plane cb(w, h, rng), cr(w, h, rng);
        Plane pairs(2 * w, h, rng), cb2(w, h, rng), cr2(w, h, rng);
        std::vector<uint8_t> want = pairs.mem, wantCb = cb2.mem, wantCr = cr2.mem;
        for (int r = 0; r < h; ++r)
          for (int x = 0; x < w; ++x) {
            want[At(pairs, 2 * x, r)] = cb.Row(r)[x];
            want[At(pairs, 2 * x + 1, r)] = cr.Row(r)[x];
            wantCb[At(cb2, x, r)] = cb.Row(r)[x];
            wantCr[At(cr2, x, r)] = cr.Row(r)[x];
          }
        b.interleave(cb.data, cb.step, cr.data, cr.step, pairs.data, pairs.step, w, h);
        EXPECT_EQ(FirstDifference(pairs, want), -1) << at << ", interleaving: differs at this byte";
        b.deinterleave(pairs.data, pairs.step, cb2.data, cb2.step, cr2.data, cr2.step, w, h);
        EXPECT_EQ(FirstDifference(cb2, wantCb), -1) << at << ", deinterleaving: Cb differs at this byte";
        EXPECT_EQ(FirstDifference(cr2, wantCr), -1) << at << ", deinterleaving: Cr differs at this byte";
      }
    }
  }
}

}  // namespace
