#pragma once
// Images for the Pixolt tests: planes with padded, unaligned rows filled
// with random or natural-looking content.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>

#include <cmath>
#include <random>
#include <vector>

#include "pixolt/primitives/waterfall.h"

namespace pixolt_test {

// Whether this processor runs column `column` (0 SSE2, 1 SSE4.1, 2 AVX) of
// the primitives.
inline bool ColumnRuns(int column) {
  uint64_t mask = 0;
  if (pixolt::prim::QueryCpuFeatures(&mask) != 0) return column == 0;
  if (column == 2) return (mask & pixolt::prim::kCpuAvx) && (mask & pixolt::prim::kCpuAvxOsState);
  if (column == 1) return (mask & pixolt::prim::kCpuSse41) != 0;
  return true;
}

// One plane of `rows` rows of `rowBytes` bytes; the step is padded by a few
// bytes and the first byte is off 64-byte alignment. Everything, padding
// included, starts random, so writes outside the image show.
struct Plane {
  std::vector<uint8_t> mem;
  int step = 0;
  uint8_t* data = nullptr;

  Plane() = default;
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;
  Plane(Plane&&) = default;
  Plane& operator=(Plane&&) = default;
  Plane(int rowBytes, int rows, std::mt19937& rng, int minPad = 0) {
    step = rowBytes + minPad + static_cast<int>(rng() % 13);
    mem.resize(static_cast<size_t>(step) * (rows > 0 ? rows : 1) + 64);
    for (auto& b : mem) b = static_cast<uint8_t>(rng());
    data = mem.data() + 1 + rng() % 7;
  }
  uint8_t* Row(int r) { return data + static_cast<ptrdiff_t>(r) * step; }
  const uint8_t* Row(int r) const { return data + static_cast<ptrdiff_t>(r) * step; }
};

// Smooth gradients, a few hard edges and mild noise: enough like a
// photograph or a desktop for filter comparisons.
inline uint8_t NaturalSample(int x, int y, int c, int w, int h, std::mt19937& rng) {
  const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
  double v = 128 + 60 * std::sin(6.0 * fx + 2.0 * c) * std::cos(4.0 * fy - c) + 40 * (fx - fy);
  if ((x / (w / 5 + 1) + y / (h / 4 + 1)) % 3 == 0) v += 35;  // blocks with sharp borders
  const double dx = fx - 0.6, dy = fy - 0.4;
  if (dx * dx + dy * dy < 0.02) v = 230 - 50 * c;  // a disc
  v += static_cast<int>(rng() % 7) - 3;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline void FillNatural(Plane& p, int width, int height, int channels, std::mt19937& rng) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) p.Row(y)[x * channels + c] = NaturalSample(x, y, c, width, height, rng);
}

// PSNR from a sum of squared errors over `count` samples.
inline double PsnrFromError(double squaredError, long count) {
  if (squaredError == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * count / squaredError);
}

}  // namespace pixolt_test
