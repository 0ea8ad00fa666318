// Pixel kernels, compiled once per column (see primitives.h). The plain C
// loops define the results; the vector paths below compute the same bytes.
// No include guard: included once by each column's file.
#include <cpuid.h>
#include <string.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "pixolt/primitives/baseline.h"
#include "pixolt/primitives/primitives.h"
#include "pixolt/primitives/waterfall.h"

namespace pixolt {
namespace prim {
namespace PIXOLT_COLUMN_NS {

namespace {

// Whether the processor announces fast string moves (ERMS).
inline bool FastStringMoves() {
  static const bool fast = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 9)) != 0;
  }();
  return fast;
}

// Copies n bytes that do not overlap. Runs of a few kilobytes and more go
// through one string move where the processor makes it fast: it streams
// the destination without reading it first, and on the processors we
// measured it beats the C library's vector loop from 16 KiB up to planes
// far beyond the last-level cache (where the library's loop still reads
// every destination line first).
inline void CopyRun(uint8_t* dst, const uint8_t* src, size_t n) {
#if defined(__SANITIZE_ADDRESS__)
  // The string move is invisible to the sanitizer: let memcpy report a bad
  // range.
  if (__asan_region_is_poisoned(dst, n) != nullptr ||
      __asan_region_is_poisoned(const_cast<uint8_t*>(src), n) != nullptr) {
    memcpy(dst, src, n);
    return;
  }
#endif
  if (n >= 4096 && FastStringMoves()) {
    asm volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(n) : : "memory");
    return;
  }
  memcpy(dst, src, n);
}

inline int MinI(int a, int b) { return a < b ? a : b; }
inline int MaxI(int a, int b) { return a > b ? a : b; }
inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// BT.601 studio range, 15 fraction bits; chroma weights act on 2x2 sums and
// include the division by four.
constexpr int kYR = 8421, kYG = 16515, kYB = 3211, kYBias = 540672;  // 16.5 << 15
constexpr int kUR = 1212, kUG = 2384, kUB = 3596;
constexpr int kVR = 3596, kVG = 3015, kVB = 582;
constexpr int kCBias = 4210688;  // 128.5 << 15

inline uint8_t StudioY(int b, int g, int r) {
  return static_cast<uint8_t>((kYR * r + kYG * g + kYB * b + kYBias) >> 15);
}
inline uint8_t StudioCb(int bs, int gs, int rs) {
  return static_cast<uint8_t>((kUB * bs - kUG * gs - kUR * rs + kCBias) >> 15);
}
inline uint8_t StudioCr(int bs, int gs, int rs) {
  return static_cast<uint8_t>((kVR * rs - kVG * gs - kVB * bs + kCBias) >> 15);
}

// One pair of rows (or a single last row when row1 is null) of B,G,R(,x)
// pixels to Y, and the chroma of the complete 2x2 blocks.
template <int BPP>
void BgrRowsToI420C(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr, int from,
                    int width) {
  for (int x = from; x < width; ++x) {
    const uint8_t* p = s0 + x * BPP;
    y0[x] = StudioY(p[0], p[1], p[2]);
  }
  if (s1 == nullptr) return;
  for (int x = from; x < width; ++x) {
    const uint8_t* p = s1 + x * BPP;
    y1[x] = StudioY(p[0], p[1], p[2]);
  }
  for (int x = from & ~1; x + 1 < width; x += 2) {
    const uint8_t* a = s0 + x * BPP;
    const uint8_t* b = s1 + x * BPP;
    const int bs = a[0] + a[BPP] + b[0] + b[BPP];
    const int gs = a[1] + a[BPP + 1] + b[1] + b[BPP + 1];
    const int rs = a[2] + a[BPP + 2] + b[2] + b[BPP + 2];
    cb[x / 2] = StudioCb(bs, gs, rs);
    cr[x / 2] = StudioCr(bs, gs, rs);
  }
}

// ---- Vector rows of the studio-range conversion ----
// A 4-byte pixel B,G,R,x read as two 16-bit words splits without unpacking:
// masking the high bytes leaves (B, R), shifting each word right by 8 leaves
// (G, x); one pmaddwd each against weight pairs gives int32 sums in pixel
// order.
#if PIXOLT_COLUMN == 2
using VecI = __m256i;
inline VecI Pair16(int a, int b) {
  return _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(b) << 16) | (a & 0xffff)));
}
inline VecI Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const VecI*>(p)); }
inline VecI Madd(VecI a, VecI b) { return _mm256_madd_epi16(a, b); }
inline VecI Add16(VecI a, VecI b) { return _mm256_add_epi16(a, b); }
inline VecI Add32(VecI a, VecI b) { return _mm256_add_epi32(a, b); }
inline VecI Set32(int v) { return _mm256_set1_epi32(v); }
inline VecI Sra15(VecI v) { return _mm256_srai_epi32(v, 15); }
inline VecI EvenBytes(VecI v) { return _mm256_and_si256(v, _mm256_set1_epi32(0x00ff00ff)); }
inline VecI OddBytes(VecI v) { return _mm256_srli_epi16(v, 8); }
inline VecI PairInQword(VecI v) { return _mm256_add_epi16(v, _mm256_srli_epi64(v, 32)); }
// The even and the odd dwords of a then b within each lane.
inline VecI EvenDwordsInLanes(VecI a, VecI b) {
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}
inline VecI OddDwordsInLanes(VecI a, VecI b) {
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}
// Sums of neighbouring dwords of a then b within each lane, in the order
// the horizontal add gives, which is several times slower on recent
// processors than these two shuffles and an add.
inline VecI Hadd32(VecI a, VecI b) { return Add32(EvenDwordsInLanes(a, b), OddDwordsInLanes(a, b)); }
// Even dwords of a then b, in order.
inline VecI EvenDwords(VecI a, VecI b) { return _mm256_permute4x64_epi64(EvenDwordsInLanes(a, b), 0xD8); }
constexpr int kPix = 8;  // pixels of one load
// Asks for the `bytes` of both source rows that a step reads a kilobyte
// ahead of it: the hardware's own prefetch trails two rows read side by
// side, and a 4K frame converts about a fifth faster this way.
inline void PrefetchRows(const uint8_t* p0, const uint8_t* p1, int bytes) {
  constexpr int kAhead = 1024;
  for (int line = 0; line < bytes; line += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(p0 + kAhead + line), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p1 + kAhead + line), _MM_HINT_T0);
  }
}
template <int BPP>
inline VecI LoadPx(const uint8_t* p) {
  if (BPP == 4) return Load(p);
  // Two runs of four 3-byte pixels, one per lane, widened by a shuffle.
  const __m256i v =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
  return _mm256_shuffle_epi8(v, _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3,
                                                 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
}
#else
using VecI = __m128i;
inline VecI Pair16(int a, int b) {
  return _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(b) << 16) | (a & 0xffff)));
}
inline VecI Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const VecI*>(p)); }
inline VecI Madd(VecI a, VecI b) { return _mm_madd_epi16(a, b); }
inline VecI Add16(VecI a, VecI b) { return _mm_add_epi16(a, b); }
inline VecI Add32(VecI a, VecI b) { return _mm_add_epi32(a, b); }
inline VecI Set32(int v) { return _mm_set1_epi32(v); }
inline VecI Sra15(VecI v) { return _mm_srai_epi32(v, 15); }
inline VecI EvenBytes(VecI v) { return _mm_and_si128(v, _mm_set1_epi32(0x00ff00ff)); }
inline VecI OddBytes(VecI v) { return _mm_srli_epi16(v, 8); }
inline VecI PairInQword(VecI v) { return _mm_add_epi16(v, _mm_srli_epi64(v, 32)); }
inline VecI EvenDwords(VecI a, VecI b) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}
// Sums of neighbouring dwords of a then b. Two shuffles and an add: the
// horizontal add instruction is several times slower on recent processors.
inline VecI Hadd32(VecI a, VecI b) {
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}
constexpr int kPix = 4;
#if PIXOLT_COLUMN >= 1
template <int BPP>
inline VecI LoadPx(const uint8_t* p) {
  if (BPP == 4) return Load(p);
  return _mm_shuffle_epi8(Load(p), _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
}
#else
// The baseline has no byte shuffle: 4-byte pixels load as they are, 3-byte
// ones are widened through a small buffer first.
template <int BPP>
inline VecI LoadPx(const uint8_t* p) {
  static_assert(BPP == 4, "widen 3-byte pixels first");
  return Load(p);
}
#endif
#endif

// 3-byte loads read a little past their pixels: this many spare pixels
// must follow in the row.
template <int BPP>
constexpr int kSparePixels = BPP == 3 ? 2 : 0;

// Y of the kPix pixels of one load, as int32 in pixel order.
inline VecI LumaOf(VecI px) {
  return Sra15(Add32(Add32(Madd(EvenBytes(px), Pair16(kYB, kYR)), Madd(OddBytes(px), Pair16(kYG, 0))), Set32(kYBias)));
}

// Cb and Cr of the kPix/2 2x2 blocks under one load of each row, as int32
// in the even dwords.
// The block sums: B, R sums as 16-bit pairs in the even dwords of *br, G
// sums in the low halves of the even dwords of *gx.
inline void ChromaSums(VecI top, VecI bottom, VecI* br, VecI* gx) {
  *br = PairInQword(Add16(EvenBytes(top), EvenBytes(bottom)));
  *gx = PairInQword(Add16(OddBytes(top), OddBytes(bottom)));
}
// Cb and Cr (before bias and shift) of the blocks whose sums ChromaSums
// left in the same dwords.
inline void ChromaFromSums(VecI br, VecI gx, VecI* cb, VecI* cr) {
  *cb = Add32(Madd(br, Pair16(kUB, -kUR)), Madd(gx, Pair16(-kUG, 0)));
  *cr = Add32(Madd(br, Pair16(-kVB, kVR)), Madd(gx, Pair16(-kVG, 0)));
}
inline void ChromaOf(VecI top, VecI bottom, VecI* cb, VecI* cr) {
  VecI br, gx;
  ChromaSums(top, bottom, &br, &gx);
  ChromaFromSums(br, gx, cb, cr);
}

// Stores 2*kPix Y bytes from two int32 vectors in pixel order, and kPix
// chroma bytes from the even dwords of two ChromaOf results.
#if PIXOLT_COLUMN == 2
inline void StoreY(uint8_t* d, VecI a, VecI b) {
  const VecI w = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
  const VecI bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(bytes));
}
inline void StoreC(uint8_t* d, VecI a, VecI b) {
  const VecI v = Sra15(Add32(EvenDwords(a, b), Set32(kCBias)));
  const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(w, w));
}
// Four vectors of Y (32 pixels in order) to bytes: after the two packs
// each lane holds four-pixel runs of a, b, c, d; one permute puts them back.
inline void StoreY32(uint8_t* d, VecI a, VecI b, VecI c, VecI e) {
  const VecI bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, e));
  const VecI order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  _mm256_storeu_si256(reinterpret_cast<VecI*>(d), _mm256_permutevar8x32_epi32(bytes, order));
}
#else
inline void StoreY(uint8_t* d, VecI a, VecI b) {
  const VecI w = _mm_packs_epi32(a, b);
  const VecI bytes = _mm_packus_epi16(w, w);
  memcpy(d, &bytes, 8);
}
inline void StoreC(uint8_t* d, VecI a, VecI b) {
  const VecI v = Sra15(Add32(EvenDwords(a, b), Set32(kCBias)));
  const VecI w = _mm_packs_epi32(v, v);
  const VecI bytes = _mm_packus_epi16(w, w);
  memcpy(d, &bytes, 4);
}
#endif

