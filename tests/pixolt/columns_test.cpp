// Every pixel export gives the same bytes from the SSE2, SSE4.1 and AVX
// builds of its primitives, on odd and even sizes, padded unaligned rows and
// random content (outputs are compared with their padding, so stray writes
// differ too).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pixel_cases.h"
#include "pixolt/primitives/baseline.h"
#include "pixolt/primitives/waterfall.h"

namespace prim = pixolt::prim;

namespace {

bool ColumnRuns(int column) {
  uint64_t mask = 0;
  if (prim::QueryCpuFeatures(&mask) != 0) return column == 0;
  if (column == 2) return (mask & prim::kCpuAvx) && (mask & prim::kCpuAvxOsState);
  if (column == 1) return (mask & prim::kCpuSse41) != 0;
  return true;
}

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
