// The pixel-operation exports: argument checks and status codes around the
// primitives, which they reach through the slot table.
#include <climits>

#include "pixolt/Pixolt.h"
#include "pixolt/primitives/aligned_buffer.h"
#include "pixolt/primitives/baseline.h"

using namespace pixolt::prim;

namespace {

template <class... P>
bool AnyNull(P... p) {
  // A fold over ||, so a single null among the arguments makes it true; every export runs it
  // before any other check, so a null pointer gives -8 even when the sizes are also bad.
  return ((p == nullptr) || ...);
}

// Zero and negative sizes both fail.
bool Positive(int w, int h) { return w > 0 && h > 0; }

// Whether n * times (bytes of a row, or rows of an up-sampled plane) fits the
// 32-bit counts and steps the kernels work in; beyond that a row cannot be
// addressed from the next one, and the export refuses the size.
bool FitsInt(int n, int times) { return static_cast<int64_t>(n) * times <= INT32_MAX; }

// Positive sizes whose rows of `bpp`-byte pixels can be addressed.
bool SizeOk(int w, int h, int bpp) { return Positive(w, h) && FitsInt(w, bpp); }

// Interpolation of the resize mode's lowest three bits.
int InterpolationFor(int mode) {
  // Masking with 7 keeps any int, negative ones included, inside the table: mode 9 gives 1
  // (bilinear), and mode -1 gives 7 (bilinear).
  static const int kTable[8] = {kNearest, kLinear, kCubic, kSuper, kLanczos, kLinear, kLinear, kLinear};
  return kTable[mode & 7];
}

// Flip bits (1 rows, 2 columns) of the mirror axis's lowest two bits.
int FlipFor(int axis) {
  // Axis 0 gives 1 (rows), 1 gives 2 (columns), 2 gives 3 (both), and 3 gives 1 again; axis 6
  // masks to 2 and flips both.
  static const int kTable[4] = {1, 2, 3, 1};
  return kTable[axis & 3];
}

using ResizeKernel = void(const ResizeJob*);

// `channels`: bytes per pixel of each plane; the work-buffer query asks for
// `queryChannels` (4 for the three planes of ResizeP3).
int ResizeWith(ResizeKernel* kernel, int channels, int queryChannels, int planes, const uint8_t* const* src,
               int srcStep, int srcWidth, int srcHeight, uint8_t* const* dst, int dstStep, int dstWidth, int dstHeight,
               int mode) {
  // The single-plane exports pass the addresses of their own src and dst arguments, so the check
  // covers exactly the caller's pointers.
  for (int p = 0; p < planes; ++p)
    if (src[p] == nullptr || dst[p] == nullptr) return kNullPtrErr;
  const int interpolation = InterpolationFor(mode);
  int size = 0;
  // A status other than kOk from the size query goes back to the caller unchanged, before anything
  // is allocated.
  int status = ResizeGetBufSize(srcWidth, srcHeight, dstWidth, dstHeight, queryChannels, interpolation, &size);
  if (status != kOk) return status;
  // Only ResizeP3 asks twice, once for four channels and once for its own one channel, and keeps
  // the larger size, so the buffer covers both queries.
  if (queryChannels != channels) {
    int own = 0;
    status = ResizeGetBufSize(srcWidth, srcHeight, dstWidth, dstHeight, channels, interpolation, &own);
    if (status != kOk) return status;
    if (own > size) size = own;
  }
  // The work buffer is 64-byte aligned. A failed allocation returns -1, not one of the
  // PixoltStatus codes, as the header states.
  const pixolt::AlignedArray<uint8_t, 64> buffer = pixolt::AllocateAligned<uint8_t, 64>(static_cast<size_t>(size));
  if (buffer == nullptr) return -1;
  ResizeJob job{};
  // The plan is made once and reused for every plane, with only the pointers and steps swapped in
  // the loop. This is why the three planes of ResizeP3 share one size and one step, and run one
  // after another on the same buffer.
  PlanResize(buffer.get(), size, srcWidth, srcHeight, dstWidth, dstHeight, channels, interpolation, &job);
  for (int p = 0; p < planes; ++p) {
    job.src = src[p];
    job.srcStep = srcStep;
    job.dst = dst[p];
    job.dstStep = dstStep;
    kernel(&job);
  }
  return kOk;
}

// Checks shared by the 4:2:0 conversions: sizes below 2 are errors, odd
// sizes a warning.
int Check420(int w, int h) { return (w < 2 || h < 2) ? kSizeErr : kOk; }
// Either size odd sets the low bit of w | h: 640x481 and 641x480 both give 35, and 640x480 gives
// 0.
int OddWarning(int w, int h) { return ((w | h) & 1) ? kDoubleSizeWarn : kOk; }

const YuvToRgbMatrix kBt601Expand = {76284, 16, 104595, 25690, 53281, 132186};
const YuvToRgbMatrix kBt709Keep = {65536, 0, 100925, 11993, 30081, 119013};
const YuvToRgbMatrix kBt709Expand = {76284, 16, 117506, 13959, 34996, 138412};

// YUY2 carries pixels in pairs, so the width is rounded down to even. A width of 5 converts 4
// columns and leaves the last one unwritten; a width of 1 rounds to 0 and gives -6. The row check
// uses the unrounded width, and no odd-size warning is ever returned here.
int Yuy2ToBgr(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int w, int h, const YuvToRgbMatrix& m,
              int channels, int alpha) {
  if (AnyNull(src, dst)) return kNullPtrErr;
  if ((w & ~1) < 2 || h <= 0 || !FitsInt(w, channels)) return kSizeErr;
  PIXOLT_CALL(YUY2ToBGR)(src, srcStep, dst, dstStep, w & ~1, h, &m, channels, static_cast<uint8_t>(alpha));
  return kOk;
}

// Sizes below 2 are refused before the row-bytes check. Odd sizes still convert in full and return
// 35.
int I420ToBgr(const uint8_t* y, int yStep, const uint8_t* cb, int cbStep, const uint8_t* cr, int crStep, uint8_t* dst,
              int dstStep, int w, int h, const YuvToRgbMatrix& m, int channels, int alpha) {
  if (AnyNull(y, cb, cr, dst)) return kNullPtrErr;
  if (int s = Check420(w, h)) return s;
  if (!FitsInt(w, channels)) return kSizeErr;
  PIXOLT_CALL(I420ToBGR)
  (y, yStep, cb, cbStep, cr, crStep, dst, dstStep, w, h, &m, channels, static_cast<uint8_t>(alpha));
  return OddWarning(w, h);
}

// sx and sy are the horizontal and vertical chroma shifts, and the image must hold at least one
// chroma sample: 4:2:0 (1, 1) needs 2x2, 4:2:2 (1, 0) needs 2x1, and 4:4:4 needs 1x1.
int JpegToBgr(const uint8_t* y, int yStep, const uint8_t* cb, int cbStep, const uint8_t* cr, int crStep, uint8_t* dst,
              int dstStep, int w, int h, int sx, int sy) {
  if (AnyNull(y, cb, cr, dst)) return kNullPtrErr;
  if (w < (1 << sx) || h < (1 << sy) || !FitsInt(w, 3)) return kSizeErr;
  PIXOLT_CALL(YCbCrToBGRJPEG)(y, yStep, cb, cbStep, cr, crStep, dst, dstStep, w, h, sx, sy);
  // Only vertically subsampled input warns, so an odd-width 4:2:2 image returns 0.
  return sy ? OddWarning(w, h) : kOk;
}

// Y copy (skipped when in place), then Cb, then Cr down-sampled; the first
// non-zero status ends it.
int Down444(const uint8_t* y, int yStep, const uint8_t* cb, int cbStep, const uint8_t* cr, int crStep, uint8_t* dy,
            int dyStep, uint8_t* dcb, int dcbStep, uint8_t* dcr, int dcrStep, int w, int h, bool vertical) {
  // The Y copy, and the null and size checks on it, are skipped when destination and source Y have
  // the same pointer and the same step.
  if (!(dy == y && dyStep == yStep)) {
    if (AnyNull(y, dy)) return kNullPtrErr;
    if (!Positive(w, h)) return kSizeErr;
    PIXOLT_CALL(CopyBytes)(y, yStep, dy, dyStep, w, h);
  }
  // Halving uses integer division: a height of 1 in the 4:2:0 case gives 0 rows and -6, and so
  // does a width of 1 in either case.
  const int dh = vertical ? h / 2 : h;
  const uint8_t* planes[2] = {cb, cr};
  const int steps[2] = {cbStep, crStep};
  uint8_t* outs[2] = {dcb, dcr};
  const int outSteps[2] = {dcbStep, dcrStep};
  // Cb is handled before Cr with the same checks, so a -8 or -6 can come back after the Y copy, or
  // after Cb, has already been written.
  for (int p = 0; p < 2; ++p) {
    if (AnyNull(planes[p], outs[p])) return kNullPtrErr;
    if (!Positive(w / 2, dh)) return kSizeErr;
    if (vertical)
      PIXOLT_CALL(SampleDownH2V2)(planes[p], steps[p], w, h, outs[p], outSteps[p]);
    else
      PIXOLT_CALL(SampleDownH2V1)(planes[p], steps[p], w, h, outs[p], outSteps[p]);
  }
  return kOk;
}

}  // namespace

