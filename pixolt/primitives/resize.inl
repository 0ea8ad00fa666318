// Separable resize and the bilinear quadrilateral warp, compiled once per
// column (see primitives.h). No include guard.
#include <math.h>
#include <string.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "pixolt/primitives/baseline.h"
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
inline RzVec RzPair(int a, int b) {
  return _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(b) << 16) | (a & 0xffff)));
}
inline RzVec RzSet8(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }
inline RzVec RzUnpackLo8(RzVec a, RzVec b) { return _mm256_unpacklo_epi8(a, b); }
inline RzVec RzUnpackHi8(RzVec a, RzVec b) { return _mm256_unpackhi_epi8(a, b); }
inline RzVec RzMadd(RzVec a, RzVec b) { return _mm256_madd_epi16(a, b); }
inline RzVec RzAdd32(RzVec a, RzVec b) { return _mm256_add_epi32(a, b); }
inline RzVec RzSet32(int v) { return _mm256_set1_epi32(v); }
inline RzVec RzSra8(RzVec v) { return _mm256_srai_epi32(v, 8); }
inline RzVec RzPacks32(RzVec a, RzVec b) { return _mm256_packs_epi32(a, b); }
inline RzVec RzMaddubs(RzVec bytes, RzVec weights) { return _mm256_maddubs_epi16(bytes, weights); }
inline RzVec RzSet16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
inline RzVec RzAdd16(RzVec a, RzVec b) { return _mm256_add_epi16(a, b); }
inline RzVec RzSrl16(RzVec v, int n) { return _mm256_srl_epi16(v, _mm_cvtsi32_si128(n)); }
inline RzVec RzSll16(RzVec v, int n) { return _mm256_sll_epi16(v, _mm_cvtsi32_si128(n)); }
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
inline RzVec RzPair(int a, int b) {
  return _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(b) << 16) | (a & 0xffff)));
}
inline RzVec RzSet8(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
inline RzVec RzUnpackLo8(RzVec a, RzVec b) { return _mm_unpacklo_epi8(a, b); }
inline RzVec RzUnpackHi8(RzVec a, RzVec b) { return _mm_unpackhi_epi8(a, b); }
inline RzVec RzMadd(RzVec a, RzVec b) { return _mm_madd_epi16(a, b); }
inline RzVec RzAdd32(RzVec a, RzVec b) { return _mm_add_epi32(a, b); }
inline RzVec RzSet32(int v) { return _mm_set1_epi32(v); }
inline RzVec RzSra8(RzVec v) { return _mm_srai_epi32(v, 8); }
inline RzVec RzPacks32(RzVec a, RzVec b) { return _mm_packs_epi32(a, b); }
#if PIXOLT_COLUMN == 1
inline RzVec RzMaddubs(RzVec bytes, RzVec weights) { return _mm_maddubs_epi16(bytes, weights); }
#endif
inline RzVec RzSet16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline RzVec RzAdd16(RzVec a, RzVec b) { return _mm_add_epi16(a, b); }
inline RzVec RzSrl16(RzVec v, int n) { return _mm_srl_epi16(v, _mm_cvtsi32_si128(n)); }
inline RzVec RzSll16(RzVec v, int n) { return _mm_sll_epi16(v, _mm_cvtsi32_si128(n)); }
inline void RzStore16(int16_t* d, RzVec lo, RzVec hi) {
  _mm_storeu_si128(reinterpret_cast<RzVec*>(d), lo);
  _mm_storeu_si128(reinterpret_cast<RzVec*>(d + 8), hi);
}
#endif

// Vertical pass: `n` bytes of source rows sy .. sy+taps-1 weighted into
// int16 samples scaled by 1 << 6: (sum + 128) >> 8. Two rows at a time:
// their bytes interleaved, then widened, give the (row t, row t+1) pairs
// one multiply-add weighs. An odd last row is paired with the constant 1
// weighted 128, which adds the rounding. TAPS 0: any count.
// What the next destination row reads that this one did not: its new
// source rows, and for 4-byte pixels its own bytes (the fourth is kept, so
// the row is read before it is written). The horizontal pass brings them
// into the cache a few lines a step, so the next row finds them there
// instead of waiting on memory.
struct Ahead {
  static constexpr int kMost = 6;  // four source rows and two destination rows
  const uint8_t* begin[kMost];
  const uint8_t* end[kMost];
  int count = 0;
  int lines = 0;  // in all
  void Add(const uint8_t* p, ptrdiff_t bytes) {
    if (count == kMost) return;
    begin[count] = p;
    end[count] = p + bytes;
    lines += static_cast<int>(bytes / 64 + 1);
    ++count;
  }
};

// Walks an Ahead's lines a few at each step of the passes. Loops work on a
// local copy, so its cursor stays in registers while they store pixels.
class Fetcher {
 public:
  // `steps`: how many calls of Step share the lines.
  Fetcher(const Ahead& a, int steps)
      : a_(a), at_(a.count ? a.begin[0] : nullptr), per_((a.lines + steps - 1) / steps) {}
  void Step() { Next(per_); }
  void Rest() { Next(a_.lines); }

 private:
  void Next(int n) {
    for (; n > 0 && seg_ < a_.count; --n) {
      _mm_prefetch(reinterpret_cast<const char*>(at_), _MM_HINT_T0);
      at_ += 64;
      if (at_ >= a_.end[seg_] + 64 && ++seg_ < a_.count) at_ = a_.begin[seg_];
    }
  }

  Ahead a_;
  const uint8_t* at_;
  int per_;
  int seg_ = 0;
};

void VerticalTail(const uint8_t* rows, ptrdiff_t step, const int16_t* c, int taps, int from, int n, int16_t* out) {
  for (int i = from; i < n; ++i) {
    int acc = 128;
    for (int t = 0; t < taps; ++t) acc += rows[static_cast<ptrdiff_t>(t) * step + i] * c[t];
    out[i] = static_cast<int16_t>(acc >> 8);
  }
}

template <int TAPS>
void VerticalRow(const ResizeJob& j, int sy, const int16_t* c, int n, int16_t* out, Fetcher& fetcher) {
  Fetcher fetch = fetcher;
  const int taps = TAPS ? TAPS : j.yTaps;
  const ptrdiff_t step = j.srcStep;
  const uint8_t* rows = j.src + static_cast<ptrdiff_t>(sy) * step;
  const RzVec zero = RzZero(), ones = RzSet8(1), start = RzSet32(taps & 1 ? 0 : 128);
  int i = 0;
  for (; i + kRzBytes <= n; i += kRzBytes) {
    fetch.Step();
    RzVec acc[4] = {start, start, start, start};
    for (int t = 0; t < taps; t += 2) {
      const uint8_t* r0 = rows + t * step + i;
      const bool two = t + 1 < taps;
      const RzVec a = RzLoad(r0);
      const RzVec b = two ? RzLoad(r0 + step) : ones;
      const RzVec w = RzPair(c[t], two ? c[t + 1] : 128);
      const RzVec lo = RzUnpackLo8(a, b), hi = RzUnpackHi8(a, b);
      acc[0] = RzAdd32(acc[0], RzMadd(RzUnpackLo8(lo, zero), w));
      acc[1] = RzAdd32(acc[1], RzMadd(RzUnpackHi8(lo, zero), w));
      acc[2] = RzAdd32(acc[2], RzMadd(RzUnpackLo8(hi, zero), w));
      acc[3] = RzAdd32(acc[3], RzMadd(RzUnpackHi8(hi, zero), w));
    }
    RzStore16(out + i, RzPacks32(RzSra8(acc[0]), RzSra8(acc[1])), RzPacks32(RzSra8(acc[2]), RzSra8(acc[3])));
  }
  VerticalTail(rows, step, c, taps, i, n, out);
  fetcher = fetch;
}

#if PIXOLT_COLUMN >= 1
// The same rule in 16-bit lanes, for up to 4 taps of weights w >= 0: byte
// multiply-adds of two rows' interleaved bytes with signed byte weights.
// Each weight splits into byte weights whose pair sums stay below 2^15 and
// whose lane sums stay below 2^16; then, exactly:
//  - one part, all weights multiples of 2^s (s >= 7: exact ratios such as
//    halving, or a single weight of 1): sum = 2^s S, S <= 32640;
//  - two parts w = 128 h + l (h, l < 128), when h and l of each row pair
//    add up to at most 128: (sum + 128) >> 8 = (H + ((L + 128) >> 7)) >> 1;
//  - three parts w = 4096 h2 + 64 h1 + l (h2 <= 4, h1 and l < 64), always:
//    (sum + 128) >> 8 = 16 S2 + ((S1 + ((L + 128) >> 6)) >> 2).
struct ByteWeights {
  int parts;  // 1, 2 or 3
  int shift;  // s, for one part
  RzVec pair[3][2];
};

bool SplitWeights(const int16_t* c, int taps, ByteWeights* bw) {
  if (taps > 4) return false;
  int any = 0;
  for (int t = 0; t < taps; ++t) {
    if (c[t] < 0) return false;
    any |= c[t];
  }
  int w[4] = {0, 0, 0, 0};
  for (int t = 0; t < taps; ++t) w[t] = c[t];
  int s = 0;
  while (s < 14 && !((any >> s) & 1)) ++s;
  bool two = true;
  for (int p = 0; p < 2; ++p)
    two = two && (w[2 * p] >> 7) + (w[2 * p + 1] >> 7) <= 128 && (w[2 * p] & 127) + (w[2 * p + 1] & 127) <= 128;
  bw->parts = s >= 7 ? 1 : (two ? 2 : 3);
  bw->shift = s;
  for (int p = 0; p < 2; ++p) {
    const int a = w[2 * p], b = w[2 * p + 1];
    if (bw->parts == 1) {
      bw->pair[0][p] = RzSet16(((b >> s) << 8) | (a >> s));
    } else if (bw->parts == 2) {
      bw->pair[0][p] = RzSet16(((b >> 7) << 8) | (a >> 7));
      bw->pair[1][p] = RzSet16(((b & 127) << 8) | (a & 127));
    } else {
      bw->pair[0][p] = RzSet16(((b >> 12) << 8) | (a >> 12));
      bw->pair[1][p] = RzSet16((((b >> 6) & 63) << 8) | ((a >> 6) & 63));
      bw->pair[2][p] = RzSet16(((b & 63) << 8) | (a & 63));
    }
  }
  return true;
}

template <int TAPS, int PARTS>
void VerticalBytes(const ResizeJob& j, int sy, const int16_t* c, const ByteWeights& bw, int n, int16_t* out,
                   Fetcher& fetcher) {
  Fetcher fetch = fetcher;
  const ptrdiff_t step = j.srcStep;
  const uint8_t* rows = j.src + static_cast<ptrdiff_t>(sy) * step;
  const RzVec zero = RzZero(), one = RzSet16(1), round = RzSet16(128);
  int i = 0;
  for (; i + kRzBytes <= n; i += kRzBytes) {
    fetch.Step();
    RzVec sum[2][PARTS] = {};  // bytes 0-7 and 8-15 of each lane
    for (int p = 0; 2 * p < TAPS; ++p) {
      const uint8_t* r0 = rows + 2 * p * step + i;
      const RzVec a = RzLoad(r0);
      const RzVec b = 2 * p + 1 < TAPS ? RzLoad(r0 + step) : zero;
      const RzVec pairs[2] = {RzUnpackLo8(a, b), RzUnpackHi8(a, b)};
      for (int h = 0; h < 2; ++h)
        for (int k = 0; k < PARTS; ++k) {
          const RzVec m = RzMaddubs(pairs[h], bw.pair[k][p]);
          sum[h][k] = p ? RzAdd16(sum[h][k], m) : m;
        }
    }
    RzVec v[2];
    for (int h = 0; h < 2; ++h) {
      if constexpr (PARTS == 1)
        v[h] = bw.shift >= 8 ? RzSll16(sum[h][0], bw.shift - 8) : RzSrl16(RzAdd16(sum[h][0], one), 1);
      else if constexpr (PARTS == 2)
        v[h] = RzSrl16(RzAdd16(sum[h][0], RzSrl16(RzAdd16(sum[h][1], round), 7)), 1);
      else
        v[h] = RzAdd16(RzSll16(sum[h][0], 4), RzSrl16(RzAdd16(sum[h][1], RzSrl16(RzAdd16(sum[h][2], round), 6)), 2));
    }
    RzStore16(out + i, v[0], v[1]);
  }
  VerticalTail(rows, step, c, TAPS, i, n, out);
  fetcher = fetch;
}
#endif

#if PIXOLT_COLUMN == 2
// Two taps of weights w0 + w1 = 2^14, w >= 0: (w0 a + w1 b + 128) >> 8 is
// exactly 64 a + ((w1 (b - a) + 128) >> 8), and the second term is one
// rounded high multiply of (b - a) << 7 by w1, all in 16 bits.
inline __m256i TwoTaps(__m256i a, __m256i b, __m256i w1) {
  return _mm256_add_epi16(_mm256_slli_epi16(a, 6),
                          _mm256_mulhrs_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, a), 7), w1));
}

