#pragma once
// The screen-capture engine: owns the capture thread. Each round picks the
// area the capture mode asks for, grabs it by duplication or by the
// GDI-style grab, converts it with Pixolt to I420 (NV12 for the hardware
// encoder family), hands it synchronously to the video receiver and sleeps
// the rest of the frame interval.
//
// The facade (OvCapture) starts, stops and configures it from other threads:
// every setting is an atomic the thread reads once a round, so a change
// applies from the next round; the run event pauses and resumes the rounds.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "capture/CaptureCodes.h"
#include "capture/CaptureSource.h"
#include "capture/IVideoReceiver.h"
#include "capture/PixoltLibrary.h"
#include "platform/event.h"

class CaptureScreen {
 public:
  // Rounds after a (re)start of video that deliver nothing.
  static constexpr int kDropRounds = 5;
  static constexpr int64_t kDefaultInterval = 33333;
  // What the source hands the normalisation: 4-byte pixels from
  // duplication, 3-byte bottom-up rows from the GDI-style grab.
  static constexpr int kKindDuplication = 1;
  static constexpr int kKindGdi = 2;

  struct Dependencies {
    std::unique_ptr<ICaptureSource> source;  // null: the desktop
    std::unique_ptr<ICaptureClock> clock;    // null: the system clock
    std::string pixoltPath;                  // empty: libPixolt.so beside the program
  };

  // Opens nothing and starts no thread.
  CaptureScreen();
  explicit CaptureScreen(Dependencies dependencies);
  ~CaptureScreen();
  CaptureScreen(const CaptureScreen&) = delete;
  CaptureScreen& operator=(const CaptureScreen&) = delete;

  // Loads Pixolt, sets up duplication where it is used and starts the
  // capture thread, idle until the run event is set. False (no thread) when
  // Pixolt or the duplication set-up fails, the rate is not positive or a
  // thread already runs.
  bool Start(IVideoReceiver* receiver, WindowHandle window, EncoderFamily family, int fps);
  // Ends and joins the capture thread (never call it on that thread), then
  // releases duplication and Pixolt. Nothing when not started.
  void Stop();
  // Makes the duplication handle again for the current capture mode; the
  // new duplication-failed flag (false when duplication is not used).
  bool ResetDuplication();

  // Normalises one grabbed frame into destination as 3-byte rows (kind 2)
  // or I420 (kind 1), padded to multiples of 16 when pad is set, turned top
  // row first. False (nothing written) for another kind, a frame that does
  // not fit the 64 MiB buffers, or a failed conversion. Capture thread only.
  bool NormalizeFrame(int kind, const uint8_t* source, int pitch, uint8_t* destination, int* width, int* height,
                      bool bottomUp, bool pad);

  // Settings (any thread).
  bool SetRunning(bool on);
  bool IsRunning() { return m_run.IsSet(); }
  void SetCaptureMode(CaptureMode mode);
  CaptureMode GetCaptureMode() const { return m_captureMode.load(); }
  void SetVideoMode(VideoMode mode) { m_videoMode = mode; }
  VideoMode GetVideoMode() const { return m_videoMode.load(); }
  void SetEncoderFamily(EncoderFamily family) { m_family = family; }
  // A rate of 0 or less is refused (false, nothing changes).
  bool SetFrameRate(int fps);
  int64_t GetFrameInterval() const { return m_interval.load(); }
  void SetHighQuality(int value) { m_highQuality = value; }
  int GetHighQuality() const { return m_highQuality.load(); }
  void SetSplitScreen(bool on) { m_splitScreen = on; }
  void SetWiredMode(bool on) { m_wired = on; }
  void SetReceiverResolution(int width, int height);
  IVideoReceiver* GetVideoReceiver() const { return m_receiver.load(); }
  bool GetCursorFlag() const { return m_cursorFlag.load(); }
  void SetCursorFlag(bool visible) { m_cursorFlag = visible; }
  // The capture size: the primary display's until duplication re-initialises
  // after a change (0 x 0 while the desktop cannot be read).
  int GetCaptureWidth();
  int GetCaptureHeight();
  bool DuplicationFailed() const { return m_duplicationFailed.load(); }

 private:
  struct Round;  // the capture thread's own state
  // What a round grabs: a rectangle of a window (0: the desktop).
  struct Area {
    WindowHandle window = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  void capture_thread();
  // One round, step by step: wait for video and count failures, pick the
  // area, grab it by duplication or by the X11 path, convert and deliver,
  // sleep out the interval.
  void RunRound(Round& round);
  bool BeginRound(Round& round);
  Area PickArea(Round& round, CaptureMode mode);
  // ok: the round holds the desktop's current picture (the last one again
  // when nothing changed); reinit: the source was set up again for a new
  // size or display, the round ends at once; timeout: no picture of the new
  // size yet, the round ends after an interval; error: nothing was grabbed,
  // the last picture stands and is delivered again.
  platform::GrabOutcome GrabByDuplication(Round& round, const Area& area, CaptureMode mode);
  platform::GrabOutcome GrabByX11(Round& round, const Area& area);
  void RecoverDuplication();
  void ConvertAndDeliver(Round& round, int width, int height);
  void Deliver(Round& round, int kind, int width, int height);
  void KnownCaptureSize(int* width, int* height);

  std::unique_ptr<ICaptureSource> m_source;
  std::unique_ptr<ICaptureClock> m_clock;
  PixoltLibrary m_pixolt;

  std::atomic<int64_t> m_interval{kDefaultInterval};
  std::atomic<int> m_fps{0};
  std::atomic<int> m_receiverWidth{0};
  std::atomic<int> m_receiverHeight{0};
  std::atomic<int> m_captureWidth{0};  // 0: not known yet, read from the desktop
  std::atomic<int> m_captureHeight{0};
  std::atomic<bool> m_duplicationCapable{false};
  std::atomic<bool> m_duplicationFailed{false};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_splitScreen{false};
  std::atomic<bool> m_wired{false};
  std::atomic<bool> m_cursorFlag{false};
  WindowHandle m_window = 0;  // written before the thread starts
  platform::Event m_run{true, false};
  std::atomic<CaptureMode> m_captureMode{CaptureMode::kIdle};
  std::atomic<int> m_highQuality{1};
  std::atomic<VideoMode> m_videoMode{VideoMode::kMpeg2};
  std::atomic<EncoderFamily> m_family{EncoderFamily::kMediaFoundation};
  std::atomic<IVideoReceiver*> m_receiver{nullptr};
  // Set by SetCaptureMode: the thread looks the extension display up again.
  std::atomic<bool> m_forgetDisplayName{false};
  std::thread m_thread;
};
