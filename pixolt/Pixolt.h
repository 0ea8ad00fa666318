#pragma once
// Pixolt: image codecs and pixel operations behind 61 plain C exports.
//
// Conventions: every export returns a 32-bit signed status unless noted.
// Steps are bytes from one row to the next, widths and heights are pixels.
// "RGB888" and "RGB32" name the memory order blue, green, red (and a fourth
// byte); only RGBToNV12 reads red, green, blue. Pixel operations return a
// PixoltStatus. Codec exports return PIXOLT_OK or PIXOLT_CODEC_FAILED (the
// JPEG decoder adds the three PIXOLT_JPEG_* codes; the JPEG encode calls
// return the stream length, 0 when it does not fit).
#include <stdint.h>

// Status codes. The values are part of the interface: callers built against
// older copies of this header compare the numbers.
typedef enum PixoltStatus {
  PIXOLT_OK = 0,
  // Pixel operations.
  PIXOLT_ERR_SIZE = -6,  // a bad size; also a row, or a count of rows, beyond INT32_MAX
  PIXOLT_ERR_NULL_PTR = -8,
  PIXOLT_ERR_MEM_ALLOC = -9,
  PIXOLT_ERR_STEP = -14,
  PIXOLT_ERR_CHANNEL_ORDER = -60,
  PIXOLT_WARN_ODD_SIZE = 35,  // an odd size where the format needs even ones; the operation still ran
  // Codec exports.
  PIXOLT_CODEC_FAILED = -1,
  PIXOLT_JPEG_UNSUPPORTED = -2,    // a coding process or table precision the decoder does not read
  PIXOLT_JPEG_MISSING_TABLE = -3,  // a scan names a table that was not defined before it
  PIXOLT_JPEG_BAD_DATA = -4        // the stream ends early or a segment overruns it
} PixoltStatus;

#if defined(PIXOLT_BUILDING)
#define PIXOLT_API extern "C" __attribute__((visibility("default")))
#elif defined(__cplusplus)
#define PIXOLT_API extern "C"
#else
#define PIXOLT_API extern
#endif

// Records of the codec exports: plain structs of natural types, in the order
// of their words; pointers are pointers, every other word is int32_t.

// JPEG decoder input: the compressed stream.
typedef struct PixoltJpegInput {
  const uint8_t* data;
  int32_t size;
} PixoltJpegInput;

// Filled by JpegDecGetImageInfo: width, height and the format code (1 grey,
// 2 4:2:0, 3 4:2:2, 4 4:4:0, 5 4:4:4); the reserved words are not written.
typedef struct PixoltJpegImageInfo {
  int32_t width;
  int32_t height;
  int32_t reserved[4];
  int32_t format;
} PixoltJpegImageInfo;

// Filled by JpegDecDecode; scale is an input (lowest two bits: 0 full size,
// 1 half, 2 quarter, 3 eighth). The planes belong to the decoder context.
typedef struct PixoltJpegOutput {
  uint8_t* y;
  int32_t yStep;
  uint8_t* cb;
  int32_t cbStep;
  uint8_t* cr;
  int32_t crStep;
  int32_t width;
  int32_t height;
  int32_t format;
  int32_t scale;
} PixoltJpegOutput;

// MPEG-2 encoder input frame: planar 4:2:0, readable over the padded size;
// every plane present and every step within INT32_MAX / 16 either way.
typedef struct PixoltMpegFrame {
  const uint8_t* y;
  int32_t yStep;
  const uint8_t* cb;
  int32_t cbStep;
  const uint8_t* cr;
  int32_t crStep;
} PixoltMpegFrame;

// MPEG-2 encoder result: the stream and the reconstructed picture, owned by
// the encoder context until the next encode or the release.
typedef struct PixoltMpegResult {
  uint8_t* stream;
  int32_t length;
  int32_t paddedWidth;
  int32_t height;
  uint8_t* y;
  int32_t yStep;
  uint8_t* cb;
  int32_t cbStep;
  uint8_t* cr;
  int32_t crStep;
} PixoltMpegResult;

