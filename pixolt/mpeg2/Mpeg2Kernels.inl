// Kernels of the MPEG-2 encoder: forward and inverse 8x8 DCT, quantisers and
// inverse quantisation. Compiled once per column (see primitives.h). All
// arithmetic is integer or plain single-precision float without contraction,
// so the three builds give the same bytes. The AVX build runs two blocks side
// by side, one per 128-bit lane; the others run one block at a time.
#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "pixolt/primitives/primitives.h"

namespace pixolt {
namespace prim {
namespace PIXOLT_COLUMN_NS {
namespace {

// DCT basis scaled by 2^14: C[u][k] = c(u)/2 cos((2k+1)u pi/16), c(0) = 1/sqrt(2).
constexpr int kC4 = 5793, kC1 = 8035, kC2 = 7568, kC3 = 6811, kC5 = 4551, kC6 = 3135, kC7 = 1598;

// Fraction bits kept between the two passes.
constexpr int kFwdMidBits = 4;
constexpr int kInvMidBits = 3;

constexpr int32_t Pair(int lo, int hi) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16) | static_cast<uint16_t>(lo));
}

// ---- 128-bit operations ----
inline __m128i Add16(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i Sub16(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
inline __m128i Add32(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
inline __m128i Sub32(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
inline __m128i Madd(__m128i a, __m128i b) { return _mm_madd_epi16(a, b); }
inline __m128i Packs32(__m128i a, __m128i b) { return _mm_packs_epi32(a, b); }
inline __m128i Lo16(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
inline __m128i Hi16(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
inline __m128i Lo32(__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); }
inline __m128i Hi32(__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); }
inline __m128i Lo64(__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); }
inline __m128i Hi64(__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); }
inline __m128i Min16(__m128i a, __m128i b) { return _mm_min_epi16(a, b); }
inline __m128i Max16(__m128i a, __m128i b) { return _mm_max_epi16(a, b); }
template <int n>
inline __m128i Sra32(__m128i a) {
  return _mm_srai_epi32(a, n);
}
inline void Splat(__m128i* v, int32_t x) { *v = _mm_set1_epi32(x); }
inline void Splat16(__m128i* v, int x) { *v = _mm_set1_epi16(static_cast<short>(x)); }

#if defined(__AVX2__)
// ---- 256-bit operations (two blocks, one per lane) ----
inline __m256i Add16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
inline __m256i Sub16(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
inline __m256i Add32(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
inline __m256i Sub32(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
inline __m256i Madd(__m256i a, __m256i b) { return _mm256_madd_epi16(a, b); }
inline __m256i Packs32(__m256i a, __m256i b) { return _mm256_packs_epi32(a, b); }
inline __m256i Lo16(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
inline __m256i Hi16(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
inline __m256i Lo32(__m256i a, __m256i b) { return _mm256_unpacklo_epi32(a, b); }
inline __m256i Hi32(__m256i a, __m256i b) { return _mm256_unpackhi_epi32(a, b); }
inline __m256i Lo64(__m256i a, __m256i b) { return _mm256_unpacklo_epi64(a, b); }
inline __m256i Hi64(__m256i a, __m256i b) { return _mm256_unpackhi_epi64(a, b); }
inline __m256i Min16(__m256i a, __m256i b) { return _mm256_min_epi16(a, b); }
inline __m256i Max16(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }
template <int n>
inline __m256i Sra32(__m256i a) {
  return _mm256_srai_epi32(a, n);
}
inline void Splat(__m256i* v, int32_t x) { *v = _mm256_set1_epi32(x); }
inline void Splat16(__m256i* v, int x) { *v = _mm256_set1_epi16(static_cast<short>(x)); }
#endif

template <class V>
inline V Const32(int32_t x) {
  V v;
  Splat(&v, x);
  return v;
}

template <class V>
inline V Const16(int x) {
  V v;
  Splat16(&v, x);
  return v;
}

// Rounded shift of two 32-bit halves, packed back to 16 bits (saturating).
template <class V, int kShift>
inline V Narrow(V lo, V hi) {
  const V round = Const32<V>(1 << (kShift - 1));
  return Packs32(Sra32<kShift>(Add32(lo, round)), Sra32<kShift>(Add32(hi, round)));
}

// 8x8 transpose of 16-bit values (per lane).
template <class V>
inline void Transpose(V r[8]) {
  const V t0 = Lo16(r[0], r[1]), t1 = Hi16(r[0], r[1]);
  const V t2 = Lo16(r[2], r[3]), t3 = Hi16(r[2], r[3]);
  const V t4 = Lo16(r[4], r[5]), t5 = Hi16(r[4], r[5]);
  const V t6 = Lo16(r[6], r[7]), t7 = Hi16(r[6], r[7]);
  const V u0 = Lo32(t0, t2), u1 = Hi32(t0, t2), u2 = Lo32(t1, t3), u3 = Hi32(t1, t3);
  const V u4 = Lo32(t4, t6), u5 = Hi32(t4, t6), u6 = Lo32(t5, t7), u7 = Hi32(t5, t7);
  r[0] = Lo64(u0, u4);
  r[1] = Hi64(u0, u4);
  r[2] = Lo64(u1, u5);
  r[3] = Hi64(u1, u5);
  r[4] = Lo64(u2, u6);
  r[5] = Hi64(u2, u6);
  r[6] = Lo64(u3, u7);
  r[7] = Hi64(u3, u7);
}

// One output row of the forward transform: pairs (x0,x1),(x2,x3) of the low
// and high four lanes, weighted by (c0,c1),(c2,c3).
template <class V, int kShift>
inline V FwdRow(V l01, V h01, V l23, V h23, int c0, int c1, int c2, int c3) {
  const V k01 = Const32<V>(Pair(c0, c1)), k23 = Const32<V>(Pair(c2, c3));
  return Narrow<V, kShift>(Add32(Madd(l01, k01), Madd(l23, k23)), Add32(Madd(h01, k01), Madd(h23, k23)));
}

// One output row from one pair of inputs weighted by (c0,c1).
template <class V, int kShift>
inline V FwdRowHalf(V l01, V h01, int c0, int c1) {
  const V k01 = Const32<V>(Pair(c0, c1));
  return Narrow<V, kShift>(Madd(l01, k01), Madd(h01, k01));
}

// One-dimensional forward DCT across the eight row vectors. In the first
// pass the inputs are pixels or residuals, so the even part can fold its
// symmetric sums in 16 bits first (the products and their sums are the same
// integers, in half the multiplies); the second pass's inputs are too large
// for that.
template <class V, int kShift, bool kFirst>
inline void Fwd1D(V r[8]) {
  const V s0 = Add16(r[0], r[7]), s1 = Add16(r[1], r[6]), s2 = Add16(r[2], r[5]), s3 = Add16(r[3], r[4]);
  const V d0 = Sub16(r[0], r[7]), d1 = Sub16(r[1], r[6]), d2 = Sub16(r[2], r[5]), d3 = Sub16(r[3], r[4]);
  if (kFirst) {
    const V e0 = Add16(s0, s3), e1 = Add16(s1, s2), f0 = Sub16(s0, s3), f1 = Sub16(s1, s2);
    const V el = Lo16(e0, e1), eh = Hi16(e0, e1), fl = Lo16(f0, f1), fh = Hi16(f0, f1);
    r[0] = FwdRowHalf<V, kShift>(el, eh, kC4, kC4);
    r[4] = FwdRowHalf<V, kShift>(el, eh, kC4, -kC4);
    r[2] = FwdRowHalf<V, kShift>(fl, fh, kC2, kC6);
    r[6] = FwdRowHalf<V, kShift>(fl, fh, kC6, -kC2);
  } else {
    const V sl01 = Lo16(s0, s1), sh01 = Hi16(s0, s1), sl23 = Lo16(s2, s3), sh23 = Hi16(s2, s3);
    r[0] = FwdRow<V, kShift>(sl01, sh01, sl23, sh23, kC4, kC4, kC4, kC4);
    r[2] = FwdRow<V, kShift>(sl01, sh01, sl23, sh23, kC2, kC6, -kC6, -kC2);
    r[4] = FwdRow<V, kShift>(sl01, sh01, sl23, sh23, kC4, -kC4, -kC4, kC4);
    r[6] = FwdRow<V, kShift>(sl01, sh01, sl23, sh23, kC6, -kC2, kC2, -kC6);
  }
  const V dl01 = Lo16(d0, d1), dh01 = Hi16(d0, d1), dl23 = Lo16(d2, d3), dh23 = Hi16(d2, d3);
  r[1] = FwdRow<V, kShift>(dl01, dh01, dl23, dh23, kC1, kC3, kC5, kC7);
  r[3] = FwdRow<V, kShift>(dl01, dh01, dl23, dh23, kC3, -kC7, -kC1, -kC5);
  r[5] = FwdRow<V, kShift>(dl01, dh01, dl23, dh23, kC5, -kC1, kC7, kC3);
  r[7] = FwdRow<V, kShift>(dl01, dh01, dl23, dh23, kC7, -kC5, kC3, -kC1);
}

// Rows of pixels (or residuals) in, column-major coefficients out: the
// vertical pass over the rows, a transpose, the horizontal pass; row h of the
// result then holds horizontal frequency h over vertical frequencies.
template <class V>
__attribute__((always_inline)) inline void ForwardDct(V r[8]) {
  Fwd1D<V, 14 - kFwdMidBits, true>(r);
  Transpose(r);
  Fwd1D<V, 14 + kFwdMidBits, false>(r);
}

// Interleaved input pairs of the inverse transform, as bits of a mask of
// pairs known to be zero: their products are left out, which changes no sum.
enum InvPairs : int { kL02 = 1, kH02 = 2, kL46 = 4, kH46 = 8, kL13 = 16, kH13 = 32, kL57 = 64, kH57 = 128 };

template <class V>
inline V Zero() {
  return Const32<V>(0);
}

// a * x + b * y over 32-bit lanes, leaving out the pairs in kZero.
template <class V, int kZero, int kA, int kB>
inline V MaddSum(V a, V x, V b, V y) {
  if ((kZero & kA) && (kZero & kB)) return Zero<V>();
  if (kZero & kA) return Madd(b, y);
  if (kZero & kB) return Madd(a, x);
  return Add32(Madd(a, x), Madd(b, y));
}

// One-dimensional inverse DCT across the eight row vectors; kZero names the
// interleaved pairs that are all zero.
template <class V, int kShift, int kZero>
inline void Inv1D(V r[8]) {
  const V z = Zero<V>();
  const V l02 = (kZero & kL02) ? z : Lo16(r[0], r[2]), h02 = (kZero & kH02) ? z : Hi16(r[0], r[2]);
  const V l46 = (kZero & kL46) ? z : Lo16(r[4], r[6]), h46 = (kZero & kH46) ? z : Hi16(r[4], r[6]);
  const V l13 = (kZero & kL13) ? z : Lo16(r[1], r[3]), h13 = (kZero & kH13) ? z : Hi16(r[1], r[3]);
  const V l57 = (kZero & kL57) ? z : Lo16(r[5], r[7]), h57 = (kZero & kH57) ? z : Hi16(r[5], r[7]);
  static const int kEven[4][4] = {
      {kC4, kC2, kC4, kC6}, {kC4, kC6, -kC4, -kC2}, {kC4, -kC6, -kC4, kC2}, {kC4, -kC2, kC4, -kC6}};
  static const int kOdd[4][4] = {
      {kC1, kC3, kC5, kC7}, {kC3, -kC7, -kC1, -kC5}, {kC5, -kC1, kC7, kC3}, {kC7, -kC5, kC3, -kC1}};
  V out[8];
  for (int k = 0; k < 4; ++k) {
    const V e0 = Const32<V>(Pair(kEven[k][0], kEven[k][1])), e1 = Const32<V>(Pair(kEven[k][2], kEven[k][3]));
    const V o0 = Const32<V>(Pair(kOdd[k][0], kOdd[k][1])), o1 = Const32<V>(Pair(kOdd[k][2], kOdd[k][3]));
    const V el = MaddSum<V, kZero, kL02, kL46>(l02, e0, l46, e1), eh = MaddSum<V, kZero, kH02, kH46>(h02, e0, h46, e1);
    const V ol = MaddSum<V, kZero, kL13, kL57>(l13, o0, l57, o1), oh = MaddSum<V, kZero, kH13, kH57>(h13, o0, h57, o1);
    out[k] = Narrow<V, kShift>(Add32(el, ol), Add32(eh, oh));
    out[7 - k] = Narrow<V, kShift>(Sub32(el, ol), Sub32(eh, oh));
  }
  for (int k = 0; k < 8; ++k) r[k] = out[k];
}

// Column-major coefficients in, rows of the residual out, saturated to
// -256..255 as a decoder does. kZero1 and kZero2 name the input pairs of the
// two passes known to be zero.
template <class V, int kZero1, int kZero2>
__attribute__((always_inline)) inline void InverseDctOf(V r[8]) {
  Inv1D<V, 14 - kInvMidBits, kZero1>(r);
  Transpose(r);
  Inv1D<V, 14 + kInvMidBits, kZero2>(r);
  const V lo = Const16<V>(-256), hi = Const16<V>(255);
  for (int k = 0; k < 8; ++k) r[k] = Min16(Max16(r[k], lo), hi);
}

inline bool IsZero(__m128i v) {
#if defined(__SSE4_1__)
  return _mm_testz_si128(v, v) != 0;
#else
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
#endif
}
inline __m128i And(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m128i Or(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
// Words of each 128-bit lane, set where bit w of `words` is set.
inline void SplatWords(__m128i* v, int words) {
  alignas(16) int16_t w[8];
  for (int i = 0; i < 8; ++i) w[i] = static_cast<int16_t>((words >> i) & 1 ? -1 : 0);
  *v = _mm_load_si128(reinterpret_cast<const __m128i*>(w));
}
#if defined(__AVX2__)
inline bool IsZero(__m256i v) { return _mm256_testz_si256(v, v) != 0; }
inline __m256i And(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
inline __m256i Or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
inline void SplatWords(__m256i* v, int words) {
  __m128i h;
  SplatWords(&h, words);
  *v = _mm256_broadcastsi128_si256(h);
}
#endif

template <class V>
inline V Words(int words) {
  V v;
  SplatWords(&v, words);
  return v;
}

// Most coded blocks hold only low vertical frequencies, often only low
// horizontal ones too or only the DC term, besides the last coefficient that
// mismatch control sets. Such blocks leave whole input pairs of the two
// passes at zero; their products are skipped (the sums stay the same).
template <class V>
__attribute__((always_inline)) inline void InverseDct(V r[8]) {
  const V upper = Words<V>(0xF0);                                          // vertical frequencies 4..7
  const V low = Or(Or(r[0], r[1]), Or(r[2], r[3]));                        // horizontal frequencies 0..3
  const V high = Or(Or(r[4], r[5]), Or(r[6], And(r[7], Words<V>(0x7F))));  // 4..7 but the last one
  if (!IsZero(And(Or(low, high), upper))) {
    InverseDctOf<V, 0, 0>(r);
  } else if (!IsZero(high)) {
    InverseDctOf<V, kH02 | kH46 | kH13, kL46 | kH46>(r);
  } else if (!IsZero(Or(Or(r[1], r[2]), Or(r[3], And(r[0], Words<V>(0xFE)))))) {
    InverseDctOf<V, kH02 | kH46 | kH13 | kL46 | kL57, kL46 | kH46>(r);
  } else {
    InverseDctOf<V, kH02 | kH46 | kH13 | kL46 | kL57 | kL13, kL46 | kH46 | kL13 | kH13>(r);
  }
}

// ---- loads and stores of one block (128-bit) ----
inline __m128i LoadPixels8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

inline void LoadBlock(const uint8_t* p, int step, __m128i r[8]) {
  for (int k = 0; k < 8; ++k) r[k] = LoadPixels8(p + k * step);
}

inline void LoadResidual(const uint8_t* s, int sStep, const uint8_t* f, int fStep, __m128i r[8]) {
  for (int k = 0; k < 8; ++k) r[k] = _mm_sub_epi16(LoadPixels8(s + k * sStep), LoadPixels8(f + k * fStep));
}

inline void StoreCoefficients(const __m128i r[8], int16_t* blk) {
  for (int k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(blk + 8 * k), r[k]);
}

inline void LoadCoefficients(const int16_t* blk, __m128i r[8]) {
  for (int k = 0; k < 8; ++k) r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 8 * k));
}

inline void PutPixels(const __m128i r[8], uint8_t* p, int step) {
  for (int k = 0; k < 8; ++k) _mm_storel_epi64(reinterpret_cast<__m128i*>(p + k * step), _mm_packus_epi16(r[k], r[k]));
}

inline void AddPixels(const __m128i r[8], uint8_t* p, int step) {
  for (int k = 0; k < 8; ++k) {
    const __m128i v = _mm_add_epi16(r[k], LoadPixels8(p + k * step));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + k * step), _mm_packus_epi16(v, v));
  }
}

#if !defined(__AVX2__)
void FwdBlock(const uint8_t* p, int step, int16_t* blk) {
  __m128i r[8];
  LoadBlock(p, step, r);
  ForwardDct(r);
  StoreCoefficients(r, blk);
}

void FwdResidualBlock(const uint8_t* s, int sStep, const uint8_t* f, int fStep, int16_t* blk) {
  __m128i r[8];
  LoadResidual(s, sStep, f, fStep, r);
  ForwardDct(r);
  StoreCoefficients(r, blk);
}

void InvBlock(const int16_t* blk, uint8_t* p, int step, bool add) {
  __m128i r[8];
  LoadCoefficients(blk, r);
  InverseDct(r);
  if (add) {
    AddPixels(r, p, step);
  } else {
    PutPixels(r, p, step);
  }
}
#endif

#if defined(__AVX2__)
// ---- loads and stores of two blocks (one per lane) ----
// Two blocks side by side in one plane: 16 pixels per row.
inline __m256i LoadPixels16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// One row of each of two blocks in different planes.
inline __m256i LoadPixels8x2(const uint8_t* a, const uint8_t* b) {
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))));
}

// Two rows of a block per store: the quantiser reads them back 16 at a time
// right away, and a load covered by one store is forwarded from it.
inline void StoreCoefficients2(const __m256i r[8], int16_t* a, int16_t* b) {
  for (int k = 0; k < 8; k += 2) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + 8 * k), _mm256_permute2x128_si256(r[k], r[k + 1], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + 8 * k), _mm256_permute2x128_si256(r[k], r[k + 1], 0x31));
  }
}

