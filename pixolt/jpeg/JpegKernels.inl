// JPEG block kernels, compiled once per CPU build inside that build's column
// namespace (see pixolt/primitives/primitives.h). The arithmetic is libjpeg's
// accurate integer DCT (13 fraction bits, 2 extra bits between the passes) on
// 16-bit lanes, each sum of products folded into pairs for a multiply-add, so
// the results are libjpeg's to the bit. Scalar arithmetic on coefficients is
// unsigned so that garbage from a damaged stream wraps instead of overflowing.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "pixolt/jpeg/JpegKernels.h"
#include "pixolt/jpeg/JpegTables.h"
#include "pixolt/primitives/primitives.h"

// Helpers pass 256-bit vectors by value; they are all inlined, so the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
// Vector types as template arguments lose their alignment attribute, which only
// matters for containers of them; the helpers take and return them by value.
#pragma GCC diagnostic ignored "-Wignored-attributes"

namespace pixolt {
namespace prim {
namespace PIXOLT_COLUMN_NS {

namespace jk {

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr uint32_t F0_298 = 2446, F0_390 = 3196, F0_541 = 4433, F0_765 = 6270, F0_899 = 7373, F1_175 = 9633,
                   F1_501 = 12299, F1_847 = 15137, F1_961 = 16069, F2_053 = 16819, F2_562 = 20995, F3_072 = 25172;

inline int32_t SraS(uint32_t x, int n) { return static_cast<int32_t>(x) >> n; }
inline int32_t DescaleS(uint32_t x, int n) { return SraS(x + (1u << (n - 1)), n); }

// The 16-bit lane operations of the forward DCT for one block in a 128-bit
// vector, or for two blocks in the two halves of a 256-bit one (every
// operation used stays within its 128-bit half).
template <class V>
struct Ops;

template <>
struct Ops<__m128i> {
  using V = __m128i;
  static V Add16(V a, V b) { return _mm_add_epi16(a, b); }
  static V Sub16(V a, V b) { return _mm_sub_epi16(a, b); }
  static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
  static V Srai16(V a, int n) { return _mm_srai_epi16(a, n); }
  static V Slli16(V a, int n) { return _mm_slli_epi16(a, n); }
  static V MulhiU16(V a, V b) { return _mm_mulhi_epu16(a, b); }
  static V Madd(V a, V b) { return _mm_madd_epi16(a, b); }
  static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
  static V Srai32(V a, int n) { return _mm_srai_epi32(a, n); }
  static V Packs32(V a, V b) { return _mm_packs_epi32(a, b); }
  static V Set32(int x) { return _mm_set1_epi32(x); }
  static V Lo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  static V Hi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
  static V Lo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
  static V Hi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
  static V Lo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
  static V Hi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
  static V LoadTable(const uint16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
};

#if defined(__AVX2__)
template <>
struct Ops<__m256i> {
  using V = __m256i;
  static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
  static V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
  static V Srai16(V a, int n) { return _mm256_srai_epi16(a, n); }
  static V Slli16(V a, int n) { return _mm256_slli_epi16(a, n); }
  static V MulhiU16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  static V Madd(V a, V b) { return _mm256_madd_epi16(a, b); }
  static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
  static V Srai32(V a, int n) { return _mm256_srai_epi32(a, n); }
  static V Packs32(V a, V b) { return _mm256_packs_epi32(a, b); }
  static V Set32(int x) { return _mm256_set1_epi32(x); }
  static V Lo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  static V Hi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  static V Lo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
  static V Hi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
  static V Lo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
  static V Hi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
  static V LoadTable(const uint16_t* p) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
  }
};
#endif

#if defined(__SSSE3__)
// |a| (-32768 stays 0x8000, 32768 unsigned), and a with the sign of s.
inline __m128i QuantAbs(__m128i a) { return _mm_abs_epi16(a); }
inline __m128i QuantSign(__m128i a, __m128i s) { return _mm_sign_epi16(a, s); }
#endif
#if defined(__AVX2__)
inline __m256i QuantAbs(__m256i a) { return _mm256_abs_epi16(a); }
inline __m256i QuantSign(__m256i a, __m256i s) { return _mm256_sign_epi16(a, s); }
#endif

// Divides the eight-times-scaled coefficients by the table with rounding to
// nearest (halves away from zero), on 16-bit lanes, in place.
template <class V>
inline void Quantise(V d[8], const ::pixolt::jpeg::QuantFwdTable* q) {
  using O = Ops<V>;
  for (int r = 0; r < 8; ++r) {
#if defined(__SSSE3__)
    V mag = QuantAbs(d[r]);
#else
    const V sign = O::Srai16(d[r], 15);
    V mag = O::Sub16(O::Xor(d[r], sign), sign);
#endif
    mag = O::Add16(mag, O::LoadTable(q->corr + 8 * r));
    mag = O::MulhiU16(mag, O::LoadTable(q->recip + 8 * r));
    mag = O::MulhiU16(mag, O::LoadTable(q->scale + 8 * r));
#if defined(__SSSE3__)
    d[r] = QuantSign(mag, d[r]);  // a zero coefficient stays 0: its quotient is 0
#else
    d[r] = O::Sub16(O::Xor(mag, sign), sign);
#endif
  }
}

// 8x8 transpose of 16-bit lanes (per 128-bit half).
template <class V>
inline void Transpose16(V r[8]) {
  using O = Ops<V>;
  const V a0 = O::Lo16(r[0], r[1]), a1 = O::Hi16(r[0], r[1]);
  const V a2 = O::Lo16(r[2], r[3]), a3 = O::Hi16(r[2], r[3]);
  const V a4 = O::Lo16(r[4], r[5]), a5 = O::Hi16(r[4], r[5]);
  const V a6 = O::Lo16(r[6], r[7]), a7 = O::Hi16(r[6], r[7]);
  const V b0 = O::Lo32(a0, a2), b1 = O::Hi32(a0, a2);
  const V b2 = O::Lo32(a1, a3), b3 = O::Hi32(a1, a3);
  const V b4 = O::Lo32(a4, a6), b5 = O::Hi32(a4, a6);
  const V b6 = O::Lo32(a5, a7), b7 = O::Hi32(a5, a7);
  r[0] = O::Lo64(b0, b4);
  r[1] = O::Hi64(b0, b4);
  r[2] = O::Lo64(b1, b5);
  r[3] = O::Hi64(b1, b5);
  r[4] = O::Lo64(b2, b6);
  r[5] = O::Hi64(b2, b6);
  r[6] = O::Lo64(b3, b7);
  r[7] = O::Hi64(b3, b7);
}

inline int PairWord(int a, int b) {
  return static_cast<int>((static_cast<uint32_t>(b) << 16) | static_cast<uint16_t>(a));
}

// a * ka + b * kb per lane (products and sum in 32 bits), rounded down by `shift`, back to 16 bits.
template <class V>
inline V Dot2(V a, V b, int ka, int kb, int shift) {
  using O = Ops<V>;
  const V k = O::Set32(PairWord(ka, kb));
  const V round = O::Set32(1 << (shift - 1));
  V lo = O::Madd(O::Lo16(a, b), k);
  V hi = O::Madd(O::Hi16(a, b), k);
  lo = O::Srai32(O::Add32(lo, round), shift);
  hi = O::Srai32(O::Add32(hi, round), shift);
  return O::Packs32(lo, hi);
}

// The same with four terms.
template <class V>
inline V Dot4(V a, V b, int ka, int kb, V c, V d, int kc, int kd, int shift) {
  using O = Ops<V>;
  const V kab = O::Set32(PairWord(ka, kb)), kcd = O::Set32(PairWord(kc, kd));
  const V round = O::Set32(1 << (shift - 1));
  V lo = O::Add32(O::Madd(O::Lo16(a, b), kab), O::Madd(O::Lo16(c, d), kcd));
  V hi = O::Add32(O::Madd(O::Hi16(a, b), kab), O::Madd(O::Hi16(c, d), kcd));
  lo = O::Srai32(O::Add32(lo, round), shift);
  hi = O::Srai32(O::Add32(hi, round), shift);
  return O::Packs32(lo, hi);
}

// One 1-D pass of the forward DCT on 16-bit lanes, the multiplications folded
// into pairs of products (the same integers as the textbook order). The DC and
// Nyquist sums of the second pass go through 32 bits, where they can exceed 16.
template <bool kFirst, class V>
inline void FdctPass16(V d[8]) {
  using O = Ops<V>;
  const V tmp0 = O::Add16(d[0], d[7]), tmp7 = O::Sub16(d[0], d[7]);
  const V tmp1 = O::Add16(d[1], d[6]), tmp6 = O::Sub16(d[1], d[6]);
  const V tmp2 = O::Add16(d[2], d[5]), tmp5 = O::Sub16(d[2], d[5]);
  const V tmp3 = O::Add16(d[3], d[4]), tmp4 = O::Sub16(d[3], d[4]);
  const V tmp10 = O::Add16(tmp0, tmp3), tmp13 = O::Sub16(tmp0, tmp3);
  const V tmp11 = O::Add16(tmp1, tmp2), tmp12 = O::Sub16(tmp1, tmp2);
  constexpr int kShift = kFirst ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;
  if (kFirst) {
    d[0] = O::Slli16(O::Add16(tmp10, tmp11), kPass1Bits);
    d[4] = O::Slli16(O::Sub16(tmp10, tmp11), kPass1Bits);
  } else {
    d[0] = Dot2(tmp10, tmp11, 1, 1, kPass1Bits);
    d[4] = Dot2(tmp10, tmp11, 1, -1, kPass1Bits);
  }
  const int c541 = F0_541, c765 = F0_765, c1847 = F1_847;
  d[2] = Dot2(tmp13, tmp12, c541 + c765, c541, kShift);
  d[6] = Dot2(tmp13, tmp12, c541, c541 - c1847, kShift);
  const int c298 = F0_298, c899 = F0_899, c1961 = F1_961, c1175 = F1_175, c2053 = F2_053, c2562 = F2_562, c390 = F0_390,
            c3072 = F3_072, c1501 = F1_501;
  d[7] = Dot4(tmp4, tmp5, c298 - c899 - c1961 + c1175, c1175, tmp6, tmp7, c1175 - c1961, c1175 - c899, kShift);
  d[5] = Dot4(tmp4, tmp5, c1175, c2053 - c2562 - c390 + c1175, tmp6, tmp7, c1175 - c2562, c1175 - c390, kShift);
  d[3] = Dot4(tmp4, tmp5, c1175 - c1961, c1175 - c2562, tmp6, tmp7, c3072 - c2562 - c1961 + c1175, c1175, kShift);
  d[1] = Dot4(tmp4, tmp5, c1175 - c899, c1175 - c390, tmp6, tmp7, c1175, c1501 - c899 - c390 + c1175, kShift);
}

// The DCT and quantisation of level-shifted samples, in place.
template <class V>
inline void FdctQuant(V d[8], const ::pixolt::jpeg::QuantFwdTable* q) {
  Transpose16(d);  // lanes over rows: the row pass
  FdctPass16<true>(d);
  Transpose16(d);  // lanes over columns: the column pass
  FdctPass16<false>(d);
  Quantise(d, q);
}

}  // namespace jk

// The colour conversion of one MCU, defined with the other conversions below.
void BGRToYCbCr420MCU(const uint8_t* src, int32_t step, int16_t* blocks);

// ---------------------------------------------------------------------------
// Encoding side: one MCU row from samples to Huffman bits. Blocks go through
// the DCT and quantiser one per 128-bit vector (two per 256-bit one); the
// quantised rows are put in zigzag order, and every coefficient's magnitude
// category and a bitmap of the non-zero ones are computed in the vector unit.
// The Huffman loop then only visits non-zero coefficients.

namespace jk {

// The lane operations the encoder adds to Ops, for one block in a 128-bit
// vector or two blocks in the halves of a 256-bit one.
template <class V>
struct EncOps;

template <>
struct EncOps<__m128i> {
  using V = __m128i;
  static constexpr int kBlocks = 1;
  static V Zero() { return _mm_setzero_si128(); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  static V Srli32(V a, int n) { return _mm_srli_epi32(a, n); }
  static V CmpEq16(V a, V b) { return _mm_cmpeq_epi16(a, b); }
  static V Packs16(V a, V b) { return _mm_packs_epi16(a, b); }
  static V SubsU16(V a, V b) { return _mm_subs_epu16(a, b); }
  static V Set16(int x) { return _mm_set1_epi16(static_cast<short>(x)); }
  static uint32_t MoveMask8(V a) { return static_cast<uint32_t>(_mm_movemask_epi8(a)); }
  static V Sub32(V a, V b) { return _mm_sub_epi32(a, b); }
  static V Slli32(V a, int n) { return _mm_slli_epi32(a, n); }
  static V Set32Pair(int a, int b) { return _mm_setr_epi32(a, b, a, b); }
  // Sixteen bytes as 16-bit lanes: eight at a time, part 0 the low ones.
  static constexpr int kWidenParts = 2;
  static V Widen(__m128i bytes, int part) {
    return part ? _mm_unpackhi_epi8(bytes, _mm_setzero_si128()) : _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
  }
  // Four 32-bit values as 16-bit ones to p.
  static void StoreChroma(V a, int16_t* p) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(a, a)); }
  // The bits of the single-precision value of each 32-bit integer lane.
  static V FloatBits(V a) { return _mm_castps_si128(_mm_cvtepi32_ps(a)); }
#if defined(__SSSE3__)
  static V Abs16(V a) { return _mm_abs_epi16(a); }
  static V Shuffle8(V a, const int8_t* mask) {
    return _mm_shuffle_epi8(a, _mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
  }
  static V HAdd32(V a, V b) { return _mm_hadd_epi32(a, b); }
#else
  static V Abs16(V a) { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
#endif
  // Eight values of block b to p + b * stride.
  static void Store(V a, int16_t* p, int) { _mm_store_si128(reinterpret_cast<__m128i*>(p), a); }
  // Level-shifted rows of the block(s) starting with block g of MCU m.
  static void LoadPlanar(const ::pixolt::jpeg::EncodeRowSource* src, int32_t m, int g, V d[8]) {
    const int plane = g < 4 ? 0 : g - 3;
    const intptr_t step = src->step[plane];
    const uint8_t* p = g < 4 ? src->plane[0] + 16 * m + 8 * (g & 1) + 8 * step * (g >> 1) : src->plane[plane] + 8 * m;
    const __m128i zero = _mm_setzero_si128(), center = _mm_set1_epi16(128);
    for (int r = 0; r < 8; ++r) {
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + step * r));
      d[r] = _mm_sub_epi16(_mm_unpacklo_epi8(b, zero), center);
    }
  }
  static void LoadBlocks(const int16_t* blocks, V d[8]) {
    for (int r = 0; r < 8; ++r) d[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(blocks + 8 * r));
  }
};

#if defined(__AVX2__)
template <>
struct EncOps<__m256i> {
  using V = __m256i;
  static constexpr int kBlocks = 2;
  static V Zero() { return _mm256_setzero_si256(); }
  static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  static V Srli32(V a, int n) { return _mm256_srli_epi32(a, n); }
  static V CmpEq16(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
  static V Packs16(V a, V b) { return _mm256_packs_epi16(a, b); }
  static V SubsU16(V a, V b) { return _mm256_subs_epu16(a, b); }
  static V Set16(int x) { return _mm256_set1_epi16(static_cast<short>(x)); }
  static uint32_t MoveMask8(V a) { return static_cast<uint32_t>(_mm256_movemask_epi8(a)); }
  static V Sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
  static V Slli32(V a, int n) { return _mm256_slli_epi32(a, n); }
  static V Set32Pair(int a, int b) { return _mm256_setr_epi32(a, b, a, b, a, b, a, b); }
  static V HAdd32(V a, V b) { return _mm256_hadd_epi32(a, b); }
  static constexpr int kWidenParts = 1;
  static V Widen(__m128i bytes, int) { return _mm256_cvtepu8_epi16(bytes); }
  // Four 32-bit values per half as eight 16-bit ones to p.
  static void StoreChroma(V a, int16_t* p) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packs_epi32(a, a), 0x08)));
  }
  static V FloatBits(V a) { return _mm256_castps_si256(_mm256_cvtepi32_ps(a)); }
  static V Abs16(V a) { return _mm256_abs_epi16(a); }
  static V Shuffle8(V a, const int8_t* mask) {
    return _mm256_shuffle_epi8(a, _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(mask))));
  }
  static void Store(V a, int16_t* p, int stride) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(a));
    _mm_store_si128(reinterpret_cast<__m128i*>(p + stride), _mm256_extracti128_si256(a, 1));
  }
  // Blocks g and g + 1: the two upper or two lower luma blocks (one 16-byte
  // load per row), or Cb and Cr.
  static void LoadPlanar(const ::pixolt::jpeg::EncodeRowSource* src, int32_t m, int g, V d[8]) {
    const __m256i center = _mm256_set1_epi16(128);
    if (g < 4) {
      const intptr_t step = src->step[0];
      const uint8_t* p = src->plane[0] + 16 * m + 8 * step * (g >> 1);
      for (int r = 0; r < 8; ++r) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + step * r));
        d[r] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(b), center);
      }
      return;
    }
    const intptr_t sa = src->step[1], sb = src->step[2];
    const uint8_t* a = src->plane[1] + 8 * m;
    const uint8_t* b = src->plane[2] + 8 * m;
    for (int r = 0; r < 8; ++r) {
      const __m128i ra = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + sa * r));
      const __m128i rb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + sb * r));
      d[r] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(ra, rb)), center);
    }
  }
  static void LoadBlocks(const int16_t* blocks, V d[8]) {
    for (int r = 0; r < 8; ++r) {
      const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(blocks + 8 * r));
      const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(blocks + 64 + 8 * r));
      d[r] = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
    }
  }
};
#endif