// MPEG-2 encoder parameters: quantiser codes 0..31, GOP length above 0.
typedef struct PixoltMpegParam {
  int32_t intraQuant;
  int32_t interQuant;
  int32_t gopLength;
} PixoltMpegParam;

// ---- Frame ----
// Picks the build of every primitive for this processor and sets the
// primitives' thread count; 1 when a build was installed, 0 when none fits.
PIXOLT_API int32_t ImgLibInitStatic(void);

// ---- JPEG decoder ----
PIXOLT_API int32_t JpegDecInit(void** handle);
PIXOLT_API void JpegDecRelease(void* context);
PIXOLT_API int32_t JpegDecGetImageInfo(void* context, const PixoltJpegInput* input, PixoltJpegImageInfo* info);
PIXOLT_API int32_t JpegDecDecode(void* context, const PixoltJpegInput* input, PixoltJpegOutput* output);

// ---- JPEG encoder ----
PIXOLT_API int32_t JpegEncInit(void** handle, int32_t width, int32_t height, int32_t sampling, int32_t quality);
PIXOLT_API int32_t JpegEncRelease(void* context);
PIXOLT_API int32_t JpegEncEncodeYCbCr420Planar(void* context, const uint8_t* y, int32_t yStep, const uint8_t* cb,
                                               int32_t cbStep, const uint8_t* cr, int32_t crStep, uint8_t* out,
                                               int32_t capacity);
PIXOLT_API int32_t JpegEncEncodeRGB888(void* context, const uint8_t* src, int32_t srcStep, uint8_t* out,
                                       int32_t capacity);

// ---- MPEG-2 encoder ----
PIXOLT_API int32_t OvEncodeEncInit(void** handle, int32_t width, int32_t height);
PIXOLT_API int32_t OvEncodeEncRelease(void* context);
PIXOLT_API int32_t OvEncodeEncEncode(void* context, const PixoltMpegFrame* frame, PixoltMpegResult* result);
PIXOLT_API int32_t OvEncodeEncSetParam(void** handle, const PixoltMpegParam* param);

// ---- Resize (mode: lowest three bits; 0 nearest, 1 bilinear, 2 bicubic,
// 3 super-sampling, 4 Lanczos, 5..7 bilinear). -1 when the work buffer
// cannot be allocated. ----
PIXOLT_API int32_t ResizeC1(const uint8_t* src, int32_t srcStep, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                            int32_t dstStep, int32_t dstWidth, int32_t dstHeight, int32_t mode);
PIXOLT_API int32_t ResizeC3(const uint8_t* src, int32_t srcStep, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                            int32_t dstStep, int32_t dstWidth, int32_t dstHeight, int32_t mode);
PIXOLT_API int32_t ResizeAC4(const uint8_t* src, int32_t srcStep, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                             int32_t dstStep, int32_t dstWidth, int32_t dstHeight, int32_t mode);
PIXOLT_API int32_t ResizeP3(const uint8_t* src0, const uint8_t* src1, const uint8_t* src2, int32_t srcStep,
                            int32_t srcWidth, int32_t srcHeight, uint8_t* dst0, uint8_t* dst1, uint8_t* dst2,
                            int32_t dstStep, int32_t dstWidth, int32_t dstHeight, int32_t mode);

// ---- Mirror, warp, rotate (axis: lowest two bits; 0 and 3 reverse the rows,
// 1 the columns, 2 both; the mirror works in place, so rows of an image of
// two or more rows must not overlap: a step shorter than a row gives -14) ----
PIXOLT_API int32_t MirrorRGB888(uint8_t* buffer, int32_t step, int32_t width, int32_t height, int32_t axis);
PIXOLT_API int32_t MirrorRGB32(uint8_t* buffer, int32_t step, int32_t width, int32_t height, int32_t axis);
// corners: x0, y0, x1, y1, x2, y2, x3, y3, the images of the source's
// top-left, top-right, bottom-right and bottom-left corners.
PIXOLT_API int32_t WarpRGB888(const uint8_t* src, int32_t srcStep, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                              int32_t dstStep, int32_t dstWidth, int32_t dstHeight, const int32_t* corners);
PIXOLT_API int32_t RotateRight90RGB888(const uint8_t* src, int32_t srcStep, int32_t width, int32_t height, uint8_t* dst,
                                       int32_t dstStep);
