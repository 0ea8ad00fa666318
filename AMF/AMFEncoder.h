#pragma once
// The H.264 encoder on AMD graphics cards through the AMF run time: each NV12
// frame is copied into a host surface, moved into the device's memory and
// submitted to the run time's H.264 component, and the encoded picture is
// collected in the same call. Ultra-low-latency usage, constant bitrate, no
// B-pictures, at most one picture per frame.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "AMF/amf.h"
#include "AMF/api-base.h"
#include "encoders/FFMpegImgUtil.h"
#include "encoders/IH264VideoEncoder.h"

struct AVFrame;

class AMFEncoder : public IH264VideoEncoder {
 public:
  // The process-wide encoder over the installed run time and the machine's
  // adapters, made on first use and kept until the process ends.
  static AMFEncoder* GetInstance();

  // Loads the run time at runtimePath (once per path for the process) and
  // registers the graphics APIs the system version offers over adapters.
  AMFEncoder(std::string runtimePath, std::shared_ptr<platform::GraphicsAdapters> adapters, WindowsVersion version);
  ~AMFEncoder();
  AMFEncoder(const AMFEncoder&) = delete;
  AMFEncoder& operator=(const AMFEncoder&) = delete;

  // 0 ready (or already initialised: nothing changes), 1 a run-time or
  // device step failed, 3 no memory for the scaled picture. minQP and maxQP
  // are not read: the component always gets 18 and 26.
  int32_t InitEncodeH264(int32_t width, int32_t height, int32_t lowBitrate, int32_t reserved, int32_t fps,
                         int32_t minQP, int32_t maxQP) override;
  // 0, or 1 when an exception ended it.
  int32_t FinalizeH264() override;
  // Sets keyFrame from the picture's type (IDR and I pictures) when a picture came out.
  int32_t EncodeH264(bool* keyFrame, const uint8_t* frame, uint8_t* out, int32_t width, int32_t height) override;
  int32_t GetWidth() override { return m_width.load(std::memory_order_relaxed); }
  int32_t GetHeight() override { return m_height.load(std::memory_order_relaxed); }
  bool IsInitialized() override { return m_initialized.load(); }
  // Whether the run time loaded, initialised and offers the H.264 component.
  // Looks for a run time again when none was found before.
  bool IsSupport() override;
  int32_t GetEncoderType() override { return AMF; }

  // Bits per second: width * height for lowBitrate 1 (32-bit product), two
  // and a half times that otherwise (truncated).
  static int32_t BitrateFor(int32_t width, int32_t height, int32_t lowBitrate);

 private:
  int32_t InitLocked(int32_t width, int32_t height, int32_t lowBitrate, int32_t fps);
  bool SetProperties(int32_t width, int32_t height);
  void FreeFrames();

  const std::string m_runtimePath;
  API::Registry m_apis;
  std::recursive_mutex m_lock;  // held for the whole of every Init, Encode and Finalize
  AMD::AMF* m_amf = nullptr;
  ::amf::MemoryType m_memoryType = ::amf::kMemoryHost;
  ::amf::Ref<::amf::Context> m_context;
  ::amf::Ref<::amf::Component> m_encoder;
  ::amf::Factory* m_factory = nullptr;
  std::shared_ptr<API::IAPI> m_api;
  API::Adapter m_adapter;
  std::shared_ptr<API::Instance> m_instance;
  AVFrame* m_inputFrame = nullptr;   // describes a caller's frame of another size, owns nothing
  AVFrame* m_scaledFrame = nullptr;  // owns an NV12 picture at the encode size
  FFMpegImgUtil m_scaler;
  std::atomic<int32_t> m_width{0};
  std::atomic<int32_t> m_height{0};
  int32_t m_frameRate = 30;
  int32_t m_bitrate = 5242880;
  int32_t m_pts = 0;
  std::atomic<bool> m_initialized{false};
};