// ---- Resize ----

PIXOLT_API int32_t ResizeC1(const uint8_t* src, int32_t srcStep, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                            int32_t dstStep, int32_t dstWidth, int32_t dstHeight, int32_t mode) {
  // The single-plane exports pass their pointers as one-element arrays and ask for the work buffer
  // with their own channel count.
  return ResizeWith(PIXOLT_CALL(ResizeC1), 1, 1, 1, &src, srcStep, srcWidth, srcHeight, &dst, dstStep, dstWidth,
                    dstHeight, mode);
}

PIXOLT_API int32_t ResizeC3(const uint8_t* src, int32_t srcStep, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                            int32_t dstStep, int32_t dstWidth, int32_t dstHeight, int32_t mode) {
  return ResizeWith(PIXOLT_CALL(ResizeC3), 3, 3, 1, &src, srcStep, srcWidth, srcHeight, &dst, dstStep, dstWidth,
                    dstHeight, mode);
}

PIXOLT_API int32_t ResizeAC4(const uint8_t* src, int32_t srcStep, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                             int32_t dstStep, int32_t dstWidth, int32_t dstHeight, int32_t mode) {
  return ResizeWith(PIXOLT_CALL(ResizeAC4), 4, 4, 1, &src, srcStep, srcWidth, srcHeight, &dst, dstStep, dstWidth,
                    dstHeight, mode);
}

