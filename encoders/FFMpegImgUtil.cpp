#include "encoders/FFMpegImgUtil.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "core/Logger.h"

namespace {

// Scales every source row into target with the context kept in *kept: the kept
// one when it already matches (libswscale compares sizes, formats and flags),
// else a new one in its place. A failed set-up leaves nothing behind, so the
// next call tries afresh.
int Scale(SwsContext** kept, const uint8_t* const sourcePlanes[], const int sourceStrides[], int sourceWidth,
          int sourceHeight, AVPixelFormat sourceFormat, AVFrame* target, int targetWidth, int targetHeight,
          AVPixelFormat targetFormat, int flags, const char* method) {
  SwsContext* context = nullptr;
  // A size libswscale refuses must not free the kept context on the way out.
  if (sourceWidth > 0 && sourceHeight > 0 && targetWidth > 0 && targetHeight > 0) {
    context = *kept = sws_getCachedContext(*kept, sourceWidth, sourceHeight, sourceFormat, targetWidth, targetHeight,
                                           targetFormat, flags, nullptr, nullptr, nullptr);
  }
  if (!context) {
    TOVANA_LOG_AS("[JL_ERROR]", method, "ffmpeg sws_getContext error!");
    return -1;
  }
  int rows = sws_scale(context, sourcePlanes, sourceStrides, 0, sourceHeight, target->data, target->linesize);
  return rows == targetHeight ? 0 : -1;
}

}  // namespace

FFMpegImgUtil::~FFMpegImgUtil() {
  sws_freeContext(m_resizeContext);
  sws_freeContext(m_bgrContext);
}

int FFMpegImgUtil::Resize(const AVFrame* source, AVFrame* target, int sourceWidth, int sourceHeight, int targetWidth,
                          int targetHeight, AVPixelFormat sourceFormat, AVPixelFormat targetFormat) {
  if (!source || !target) return -1;
  return Scale(&m_resizeContext, source->data, source->linesize, sourceWidth, sourceHeight, sourceFormat, target,
               targetWidth, targetHeight, targetFormat, SWS_BICUBIC, "FFMpegImgUtil::Resize");
}

int FFMpegImgUtil::ResizeBGR24ToNV12(const uint8_t* sourceBytes, AVFrame* target, int sourceWidth, int sourceHeight,
                                     int targetWidth, int targetHeight) {
  if (!sourceBytes || !target) return -1;
  // The caller's pixels are only described, never copied. A size that cannot
  // be described leaves the planes empty and fails at the scaler's set-up.
  uint8_t* planes[4] = {};
  int strides[4] = {};
  if (sourceWidth > 0 && sourceHeight > 0 &&
      av_image_fill_arrays(planes, strides, sourceBytes, AV_PIX_FMT_BGR24, sourceWidth, sourceHeight, 1) < 0) {
    return -1;
  }
  return Scale(&m_bgrContext, planes, strides, sourceWidth, sourceHeight, AV_PIX_FMT_BGR24, target, targetWidth,
               targetHeight, AV_PIX_FMT_NV12, SWS_LANCZOS, "FFMpegImgUtil::ResizeBGR24ToNV12");
}

AVFrame* AllocImageFrame(AVPixelFormat format, int width, int height) {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (av_image_alloc(frame->data, frame->linesize, width, height, format, 16) < 0) av_frame_free(&frame);
  return frame;
}

void FreeImageFrame(AVFrame** frame) {
  if (*frame) av_freep(&(*frame)->data[0]);
  av_frame_free(frame);
}