void VerticalTwo(const ResizeJob& j, int sy, const int16_t* c, int n, int16_t* out, Fetcher& fetcher) {
  Fetcher fetch = fetcher;
  const ptrdiff_t step = j.srcStep;
  const uint8_t* rows = j.src + static_cast<ptrdiff_t>(sy) * step;
  const __m256i w1 = _mm256_set1_epi16(c[1]);
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    fetch.Step();
    for (int h = 0; h < 2; ++h) {
      const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + i + 16 * h)));
      const __m256i b =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + step + i + 16 * h)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16 * h), TwoTaps(a, b, w1));
    }
  }
  VerticalTail(rows, step, c, 2, i, n, out);
  fetcher = fetch;
}

// Two rows of that form whose source pairs start ON (0 or 1) rows apart
// (enlarging: neighbouring output rows share one or both source rows):
// each source row is loaded and widened once for both.
inline bool TwoTapRow(const ResizeJob& j, const int16_t* c) {
  return j.yTaps == 2 && c[0] >= 0 && c[1] >= 0 && c[0] + c[1] == 1 << 14;
}

template <int ON>
void VerticalTwoRows(const ResizeJob& j, int sy, const int16_t* c0, const int16_t* c1, int n, int16_t* out0,
                     int16_t* out1, Fetcher& fetcher) {
  Fetcher fetch = fetcher;
  const ptrdiff_t step = j.srcStep;
  const uint8_t* rows = j.src + static_cast<ptrdiff_t>(sy) * step;
  const __m256i w0 = _mm256_set1_epi16(c0[1]), w1 = _mm256_set1_epi16(c1[1]);
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    fetch.Step();
    fetch.Step();
    for (int h = 0; h < 2; ++h) {
      const uint8_t* p = rows + i + 16 * h;
      const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + step)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + i + 16 * h), TwoTaps(a, b, w0));
      __m256i r1;
      if constexpr (ON == 0)
        r1 = TwoTaps(a, b, w1);
      else
        r1 = TwoTaps(b, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * step))), w1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + i + 16 * h), r1);
    }
  }
  VerticalTail(rows, step, c0, 2, i, n, out0);
  VerticalTail(rows + ON * step, step, c1, 2, i, n, out1);
  fetcher = fetch;
}
#endif

