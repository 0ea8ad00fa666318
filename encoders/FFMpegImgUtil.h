#pragma once
// Scaling and pixel-format conversion through libswscale for the encoders: a
// captured frame whose size differs from the encode size is brought to it, and
// packed BGR24 becomes NV12.
//
// Each object keeps the scaler context of its last call per operation and
// reuses it while the sizes and formats stay the same, so a steady stream of
// frames pays the set-up once. An object is not safe for concurrent calls; its
// owner serialises them (each encoder owns one and calls it under its lock).
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct SwsContext;

// The encoders' scaling targets: a frame owning one image of format at width
// by height, rows aligned to 16 bytes. Null when out of memory.
AVFrame* AllocImageFrame(AVPixelFormat format, int width, int height);
// Frees such a frame with its image (or a frame owning none) and sets *frame to null.
void FreeImageFrame(AVFrame** frame);

class FFMpegImgUtil {
 public:
  FFMpegImgUtil() = default;
  ~FFMpegImgUtil();
  FFMpegImgUtil(const FFMpegImgUtil&) = delete;
  FFMpegImgUtil& operator=(const FFMpegImgUtil&) = delete;

  // Scales every row of source (planes and strides set up by the caller) into
  // target's planes with the bicubic filter. 0 on success, -1 for a null frame
  // or a scaler that cannot be set up (logged) or that fails.
  int Resize(const AVFrame* source, AVFrame* target, int sourceWidth, int sourceHeight, int targetWidth,
             int targetHeight, AVPixelFormat sourceFormat, AVPixelFormat targetFormat);

  // Converts a packed BGR24 picture (rows of exactly 3 * sourceWidth bytes,
  // top row first) into target's NV12 planes with the Lanczos filter.
  int ResizeBGR24ToNV12(const uint8_t* sourceBytes, AVFrame* target, int sourceWidth, int sourceHeight, int targetWidth,
                        int targetHeight);

 private:
  SwsContext* m_resizeContext = nullptr;
  SwsContext* m_bgrContext = nullptr;
};