#if PIXOLT_COLUMN == 2
// The 32-pixel AVX2 step works on bytes. Y: a shuffle lays each pixel out
// as B, G, R, G, one byte multiply-add gives the 16-bit words 19 B - 66 G
// and 21 R + 69 G (no saturation: at most 85 and 90 times 255), one word
// multiply-add by 4 x 169 and 4 x 401 gives four times 3211 B + 16515 G +
// 8421 R, the exact sum of the rule, whose high 16 bits are the sum >> 14.
// Chroma: a shuffle lays each pixel pair out as B0, B1, R0, R1, G0, G1, 0,
// 0 and a byte multiply-add by ones gives the pair sums (Bh, Rh) and
// (Gh, 0) in neighbouring dwords; the word multiply-adds give twice Cb and
// Cr with their bias, so the results are high 16 bits too. High halves of
// two vectors join in one shift and one blend, where shifting both and
// packing took three operations.
constexpr int kYByteB = 19, kYByteG0 = -66, kYByteR = 21, kYByteG1 = 69, kYWord0 = 169, kYWord1 = 401;
static_assert(kYWord0 * kYByteB == kYB && kYWord1 * kYByteR == kYR && kYWord0 * kYByteG0 + kYWord1 * kYByteG1 == kYG,
              "the byte weights must give the exact luma weights");
// The chroma bias enters the multiply-add as kCBiasWord times 2 x 257.
constexpr int kCBiasWord = 16384;
static_assert(2 * kCBias == kCBiasWord * 2 * 257, "the chroma bias must be a multiple of the bias word");

