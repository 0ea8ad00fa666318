#pragma once
// Copies rectangles of the desktop or of one window out of the window
// system, as 4-byte pixels (blue, green, red, one unused byte), top row first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// What one grab gave. reinit: the connection or the screen changed under the
// grabber and the caller should rebuild what it knows (sizes); timeout: no
// new picture came (the last one still stands); error: this rectangle could
// not be read.
enum class GrabOutcome { ok, reinit, timeout, error };

// Where a window's client area sits on the desktop, and its size.
struct WindowGeometry {
  int x = 0;  // desktop position of the client area's top-left corner
  int y = 0;
  int width = 0;
  int height = 0;
};

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // window 0 is the whole desktop. False when the window cannot be read.
  virtual bool Geometry(uintptr_t window, WindowGeometry* out) = 0;
  // The rectangle at (x, y) of the window's client area, of width x height
  // pixels, into out with rows of pitch bytes (at least 4 x width). Parts of
  // the rectangle outside the window are black.
  virtual GrabOutcome Grab(uintptr_t window, int x, int y, int width, int height, uint8_t* out, size_t pitch) = 0;
};

// The X11 grabber (XShm where the server shares memory with us, XGetImage
// otherwise). `display` names the server; empty means DISPLAY. Opens nothing
// until the first grab; a failed open is tried again at the next one.
std::unique_ptr<ScreenGrabber> CreateScreenGrabber(std::string display = {});

}  // namespace platform
