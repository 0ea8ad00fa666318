#pragma once
// Reading what the desktop shows: a rectangle of its pixels, and where a
// window sits on it.
#include <cstdint>
#include <vector>

namespace platform {

struct DesktopRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A picture in memory: rows of width pixels, each 4 bytes blue, green, red, 255.
struct DesktopPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgrx;
};

// The rectangle of a window on the desktop, frame included; window 0 is the
// whole desktop. False when the window is unknown.
bool WindowRectOnDesktop(uintptr_t window, DesktopRect* rect);

// Copies a rectangle of the desktop; the part outside the desktop is left
// out (the picture is that much smaller). False when nothing can be read.
bool GrabDesktop(const DesktopRect& rect, DesktopPicture* picture);

}  // namespace platform
