#pragma once
// The displays of the desktop: which there are, where they sit, what modes
// they offer, and changing the primary display's mode.
#include <memory>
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
  std::string adapter;  // the graphics adapter driving it; "" when the system does not say
};

struct DisplaySize {
  int width = 0;
  int height = 0;
};

// Every active display, primary flagged (the first when the system names
// none); empty when the desktop cannot be read.
std::vector<DisplayInfo> ListDisplays();

// The displays as ListDisplays gives them, over one connection kept for the
// reader's life (opened at the first read, and again after a read that gave
// nothing), read again only after the desktop reported a change of its
// displays: for callers that ask many times a second, where opening a
// connection or asking the server each time costs more than the answer. One
// thread at a time.
class DisplayReader {
 public:
  DisplayReader();
  ~DisplayReader();
  DisplayReader(const DisplayReader&) = delete;
  DisplayReader& operator=(const DisplayReader&) = delete;
  std::vector<DisplayInfo> List();

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

// The primary display; false when unknown.
bool PrimaryDisplay(DisplayInfo* out);

// Size of the primary display; false when unknown.
bool PrimaryDisplaySize(int* width, int* height);

// The sizes the primary display offers, in the system's order (a size
// appears once per refresh rate offered).
std::vector<DisplaySize> PrimaryDisplayModes();

// Results of a mode change, with their Windows numbers: they are logged and
// compared as such.
constexpr int kDisplayChangeSuccessful = 0;
constexpr int kDisplayChangeFailed = -1;
constexpr int kDisplayChangeBadMode = -2;

// Sets the primary display to a mode of width x height at (x, y) of the
// desktop, growing or shrinking the desktop to hold every display.
int SetPrimaryDisplayMode(int width, int height, int x, int y);

// The part of the display that windows may use: the desktop's work area
// (as the window manager publishes it) inside the display, else the whole
// display.
DisplayInfo DisplayWorkArea(const DisplayInfo& display);

// Logical pixels per inch of the desktop divided by 96 (Xft.dpi; 1.0 when
// the desktop does not say).
float DesktopDpiScale();

}  // namespace platform