void VerticalAnyRow(const ResizeJob& j, int sy, const int16_t* c, int n, int16_t* out, Fetcher& f) {
#if PIXOLT_COLUMN == 2
  // Two taps, or three whose first or last weight is zero (a narrowed
  // window is as wide as the widest row needs).
  const int skip = j.yTaps == 3 && c[0] == 0 ? 1 : 0;
  const int16_t* two = c + skip;
  if ((j.yTaps == 2 || (j.yTaps == 3 && (c[0] == 0 || c[2] == 0))) && two[0] >= 0 && two[1] >= 0 &&
      two[0] + two[1] == 1 << 14)
    return VerticalTwo(j, sy + skip, two, n, out, f);
#endif
#if PIXOLT_COLUMN >= 1
  ByteWeights bw{};
  if (SplitWeights(c, j.yTaps, &bw)) {
    switch (j.yTaps * 4 + bw.parts) {
      case 5:
        return VerticalBytes<1, 1>(j, sy, c, bw, n, out, f);
      case 6:
        return VerticalBytes<1, 2>(j, sy, c, bw, n, out, f);
      case 7:
        return VerticalBytes<1, 3>(j, sy, c, bw, n, out, f);
      case 9:
        return VerticalBytes<2, 1>(j, sy, c, bw, n, out, f);
      case 10:
        return VerticalBytes<2, 2>(j, sy, c, bw, n, out, f);
      case 11:
        return VerticalBytes<2, 3>(j, sy, c, bw, n, out, f);
      case 13:
        return VerticalBytes<3, 1>(j, sy, c, bw, n, out, f);
      case 14:
        return VerticalBytes<3, 2>(j, sy, c, bw, n, out, f);
      case 15:
        return VerticalBytes<3, 3>(j, sy, c, bw, n, out, f);
      case 17:
        return VerticalBytes<4, 1>(j, sy, c, bw, n, out, f);
      case 18:
        return VerticalBytes<4, 2>(j, sy, c, bw, n, out, f);
      default:
        return VerticalBytes<4, 3>(j, sy, c, bw, n, out, f);
    }
  }
#endif
  switch (j.yTaps) {
    case 1:
      return VerticalRow<1>(j, sy, c, n, out, f);
    case 2:
      return VerticalRow<2>(j, sy, c, n, out, f);
    case 3:
      return VerticalRow<3>(j, sy, c, n, out, f);
    case 4:
      return VerticalRow<4>(j, sy, c, n, out, f);
    default:
      return VerticalRow<0>(j, sy, c, n, out, f);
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
// 3-byte pixels: the same with a byte shuffle to make the pairs.
inline __m128i Tap3(const int16_t* p, const int16_t* c, int taps) {
  const __m128i idx = _mm_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1);
  __m128i acc = _mm_set1_epi32(1 << 19);
  for (int t = 0; t < taps; t += 2) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * t));
    const __m128i w = _mm_set1_epi32(
        static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(c[t + 1])) << 16) | static_cast<uint16_t>(c[t])));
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

