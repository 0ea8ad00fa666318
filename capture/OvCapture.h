#pragma once
// The capture facade: the one implementation of ICaptureControl, which the
// session hub drives. It forwards to the screen-capture engine and to the
// audio capture manager, both made on first use; StopCapture ends them and
// the next operation makes new ones.
//
// Callers come from many threads (pages, the hub's network threads, the
// control channel's worker, the display-switch thread, the capture thread
// itself through the hub). The engine is shared out under a short lock and
// used without it; the audio manager is used under a lock of its own, which
// no capture or sound thread ever takes. No lock is held while the video
// receiver is called.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "capture/CaptureCodes.h"
#include "capture/ICaptureControl.h"

class CaptureScreen;

class OvCapture final : public ICaptureControl {
 public:
  using EngineFactory = std::function<std::unique_ptr<CaptureScreen>()>;

  // The process's facade, made on first use and never destroyed.
  static OvCapture* GetInstance();

  // A facade whose engines come from `engines` (a new, idle engine each
  // time one is needed). Opens nothing.
  explicit OvCapture(EngineFactory engines);
  // Stops capture as StopCapture does.
  ~OvCapture();
  OvCapture(const OvCapture&) = delete;
  OvCapture& operator=(const OvCapture&) = delete;

  bool StartCapture(WindowHandle window, EncoderFamily family, int framesPerSecond, IAudioReceiver* audio,
                    IVideoReceiver* video) override;
  // Ends and joins the capture thread and the sound threads (the speakers
  // get their sound back). Never call it on the capture thread.
  void StopCapture() override;
  bool ResetDuplication() override;
  void GetCaptureState(bool* videoRunning, bool* audioRunning) override;
  void SetFrameRate30() override;
  int EnableVideo(bool on) override;
  void EnableAudio(bool on) override;
  void SetAudioMode(AudioMode mode) override;
  void SetVideoMode(VideoMode mode) override;
  void SetReceiverResolution(int width, int height) override;
  void SetCaptureMode(CaptureMode mode) override;
  CaptureMode GetCaptureMode() override;
  void SetHighQuality(int value) override;
  int GetHighQuality() override;
  void SetSplitScreen(bool on) override;
  void SetWiredMode(bool on) override;

  // The engine in use, made (idle) when there is none.
  std::shared_ptr<CaptureScreen> Engine();

  // The process facade's engine, for callers outside the interface.
  // Whether the capture shows a mouse pointer: false until the capture
  // thread starts and says otherwise.
  static bool GetCursorFlag();
  static void SetCursorFlag(bool visible);
  // The capture size: the primary display's until duplication re-initialises
  // after a size or mode change.
  static int GetFrameWidth();
  static int GetFrameHeight();
  // The layout the chosen encoder takes, from the next round.
  static void SetEncoderFamily(EncoderFamily family);
  // Back to 30 frames a second from the next round.
  static void ResetFrameRate(int ignored = 0);

 private:
  OvCapture();

  EngineFactory m_makeEngine;
  std::mutex m_engineLock;
  std::shared_ptr<CaptureScreen> m_engine;  // under m_engineLock
  // Around every use of the audio capture manager. Taken by callers only:
  // the sound threads never call back into the facade.
  std::mutex m_audioLock;
  std::atomic<AudioMode> m_audioMode{AudioMode::kPcm};
  std::atomic<VideoMode> m_videoMode{VideoMode::kH264};
};
