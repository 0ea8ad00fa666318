// Every pixel export gives the same bytes from the SSE2, SSE4.1 and AVX
// builds of its primitives, on odd and even sizes, padded unaligned rows and
// random content (outputs are compared with their padding, so stray writes
// differ too).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pixel_cases.h"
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
