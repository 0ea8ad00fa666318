// X11 backing of the pointer layer.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/cursor.h"
#include "platform/x11_connection.h"
#include "platform/x11_extension_claim.h"

namespace platform {
namespace {

// The desktop's one connection for the process, opened on first use (and
// again after a failed open, or after its server went away); Xlib calls on it
// are serialised by its lock. Never destroyed: closing it at exit would talk
// to a server that may be gone.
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

  // Runs `read` on the connection, opened if needed; false while no server
  // answers. The connection is the process's, kept from whatever read came
  // before: a read that found its server gone runs once more on a new
  // connection, since the desktop may have a new server by now. A lost
  // connection is closed here, on the thread that found it lost.
  template <typename Read>
  bool Run(Read read) {
    X11Connection& connection = Desktop().connection;
    for (int attempt = 0; attempt < 2; ++attempt) {
      Display* display = connection.Get();
      if (display == nullptr) return false;
      const bool done = read(display);
      if (!connection.Lost()) return done;
      connection.Close();
    }
    return false;
  }

 private:
  std::lock_guard<std::mutex> lock_;
  X11ExtensionClaim claim_;
};

// Xlib keeps the answer per connection, so asking again costs nothing.
bool HaveXFixes(Display* display) {
  int event_base = 0, error_base = 0;
  return XFixesQueryExtension(display, &event_base, &error_base) != 0;
}

bool ReadPointer(Display* display, PointerState* state) {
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

bool ReadImage(Display* display, CursorImage* out) {
  if (!HaveXFixes(display)) return false;
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (image == nullptr) return false;
  out->width = image->width;
  out->height = image->height;
  out->hot_x = image->xhot;
  out->hot_y = image->yhot;
  // The theme's names for the text pointer.
  const std::string name = image->name != nullptr ? image->name : "";
  out->text_beam = name == "xterm" || name == "text" || name == "ibeam";
  size_t count = static_cast<size_t>(image->width) * image->height;
  out->argb.resize(count);
  // XFixes hands the pixels out as longs holding 32-bit ARGB.
  for (size_t i = 0; i < count; ++i) out->argb[i] = static_cast<uint32_t>(image->pixels[i]);
  XFree(image);
  return true;
}

class X11CursorSource : public CursorSource {
 public:
  bool GetPointer(PointerState* state) override {
    DesktopLock desktop;
    return desktop.Run([state](Display* display) { return ReadPointer(display, state); });
  }

  bool GetImage(CursorImage* out) override {
    DesktopLock desktop;
    return desktop.Run([out](Display* display) { return ReadImage(display, out); });
  }
};

}  // namespace

std::unique_ptr<CursorSource> CreateCursorSource() { return std::make_unique<X11CursorSource>(); }

unsigned AccessibilityPointerSize() {
  int pixels = 0;
  if (const char* env = std::getenv("XCURSOR_SIZE")) pixels = std::atoi(env);
  if (pixels <= 0) {
    DesktopLock desktop;
    desktop.Run([&pixels](Display* display) {
      if (const char* value = XGetDefault(display, "Xcursor", "size")) pixels = std::atoi(value);
      return true;
    });
  }
  // Windows grows the pointer by 16 pixels a step from 32.
  if (pixels <= 32) return 1;
  unsigned step = 1 + static_cast<unsigned>(pixels - 32) / 16;
  return step > 15 ? 15 : step;
}

}  // namespace platform
