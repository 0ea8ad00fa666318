#pragma once
// The sink of system-sound packets. The audio controller implements it for
// the loopback device; the session hub implements it for the controller.
#include <cstdint>

class IAudioReceiver {
 public:
  // Called on the producer's thread with one packet; `encoded` is 0 for raw
  // 44,100 Hz 16-bit stereo PCM and 1 for one AAC-ELD access unit. The
  // producer reuses its buffer at once: copy what you keep before returning.
  virtual void ReceiveAudioBuffer(const uint8_t* data, int size, int reserved1, int reserved2, int encoded) = 0;

 protected:
  ~IAudioReceiver() = default;
};
