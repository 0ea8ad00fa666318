#include "platform/desktop_extension.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/x11_connection.h"
#include "platform/x11_errors.h"
#include "platform/x11_extension_claim.h"

namespace platform {
namespace {

// The monitors added and not removed, whether on the desktop or taken off
// it by a display switch, and the screen size before the first of them
// joined the desktop, restored when the last leaves it.
struct Added {
  int width = 0;
  int height = 0;
  bool shown = false;
  DesktopArea area;
};
std::mutex g_sizeLock;
std::map<std::string, Added> g_added;  // under g_sizeLock
int g_baseWidth = 0;                   // under g_sizeLock
int g_baseHeight = 0;                  // under g_sizeLock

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

int ShownCount() {
  int shown = 0;
  for (const auto& entry : g_added) shown += entry.second.shown ? 1 : 0;
  return shown;
}

// Puts the monitor on the desktop, to the right of the screen; with
// g_sizeLock held.
bool Show(Display* display, const std::string& name, Added* monitor) {
  const Window root = DefaultRootWindow(display);
  const Atom atom = XInternAtom(display, name.c_str(), False);
  if (FindMonitor(display, root, atom, nullptr)) return false;
  const int oldWidth = DisplayWidth(display, DefaultScreen(display));
  const int oldHeight = DisplayHeight(display, DefaultScreen(display));
  int minW = 0, minH = 0, maxW = 0, maxH = 0;
  if (!XRRGetScreenSizeRange(display, root, &minW, &minH, &maxW, &maxH)) return false;
  const int newWidth = oldWidth + monitor->width;
  const int newHeight = std::max(oldHeight, monitor->height);
  if (newWidth > maxW || newHeight > maxH) return false;
  if (!SetScreenSize(display, root, newWidth, newHeight)) return false;

  XRRMonitorInfo info;
  std::memset(&info, 0, sizeof info);
  info.name = atom;
  info.x = oldWidth;
  info.y = 0;
  info.width = monitor->width;
  info.height = monitor->height;
  info.mwidth = Millimetres(monitor->width);
  info.mheight = Millimetres(monitor->height);
  LastXError() = 0;
  XRRSetMonitor(display, root, &info);
  XSync(display, False);
  DesktopArea placed;
  // A server may take the request and still not list the monitor (Xvfb):
  // only a listed monitor of the asked geometry counts.
  if (LastXError() != 0 || !FindMonitor(display, root, atom, &placed) || placed.width != monitor->width ||
      placed.height != monitor->height) {
    XRRDeleteMonitor(display, root, atom);
    SetScreenSize(display, root, oldWidth, oldHeight);
    return false;
  }
  if (ShownCount() == 0) {
    g_baseWidth = oldWidth;
    g_baseHeight = oldHeight;
  }
  monitor->shown = true;
  monitor->area = placed;
  return true;
}

// Takes the monitor off the desktop and shrinks the screen; with g_sizeLock
// held. A monitor the server no longer lists is off it already.
bool Hide(Display* display, const std::string& name, Added* monitor) {
  const Window root = DefaultRootWindow(display);
  const Atom atom = XInternAtom(display, name.c_str(), False);
  if (FindMonitor(display, root, atom, nullptr)) {
    int width = 0, height = 0;
    MonitorsExtent(display, root, atom, &width, &height);
    LastXError() = 0;
    XRRDeleteMonitor(display, root, atom);
    XSync(display, False);
    if (LastXError() != 0) return false;
    width = std::max(width, g_baseWidth);
    height = std::max(height, g_baseHeight);
    if (width > 0 && height > 0) SetScreenSize(display, root, width, height);
  }
  monitor->shown = false;
  monitor->area = DesktopArea();
  return true;
}

}  // namespace

bool DesktopMonitorAdd(const std::string& name, int width, int height, DesktopArea* area) {
  if (width <= 0 || height <= 0) return false;
  Connection c;
  if (!c.display || !HasMonitorSupport(c.display)) return false;
  std::lock_guard<std::mutex> lock(g_sizeLock);
  if (g_added.count(name) != 0) return false;
  Added monitor;
  monitor.width = width;
  monitor.height = height;
  if (!Show(c.display, name, &monitor)) return false;
  g_added[name] = monitor;
  if (area) *area = monitor.area;
  return true;
}

bool DesktopMonitorRemove(const std::string& name) {
  // The connection (and its extension claim) comes before the lock, in this
  // order everywhere: the display look-ups ask IsDesktopExtensionMonitor
  // while they hold a connection.
  Connection c;
  std::lock_guard<std::mutex> lock(g_sizeLock);
  auto it = g_added.find(name);
  if (it == g_added.end()) return false;
  if (it->second.shown && c.display && HasMonitorSupport(c.display)) Hide(c.display, name, &it->second);
  g_added.erase(it);
  return true;
}

bool DesktopMonitorsHide() {
  Connection c;
  std::lock_guard<std::mutex> lock(g_sizeLock);
  if (ShownCount() == 0) return true;
  if (!c.display || !HasMonitorSupport(c.display)) return false;
  bool all = true;
  for (auto& entry : g_added) {
    if (entry.second.shown) all = Hide(c.display, entry.first, &entry.second) && all;
  }
  return all;
}

bool DesktopMonitorsShow() {
  Connection c;
  std::lock_guard<std::mutex> lock(g_sizeLock);
  if (ShownCount() == int(g_added.size())) return true;
  if (!c.display || !HasMonitorSupport(c.display)) return false;
  bool all = true;
  for (auto& entry : g_added) {
    if (!entry.second.shown) all = Show(c.display, entry.first, &entry.second) && all;
  }
  return all;
}

bool DesktopMonitorsShown() {
  std::lock_guard<std::mutex> lock(g_sizeLock);
  return ShownCount() != 0;
}

bool DesktopMonitorPlace(const std::string& name, DesktopArea* area) {
  std::lock_guard<std::mutex> lock(g_sizeLock);
  auto it = g_added.find(name);
  if (it == g_added.end() || !it->second.shown) return false;
  if (area) *area = it->second.area;
  return true;
}

bool IsDesktopExtensionMonitor(const std::string& name) { return DesktopMonitorPlace(name, nullptr); }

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
