#pragma once
// What the session hub, the control channel and the page handlers may ask of
// capture, in the codes of CaptureCodes.h.
#include <cstdint>

#include "capture/CaptureCodes.h"

class IAudioReceiver;
class IVideoReceiver;

class ICaptureControl {
 public:
  // framesPerSecond must be positive.
  virtual bool StartCapture(WindowHandle window, EncoderFamily family, int framesPerSecond, IAudioReceiver* audio,
                            IVideoReceiver* video) = 0;
  virtual void StopCapture() = 0;
  virtual bool ResetDuplication() = 0;
  virtual void GetCaptureState(bool* videoRunning, bool* audioRunning) = 0;
  virtual int EnableVideo(bool on) = 0;
  virtual void EnableAudio(bool on) = 0;
  virtual void SetAudioMode(AudioMode mode) = 0;
  virtual void SetVideoMode(VideoMode mode) = 0;
  virtual void SetReceiverResolution(int width, int height) = 0;
  virtual void SetCaptureMode(CaptureMode mode) = 0;
  virtual CaptureMode GetCaptureMode() = 0;
  virtual void SetHighQuality(int value) { (void)value; }
  virtual int GetHighQuality() { return 1; }
  virtual void SetSplitScreen(bool on) { (void)on; }
  virtual void SetWiredMode(bool on) { (void)on; }
  // Back to 30 frames a second from the next round (receivers that say they
  // are slow).
  virtual void SetFrameRate30() {}

 protected:
  ~ICaptureControl() = default;
};
