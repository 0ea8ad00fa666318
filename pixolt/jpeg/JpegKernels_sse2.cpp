#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "pixolt/jpeg/JpegKernelSet.h"
#include "pixolt/jpeg/JpegTables.h"

namespace pixolt::jpeg::sse2 {
#include "pixolt/jpeg/JpegKernels.inl"
}  // namespace pixolt::jpeg::sse2

#include <sched.h>

namespace pixolt::jpeg {

KernelSet CurrentKernels() {
  using namespace sse2;
  return KernelSet{FdctQuantFwd8x8LS, FdctQuantFwd8x8, EncodeHuffman8x8, DecodeHuffman8x8,
                   {DequantInv8x8LS, DequantInv8x8To4x4LS, DequantInv8x8To2x2LS, DequantInv8x8To1x1LS},
                   BGRToYCbCr420MCU};
}

int32_t ProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  return 1;
}

}  // namespace pixolt::jpeg