PIXOLT_API int32_t ResizeP3(const uint8_t* src0, const uint8_t* src1, const uint8_t* src2, int32_t srcStep,
                            int32_t srcWidth, int32_t srcHeight, uint8_t* dst0, uint8_t* dst1, uint8_t* dst2,
                            int32_t dstStep, int32_t dstWidth, int32_t dstHeight, int32_t mode) {
  const uint8_t* src[3] = {src0, src1, src2};
  uint8_t* dst[3] = {dst0, dst1, dst2};
  // The three planes are resized one by one with the one-channel kernel, sharing one source step,
  // one destination step and one pair of sizes, while the work buffer is sized for four channels
  // as well.
  return ResizeWith(PIXOLT_CALL(ResizeC1), 1, 4, 3, src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth,
                    dstHeight, mode);
}

// ---- Mirror, warp, rotate ----

namespace {
// The C4 kernel is passed through the same slot type, so both mirrors share these checks with
// their own bytes per pixel.
int Mirror(SlotType_MirrorC3* kernel, int bpp, uint8_t* buffer, int step, int width, int height, int axis) {
  if (buffer == nullptr) return kNullPtrErr;
  const int flip = FlipFor(axis);
  // Flipping rows needs at least two rows and flipping columns at least two columns: axis 2 on a
  // one-pixel-wide image gives -6.
  if (!SizeOk(width, height, bpp) || ((flip & 1) && height < 2) || ((flip & 2) && width < 2)) return kSizeErr;
  // Rows are swapped and reversed in place, so they must not overlap.
  const int64_t rowBytes = static_cast<int64_t>(width) * bpp;
  // For a 100-pixel RGB888 image, a row is 300 bytes: a step of 200 or -200 gives -14, while -300
  // and below are accepted. A single-row image skips the step check.
  if (height > 1 && (step > -rowBytes && step < rowBytes)) return kStepErr;
  kernel(buffer, step, width, height, flip);
  return kOk;
}
}  // namespace

PIXOLT_API int32_t MirrorRGB888(uint8_t* buffer, int32_t step, int32_t width, int32_t height, int32_t axis) {
  return Mirror(PIXOLT_CALL(MirrorC3), 3, buffer, step, width, height, axis);
}

PIXOLT_API int32_t MirrorRGB32(uint8_t* buffer, int32_t step, int32_t width, int32_t height, int32_t axis) {
  return Mirror(PIXOLT_CALL(MirrorC4), 4, buffer, step, width, height, axis);
}

