// The primitives with a single build: linear copy and fill, the
// single-precision RGB-to-NV12 conversion and the constant-border
// copy.
#include <string.h>

#include "pixolt/primitives/baseline.h"
#include "pixolt/primitives/waterfall.h"

namespace pixolt {
namespace prim {

// memmove, so source and destination may overlap. length must not be negative.
void CopyLinear(const uint8_t* src, uint8_t* dst, int length) { memmove(dst, src, static_cast<size_t>(length)); }

void SetLinear(uint8_t value, uint8_t* dst, int length) { memset(dst, value, static_cast<size_t>(length)); }

void RGBToNV12Float(const uint8_t* src, int srcStep, uint8_t* y, int yStep, uint8_t* cbcr, int cbcrStep, int width,
                    int height) {
  // Outside the slot table, so it chooses its build itself, once.
  using Fn = void (*)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int);
  // A function-local static, so the build is chosen once, on the first call. When the feature
  // query fails, the SSE2 build is used.
  static const Fn fn = [] {
    uint64_t mask = 0;
    if (QueryCpuFeatures(&mask) != 0) return static_cast<Fn>(&sse2::RgbToNv12);
    switch (VariantCodeFor(mask)) {
      case 2:
        return static_cast<Fn>(&avx::RgbToNv12);
      case 1:
        return static_cast<Fn>(&sse41::RgbToNv12);
      default:
        return static_cast<Fn>(&sse2::RgbToNv12);
    }
  }();
  fn(src, srcStep, y, yStep, cbcr, cbcrStep, width, height);
}

void CopyConstBorderC3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int srcWidth, int srcHeight,
                       int dstWidth, int dstHeight, int top, int left, const uint8_t* pixel) {
  // 48 bytes hold 16 whole three-byte pixels. fill copies 48-byte chunks and then the remaining
  // bytes.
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
    // The right border is whatever is left of the row. For example, dstWidth 10, left 2 and
    // srcWidth 5 leave 3 pixels, which is 9 bytes.
    fill(d + 3 * (left + srcWidth), dstWidth - left - srcWidth);
  }
}

}  // namespace prim
}  // namespace pixolt
