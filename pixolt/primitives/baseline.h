#pragma once
// The primitives outside the slot table: one build whatever the processor.
#include <stddef.h>
#include <stdint.h>

#include "pixolt/primitives/primitives.h"

namespace pixolt {
namespace prim {

// Interpolation kinds of the resize primitives.
enum Interpolation : int { kNearest = 1, kLinear = 2, kCubic = 4, kSuper = 8, kLanczos = 16 };

// Work-buffer size of a resize of the whole source to the whole destination
// for `channels` channels; kOk or a size or interpolation error.
int ResizeGetBufSize(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int channels, int interpolation,
                     int* size);
// Lays the filter tables and per-thread scratch of a resize into `buffer`
// (ResizeGetBufSize bytes, same arguments) and fills `job`, apart from the
// image pointers and steps.
void PlanResize(void* buffer, int bufferSize, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int channels,
                int interpolation, ResizeJob* job);
// int16 elements of one vertically filtered source row in a thread's
// scratch block: the row, the padded taps and a full vector beyond it.
inline size_t ResizeScratchRow(size_t srcWidth, size_t xTaps, size_t channels) {
  return ((srcWidth + xTaps + 32) * channels + 15) & ~size_t{15};
}

// Red, green, blue pixels to NV12 in single precision (even part only):
// one entry that runs the best column build for the processor, and the
// builds themselves (same bytes from each).
#define PIXOLT_NV12_DECL                                                                                         \
  void RgbToNv12(const uint8_t* src, int srcStep, uint8_t* y, int yStep, uint8_t* cbcr, int cbcrStep, int width, \
                 int height);
namespace sse2 {
PIXOLT_NV12_DECL
}
namespace sse41 {
PIXOLT_NV12_DECL
}
namespace avx {
PIXOLT_NV12_DECL
}
#undef PIXOLT_NV12_DECL
void RGBToNV12Float(const uint8_t* src, int srcStep, uint8_t* y, int yStep, uint8_t* cbcr, int cbcrStep, int width,
                    int height);

// Copies a 3-byte-pixel image into a larger one at (left, top) and fills the
// rest with `pixel` (three bytes).
void CopyConstBorderC3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int srcWidth, int srcHeight,
                       int dstWidth, int dstHeight, int top, int left, const uint8_t* pixel);

}  // namespace prim
}  // namespace pixolt