// All three pointers are checked, so a null corners array gives -8.
PIXOLT_API int32_t WarpRGB888(const uint8_t* src, int32_t srcStep, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                              int32_t dstStep, int32_t dstWidth, int32_t dstHeight, const int32_t* corners) {
  if (AnyNull(src, dst, corners)) return kNullPtrErr;
  if (!SizeOk(srcWidth, srcHeight, 3) || !SizeOk(dstWidth, dstHeight, 3)) return kSizeErr;
  static const uint8_t kBlack[3] = {0, 0, 0};
  // The destination is first filled with zero bytes, so whatever the quad does not cover stays
  // black.
  PIXOLT_CALL(SetC3)(kBlack, dst, dstStep, dstWidth, dstHeight);
  double quad[8];
  // The eight integers are read and widened to double for the kernel.
  for (int i = 0; i < 8; ++i) quad[i] = corners[i];
  PIXOLT_CALL(WarpQuadC3)(src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, quad);
  return kOk;
}

namespace {
// turn is 1 for right, 3 for left and 2 for a half turn.
int Rotate(const uint8_t* src, int srcStep, int w, int h, uint8_t* dst, int dstStep, int turn) {
  if (AnyNull(src, dst)) return kNullPtrErr;
  // A quarter turn makes the destination h pixels wide.
  if (!SizeOk(w, h, 3) || (turn != 2 && !FitsInt(h, 3))) return kSizeErr;
  PIXOLT_CALL(RotateC3)(src, srcStep, w, h, dst, dstStep, turn);
  return kOk;
}
}  // namespace

PIXOLT_API int32_t RotateRight90RGB888(const uint8_t* src, int32_t srcStep, int32_t width, int32_t height, uint8_t* dst,
                                       int32_t dstStep) {
  return Rotate(src, srcStep, width, height, dst, dstStep, 1);
}
PIXOLT_API int32_t RotateLeft90RGB888(const uint8_t* src, int32_t srcStep, int32_t width, int32_t height, uint8_t* dst,
                                      int32_t dstStep) {
  return Rotate(src, srcStep, width, height, dst, dstStep, 3);
}
PIXOLT_API int32_t Rotate180RGB888(const uint8_t* src, int32_t srcStep, int32_t width, int32_t height, uint8_t* dst,
                                   int32_t dstStep) {
  return Rotate(src, srcStep, width, height, dst, dstStep, 2);
}

// ---- Channel reordering ----

namespace {
// Only the first three entries of order are read and each must be 0..3; {2, 1, 0} swaps the first
// and third bytes and drops the fourth, and a 4 or -1 anywhere among the three gives -60.
int C4ToC3With(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int w, int h, const int32_t* order) {
  if (AnyNull(src, dst, order)) return kNullPtrErr;
  if (!SizeOk(w, h, 4)) return kSizeErr;
  for (int k = 0; k < 3; ++k)
    if (order[k] < 0 || order[k] > 3) return kChannelOrderErr;
  PIXOLT_CALL(C4ToC3)(src, srcStep, dst, dstStep, w, h, order);
  return kOk;
}
}  // namespace

PIXOLT_API int32_t RGB32ToRGB888(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                                 int32_t height) {
  // Keeping bytes 0, 1 and 2 drops each pixel's fourth byte.
  static const int32_t kKeep[3] = {0, 1, 2};
  return C4ToC3With(src, srcStep, dst, dstStep, width, height, kKeep);
}

PIXOLT_API int32_t RGB888ToRGB32(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                                 int32_t height) {
  if (AnyNull(src, dst)) return kNullPtrErr;
  // The row check uses 4 bytes, the destination's pixel size, since that row is the wider one.
  if (!SizeOk(width, height, 4)) return kSizeErr;
  PIXOLT_CALL(C3ToAC4)(src, srcStep, dst, dstStep, width, height);
  return kOk;
}

PIXOLT_API int32_t BGR32ToRGB888(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                                 int32_t height) {
  static const int32_t kSwap[3] = {2, 1, 0};
  return C4ToC3With(src, srcStep, dst, dstStep, width, height, kSwap);
}

PIXOLT_API int32_t BGR888ToRGB888(uint8_t* buffer, int32_t step, int32_t width, int32_t height) {
  if (buffer == nullptr) return kNullPtrErr;
  if (!SizeOk(width, height, 3)) return kSizeErr;
  // The kernel works in place, so there is one buffer and one step.
  PIXOLT_CALL(SwapRBC3)(buffer, step, width, height);
  return kOk;
}

PIXOLT_API int32_t SwapC4ToC3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                              int32_t height, const int32_t* order) {
  return C4ToC3With(src, srcStep, dst, dstStep, width, height, order);
}

