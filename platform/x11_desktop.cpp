// X11 backing of the pointer and display layers.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <mutex>

#include "platform/cursor.h"
#include "platform/displays.h"
#include "platform/x11_connection.h"

namespace platform {
namespace {

// The desktop's one connection for the process, opened on first use (and
// again after a failed open); Xlib calls on it are serialised by its lock.
// Never destroyed: closing it at exit would talk to a server that may be gone.
struct DesktopConnection {
  std::mutex mutex;
  X11Connection connection;
};

DesktopConnection& Desktop() {
  static DesktopConnection* desktop = new DesktopConnection;
  return *desktop;
}

// Holds the desktop connection's lock while it lives.
class DesktopLock {
 public:
  DesktopLock() : lock_(Desktop().mutex) {}
  // The connection; null while no server answers.
  Display* display() { return Desktop().connection.Get(); }

 private:
  std::lock_guard<std::mutex> lock_;
};

// Xlib keeps the answer per connection, so asking again costs nothing.
bool HaveXFixes(Display* display) {
  int event_base = 0, error_base = 0;
  return XFixesQueryExtension(display, &event_base, &error_base) != 0;
}

class X11CursorSource : public CursorSource {
 public:
  bool GetPointer(PointerState* state) override {
    DesktopLock desktop;
    Display* display = desktop.display();
    if (display == nullptr) return false;
    Window root = DefaultRootWindow(display), root_out = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    Bool same_screen = XQueryPointer(display, root, &root_out, &child, &root_x, &root_y, &win_x, &win_y, &mask);
    state->x = root_x;
    state->y = root_y;
    state->left_button_down = (mask & Button1Mask) != 0;
    state->showing = same_screen != False;
    if (state->showing && HaveXFixes(display)) {
      // A hidden pointer is an empty or fully transparent picture.
      XFixesCursorImage* image = XFixesGetCursorImage(display);
      bool visible = false;
      if (image != nullptr) {
        size_t count = static_cast<size_t>(image->width) * image->height;
        for (size_t i = 0; i < count && !visible; ++i) visible = (image->pixels[i] >> 24) != 0;
        XFree(image);
      }
      state->showing = visible;
    }
    return true;
  }

  bool GetImage(CursorImage* out) override {
    DesktopLock desktop;
    Display* display = desktop.display();
    if (display == nullptr || !HaveXFixes(display)) return false;
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (image == nullptr) return false;
    out->width = image->width;
    out->height = image->height;
    out->hot_x = image->xhot;
    out->hot_y = image->yhot;
    size_t count = static_cast<size_t>(image->width) * image->height;
    out->argb.resize(count);
    // XFixes hands the pixels out as longs holding 32-bit ARGB.
    for (size_t i = 0; i < count; ++i) out->argb[i] = static_cast<uint32_t>(image->pixels[i]);
    XFree(image);
    return true;
  }
};

}  // namespace

std::unique_ptr<CursorSource> CreateCursorSource() { return std::make_unique<X11CursorSource>(); }

unsigned AccessibilityPointerSize() {
  int pixels = 0;
  if (const char* env = std::getenv("XCURSOR_SIZE")) pixels = std::atoi(env);
  if (pixels <= 0) {
    DesktopLock desktop;
    Display* display = desktop.display();
    if (display != nullptr) {
      if (const char* value = XGetDefault(display, "Xcursor", "size")) pixels = std::atoi(value);
    }
  }
  // Windows grows the pointer by 16 pixels a step from 32.
  if (pixels <= 32) return 1;
  unsigned step = 1 + static_cast<unsigned>(pixels - 32) / 16;
  return step > 15 ? 15 : step;
}

std::vector<DisplayInfo> ListDisplays() {
  std::vector<DisplayInfo> displays;
  DesktopLock desktop;
  Display* display = desktop.display();
  if (display == nullptr) return displays;
  Window root = DefaultRootWindow(display);
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) {
    DisplayInfo only;
    only.name = "default";
    only.width = DisplayWidth(display, DefaultScreen(display));
    only.height = DisplayHeight(display, DefaultScreen(display));
    only.primary = true;
    displays.push_back(only);
    return displays;
  }
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (resources == nullptr) return displays;
  RROutput primary = XRRGetOutputPrimary(display, root);
  for (int i = 0; i < resources->noutput; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (output == nullptr) continue;
    if (output->connection == RR_Connected && output->crtc != 0) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc);
      if (crtc != nullptr) {
        DisplayInfo info;
        info.name.assign(output->name, static_cast<size_t>(output->nameLen));
        info.x = crtc->x;
        info.y = crtc->y;
        info.width = static_cast<int>(crtc->width);
        info.height = static_cast<int>(crtc->height);
        info.primary = resources->outputs[i] == primary;
        displays.push_back(info);
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  if (!displays.empty()) {
    bool any_primary = false;
    for (const auto& d : displays) any_primary = any_primary || d.primary;
    if (!any_primary) displays.front().primary = true;
  }
  return displays;
}

bool PrimaryDisplaySize(int* width, int* height) {
  for (const auto& d : ListDisplays()) {
    if (d.primary) {
      *width = d.width;
      *height = d.height;
      return true;
    }
  }
  return false;
}

float DesktopDpiScale() {
  DesktopLock desktop;
  Display* display = desktop.display();
  if (display == nullptr) return 1.0f;
  const char* value = XGetDefault(display, "Xft", "dpi");
  float dpi = value != nullptr ? static_cast<float>(std::atof(value)) : 0.0f;
  return dpi > 0.0f ? dpi / 96.0f : 1.0f;
}

}  // namespace platform
