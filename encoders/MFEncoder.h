#pragma once
// The H.264 encoder over a media transform (platform/media_transform.h):
// takes the I420 frames capture sends this encoder's family, brings them to
// the transform's NV12 at the initialised size, and hands back at most one
// Annex-B picture per call, the sequence header in front of every key frame.
// Drives synchronous transforms by direct calls and asynchronous ones by
// their need-input and have-output events.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "encoders/FFMpegImgUtil.h"
#include "encoders/IH264VideoEncoder.h"
#include "encoders/MFEncoderDescriptor.h"
#include "platform/media_transform.h"

struct AVFrame;

struct EncodedFrame {
  bool isKeyFrame = false;
  std::vector<uint8_t> data;  // Annex B; a key frame carries the sequence header first
};

class MFEncoder : public IH264VideoEncoder {
 public:
  // The process-wide instance, made on first use and kept until the process ends.
  static MFEncoder* GetInstance();

  // Opens nothing: the transform is chosen at the first InitEncodeH264.
  MFEncoder();
  ~MFEncoder();
  MFEncoder(const MFEncoder&) = delete;
  MFEncoder& operator=(const MFEncoder&) = delete;

  // 0 ready, -1 on any failure (no software transform listed among them).
  int32_t InitEncodeH264(int32_t width, int32_t height, int32_t lowBitrate, int32_t reserved, int32_t fps,
                         int32_t minQP, int32_t maxQP) override;
  // Collects what an asynchronous transform still holds; the encoder stays
  // initialised and later calls hand those pictures out first. Always 1.
  int32_t FinalizeH264() override;
  // frame is I420 of width by height, scaled to the encode size when it
  // differs. Never touches keyFrame.
  int32_t EncodeH264(bool* keyFrame, const uint8_t* frame, uint8_t* out, int32_t width, int32_t height) override;
  int32_t GetWidth() override { return m_width.load(std::memory_order_relaxed); }
  int32_t GetHeight() override { return m_height.load(std::memory_order_relaxed); }
  bool IsInitialized() override { return m_initialized.load(); }
  bool IsSupport() override { return true; }
  int32_t GetEncoderType() override { return MF; }

  // Quantiser 0..51 onto the transform's quality 100..0.
  static uint32_t MapQpToQuality(uint16_t qp);
  // Profile selector 0, 1, 2 onto H.264 profile 66, 77, 100; 66 for any other.
  static uint32_t MapProfile(int32_t profile);

  // The chosen transform's descriptor; null before the first choice or when
  // no software transform was listed.
  std::shared_ptr<const MFEncoderDescriptor> Descriptor();

  struct Counters {
    int32_t needInput = 0;
    int32_t haveOutput = 0;
    int32_t framesInFlight = 0;
    size_t inputQueue = 0;
    size_t outputQueue = 0;
  };
  Counters GetCounters();

 private:
  // Codec settings; true when taken (or when there is no codec interface).
  bool SetRateControl();
  bool SetQP(uint16_t qp);
  bool SetBFrameCount();
  bool SetBitrate(uint32_t bitrate);
  bool SetCodecValue(platform::CodecProperty property, uint32_t value, const char* callText, const char* method);

  void ResetTransform();
  bool CreateAndStartTransform(uint16_t qp, platform::OutputStreamInfo* streamInfo);
  platform::MediaStatus CreateMediaTypesH264(platform::MediaType* inputType, platform::MediaType* outputType);
  static platform::MediaStatus CreateEmptySample(std::shared_ptr<platform::MediaSample>* sample,
                                                 std::shared_ptr<platform::MediaBuffer>* buffer, uint32_t length);
  platform::MediaStatus InitializeEventGenerator();
  platform::MediaStatus DrainEvent();
  platform::MediaStatus DrainEvents();
  platform::MediaStatus InitializeExtraData();

  bool EncodeFrame(uint8_t* out, int32_t* length);
  int ProcessInputH264(uint64_t frameIndex, int* status);
  platform::MediaStatus ProcessInput(const std::shared_ptr<platform::MediaSample>& sample);
  platform::MediaStatus ProcessOutput();
  bool TakeOutput(const uint8_t** data, size_t* size, int* status);
  void CopyPlanes(uint8_t* into) const;
  bool WaitingTooLong(int waitedMs, const char* what);
  void ReleasePicture();

  std::mutex m_lock;  // held for the whole of every Init, Encode and Finalize
  std::shared_ptr<const MFEncoderDescriptor> m_descriptor;
  EncodedFrame m_currentOutput;
  std::deque<std::shared_ptr<platform::MediaSample>> m_inputQueue;
  std::deque<EncodedFrame> m_outputQueue;
  std::vector<uint8_t> m_extraData;
  std::shared_ptr<platform::IMediaTransform> m_transformH264;
  platform::ICodecSettings* m_codecApi = nullptr;          // belongs to m_transformH264
  platform::ITransformEvents* m_eventGenerator = nullptr;  // likewise
  std::atomic<int32_t> m_needInputCount{0};
  std::atomic<int32_t> m_haveOutputCount{0};
  std::atomic<int32_t> m_framesInFlight{0};
  int32_t m_profile = 1;
  uint32_t m_bitrateH264 = 0;
  std::atomic<int32_t> m_width{0};
  std::atomic<int32_t> m_height{0};
  uint32_t m_frameIndex = 0;
  bool m_allocateOutputSample = false;
  std::atomic<bool> m_initialized{false};
  bool m_isWindows8OrLater = true;
  uint8_t m_frameRate = 0;
  FFMpegImgUtil m_scaler;
  AVFrame* m_inputFrame = nullptr;  // describes the caller's I420 frame, owns nothing
  AVFrame* m_picture = nullptr;     // owns an NV12 picture at the encode size
};
