// The primitives with a single build: linear copy and fill, the work-buffer
// pair, the single-precision RGB-to-NV12 conversion and the constant-border
// copy.
#include <stdlib.h>
#include <string.h>

#include "pixolt/primitives/baseline.h"

namespace pixolt {
namespace prim {

void CopyLinear(const uint8_t* src, uint8_t* dst, int length) { memmove(dst, src, static_cast<size_t>(length)); }

void SetLinear(uint8_t value, uint8_t* dst, int length) { memset(dst, value, static_cast<size_t>(length)); }

void* Malloc(int size) {
  if (size <= 0) return nullptr;
  return aligned_alloc(64, (static_cast<size_t>(size) + 63) & ~static_cast<size_t>(63));
}

void Free(void* p) { free(p); }

void RGBToNV12Float(const uint8_t* src, int srcStep, uint8_t* y, int yStep, uint8_t* cbcr, int cbcrStep, int width,
                    int height) {
  const int w = width & ~1, h = height & ~1;
  for (int r = 0; r < h; r += 2) {
    const uint8_t* s0 = src + static_cast<ptrdiff_t>(r) * srcStep;
    const uint8_t* s1 = s0 + srcStep;
    uint8_t* y0 = y + static_cast<ptrdiff_t>(r) * yStep;
    uint8_t* y1 = y0 + yStep;
    uint8_t* c = cbcr + static_cast<ptrdiff_t>(r / 2) * cbcrStep;
    for (int x = 0; x < w; x += 2) {
      const uint8_t* a = s0 + 3 * x;
      const uint8_t* b = s1 + 3 * x;
      y0[x] = static_cast<uint8_t>(0.257f * a[0] + 0.504f * a[1] + 0.098f * a[2] + 16.5f);
      y0[x + 1] = static_cast<uint8_t>(0.257f * a[3] + 0.504f * a[4] + 0.098f * a[5] + 16.5f);
      y1[x] = static_cast<uint8_t>(0.257f * b[0] + 0.504f * b[1] + 0.098f * b[2] + 16.5f);
      y1[x + 1] = static_cast<uint8_t>(0.257f * b[3] + 0.504f * b[4] + 0.098f * b[5] + 16.5f);
      const float rs = static_cast<float>(a[0] + a[3] + b[0] + b[3]);
      const float gs = static_cast<float>(a[1] + a[4] + b[1] + b[4]);
      const float bs = static_cast<float>(a[2] + a[5] + b[2] + b[5]);
      c[x] = static_cast<uint8_t>((512.0f - 0.148f * rs - 0.291f * gs + 0.439f * bs) / 4.0f + 0.5f);
      c[x + 1] = static_cast<uint8_t>((512.0f + 0.439f * rs - 0.368f * gs - 0.071f * bs) / 4.0f + 0.5f);
    }
  }
}

void CopyConstBorderC3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int srcWidth, int srcHeight,
                       int dstWidth, int dstHeight, int top, int left, const uint8_t* pixel) {
  uint8_t pattern[48];
  for (int i = 0; i < 48; ++i) pattern[i] = pixel[i % 3];
  auto fill = [&](uint8_t* d, int pixels) {
    int n = pixels * 3;
    while (n >= 48) {
      memcpy(d, pattern, 48);
      d += 48;
      n -= 48;
    }
    memcpy(d, pattern, static_cast<size_t>(n));
  };
  for (int r = 0; r < dstHeight; ++r) {
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
    if (r < top || r >= top + srcHeight) {
      fill(d, dstWidth);
      continue;
    }
    fill(d, left);
    memcpy(d + 3 * left, src + static_cast<ptrdiff_t>(r - top) * srcStep, static_cast<size_t>(srcWidth) * 3);
    fill(d + 3 * (left + srcWidth), dstWidth - left - srcWidth);
  }
}

}  // namespace prim
}  // namespace pixolt
