#pragma once
// The software H.264 encoder over libx264: the one that always works, and the
// one every other encoder falls back to. Takes planar I420 frames without
// padding (Y, then U, then V, chroma rows of (width + 1) / 2 bytes), scales a
// frame of another size to the encode size, and returns each picture as one
// Annex-B access unit with SPS and PPS in front of every key frame.
#include <atomic>
#include <mutex>

extern "C" {
#include <x264.h>
}

#include "encoders/FFMpegImgUtil.h"
#include "encoders/IH264VideoEncoder.h"

struct AVFrame;

class H264Encoder : public IH264VideoEncoder {
 public:
  // The process-wide instance, made on first use and kept until the process ends.
  static H264Encoder* GetInstance();

  H264Encoder();
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // 0 ready (also when already initialised: the old size stays), 1 the library
  // refused the parameters (an odd width or height, for one), 3 no memory for
  // the scaled picture.
  int32_t InitEncodeH264(int32_t width, int32_t height, int32_t lowBitrate, int32_t reserved, int32_t fps,
                         int32_t minQP, int32_t maxQP) override;
  int32_t FinalizeH264() override;
  // Never touches keyFrame: key frames come where the library's settings put them.
  int32_t EncodeH264(bool* keyFrame, const uint8_t* frame, uint8_t* out, int32_t width, int32_t height) override;
  int32_t GetWidth() override { return m_width.load(std::memory_order_relaxed); }
  int32_t GetHeight() override { return m_height.load(std::memory_order_relaxed); }
  bool IsInitialized() override { return m_initialized.load(); }
  bool IsSupport() override { return true; }
  int32_t GetEncoderType() override { return X264; }

  // The stream's rate in kbit/s: width * height / 1024 for the low rate, two
  // and a half times that otherwise. The preset's constant-quality rate
  // control does not use it (the library reports 0); the VBV cap and the
  // quantiser bounds are what limit the stream.
  static int BitrateFor(int32_t width, int32_t height, int32_t lowBitrate);
  // The library's parameter record as InitEncodeH264 opens it: the ultrafast
  // preset with the zero-latency tune and the main profile, then our fields.
  static void FillParameters(x264_param_t* param, int32_t width, int32_t height, int32_t lowBitrate, int32_t fps,
                             int32_t minQP, int32_t maxQP);

  // The parameters the open encoder actually runs with, as the library reports
  // them; false when no encoder is open.
  bool GetEncoderParameters(x264_param_t* into);

 private:
  void ReleaseLocked();

  std::mutex m_lock;                 // held for the whole of every Init, Encode and Finalize
  AVFrame* m_inputFrame = nullptr;   // describes the caller's frame, owns nothing
  AVFrame* m_scaledFrame = nullptr;  // owns an I420 picture at the encode size
  FFMpegImgUtil m_scaler;
  x264_picture_t m_pictureIn{};
  x264_picture_t m_pictureOut{};
  x264_param_t m_param{};
  x264_t* m_x264 = nullptr;
  uint64_t m_pts = 0;            // pictures that came out since initialisation
  bool m_forceKeyFrame = false;  // the last picture was dropped: restart the reference chain
  std::atomic<int32_t> m_width{0};
  std::atomic<int32_t> m_height{0};
  std::atomic<bool> m_initialized{false};
};