PIXOLT_API int32_t RotateLeft90RGB888(const uint8_t* src, int32_t srcStep, int32_t width, int32_t height, uint8_t* dst,
                                      int32_t dstStep);
PIXOLT_API int32_t Rotate180RGB888(const uint8_t* src, int32_t srcStep, int32_t width, int32_t height, uint8_t* dst,
                                   int32_t dstStep);

// ---- Channel reordering ----
PIXOLT_API int32_t RGB32ToRGB888(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                                 int32_t height);
PIXOLT_API int32_t RGB888ToRGB32(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                                 int32_t height);
PIXOLT_API int32_t BGR32ToRGB888(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                                 int32_t height);
PIXOLT_API int32_t BGR888ToRGB888(uint8_t* buffer, int32_t step, int32_t width, int32_t height);
// order: three integers 0..3; destination byte k = source byte order[k].
PIXOLT_API int32_t SwapC4ToC3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                              int32_t height, const int32_t* order);

// ---- Colour conversion and chroma re-sampling ----
PIXOLT_API int32_t RGB888ToYCbCr420Planar(const uint8_t* src, int32_t srcStep, uint8_t* y, int32_t yStep, uint8_t* cb,
                                          int32_t cbStep, uint8_t* cr, int32_t crStep, int32_t width, int32_t height);
PIXOLT_API int32_t RGB32ToYCbCr420Planar(const uint8_t* src, int32_t srcStep, uint8_t* y, int32_t yStep, uint8_t* cb,
                                         int32_t cbStep, uint8_t* cr, int32_t crStep, int32_t width, int32_t height);
PIXOLT_API int32_t RGBToNV12(const uint8_t* src, int32_t srcStep, uint8_t* y, int32_t yStep, uint8_t* cbcr,
                             int32_t cbcrStep, int32_t width, int32_t height);
PIXOLT_API int32_t YCbCr420PlanarToSemiPlanar(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                              const uint8_t* cr, int32_t crStep, uint8_t* dstY, int32_t dstYStep,
                                              uint8_t* dstCbCr, int32_t dstCbCrStep, int32_t width, int32_t height);
PIXOLT_API int32_t YCbCr420SemiPlanarToPlanar(const uint8_t* y, int32_t yStep, const uint8_t* cbcr, int32_t cbcrStep,
                                              uint8_t* dstY, int32_t dstYStep, uint8_t* dstCb, int32_t dstCbStep,
                                              uint8_t* dstCr, int32_t dstCrStep, int32_t width, int32_t height);
PIXOLT_API int32_t YCbCr422PlanarToInterleaved(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                               const uint8_t* cr, int32_t crStep, uint8_t* dst, int32_t dstStep,
                                               int32_t width, int32_t height);
PIXOLT_API int32_t YCbCr422InterleavedToPlanar(const uint8_t* src, int32_t srcStep, uint8_t* y, int32_t yStep,
                                               uint8_t* cb, int32_t cbStep, uint8_t* cr, int32_t crStep, int32_t width,
                                               int32_t height);
PIXOLT_API int32_t RGB888ToYCbCr444PlanarJPEG(const uint8_t* src, int32_t srcStep, uint8_t* y, uint8_t* cb, uint8_t* cr,
                                              int32_t dstStep, int32_t width, int32_t height);
PIXOLT_API int32_t YCbCr444PlanarToRGB888JPEG(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t srcStep,
                                              uint8_t* dst, int32_t dstStep, int32_t width, int32_t height);
PIXOLT_API int32_t YCbCr422PlanarToRGB888JPEG(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                              const uint8_t* cr, int32_t crStep, uint8_t* dst, int32_t dstStep,
                                              int32_t width, int32_t height);
PIXOLT_API int32_t YCbCr420PlanarToRGB888JPEG(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                              const uint8_t* cr, int32_t crStep, uint8_t* dst, int32_t dstStep,
                                              int32_t width, int32_t height);