// ---- Colour conversion and chroma re-sampling ----

PIXOLT_API int32_t RGB888ToYCbCr420Planar(const uint8_t* src, int32_t srcStep, uint8_t* y, int32_t yStep, uint8_t* cb,
                                          int32_t cbStep, uint8_t* cr, int32_t crStep, int32_t width, int32_t height) {
  if (AnyNull(src, y, cb, cr)) return kNullPtrErr;
  // Sizes below 2 give -6 before the row check; odd sizes convert and return 35.
  if (int s = Check420(width, height)) return s;
  if (!FitsInt(width, 3)) return kSizeErr;
  PIXOLT_CALL(BGRToI420)(src, srcStep, y, yStep, cb, cbStep, cr, crStep, width, height);
  return OddWarning(width, height);
}

PIXOLT_API int32_t RGB32ToYCbCr420Planar(const uint8_t* src, int32_t srcStep, uint8_t* y, int32_t yStep, uint8_t* cb,
                                         int32_t cbStep, uint8_t* cr, int32_t crStep, int32_t width, int32_t height) {
  if (AnyNull(src, y, cb, cr)) return kNullPtrErr;
  if (int s = Check420(width, height)) return s;
  if (!FitsInt(width, 4)) return kSizeErr;
  PIXOLT_CALL(BGRAToI420)(src, srcStep, y, yStep, cb, cbStep, cr, crStep, width, height);
  return OddWarning(width, height);
}

PIXOLT_API int32_t RGBToNV12(const uint8_t* src, int32_t srcStep, uint8_t* y, int32_t yStep, uint8_t* cbcr,
                             int32_t cbcrStep, int32_t width, int32_t height) {
  if (AnyNull(src, y, cbcr)) return kNullPtrErr;
  if (!SizeOk(width, height, 3)) return kSizeErr;
  // This kernel is called directly, not through the slot table. Only SizeOk guards it, so unlike
  // the planar 4:2:0 exports a 1x1 image passes and returns 35.
  RGBToNV12Float(src, srcStep, y, yStep, cbcr, cbcrStep, width, height);
  return OddWarning(width, height);
}

PIXOLT_API int32_t YCbCr420PlanarToSemiPlanar(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                              const uint8_t* cr, int32_t crStep, uint8_t* dstY, int32_t dstYStep,
                                              uint8_t* dstCbCr, int32_t dstCbCrStep, int32_t width, int32_t height) {
  if (AnyNull(y, cb, cr, dstY, dstCbCr)) return kNullPtrErr;
  // Odd sizes are rounded down to even without a warning: 641x481 copies 640x480 and leaves the
  // last column and row unwritten. A width or height of 1 rounds to 0 and gives -6.
  const int w = width & ~1, h = height & ~1;
  if (int s = Check420(w, h)) return s;
  PIXOLT_CALL(CopyBytes)(y, yStep, dstY, dstYStep, w, h);
  // The chroma planes are w / 2 by h / 2: 320x240 samples for a 640x480 picture.
  PIXOLT_CALL(InterleaveUV)(cb, cbStep, cr, crStep, dstCbCr, dstCbCrStep, w / 2, h / 2);
  return kOk;
}

PIXOLT_API int32_t YCbCr420SemiPlanarToPlanar(const uint8_t* y, int32_t yStep, const uint8_t* cbcr, int32_t cbcrStep,
                                              uint8_t* dstY, int32_t dstYStep, uint8_t* dstCb, int32_t dstCbStep,
                                              uint8_t* dstCr, int32_t dstCrStep, int32_t width, int32_t height) {
  if (AnyNull(y, cbcr, dstY, dstCb, dstCr)) return kNullPtrErr;
  const int w = width & ~1, h = height & ~1;
  if (int s = Check420(w, h)) return s;
  PIXOLT_CALL(CopyBytes)(y, yStep, dstY, dstYStep, w, h);
  PIXOLT_CALL(DeinterleaveUV)(cbcr, cbcrStep, dstCb, dstCbStep, dstCr, dstCrStep, w / 2, h / 2);
  return kOk;
}

PIXOLT_API int32_t YCbCr422PlanarToInterleaved(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                               const uint8_t* cr, int32_t crStep, uint8_t* dst, int32_t dstStep,
                                               int32_t width, int32_t height) {
  if (AnyNull(y, cb, cr, dst)) return kNullPtrErr;
  const int w = width & ~1;
  // Interleaved 4:2:2 is two bytes per pixel, so the rounded width is checked against 2 bytes per
  // pixel.
  if (w < 2 || height <= 0 || !FitsInt(w, 2)) return kSizeErr;
  PIXOLT_CALL(I422ToYUY2)(y, yStep, cb, cbStep, cr, crStep, dst, dstStep, w, height);
  return kOk;
}