// Eight pixels in 4-byte slots, four per lane (3-byte pixels: four from p,
// four from p + 12).
template <int BPP>
inline VecI LoadPixels8(const uint8_t* p) {
  if (BPP == 4) return Load(p);
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12), reinterpret_cast<const __m128i*>(p));
}
// Four times the rule's sum for eight LoadPixels8 pixels, as int32.
template <int BPP>
inline VecI LumaSum4(VecI v) {
  constexpr int s = BPP;
  const VecI bgrg = _mm256_shuffle_epi8(
      v, _mm256_setr_epi8(0, 1, 2, 1, s, s + 1, s + 2, s + 1, 2 * s, 2 * s + 1, 2 * s + 2, 2 * s + 1, 3 * s, 3 * s + 1,
                          3 * s + 2, 3 * s + 1, 0, 1, 2, 1, s, s + 1, s + 2, s + 1, 2 * s, 2 * s + 1, 2 * s + 2,
                          2 * s + 1, 3 * s, 3 * s + 1, 3 * s + 2, 3 * s + 1));
  const VecI bytes = _mm256_set1_epi32(static_cast<int>(static_cast<uint8_t>(kYByteB) |
                                                        (static_cast<uint32_t>(static_cast<uint8_t>(kYByteG0)) << 8) |
                                                        (static_cast<uint32_t>(static_cast<uint8_t>(kYByteR)) << 16) |
                                                        (static_cast<uint32_t>(static_cast<uint8_t>(kYByteG1)) << 24)));
  return Madd(_mm256_maddubs_epi16(bgrg, bytes), Pair16(4 * kYWord0, 4 * kYWord1));
}
// The high 16 bits of each dword of a and b, alternating a, b.
inline VecI HighWords(VecI a, VecI b) { return _mm256_blend_epi16(_mm256_srli_epi32(a, 16), b, 0xAA); }
// Y of 16 pixels as 16-bit words from two LumaSum4 results, pixels of a
// and b alternating: (sum + 16.5 << 15) >> 15 equals 16 + ((sum >> 14) +
// 1) / 2, which one 16-bit average with 32 gives, with no bias add.
inline VecI LumaWords(VecI a, VecI b) { return _mm256_avg_epu16(HighWords(a, b), _mm256_set1_epi16(32)); }
// Bytes of two vectors of words that alternate a, b (and c, d), lane by
// lane: each lane's a, b, c, d runs of four, which the permute of
// StoreY32 puts in order.
inline VecI PackRuns(VecI ab, VecI cd) {
  return _mm256_shuffle_epi8(_mm256_packus_epi16(ab, cd),
                             _mm256_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15, 0, 2, 4, 6, 1, 3, 5,
                                              7, 8, 10, 12, 14, 9, 11, 13, 15));
}
// 32 Y bytes in pixel order from the LumaWords of loads a, b and of c, d.
inline void StoreLuma32(uint8_t* d, VecI ab, VecI cd) {
  const VecI order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  _mm256_storeu_si256(reinterpret_cast<VecI*>(d), _mm256_permutevar8x32_epi32(PackRuns(ab, cd), order));
}
// Pair sums of eight LoadPixels8 pixels: (Bh, Rh) and (Gh, 0) of each pair
// in neighbouring dwords.
template <int BPP>
inline VecI PairSums8(VecI v) {
  constexpr int s = BPP;
  const VecI pairs =
      _mm256_shuffle_epi8(v, _mm256_setr_epi8(0, s, 2, s + 2, 1, s + 1, -1, -1, 2 * s, 3 * s, 2 * s + 2, 3 * s + 2,
                                              2 * s + 1, 3 * s + 1, -1, -1, 0, s, 2, s + 2, 1, s + 1, -1, -1, 2 * s,
                                              3 * s, 2 * s + 2, 3 * s + 2, 2 * s + 1, 3 * s + 1, -1, -1));
  return _mm256_maddubs_epi16(pairs, _mm256_set1_epi8(1));
}
// Twice Cb and Cr with their bias for the eight 2x2 blocks of two loads of
// each row: the pair sums added down, the (B, R) and (G, 0) dwords picked
// by one shuffle each, the bias word put beside G. Lane 0 holds blocks 0,
// 1, 4, 5, lane 1 blocks 2, 3, 6, 7.
template <int BPP>
inline void Chroma8(VecI a0, VecI a1, VecI b0, VecI b1, VecI* u, VecI* v) {
  const VecI a = Add16(PairSums8<BPP>(a0), PairSums8<BPP>(a1)), b = Add16(PairSums8<BPP>(b0), PairSums8<BPP>(b1));
  const VecI br = EvenDwordsInLanes(a, b);
  const VecI g = _mm256_or_si256(OddDwordsInLanes(a, b), _mm256_set1_epi32(kCBiasWord << 16));
  *u = Add32(Madd(br, Pair16(2 * kUB, -2 * kUR)), Madd(g, Pair16(-2 * kUG, 2 * 257)));
  *v = Add32(Madd(br, Pair16(-2 * kVB, 2 * kVR)), Madd(g, Pair16(-2 * kVG, 2 * 257)));
}
// Cb and Cr of 16 blocks from two Chroma8 results per plane. After the
// pack each lane holds Cb then Cr of the block pairs 0-1, 4-5, 8-9, 12-13
// (lane 0) or 2-3, 6-7, ... (lane 1); interleaving the lanes' 16-bit units
// restores the order.
inline void StoreChroma16(uint8_t* u, uint8_t* v, VecI uab, VecI ucd, VecI vab, VecI vcd) {
  const VecI bytes = PackRuns(HighWords(uab, ucd), HighWords(vab, vcd));
  const __m128i lo = _mm256_castsi256_si128(bytes), hi = _mm256_extracti128_si256(bytes, 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm_unpacklo_epi16(lo, hi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm_unpackhi_epi16(lo, hi));
}
// Two rows of B,G,R(,x) pixels, 32 a step. Returns the first pixel not
// done.
template <int BPP>
inline int BgrRows32(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr,
                     int width) {
  constexpr int kRun = 8 * BPP;  // bytes of one load's pixels
  int x = 0;
  for (; x + 32 + kSparePixels<BPP> <= width; x += 32) {
    const uint8_t* p0 = s0 + BPP * x;
    const uint8_t* p1 = s1 + BPP * x;
    PrefetchRows(p0, p1, 4 * kRun);
    VecI uv[4];
    VecI luma[2][2];
    for (int half = 0; half < 2; ++half) {
      const VecI a0 = LoadPixels8<BPP>(p0 + 2 * half * kRun), b0 = LoadPixels8<BPP>(p0 + (2 * half + 1) * kRun);
      const VecI a1 = LoadPixels8<BPP>(p1 + 2 * half * kRun), b1 = LoadPixels8<BPP>(p1 + (2 * half + 1) * kRun);
      luma[0][half] = LumaWords(LumaSum4<BPP>(a0), LumaSum4<BPP>(b0));
      luma[1][half] = LumaWords(LumaSum4<BPP>(a1), LumaSum4<BPP>(b1));
      Chroma8<BPP>(a0, a1, b0, b1, &uv[half], &uv[2 + half]);
    }
    StoreLuma32(y0 + x, luma[0][0], luma[0][1]);
    StoreLuma32(y1 + x, luma[1][0], luma[1][1]);
    StoreChroma16(cb + x / 2, cr + x / 2, uv[0], uv[1], uv[2], uv[3]);
  }
  return x;
}

// ---- The 512-bit step for 4-byte pixels ----
// Processors with AVX-512 BW run the 32-pixel step's arithmetic on 64
// pixels of each row at once: every operation works within 128-bit lanes,
// so only the final permutes differ. The AVX build compiles these few
// functions for AVX-512 and calls them where the processor has it; the
// 32-pixel step finishes the rows.
#define PIXOLT_WIDE __attribute__((target("avx512f,avx512bw")))
// GCC 12's AVX-512 headers start some results from a self-initialised
// "undefined" vector, which its own flow analysis then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
using Vec512 = __m512i;

inline bool WideVectors() {
  static const bool wide = [] {
    uint64_t mask = 0;
    return QueryCpuFeatures(&mask) == 0 && (mask & kCpuAvx512Bw) != 0;
  }();
  return wide;
}

PIXOLT_WIDE inline Vec512 LaneBytes(const __m128i& pattern) { return _mm512_broadcast_i32x4(pattern); }
PIXOLT_WIDE inline Vec512 Pair16W(int a, int b) {
  return _mm512_set1_epi32(static_cast<int>((static_cast<uint32_t>(b) << 16) | (a & 0xffff)));
}
// LumaSum4 on 16 pixels.
PIXOLT_WIDE inline Vec512 LumaSum4W(Vec512 v) {
  const Vec512 bgrg =
      _mm512_shuffle_epi8(v, LaneBytes(_mm_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13)));
  const Vec512 bytes = _mm512_set1_epi32(
      static_cast<int>(static_cast<uint8_t>(kYByteB) | (static_cast<uint32_t>(static_cast<uint8_t>(kYByteG0)) << 8) |
                       (static_cast<uint32_t>(static_cast<uint8_t>(kYByteR)) << 16) |
                       (static_cast<uint32_t>(static_cast<uint8_t>(kYByteG1)) << 24)));
  return _mm512_madd_epi16(_mm512_maddubs_epi16(bgrg, bytes), Pair16W(4 * kYWord0, 4 * kYWord1));
}
PIXOLT_WIDE inline Vec512 HighWordsW(Vec512 a, Vec512 b) {
  return _mm512_mask_blend_epi16(0xAAAAAAAAu, _mm512_srli_epi32(a, 16), b);
}
PIXOLT_WIDE inline Vec512 LumaWordsW(Vec512 a, Vec512 b) {
  return _mm512_avg_epu16(HighWordsW(a, b), _mm512_set1_epi16(32));
}
PIXOLT_WIDE inline Vec512 PackRunsW(Vec512 ab, Vec512 cd) {
  return _mm512_shuffle_epi8(_mm512_packus_epi16(ab, cd),
                             LaneBytes(_mm_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15)));
}
// 64 Y bytes from the LumaWordsW of loads 0, 1 and of 2, 3: lane k holds
// the four-pixel runs at 4k of each load; one permute puts them in order.
PIXOLT_WIDE inline void StoreLuma64(uint8_t* d, Vec512 ab, Vec512 cd) {
  const Vec512 order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  _mm512_storeu_si512(d, _mm512_permutexvar_epi32(order, PackRunsW(ab, cd)));
}
PIXOLT_WIDE inline Vec512 PairSums16(Vec512 v) {
  const Vec512 pairs =
      _mm512_shuffle_epi8(v, LaneBytes(_mm_setr_epi8(0, 4, 2, 6, 1, 5, -1, -1, 8, 12, 10, 14, 9, 13, -1, -1)));
  return _mm512_maddubs_epi16(pairs, _mm512_set1_epi8(1));
}
PIXOLT_WIDE inline Vec512 DwordsW(Vec512 a, Vec512 b, int odd) {
  const __m512 fa = _mm512_castsi512_ps(a), fb = _mm512_castsi512_ps(b);
  return _mm512_castps_si512(odd ? _mm512_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))
                                 : _mm512_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
}
// Chroma8 on 16 blocks: loads a and b of the top row (a0, b0) and of the
// bottom row (a1, b1). Lane k holds blocks 2k, 2k + 1 of a, then of b.
PIXOLT_WIDE inline void Chroma16(Vec512 a0, Vec512 a1, Vec512 b0, Vec512 b1, Vec512* u, Vec512* v) {
  const Vec512 a = _mm512_add_epi16(PairSums16(a0), PairSums16(a1));
  const Vec512 b = _mm512_add_epi16(PairSums16(b0), PairSums16(b1));
  const Vec512 br = DwordsW(a, b, 0);
  const Vec512 g = _mm512_or_si512(DwordsW(a, b, 1), _mm512_set1_epi32(kCBiasWord << 16));
  *u = _mm512_add_epi32(_mm512_madd_epi16(br, Pair16W(2 * kUB, -2 * kUR)),
                        _mm512_madd_epi16(g, Pair16W(-2 * kUG, 2 * 257)));
  *v = _mm512_add_epi32(_mm512_madd_epi16(br, Pair16W(-2 * kVB, 2 * kVR)),
                        _mm512_madd_epi16(g, Pair16W(-2 * kVG, 2 * 257)));
}
// 32 Cb and 32 Cr bytes from the Chroma16 results of loads 0, 1 and 2, 3.
// After the pack and the run shuffle, lane k holds the 16-bit block pairs
// k, 4 + k, 8 + k, 12 + k of Cb, then the same of Cr; one word permute
// puts Cb in order in the low half and Cr in the high half.
PIXOLT_WIDE inline void StoreChroma32(uint8_t* u, uint8_t* v, Vec512 u01, Vec512 u23, Vec512 v01, Vec512 v23) {
  alignas(64) static const uint16_t kOrder[32] = {0, 8,  16, 24, 1, 9,  17, 25, 2, 10, 18, 26, 3, 11, 19, 27,
                                                  4, 12, 20, 28, 5, 13, 21, 29, 6, 14, 22, 30, 7, 15, 23, 31};
  const Vec512 bytes =
      _mm512_permutexvar_epi16(_mm512_load_si512(kOrder), PackRunsW(HighWordsW(u01, u23), HighWordsW(v01, v23)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(u), _mm512_castsi512_si256(bytes));
  const Vec512 high = _mm512_shuffle_i64x2(bytes, bytes, _MM_SHUFFLE(3, 2, 3, 2));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(v), _mm512_castsi512_si256(high));
}
// Two rows of B,G,R,x pixels, 64 a step. Returns the first pixel not done.
PIXOLT_WIDE int BgraRows64(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr,
                           int width) {
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    const uint8_t* p0 = s0 + 4 * x;
    const uint8_t* p1 = s1 + 4 * x;
    PrefetchRows(p0, p1, 256);
    Vec512 t[4], b[4];
    for (int i = 0; i < 4; ++i) {
      t[i] = _mm512_loadu_si512(p0 + 64 * i);
      b[i] = _mm512_loadu_si512(p1 + 64 * i);
    }
    StoreLuma64(y0 + x, LumaWordsW(LumaSum4W(t[0]), LumaSum4W(t[1])), LumaWordsW(LumaSum4W(t[2]), LumaSum4W(t[3])));
    StoreLuma64(y1 + x, LumaWordsW(LumaSum4W(b[0]), LumaSum4W(b[1])), LumaWordsW(LumaSum4W(b[2]), LumaSum4W(b[3])));
    Vec512 u01, v01, u23, v23;
    Chroma16(t[0], b[0], t[1], b[1], &u01, &v01);
    Chroma16(t[2], b[2], t[3], b[3], &u23, &v23);
    StoreChroma32(cb + x / 2, cr + x / 2, u01, u23, v01, v23);
  }
  return x;
}
#pragma GCC diagnostic pop
#undef PIXOLT_WIDE
#endif