#if defined(__SSSE3__)
// Byte shuffles that put 16-bit coefficients in zigzag order: for output row o
// (zigzag positions 8o..8o+7) and input row r, the bytes of row r that land
// there (0x80 elsewhere); `used` marks the input rows each output row needs.
struct ZigzagShuffles {
  alignas(16) int8_t mask[8][8][16];
  uint8_t used[8];
};

constexpr ZigzagShuffles MakeZigzagShuffles() {
  ZigzagShuffles z{};
  for (int o = 0; o < 8; ++o) {
    z.used[o] = 0;
    for (int r = 0; r < 8; ++r)
      for (int b = 0; b < 16; ++b) z.mask[o][r][b] = -128;
  }
  // Walk the anti-diagonals: even ones upwards, odd ones downwards.
  int k = 0;
  for (int d = 0; d < 15; ++d) {
    for (int i = 0; i <= d; ++i) {
      const int row = (d % 2) ? i : d - i, col = d - row;
      if (row > 7 || col > 7) continue;
      const int o = k / 8, lane = k % 8;
      z.mask[o][row][2 * lane] = static_cast<int8_t>(2 * col);
      z.mask[o][row][2 * lane + 1] = static_cast<int8_t>(2 * col + 1);
      z.used[o] = static_cast<uint8_t>(z.used[o] | (1 << row));
      ++k;
    }
  }
  return z;
}

