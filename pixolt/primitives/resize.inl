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

#if PIXOLT_COLUMN == 2
using RzVec = __m256i;
constexpr int kRzBytes = 32;
inline RzVec RzLoad(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const RzVec*>(p)); }
inline RzVec RzZero() { return _mm256_setzero_si256(); }
inline RzVec RzPair(int a, int b) { return _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(b) << 16) | (a & 0xffff))); }
inline RzVec RzUnpackLo8(RzVec a) { return _mm256_unpacklo_epi8(a, RzZero()); }
inline RzVec RzUnpackHi8(RzVec a) { return _mm256_unpackhi_epi8(a, RzZero()); }
inline RzVec RzUnpackLo16(RzVec a, RzVec b) { return _mm256_unpacklo_epi16(a, b); }
inline RzVec RzUnpackHi16(RzVec a, RzVec b) { return _mm256_unpackhi_epi16(a, b); }
inline RzVec RzMadd(RzVec a, RzVec b) { return _mm256_madd_epi16(a, b); }
inline RzVec RzAdd32(RzVec a, RzVec b) { return _mm256_add_epi32(a, b); }
inline RzVec RzSet32(int v) { return _mm256_set1_epi32(v); }
inline RzVec RzSra8(RzVec v) { return _mm256_srai_epi32(v, 8); }
inline RzVec RzPacks32(RzVec a, RzVec b) { return _mm256_packs_epi32(a, b); }
// Stores two lane-wise halves (bytes 0-7 and 8-15 of each lane as int16)
// back in order.
inline void RzStore16(int16_t* d, RzVec lo, RzVec hi) {
  _mm256_storeu_si256(reinterpret_cast<RzVec*>(d), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<RzVec*>(d + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
}
#else
using RzVec = __m128i;
constexpr int kRzBytes = 16;
inline RzVec RzLoad(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const RzVec*>(p)); }
inline RzVec RzZero() { return _mm_setzero_si128(); }
inline RzVec RzPair(int a, int b) { return _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(b) << 16) | (a & 0xffff))); }
inline RzVec RzUnpackLo8(RzVec a) { return _mm_unpacklo_epi8(a, RzZero()); }
inline RzVec RzUnpackHi8(RzVec a) { return _mm_unpackhi_epi8(a, RzZero()); }
inline RzVec RzUnpackLo16(RzVec a, RzVec b) { return _mm_unpacklo_epi16(a, b); }
inline RzVec RzUnpackHi16(RzVec a, RzVec b) { return _mm_unpackhi_epi16(a, b); }
inline RzVec RzMadd(RzVec a, RzVec b) { return _mm_madd_epi16(a, b); }
inline RzVec RzAdd32(RzVec a, RzVec b) { return _mm_add_epi32(a, b); }
inline RzVec RzSet32(int v) { return _mm_set1_epi32(v); }
inline RzVec RzSra8(RzVec v) { return _mm_srai_epi32(v, 8); }
inline RzVec RzPacks32(RzVec a, RzVec b) { return _mm_packs_epi32(a, b); }
inline void RzStore16(int16_t* d, RzVec lo, RzVec hi) {
  _mm_storeu_si128(reinterpret_cast<RzVec*>(d), lo);
  _mm_storeu_si128(reinterpret_cast<RzVec*>(d + 8), hi);
}
#endif

// Vertical pass: `n` bytes of source rows sy .. sy+taps-1 weighted into
// int16 samples scaled by 1 << 6: (sum + 128) >> 8.
void VerticalRow(const ResizeJob& j, int sy, const int16_t* c, int n, int16_t* out) {
  const uint8_t* rows = j.src + static_cast<ptrdiff_t>(sy) * j.srcStep;
  int i = 0;
  for (; i + kRzBytes <= n; i += kRzBytes) {
    RzVec acc[4] = {RzSet32(128), RzSet32(128), RzSet32(128), RzSet32(128)};
    for (int t = 0; t < j.yTaps; t += 2) {
      const uint8_t* r0 = rows + static_cast<ptrdiff_t>(t) * j.srcStep + i;
      const RzVec a = RzLoad(r0);
      const bool two = t + 1 < j.yTaps;
      const RzVec b = two ? RzLoad(r0 + j.srcStep) : RzZero();
      const RzVec w = RzPair(c[t], two ? c[t + 1] : 0);
      const RzVec alo = RzUnpackLo8(a), ahi = RzUnpackHi8(a), blo = RzUnpackLo8(b), bhi = RzUnpackHi8(b);
      acc[0] = RzAdd32(acc[0], RzMadd(RzUnpackLo16(alo, blo), w));
      acc[1] = RzAdd32(acc[1], RzMadd(RzUnpackHi16(alo, blo), w));
      acc[2] = RzAdd32(acc[2], RzMadd(RzUnpackLo16(ahi, bhi), w));
      acc[3] = RzAdd32(acc[3], RzMadd(RzUnpackHi16(ahi, bhi), w));
    }
    RzStore16(out + i, RzPacks32(RzSra8(acc[0]), RzSra8(acc[1])), RzPacks32(RzSra8(acc[2]), RzSra8(acc[3])));
  }
  for (; i < n; ++i) {
    int acc = 128;
    for (int t = 0; t < j.yTaps; ++t) acc += rows[static_cast<ptrdiff_t>(t) * j.srcStep + i] * c[t];
    out[i] = static_cast<int16_t>(acc >> 8);
  }
}

