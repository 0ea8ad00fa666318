/*
 * Drives one x264 encoder for the whole process. InitEncodeH264 opens the encoder and allocates
 * the input and scaled frames. EncodeH264 turns one YUV420P picture into the NAL units of one
 * access unit in the caller's buffer, and FinalizeH264 releases everything so that Init can run
 * again. Init, Encode, Finalize and GetEncoderParameters each take m_lock, and ReleaseLocked
 * expects the lock held. A picture whose size differs from the encode size is first scaled by
 * m_scaler into m_scaledFrame, and m_pts and m_forceKeyFrame carry over from one encode call to
 * the next.
 */
#include "encoders/H264Encoder.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include <cstring>

#include "core/Logger.h"

// Bitrate in kbit/s from the pixel count: 1280x720 gives 900 with lowBitrate 1 and 2250 otherwise.
int H264Encoder::BitrateFor(int32_t width, int32_t height, int32_t lowBitrate) {
  if (lowBitrate == 1) return static_cast<int>(static_cast<int64_t>(width) * height / 1024);
  return static_cast<int>(width * 2.5 * height * (1.0 / 1024));
}

void H264Encoder::FillParameters(x264_param_t* param, int32_t width, int32_t height, int32_t lowBitrate, int32_t fps,
                                 int32_t minQP, int32_t maxQP) {
  x264_param_default_preset(param, "ultrafast", "zerolatency");
  x264_param_apply_profile(param, "main");
  param->i_csp = X264_CSP_I420;
  param->i_threads = 1;
  param->i_width = width;
  param->i_height = height;
  param->i_fps_num = fps;
  param->i_fps_den = 1;
  param->rc.i_bitrate = BitrateFor(width, height, lowBitrate);
  param->rc.i_qp_min = minQP;
  param->rc.i_qp_max = maxQP;
  // Caps the VBV rate and the VBV buffer both at 20480 kbit.
  param->rc.i_vbv_max_bitrate = 20480;
  param->rc.i_vbv_buffer_size = 20480;
}

H264Encoder* H264Encoder::GetInstance() {
  static H264Encoder* instance = new H264Encoder();
  return instance;
}

H264Encoder::H264Encoder() { extraData.clear(); }

H264Encoder::~H264Encoder() { FinalizeH264(); }

int32_t H264Encoder::InitEncodeH264(int32_t width, int32_t height, int32_t lowBitrate, int32_t reserved, int32_t fps,
                                    int32_t minQP, int32_t maxQP) {
  (void)reserved;
  std::lock_guard<std::mutex> lock(m_lock);
  // A second call returns 0 and keeps the first size and rate until FinalizeH264 runs.
  if (m_initialized.load()) return 0;

  m_width.store(width);
  m_height.store(height);
  LOG_INFO("AWARE!! X264 encoder can only work below 1080P");

  FillParameters(&m_param, width, height, lowBitrate, fps, minQP, maxQP);

  // The input picture only ever points at the caller's planes or the scaled
  // picture, so it needs no storage of its own.
  x264_picture_init(&m_pictureIn);
  m_pictureIn.img.i_csp = X264_CSP_I420;

  // 4:2:0 pictures have whole chroma samples only at even sizes. The library
  // refuses other sizes too, but leaks part of its parameter copy each time,
  // and a stream with such a size asks again on every frame.
  const bool libraryTakesSize = width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0;
  if (libraryTakesSize) m_x264 = x264_encoder_open(&m_param);
  if (!m_x264) {
    LOG_ERROR("x264 encoder open failed");
    return 1;
  }

  m_inputFrame = av_frame_alloc();
  m_scaledFrame = AllocImageFrame(AV_PIX_FMT_YUV420P, width, height);
  if (!m_inputFrame || !m_scaledFrame) {
    LOG_ERROR("Could not allocate scaled image");
    ReleaseLocked();
    // Return codes: 0 ready, 1 encoder not opened, 3 frames not allocated. On 3 the encoder just
    // opened is closed again.
    return 3;
  }

  m_pts = 0;
  m_forceKeyFrame = false;
  m_initialized.store(true);
  return 0;
}