constexpr ZigzagShuffles kZigzagShuffles = MakeZigzagShuffles();

// Output row O gathered from input rows R..7, only from those it draws on.
template <int O, int R, class V>
inline V GatherZigzagRow(const V d[8], V acc) {
  if constexpr (R == 8) {
    return acc;
  } else {
    if constexpr (((kZigzagShuffles.used[O] >> R) & 1) != 0) {
      acc = EncOps<V>::Or(acc, EncOps<V>::Shuffle8(d[R], kZigzagShuffles.mask[O][R]));
    }
    return GatherZigzagRow<O, R + 1>(d, acc);
  }
}

template <class V>
inline void Zigzag(const V d[8], V z[8]) {
  const V zero = EncOps<V>::Zero();
  z[0] = GatherZigzagRow<0, 0>(d, zero);
  z[1] = GatherZigzagRow<1, 0>(d, zero);
  z[2] = GatherZigzagRow<2, 0>(d, zero);
  z[3] = GatherZigzagRow<3, 0>(d, zero);
  z[4] = GatherZigzagRow<4, 0>(d, zero);
  z[5] = GatherZigzagRow<5, 0>(d, zero);
  z[6] = GatherZigzagRow<6, 0>(d, zero);
  z[7] = GatherZigzagRow<7, 0>(d, zero);
}
#else
template <class V>
inline void Zigzag(const V d[8], V z[8]) {
  alignas(16) int16_t natural[64], zz[64];
  for (int r = 0; r < 8; ++r) _mm_store_si128(reinterpret_cast<__m128i*>(natural + 8 * r), d[r]);
  for (int k = 0; k < 64; ++k) zz[k] = natural[::pixolt::kZigzagToNatural[k]];
  for (int r = 0; r < 8; ++r) z[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(zz + 8 * r));
}
#endif

// Quantised blocks ready for the Huffman coder: the coefficients in zigzag
// order, their magnitude categories (bit lengths) and a bitmap of the non-zero ones.
template <class V>
struct PreparedBlocks {
  static constexpr int kBlocks = EncOps<V>::kBlocks;
  alignas(16) int16_t coef[kBlocks][64];
  alignas(16) int16_t category[kBlocks][64];
  uint64_t nonzero[kBlocks];
};

template <class V>
inline void Prepare(const V d[8], PreparedBlocks<V>* p) {
  using O = Ops<V>;
  using E = EncOps<V>;
  V z[8];
  Zigzag(d, z);
  const V zero = E::Zero();
  const V bias = E::Set16(126);
  V isZero[8];
  for (int o = 0; o < 8; ++o) {
    const V a = E::Abs16(z[o]);  // -32768 stays 0x8000: 32768 read unsigned
    // The category is the bit length of |v|: the exponent of its single-precision
    // value (exact up to 2^24) less 126, and 0 for 0.
    const V lo = E::Srli32(E::FloatBits(O::Lo16(a, zero)), 23);
    const V hi = E::Srli32(E::FloatBits(O::Hi16(a, zero)), 23);
    const V category = E::SubsU16(O::Packs32(lo, hi), bias);
    E::Store(z[o], p->coef[0] + 8 * o, 64);
    E::Store(category, p->category[0] + 8 * o, 64);
    isZero[o] = E::CmpEq16(z[o], zero);
  }
  uint64_t zeros[2] = {0, 0};
  for (int i = 0; i < 4; ++i) {
    // Bytes: rows 2i and 2i + 1 of the first block, then those of the second.
    const uint32_t m = E::MoveMask8(E::Packs16(isZero[2 * i], isZero[2 * i + 1]));
    for (int b = 0; b < E::kBlocks; ++b) zeros[b] |= static_cast<uint64_t>((m >> (16 * b)) & 0xFFFF) << (16 * i);
  }
  for (int b = 0; b < E::kBlocks; ++b) p->nonzero[b] = ~zeros[b];
}

