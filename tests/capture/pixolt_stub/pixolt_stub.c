/* Stand-ins for libPixolt.so with the 24 exports capture binds, built in
   variants: one lacks an export (PIXOLT_STUB_WITHOUT_<name>), one fails its
   initialisation (PIXOLT_STUB_INIT_FAILS). Only the initialisation is ever
   called; it counts its calls for the tests. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))
#define STUB(name) \
  EXPORT int32_t name(void) { return 0; }

static int32_t g_init_calls;

EXPORT int32_t PixoltStubInitCalls(void) { return g_init_calls; }

EXPORT int32_t ImgLibInitStatic(void) {
  ++g_init_calls;
#ifdef PIXOLT_STUB_INIT_FAILS
  return 0;
#else
  return 1;
#endif
}

STUB(ResizeC3)
STUB(ResizeAC4)
STUB(MirrorRGB888)
STUB(FastCopyRGB888)
STUB(FastCopyConstBorderRGB888)
STUB(RGB32ToRGB888)
STUB(SwapC4ToC3)
STUB(RGB888ToYCbCr444PlanarJPEG)
STUB(YCbCr444PlanarTo422Planar)
STUB(YCbCr422PlanarToInterleaved)
STUB(YCbCr444PlanarTo420Planar)
STUB(YCbCr420PlanarToSemiPlanar)
#ifndef PIXOLT_STUB_WITHOUT_JpegEncInit
STUB(JpegEncInit)
#endif
STUB(JpegEncRelease)
STUB(JpegEncEncodeYCbCr420Planar)
STUB(JpegEncEncodeRGB888)
STUB(RGBToNV12)
STUB(RGB888ToYCbCr420Planar)
STUB(RGB32ToYCbCr420Planar)
STUB(OvEncodeEncRelease)
STUB(OvEncodeEncInit)
STUB(OvEncodeEncEncode)
#ifndef PIXOLT_STUB_WITHOUT_OvEncodeEncSetParam
STUB(OvEncodeEncSetParam)
#endif
