// JPEG encoder and decoder exports.
#include "pixolt/Pixolt.h"
#include "pixolt/jpeg/JpegDecoder.h"
#include "pixolt/jpeg/JpegEncoder.h"

using pixolt::jpeg::DecoderContext;
using pixolt::jpeg::EncoderContext;

// Creates the decoder through DecoderInit and writes *handle only when that returns 0, so a failed
// call leaves the caller's handle as it was; DecoderInit's result code is passed back unchanged.
PIXOLT_API int32_t JpegDecInit(void** handle) {
  if (handle == nullptr) return -1;
  DecoderContext* ctx = nullptr;
  const int32_t r = pixolt::jpeg::DecoderInit(&ctx);
  if (r == 0) *handle = ctx;
  return r;
}

PIXOLT_API void JpegDecRelease(void* context) { pixolt::jpeg::DecoderRelease(static_cast<DecoderContext*>(context)); }

// Reads the headers as far as the scan header without decoding any pixels; width, height and
// format come from the frame header that DecoderParse stored in the context.
PIXOLT_API int32_t JpegDecGetImageInfo(void* context, const PixoltJpegInput* input, PixoltJpegImageInfo* info) {
  if (context == nullptr || input == nullptr || input->data == nullptr || info == nullptr) return -1;
  auto* ctx = static_cast<DecoderContext*>(context);
  if (const int32_t r = pixolt::jpeg::DecoderParse(ctx, input->data, input->size)) return r;
  info->width = ctx->width;
  info->height = ctx->height;
  info->format = ctx->format;
  return 0;
}

PIXOLT_API int32_t JpegDecDecode(void* context, const PixoltJpegInput* input, PixoltJpegOutput* output) {
  if (context == nullptr || input == nullptr || input->data == nullptr || output == nullptr) return -1;
  auto* ctx = static_cast<DecoderContext*>(context);
  // Only the low two bits of scale reach the decoder, so 5 acts as 1. The returned planes point
  // into the context's own buffer, which the next decode on this context may reuse or replace.
  if (const int32_t r = pixolt::jpeg::DecoderDecode(ctx, input->data, input->size, output->scale & 3)) return r;
  output->y = ctx->out.plane[0];
  output->yStep = ctx->out.step[0];
  // For a one-component image Prepare leaves planes 1 and 2 null with step 0, so cb, cr and their
  // steps come back null and 0.
  output->cb = ctx->out.plane[1];
  output->cbStep = ctx->out.step[1];
  output->cr = ctx->out.plane[2];
  output->crStep = ctx->out.step[2];
  output->width = ctx->out.width;
  output->height = ctx->out.height;
  output->format = ctx->out.format;
  return 0;
}

// Same pattern as JpegDecInit: *handle is set only on success.
PIXOLT_API int32_t JpegEncInit(void** handle, int32_t width, int32_t height, int32_t sampling, int32_t quality) {
  if (handle == nullptr) return -1;
  EncoderContext* ctx = nullptr;
  const int32_t r = pixolt::jpeg::EncoderInit(&ctx, width, height, sampling, quality);
  if (r == 0) *handle = ctx;
  return r;
}

PIXOLT_API int32_t JpegEncRelease(void* context) {
  pixolt::jpeg::EncoderRelease(static_cast<EncoderContext*>(context));
  return 0;
}

PIXOLT_API int32_t JpegEncEncodeYCbCr420Planar(void* context, const uint8_t* y, int32_t yStep, const uint8_t* cb,
                                               int32_t cbStep, const uint8_t* cr, int32_t crStep, uint8_t* out,
                                               int32_t capacity) {
  // Three planes in Y, Cb, Cr order with their steps; the last field is false here and true in the
  // RGB888 export.
  const pixolt::jpeg::EncodeSource src{{y, cb, cr}, {yStep, cbStep, crStep}, false};
  return pixolt::jpeg::EncoderEncode(static_cast<EncoderContext*>(context), src, out, capacity);
}

PIXOLT_API int32_t JpegEncEncodeRGB888(void* context, const uint8_t* src, int32_t srcStep, uint8_t* out,
                                       int32_t capacity) {
  // One packed plane; the unused pointers are null and their steps 0.
  const pixolt::jpeg::EncodeSource source{{src, nullptr, nullptr}, {srcStep, 0, 0}, true};
  return pixolt::jpeg::EncoderEncode(static_cast<EncoderContext*>(context), source, out, capacity);
}
