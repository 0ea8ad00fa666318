#pragma once
// Geometry of the displays attached to the desktop.
#include <string>
#include <vector>

namespace platform {

struct DisplayInfo {
  std::string name;  // output name, such as "HDMI-1"
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
};

// Every active display; empty when the desktop cannot be read.
std::vector<DisplayInfo> ListDisplays();

// Size of the primary display; false when unknown.
bool PrimaryDisplaySize(int* width, int* height);

}  // namespace platform

namespace platform {

// Logical pixels per inch of the desktop divided by 96 (Xft.dpi; 1.0 when
// the desktop does not say).
float DesktopDpiScale();

}  // namespace platform