inline void LoadCoefficients2(const int16_t* a, const int16_t* b, __m256i r[8]) {
  for (int k = 0; k < 8; ++k) {
    r[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * k))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * k)), 1);
  }
}

// Packs 16 values to bytes: lane 0 to bytes 0..7, lane 1 to bytes 8..15.
inline __m128i PackBytes(__m256i v) {
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
}

void FwdPairSide(const uint8_t* p, int step, int16_t* a, int16_t* b) {
  __m256i r[8];
  for (int k = 0; k < 8; ++k) r[k] = LoadPixels16(p + k * step);
  ForwardDct(r);
  StoreCoefficients2(r, a, b);
}

void FwdResidualPairSide(const uint8_t* s, int sStep, const uint8_t* f, int fStep, int16_t* a, int16_t* b) {
  __m256i r[8];
  for (int k = 0; k < 8; ++k) r[k] = _mm256_sub_epi16(LoadPixels16(s + k * sStep), LoadPixels16(f + k * fStep));
  ForwardDct(r);
  StoreCoefficients2(r, a, b);
}

void FwdPairPlanes(const uint8_t* p, int pStep, const uint8_t* q, int qStep, int16_t* a, int16_t* b) {
  __m256i r[8];
  for (int k = 0; k < 8; ++k) r[k] = LoadPixels8x2(p + k * pStep, q + k * qStep);
  ForwardDct(r);
  StoreCoefficients2(r, a, b);
}

