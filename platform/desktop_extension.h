#pragma once
// Extra monitors on the X desktop: a RandR 1.5 monitor of a given size placed
// to the right of the existing ones, the screen grown to hold it, and shrunk
// back when it goes. Windows can be moved onto such a monitor like onto any
// other. A display switch may take such monitors off the desktop and put
// them back, as it does with outputs. Servers without RandR 1.5 monitors or a resizable screen (Xvfb
// keeps one fixed output) refuse, and the caller keeps its frames itself.
#include <cstdint>
#include <string>

namespace platform {

struct DesktopArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Adds monitor `name` of width x height; true with its place on the desktop
// once the server lists it. Opens its own connection to $DISPLAY.
bool DesktopMonitorAdd(const std::string& name, int width, int height, DesktopArea* area);

// Removes the monitor (from the desktop too, when it is there) and shrinks
// the screen to the remaining monitors (never below the size it had before
// the first added monitor). False when it was not added.
bool DesktopMonitorRemove(const std::string& name);

// The added monitors leave the desktop, the screen shrinking as for a
// removal, yet stay added: as a display that is connected but shows no part
// of the desktop. True when none is on the desktop any more.
bool DesktopMonitorsHide();
// The added monitors that left the desktop join it again, each to the right
// of the screen, which grows to hold it. True when all of them are on it.
bool DesktopMonitorsShow();
// Whether an added monitor is on the desktop now.
bool DesktopMonitorsShown();

// Where the added monitor `name` lies on the desktop; false while it is not
// on it (or was not added).
bool DesktopMonitorPlace(const std::string& name, DesktopArea* area);

// The adapter name the display look-ups give a monitor added here: the
// name the extension display's adapter has where the virtual-display
// driver is a real one.
constexpr char kDesktopExtensionAdapter[] = "extension Graphics Adapter";

// Whether this process added the monitor `name` and it is on the desktop.
bool IsDesktopExtensionMonitor(const std::string& name);

// Reads areas of the desktop as 32-bit BGRA with opaque alpha.
class DesktopReader {
 public:
  bool Read(const DesktopArea& area, uint8_t* bgra, uint32_t pitch);
};

}  // namespace platform
