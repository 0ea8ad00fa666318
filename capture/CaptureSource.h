#pragma once
// What the capture thread reads of the desktop, grabs with and times itself
// by. The engine's defaults work the real desktop (the GDI-style grab, the
// duplication helper, the display look-ups) and the monotonic clock; other
// implementations are handed to the engine instead.
#include <cstdint>
#include <memory>

#include "capture/CaptureCodes.h"
#include "platform/screen_grabber.h"

class ICaptureSource {
 public:
  virtual ~ICaptureSource() = default;

  // Whether the duplication source is to be used at all (on the desktop:
  // the system version setting says duplication exists).
  virtual bool DuplicationCapable() = 0;

  // The primary display's desktop position and current size; false (outputs
  // untouched) when the desktop cannot be read.
  virtual bool PrimaryRect(int* x, int* y, int* width, int* height) = 0;
  // The size of a window's client area (window 0: the desktop); false when
  // the window cannot be read.
  virtual bool ClientSize(WindowHandle window, int* width, int* height) = 0;
  // The extension display's name into a buffer of 32 characters; false
  // (buffer untouched) when there is none.
  virtual bool FindExtensionDisplay(wchar_t* name) = 0;
  // Size and desktop position of the named display; outputs untouched when
  // it is unknown.
  virtual void GetDisplayRect(const wchar_t* name, int* width, int* height, int* x, int* y) = 0;

  // The GDI-style source: a 3-byte bottom-up frame, rows padded to 4 bytes,
  // in a 64 MiB buffer of its own (see CaptureScreenBitBlt).
  virtual bool GdiInit() = 0;
  virtual bool GdiCapture(WindowHandle window, int width, int height, int x, int y) = 0;
  virtual const uint8_t* GdiBuffer() = 0;
  virtual void GdiRelease() = 0;

  // The duplication source (see CaptureDXGI).
  virtual bool DuplicationInit(WindowHandle window) = 0;
  virtual bool DuplicationReInit(bool namedDisplay, int outputKind) = 0;
  // Writes the outputs only when a new frame arrived (ok); timeout: nothing
  // changed since the last frame; reinit: the helper asked to be set up
  // again, which was done; error: there is no duplication to grab from.
  virtual platform::GrabOutcome DuplicationGrab(const uint8_t** source, int* pitch, int* kind, bool* bottomUp,
                                                uint8_t* cursorFlag) = 0;
  virtual void DuplicationUninit() = 0;
  virtual bool DuplicationNamed() = 0;
  // Reads and clears the mark the duplication library sets on a failure.
  virtual bool TakeDuplicationFailureMark() = 0;
};

// Time as the capture thread sees it: microseconds whose differences count,
// and sleeping.
class ICaptureClock {
 public:
  virtual ~ICaptureClock() = default;
  virtual int64_t NowMicros() = 0;
  virtual void SleepMicros(int64_t micros) = 0;
};

// The real desktop; opens nothing until first used.
std::unique_ptr<ICaptureSource> CreateDesktopCaptureSource();
// The monotonic clock and real sleeps.
std::unique_ptr<ICaptureClock> CreateSystemCaptureClock();