void FwdResidualPairPlanes(const Mpeg2MbSource* s, const Mpeg2MbSource* f, int16_t* a, int16_t* b) {
  __m256i r[8];
  for (int k = 0; k < 8; ++k) {
    r[k] = _mm256_sub_epi16(LoadPixels8x2(s->cb + k * s->cbStep, s->cr + k * s->crStep),
                            LoadPixels8x2(f->cb + k * f->cbStep, f->cr + k * f->crStep));
  }
  ForwardDct(r);
  StoreCoefficients2(r, a, b);
}

void InvPairSide(const int16_t* a, const int16_t* b, uint8_t* p, int step, bool add) {
  __m256i r[8];
  LoadCoefficients2(a, b, r);
  InverseDct(r);
  for (int k = 0; k < 8; ++k) {
    __m256i v = r[k];
    if (add) v = _mm256_add_epi16(v, LoadPixels16(p + k * step));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k * step), PackBytes(v));
  }
}

void InvPairPlanes(const int16_t* a, const int16_t* b, uint8_t* p, int pStep, uint8_t* q, int qStep, bool add) {
  __m256i r[8];
  LoadCoefficients2(a, b, r);
  InverseDct(r);
  for (int k = 0; k < 8; ++k) {
    __m256i v = r[k];
    if (add) v = _mm256_add_epi16(v, LoadPixels8x2(p + k * pStep, q + k * qStep));
    const __m128i bytes = PackBytes(v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + k * pStep), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q + k * qStep), _mm_unpackhi_epi64(bytes, bytes));
  }
}
#endif

