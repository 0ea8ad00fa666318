#pragma once
// Types named by the rows of slots_image.def.
#include <stddef.h>
#include <stdint.h>

namespace pixolt {
namespace prim {

// Fixed-point YCbCr to RGB matrix, 16 fraction bits:
//   R = (yMul (Y - yOffset) + rCr (Cr - 128) + 2^15) >> 16, and so on.
struct YuvToRgbMatrix {
  int32_t yMul;
  int32_t yOffset;
  int32_t rCr;
  int32_t gCb;  // subtracted
  int32_t gCr;  // subtracted
  int32_t bCb;
};

// Groups of 8 destination columns of a 4-byte resize.
enum ResizeGroupKind : uint8_t {
  kAnyGroup = 0,
  kTwoApartGroup = 1,  // columns 2q+1 start two source pixels after columns 2q
  kHalvingGroup = 2,   // column x weighs source columns 2x-1 .. 2x+2 by 1/8, 3/8, 3/8, 1/8
  // Two taps, both weights below 1 << 14 and not negative; columns 4h+k
  // start at most two source pixels after column 4h.
  kNearGroup = 3,
};

// One separable resize, vertical pass first: per destination row the first
// source row of its window and yTaps weights, per destination column the
// first source column and xTaps weights (xTaps is padded with zero weights
// to a multiple of 8 for one channel, of 2 otherwise). Weights have 14
// fraction bits and sum to 1 << 14; windows start inside the source, edges
// are folded in.
struct ResizeJob {
  const uint8_t* src;
  int srcStep;
  int srcWidth;
  int srcHeight;
  uint8_t* dst;
  int dstStep;
  int dstWidth;
  int dstHeight;
  const int32_t* xStart;
  const int16_t* xCoef;
  int xTaps;
  // 4-byte pixels: the weights again, for columns in groups of 8 (xStart
  // runs on to the group's end, reading pixel 0). Per group and weight pair
  // m, four blocks of 16: block q holds (w[2m], w[2m+1]) four times for
  // column 8g+q, then four times for column 8g+q+4 (in a kTwoApartGroup,
  // columns 8g+2q and 8g+2q+1). Null otherwise.
  const int16_t* xPairCoef;
  // 4-byte pixels: per group of 8 columns, one of the kinds below.
  const uint8_t* xGroupKind;
  const int32_t* yStart;
  const int16_t* yCoef;
  int yTaps;
  int16_t* scratch;         // one row block per thread: (srcWidth + xTaps) pixels
  size_t scratchPerThread;  // int16 elements per block
  int scratchBlocks;
};

}  // namespace prim
}  // namespace pixolt