// 4-byte pixels, eight columns a step with the repeated weight pairs of
// ResizeJob::xPairCoef: per pair one load takes two neighbouring source
// pixels, a byte shuffle pairs their channels, one multiply-add weighs
// them. The fourth destination byte is kept. PAIRS 0: any count.
#if PIXOLT_COLUMN == 2
// Eight halving columns (see kHalvingGroup) from the pixels at p:
// (in0 + 3 in1 + 3 in2 + in3) * 2048 rounded at bit 20 is, with u = in0 +
// in3 and v = in1 + in2, (v + ((u + v) >> 1) + 128) >> 8, all of it within
// 16 bits. Deinterleaving the pixels by pairs of rows puts outputs 0, 2 |
// 1, 3 in the lanes; a final permute restores the order.
inline void Halve8(const int16_t* p, uint8_t* d) {
  __m256i r[2];
  for (int h = 0; h < 2; ++h) {
    const int16_t* q = p + 32 * h;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 16));
    const __m256i a2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 8));
    const __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 24));
    const __m256i u = _mm256_add_epi16(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a2, b2));
    const __m256i v = _mm256_add_epi16(_mm256_unpackhi_epi64(a, b), _mm256_unpacklo_epi64(a2, b2));
    const __m256i t = _mm256_add_epi16(v, _mm256_srli_epi16(_mm256_add_epi16(u, v), 1));
    r[h] = _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(128)), 8);
  }
  const __m256i px =
      _mm256_permutevar8x32_epi32(_mm256_packus_epi16(r[0], r[1]), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  __m256i* out = reinterpret_cast<__m256i*>(d);
  _mm256_storeu_si256(
      out, _mm256_blendv_epi8(px, _mm256_loadu_si256(out), _mm256_set1_epi32(static_cast<int>(0xff000000u))));
}

// Eight columns from each of ROWS rows `in`, as bytes in order: the rows
// share the column starts and weights, loaded once. Lanes take columns q
// and q+4; or, TWO_APART, columns 2q and 2q+1, whose windows start two
// source pixels apart, so that one load holds both columns' pixel pairs.
template <int PAIRS, bool TWO_APART, int ROWS>
inline void Columns8(const int32_t* xs, const int16_t* const* in, const int16_t* w, int pairs, __m256i* px) {
  const __m256i idx = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10, 11,
                                       4, 5, 12, 13, 6, 7, 14, 15);
  if (PAIRS) pairs = PAIRS;
  __m256i acc[ROWS][4];
  for (int q = 0; q < 4; ++q) {
    const size_t oa = 4 * static_cast<size_t>(static_cast<uint32_t>(xs[TWO_APART ? 2 * q : q]));
    const size_t ob = 4 * static_cast<size_t>(static_cast<uint32_t>(xs[TWO_APART ? 2 * q + 1 : q + 4]));
    for (int r = 0; r < ROWS; ++r) acc[r][q] = _mm256_set1_epi32(1 << 19);
    if (!TWO_APART && PAIRS == 2) {
      // One load takes a column's whole window; the lanes of the two
      // columns are then regrouped pair by pair.
      const __m256i c0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(w + q * 16));
      const __m256i c1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(w + (4 + q) * 16));
      for (int r = 0; r < ROWS; ++r) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[r] + oa));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[r] + ob));
        const __m256i m0 = _mm256_madd_epi16(_mm256_shuffle_epi8(_mm256_permute2x128_si256(a, b, 0x20), idx), c0);
        const __m256i m1 = _mm256_madd_epi16(_mm256_shuffle_epi8(_mm256_permute2x128_si256(a, b, 0x31), idx), c1);
        acc[r][q] = _mm256_srai_epi32(_mm256_add_epi32(acc[r][q], _mm256_add_epi32(m0, m1)), 20);
      }
      continue;
    }
    for (int m = 0; m < pairs; ++m) {
      const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(w + (m * 4 + q) * 16));
      for (int r = 0; r < ROWS; ++r) {
        __m256i v;
        if (TWO_APART) {
          v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[r] + oa + 8 * m));
        } else {
          const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[r] + oa + 8 * m));
          const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[r] + ob + 8 * m));
          v = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
        }
        acc[r][q] = _mm256_add_epi32(acc[r][q], _mm256_madd_epi16(_mm256_shuffle_epi8(v, idx), c));
      }
    }
    for (int r = 0; r < ROWS; ++r) acc[r][q] = _mm256_srai_epi32(acc[r][q], 20);
  }
  for (int r = 0; r < ROWS; ++r) {
    px[r] = _mm256_packus_epi16(_mm256_packs_epi32(acc[r][0], acc[r][1]), _mm256_packs_epi32(acc[r][2], acc[r][3]));
    // Two apart, the lanes hold columns 0 2 4 6 | 1 3 5 7.
    if (TWO_APART) px[r] = _mm256_permutevar8x32_epi32(px[r], _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  }
}