// ---- quantisation ----
inline __m128i Abs16(__m128i x) {
#if defined(__SSSE3__)
  return _mm_abs_epi16(x);
#else
  return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
#endif
}

// Quantises 8 coefficients: |level| = trunc(|F| * r + bias), at most 2047.
inline __m128i Quant8(__m128i x, const float* r, __m128 bias) {
  const __m128i sign = _mm_srai_epi16(x, 15);
  const __m128i a = Abs16(x);
  const __m128i zero = _mm_setzero_si128();
  const __m128 flo = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(a, zero)), _mm_loadu_ps(r)), bias);
  const __m128 fhi = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(a, zero)), _mm_loadu_ps(r + 4)), bias);
  __m128i level = _mm_packs_epi32(_mm_cvttps_epi32(flo), _mm_cvttps_epi32(fhi));
  level = _mm_min_epi16(level, _mm_set1_epi16(2047));
  return _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
}

#if defined(__AVX2__)
// Quantises 16 coefficients as Quant8 does.
inline __m256i Quant16(__m256i x, const float* r, __m256 bias) {
  const __m256i sign = _mm256_srai_epi16(x, 15);
  const __m256i a = _mm256_abs_epi16(x);
  const __m256 flo = _mm256_add_ps(
      _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(a))), _mm256_loadu_ps(r)), bias);
  const __m256 fhi = _mm256_add_ps(
      _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(a, 1))), _mm256_loadu_ps(r + 8)),
      bias);
  __m256i level =
      _mm256_permute4x64_epi64(_mm256_packs_epi32(_mm256_cvttps_epi32(flo), _mm256_cvttps_epi32(fhi)), 0xD8);
  level = _mm256_min_epi16(level, _mm256_set1_epi16(2047));
  return _mm256_sub_epi16(_mm256_xor_si256(level, sign), sign);
}
#endif