inline int BitLength(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

// The bits of a row on their way out: a 64-bit accumulator (its low
// 64 - freeBits bits valid) written eight bytes at a time, with a zero byte
// stuffed after every 0xFF.
struct BitSink {
  uint64_t acc;
  int32_t freeBits;
  uint8_t* pos;

  void Flush(uint64_t word) {
    const uint64_t inv = ~word;
    if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {  // no 0xFF byte
      const uint64_t be = __builtin_bswap64(word);
      memcpy(pos, &be, 8);
      pos += 8;
      return;
    }
    for (int i = 56; i >= 0; i -= 8) {
      const uint8_t b = static_cast<uint8_t>(word >> i);
      *pos++ = b;
      if (b == 0xFF) *pos++ = 0;
    }
  }

  // size is at most 31.
  void Put(uint32_t bits, int size) {
    if (size < freeBits) {
      acc = (acc << size) | bits;
      freeBits -= size;
      return;
    }
    const int over = size - freeBits;
    Flush((acc << freeBits) | (static_cast<uint64_t>(bits) >> over));
    acc = bits;
    freeBits = 64 - over;
  }

  // Symbol `sym` of table t with its value bits `low` (below the category's width).
  void Put(const ::pixolt::jpeg::HuffEncTable* t, int sym, uint32_t low) { Put(t->code[sym] | low, t->size[sym]); }
};

// All ones in the low n bits.
constexpr uint32_t kLowMask[17] = {0x0,   0x1,   0x3,   0x7,   0xF,    0x1F,   0x3F,   0x7F,  0xFF,
                                   0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// Kept out of line: inside the row loop the compiler runs short of registers
// and moves the coefficient loop's state through the stack.
__attribute__((noinline)) void CodeBlock(BitSink& sink, const int16_t* coef, const int16_t* category, uint64_t nonzero,
                                         int32_t* pred, const ::pixolt::jpeg::HuffEncTable* dc,
                                         const ::pixolt::jpeg::HuffEncTable* ac) {
  BitSink s = sink;  // a local copy stays in registers: the stores below cannot alias it
  const int32_t diff = coef[0] - *pred;
  *pred = coef[0];
  const int n = BitLength(static_cast<uint32_t>(diff < 0 ? -diff : diff));
  s.Put(dc, n, static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << n) - 1));

  // Coefficient positions come off the bitmap lowest first; the run of
  // zeros before each is the distance from the last one coded.
  uint64_t rest = nonzero & ~1ull;
  int last = 0;
  while (rest != 0) {
    const int k = __builtin_ctzll(rest);
    rest &= rest - 1;
    int run = k - last - 1;
    last = k;
    for (; run >= 16; run -= 16) s.Put(ac, 0xF0, 0);
    // Negative values are sent as v - 1 in the category's width. Categories
    // stay below 14: a quantised value is at most 32768 / 8.
    const int nk = category[k];
    const int32_t v = coef[k];
    s.Put(ac, (run << 4) | nk, static_cast<uint32_t>(v + (v >> 31)) & kLowMask[nk]);
  }
  if (last != 63) s.Put(ac, 0x00, 0);
  sink = s;
}

#if defined(__SSSE3__)
// BGRToYCbCr420MCU eight pixels per 128 bits, with the same integers: the
// products pair up for multiply-adds (38470 G as 19235 G twice; 32768 B and
// 32768 R as shifts), and the 2x2 chroma sums start from adjacent-pixel sums.
struct BgrShuffles {
  alignas(16) int8_t mask[3][3][16];  // [channel b, g, r][source vector]
};

constexpr BgrShuffles MakeBgrShuffles() {
  BgrShuffles t{};
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 3; ++v)
      for (int i = 0; i < 16; ++i) {
        const int at = 3 * i + c - 16 * v;  // byte of pixel i, channel c, in source vector v
        t.mask[c][v][i] = static_cast<int8_t>(at >= 0 && at < 16 ? at : -128);
      }
  return t;
}

constexpr BgrShuffles kBgrShuffles = MakeBgrShuffles();

inline __m128i GatherChannel(int c, __m128i a, __m128i b, __m128i d) {
  const auto m = [c](int v) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kBgrShuffles.mask[c][v])); };
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m(0)), _mm_shuffle_epi8(b, m(1))), _mm_shuffle_epi8(d, m(2)));
}

// Eight pixels per 128 bits (16-bit channels): level-shifted luma to y, and
// the sums of horizontally adjacent chroma values to cb and cr (32-bit).
template <class V>
inline void ConvertPixels(V r, V g, V b, V* y, V* cb, V* cr) {
  using O = Ops<V>;
  using E = EncOps<V>;
  const V zero = E::Zero();
  const V kY_RG = O::Set32(PairWord(19595, 19235)), kY_BG = O::Set32(PairWord(7471, 19235));
  const V kCb_RG = O::Set32(PairWord(-11059, -21709)), kCr_GB = O::Set32(PairWord(-27439, -5329));
  const V halfY = O::Set32(32768), halfC = O::Set32((128 << 16) + 32767);
  V ys[2], cbs[2], crs[2];
  for (int h = 0; h < 2; ++h) {
    const V rg = h ? O::Hi16(r, g) : O::Lo16(r, g);
    const V bg = h ? O::Hi16(b, g) : O::Lo16(b, g);
    const V gb = h ? O::Hi16(g, b) : O::Lo16(g, b);
    const V r32 = h ? O::Hi16(r, zero) : O::Lo16(r, zero);
    const V b32 = h ? O::Hi16(b, zero) : O::Lo16(b, zero);
    ys[h] = O::Srai32(O::Add32(O::Add32(O::Madd(rg, kY_RG), O::Madd(bg, kY_BG)), halfY), 16);
    cbs[h] = O::Srai32(O::Add32(O::Add32(O::Madd(rg, kCb_RG), E::Slli32(b32, 15)), halfC), 16);
    crs[h] = O::Srai32(O::Add32(O::Add32(O::Madd(gb, kCr_GB), E::Slli32(r32, 15)), halfC), 16);
  }
  *y = O::Sub16(O::Packs32(ys[0], ys[1]), E::Set16(128));
  *cb = E::HAdd32(cbs[0], cbs[1]);
  *cr = E::HAdd32(crs[0], crs[1]);
}

