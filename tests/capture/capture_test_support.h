#pragma once
// Helpers of the capture tests that work the X server from outside the code
// under test, through a connection of their own.
#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace capturetest {

// Offers the server's mode of width x height on the named output (as
// `xrandr --addmode` does); on the dummy driver this connects the output.
bool AddModeToOutput(const std::string& output, int width, int height);

// A window without decoration at (x, y) showing a picture drawn with
// XPutImage, one 0xRRGGBB value a pixel.
class PictureWindow {
 public:
  PictureWindow(int x, int y, int width, int height, const std::vector<uint32_t>& rgb);
  ~PictureWindow();
  PictureWindow(const PictureWindow&) = delete;
  PictureWindow& operator=(const PictureWindow&) = delete;
  bool ok() const { return window_ != 0; }
  uintptr_t id() const { return window_; }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// A PNG read back as RGBA bytes; false when libpng refuses it.
bool DecodePng(const std::vector<uint8_t>& png, int* width, int* height, std::vector<uint8_t>* rgba);

}  // namespace capturetest
