/*
 * Supplies the engine's defaults. The desktop source owns one GDI-style grabber and one
 * duplication helper and forwards grabs to them. It answers display questions from a kept display
 * reader. The clock wraps the monotonic timer. Display look-ups share one mutex, while window
 * geometry and the grab paths take no lock.
 */
#include "capture/CaptureSource.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "capture/CaptureDXGI.h"
#include "capture/CaptureScreenBitBlt.h"
#include "capture/DisplayUtil.h"
#include "core/Sysinfo.h"
#include "platform/clock.h"
#include "platform/displays.h"
#include "platform/screen_grabber.h"

namespace {

class DesktopCaptureSource final : public ICaptureSource {
 public:
  DesktopCaptureSource() : m_geometry(platform::CreateScreenGrabber()) {}

  // Duplication is offered only from the Windows 8 version code on, as the system info reports it.
  bool DuplicationCapable() override { return SysInfo::GetWindowsVersion() >= kWindows8; }

  bool PrimaryRect(int* x, int* y, int* width, int* height) override {
    std::lock_guard<std::mutex> lock(m_readerLock);
    // The first display marked primary wins; with none, the outputs stay as they were.
    for (const auto& d : m_displays.List()) {
      if (!d.primary) continue;
      *x = d.x;
      *y = d.y;
      *width = d.width;
      *height = d.height;
      return true;
    }
    return false;
  }

  bool ClientSize(WindowHandle window, int* width, int* height) override {
    platform::WindowGeometry geometry;
    // Uses its own grabber connection, not the display reader, and takes no lock.
    if (!m_geometry->Geometry(window, &geometry)) return false;
    *width = geometry.width;
    *height = geometry.height;
    return true;
  }

  bool FindExtensionDisplay(wchar_t* name) override {
    std::lock_guard<std::mutex> lock(m_readerLock);
    return DisplayUtil::FindExtensionDisplayIn(m_displays.List(), name);
  }
  void GetDisplayRect(const wchar_t* name, int* width, int* height, int* x, int* y) override {
    // A null or empty name returns before the lock is taken and leaves the outputs untouched.
    if (name == nullptr || name[0] == L'\0') return;
    std::lock_guard<std::mutex> lock(m_readerLock);
    DisplayUtil::GetDisplayRectIn(m_displays.List(), name, width, height, x, y);
  }

  bool GdiInit() override { return m_gdi.Init(); }
  bool GdiCapture(WindowHandle window, int width, int height, int x, int y) override {
    return m_gdi.CaptureWindow(window, width, height, x, y);
  }
  const uint8_t* GdiBuffer() override { return m_gdi.Buffer(); }
  void GdiRelease() override { m_gdi.Release(); }

  bool DuplicationInit(WindowHandle window) override { return m_duplication.DXGI_Init(window); }
  bool DuplicationReInit(bool namedDisplay, int outputKind) override {
    return m_duplication.DXGI_ReInit(namedDisplay, outputKind);
  }
  platform::GrabOutcome DuplicationGrab(const uint8_t** source, int* pitch, int* kind, bool* bottomUp,
                                        uint8_t* cursorFlag) override {
    return m_duplication.capture_one_frame_dxgi(source, pitch, kind, bottomUp, cursorFlag);
  }
  void DuplicationUninit() override { m_duplication.DXGI_Uninit(); }
  bool DuplicationNamed() override { return m_duplication.NamedDisplay(); }
  // This is a static call, not tied to this source's own duplication helper.
  bool TakeDuplicationFailureMark() override { return CaptureDXGI::TakeFailureMark(); }

 private:
  // The capture thread reads the displays every round, and the facade's
  // callers now and then: one kept connection, one reader at a time.
  std::mutex m_readerLock;
  platform::DisplayReader m_displays;
  std::unique_ptr<platform::ScreenGrabber> m_geometry;  // window sizes, on a connection of its own
  CaptureScreenBitBlt m_gdi;
  CaptureDXGI m_duplication;
};

class SystemCaptureClock final : public ICaptureClock {
 public:
  int64_t NowMicros() override { return platform::MonotonicMicros(); }
  // A zero or negative duration makes sleep_for return at once.
  void SleepMicros(int64_t micros) override { std::this_thread::sleep_for(std::chrono::microseconds(micros)); }
};

}  // namespace

// Each call makes a fresh source with its own display reader, grabbers and duplication helper.
std::unique_ptr<ICaptureSource> CreateDesktopCaptureSource() { return std::make_unique<DesktopCaptureSource>(); }

std::unique_ptr<ICaptureClock> CreateSystemCaptureClock() { return std::make_unique<SystemCaptureClock>(); }