template <class V>
inline void ConvertMcu(const uint8_t* src, int32_t step, int16_t* blocks) {
  using O = Ops<V>;
  using E = EncOps<V>;
  const V center = O::Set32(128);
  const V alternate = E::Set32Pair(1, 2);  // the rounding bias alternates along a chroma row
  int16_t* cbOut = blocks + 4 * 64;
  int16_t* crOut = blocks + 5 * 64;
  V cbSum[2] = {}, crSum[2] = {};  // the even row's pair sums
  for (int row = 0; row < 16; ++row) {
    const uint8_t* p = src + static_cast<intptr_t>(step) * row;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i bb = GatherChannel(0, a, b, d), gg = GatherChannel(1, a, b, d), rr = GatherChannel(2, a, b, d);
    int16_t* yOut = blocks + ((row >> 3) * 2) * 64 + (row & 7) * 8;
    // 128 bits: pixels 0-7 (left block), then 8-15 (right block); 256 bits: all at once.
    for (int part = 0; part < E::kWidenParts; ++part) {
      V y, cb, cr;
      ConvertPixels(E::Widen(rr, part), E::Widen(gg, part), E::Widen(bb, part), &y, &cb, &cr);
      E::Store(y, yOut + 64 * part, 64);
      if ((row & 1) == 0) {
        cbSum[part] = cb;
        crSum[part] = cr;
        continue;
      }
      const auto average = [&](V upper, V lower) {
        return E::Sub32(O::Srai32(O::Add32(O::Add32(upper, lower), alternate), 2), center);
      };
      E::StoreChroma(average(cbSum[part], cb), cbOut + (row >> 1) * 8 + 4 * part);
      E::StoreChroma(average(crSum[part], cr), crOut + (row >> 1) * 8 + 4 * part);
    }
  }
}
#else
template <class V>
inline void ConvertMcu(const uint8_t* src, int32_t step, int16_t* blocks) {
  BGRToYCbCr420MCU(src, step, blocks);
}
#endif

template <class V, bool kBgr>
inline int32_t EncodeRow(const ::pixolt::jpeg::EncodeRowSource* src, const ::pixolt::jpeg::EncodeTables* t,
                         ::pixolt::jpeg::HuffEncState* state) {
  using E = EncOps<V>;
  BitSink s{state->acc, state->freeBits, state->pos};
  uint8_t* const limit = state->limit;
  int32_t pred[3] = {0, 0, 0};
  alignas(32) int16_t mcu[6 * 64];
  PreparedBlocks<V> p;
  int32_t fits = 1;
  for (int32_t m = 0; m < src->mcus && fits; ++m) {
    if (kBgr) ConvertMcu<V>(src->plane[0] + 48 * m, src->step[0], mcu);
    // Y0, Y1, Y2, Y3, Cb, Cr; E::kBlocks of them at a time.
    for (int g = 0; g < 6; g += E::kBlocks) {
      V d[8];
      if (kBgr) {
        E::LoadBlocks(mcu + 64 * g, d);
      } else {
        E::LoadPlanar(src, m, g, d);
      }
      const int table = g < 4 ? 0 : 1;
      FdctQuant(d, &t->quant[table]);
      Prepare(d, &p);
      for (int b = 0; b < E::kBlocks; ++b) {
        const int block = g + b;
        CodeBlock(s, p.coef[b], p.category[b], p.nonzero[b], &pred[block < 4 ? 0 : block - 3], &t->dc[table],
                  &t->ac[table]);
      }
      if (s.pos > limit) {  // the slack took these blocks; the row no longer fits
        fits = 0;
        break;
      }
    }
  }
  state->acc = s.acc;
  state->freeBits = s.freeBits;
  state->pos = s.pos;
  return fits;
}

}  // namespace jk

int32_t EncodeRow420(const ::pixolt::jpeg::EncodeRowSource* src, const ::pixolt::jpeg::EncodeTables* t,
                     ::pixolt::jpeg::HuffEncState* state) {
#if defined(__AVX2__)
  using V = __m256i;
#else
  using V = __m128i;
#endif
  return src->bgr ? jk::EncodeRow<V, true>(src, t, state) : jk::EncodeRow<V, false>(src, t, state);
}

namespace jk {

inline void Fill(::pixolt::jpeg::HuffDecState* s) {
  // Eight bytes at once while none of them is 0xFF.
  if (s->end - s->pos >= 8 && !s->atMarker) {
    uint64_t w;
    memcpy(&w, s->pos, 8);
    const uint64_t inv = ~w;
    if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
      const int n = (64 - s->bits) >> 3;  // whole bytes that fit
      const uint64_t be = __builtin_bswap64(w) >> s->bits;
      const int keep = s->bits + 8 * n;
      s->acc |= keep >= 64 ? be : be & ~(~0ull >> keep);
      s->pos += n;
      s->bits = keep;
      return;
    }
  }
  while (s->bits <= 56) {
    if (s->pos < s->end && !s->atMarker) {
      const uint8_t b = *s->pos;
      if (b != 0xFF) {
        ++s->pos;
        s->acc |= static_cast<uint64_t>(b) << (56 - s->bits);
        s->bits += 8;
        continue;
      }
      if (s->pos + 1 < s->end && s->pos[1] == 0) {
        s->pos += 2;
        s->acc |= 0xFFull << (56 - s->bits);
        s->bits += 8;
        continue;
      }
      if (s->pos + 1 < s->end)
        s->atMarker = true;  // a marker ends the segment
      else
        s->pos = s->end;  // a lone 0xFF at the very end
    }
    s->bits += 8;  // zeros past the marker or the end
    s->phantom += 8;
  }
}

// Decodes one symbol; -1 for a code the table does not have.
// The caller makes sure 16 bits are buffered.
inline int DecodeSymbol(::pixolt::jpeg::HuffDecState* s, const ::pixolt::jpeg::HuffDecTable* t) {
  const uint32_t e = t->fast[s->acc >> (64 - ::pixolt::jpeg::kHuffLookBits)];
  if (e) {
    const int len = static_cast<int>(e >> 8);
    s->acc <<= len;
    s->bits -= len;
    return static_cast<int>(e & 0xFF);
  }
  for (int len = ::pixolt::jpeg::kHuffLookBits + 1; len <= 16; ++len) {
    const int32_t code = static_cast<int32_t>(s->acc >> (64 - len));
    if (code <= t->maxcode[len]) {
      s->acc <<= len;
      s->bits -= len;
      const int32_t idx = code + t->valoffset[len];
      if (idx < 0 || idx > 255) return -1;
      return t->values[idx];
    }
  }
  return -1;
}

// The caller makes sure n bits are buffered.
inline int32_t ReceiveExtend(::pixolt::jpeg::HuffDecState* s, int n) {
  const uint32_t v = static_cast<uint32_t>(s->acc >> (64 - n));
  s->acc <<= n;
  s->bits -= n;
  return v < (1u << (n - 1)) ? static_cast<int32_t>(v) - static_cast<int32_t>((1u << n) - 1) : static_cast<int32_t>(v);
}

}  // namespace jk

