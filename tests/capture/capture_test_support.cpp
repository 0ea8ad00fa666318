/*
 * Works the X server from the test's side through connections of its own: adds an existing RandR
 * mode to a named output, shows a fixed picture in an undecorated window, and decodes PNG bytes to
 * RGBA. Each X helper opens the default display itself and closes it before returning, or in its
 * destructor, so it shares no connection with the code under test. PictureWindow draws its picture
 * once, in the constructor.
 */
#include "capture_test_support.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <png.h>

#include <cstdlib>
#include <cstring>

namespace capturetest {

// Finds the first mode of that size in the screen's resources and adds it to every output whose
// name matches. It returns true only when such a mode exists and at least one output has that
// name.
bool AddModeToOutput(const std::string& output, int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  bool added = false;
  XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display));
  RRMode mode = None;
  // The mode == None condition ends the search at the first mode of the wanted size.
  for (int i = 0; resources != nullptr && i < resources->nmode && mode == None; ++i) {
    if (static_cast<int>(resources->modes[i].width) == width &&
        static_cast<int>(resources->modes[i].height) == height) {
      mode = resources->modes[i].id;
    }
  }
  for (int i = 0; resources != nullptr && mode != None && i < resources->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (info == nullptr) continue;
    // The name is built from nameLen, not from a terminating zero.
    if (output == std::string(info->name, static_cast<size_t>(info->nameLen))) {
      XRRAddOutputMode(display, resources->outputs[i], mode);
      added = true;
    }
    XRRFreeOutputInfo(info);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  // Waits until the server has handled the request, so a caller that looks at the output right
  // after sees the mode.
  XSync(display, False);
  XCloseDisplay(display);
  return added;
}

// If the display will not open, window_ stays 0 and ok() is false. rgb must hold width*height
// pixels, because the copy below takes rgb.size() of them.
PictureWindow::PictureWindow(int x, int y, int width, int height, const std::vector<uint32_t>& rgb) {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return;
  const int screen = DefaultScreen(display_);
  XSetWindowAttributes attributes;
  // override_redirect keeps the window manager from decorating or moving the window. The window is
  // mapped and synced before it is drawn on.
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display_, screen);
  window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display_, window_);
  XSync(display_, False);
  // The server's 24-bit visual keeps a pixel as 0x00RRGGBB in 32 bits.
  char* data = static_cast<char*>(std::malloc(rgb.size() * 4));
  std::memcpy(data, rgb.data(), rgb.size() * 4);
  // Depth 24 with a 32-bit pad and width*4 bytes per row, matching the copied layout.
  XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0, data,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
  GC gc = XCreateGC(display_, window_, 0, nullptr);
  XPutImage(display_, window_, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFreeGC(display_, gc);
  XDestroyImage(image);  // frees data too
  XSync(display_, False);
}

PictureWindow::~PictureWindow() {
  if (display_ == nullptr) return;
  // The window is destroyed before its connection is closed.
  if (window_ != 0) XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

bool DecodePng(const std::vector<uint8_t>& png, int* width, int* height, std::vector<uint8_t>* rgba) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
  // Set after the header is read, so libpng turns any stored format into 4 bytes a pixel, and
  // PNG_IMAGE_SIZE sizes the buffer for that.
  image.format = PNG_FORMAT_RGBA;
  rgba->assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return true;
}

}  // namespace capturetest