// Two rows of B,G,R(,x) pixels to Y and the chroma of their 2x2 blocks,
// 2*kPix pixels a step; returns the first pixel not done (even).
template <int BPP>
inline int BgrRowsToI420Vec(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr,
                            int width) {
  int x = 0;
#if PIXOLT_COLUMN == 2
  if (BPP == 4 && WideVectors()) x = BgraRows64(s0, s1, y0, y1, cb, cr, width);
  x += BgrRows32<BPP>(s0 + BPP * x, s1 + BPP * x, y0 + x, y1 + x, cb + x / 2, cr + x / 2, width - x);
#endif
  for (; x + 2 * kPix + kSparePixels<BPP> <= width; x += 2 * kPix) {
    const VecI a0 = LoadPx<BPP>(s0 + BPP * x), b0 = LoadPx<BPP>(s0 + BPP * (x + kPix));
    const VecI a1 = LoadPx<BPP>(s1 + BPP * x), b1 = LoadPx<BPP>(s1 + BPP * (x + kPix));
    StoreY(y0 + x, LumaOf(a0), LumaOf(b0));
    StoreY(y1 + x, LumaOf(a1), LumaOf(b1));
    VecI ua, va, ub, vb;
    ChromaOf(a0, a1, &ua, &va);
    ChromaOf(b0, b1, &ub, &vb);
    StoreC(cb + x / 2, ua, ub);
    StoreC(cr + x / 2, va, vb);
  }
  return x;
}

// The last n pixels of a pair of rows, where a vector step cannot reach in
// place (fewer than a step, or too close to the row end for a 3-byte load's
// over-read), go through zero-padded copies, so no row ends in a scalar
// loop. `rows(t0, t1, ty0, ty1, tc0, tc1, m)` converts the copies, m being n
// rounded up to whole steps; then n luma bytes of each row and `chroma`
// bytes of each chroma row are copied out (c1 null: one chroma row). The
// vector rows compute the same bytes as the plain rule on the real pixels.
template <int BPP, class Rows>
inline void ThroughPaddedCopies(const uint8_t* s0, const uint8_t* s1, int n, uint8_t* y0, uint8_t* y1, uint8_t* c0,
                                uint8_t* c1, int chroma, const Rows& rows) {
  constexpr int kCap = 4 * kPix;  // a tail is below 2 * kPix + kSparePixels
  const int m = (n + 2 * kPix - 1) & ~(2 * kPix - 1);
  alignas(32) uint8_t t0[BPP * (kCap + 2)] = {}, t1[BPP * (kCap + 2)] = {};
  alignas(32) uint8_t ty0[kCap], ty1[kCap], tc0[kCap], tc1[kCap];
  memcpy(t0, s0, static_cast<size_t>(BPP * n));
  memcpy(t1, s1, static_cast<size_t>(BPP * n));
  rows(t0, t1, ty0, ty1, tc0, tc1, m);
  memcpy(y0, ty0, static_cast<size_t>(n));
  memcpy(y1, ty1, static_cast<size_t>(n));
  memcpy(c0, tc0, static_cast<size_t>(chroma));
  if (c1 != nullptr) memcpy(c1, tc1, static_cast<size_t>(chroma));
}

// Widens 3-byte pixels to 4-byte ones (fourth byte 0).
inline void WidenC3(const uint8_t* s, uint8_t* d, int n) {
  for (int x = 0; x < n; ++x) {
    const uint32_t v = s[3 * x] | (s[3 * x + 1] << 8) | (static_cast<uint32_t>(s[3 * x + 2]) << 16);
    memcpy(d + 4 * x, &v, 4);
  }
}

// A whole pair of rows in pixels of BPP bytes as the vector rows load them:
// the vector rows where they reach, the rest through padded copies.
template <int BPP>
inline void BgrRowPairToI420Vec(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                                uint8_t* cr, int width) {
  const int from = BgrRowsToI420Vec<BPP>(s0, s1, y0, y1, cb, cr, width);
  if (from == width) return;
  ThroughPaddedCopies<BPP>(
      s0 + BPP * from, s1 + BPP * from, width - from, y0 + from, y1 + from, cb + from / 2, cr + from / 2,
      (width - from) / 2,
      [](const uint8_t* t0, const uint8_t* t1, uint8_t* ty0, uint8_t* ty1, uint8_t* tu, uint8_t* tv, int m) {
        BgrRowsToI420Vec<BPP>(t0, t1, ty0, ty1, tu, tv, m + kSparePixels<BPP>);
      });
}

// Two rows of pixels (x = 0 .. n-1) widened from 3 to 4 bytes a chunk at a
// time, each chunk small enough to stay in the first cache level, then
// converted as 4-byte pixels.
template <class Rows>
inline void ThroughWidenedChunks(const uint8_t* s0, const uint8_t* s1, int n, const Rows& rows) {
  constexpr int kChunk = 256;
  alignas(64) uint8_t w0[4 * kChunk], w1[4 * kChunk];
  for (int x = 0; x < n; x += kChunk) {
    const int k = MinI(kChunk, n - x);
    WidenC3(s0 + 3 * x, w0, k);
    WidenC3(s1 + 3 * x, w1, k);
    rows(w0, w1, x, k);
  }
}

// ---- The row kernels of this build ----
// The plane loops below read the same in every build; which row kernel
// runs is chosen here. Each converts a whole pair of rows. The baseline has
// no byte shuffle, so its 3-byte rows go through widened chunks.

// A pair of B,G,R(,x) rows to two rows of Y and one of Cb and of Cr.
template <int BPP>
inline void BgrRowPairToI420(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr,
                             int width) {
#if PIXOLT_COLUMN == 0
  if (BPP == 3) {
    ThroughWidenedChunks(s0, s1, width, [&](const uint8_t* w0, const uint8_t* w1, int x, int k) {
      BgrRowPairToI420Vec<4>(w0, w1, y0 + x, y1 + x, cb + x / 2, cr + x / 2, k);
    });
    return;
  }
  BgrRowPairToI420Vec<4>(s0, s1, y0, y1, cb, cr, width);
#else
  BgrRowPairToI420Vec<BPP>(s0, s1, y0, y1, cb, cr, width);
#endif
}
}  // namespace

void CopyBytes(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int bytes, int height) {
  if (srcStep == bytes && dstStep == bytes) {
    CopyRun(dst, src, static_cast<size_t>(bytes) * height);
    return;
  }
  for (int y = 0; y < height; ++y)
    CopyRun(dst + static_cast<ptrdiff_t>(y) * dstStep, src + static_cast<ptrdiff_t>(y) * srcStep,
            static_cast<size_t>(bytes));
}