namespace jk {

// Decodes one block into natural order over a zeroed `coef`: 1 when the block
// has no AC coefficient, 0 when it has, -1 on an error. With kDequant every
// coefficient is stored multiplied by its table entry (16-bit products, as
// the transform's own dequantisation would make them); the DC predictor keeps
// the coefficient as decoded.
template <bool kDequant>
inline int32_t DecodeBlock(::pixolt::jpeg::HuffDecState* s, int16_t* coef, int32_t* lastDc,
                           const ::pixolt::jpeg::HuffDecTable* dc, const ::pixolt::jpeg::HuffDecTable* ac,
                           const int16_t* qz) {
  using ::pixolt::jpeg::kHuffLookBits;
  using ::pixolt::jpeg::kZigzagToNatural;
  // One refill per coefficient: a code (16 bits at most) and its value (11) fit in 27.
  if (s->bits < 27) jk::Fill(s);
  int32_t diff;
  const int32_t dcFast = dc->valueFast[s->acc >> (64 - kHuffLookBits)];
  if (dcFast) {
    const int taken = dcFast & 0xFF;
    s->acc <<= taken;
    s->bits -= taken;
    diff = dcFast >> 16;
  } else {
    const int t = jk::DecodeSymbol(s, dc);
    if (t < 0 || t > 11) return -1;
    diff = t ? jk::ReceiveExtend(s, t) : 0;
  }
  const int32_t dcv = static_cast<int16_t>(*lastDc + diff);
  *lastDc = dcv;
  coef[0] = static_cast<int16_t>(kDequant ? static_cast<uint32_t>(dcv) * static_cast<uint32_t>(qz[0]) : dcv);
  auto put = [&](int k, int32_t v) {
    coef[kZigzagToNatural[k]] =
        static_cast<int16_t>(kDequant ? static_cast<uint32_t>(v) * static_cast<uint32_t>(qz[k]) : v);
  };
  int k = 1;
  for (; k < 64; ++k) {
    if (s->bits < 27) jk::Fill(s);
    const int32_t fast = ac->valueFast[s->acc >> (64 - kHuffLookBits)];
    if (fast) {
      const int taken = fast & 0xFF;
      s->acc <<= taken;
      s->bits -= taken;
      k += (fast >> 8) & 0xFF;
      if (k > 63) {
        if (fast & (::pixolt::jpeg::kHuffEndOfBlock << 8)) {
          k -= ::pixolt::jpeg::kHuffEndOfBlock;
          break;
        }
        return -1;
      }
      put(k, fast >> 16);
      continue;
    }
    const int rs = jk::DecodeSymbol(s, ac);
    if (rs < 0) return -1;
    const int run = rs >> 4, size = rs & 15;
    if (size) {
      if (size > 10) return -1;
      k += run;
      if (k > 63) return -1;
      put(k, jk::ReceiveExtend(s, size));
    } else if (run == 15) {
      if (k + 15 > 63) return -1;
      k += 15;
    } else {
      break;  // end of block
    }
  }
  if (s->bits < s->phantom) return -1;
  return k == 1 ? 1 : 0;
}

}  // namespace jk

// Decodes one block into natural order (the caller zeroes `coef`). Returns 0,
// or -1 for an unknown code, a magnitude beyond baseline's, a run past the last
// coefficient, or bits taken from beyond the end of the segment.
int32_t DecodeHuffman8x8(::pixolt::jpeg::HuffDecState* state, int16_t* coef, int32_t* lastDc,
                         const ::pixolt::jpeg::HuffDecTable* dc, const ::pixolt::jpeg::HuffDecTable* ac) {
  // A local copy keeps the bit buffer in registers; it goes back on every exit.
  ::pixolt::jpeg::HuffDecState local = *state;
  const int32_t r = jk::DecodeBlock<false>(&local, coef, lastDc, dc, ac, nullptr);
  *state = local;
  return r < 0 ? -1 : 0;
}

namespace jk {

template <class V>
inline V Sub32(V a, V b);
template <>
inline __m128i Sub32(__m128i a, __m128i b) {
  return _mm_sub_epi32(a, b);
}
#if defined(__AVX2__)
template <>
inline __m256i Sub32(__m256i a, __m256i b) {
  return _mm256_sub_epi32(a, b);
}
#endif

// Four-term dot product per lane in 32 bits (no descaling).
template <class V>
inline void Dot4Wide(V a, V b, V kab, V c, V d, V kcd, V* lo, V* hi) {
  using O = Ops<V>;
  *lo = O::Add32(O::Madd(O::Lo16(a, b), kab), O::Madd(O::Lo16(c, d), kcd));
  *hi = O::Add32(O::Madd(O::Hi16(a, b), kab), O::Madd(O::Hi16(c, d), kcd));
}

template <class V>
inline void Dot2Wide(V a, V b, V k, V* lo, V* hi) {
  using O = Ops<V>;
  *lo = O::Madd(O::Lo16(a, b), k);
  *hi = O::Madd(O::Hi16(a, b), k);
}

// (x + y) and (x - y) rounded down by `shift` and packed to 16 bits, for both halves.
template <class V>
inline void Butterfly(V xl, V xh, V yl, V yh, int shift, V* sum, V* diff) {
  using O = Ops<V>;
  const V round = O::Set32(1 << (shift - 1));
  xl = O::Add32(xl, round);
  xh = O::Add32(xh, round);
  *sum = O::Packs32(O::Srai32(O::Add32(xl, yl), shift), O::Srai32(O::Add32(xh, yh), shift));
  *diff = O::Packs32(O::Srai32(Sub32(xl, yl), shift), O::Srai32(Sub32(xh, yh), shift));
}

// One 1-D pass of the inverse DCT on 16-bit lanes, products folded into pairs;
// one block per 128-bit half.
template <bool kFirst, class V>
inline void IdctPass16(V d[8]) {
  using O = Ops<V>;
  auto pair = [](int a, int b) { return O::Set32(PairWord(a, b)); };
  constexpr int kShift = kFirst ? kConstBits - kPass1Bits : kConstBits + kPass1Bits + 3;
  const int c541 = F0_541, c765 = F0_765, c1847 = F1_847, one = 1 << kConstBits;
  V t3l, t3h, t2l, t2h, t0l, t0h, t1l, t1h;
  Dot2Wide(d[2], d[6], pair(c541 + c765, c541), &t3l, &t3h);
  Dot2Wide(d[2], d[6], pair(c541, c541 - c1847), &t2l, &t2h);
  Dot2Wide(d[0], d[4], pair(one, one), &t0l, &t0h);
  Dot2Wide(d[0], d[4], pair(one, -one), &t1l, &t1h);
  const V t10l = O::Add32(t0l, t3l), t10h = O::Add32(t0h, t3h);
  const V t13l = Sub32(t0l, t3l), t13h = Sub32(t0h, t3h);
  const V t11l = O::Add32(t1l, t2l), t11h = O::Add32(t1h, t2h);
  const V t12l = Sub32(t1l, t2l), t12h = Sub32(t1h, t2h);
  const int c298 = F0_298, c899 = F0_899, c1961 = F1_961, c1175 = F1_175, c2053 = F2_053, c2562 = F2_562, c390 = F0_390,
            c3072 = F3_072, c1501 = F1_501;
  V o0l, o0h, o1l, o1h, o2l, o2h, o3l, o3h;
  Dot4Wide(d[7], d[5], pair(c298 - c899 - c1961 + c1175, c1175), d[3], d[1], pair(c1175 - c1961, c1175 - c899), &o0l,
           &o0h);
  Dot4Wide(d[7], d[5], pair(c1175, c2053 - c2562 - c390 + c1175), d[3], d[1], pair(c1175 - c2562, c1175 - c390), &o1l,
           &o1h);
  Dot4Wide(d[7], d[5], pair(c1175 - c1961, c1175 - c2562), d[3], d[1], pair(c3072 - c2562 - c1961 + c1175, c1175), &o2l,
           &o2h);
  Dot4Wide(d[7], d[5], pair(c1175 - c899, c1175 - c390), d[3], d[1], pair(c1175, c1501 - c899 - c390 + c1175), &o3l,
           &o3h);
  Butterfly(t10l, t10h, o3l, o3h, kShift, &d[0], &d[7]);
  Butterfly(t11l, t11h, o2l, o2h, kShift, &d[1], &d[6]);
  Butterfly(t12l, t12h, o1l, o1h, kShift, &d[2], &d[5]);
  Butterfly(t13l, t13h, o0l, o0h, kShift, &d[3], &d[4]);
}

// Both passes over dequantised coefficients: rows of samples before the level shift.
template <class V>
inline void Idct(V d[8]) {
  IdctPass16<true>(d);  // lanes over columns: the column pass
  Transpose16(d);
  IdctPass16<false>(d);  // lanes over rows: the row pass
  Transpose16(d);
}

inline uint8_t ClampSample(int32_t v) {
  v += 128;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The one sample of a block without AC coefficients, from its dequantised DC.
inline uint8_t FlatSample(uint32_t dc) {
  const int32_t ws = DescaleS(dc << kConstBits, kConstBits - kPass1Bits);
  return ClampSample(DescaleS(static_cast<uint32_t>(ws) << kConstBits, kConstBits + kPass1Bits + 3));
}

inline void FillBlock(uint8_t v, uint8_t* dst, int32_t step) {
  const uint64_t row = 0x0101010101010101ull * v;
  for (int r = 0; r < 8; ++r) memcpy(dst + static_cast<intptr_t>(step) * r, &row, 8);
}

// Level shift, clamp and store of one transformed block.
inline void StoreBlock(const __m128i d[8], uint8_t* dst, int32_t step) {
  const __m128i center = _mm_set1_epi16(128);
  for (int r = 0; r < 8; r += 2) {
    const __m128i px = _mm_packus_epi16(_mm_add_epi16(d[r], center), _mm_add_epi16(d[r + 1], center));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + static_cast<intptr_t>(step) * r), px);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + static_cast<intptr_t>(step) * (r + 1)), _mm_srli_si128(px, 8));
  }
}

}  // namespace jk

