// JPEG encoder and decoder exports.
#include "pixolt/Pixolt.h"

PIXOLT_API int32_t JpegDecInit(void**) { return -1; }
PIXOLT_API void JpegDecRelease(void*) {}
PIXOLT_API int32_t JpegDecGetImageInfo(void*, const PixoltJpegInput*, PixoltJpegImageInfo*) { return -1; }
PIXOLT_API int32_t JpegDecDecode(void*, const PixoltJpegInput*, PixoltJpegOutput*) { return -1; }

PIXOLT_API int32_t JpegEncInit(void**, int32_t, int32_t, int32_t, int32_t) { return -1; }
PIXOLT_API int32_t JpegEncRelease(void*) { return -1; }
PIXOLT_API int32_t JpegEncEncodeYCbCr420Planar(void*, const uint8_t*, int32_t, const uint8_t*, int32_t,
                                               const uint8_t*, int32_t, uint8_t*, int32_t) {
  return -1;
}
PIXOLT_API int32_t JpegEncEncodeRGB888(void*, const uint8_t*, int32_t, uint8_t*, int32_t) { return -1; }