void SetC3(const uint8_t* pixel, uint8_t* dst, int dstStep, int width, int height) {
  uint8_t pattern[48];
  for (int i = 0; i < 48; ++i) pattern[i] = pixel[i % 3];
  for (int y = 0; y < height; ++y) {
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
    size_t n = static_cast<size_t>(width) * 3;
    while (n >= 48) {
      memcpy(d, pattern, 48);
      d += 48;
      n -= 48;
    }
    memcpy(d, pattern, n);
  }
}

void SetC4(const uint8_t* pixel, uint8_t* dst, int dstStep, int width, int height) {
  uint32_t v;
  memcpy(&v, pixel, 4);
  for (int y = 0; y < height; ++y) {
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
    for (int x = 0; x < width; ++x) memcpy(d + 4 * x, &v, 4);
  }
}

void SetAC4(const uint8_t* pixel, uint8_t* dst, int dstStep, int width, int height) {
  const uint32_t v = pixel[0] | (pixel[1] << 8) | (static_cast<uint32_t>(pixel[2]) << 16);
  for (int y = 0; y < height; ++y) {
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
    for (int x = 0; x < width; ++x) {
      uint32_t p;
      memcpy(&p, d + 4 * x, 4);
      p = (p & 0xff000000u) | v;
      memcpy(d + 4 * x, &p, 4);
    }
  }
}

namespace {

template <int BPP>
void ReverseRow(uint8_t* row, int width) {
  uint8_t t[BPP];
  for (int a = 0, b = width - 1; a < b; ++a, --b) {
    memcpy(t, row + a * BPP, BPP);
    memcpy(row + a * BPP, row + b * BPP, BPP);
    memcpy(row + b * BPP, t, BPP);
  }
}

void SwapRows(uint8_t* a, uint8_t* b, size_t bytes) {
  uint8_t t[256];
  while (bytes > 0) {
    const size_t n = bytes < 256 ? bytes : 256;
    memcpy(t, a, n);
    memcpy(a, b, n);
    memcpy(b, t, n);
    a += n;
    b += n;
    bytes -= n;
  }
}

// flip: bit 0 reverses the rows, bit 1 the columns. Rows must not overlap.
template <int BPP>
void Mirror(uint8_t* buffer, int step, int width, int height, int flip) {
  if (flip & 1) {
    const size_t rowBytes = static_cast<size_t>(width) * BPP;
    for (int a = 0, b = height - 1; a < b; ++a, --b)
      SwapRows(buffer + static_cast<ptrdiff_t>(a) * step, buffer + static_cast<ptrdiff_t>(b) * step, rowBytes);
  }
  if (flip & 2) {
    for (int y = 0; y < height; ++y) ReverseRow<BPP>(buffer + static_cast<ptrdiff_t>(y) * step, width);
  }
}

}  // namespace

void MirrorC3(uint8_t* buffer, int step, int width, int height, int flip) {
  Mirror<3>(buffer, step, width, height, flip);
}
void MirrorC4(uint8_t* buffer, int step, int width, int height, int flip) {
  Mirror<4>(buffer, step, width, height, flip);
}

// turn: 1 a quarter clockwise, 2 a half, 3 a quarter counter-clockwise.
void RotateC3(const uint8_t* src, int srcStep, int width, int height, uint8_t* dst, int dstStep, int turn) {
  if (turn == 2) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(height - 1 - y) * srcStep;
      uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
      for (int x = 0; x < width; ++x) memcpy(d + 3 * x, s + 3 * (width - 1 - x), 3);
    }
    return;
  }
  // Destination is height wide and width high; walk it in tiles so both
  // images are read and written in cache-sized pieces.
  const int dw = height, dh = width;
  constexpr int kTile = 32;
  for (int ty = 0; ty < dh; ty += kTile) {
    for (int tx = 0; tx < dw; tx += kTile) {
      for (int y = ty; y < MinI(ty + kTile, dh); ++y) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
        for (int x = tx; x < MinI(tx + kTile, dw); ++x) {
          // right: (x, y) <- (y, h-1-x); left: (x, y) <- (w-1-y, x)
          const int sx = turn == 1 ? y : width - 1 - y;
          const int sy = turn == 1 ? height - 1 - x : x;
          memcpy(d + 3 * x, src + static_cast<ptrdiff_t>(sy) * srcStep + 3 * sx, 3);
        }
      }
    }
  }
}

namespace {

// One row of 4-byte pixels to 3-byte ones in the order o0, o1, o2.
inline void C4ToC3Row(const uint8_t* s, uint8_t* d, int width, int o0, int o1, int o2) {
  int x = 0;
#if PIXOLT_COLUMN == 2
  // 32 pixels in, 96 bytes out in three whole stores: a shuffle packs
  // each lane's four pixels into its first three dwords, and one dword
  // permute per store gathers the six dwords of each load where they
  // belong.
  const __m256i idx8 = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(static_cast<char>(o0), static_cast<char>(o1), static_cast<char>(o2), static_cast<char>(4 + o0),
                    static_cast<char>(4 + o1), static_cast<char>(4 + o2), static_cast<char>(8 + o0),
                    static_cast<char>(8 + o1), static_cast<char>(8 + o2), static_cast<char>(12 + o0),
                    static_cast<char>(12 + o1), static_cast<char>(12 + o2), -1, -1, -1, -1));
  const __m256i pa = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0), pb0 = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1);
  const __m256i pb1 = _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 0), pc1 = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 2, 4);
  const __m256i pc2 = _mm256_setr_epi32(5, 6, 0, 0, 0, 0, 0, 0), pd2 = _mm256_setr_epi32(0, 0, 0, 1, 2, 4, 5, 6);
  for (; x + 32 <= width; x += 32) {
    const uint8_t* p = s + 4 * x;
    const __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), idx8);
    const __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), idx8);
    const __m256i c = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64)), idx8);
    const __m256i e = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96)), idx8);
    __m256i* q = reinterpret_cast<__m256i*>(d + 3 * x);
    _mm256_storeu_si256(
        q, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, pa), _mm256_permutevar8x32_epi32(b, pb0), 0xC0));
    _mm256_storeu_si256(
        q + 1, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(b, pb1), _mm256_permutevar8x32_epi32(c, pc1), 0xF0));
    _mm256_storeu_si256(
        q + 2, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(c, pc2), _mm256_permutevar8x32_epi32(e, pd2), 0xFC));
  }
#endif
#if PIXOLT_COLUMN >= 1
  // Sixteen pixels in, 48 bytes out, by byte shuffles.
  const __m128i idx =
      _mm_setr_epi8(static_cast<char>(o0), static_cast<char>(o1), static_cast<char>(o2), static_cast<char>(4 + o0),
                    static_cast<char>(4 + o1), static_cast<char>(4 + o2), static_cast<char>(8 + o0),
                    static_cast<char>(8 + o1), static_cast<char>(8 + o2), static_cast<char>(12 + o0),
                    static_cast<char>(12 + o1), static_cast<char>(12 + o2), -1, -1, -1, -1);
  for (; x + 18 <= width; x += 16) {
    // Each quarter yields 12 bytes; the four stores overlap by 4 bytes and
    // the last writes 4 bytes past the 16 pixels, into the next two
    // pixels, which are rewritten later (x + 18 <= width keeps it inside
    // the row).
    for (int q = 0; q < 4; ++q) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * (x + 4 * q)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * (x + 4 * q)), _mm_shuffle_epi8(v, idx));
    }
  }
#endif
  for (; x < width; ++x) {
    const uint8_t* p = s + 4 * x;
    uint8_t* q = d + 3 * x;
    q[0] = p[o0];
    q[1] = p[o1];
    q[2] = p[o2];
  }
}

}  // namespace

void C4ToC3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height, const int32_t* order) {
  for (int y = 0; y < height; ++y) {
    C4ToC3Row(src + static_cast<ptrdiff_t>(y) * srcStep, dst + static_cast<ptrdiff_t>(y) * dstStep, width, order[0],
              order[1], order[2]);
  }
}

void C3ToAC4(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStep;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
    for (int x = 0; x < width; ++x) memcpy(d + 4 * x, s + 3 * x, 3);
  }
}

void SwapRBC3(uint8_t* buffer, int step, int width, int height) {
  for (int y = 0; y < height; ++y) {
    uint8_t* p = buffer + static_cast<ptrdiff_t>(y) * step;
    for (int x = 0; x < width; ++x) {
      const uint8_t t = p[3 * x];
      p[3 * x] = p[3 * x + 2];
      p[3 * x + 2] = t;
    }
  }
}