// Horizontal pass, plain rule: out = clamp((sum + (1 << 19)) >> 20).
template <int BPP, int CH>
void HorizontalC(const ResizeJob& j, const int16_t* in, uint8_t* d, int from) {
  for (int x = from; x < j.dstWidth; ++x) {
    const int16_t* p = in + j.xStart[x] * BPP;
    const int16_t* c = j.xCoef + static_cast<size_t>(x) * j.xTaps;
    for (int k = 0; k < CH; ++k) {
      int acc = 1 << 19;
      for (int t = 0; t < j.xTaps; ++t) acc += p[t * BPP + k] * c[t];
      d[x * BPP + k] = RzClamp(acc >> 20);
    }
  }
}

#if PIXOLT_COLUMN >= 1
// 4-byte pixels: per tap pair, one load holds both pixels; interleaving
// their halves gives (channel of pixel t, channel of pixel t+1) pairs.
inline __m128i Tap4(const int16_t* p, const int16_t* c, int taps) {
  __m128i acc = _mm_set1_epi32(1 << 19);
  for (int t = 0; t < taps; t += 2) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * t));
    const __m128i pairs = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
    const __m128i w = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(c[t + 1])) << 16) |
                                                      static_cast<uint16_t>(c[t])));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(pairs, w));
  }
  return _mm_srai_epi32(acc, 20);
}

// 3-byte pixels: the same with a byte shuffle to make the pairs.
inline __m128i Tap3(const int16_t* p, const int16_t* c, int taps) {
  const __m128i idx = _mm_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1);
  __m128i acc = _mm_set1_epi32(1 << 19);
  for (int t = 0; t < taps; t += 2) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * t));
    const __m128i w = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(c[t + 1])) << 16) |
                                                      static_cast<uint16_t>(c[t])));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi8(v, idx), w));
  }
  return _mm_srai_epi32(acc, 20);
}

// One channel, taps a multiple of 8: one madd per 8 taps, four outputs
// reduced together.
inline __m128i Tap1x4(const ResizeJob& j, const int16_t* in, int x) {
  __m128i s[4];
  for (int q = 0; q < 4; ++q) {
    const int16_t* p = in + j.xStart[x + q];
    const int16_t* c = j.xCoef + static_cast<size_t>(x + q) * j.xTaps;
    __m128i acc = _mm_setzero_si128();
    for (int t = 0; t < j.xTaps; t += 8)
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + t)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + t))));
    s[q] = acc;
  }
  const __m128i sum = _mm_hadd_epi32(_mm_hadd_epi32(s[0], s[1]), _mm_hadd_epi32(s[2], s[3]));
  return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << 19)), 20);
}
#endif

template <int BPP>
void HorizontalRow(const ResizeJob& j, const int16_t* in, uint8_t* d) {
  int x = 0;
#if PIXOLT_COLUMN >= 1
  if (BPP == 4) {
    // Four pixels at a time; the fourth destination byte is kept.
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xff000000u));
    for (; x + 4 <= j.dstWidth; x += 4) {
      __m128i r[4];
      for (int q = 0; q < 4; ++q)
        r[q] = Tap4(in + j.xStart[x + q] * 4, j.xCoef + static_cast<size_t>(x + q) * j.xTaps, j.xTaps);
      const __m128i w = _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(r[2], r[3]));
      __m128i* out = reinterpret_cast<__m128i*>(d + 4 * x);
      const __m128i old = _mm_loadu_si128(out);
      _mm_storeu_si128(out, _mm_or_si128(_mm_andnot_si128(keep, w), _mm_and_si128(keep, old)));
    }
  } else if (BPP == 3) {
    // Four pixels give 12 bytes; the 16-byte store's last 4 bytes land on
    // the next pixels, rewritten by the next step (kept inside the row).
    for (; x + 6 <= j.dstWidth; x += 4) {
      __m128i r[4];
      for (int q = 0; q < 4; ++q)
        r[q] = Tap3(in + j.xStart[x + q] * 3, j.xCoef + static_cast<size_t>(x + q) * j.xTaps, j.xTaps);
      const __m128i w = _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(r[2], r[3]));
      const __m128i idx = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x), _mm_shuffle_epi8(w, idx));
    }
  } else {
    for (; x + 8 <= j.dstWidth; x += 8) {
      const __m128i w = _mm_packs_epi32(Tap1x4(j, in, x), Tap1x4(j, in, x + 4));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(w, w));
    }
  }
#endif
  HorizontalC<BPP, BPP == 4 ? 3 : BPP>(j, in, d, x);
}

template <int BPP>
void ResizeBand(const ResizeJob& j, int chunk, int y0, int y1) {
  int16_t* row = j.scratch + static_cast<size_t>(chunk) * j.scratchPerThread;
  const int n = j.srcWidth * BPP;
  // The padded taps read past the row: keep that tail zero.
  for (int i = n; i < n + (j.xTaps + 8) * BPP; ++i) row[i] = 0;
  for (int y = y0; y < y1; ++y) {
    VerticalRow(j, j.yStart[y], j.yCoef + static_cast<size_t>(y) * j.yTaps, n, row);
    HorizontalRow<BPP>(j, row, j.dst + static_cast<ptrdiff_t>(y) * j.dstStep);
  }
}

template <int BPP>
void Resize(const ResizeJob* job) {
  const ResizeJob& j = *job;
  // Bands of at least 16 rows; never more bands than scratch blocks.
  const int bands = RzMin(j.scratchBlocks, (j.dstHeight + 15) / 16);
  const int grain = (j.dstHeight + bands - 1) / bands;
  ParallelFor(j.dstHeight, grain, [&](int chunk, int y0, int y1) { ResizeBand<BPP>(j, chunk, y0, y1); });
}

}  // namespace

void ResizeC1(const ResizeJob* job) { Resize<1>(job); }
void ResizeC3(const ResizeJob* job) { Resize<3>(job); }
void ResizeAC4(const ResizeJob* job) { Resize<4>(job); }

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
        if (dxu == 0 && dyu == 0) continue;  // a degenerate edge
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
