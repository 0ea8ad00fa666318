#pragma once
// The sink of every captured and converted frame (the session hub).
#include <cstdint>

// Every frame is handed over in the capture thread's 64 MiB work buffer, as
// 4:2:0 (format code 7): NV12 for the hardware encoder family, I420 for the
// others, tightly packed at the frame's own width and height.
constexpr int kVideoFrameCapacity = 64 * 1024 * 1024;
constexpr int kVideoFrameFormat = 7;

class IVideoReceiver {
 public:
  // On the capture thread, at most once a round. The buffer is the capture
  // thread's and is overwritten by the next round: encode or copy before
  // returning. Never call StopCapture from here (the engine would join its
  // own thread). capacity is always kVideoFrameCapacity, format
  // kVideoFrameFormat, the reserved words 0.
  virtual void ReceiveVideoBuffer(const uint8_t* frame, int capacity, int width, int height, int format, int reserved1,
                                  int reserved2) = 0;
  // The source size or mode changed, video resumed, or a quality setting
  // changed: prepare the encoder again before the next frame. Also called
  // from the thread that changes a setting, concurrently with frames.
  virtual void OnVideoFormatChanged() = 0;
  // Duplication keeps failing; the capture thread goes on.
  virtual void OnCaptureFailed() {}

 protected:
  ~IVideoReceiver() = default;
};