void DequantInv8x8LS(const int16_t* coef, const ::pixolt::jpeg::QuantInvTable* q, uint8_t* dst, int32_t step) {
  // A block without AC coefficients is flat: both passes reduce to their DC terms.
  __m128i ac = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef)),
                             _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
  for (int r = 1; r < 8; ++r) ac = _mm_or_si128(ac, _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * r)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(ac, _mm_setzero_si128())) == 0xFFFF) {
    jk::FillBlock(jk::FlatSample(static_cast<uint32_t>(coef[0]) * static_cast<uint32_t>(q->q[0])), dst, step);
    return;
  }
  __m128i d[8];
  for (int r = 0; r < 8; ++r) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * r));
    const __m128i m = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q->q + 8 * r)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(q->q + 8 * r + 4)));
    d[r] = _mm_mullo_epi16(c, m);
  }
  jk::Idct(d);
  jk::StoreBlock(d, dst, step);
}

// Reduced transforms: the low-frequency part of the block gives a 4x4, 2x2 or
// 1x1 picture directly (libjpeg's reduced-size formulas).
void DequantInv8x8To4x4LS(const int16_t* coef, const ::pixolt::jpeg::QuantInvTable* q, uint8_t* dst, int32_t step) {
  constexpr uint32_t F0_211 = 1730, F0_509 = 4176, F0_601 = 4926, F0_899b = 7373, F1_061 = 8697, F1_451 = 11893,
                     F1_847b = 15137, F0_765b = 6270, F2_172 = 17799, F2_562b = 20995;
  using jk::DescaleS;
  int32_t ws[8 * 4];
  auto deq = [&](int i) { return static_cast<uint32_t>(coef[i]) * static_cast<uint32_t>(q->q[i]); };
  for (int c = 0; c < 8; ++c) {
    if (c == 4) continue;  // the row pass never reads column 4
    uint32_t tmp0 = deq(c) << (jk::kConstBits + 1);
    const uint32_t tmp2e = deq(16 + c) * F1_847b - deq(48 + c) * F0_765b;
    const uint32_t tmp10 = tmp0 + tmp2e, tmp12 = tmp0 - tmp2e;
    const uint32_t z1 = deq(56 + c), z2 = deq(40 + c), z3 = deq(24 + c), z4 = deq(8 + c);
    tmp0 = z2 * F1_451 + z4 * F1_061 - z1 * F0_211 - z3 * F2_172;
    const uint32_t tmp2 = z3 * F0_899b + z4 * F2_562b - z1 * F0_509 - z2 * F0_601;
    constexpr int kS = jk::kConstBits - jk::kPass1Bits + 1;
    ws[0 * 8 + c] = DescaleS(tmp10 + tmp2, kS);
    ws[3 * 8 + c] = DescaleS(tmp10 - tmp2, kS);
    ws[1 * 8 + c] = DescaleS(tmp12 + tmp0, kS);
    ws[2 * 8 + c] = DescaleS(tmp12 - tmp0, kS);
  }
  for (int r = 0; r < 4; ++r) {
    const int32_t* w = ws + 8 * r;
    auto u = [&](int i) { return static_cast<uint32_t>(w[i]); };
    uint32_t tmp0 = u(0) << (jk::kConstBits + 1);
    const uint32_t tmp2e = u(2) * F1_847b - u(6) * F0_765b;
    const uint32_t tmp10 = tmp0 + tmp2e, tmp12 = tmp0 - tmp2e;
    tmp0 = u(5) * F1_451 + u(1) * F1_061 - u(7) * F0_211 - u(3) * F2_172;
    const uint32_t tmp2 = u(3) * F0_899b + u(1) * F2_562b - u(7) * F0_509 - u(5) * F0_601;
    constexpr int kS = jk::kConstBits + jk::kPass1Bits + 3 + 1;
    uint8_t* o = dst + static_cast<intptr_t>(step) * r;
    o[0] = jk::ClampSample(DescaleS(tmp10 + tmp2, kS));
    o[3] = jk::ClampSample(DescaleS(tmp10 - tmp2, kS));
    o[1] = jk::ClampSample(DescaleS(tmp12 + tmp0, kS));
    o[2] = jk::ClampSample(DescaleS(tmp12 - tmp0, kS));
  }
}

void DequantInv8x8To2x2LS(const int16_t* coef, const ::pixolt::jpeg::QuantInvTable* q, uint8_t* dst, int32_t step) {
  constexpr uint32_t F0_720 = 5906, F0_850 = 6967, F1_272 = 10426, F3_624 = 29692;
  using jk::DescaleS;
  int32_t ws[8 * 2];
  auto deq = [&](int i) { return static_cast<uint32_t>(coef[i]) * static_cast<uint32_t>(q->q[i]); };
  for (int c = 0; c < 8; c += (c == 0 ? 1 : 2)) {  // columns 0, 1, 3, 5, 7
    const uint32_t tmp10 = deq(c) << (jk::kConstBits + 2);
    const uint32_t tmp0 = deq(40 + c) * F0_850 + deq(8 + c) * F3_624 - deq(56 + c) * F0_720 - deq(24 + c) * F1_272;
    constexpr int kS = jk::kConstBits - jk::kPass1Bits + 2;
    ws[c] = DescaleS(tmp10 + tmp0, kS);
    ws[8 + c] = DescaleS(tmp10 - tmp0, kS);
  }
  for (int r = 0; r < 2; ++r) {
    const int32_t* w = ws + 8 * r;
    auto u = [&](int i) { return static_cast<uint32_t>(w[i]); };
    const uint32_t tmp10 = u(0) << (jk::kConstBits + 2);
    const uint32_t tmp0 = u(5) * F0_850 + u(1) * F3_624 - u(7) * F0_720 - u(3) * F1_272;
    constexpr int kS = jk::kConstBits + jk::kPass1Bits + 3 + 2;
    uint8_t* o = dst + static_cast<intptr_t>(step) * r;
    o[0] = jk::ClampSample(DescaleS(tmp10 + tmp0, kS));
    o[1] = jk::ClampSample(DescaleS(tmp10 - tmp0, kS));
  }
}