// Rounding offsets: intra levels round up from 3/8 of a step rather than
// from the half, which saves many levels of 1 for a small error; non-intra
// levels start a tenth of a step past the truncation point (a decoder puts
// them half a step further out), which leaves noise-sized residuals at zero.
constexpr float kIntraBias = 0.375f;
constexpr float kInterBias = -0.1f;

void QuantMb(const int16_t* coefficients, int16_t* levels, int scale, const float* reciprocal, uint64_t* masks,
             bool intra) {
  alignas(32) float r[64];
  const float s = 16.0f / static_cast<float>(scale < 1 ? 1 : scale);
  for (int i = 0; i < 64; ++i) r[i] = reciprocal[i] * s;
  for (int b = 0; b < 6; ++b) {
    const int16_t* in = coefficients + 64 * b;
    int16_t* out = levels + 64 * b;
    uint64_t zero = 0;
#if defined(__AVX2__)
    const __m256 bias = _mm256_set1_ps(intra ? kIntraBias : kInterBias);
    for (int i = 0; i < 64; i += 32) {
      const __m256i l0 = Quant16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), r + i, bias);
      const __m256i l1 = Quant16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 16)), r + i + 16, bias);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), l0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16), l1);
      // Levels to bytes (saturation keeps zero and non-zero apart), back in
      // coefficient order.
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(l0, l1), 0xD8);
      zero |= static_cast<uint64_t>(
                  static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256()))))
              << i;
    }
