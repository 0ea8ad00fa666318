#pragma once
// The one interface behind which every H.264 encoder of the program sits. Its
// only caller is the transmitter, which drives it through H264EncoderDriver:
// initialise for a size, hand over captured frames one at a time, get one
// Annex-B access unit back per frame.
#include <cstddef>
#include <cstdint>
#include <vector>

// Codes returned by GetEncoderType.
enum H264EncoderType : int32_t {
  AMF = 0,
  QSV = 1,
  X264 = 2,
  MF = 3,
};

// Every output buffer handed to EncodeH264 holds this many bytes. An access
// unit that does not fit is dropped by the encoder (result 0), never cut off
// or written past the buffer.
constexpr size_t kH264OutputBufferSize = 4194304;

class IH264VideoEncoder {
 public:
  // 0 when ready for frames of width by height. lowBitrate 1 asks for the
  // lower of the encoder's two bitrates; reserved is not read.
  virtual int32_t InitEncodeH264(int32_t width, int32_t height, int32_t lowBitrate, int32_t reserved, int32_t fps,
                                 int32_t minQP, int32_t maxQP) = 0;
  // Releases the codec session; the encoder is then not initialised.
  virtual int32_t FinalizeH264() = 0;
  // Encodes one frame of width by height (scaled to the encode size when it
  // differs) into out, which holds kH264OutputBufferSize bytes. Returns the
  // byte count of one Annex-B access unit, 0 when no picture came out, -1
  // when the frame could not be scaled. keyFrame may be set for a key frame.
  virtual int32_t EncodeH264(bool* keyFrame, const uint8_t* frame, uint8_t* out, int32_t width, int32_t height) = 0;
  // The size of the last successful initialisation; read from any thread.
  virtual int32_t GetWidth() = 0;
  virtual int32_t GetHeight() = 0;
  virtual bool IsInitialized() = 0;
  // Whether this encoder can run on this machine.
  virtual bool IsSupport() = 0;
  virtual int32_t GetEncoderType() = 0;
  // Frame-rate adaptation hooks; no encoder adapts, so both answer 0.
  virtual int32_t GetAdaptLevel() { return 0; }
  virtual int32_t AdaptToFrameRate(int32_t step, int32_t targetFps) {
    (void)step;
    (void)targetFps;
    return 0;
  }
  // Parameter sets an encoder got out of band at initialisation (Annex B).
  virtual std::vector<uint8_t>& GetExtraData(std::vector<uint8_t>& into) {
    into = extraData;
    return into;
  }
  virtual void ClearExtraData() { extraData.clear(); }

 protected:
  // Encoders live as long as their owner; nobody deletes one through this interface.
  ~IH264VideoEncoder() = default;

  std::vector<uint8_t> extraData;
};

// The frame layout capture delivers for an encoder (capture's encoder family):
// 0 Media Foundation and 2 x264 take I420, 1 (Quick Sync, AMF) takes NV12.
int EncoderFamilyOf(int32_t encoderType);