PIXOLT_API int32_t YCbCr422InterleavedToPlanar(const uint8_t* src, int32_t srcStep, uint8_t* y, int32_t yStep,
                                               uint8_t* cb, int32_t cbStep, uint8_t* cr, int32_t crStep, int32_t width,
                                               int32_t height) {
  if (AnyNull(src, y, cb, cr)) return kNullPtrErr;
  const int w = width & ~1;
  if (w < 2 || height <= 0 || !FitsInt(w, 2)) return kSizeErr;
  PIXOLT_CALL(YUY2ToI422)(src, srcStep, y, yStep, cb, cbStep, cr, crStep, w, height);
  return kOk;
}

PIXOLT_API int32_t RGB888ToYCbCr444PlanarJPEG(const uint8_t* src, int32_t srcStep, uint8_t* y, uint8_t* cb, uint8_t* cr,
                                              int32_t dstStep, int32_t width, int32_t height) {
  if (AnyNull(src, y, cb, cr)) return kNullPtrErr;
  if (!SizeOk(width, height, 3)) return kSizeErr;
  // The three destination planes share the one dstStep.
  PIXOLT_CALL(BGRToYCbCr444JPEG)(src, srcStep, y, cb, cr, dstStep, width, height);
  return kOk;
}

PIXOLT_API int32_t YCbCr444PlanarToRGB888JPEG(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t srcStep,
                                              uint8_t* dst, int32_t dstStep, int32_t width, int32_t height) {
  // The shifts are 0 and 0: all three planes are full size and share srcStep.
  return JpegToBgr(y, srcStep, cb, srcStep, cr, srcStep, dst, dstStep, width, height, 0, 0);
}

PIXOLT_API int32_t YCbCr422PlanarToRGB888JPEG(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                              const uint8_t* cr, int32_t crStep, uint8_t* dst, int32_t dstStep,
                                              int32_t width, int32_t height) {
  return JpegToBgr(y, yStep, cb, cbStep, cr, crStep, dst, dstStep, width, height, 1, 0);
}

PIXOLT_API int32_t YCbCr420PlanarToRGB888JPEG(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                              const uint8_t* cr, int32_t crStep, uint8_t* dst, int32_t dstStep,
                                              int32_t width, int32_t height) {
  return JpegToBgr(y, yStep, cb, cbStep, cr, crStep, dst, dstStep, width, height, 1, 1);
}

PIXOLT_API int32_t YCbCr400PlanarToRGB888JPEG(const uint8_t* y, int32_t yStep, uint8_t* dst, int32_t dstStep,
                                              int32_t width, int32_t height) {
  if (AnyNull(y, dst)) return kNullPtrErr;
  if (!SizeOk(width, height, 3)) return kSizeErr;
  PIXOLT_CALL(GrayToBGR)(y, yStep, dst, dstStep, width, height);
  return kOk;
}

PIXOLT_API int32_t SampleUpH2V1JPEG(const uint8_t* src, int32_t srcStep, int32_t srcWidth, int32_t height, uint8_t* dst,
                                    int32_t dstStep) {
  if (AnyNull(src, dst)) return kNullPtrErr;
  // The output row is twice the source width, hence the check at 2 bytes per source pixel.
  if (!SizeOk(srcWidth, height, 2)) return kSizeErr;
  PIXOLT_CALL(SampleUpH2V1)(src, srcStep, srcWidth, height, dst, dstStep);
  return kOk;
}

PIXOLT_API int32_t SampleUpH2V2JPEG(const uint8_t* src, int32_t srcStep, int32_t srcWidth, int32_t srcHeight,
                                    uint8_t* dst, int32_t dstStep) {
  if (AnyNull(src, dst)) return kNullPtrErr;
  // Doubling both ways means the output's row count, srcHeight * 2, must fit as well.
  if (!SizeOk(srcWidth, srcHeight, 2) || !FitsInt(srcHeight, 2)) return kSizeErr;
  PIXOLT_CALL(SampleUpH2V2)(src, srcStep, srcWidth, srcHeight, dst, dstStep);
  return kOk;
}