#else
    const __m128 bias = _mm_set1_ps(intra ? kIntraBias : kInterBias);
    for (int i = 0; i < 64; i += 16) {
      const __m128i l0 = Quant8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), r + i, bias);
      const __m128i l1 = Quant8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8)), r + i + 8, bias);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), l0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), l1);
      const __m128i bytes = _mm_packs_epi16(l0, l1);
      zero |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) << i;
    }
#endif
    if (intra) {
      out[0] = in[0];
      zero |= 1;  // the DC term is not counted
    }
    masks[b] = ~zero;
  }
}

// Inverse quantisation of 8 levels: (2 level + k) * W * scale / 32,
// truncated towards zero, saturated to -2048..2047.
inline __m128i Dequant8(__m128i q, __m128i m, bool intra) {
  __m128i t = _mm_add_epi16(q, q);
  if (!intra) {
    const __m128i sign =
        _mm_or_si128(_mm_srai_epi16(q, 15), _mm_and_si128(_mm_cmpgt_epi16(q, _mm_setzero_si128()), _mm_set1_epi16(1)));
    t = _mm_add_epi16(t, sign);
  }
  const __m128i lo = _mm_mullo_epi16(t, m), hi = _mm_mulhi_epi16(t, m);
  __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
  p0 = _mm_srai_epi32(_mm_add_epi32(p0, _mm_and_si128(_mm_srai_epi32(p0, 31), _mm_set1_epi32(31))), 5);
  p1 = _mm_srai_epi32(_mm_add_epi32(p1, _mm_and_si128(_mm_srai_epi32(p1, 31), _mm_set1_epi32(31))), 5);
  const __m128i v = _mm_packs_epi32(p0, p1);
  return _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(2047)), _mm_set1_epi16(-2048));
}