void DequantInv8x8To1x1LS(const int16_t* coef, const ::pixolt::jpeg::QuantInvTable* q, uint8_t* dst, int32_t) {
  const uint32_t dcval = static_cast<uint32_t>(coef[0]) * static_cast<uint32_t>(q->q[0]);
  dst[0] = jk::ClampSample(jk::DescaleS(dcval, 3));
}

namespace jk {

// Transforms two dequantised blocks, one per 128-bit half where the build has
// 256-bit lanes; a right neighbour in the same plane gets 16-byte row stores.
inline void InverseTwo(const int16_t* a, uint8_t* dstA, int32_t stepA, const int16_t* b, uint8_t* dstB, int32_t stepB) {
#if defined(__AVX2__)
  __m256i d[8];
  for (int r = 0; r < 8; ++r) {
    d[r] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(a + 8 * r))),
                                   _mm_load_si128(reinterpret_cast<const __m128i*>(b + 8 * r)), 1);
  }
  Idct(d);
  const __m256i center = _mm256_set1_epi16(128);
  const bool neighbours = dstB == dstA + 8 && stepA == stepB;
  for (int r = 0; r < 8; r += 2) {
    // Lane 0: rows r, r+1 of a; lane 1: rows r, r+1 of b.
    const __m256i px = _mm256_packus_epi16(_mm256_add_epi16(d[r], center), _mm256_add_epi16(d[r + 1], center));
    if (neighbours) {
      const __m256i rows = _mm256_permute4x64_epi64(px, 0xD8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dstA + static_cast<intptr_t>(stepA) * r),
                       _mm256_castsi256_si128(rows));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dstA + static_cast<intptr_t>(stepA) * (r + 1)),
                       _mm256_extracti128_si256(rows, 1));
    } else {
      const __m128i pa = _mm256_castsi256_si128(px), pb = _mm256_extracti128_si256(px, 1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dstA + static_cast<intptr_t>(stepA) * r), pa);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dstA + static_cast<intptr_t>(stepA) * (r + 1)),
                       _mm_srli_si128(pa, 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dstB + static_cast<intptr_t>(stepB) * r), pb);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dstB + static_cast<intptr_t>(stepB) * (r + 1)),
                       _mm_srli_si128(pb, 8));
    }
  }
#else
  for (int k = 0; k < 2; ++k) {
    const int16_t* c = k ? b : a;
    __m128i d[8];
    for (int r = 0; r < 8; ++r) d[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(c + 8 * r));
    Idct(d);
    StoreBlock(d, k ? dstB : dstA, k ? stepB : stepA);
  }
#endif
}

inline void InverseOne(const int16_t* c, uint8_t* dst, int32_t step) {
  __m128i d[8];
  for (int r = 0; r < 8; ++r) d[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(c + 8 * r));
  Idct(d);
  StoreBlock(d, dst, step);
}

inline void ZeroBlock(int16_t* c) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) _mm_store_si128(reinterpret_cast<__m128i*>(c + 8 * r), zero);
}

}  // namespace jk

// Decoding and the full-size transforms in one pass, MCU by MCU while the
// coefficients are in the first-level cache: coefficients are dequantised as
// they are decoded, blocks without AC coefficients are filled from their DC
// alone, the others are transformed two at a time, and only what was written
// is cleared again for the next MCU.
int32_t DecodeInverseMcus(::pixolt::jpeg::HuffDecState* state, int32_t* pred, const ::pixolt::jpeg::McuPlan* plan,
                          uint8_t* const* origin, int32_t count) {
  ::pixolt::jpeg::HuffDecState local = *state;
  alignas(32) int16_t blocks[6 * 64];
  for (int b = 0; b < 6; ++b) jk::ZeroBlock(blocks + 64 * b);
  const int n = plan->blockCount;
  uint8_t* at[3] = {origin[0], nullptr, nullptr};
  for (int c = 1; c < plan->componentCount; ++c) at[c] = origin[c];
  int32_t result = 0;
  for (int32_t m = 0; m < count; ++m) {
    int kind[6];
    uint32_t dcv[6];
    for (int b = 0; b < n; ++b) {
      const int c = plan->comp[b];
      kind[b] = jk::DecodeBlock<true>(&local, blocks + 64 * b, &pred[c], plan->dc[c], plan->ac[c], plan->q[c]->zigzag);
      if (kind[b] < 0) {
        result = -1;
        break;
      }
      dcv[b] = static_cast<uint32_t>(pred[c]);
    }
    if (result != 0) break;
    for (int b = 0; b < n;) {
      const int c = plan->comp[b];
      int16_t* coef = blocks + 64 * b;
      uint8_t* dst = at[c] + plan->offset[b];
      if (kind[b] == 0 && b + 1 < n && kind[b + 1] == 0) {
        const int c2 = plan->comp[b + 1];
        jk::InverseTwo(coef, dst, plan->step[c], coef + 64, at[c2] + plan->offset[b + 1], plan->step[c2]);
        jk::ZeroBlock(coef);
        jk::ZeroBlock(coef + 64);
        b += 2;
        continue;
      }
      if (kind[b] == 0) {
        jk::InverseOne(coef, dst, plan->step[c]);
        jk::ZeroBlock(coef);
      } else {
        jk::FillBlock(jk::FlatSample(dcv[b] * static_cast<uint32_t>(plan->q[c]->q[0])), dst, plan->step[c]);
        coef[0] = 0;
      }
      ++b;
    }
    for (int c = 0; c < plan->componentCount; ++c) at[c] += plan->advance[c];
  }
  *state = local;
  return result;
}

// 16x16 blue-green-red pixels to four level-shifted luma blocks (top-left,
// top-right, bottom-left, bottom-right) and one Cb and one Cr block, with the
// JFIF formulas in 16-bit fixed point and 2x2 chroma averaging whose rounding
// bias alternates 1, 2 along the row.
void BGRToYCbCr420MCU(const uint8_t* src, int32_t step, int16_t* blocks) {
  int32_t cb[2][16], cr[2][16];
  int16_t* cbOut = blocks + 4 * 64;
  int16_t* crOut = blocks + 5 * 64;
  for (int y = 0; y < 16; ++y) {
    const uint8_t* p = src + static_cast<intptr_t>(step) * y;
    int16_t* yOut = blocks + ((y >> 3) * 2) * 64 + (y & 7) * 8;
    for (int x = 0; x < 16; ++x) {
      const int32_t b = p[3 * x], g = p[3 * x + 1], r = p[3 * x + 2];
      const int32_t yy = (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
      yOut[(x >> 3) * 64 + (x & 7)] = static_cast<int16_t>(yy - 128);
      cb[y & 1][x] = (-11059 * r - 21709 * g + 32768 * b + (128 << 16) + 32767) >> 16;
      cr[y & 1][x] = (32768 * r - 27439 * g - 5329 * b + (128 << 16) + 32767) >> 16;
    }
    if (y & 1) {
      for (int x = 0; x < 8; ++x) {
        const int32_t bias = (x & 1) ? 2 : 1;
        cbOut[(y >> 1) * 8 + x] = static_cast<int16_t>(
            ((cb[0][2 * x] + cb[0][2 * x + 1] + cb[1][2 * x] + cb[1][2 * x + 1] + bias) >> 2) - 128);
        crOut[(y >> 1) * 8 + x] = static_cast<int16_t>(
            ((cr[0][2 * x] + cr[0][2 * x + 1] + cr[1][2 * x] + cr[1][2 * x + 1] + bias) >> 2) - 128);
      }
    }
  }
}

}  // namespace PIXOLT_COLUMN_NS
}  // namespace prim
}  // namespace pixolt