PIXOLT_API int32_t YCbCr422InterleavedToRGB888_BT601(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                                     int32_t width, int32_t height) {
  // The RGB888 variants pass 3 bytes per pixel and alpha 0; the RGB32 ones pass the caller's
  // alpha, and only its lowest byte reaches the kernel.
  return Yuy2ToBgr(src, srcStep, dst, dstStep, width, height, kBt601Expand, 3, 0);
}
PIXOLT_API int32_t YCbCr422InterleavedToRGB32_BT601(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                                    int32_t width, int32_t height, int32_t alpha) {
  return Yuy2ToBgr(src, srcStep, dst, dstStep, width, height, kBt601Expand, 4, alpha);
}
PIXOLT_API int32_t YCbCr422InterleavedToRGB888_BT709(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                                     int32_t width, int32_t height) {
  return Yuy2ToBgr(src, srcStep, dst, dstStep, width, height, kBt709Keep, 3, 0);
}
PIXOLT_API int32_t YCbCr422InterleavedToRGB32_BT709(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                                    int32_t width, int32_t height, int32_t alpha) {
  return Yuy2ToBgr(src, srcStep, dst, dstStep, width, height, kBt709Keep, 4, alpha);
}

PIXOLT_API int32_t YCbCr420PlanerToRGB888_BT601(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                                const uint8_t* cr, int32_t crStep, uint8_t* dst, int32_t dstStep,
                                                int32_t width, int32_t height) {
  return I420ToBgr(y, yStep, cb, cbStep, cr, crStep, dst, dstStep, width, height, kBt601Expand, 3, 0);
}
PIXOLT_API int32_t YCbCr420PlanerToRGB32_BT601(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                               const uint8_t* cr, int32_t crStep, uint8_t* dst, int32_t dstStep,
                                               int32_t width, int32_t height, int32_t alpha) {
  return I420ToBgr(y, yStep, cb, cbStep, cr, crStep, dst, dstStep, width, height, kBt601Expand, 4, alpha);
}
PIXOLT_API int32_t YCbCr420PlanerToRGB888_BT709(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                                const uint8_t* cr, int32_t crStep, uint8_t* dst, int32_t dstStep,
                                                int32_t width, int32_t height) {
  return I420ToBgr(y, yStep, cb, cbStep, cr, crStep, dst, dstStep, width, height, kBt709Expand, 3, 0);
}
PIXOLT_API int32_t YCbCr420PlanerToRGB32_BT709(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                               const uint8_t* cr, int32_t crStep, uint8_t* dst, int32_t dstStep,
                                               int32_t width, int32_t height, int32_t alpha) {
  return I420ToBgr(y, yStep, cb, cbStep, cr, crStep, dst, dstStep, width, height, kBt709Keep, 4, alpha);
}

PIXOLT_API int32_t YCbCr444PlanarTo420Planar(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                             const uint8_t* cr, int32_t crStep, uint8_t* dstY, int32_t dstYStep,
                                             uint8_t* dstCb, int32_t dstCbStep, uint8_t* dstCr, int32_t dstCrStep,
                                             int32_t width, int32_t height) {
  // vertical true halves both ways (4:2:0), so Cb and Cr come out w / 2 by h / 2.
  return Down444(y, yStep, cb, cbStep, cr, crStep, dstY, dstYStep, dstCb, dstCbStep, dstCr, dstCrStep, width, height,
                 true);
}

PIXOLT_API int32_t YCbCr444PlanarTo422Planar(const uint8_t* y, int32_t yStep, const uint8_t* cb, int32_t cbStep,
                                             const uint8_t* cr, int32_t crStep, uint8_t* dstY, int32_t dstYStep,
                                             uint8_t* dstCb, int32_t dstCbStep, uint8_t* dstCr, int32_t dstCrStep,
                                             int32_t width, int32_t height) {
  // vertical false halves only the width (4:2:2): the chroma keeps all h rows.
  return Down444(y, yStep, cb, cbStep, cr, crStep, dstY, dstYStep, dstCb, dstCbStep, dstCr, dstCrStep, width, height,
                 false);
}

// ---- Copies and fills ----

namespace {
int Copy2D(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int w, int h, int bpp) {
  if (AnyNull(src, dst)) return kNullPtrErr;
  if (!SizeOk(w, h, bpp)) return kSizeErr;
  // Pixels become row bytes here; SizeOk has already shown that w * bpp fits.
  PIXOLT_CALL(CopyBytes)(src, srcStep, dst, dstStep, w * bpp, h);
  return kOk;
}
}  // namespace