// Eight two-tap columns of a kNearGroup. With w0 + w1 = 2^14, 0 <= w1 <
// 2^14, the rule's (w0 a + w1 b + 2^19) >> 20 is exactly
// (a + floor(w1 (b - a) / 2^14) + 32) >> 6, and floor(w1 (b - a) / 2^14)
// is the high half of (2 (b - a)) (2 w1), all in 16 bits; so four columns
// fill one vector, their pixels a and b picked by one permute each from
// the four pixels after the first column's start.
template <int ROWS>
inline void Near8(const int32_t* xs, const int16_t* coef, const int16_t* const* in, __m256i* px) {
  // Lanes: w1 of columns 0 1 | 4 5, then 2 3 | 6 7, each four times.
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef));
  const __m256i lo = _mm256_shuffle_epi8(c, _mm256_setr_epi8(2, 3, 2, 3, 2, 3, 2, 3, 6, 7, 6, 7, 6, 7, 6, 7, 2, 3, 2, 3,
                                                             2, 3, 2, 3, 6, 7, 6, 7, 6, 7, 6, 7));
  const __m256i hi =
      _mm256_shuffle_epi8(c, _mm256_setr_epi8(10, 11, 10, 11, 10, 11, 10, 11, 14, 15, 14, 15, 14, 15, 14, 15, 10, 11,
                                              10, 11, 10, 11, 10, 11, 14, 15, 14, 15, 14, 15, 14, 15));
  const __m256i w[2] = {_mm256_slli_epi16(_mm256_permute2x128_si256(lo, hi, 0x20), 1),
                        _mm256_slli_epi16(_mm256_permute2x128_si256(lo, hi, 0x31), 1)};
  // Per half, the dword indices of each column's pixel within the four
  // loaded: 2d, 2d + 1 with d its start past the half's first.
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs));
  const __m256i d2 = _mm256_slli_epi32(_mm256_sub_epi32(s, _mm256_shuffle_epi32(s, 0)), 1);
  __m256i idx[2];
  for (int h = 0; h < 2; ++h) {
    const __m256i t = _mm256_cvtepu32_epi64(h ? _mm256_extracti128_si256(d2, 1) : _mm256_castsi256_si128(d2));
    idx[h] = _mm256_or_si256(t, _mm256_slli_epi64(_mm256_add_epi64(t, _mm256_set1_epi64x(1)), 32));
  }
  const size_t at[2] = {4 * static_cast<size_t>(static_cast<uint32_t>(xs[0])),
                        4 * static_cast<size_t>(static_cast<uint32_t>(xs[4]))};
  const __m256i round = _mm256_set1_epi16(32);
  for (int r = 0; r < ROWS; ++r) {
    __m256i v[2];
    for (int h = 0; h < 2; ++h) {
      const int16_t* p = in[r] + at[h];
      const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), idx[h]);
      const __m256i b =
          _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4)), idx[h]);
      const __m256i m = _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, a), 1), w[h]);
      v[h] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(a, m), round), 6);
    }
    // The pack interleaves lanes: columns 0 1 4 5 | 2 3 6 7.
    px[r] = _mm256_permute4x64_epi64(_mm256_packus_epi16(v[0], v[1]), 0xd8);
  }
}

// Eight columns from x on, of ROWS rows; the fourth byte of each pixel is
// kept.
template <int PAIRS, int ROWS>
inline void Group4(const ResizeJob& j, const int16_t* const* in, uint8_t* const* d, int x, int pairs) {
  const int kind = j.xGroupKind[x / 8];
  if (PAIRS == 2 && kind == kHalvingGroup) {
    for (int r = 0; r < ROWS; ++r) Halve8(in[r] + 4 * (2 * x - 1), d[r] + 4 * x);
    return;
  }
  const int16_t* w = j.xPairCoef + static_cast<size_t>(x / 8) * pairs * 64;
  __m256i px[ROWS];
  if (PAIRS == 1 && kind == kNearGroup)
    Near8<ROWS>(j.xStart + x, j.xCoef + 2 * static_cast<size_t>(x), in, px);
  else if (kind == kTwoApartGroup)
    Columns8<PAIRS, true, ROWS>(j.xStart + x, in, w, pairs, px);
  else
    Columns8<PAIRS, false, ROWS>(j.xStart + x, in, w, pairs, px);
  for (int r = 0; r < ROWS; ++r) {
    if (x + 8 <= j.dstWidth) {
      __m256i* out = reinterpret_cast<__m256i*>(d[r] + 4 * x);
      _mm256_storeu_si256(
          out, _mm256_blendv_epi8(px[r], _mm256_loadu_si256(out), _mm256_set1_epi32(static_cast<int>(0xff000000u))));
    } else {
      alignas(32) uint8_t tail[32];
      _mm256_store_si256(reinterpret_cast<__m256i*>(tail), px[r]);
      for (int k = 0; k < j.dstWidth - x; ++k) memcpy(d[r] + 4 * (x + k), tail + 4 * k, 3);
    }
  }
}

