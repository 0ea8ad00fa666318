#pragma once
// What the session hub, the control channel and the page handlers may ask of
// capture. Capture modes: 0 none, 1 mirror (the whole primary desktop),
// 2 extension (the virtual display), 3 media playback, 4 one application window.
#include <cstdint>

class IAudioReceiver;
class IVideoReceiver;

class ICaptureControl {
 public:
  virtual bool StartCapture(void* window, int encoderFamily, int framesPerSecond, IAudioReceiver* audio,
                            IVideoReceiver* video) = 0;
  virtual void StopCapture() = 0;
  virtual bool ResetDuplication() = 0;
  virtual void GetCaptureState(bool* videoRunning, bool* audioRunning) = 0;
  virtual int EnableVideo(bool on) = 0;
  virtual void EnableAudio(bool on) = 0;
  virtual void SetAudioMode(int mode) = 0;
  virtual void SetVideoMode(int mode) = 0;
  virtual void SetReceiverResolution(int width, int height) = 0;
  virtual void SetCaptureMode(int mode) = 0;
  virtual int GetCaptureMode() = 0;
  virtual void SetHighQuality(int value) { (void)value; }
  virtual int GetHighQuality() { return 1; }
  virtual void SetSplitScreen(bool on) { (void)on; }
  virtual void SetWiredMode(bool on) { (void)on; }

 protected:
  ~ICaptureControl() = default;
};