PIXOLT_API int32_t FastCopyC1(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                              int32_t height) {
  return Copy2D(src, srcStep, dst, dstStep, width, height, 1);
}
PIXOLT_API int32_t FastCopyRGB32(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                                 int32_t height) {
  return Copy2D(src, srcStep, dst, dstStep, width, height, 4);
}
PIXOLT_API int32_t FastCopyRGB888(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                                  int32_t height) {
  return Copy2D(src, srcStep, dst, dstStep, width, height, 3);
}

PIXOLT_API int32_t FastCopyConstBorderRGB888(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                             int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                                             int32_t top, int32_t left, int32_t c1, int32_t c2, int32_t c3) {
  if (AnyNull(src, dst)) return kNullPtrErr;
  // The source must fit inside the destination at (left, top), with the sums done in 64 bits so
  // they cannot wrap: a 100x50 source at left 10, top 5 needs a destination of at least 110x55.
  // This bound also makes the destination sizes positive.
  if (!Positive(srcWidth, srcHeight) || top < 0 || left < 0 ||
      static_cast<int64_t>(dstWidth) < static_cast<int64_t>(srcWidth) + left ||
      static_cast<int64_t>(dstHeight) < static_cast<int64_t>(srcHeight) + top || !FitsInt(dstWidth, 3))
    return kSizeErr;
  // Unlike the other exports, this one refuses zero and negative steps.
  if (srcStep <= 0 || dstStep <= 0) return kStepErr;
  // The pixel is laid out as c3, c2, c1 in memory, each cut to its lowest byte: c1 = 0x1FF stores
  // 0xFF.
  const uint8_t pixel[3] = {static_cast<uint8_t>(c3), static_cast<uint8_t>(c2), static_cast<uint8_t>(c1)};
  // This kernel is called directly, not through the slot table.
  CopyConstBorderC3(src, srcStep, dst, dstStep, srcWidth, srcHeight, dstWidth, dstHeight, top, left, pixel);
  return kOk;
}

PIXOLT_API int32_t FastCopy(const uint8_t* src, uint8_t* dst, int32_t length) {
  if (AnyNull(src, dst)) return kNullPtrErr;
  // A zero length is an error, not a no-op.
  if (length <= 0) return kSizeErr;
  PIXOLT_CALL(CopyLinear)(src, dst, length);
  return kOk;
}

PIXOLT_API int32_t FastSetRGB888(int32_t c1, int32_t c2, int32_t c3, uint8_t* dst, int32_t dstStep, int32_t width,
                                 int32_t height) {
  if (dst == nullptr) return kNullPtrErr;
  if (!SizeOk(width, height, 3)) return kSizeErr;
  // The same reversed byte order as the border fill.
  const uint8_t pixel[3] = {static_cast<uint8_t>(c3), static_cast<uint8_t>(c2), static_cast<uint8_t>(c1)};
  PIXOLT_CALL(SetC3)(pixel, dst, dstStep, width, height);
  return kOk;
}

PIXOLT_API int32_t FastSetRGB32(int32_t c1, int32_t c2, int32_t c3, uint8_t* dst, int32_t dstStep, int32_t width,
                                int32_t height) {
  if (dst == nullptr) return kNullPtrErr;
  if (!SizeOk(width, height, 4)) return kSizeErr;
  const uint8_t pixel[3] = {static_cast<uint8_t>(c3), static_cast<uint8_t>(c2), static_cast<uint8_t>(c1)};
  PIXOLT_CALL(SetAC4)(pixel, dst, dstStep, width, height);
  return kOk;
}

PIXOLT_API int32_t FastSet(int32_t value, uint8_t* dst, int32_t length) {
  if (dst == nullptr) return kNullPtrErr;
  if (length <= 0) return kSizeErr;
  PIXOLT_CALL(SetLinear)(static_cast<uint8_t>(value), dst, length);
  return kOk;
}

PIXOLT_API int32_t FastSetC4(int32_t c0, int32_t c1, int32_t c2, int32_t c3, uint8_t* dst, int32_t dstStep,
                             int32_t width, int32_t height) {
  if (dst == nullptr) return kNullPtrErr;
  if (!SizeOk(width, height, 4)) return kSizeErr;
  // Unlike the RGB fills, the four bytes go into memory in argument order, c0 first.
  const uint8_t pixel[4] = {static_cast<uint8_t>(c0), static_cast<uint8_t>(c1), static_cast<uint8_t>(c2),
                            static_cast<uint8_t>(c3)};
  PIXOLT_CALL(SetC4)(pixel, dst, dstStep, width, height);
  return kOk;
}
