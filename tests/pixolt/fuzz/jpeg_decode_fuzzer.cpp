// libFuzzer target: JpegDecDecode on arbitrary bytes, at every scale, on one
// thread, two threads and (full size) three row threads. Whatever it accepts
// must have planes that can be read in full.
#include <stddef.h>
#include <stdint.h>

#include "pixolt/Pixolt.h"
#include "pixolt/jpeg/JpegDecoder.h"

namespace {

volatile uint32_t g_sink;

void ReadPlane(const uint8_t* p, int32_t step, int32_t width, int32_t height) {
  uint32_t sum = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) sum += p[static_cast<size_t>(y) * step + x];
  g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  void* handle = nullptr;
  if (JpegDecInit(&handle) != 0) return 0;
  auto* ctx = static_cast<pixolt::jpeg::DecoderContext*>(handle);
  const PixoltJpegInput in{data, static_cast<int32_t>(size)};
  PixoltJpegImageInfo info{};
  JpegDecGetImageInfo(handle, &in, &info);
  // Scale and processor count.
  const int32_t runs[][2] = {{0, 1}, {0, 3}, {1, 1}, {2, 2}, {3, 1}};
  for (const auto& run : runs) {
    const int32_t scale = run[0];
    ctx->processorCount = run[1];
    PixoltJpegOutput out{};
    out.scale = scale;
    if (JpegDecDecode(handle, &in, &out) != 0) continue;
    const bool sub = out.format == 2 || out.format == 3;
    const bool subV = out.format == 2 || out.format == 4;
    ReadPlane(out.y, out.yStep, out.width, out.height);
    if (out.cb) {
      ReadPlane(out.cb, out.cbStep, sub ? (out.width + 1) / 2 : out.width, subV ? (out.height + 1) / 2 : out.height);
      ReadPlane(out.cr, out.crStep, sub ? (out.width + 1) / 2 : out.width, subV ? (out.height + 1) / 2 : out.height);
    }
  }
  JpegDecRelease(handle);
  return 0;
}
