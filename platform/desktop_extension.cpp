#include "platform/desktop_extension.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/x11_connection.h"
#include "platform/x11_errors.h"
#include "platform/x11_extension_claim.h"

namespace platform {
namespace {

// Screen size before the first added monitor, restored when the last goes.
std::mutex g_sizeLock;
int g_baseWidth = 0;
int g_baseHeight = 0;
int g_added = 0;
std::set<std::string> g_names;  // the monitors added and not removed

// Connections live for one call only: a server that went away fails the call
// it happened in, and the next call finds the one that replaced it. They open
// as every connection of the platform layer does, with Xlib's thread support
// switched on first: the driver model reads the desktop on a thread of its
// own while other threads use Xlib.
struct Connection {
  X11ExtensionClaim claim;  // first: the connection closes before it ends
  X11Connection connection;
  Display* display = nullptr;
  Connection() {
    InstallXErrorRecorder();
    display = connection.Get();
  }
};

bool HasMonitorSupport(Display* display) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase)) return false;
  if (!XRRQueryVersion(display, &major, &minor)) return false;
  return major > 1 || (major == 1 && minor >= 5);
}

int Millimetres(int pixels) { return std::max(1, pixels * 254 / 960); }

bool SetScreenSize(Display* display, Window root, int width, int height) {
  LastXError() = 0;
  XRRSetScreenSize(display, root, width, height, Millimetres(width), Millimetres(height));
  XSync(display, False);
  return LastXError() == 0;
}

bool FindMonitor(Display* display, Window root, Atom name, DesktopArea* area) {
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, False, &count);
  bool found = false;
  for (int i = 0; i < count && !found; ++i) {
    if (monitors[i].name != name) continue;
    found = true;
    if (area) *area = {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
  }
  if (monitors) XRRFreeMonitors(monitors);
  return found;
}

// The bounding box of every monitor but `except`.
void MonitorsExtent(Display* display, Window root, Atom except, int* width, int* height) {
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, False, &count);
  *width = 0;
  *height = 0;
  for (int i = 0; i < count; ++i) {
    if (monitors[i].name == except) continue;
    *width = std::max(*width, monitors[i].x + monitors[i].width);
    *height = std::max(*height, monitors[i].y + monitors[i].height);
  }
  if (monitors) XRRFreeMonitors(monitors);
}

}  // namespace

bool DesktopMonitorAdd(const std::string& name, int width, int height, DesktopArea* area) {
  if (width <= 0 || height <= 0) return false;
  Connection c;
  if (!c.display || !HasMonitorSupport(c.display)) return false;
  Display* display = c.display;
  const Window root = DefaultRootWindow(display);
  const Atom atom = XInternAtom(display, name.c_str(), False);
  if (FindMonitor(display, root, atom, nullptr)) return false;

  std::lock_guard<std::mutex> lock(g_sizeLock);
  const int oldWidth = DisplayWidth(display, DefaultScreen(display));
  const int oldHeight = DisplayHeight(display, DefaultScreen(display));
  int minW = 0, minH = 0, maxW = 0, maxH = 0;
  if (!XRRGetScreenSizeRange(display, root, &minW, &minH, &maxW, &maxH)) return false;
  const int newWidth = oldWidth + width;
  const int newHeight = std::max(oldHeight, height);
  if (newWidth > maxW || newHeight > maxH) return false;
  if (!SetScreenSize(display, root, newWidth, newHeight)) return false;

  XRRMonitorInfo info;
  std::memset(&info, 0, sizeof info);
  info.name = atom;
  info.x = oldWidth;
  info.y = 0;
  info.width = width;
  info.height = height;
  info.mwidth = Millimetres(width);
  info.mheight = Millimetres(height);
  LastXError() = 0;
  XRRSetMonitor(display, root, &info);
  XSync(display, False);
  DesktopArea placed;
  // A server may take the request and still not list the monitor (Xvfb):
  // only a listed monitor of the asked geometry counts.
  if (LastXError() != 0 || !FindMonitor(display, root, atom, &placed) || placed.width != width ||
      placed.height != height) {
    XRRDeleteMonitor(display, root, atom);
    SetScreenSize(display, root, oldWidth, oldHeight);
    return false;
  }
  g_names.insert(name);
  if (g_added++ == 0) {
    g_baseWidth = oldWidth;
    g_baseHeight = oldHeight;
  }
  if (area) *area = placed;
  return true;
}

bool DesktopMonitorRemove(const std::string& name) {
  Connection c;
  if (!c.display || !HasMonitorSupport(c.display)) return false;
  Display* display = c.display;
  const Window root = DefaultRootWindow(display);
  const Atom atom = XInternAtom(display, name.c_str(), False);
  std::lock_guard<std::mutex> lock(g_sizeLock);
  if (!FindMonitor(display, root, atom, nullptr)) return false;
  int width = 0, height = 0;
  MonitorsExtent(display, root, atom, &width, &height);
  LastXError() = 0;
  XRRDeleteMonitor(display, root, atom);
  XSync(display, False);
  if (LastXError() != 0) return false;
  if (g_added > 0) --g_added;
  g_names.erase(name);
  width = std::max(width, g_baseWidth);
  height = std::max(height, g_baseHeight);
  if (width > 0 && height > 0) SetScreenSize(display, root, width, height);
  return true;
}

bool IsDesktopExtensionMonitor(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_sizeLock);
  return g_names.count(name) != 0;
}

bool DesktopReader::Read(const DesktopArea& area, uint8_t* bgra, uint32_t pitch) {
  // A connection per read: none is left open to a server that may go away
  // between reads.
  Connection c;
  if (!c.display) return false;
  LastXError() = 0;
  XImage* image = XGetImage(c.display, DefaultRootWindow(c.display), area.x, area.y, unsigned(area.width),
                            unsigned(area.height), AllPlanes, ZPixmap);
  if (!image) return false;  // an area off the screen
  const bool fits = image->bits_per_pixel == 32 && image->width == area.width && image->height == area.height;
  if (fits) {
    for (int y = 0; y < area.height; ++y) {
      const uint8_t* src = reinterpret_cast<const uint8_t*>(image->data) + size_t(y) * image->bytes_per_line;
      uint8_t* dst = bgra + size_t(y) * pitch;
      std::memcpy(dst, src, size_t(area.width) * 4);
      for (int x = 0; x < area.width; ++x) dst[x * 4 + 3] = 0xFF;
    }
  }
  XDestroyImage(image);
  return fits;
}

}  // namespace platform
