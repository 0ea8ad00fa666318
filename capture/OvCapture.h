#pragma once
// The capture facade: one per process, made on first use. Until the capture
// engine runs it answers as a new, idle engine does.
#include <atomic>

#include "capture/CaptureCodes.h"

class OvCapture {
 public:
  static OvCapture* GetInstance();

  // Whether the capture reports a visible mouse pointer: false until the
  // capture thread starts and says otherwise.
  static bool GetCursorFlag();
  static void SetCursorFlag(bool visible);
  // The capture size: the primary display's size until capture says otherwise.
  static int GetFrameWidth();
  static int GetFrameHeight();

  // The capture mode last set (idle in a new engine).
  CaptureMode GetCaptureMode() const { return m_captureMode.load(); }

 private:
  OvCapture() = default;
  std::atomic<CaptureMode> m_captureMode{CaptureMode::kIdle};
};