namespace {

template <int BPP>
void BgrToI420(const uint8_t* src, int srcStep, uint8_t* y, int yStep, uint8_t* cb, int cbStep, uint8_t* cr, int crStep,
               int width, int height) {
  const auto at = [](auto* plane, int step, int row) { return plane + static_cast<ptrdiff_t>(row) * step; };
  int r = 0;
  for (; r + 1 < height; r += 2) {
    BgrRowPairToI420<BPP>(at(src, srcStep, r), at(src, srcStep, r + 1), at(y, yStep, r), at(y, yStep, r + 1),
                          at(cb, cbStep, r / 2), at(cr, crStep, r / 2), width);
  }
  // An odd last row has luma only.
  if (r < height) {
    BgrRowsToI420C<BPP>(at(src, srcStep, r), nullptr, at(y, yStep, r), nullptr, nullptr, nullptr, 0, width);
  }
}

}  // namespace

void BGRToI420(const uint8_t* src, int srcStep, uint8_t* y, int yStep, uint8_t* cb, int cbStep, uint8_t* cr, int crStep,
               int width, int height) {
  BgrToI420<3>(src, srcStep, y, yStep, cb, cbStep, cr, crStep, width, height);
}

void BGRAToI420(const uint8_t* src, int srcStep, uint8_t* y, int yStep, uint8_t* cb, int cbStep, uint8_t* cr,
                int crStep, int width, int height) {
  BgrToI420<4>(src, srcStep, y, yStep, cb, cbStep, cr, crStep, width, height);
}

namespace {

// One row of Cb and one of Cr to one row of Cb, Cr pairs.
inline void InterleaveUVRow(const uint8_t* a, const uint8_t* b, uint8_t* d, int pairs) {
  int x = 0;
#if PIXOLT_COLUMN == 2
  for (; x + 32 <= pairs; x += 32) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
    const __m256i lo = _mm256_unpacklo_epi8(va, vb), hi = _mm256_unpackhi_epi8(va, vb);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * x), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * x + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
#endif
  for (; x + 16 <= pairs; x += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x), _mm_unpacklo_epi8(va, vb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x + 16), _mm_unpackhi_epi8(va, vb));
  }
  for (; x < pairs; ++x) {
    d[2 * x] = a[x];
    d[2 * x + 1] = b[x];
  }
}

}  // namespace

void InterleaveUV(const uint8_t* u, int uStep, const uint8_t* v, int vStep, uint8_t* dst, int dstStep, int pairs,
                  int height) {
  for (int r = 0; r < height; ++r) {
    InterleaveUVRow(u + static_cast<ptrdiff_t>(r) * uStep, v + static_cast<ptrdiff_t>(r) * vStep,
                    dst + static_cast<ptrdiff_t>(r) * dstStep, pairs);
  }
}

namespace {

// One row of Cb, Cr pairs to one row of Cb and one of Cr.
inline void DeinterleaveUVRow(const uint8_t* s, uint8_t* a, uint8_t* b, int pairs) {
  int x = 0;
  // Even bytes by mask, odd ones by shift, both narrowed by one pack.
#if PIXOLT_COLUMN == 2
  const __m256i low = _mm256_set1_epi16(0xff);
  for (; x + 32 <= pairs; x += 32) {
    const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * x));
    const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * x + 32));
    const __m256i even = _mm256_packus_epi16(_mm256_and_si256(p0, low), _mm256_and_si256(p1, low));
    const __m256i odd = _mm256_packus_epi16(_mm256_srli_epi16(p0, 8), _mm256_srli_epi16(p1, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + x), _mm256_permute4x64_epi64(even, 0xD8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + x), _mm256_permute4x64_epi64(odd, 0xD8));
  }
#endif
  const __m128i low16 = _mm_set1_epi16(0xff);
  for (; x + 16 <= pairs; x += 16) {
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + x),
                     _mm_packus_epi16(_mm_and_si128(p0, low16), _mm_and_si128(p1, low16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), _mm_packus_epi16(_mm_srli_epi16(p0, 8), _mm_srli_epi16(p1, 8)));
  }
  for (; x < pairs; ++x) {
    a[x] = s[2 * x];
    b[x] = s[2 * x + 1];
  }
}

}  // namespace

void DeinterleaveUV(const uint8_t* src, int srcStep, uint8_t* u, int uStep, uint8_t* v, int vStep, int pairs,
                    int height) {
  for (int r = 0; r < height; ++r) {
    DeinterleaveUVRow(src + static_cast<ptrdiff_t>(r) * srcStep, u + static_cast<ptrdiff_t>(r) * uStep,
                      v + static_cast<ptrdiff_t>(r) * vStep, pairs);
  }
}

void I422ToYUY2(const uint8_t* y, int yStep, const uint8_t* u, int uStep, const uint8_t* v, int vStep, uint8_t* dst,
                int dstStep, int width, int height) {
  for (int r = 0; r < height; ++r) {
    const uint8_t* py = y + static_cast<ptrdiff_t>(r) * yStep;
    const uint8_t* pu = u + static_cast<ptrdiff_t>(r) * uStep;
    const uint8_t* pv = v + static_cast<ptrdiff_t>(r) * vStep;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
    for (int x = 0; x < width / 2; ++x) {
      d[4 * x] = py[2 * x];
      d[4 * x + 1] = pu[x];
      d[4 * x + 2] = py[2 * x + 1];
      d[4 * x + 3] = pv[x];
    }
  }
}

void YUY2ToI422(const uint8_t* src, int srcStep, uint8_t* y, int yStep, uint8_t* u, int uStep, uint8_t* v, int vStep,
                int width, int height) {
  for (int r = 0; r < height; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcStep;
    uint8_t* py = y + static_cast<ptrdiff_t>(r) * yStep;
    uint8_t* pu = u + static_cast<ptrdiff_t>(r) * uStep;
    uint8_t* pv = v + static_cast<ptrdiff_t>(r) * vStep;
    for (int x = 0; x < width / 2; ++x) {
      py[2 * x] = s[4 * x];
      pu[x] = s[4 * x + 1];
      py[2 * x + 1] = s[4 * x + 2];
      pv[x] = s[4 * x + 3];
    }
  }
}

// ---- JPEG (JFIF, full range), 16 fraction bits; run on the thread team ----

void BGRToYCbCr444JPEG(const uint8_t* src, int srcStep, uint8_t* y, uint8_t* cb, uint8_t* cr, int dstStep, int width,
                       int height) {
  ParallelFor(height, 8, [=](int, int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcStep;
      const ptrdiff_t o = static_cast<ptrdiff_t>(r) * dstStep;
      for (int x = 0; x < width; ++x) {
        const int b = s[3 * x], g = s[3 * x + 1], rr = s[3 * x + 2];
        y[o + x] = static_cast<uint8_t>((19595 * rr + 38470 * g + 7471 * b + 32768) >> 16);
        cb[o + x] = Clamp255((-11059 * rr - 21709 * g + 32768 * b + (128 << 16) + 32768) >> 16);
        cr[o + x] = Clamp255((32768 * rr - 27439 * g - 5329 * b + (128 << 16) + 32768) >> 16);
      }
    }
  });
}

namespace {

// One row of Y with chroma rows at horizontal shift cx (0 or 1) to B,G,R(,A).
inline void YuvRow(const uint8_t* py, const uint8_t* pu, const uint8_t* pv, int cx, uint8_t* d, int width,
                   const YuvToRgbMatrix& m, int channels, uint8_t alpha) {
  for (int x = 0; x < width; ++x) {
    const int c = x >> cx;
    const int yy = m.yMul * (py[x] - m.yOffset) + 32768;
    const int u = pu[c] - 128, v = pv[c] - 128;
    uint8_t* q = d + x * channels;
    q[0] = Clamp255((yy + m.bCb * u) >> 16);
    q[1] = Clamp255((yy - m.gCb * u - m.gCr * v) >> 16);
    q[2] = Clamp255((yy + m.rCr * v) >> 16);
    if (channels == 4) q[3] = alpha;
  }
}

constexpr YuvToRgbMatrix kJfif = {65536, 0, 91881, 22554, 46802, 116130};

}  // namespace

