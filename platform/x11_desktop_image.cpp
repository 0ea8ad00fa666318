// X11 backing of desktop pictures: XGetImage of the root window.
#include <X11/Xutil.h>

#include <algorithm>

#include "platform/desktop_image.h"
#include "platform/x11_work_connection.h"

namespace platform {
namespace {

// The byte of a pixel value under a colour mask, scaled to 0..255.
uint8_t Channel(unsigned long pixel, unsigned long mask) {
  // A mask of zero means the visual has no such channel, so the byte is 0; returning early also
  // keeps the shift loop below from running forever.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long max = mask >> shift;
  // The field is shifted down to start at bit 0 and scaled by its own maximum. For the 5-bit mask
  // 0xF800, shift is 11 and max is 31, so a field of 16 gives 16*255/31 = 131, and 31 gives 255.
  return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

bool WindowRectOnDesktop(uintptr_t window, DesktopRect* rect) {
  x11::Connection connection;
  if (!connection) return false;
  Display* display = connection.get();
  // A window of 0 measures the root window, that is, the whole screen.
  const Window target = window != 0 ? static_cast<Window>(window) : connection.root();
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, target, &attributes) || !connection.Sync()) return false;
  int x = 0, y = 0;
  Window child = 0;
  // The window's origin inside its border is mapped into root coordinates. The border width is
  // then subtracted, and twice that width is added to the size, so the rectangle includes the
  // border.
  XTranslateCoordinates(display, target, connection.root(), 0, 0, &x, &y, &child);
  if (!connection.Sync()) return false;
  rect->x = x - attributes.border_width;
  rect->y = y - attributes.border_width;
  rect->width = attributes.width + 2 * attributes.border_width;
  rect->height = attributes.height + 2 * attributes.border_width;
  return true;
}

bool GrabDesktop(const DesktopRect& rect, DesktopPicture* picture) {
  x11::Connection connection;
  if (!connection) return false;
  Display* display = connection.get();
  const int screen = DefaultScreen(display);
  // The rectangle is clipped to the screen. For x = -100 and width 300, left becomes 0 and right
  // becomes 200, so 200 columns are grabbed; a rectangle wholly off screen returns false.
  const int left = std::max(rect.x, 0), top = std::max(rect.y, 0);
  const int right = std::min(rect.x + rect.width, DisplayWidth(display, screen));
  const int bottom = std::min(rect.y + rect.height, DisplayHeight(display, screen));
  if (right <= left || bottom <= top) return false;
  const int width = right - left, height = bottom - top;
  XImage* image = XGetImage(display, connection.root(), left, top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  picture->width = width;
  picture->height = height;
  picture->bgrx.resize(static_cast<size_t>(width) * height * 4);
  // In 32-bit little-endian images with these masks, each pixel's bytes already lie as blue,
  // green, red, pad, so they are copied as they are; every other format is decoded pixel by pixel.
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                      image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
  for (int y = 0; y < height; ++y) {
    uint8_t* out = &picture->bgrx[static_cast<size_t>(y) * width * 4];
    // Source rows advance by bytes_per_line, which can exceed width*4 through padding; output rows
    // are packed at exactly width*4.
    const uint8_t* in = reinterpret_cast<const uint8_t*>(image->data) + static_cast<size_t>(y) * image->bytes_per_line;
    for (int x = 0; x < width; ++x, out += 4) {
      if (direct) {
        out[0] = in[x * 4];
        out[1] = in[x * 4 + 1];
        out[2] = in[x * 4 + 2];
      } else {
        const unsigned long pixel = XGetPixel(image, x, y);
        out[0] = Channel(pixel, image->blue_mask);
        out[1] = Channel(pixel, image->green_mask);
        out[2] = Channel(pixel, image->red_mask);
      }
      // The fourth byte is always set to 255, whatever the source holds.
      out[3] = 255;
    }
  }
  XDestroyImage(image);
  return true;
}

}  // namespace platform