template <int PAIRS, int ROWS>
void Horizontal4Rows(const ResizeJob& j, const int16_t* const* in, uint8_t* const* d, Fetcher& fetcher) {
  const int pairs = PAIRS ? PAIRS : j.xTaps / 2;
  Fetcher fetch = fetcher;
  for (int x = 0; x < j.dstWidth; x += 8) {
    fetch.Step();
    Group4<PAIRS, ROWS>(j, in, d, x, pairs);
  }
  fetcher = fetch;
}

template <int ROWS>
void Horizontal4AnyRows(const ResizeJob& j, const int16_t* const* in, uint8_t* const* d, Fetcher& fetch) {
  switch (j.xTaps) {
    case 2:
      return Horizontal4Rows<1, ROWS>(j, in, d, fetch);
    case 4:
      return Horizontal4Rows<2, ROWS>(j, in, d, fetch);
    default:
      return Horizontal4Rows<0, ROWS>(j, in, d, fetch);
  }
}

template <int PAIRS>
void Horizontal4(const ResizeJob& j, const int16_t* in, uint8_t* d, Fetcher& fetch) {
  Horizontal4Rows<PAIRS, 1>(j, &in, &d, fetch);
}

// Exact halving on both axes (the tent of kHalvingGroup down the rows too)
// leaves nothing to round until the end: the rule's value is (sum of the
// 4x4 pixels weighed 1 3 3 1 by 1 3 3 1, + 32) >> 6. So the order of the
// passes is free, and going across first lets each source row be read and
// filtered once: h(r), the 1 3 3 1 sums of row r at each column, feeds
// output rows (r - 1) / 2 and (r + 1) / 2 alone. Output row y is
// h(2y-1) + 3 h(2y) + 3 h(2y+1) + h(2y+2); its first half is carried over
// from row y-1 as one 16-bit row per band.
bool HalvingRow(const ResizeJob& j, int y) {
  const int16_t* c = j.yCoef + static_cast<size_t>(y) * 4;
  return j.yTaps == 4 && j.xTaps == 4 && j.yStart[y] == 2 * y - 1 && c[0] == 2048 && c[1] == 6144 && c[2] == 6144 &&
         c[3] == 2048;
}

// h of columns x .. x+7 of one source row, in column order, channels in
// 16 bits. Per lane one column's four pixels: the channel pairs (p0, p1)
// and (p3, p2) weighed 1 and 3, then neighbouring sums.
inline void TentAcross(const uint8_t* row, int x, __m256i h[2]) {
  const __m256i idx = _mm256_setr_epi8(0, 4, 12, 8, 1, 5, 13, 9, 2, 6, 14, 10, 3, 7, 15, 11, 0, 4, 12, 8, 1, 5, 13, 9,
                                       2, 6, 14, 10, 3, 7, 15, 11);
  const __m256i w = _mm256_set1_epi16(0x0301);
  for (int k = 0; k < 2; ++k) {
    const uint8_t* p = row + 4 * static_cast<ptrdiff_t>(2 * (x + 4 * k) - 1);
    // Lanes: columns x+4k, x+4k+2 from p; x+4k+1, x+4k+3 two pixels on.
    const __m256i a = _mm256_maddubs_epi16(_mm256_shuffle_epi8(RzLoad(p), idx), w);
    const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(RzLoad(p + 8), idx), w);
    h[k] = _mm256_hadd_epi16(a, b);
  }
}

// The carry for row y: h(2y-1) + 3 h(2y), at 4 int16 a column.
void HalvingCarry(const ResizeJob& j, int y, int16_t* carry) {
  const uint8_t* r0 = j.src + static_cast<ptrdiff_t>(2 * y - 1) * j.srcStep;
  for (int x = 0; x + 8 <= j.dstWidth; x += 8) {
    if (j.xGroupKind[x / 8] != kHalvingGroup) continue;
    __m256i a[2], b[2];
    TentAcross(r0, x, a);
    TentAcross(r0 + j.srcStep, x, b);
    for (int k = 0; k < 2; ++k)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(carry + 4 * x + 16 * k),
                          _mm256_add_epi16(a[k], _mm256_add_epi16(b[k], _mm256_add_epi16(b[k], b[k]))));
  }
}

// The vertical pass of a halving row over bytes [from, to) of the source
// rows: its weights are 2048 times 1 3 3 1, so the rule's value is exactly
// 8 (r0 + 3 r1 + 3 r2 + r3). For the few groups at the edges, whose
// columns the carry does not serve.
void HalvingDown(const ResizeJob& j, int y, int from, int to, int16_t* row) {
  const uint8_t* r0 = j.src + static_cast<ptrdiff_t>(2 * y - 1) * j.srcStep;
  const ptrdiff_t s = j.srcStep;
  int i = from;
  for (; i + 16 <= to; i += 16) {
    const auto at = [&](ptrdiff_t k) {
      return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + k * s + i)));
    };
    const __m256i inner = _mm256_add_epi16(at(1), at(2));
    const __m256i sum =
        _mm256_add_epi16(_mm256_add_epi16(at(0), at(3)), _mm256_add_epi16(inner, _mm256_add_epi16(inner, inner)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), _mm256_slli_epi16(sum, 3));
  }
  for (; i < to; ++i) row[i] = static_cast<int16_t>(8 * (r0[i] + 3 * (r0[s + i] + r0[2 * s + i]) + r0[3 * s + i]));
}

