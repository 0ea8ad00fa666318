#pragma once
// AAC-ELD encoder of the captured sound: 44,100 Hz stereo, 480-sample frames,
// 144,000 bit/s, raw access units (no transport framing), no SBR.
#include <fdk-aac/aacenc_lib.h>

#include <cstdint>
#include <vector>

class AACEncoder {
 public:
  static constexpr int kMaxAccessUnit = 512;

  AACEncoder() = default;
  ~AACEncoder();
  AACEncoder(const AACEncoder&) = delete;
  AACEncoder& operator=(const AACEncoder&) = delete;

  // 0 on success, 1 on any failure (logged).
  int Init();
  // Queues `length` bytes of PCM (none when length <= 0) and encodes one
  // frame when a whole one is queued, writing the access unit to `out` (at
  // least kMaxAccessUnit bytes) and its size to `outLength`. True when a
  // further whole frame is still queued, so the caller calls again with
  // length 0. Without a working encoder the PCM is dropped and the answer is false.
  bool AACEncodeFrame(const uint8_t* pcm, int length, uint8_t* out, int* outLength);
  void Close();

  // The AudioSpecificConfig the stream's decoder needs (empty before Init).
  std::vector<uint8_t> AudioSpecificConfig() const;
  // Bytes of PCM that wait for a whole frame.
  size_t QueuedBytes() const { return queue_.size() - queueStart_; }

 private:
  HANDLE_AACENCODER m_handle = nullptr;
  int m_channels = 0;
  AACENC_InfoStruct m_info{};
  std::vector<uint8_t> queue_;
  size_t queueStart_ = 0;
  uint8_t m_output[kMaxAccessUnit] = {};
  std::vector<uint8_t> m_input;
  int m_inputFrameBytes = 0;
};
