#pragma once
// The GDI-style capture source: grabs a rectangle of the desktop or of one
// window, draws the mouse cursor in unless the receiver draws it itself, and
// leaves a 3-byte bottom-up frame (blue, green, red; rows padded to 4 bytes)
// in a 64 MiB buffer of its own. Used by the capture thread that made it.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "capture/CaptureRound.h"
#include "platform/cursor.h"
#include "platform/screen_grabber.h"

class CaptureScreenBitBlt {
 public:
  static constexpr size_t kBufferBytes = capture_round::kFrameBufferBytes;

  // Whether the receiver draws the cursor itself (then frames carry none).
  using CursorShareQuery = std::function<bool()>;

  // Nothing is opened or allocated until Init and the first grab.
  CaptureScreenBitBlt(std::unique_ptr<platform::ScreenGrabber> grabber, std::unique_ptr<platform::CursorSource> cursor,
                      CursorShareQuery cursorShared);
  // The desktop session's grabber and pointer; cursor sharing from the
  // control channel.
  CaptureScreenBitBlt();
  ~CaptureScreenBitBlt();
  CaptureScreenBitBlt(const CaptureScreenBitBlt&) = delete;
  CaptureScreenBitBlt& operator=(const CaptureScreenBitBlt&) = delete;

  // Allocates the frame buffer; false (and an error line) when it cannot.
  bool Init();
  // Grabs width x height at (x, y) of the window's client area (window 0:
  // the desktop). True when the frame is in Buffer(). A frame that would not
  // fit the buffer is refused before anything is written.
  bool CaptureWindow(uintptr_t window, int width, int height, int x, int y);
  const uint8_t* Buffer() const { return m_buffer.get(); }
  // Frees the buffer and the grab's scratch memory.
  void Release();

 private:
  void DrawCursorInto(uintptr_t window, int width, int height, int x, int y);

  std::unique_ptr<platform::ScreenGrabber> m_grabber;
  std::unique_ptr<platform::CursorSource> m_cursor;
  CursorShareQuery m_cursorShared;
  std::unique_ptr<uint8_t[]> m_buffer;
  std::vector<uint8_t> m_scratch;  // the grab, 4-byte pixels, top row first
  platform::CursorImage m_cursorImage;
};
