/*
 * Implements the GDI-style grab. Init allocates the fixed frame buffer once. CaptureWindow grabs
 * 4-byte pixels into a scratch vector, draws the pointer in unless the receiver shows it, and
 * packs the result bottom-up into the buffer. Release frees both, so Init must run again before
 * the next grab can succeed.
 */
#include "capture/CaptureScreenBitBlt.h"

#include <new>

#include "capture/CaptureRaster.h"
#include "capture/CaptureRound.h"
#include "core/Logger.h"
#include "receiver/RemoteControl.h"

CaptureScreenBitBlt::CaptureScreenBitBlt(std::unique_ptr<platform::ScreenGrabber> grabber,
                                         std::unique_ptr<platform::CursorSource> cursor, CursorShareQuery cursorShared)
    : m_grabber(std::move(grabber)), m_cursor(std::move(cursor)), m_cursorShared(std::move(cursorShared)) {}

// When no control channel exists, the default query counts as sharing off, so the cursor is drawn
// into frames.
CaptureScreenBitBlt::CaptureScreenBitBlt()
    : CaptureScreenBitBlt(platform::CreateScreenGrabber(), platform::CreateCursorSource(),
                          [] { return g_remoteControl != nullptr && g_remoteControl->IsCursorShareOn(); }) {}

CaptureScreenBitBlt::~CaptureScreenBitBlt() = default;

bool CaptureScreenBitBlt::Init() {
  // A repeated Init keeps the existing buffer and its contents.
  if (m_buffer) return true;
  m_buffer.reset(new (std::nothrow) uint8_t[kBufferBytes]);
  if (!m_buffer) {
    LOG_ERROR("mlloc fail!");
    return false;
  }
  return true;
}

void CaptureScreenBitBlt::Release() {
  m_buffer.reset();
  std::vector<uint8_t>().swap(m_scratch);
}

bool CaptureScreenBitBlt::CaptureWindow(uintptr_t window, int width, int height, int x, int y) {
  if (!m_buffer) return false;
  // The packed 3-byte size is checked before the scratch grows, so an oversized request writes
  // nothing.
  if (!capture_round::FrameFits(width, height, 3)) return false;
  const size_t pitch = static_cast<size_t>(width) * 4;
  const size_t bytes = pitch * static_cast<size_t>(height);
  // The scratch only grows, so a smaller frame reuses the larger allocation.
  if (m_scratch.size() < bytes) m_scratch.resize(bytes);
  if (m_grabber->Grab(window, x, y, width, height, m_scratch.data(), pitch) != platform::GrabOutcome::ok) {
    return false;
  }
  DrawCursorInto(window, width, height, x, y);
  capture_raster::PackBottomUp(m_scratch.data(), pitch, width, height, m_buffer.get());
  return true;
}

void CaptureScreenBitBlt::DrawCursorInto(uintptr_t window, int width, int height, int x, int y) {
  if (m_cursorShared && m_cursorShared()) return;
  platform::PointerState pointer;
  if (!m_cursor->GetPointer(&pointer) || !pointer.showing) return;
  if (!m_cursor->GetImage(&m_cursorImage)) return;
  // The pointer is in desktop coordinates; the frame starts at (x, y) of the
  // window's client area.
  platform::WindowGeometry geometry;
  if (!m_grabber->Geometry(window, &geometry)) return;
  // Example: pointer x 500, hot spot 4, window at 100 and frame offset 20 give left 376, the
  // image's left edge inside the frame.
  const int left = pointer.x - m_cursorImage.hot_x - geometry.x - x;
  const int top = pointer.y - m_cursorImage.hot_y - geometry.y - y;
  capture_raster::DrawCursor(m_cursorImage, left, top, m_scratch.data(), static_cast<size_t>(width) * 4, width, height);
}