// Chroma planes are subsampled by 1 << shift; the last odd column and row
// reuse the last chroma sample (the caller sized the planes by halving down).
void YCbCrToBGRJPEG(const uint8_t* y, int yStep, const uint8_t* cb, int cbStep, const uint8_t* cr, int crStep,
                    uint8_t* dst, int dstStep, int width, int height, int chromaShiftX, int chromaShiftY) {
  ParallelFor(height, 8, [=](int, int r0, int r1) {
    const int cw = width >> chromaShiftX, ch = height >> chromaShiftY;
    for (int r = r0; r < r1; ++r) {
      const int cRow = MinI(r >> chromaShiftY, ch - 1);
      const uint8_t* pu = cb + static_cast<ptrdiff_t>(cRow) * cbStep;
      const uint8_t* pv = cr + static_cast<ptrdiff_t>(cRow) * crStep;
      const uint8_t* py = y + static_cast<ptrdiff_t>(r) * yStep;
      uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
      const int even = MinI(width, cw << chromaShiftX);
      YuvRow(py, pu, pv, chromaShiftX, d, even, kJfif, 3, 0);
      for (int x = even; x < width; ++x) YuvRow(py + x, pu + cw - 1, pv + cw - 1, 0, d + 3 * x, 1, kJfif, 3, 0);
    }
  });
}

void GrayToBGR(const uint8_t* y, int yStep, uint8_t* dst, int dstStep, int width, int height) {
  ParallelFor(height, 8, [=](int, int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const uint8_t* s = y + static_cast<ptrdiff_t>(r) * yStep;
      uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
      for (int x = 0; x < width; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
    }
  });
}

// Triangular up-sampling; samples beyond the edges repeat the edge sample.
void SampleUpH2V1(const uint8_t* src, int srcStep, int width, int height, uint8_t* dst, int dstStep) {
  ParallelFor(height, 8, [=](int, int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcStep;
      uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
      for (int i = 0; i < width; ++i) {
        const int c3 = 3 * s[i];
        d[2 * i] = static_cast<uint8_t>((c3 + s[MaxI(i - 1, 0)] + 1) >> 2);
        d[2 * i + 1] = static_cast<uint8_t>((c3 + s[MinI(i + 1, width - 1)] + 2) >> 2);
      }
    }
  });
}

// The caller keeps 2 * height (the output rows) within int.
void SampleUpH2V2(const uint8_t* src, int srcStep, int width, int height, uint8_t* dst, int dstStep) {
  ParallelFor(2 * height, 8, [=](int, int r0, int r1) {
    // Column sums of one output row, with one repeated sample at each end.
    int sums[258];
    for (int r = r0; r < r1; ++r) {
      const int near = r >> 1;
      const int other = (r & 1) ? MinI(near + 1, height - 1) : MaxI(near - 1, 0);
      const uint8_t* a = src + static_cast<ptrdiff_t>(near) * srcStep;
      const uint8_t* b = src + static_cast<ptrdiff_t>(other) * srcStep;
      uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
      for (int i0 = 0; i0 < width; i0 += 256) {
        const int n = MinI(256, width - i0);
        for (int k = -1; k <= n; ++k) {
          const int i = MinI(MaxI(i0 + k, 0), width - 1);
          sums[k + 1] = 3 * a[i] + b[i];
        }
        for (int k = 0; k < n; ++k) {
          const int c3 = 3 * sums[k + 1];
          d[2 * (i0 + k)] = static_cast<uint8_t>((c3 + sums[k] + 8) >> 4);
          d[2 * (i0 + k) + 1] = static_cast<uint8_t>((c3 + sums[k + 2] + 7) >> 4);
        }
      }
    }
  });
}

// Averages of horizontal pairs (w/2 by h) and of 2x2 blocks (w/2 by h/2).
void SampleDownH2V1(const uint8_t* src, int srcStep, int width, int height, uint8_t* dst, int dstStep) {
  ParallelFor(height, 8, [=](int, int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcStep;
      uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
      for (int i = 0; i < width / 2; ++i) d[i] = static_cast<uint8_t>((s[2 * i] + s[2 * i + 1] + 1) >> 1);
    }
  });
}

void SampleDownH2V2(const uint8_t* src, int srcStep, int width, int height, uint8_t* dst, int dstStep) {
  ParallelFor(height / 2, 4, [=](int, int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const uint8_t* a = src + static_cast<ptrdiff_t>(2 * r) * srcStep;
      const uint8_t* b = a + srcStep;
      uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
      for (int i = 0; i < width / 2; ++i)
        d[i] = static_cast<uint8_t>((a[2 * i] + a[2 * i + 1] + b[2 * i] + b[2 * i + 1] + 2) >> 2);
    }
  });
}

// ---- YCbCr to RGB with a given matrix (not threaded) ----

void YUY2ToBGR(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
               const YuvToRgbMatrix* m, int channels, uint8_t alpha) {
  uint8_t ys[256], us[128], vs[128];
  for (int r = 0; r < height; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcStep;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
    for (int x0 = 0; x0 + 1 < width; x0 += 256) {
      const int n = MinI(256, width - x0) & ~1;
      for (int i = 0; i < n / 2; ++i) {
        const uint8_t* p = s + 2 * x0 + 4 * i;
        ys[2 * i] = p[0];
        us[i] = p[1];
        ys[2 * i + 1] = p[2];
        vs[i] = p[3];
      }
      YuvRow(ys, us, vs, 1, d + x0 * channels, n, *m, channels, alpha);
    }
  }
}

void I420ToBGR(const uint8_t* y, int yStep, const uint8_t* u, int uStep, const uint8_t* v, int vStep, uint8_t* dst,
               int dstStep, int width, int height, const YuvToRgbMatrix* m, int channels, uint8_t alpha) {
  const int cw = width / 2, ch = height / 2;
  for (int r = 0; r < height; ++r) {
    const int cRow = MinI(r >> 1, ch - 1);
    const uint8_t* pu = u + static_cast<ptrdiff_t>(cRow) * uStep;
    const uint8_t* pv = v + static_cast<ptrdiff_t>(cRow) * vStep;
    const uint8_t* py = y + static_cast<ptrdiff_t>(r) * yStep;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
    YuvRow(py, pu, pv, 1, d, 2 * cw, *m, channels, alpha);
    if (width & 1)
      YuvRow(py + width - 1, pu + cw - 1, pv + cw - 1, 0, d + (width - 1) * channels, 1, *m, channels, alpha);
  }
}

