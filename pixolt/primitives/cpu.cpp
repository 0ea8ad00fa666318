// The processor's feature mask, from CPUID and XGETBV.
#include <cpuid.h>

#include "pixolt/primitives/waterfall.h"

namespace pixolt {
namespace prim {

namespace {

uint64_t ReadXcr0() {
  uint32_t lo = 0, hi = 0;
  // xgetbv with ECX = 0; spelled as bytes so the baseline build needs no -mxsave.
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

}  // namespace

int QueryCpuFeatures(uint64_t* mask) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return -1;
  uint64_t m = 0;
  if (d & bit_SSE2) m |= kCpuSse2;
  if (c & bit_SSSE3) m |= kCpuSsse3;
  if ((c & bit_SSE4_1) && (c & bit_SSSE3)) m |= kCpuSse41;
  const bool avx = (c & bit_AVX) != 0;
  const bool fma = (c & bit_FMA) != 0;
  const bool osxsave = (c & bit_OSXSAVE) != 0;
  bool avx2 = false, avx512bw = false;
  if (__get_cpuid_max(0, nullptr) >= 7) {
    unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
    __cpuid_count(7, 0, a7, b7, c7, d7);
    avx2 = (b7 & bit_AVX2) != 0;
    avx512bw = (b7 & bit_AVX512F) != 0 && (b7 & bit_AVX512BW) != 0;
  }
  if (avx && avx2 && fma) m |= kCpuAvx;
  // XMM (bit 1) and YMM (bit 2) state enabled by the operating system; for
  // AVX-512 also the mask registers and both halves of the ZMM file (bits 5
  // to 7).
  const uint64_t xcr0 = osxsave ? ReadXcr0() : 0;
  if ((xcr0 & 0x6) == 0x6) m |= kCpuAvxOsState;
  if (avx && avx2 && fma && avx512bw && (xcr0 & 0xe6) == 0xe6) m |= kCpuAvx512Bw;
  *mask = m;
  return 0;
}

}  // namespace prim
}  // namespace pixolt
