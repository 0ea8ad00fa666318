/*
 * Collects the JPEG kernels currently installed in the primitive slots into one KernelSet, and
 * reports how many processors the codec may use.
 */
#include "pixolt/jpeg/JpegKernelSet.h"

#include "pixolt/primitives/primitives.h"
#include "pixolt/primitives/waterfall.h"

namespace pixolt::jpeg {

KernelSet CurrentKernels() {
  return KernelSet{PIXOLT_CALL(EncodeRow420),
                   PIXOLT_CALL(DecodeHuffman8x8),
                   {PIXOLT_CALL(DequantInv8x8LS), PIXOLT_CALL(DequantInv8x8To4x4LS), PIXOLT_CALL(DequantInv8x8To2x2LS),
                    PIXOLT_CALL(DequantInv8x8To1x1LS)},
                   PIXOLT_CALL(DecodeInverseMcus)};
}

int32_t ProcessorCount() {
  const int n = prim::SystemProcessorCount();
  // A zero or negative system count becomes 1, so callers may divide work by the result.
  return n > 0 ? n : 1;
}

}  // namespace pixolt::jpeg