#if defined(__AVX2__)
// Dequant8 on 16 levels (per 128-bit lane).
inline __m256i Dequant16(__m256i q, __m256i m, bool intra) {
  __m256i t = _mm256_add_epi16(q, q);
  if (!intra) t = _mm256_add_epi16(t, _mm256_sign_epi16(_mm256_set1_epi16(1), q));
  const __m256i lo = _mm256_mullo_epi16(t, m), hi = _mm256_mulhi_epi16(t, m);
  __m256i p0 = _mm256_unpacklo_epi16(lo, hi), p1 = _mm256_unpackhi_epi16(lo, hi);
  const __m256i k31 = _mm256_set1_epi32(31);
  p0 = _mm256_srai_epi32(_mm256_add_epi32(p0, _mm256_and_si256(_mm256_srai_epi32(p0, 31), k31)), 5);
  p1 = _mm256_srai_epi32(_mm256_add_epi32(p1, _mm256_and_si256(_mm256_srai_epi32(p1, 31), k31)), 5);
  const __m256i v = _mm256_packs_epi32(p0, p1);
  return _mm256_max_epi16(_mm256_min_epi16(v, _mm256_set1_epi16(2047)), _mm256_set1_epi16(-2048));
}
#endif

void Dequant(int16_t* blk, int scale, const int16_t* matrix, bool intra) {
  const int16_t dc = blk[0];
  __m128i parity;
#if defined(__AVX2__)
  const __m256i s = _mm256_set1_epi16(static_cast<short>(scale));
  __m256i acc = _mm256_setzero_si256();
  for (int i = 0; i < 64; i += 16) {
    const __m256i m = _mm256_mullo_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(matrix + i)), s);
    const __m256i v = Dequant16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + i)), m, intra);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(blk + i), v);
    acc = _mm256_xor_si256(acc, v);
  }
  parity = _mm_xor_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
#else
  const __m128i s = _mm_set1_epi16(static_cast<short>(scale));
  parity = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    const __m128i m = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(matrix + i)), s);
    const __m128i v = Dequant8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + i)), m, intra);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blk + i), v);
    parity = _mm_xor_si128(parity, v);
  }
#endif
  if (intra) {
    // The DC term was scaled by the caller; it still joins the sum.
    parity = _mm_xor_si128(parity, _mm_cvtsi32_si128(static_cast<uint16_t>(blk[0] ^ dc)));
    blk[0] = dc;
  }
  // Mismatch control: an even sum of all coefficients toggles the lowest bit
  // of the last one.
  const int odd = __builtin_popcount(_mm_movemask_epi8(_mm_slli_epi16(parity, 7)) & 0x5555) & 1;
  if (!odd) blk[63] = static_cast<int16_t>(blk[63] ^ 1);
}

}  // namespace

void Mpeg2FwdDctMb(const Mpeg2MbSource* src, int16_t* blocks) {
#if defined(__AVX2__)
  FwdPairSide(src->y, src->yStep, blocks, blocks + 64);
  FwdPairSide(src->y + 8 * src->yStep, src->yStep, blocks + 128, blocks + 192);
  FwdPairPlanes(src->cb, src->cbStep, src->cr, src->crStep, blocks + 256, blocks + 320);
#else
  FwdBlock(src->y, src->yStep, blocks);
  FwdBlock(src->y + 8, src->yStep, blocks + 64);
  FwdBlock(src->y + 8 * src->yStep, src->yStep, blocks + 128);
  FwdBlock(src->y + 8 * src->yStep + 8, src->yStep, blocks + 192);
  FwdBlock(src->cb, src->cbStep, blocks + 256);
  FwdBlock(src->cr, src->crStep, blocks + 320);
#endif
}