// Output row y: halving groups from the carry and source rows 2y+1, 2y+2
// (the carry moves on to row y+1); other groups by the two passes over
// the source columns they reach, vertical sums into `row`.
void HalvingRowOut(const ResizeJob& j, int y, int16_t* carry, int16_t* row) {
  const uint8_t* r2 = j.src + static_cast<ptrdiff_t>(2 * y + 1) * j.srcStep;
  uint8_t* d = j.dst + static_cast<ptrdiff_t>(y) * j.dstStep;
  const __m256i keep = _mm256_set1_epi32(static_cast<int>(0xff000000u)), round = _mm256_set1_epi16(32);
  // The next row's source and destination lines, fetched as this row goes
  // (the loads waited on memory otherwise), when that row halves too.
  const bool ahead = y + 2 < j.dstHeight;
  for (int x = 0; x < j.dstWidth; x += 8) {
    if (j.xGroupKind[x / 8] != kHalvingGroup) {
      int lo = j.srcWidth, hi = 0;
      for (int k = x; k < x + 8 && k < j.dstWidth; ++k) {
        lo = RzMin(lo, j.xStart[k]);
        hi = j.xStart[k] > hi ? j.xStart[k] : hi;
      }
      // Two-apart loads reach two pixels past the window.
      hi = RzMin(hi + j.xTaps + 2, j.srcWidth);
      HalvingDown(j, y, 4 * lo, 4 * hi, row);
      Group4<2, 1>(j, &row, &d, x, 2);
      continue;
    }
    if (ahead) {
      _mm_prefetch(reinterpret_cast<const char*>(r2 + 2 * j.srcStep + 8 * x), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(r2 + 3 * j.srcStep + 8 * x), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(d + j.dstStep + 4 * x), _MM_HINT_T0);
    }
    __m256i a[2], b[2], o[2];
    TentAcross(r2, x, a);
    TentAcross(r2 + j.srcStep, x, b);
    for (int k = 0; k < 2; ++k) {
      __m256i* c = reinterpret_cast<__m256i*>(carry + 4 * x + 16 * k);
      const __m256i t = _mm256_add_epi16(a[k], b[k]);
      const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_loadu_si256(c), t), _mm256_add_epi16(a[k], a[k]));
      _mm256_storeu_si256(c, _mm256_add_epi16(t, _mm256_add_epi16(b[k], b[k])));
      o[k] = _mm256_srli_epi16(_mm256_add_epi16(sum, round), 6);
    }
    // The pack interleaves lanes: columns 0 1 4 5 | 2 3 6 7.
    const __m256i px = _mm256_permute4x64_epi64(_mm256_packus_epi16(o[0], o[1]), 0xd8);
    __m256i* out = reinterpret_cast<__m256i*>(d + 4 * x);
    _mm256_storeu_si256(out, _mm256_blendv_epi8(px, _mm256_loadu_si256(out), keep));
  }
}
#elif PIXOLT_COLUMN >= 0
inline __m128i RzChannelPairs(__m128i v) {
#if PIXOLT_COLUMN == 1
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
#else
  return _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
#endif
}

template <int PAIRS>
void Horizontal4(const ResizeJob& j, const int16_t* in, uint8_t* d, Fetcher& fetcher) {
  const int pairs = PAIRS ? PAIRS : j.xTaps / 2;
  const __m128i round = _mm_set1_epi32(1 << 19);
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xff000000u));
  Fetcher fetch = fetcher;
  for (int x = 0; x < j.dstWidth; x += 8) {
    fetch.Step();
    const int32_t* xs = j.xStart + x;
    const int16_t* w = j.xPairCoef + static_cast<size_t>(x / 8) * pairs * 64;
    const bool twoApart = j.xGroupKind[x / 8] == kTwoApartGroup;
    __m128i px[2];
    for (int half = 0; half < 2; ++half) {
      __m128i acc[4];
      for (int q = 0; q < 4; ++q) {
        const int16_t* p =
            in + 4 * static_cast<size_t>(static_cast<uint32_t>(xs[twoApart ? 2 * q + half : q + 4 * half]));
        acc[q] = round;
        for (int m = 0; m < pairs; ++m) {
          const __m128i v = RzChannelPairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * m)));
          const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(w + (m * 4 + q) * 16 + 8 * half));
          acc[q] = _mm_add_epi32(acc[q], _mm_madd_epi16(v, c));
        }
        acc[q] = _mm_srai_epi32(acc[q], 20);
      }
      px[half] = _mm_packus_epi16(_mm_packs_epi32(acc[0], acc[1]), _mm_packs_epi32(acc[2], acc[3]));
    }
    // Two apart, the halves hold columns 0 2 4 6 and 1 3 5 7.
    const __m128i cols[2] = {twoApart ? _mm_unpacklo_epi32(px[0], px[1]) : px[0],
                             twoApart ? _mm_unpackhi_epi32(px[0], px[1]) : px[1]};
    if (x + 8 <= j.dstWidth) {
      for (int half = 0; half < 2; ++half) {
        __m128i* out = reinterpret_cast<__m128i*>(d + 4 * x + 16 * half);
        const __m128i old = _mm_loadu_si128(out);
        _mm_storeu_si128(out, _mm_or_si128(_mm_andnot_si128(keep, cols[half]), _mm_and_si128(keep, old)));
      }
    } else {
      alignas(16) uint8_t tail[32];
      _mm_store_si128(reinterpret_cast<__m128i*>(tail), cols[0]);
      _mm_store_si128(reinterpret_cast<__m128i*>(tail + 16), cols[1]);
      for (int k = 0; k < j.dstWidth - x; ++k) memcpy(d + 4 * (x + k), tail + 4 * k, 3);
    }
  }
}
#endif