int32_t H264Encoder::EncodeH264(bool* keyFrame, const uint8_t* frame, uint8_t* out, int32_t width, int32_t height) {
  (void)keyFrame;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_initialized.load()) return 0;
  if (!frame || !out) {
    LOG_ERROR("encode failed");
    return 0;
  }

  const int32_t encodeWidth = m_width.load();
  const int32_t encodeHeight = m_height.load();
  m_pictureIn.img.i_plane = 3;
  // Only describes the caller's bytes as YUV420P planes at the given size with packed rows. For
  // even sizes, frame must hold width * height * 3 / 2 bytes.
  if (av_image_fill_arrays(m_inputFrame->data, m_inputFrame->linesize, frame, AV_PIX_FMT_YUV420P, width, height, 1) <
      0) {
    LOG_ERROR("ffmpeg sws_getContext error!");
    return -1;
  }
  const AVFrame* source = m_inputFrame;
  if (width != encodeWidth || height != encodeHeight) {
    if (m_scaler.Resize(m_inputFrame, m_scaledFrame, width, height, encodeWidth, encodeHeight, AV_PIX_FMT_YUV420P,
                        static_cast<AVPixelFormat>(m_scaledFrame->format)) != 0) {
      LOG_ERROR("ffmpeg sws_getContext error!");
      return -1;
    }
    source = m_scaledFrame;
  }
  for (int plane = 0; plane < 3; ++plane) {
    m_pictureIn.img.plane[plane] = source->data[plane];
    m_pictureIn.img.i_stride[plane] = source->linesize[plane];
  }
  m_pictureIn.i_pts = static_cast<int64_t>(m_pts);
  // An IDR picture is forced only after a picture was dropped for size.
  m_pictureIn.i_type = m_forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;

  x264_nal_t* nals = nullptr;
  int nalCount = 0;
  int size = x264_encoder_encode(m_x264, &nals, &nalCount, &m_pictureIn, &m_pictureOut);
  if (size <= 0) {
    LOG_ERROR("encode failed");
    return 0;
  }
  // m_pts counts only pictures that gave output, so timestamps stay consecutive.
  ++m_pts;
  m_forceKeyFrame = false;
  size_t total = 0;
  for (int i = 0; i < nalCount; ++i) total += static_cast<size_t>(nals[i].i_payload);
  // out must hold kH264OutputBufferSize bytes; a larger access unit is never copied.
  if (total > kH264OutputBufferSize) {
    // The receiver never sees this picture, so later pictures that refer to it
    // would decode wrong: the next one starts over with a key frame.
    LOG_ERROR("access unit of " << total << " bytes exceeds the output buffer, picture dropped");
    m_forceKeyFrame = true;
    return 0;
  }
  // The NAL units of one picture, each with its start code, back to back.
  size_t written = 0;
  for (int i = 0; i < nalCount; ++i) {
    std::memcpy(out + written, nals[i].p_payload, static_cast<size_t>(nals[i].i_payload));
    written += static_cast<size_t>(nals[i].i_payload);
  }
  return static_cast<int32_t>(written);
}

// Does nothing when not initialized, which includes the state after a failed Init.
int32_t H264Encoder::FinalizeH264() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_initialized.load()) {
    m_width.store(0);
    m_height.store(0);
    m_pts = 0;
    extraData.clear();
    ReleaseLocked();
    m_initialized.store(false);
  }
  return 0;
}

// Gives the open encoder's parameters as x264 holds them, or false when no encoder is open.
bool H264Encoder::GetEncoderParameters(x264_param_t* into) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_x264 || !into) return false;
  x264_encoder_parameters(m_x264, into);
  return true;
}

// The caller holds m_lock. Each pointer is left null, so a second run has nothing to free.
void H264Encoder::ReleaseLocked() {
  if (m_x264) {
    x264_encoder_close(m_x264);
    m_x264 = nullptr;
  }
  av_frame_free(&m_inputFrame);
  FreeImageFrame(&m_scaledFrame);
}