PIXOLT_API int32_t YCbCr400PlanarToRGB888JPEG(const uint8_t* y, int32_t yStep, uint8_t* dst, int32_t dstStep,
                                              int32_t width, int32_t height);
PIXOLT_API int32_t SampleUpH2V1JPEG(const uint8_t* src, int32_t srcStep, int32_t srcWidth, int32_t height, uint8_t* dst,
                                    int32_t dstStep);
PIXOLT_API int32_t SampleUpH2V2JPEG(const uint8_t* src, int32_t srcStep, int32_t srcWidth, int32_t srcHeight,
                                    uint8_t* dst, int32_t dstStep);
PIXOLT_API int32_t YCbCr422InterleavedToRGB888_BT601(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                                     int32_t width, int32_t height);
PIXOLT_API int32_t YCbCr422InterleavedToRGB32_BT601(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                                    int32_t width, int32_t height, int32_t alpha);
PIXOLT_API int32_t YCbCr422InterleavedToRGB888_BT709(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                                     int32_t width, int32_t height);
PIXOLT_API int32_t YCbCr422InterleavedToRGB32_BT709(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                                    int32_t width, int32_t height, int32_t alpha);
PIXOLT_API int32_t YCbCr420PlanerToRGB888_BT601(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                                const uint8_t* cr, int32_t crStep, uint8_t* dst, int32_t dstStep,
                                                int32_t width, int32_t height);
PIXOLT_API int32_t YCbCr420PlanerToRGB32_BT601(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                               const uint8_t* cr, int32_t crStep, uint8_t* dst, int32_t dstStep,
                                               int32_t width, int32_t height, int32_t alpha);
PIXOLT_API int32_t YCbCr420PlanerToRGB888_BT709(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                                const uint8_t* cr, int32_t crStep, uint8_t* dst, int32_t dstStep,
                                                int32_t width, int32_t height);
PIXOLT_API int32_t YCbCr420PlanerToRGB32_BT709(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                               const uint8_t* cr, int32_t crStep, uint8_t* dst, int32_t dstStep,
                                               int32_t width, int32_t height, int32_t alpha);
PIXOLT_API int32_t YCbCr444PlanarTo420Planar(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                             const uint8_t* cr, int32_t crStep, uint8_t* dstY, int32_t dstYStep,
                                             uint8_t* dstCb, int32_t dstCbStep, uint8_t* dstCr, int32_t dstCrStep,
                                             int32_t width, int32_t height);
PIXOLT_API int32_t YCbCr444PlanarTo422Planar(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                             const uint8_t* cr, int32_t crStep, uint8_t* dstY, int32_t dstYStep,
                                             uint8_t* dstCb, int32_t dstCbStep, uint8_t* dstCr, int32_t dstCrStep,
                                             int32_t width, int32_t height);

// ---- Copies and fills (fill values and alpha: lowest byte used) ----
PIXOLT_API int32_t FastCopyC1(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                              int32_t height);
PIXOLT_API int32_t FastCopyRGB32(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                                 int32_t height);
PIXOLT_API int32_t FastCopyRGB888(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                                  int32_t height);
// Copies the source at (left, top) of the destination and fills the rest
// with the pixel whose bytes are c3, c2, c1.
PIXOLT_API int32_t FastCopyConstBorderRGB888(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                             int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                                             int32_t top, int32_t left, int32_t c1, int32_t c2, int32_t c3);
PIXOLT_API int32_t FastCopy(const uint8_t* src, uint8_t* dst, int32_t length);
PIXOLT_API int32_t FastSetRGB888(int32_t c1, int32_t c2, int32_t c3, uint8_t* dst, int32_t dstStep, int32_t width,
                                 int32_t height);
PIXOLT_API int32_t FastSetRGB32(int32_t c1, int32_t c2, int32_t c3, uint8_t* dst, int32_t dstStep, int32_t width,
                                int32_t height);
PIXOLT_API int32_t FastSet(int32_t value, uint8_t* dst, int32_t length);
PIXOLT_API int32_t FastSetC4(int32_t c0, int32_t c1, int32_t c2, int32_t c3, uint8_t* dst, int32_t dstStep,
                             int32_t width, int32_t height);
