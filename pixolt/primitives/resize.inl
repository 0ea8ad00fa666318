// Separable resize and the bilinear quadrilateral warp, compiled once per
// column (see primitives.h). No include guard.
#include <math.h>
#include <string.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "pixolt/primitives/primitives.h"

namespace pixolt {
namespace prim {
namespace PIXOLT_COLUMN_NS {

namespace {

inline int RzMin(int a, int b) { return a < b ? a : b; }
inline uint8_t RzClamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Horizontal pass of one source row into `CH` int16 channels per output
// pixel, scaled by 1 << 6.
template <int CH, int BPP>
void HorizontalRow(const ResizeJob& j, const uint8_t* s, int16_t* out) {
  const int taps = j.xTaps;
  for (int x = 0; x < j.dstWidth; ++x) {
    const uint8_t* p = s + j.xStart[x] * BPP;
    const int16_t* c = j.xCoef + x * taps;
    int acc[CH];
    for (int k = 0; k < CH; ++k) acc[k] = 128;
    for (int t = 0; t < taps; ++t)
      for (int k = 0; k < CH; ++k) acc[k] += p[t * BPP + k] * c[t];
    for (int k = 0; k < CH; ++k) out[x * CH + k] = static_cast<int16_t>(acc[k] >> 8);
  }
}

template <int CH, int BPP>
void ResizeBand(const ResizeJob& j, int chunk, int y0, int y1) {
  const int rowLen = j.dstWidth * CH;
  int16_t* ring = j.scratch + static_cast<size_t>(chunk) * j.scratchPerThread;
  // Ring of yTaps rows (padded to 64 bytes), then the int32 accumulator row.
  const size_t ringElems = (static_cast<size_t>(j.yTaps) * rowLen + 31) & ~static_cast<size_t>(31);
  int32_t* acc = reinterpret_cast<int32_t*>(ring + ringElems);
  int32_t* tags = acc + rowLen;  // source row held by each ring slot
  for (int t = 0; t < j.yTaps; ++t) tags[t] = -1;
  for (int y = y0; y < y1; ++y) {
    const int sy = j.yStart[y];
    const int16_t* cy = j.yCoef + y * j.yTaps;
    for (int i = 0; i < rowLen; ++i) acc[i] = 1 << 19;
    for (int t = 0; t < j.yTaps; ++t) {
      const int r = sy + t;
      const int slot = r % j.yTaps;
      int16_t* row = ring + static_cast<size_t>(slot) * rowLen;
      if (tags[slot] != r) {
        HorizontalRow<CH, BPP>(j, j.src + static_cast<ptrdiff_t>(r) * j.srcStep, row);
        tags[slot] = r;
      }
      const int c = cy[t];
      for (int i = 0; i < rowLen; ++i) acc[i] += row[i] * c;
    }
    uint8_t* d = j.dst + static_cast<ptrdiff_t>(y) * j.dstStep;
    if (CH == BPP) {
      for (int i = 0; i < rowLen; ++i) d[i] = RzClamp(acc[i] >> 20);
    } else {
      for (int x = 0; x < j.dstWidth; ++x)
        for (int k = 0; k < CH; ++k) d[x * BPP + k] = RzClamp(acc[x * CH + k] >> 20);
    }
  }
}

template <int CH, int BPP>
void Resize(const ResizeJob* job) {
  const ResizeJob& j = *job;
  // Bands of at least 16 rows; never more bands than scratch blocks.
  const int bands = RzMin(j.scratchBlocks, (j.dstHeight + 15) / 16);
  const int grain = (j.dstHeight + bands - 1) / bands;
  ParallelFor(j.dstHeight, grain, [&](int chunk, int y0, int y1) { ResizeBand<CH, BPP>(j, chunk, y0, y1); });
}

}  // namespace

void ResizeC1(const ResizeJob* job) { Resize<1, 1>(job); }
void ResizeC3(const ResizeJob* job) { Resize<3, 3>(job); }
void ResizeAC4(const ResizeJob* job) { Resize<3, 4>(job); }

// Warps the source rectangle, whose corners (0,0), (w,0), (w,h), (0,h) in
// pixel-edge coordinates go to the four corners given, by the bilinear map
// P(u,v) = a + e u + f v + g u v; every destination pixel whose centre falls
// inside the quadrilateral samples the source bilinearly, the others are
// left as they are.
void WarpQuadC3(const uint8_t* src, int srcStep, int srcWidth, int srcHeight, uint8_t* dst, int dstStep, int dstWidth,
                int dstHeight, const double* q) {
  const double ax = q[0], ay = q[1];
  const double ex = q[2] - q[0], ey = q[3] - q[1];
  const double fx = q[6] - q[0], fy = q[7] - q[1];
  const double gx = q[0] - q[2] + q[4] - q[6], gy = q[1] - q[3] + q[5] - q[7];
  const double k2 = gx * fy - gy * fx;
  ParallelFor(dstHeight, 8, [&](int, int r0, int r1) {
    for (int y = r0; y < r1; ++y) {
      uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
      for (int x = 0; x < dstWidth; ++x) {
        const double hx = x + 0.5 - ax, hy = y + 0.5 - ay;
        const double k1 = ex * fy - ey * fx + hx * gy - hy * gx;
        const double k0 = hx * ey - hy * ex;
        double v;
        if (fabs(k2) < 1e-9 * (fabs(k1) + 1e-300)) {
          if (k1 == 0) continue;
          v = -k0 / k1;
        } else {
          const double disc = k1 * k1 - 4 * k0 * k2;
          if (disc < 0) continue;
          const double w = sqrt(disc);
          v = (-k1 - w) / (2 * k2);
          if (v < 0 || v > 1) v = (-k1 + w) / (2 * k2);
        }
        if (!(v >= 0 && v <= 1)) continue;
        const double dxu = ex + gx * v, dyu = ey + gy * v;
        const double u = fabs(dxu) >= fabs(dyu) ? (hx - fx * v) / dxu : (hy - fy * v) / dyu;
        if (!(u >= 0 && u <= 1)) continue;
        // Source position in pixel-centre coordinates, edges repeated.
        double sx = u * srcWidth - 0.5, sy = v * srcHeight - 0.5;
        sx = sx < 0 ? 0 : (sx > srcWidth - 1 ? srcWidth - 1 : sx);
        sy = sy < 0 ? 0 : (sy > srcHeight - 1 ? srcHeight - 1 : sy);
        const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
        const int ix1 = RzMin(ix + 1, srcWidth - 1), iy1 = RzMin(iy + 1, srcHeight - 1);
        const double wx = sx - ix, wy = sy - iy;
        const uint8_t* p0 = src + static_cast<ptrdiff_t>(iy) * srcStep;
        const uint8_t* p1 = src + static_cast<ptrdiff_t>(iy1) * srcStep;
        for (int k = 0; k < 3; ++k) {
          const double top = p0[3 * ix + k] + (p0[3 * ix1 + k] - p0[3 * ix + k]) * wx;
          const double bottom = p1[3 * ix + k] + (p1[3 * ix1 + k] - p1[3 * ix + k]) * wx;
          d[3 * x + k] = RzClamp(static_cast<int>(top + (bottom - top) * wy + 0.5));
        }
      }
    }
  });
}

}  // namespace PIXOLT_COLUMN_NS
}  // namespace prim
}  // namespace pixolt