void Mpeg2FwdDctResidualMb(const Mpeg2MbSource* src, const Mpeg2MbSource* ref, int16_t* blocks) {
#if defined(__AVX2__)
  FwdResidualPairSide(src->y, src->yStep, ref->y, ref->yStep, blocks, blocks + 64);
  FwdResidualPairSide(src->y + 8 * src->yStep, src->yStep, ref->y + 8 * ref->yStep, ref->yStep, blocks + 128,
                      blocks + 192);
  FwdResidualPairPlanes(src, ref, blocks + 256, blocks + 320);
#else
  for (int b = 0; b < 4; ++b) {
    const int dx = (b & 1) * 8, dy = (b >> 1) * 8;
    FwdResidualBlock(src->y + dy * src->yStep + dx, src->yStep, ref->y + dy * ref->yStep + dx, ref->yStep,
                     blocks + 64 * b);
  }
  FwdResidualBlock(src->cb, src->cbStep, ref->cb, ref->cbStep, blocks + 256);
  FwdResidualBlock(src->cr, src->crStep, ref->cr, ref->crStep, blocks + 320);
#endif
}

void Mpeg2QuantIntraMb(const int16_t* coefficients, int16_t* levels, int scale, const float* reciprocal,
                       uint64_t* masks) {
  QuantMb(coefficients, levels, scale, reciprocal, masks, true);
}

void Mpeg2QuantInterMb(const int16_t* coefficients, int16_t* levels, int scale, const float* reciprocal,
                       uint64_t* masks) {
  QuantMb(coefficients, levels, scale, reciprocal, masks, false);
}

void Mpeg2QuantInvIntra(int16_t* block, int scale, const int16_t* matrix) { Dequant(block, scale, matrix, true); }

void Mpeg2QuantInvInter(int16_t* block, int scale, const int16_t* matrix) { Dequant(block, scale, matrix, false); }

void Mpeg2IdctPutMb(const int16_t* blocks, const Mpeg2MbTarget* dst) {
#if defined(__AVX2__)
  InvPairSide(blocks, blocks + 64, dst->y, dst->yStep, false);
  InvPairSide(blocks + 128, blocks + 192, dst->y + 8 * dst->yStep, dst->yStep, false);
  InvPairPlanes(blocks + 256, blocks + 320, dst->cb, dst->cbStep, dst->cr, dst->crStep, false);
#else
  InvBlock(blocks, dst->y, dst->yStep, false);
  InvBlock(blocks + 64, dst->y + 8, dst->yStep, false);
  InvBlock(blocks + 128, dst->y + 8 * dst->yStep, dst->yStep, false);
  InvBlock(blocks + 192, dst->y + 8 * dst->yStep + 8, dst->yStep, false);
  InvBlock(blocks + 256, dst->cb, dst->cbStep, false);
  InvBlock(blocks + 320, dst->cr, dst->crStep, false);
#endif
}

// Blocks without coefficients are left alone; in the AVX build a pair with
// one such block transforms it too, whose coefficients are all zero and so
// add nothing.
void Mpeg2IdctAddMb(const int16_t* blocks, int pattern, const Mpeg2MbTarget* dst) {
#if defined(__AVX2__)
  if (pattern & 0x30) InvPairSide(blocks, blocks + 64, dst->y, dst->yStep, true);
  if (pattern & 0x0c) InvPairSide(blocks + 128, blocks + 192, dst->y + 8 * dst->yStep, dst->yStep, true);
  if (pattern & 0x03) InvPairPlanes(blocks + 256, blocks + 320, dst->cb, dst->cbStep, dst->cr, dst->crStep, true);
#else
  if (pattern & 0x20) InvBlock(blocks, dst->y, dst->yStep, true);
  if (pattern & 0x10) InvBlock(blocks + 64, dst->y + 8, dst->yStep, true);
  if (pattern & 0x08) InvBlock(blocks + 128, dst->y + 8 * dst->yStep, dst->yStep, true);
  if (pattern & 0x04) InvBlock(blocks + 192, dst->y + 8 * dst->yStep + 8, dst->yStep, true);
  if (pattern & 0x02) InvBlock(blocks + 256, dst->cb, dst->cbStep, true);
  if (pattern & 0x01) InvBlock(blocks + 320, dst->cr, dst->crStep, true);
#endif
}

}  // namespace PIXOLT_COLUMN_NS
}  // namespace prim
}  // namespace pixolt