// ---- Red, green, blue to NV12 in single precision ----
// The column builds of the single-precision conversion (not a slot: the
// baseline entry picks one, see baseline.cpp). Same float operations in the
// same order in every lane as the scalar rule, truncated toward zero.
namespace {

// The rule, in single precision, each step rounded as written and the
// result truncated toward zero: per pixel
//   Y  = 0.257 R + 0.504 G + 0.098 B + 16.5
// and per 2x2 block with the sums rs, gs, bs of its four pixels
//   Cb = (512 - 0.148 rs - 0.291 gs + 0.439 bs) / 4 + 0.5
//   Cr = (512 + 0.439 rs - 0.368 gs - 0.071 bs) / 4 + 0.5

#if PIXOLT_COLUMN == 2
using VecF = __m256;
inline VecF SetF(float v) { return _mm256_set1_ps(v); }
inline VecF MulF(VecF a, VecF b) { return _mm256_mul_ps(a, b); }
inline VecF AddF(VecF a, VecF b) { return _mm256_add_ps(a, b); }
inline VecF SubF(VecF a, VecF b) { return _mm256_sub_ps(a, b); }
inline VecF ToF(VecI v) { return _mm256_cvtepi32_ps(v); }
inline VecI Trunc(VecF v) { return _mm256_cvttps_epi32(v); }
inline VecI And32(VecI v, int m) { return _mm256_and_si256(v, _mm256_set1_epi32(m)); }
inline VecI Srl32(VecI v, int n) { return _mm256_srli_epi32(v, n); }
// Pair sums of two vectors of int32 in pixel order, in block order.
inline VecI PairSums(VecI a, VecI b) { return _mm256_permute4x64_epi64(Hadd32(a, b), 0xD8); }
#else
using VecF = __m128;
inline VecF SetF(float v) { return _mm_set1_ps(v); }
inline VecF MulF(VecF a, VecF b) { return _mm_mul_ps(a, b); }
inline VecF AddF(VecF a, VecF b) { return _mm_add_ps(a, b); }
inline VecF SubF(VecF a, VecF b) { return _mm_sub_ps(a, b); }
inline VecF ToF(VecI v) { return _mm_cvtepi32_ps(v); }
inline VecI Trunc(VecF v) { return _mm_cvttps_epi32(v); }
inline VecI And32(VecI v, int m) { return _mm_and_si128(v, _mm_set1_epi32(m)); }
inline VecI Srl32(VecI v, int n) { return _mm_srli_epi32(v, n); }
inline VecI PairSums(VecI a, VecI b) { return Hadd32(a, b); }
#endif

struct Rgb {
  VecI r, g, b;
};
inline Rgb Split(VecI v) { return {And32(v, 0xff), And32(Srl32(v, 8), 0xff), Srl32(v, 16)}; }
inline VecI LumaF(const Rgb& p) {
  return Trunc(
      AddF(AddF(AddF(MulF(SetF(0.257f), ToF(p.r)), MulF(SetF(0.504f), ToF(p.g))), MulF(SetF(0.098f), ToF(p.b))),
           SetF(16.5f)));
}

// Cb and Cr of the single-precision rule from vectors of block sums.
inline void ChromaF(VecI rsum, VecI gsum, VecI bsum, VecI* cb, VecI* cr) {
  const VecF rs = ToF(rsum), gs = ToF(gsum), bs = ToF(bsum);
  const VecF quarter = SetF(0.25f), half = SetF(0.5f);
  *cb = Trunc(
      AddF(MulF(AddF(SubF(SubF(SetF(512.0f), MulF(SetF(0.148f), rs)), MulF(SetF(0.291f), gs)), MulF(SetF(0.439f), bs)),
                quarter),
           half));
  *cr = Trunc(
      AddF(MulF(SubF(SubF(AddF(SetF(512.0f), MulF(SetF(0.439f), rs)), MulF(SetF(0.368f), gs)), MulF(SetF(0.071f), bs)),
                quarter),
           half));
}

#if PIXOLT_COLUMN == 2
// Eight 3-byte pixels, four per lane, split by three shuffles into the
// int32 red, green and blue vectors of the rule (no mask-and-shift).
inline Rgb LoadRgb3(const uint8_t* p) {
  const __m256i v =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
  const auto pick = [&v](int k) {
    return _mm256_shuffle_epi8(
        v, _mm256_setr_epi8(k, -1, -1, -1, k + 3, -1, -1, -1, k + 6, -1, -1, -1, k + 9, -1, -1, -1, k, -1, -1, -1,
                            k + 3, -1, -1, -1, k + 6, -1, -1, -1, k + 9, -1, -1, -1));
  };
  return {pick(0), pick(1), pick(2)};
}

// Sixteen pixels of two rows from x (3-byte pixels, two spare after them):
// Y into ya, yb (pixel order within lanes as LumaF gives it) and the eight
// blocks' Cb, Cr interleaved in pairs, blocks 0-1 | 2-3 in lo and 4-5 | 6-7
// in hi (Hadd32 leaves the blocks lane by lane; StoreY32 restores the order).
inline void Nv12Half(const uint8_t* w0, const uint8_t* w1, VecI* y0a, VecI* y0b, VecI* y1a, VecI* y1b, VecI* lo,
                     VecI* hi) {
  const Rgb a0 = LoadRgb3(w0), b0 = LoadRgb3(w0 + 24), a1 = LoadRgb3(w1), b1 = LoadRgb3(w1 + 24);
  *y0a = LumaF(a0);
  *y0b = LumaF(b0);
  *y1a = LumaF(a1);
  *y1b = LumaF(b1);
  VecI cb, cr;
  ChromaF(Hadd32(Add32(a0.r, a1.r), Add32(b0.r, b1.r)), Hadd32(Add32(a0.g, a1.g), Add32(b0.g, b1.g)),
          Hadd32(Add32(a0.b, a1.b), Add32(b0.b, b1.b)), &cb, &cr);
  *lo = _mm256_unpacklo_epi32(cb, cr);
  *hi = _mm256_unpackhi_epi32(cb, cr);
}

// 32 pixels of two rows of 3-byte pixels a step (Nv12Rows' contract);
// returns the pixels done.
inline int Nv12Rows32(const uint8_t* w0, const uint8_t* w1, uint8_t* y0, uint8_t* y1, uint8_t* c, int n) {
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    PrefetchRows(w0 + 3 * x, w1 + 3 * x, 96);
    VecI ya[4], yb[4], lo0, hi0, lo1, hi1;
    Nv12Half(w0 + 3 * x, w1 + 3 * x, &ya[0], &ya[1], &yb[0], &yb[1], &lo0, &hi0);
    Nv12Half(w0 + 3 * x + 48, w1 + 3 * x + 48, &ya[2], &ya[3], &yb[2], &yb[3], &lo1, &hi1);
    StoreY32(y0 + x, ya[0], ya[1], ya[2], ya[3]);
    StoreY32(y1 + x, yb[0], yb[1], yb[2], yb[3]);
    StoreY32(c + x, lo0, hi0, lo1, hi1);
  }
  return x;
}
#endif

// Two rows of pixels (x = 0 .. n-1, n a multiple of 2*kPix; 3-byte rows
// need kSparePixels more).
template <int BPP>
inline void Nv12Rows(const uint8_t* w0, const uint8_t* w1, uint8_t* y0, uint8_t* y1, uint8_t* c, int n) {
  int from = 0;
#if PIXOLT_COLUMN == 2
  if (BPP == 3) from = Nv12Rows32(w0, w1, y0, y1, c, n);
#endif
  for (int x = from; x < n; x += 2 * kPix) {
    const Rgb a0 = Split(LoadPx<BPP>(w0 + BPP * x)), b0 = Split(LoadPx<BPP>(w0 + BPP * (x + kPix)));
    const Rgb a1 = Split(LoadPx<BPP>(w1 + BPP * x)), b1 = Split(LoadPx<BPP>(w1 + BPP * (x + kPix)));
    StoreY(y0 + x, LumaF(a0), LumaF(b0));
    StoreY(y1 + x, LumaF(a1), LumaF(b1));
    VecI cb, cr;
    ChromaF(PairSums(Add32(a0.r, a1.r), Add32(b0.r, b1.r)), PairSums(Add32(a0.g, a1.g), Add32(b0.g, b1.g)),
            PairSums(Add32(a0.b, a1.b), Add32(b0.b, b1.b)), &cb, &cr);
    // Interleave Cb, Cr byte pairs.
#if PIXOLT_COLUMN == 2
    const __m128i cbw = _mm_packs_epi32(_mm256_castsi256_si128(cb), _mm256_extracti128_si256(cb, 1));
    const __m128i crw = _mm_packs_epi32(_mm256_castsi256_si128(cr), _mm256_extracti128_si256(cr, 1));
    const __m128i pairs = _mm_unpacklo_epi8(_mm_packus_epi16(cbw, cbw), _mm_packus_epi16(crw, crw));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c + x), pairs);
#else
    const VecI cbw = _mm_packs_epi32(cb, cb), crw = _mm_packs_epi32(cr, cr);
    const VecI pairs = _mm_unpacklo_epi8(_mm_packus_epi16(cbw, cbw), _mm_packus_epi16(crw, crw));
    memcpy(c + x, &pairs, 8);
#endif
  }
}

// A whole pair of rows (w even) in pixels of BPP bytes: the vector rows
// where they reach, the rest through padded copies.
template <int BPP>
inline void Nv12RowPairVec(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* c, int w) {
  const int x = MaxI(0, w - kSparePixels<BPP>) & ~(2 * kPix - 1);
  Nv12Rows<BPP>(s0, s1, y0, y1, c, x);
  if (x == w) return;
  ThroughPaddedCopies<BPP>(s0 + BPP * x, s1 + BPP * x, w - x, y0 + x, y1 + x, c + x, nullptr, w - x,
                           [](const uint8_t* t0, const uint8_t* t1, uint8_t* ty0, uint8_t* ty1, uint8_t* tc, uint8_t*,
                              int m) { Nv12Rows<BPP>(t0, t1, ty0, ty1, tc, m); });
}

// The row kernel of this build (see BgrRowPairToI420): a pair of 3-byte
// rows to two rows of Y and one of interleaved Cb, Cr.
inline void Nv12RowPair(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* c, int w) {
#if PIXOLT_COLUMN == 0
  ThroughWidenedChunks(s0, s1, w, [&](const uint8_t* w0, const uint8_t* w1, int x, int k) {
    Nv12RowPairVec<4>(w0, w1, y0 + x, y1 + x, c + x, k);
  });
#else
  Nv12RowPairVec<3>(s0, s1, y0, y1, c, w);
#endif
}

}  // namespace

void RgbToNv12(const uint8_t* src, int srcStep, uint8_t* y, int yStep, uint8_t* cbcr, int cbcrStep, int width,
               int height) {
  const int w = width & ~1, h = height & ~1;
  for (int r = 0; r < h; r += 2) {
    const uint8_t* s0 = src + static_cast<ptrdiff_t>(r) * srcStep;
    uint8_t* y0 = y + static_cast<ptrdiff_t>(r) * yStep;
    Nv12RowPair(s0, s0 + srcStep, y0, y0 + yStep, cbcr + static_cast<ptrdiff_t>(r / 2) * cbcrStep, w);
  }
}

}  // namespace PIXOLT_COLUMN_NS
}  // namespace prim
}  // namespace pixolt
