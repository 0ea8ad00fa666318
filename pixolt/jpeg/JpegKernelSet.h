// The JPEG kernels as the codec calls them: the entries of the current CPU build.
#pragma once

#include "pixolt/jpeg/JpegKernels.h"

namespace pixolt::jpeg {

struct KernelSet {
  EncodeRow420Fn encodeRow;
  DecodeHuffman8x8Fn decodeBlock;
  DequantInv8x8LSFn inverse[4];       // by scale code: 8x8, 4x4, 2x2, 1x1
  DecodeInverseMcusFn decodeInverse;  // decoding and full-size transforms in one pass
};

// The kernels installed in the primitive slots.
KernelSet CurrentKernels();

// Processors this process may run on (at least 1).
int32_t ProcessorCount();

}  // namespace pixolt::jpeg
