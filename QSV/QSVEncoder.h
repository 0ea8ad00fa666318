#pragma once
// The Intel Quick Sync H.264 encoder behind the common encoder interface. It
// takes the capture thread's NV12 frames, scales those of another size to the
// encode size, and returns the Media SDK's Annex-B access units one frame
// late (the core hands a frame's output back when it submits the next).
#include <atomic>
#include <functional>
#include <mutex>

#include "QSV/QSV_Encoder.h"
#include "encoders/FFMpegImgUtil.h"
#include "encoders/IH264VideoEncoder.h"

class QSVEncoder : public IH264VideoEncoder {
 public:
  using CpuGeneration = std::function<int()>;

  // The process's encoder over the Media SDK dispatcher and a VA-API device.
  static QSVEncoder* GetInstance();

  // Opens nothing until IsSupport or InitEncodeH264.
  explicit QSVEncoder(QsvRuntime runtime = QsvRuntime{}, CpuGeneration cpuGeneration = qsv_cpu_generation);
  ~QSVEncoder();
  QSVEncoder(const QSVEncoder&) = delete;
  QSVEncoder& operator=(const QSVEncoder&) = delete;

  // 0 when open (or already open), 3 without a hardware implementation or
  // scaled picture, 1 when the encoder could not be opened. The QP bounds
  // are not used: the encoder runs its own average-bitrate control.
  int32_t InitEncodeH264(int32_t width, int32_t height, int32_t lowBitrate, int32_t reserved, int32_t fps,
                         int32_t minQP, int32_t maxQP) override;
  int32_t FinalizeH264() override;
  int32_t EncodeH264(bool* keyFrame, const uint8_t* frame, uint8_t* out, int32_t width, int32_t height) override;
  int32_t GetWidth() override { return m_width; }
  int32_t GetHeight() override { return m_height; }
  bool IsInitialized() override { return m_initialized; }
  // Whether the Media SDK finds a hardware implementation through VA-API.
  bool IsSupport() override;
  int32_t GetEncoderType() override { return QSV; }
  int32_t GetAdaptLevel() override { return 0; }

  // The kbit/s asked of the encoder for a picture of width by height.
  static uint16_t TargetKbps(int32_t width, int32_t height, int32_t lowBitrate);

 private:
  bool ProbeHardware();
  void FreeFrames();

  const QsvRuntime m_runtime;
  const CpuGeneration m_cpuGeneration;
  std::mutex m_lock;  // held for the whole of every Init, Encode and Finalize
  FFMpegImgUtil m_scaler;
  AVFrame* m_sourceFrame = nullptr;
  AVFrame* m_scaledFrame = nullptr;
  QSV_Encoder_Internal* m_encoder = nullptr;
  std::atomic<int32_t> m_width{0};
  std::atomic<int32_t> m_height{0};
  int32_t m_frameRate = 0;
  int32_t m_targetKbps = 0;
  std::atomic<bool> m_initialized{false};
};