void Horizontal4Any(const ResizeJob& j, const int16_t* in, uint8_t* d, Fetcher& fetch) {
  switch (j.xTaps) {
    case 2:
      return Horizontal4<1>(j, in, d, fetch);
    case 4:
      return Horizontal4<2>(j, in, d, fetch);
    default:
      return Horizontal4<0>(j, in, d, fetch);
  }
}

template <int BPP>
void HorizontalRow(const ResizeJob& j, const int16_t* in, uint8_t* d, Fetcher& fetch) {
  if constexpr (BPP == 4) return Horizontal4Any(j, in, d, fetch);
  fetch.Rest();
  int x = 0;
#if PIXOLT_COLUMN >= 1
  if (BPP == 3) {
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

// What destination rows [from, to) read that row from-1 did not: their new
// source rows (four at most) and, for 4-byte pixels, their own bytes.
Ahead AheadOf(const ResizeJob& j, int bpp, int from, int to) {
  Ahead ahead;
  if (from >= to) return ahead;
  const int seen = j.yStart[from - 1] + j.yTaps;
  const int first = seen > j.yStart[from] ? seen : j.yStart[from];
  for (int r = first; r < j.yStart[to - 1] + j.yTaps && r < first + 4; ++r)
    ahead.Add(j.src + static_cast<ptrdiff_t>(r) * j.srcStep, static_cast<ptrdiff_t>(j.srcWidth) * bpp);
  if (bpp == 4)
    for (int y = from; y < to; ++y) ahead.Add(j.dst + static_cast<ptrdiff_t>(y) * j.dstStep, 4 * j.dstWidth);
  return ahead;
}

template <int BPP>
void ResizeBand(const ResizeJob& j, int chunk, int y0, int y1) {
  int16_t* row = j.scratch + static_cast<size_t>(chunk) * j.scratchPerThread;
  const int n = j.srcWidth * BPP;
  // The padded taps read past the row: keep that tail zero.
  for (int i = n; i < n + (j.xTaps + 8) * BPP; ++i) row[i] = 0;
  // One step per vertical vector and per group of eight columns.
  const int steps = n / kRzBytes + (j.dstWidth + 7) / 8 + 1;
#if PIXOLT_COLUMN == 2
  // 4-byte pixels: a second filtered row, and the carry of exact halving
  // rows at the block's end (see the plan).
  int16_t* row2 =
      BPP == 4 ? row + ResizeScratchRow(static_cast<size_t>(j.srcWidth), static_cast<size_t>(j.xTaps), 4) : nullptr;
  for (int i = n; BPP == 4 && i < n + (j.xTaps + 8) * BPP; ++i) row2[i] = 0;
  int16_t* carry =
      BPP == 4 ? row + ((j.scratchPerThread - 4 * static_cast<size_t>(j.dstWidth)) & ~size_t{15}) : nullptr;
  bool carried = false;  // carry holds row y's first half
  int halvingGroups = 0;
  if (BPP == 4)
    for (int g = 0; g < (j.dstWidth + 7) / 8; ++g) halvingGroups += j.xGroupKind[g] == kHalvingGroup;
  const auto halves = [&](int y) { return BPP == 4 && 2 * halvingGroups >= (j.dstWidth + 7) / 8 && HalvingRow(j, y); };
#endif
  for (int y = y0; y < y1;) {
#if PIXOLT_COLUMN == 2
    if (halves(y)) {
      if (!carried) HalvingCarry(j, y, carry);
      HalvingRowOut(j, y, carry, row);
      carried = true;
      ++y;
      continue;
    }
    carried = false;
    // Two rows at a time share the column starts and weights.
    if (BPP == 4 && y + 1 < y1 && !halves(y + 1)) {
      Fetcher fetch(AheadOf(j, BPP, y + 2, RzMin(y + 4, y1)), 2 * steps);
      const int16_t* c0 = j.yCoef + static_cast<size_t>(y) * j.yTaps;
      const int16_t* c1 = c0 + j.yTaps;
      const int on = j.yStart[y + 1] - j.yStart[y];
      const bool two = TwoTapRow(j, c0) && TwoTapRow(j, c1);
      if (two && on == 0) {
        VerticalTwoRows<0>(j, j.yStart[y], c0, c1, n, row, row2, fetch);
      } else if (two && on == 1) {
        VerticalTwoRows<1>(j, j.yStart[y], c0, c1, n, row, row2, fetch);
      } else {
        VerticalAnyRow(j, j.yStart[y], c0, n, row, fetch);
        VerticalAnyRow(j, j.yStart[y + 1], c1, n, row2, fetch);
      }
      const int16_t* const in[2] = {row, row2};
      uint8_t* const d[2] = {j.dst + static_cast<ptrdiff_t>(y) * j.dstStep,
                             j.dst + static_cast<ptrdiff_t>(y + 1) * j.dstStep};
      Horizontal4AnyRows<2>(j, in, d, fetch);
      y += 2;
      continue;
    }
#endif
    Fetcher fetch(AheadOf(j, BPP, y + 1, RzMin(y + 2, y1)), steps);
    VerticalAnyRow(j, j.yStart[y], j.yCoef + static_cast<size_t>(y) * j.yTaps, n, row, fetch);
    HorizontalRow<BPP>(j, row, j.dst + static_cast<ptrdiff_t>(y) * j.dstStep, fetch);
    ++y;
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
