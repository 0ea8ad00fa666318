// The desktop-duplication helper: XShm grabs of one display's rectangle of
// the screen (the primary display, or the extension display when the caller
// names it), with XDamage telling whether anything changed in that rectangle
// since the last frame, so a still display costs no copy. One X connection
// per handle; a server that goes away fails that handle only, and a server
// that moves the display, or takes it away, asks the caller to duplicate
// again.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <vector>

namespace {

using LogFunction = void (*)(const wchar_t*);

// The error of the calling thread's last request. In the static TLS block:
// the library is loaded after the threads that call it started, and a block
// made on first use in each thread is what ThreadSanitizer's handling of
// dynamic TLS gets wrong (it fails the process on a thread's first call).
thread_local int t_xError __attribute__((tls_model("initial-exec"))) = 0;
int RecordError(Display*, XErrorEvent* event) {
  t_xError = event->error_code ? event->error_code : 1;
  return 0;
}

// The program may have a handler of its own: ours stands in only while the
// helper talks to the server, and the program's comes back afterwards.
class ErrorScope {
 public:
  ErrorScope() : previous_(XSetErrorHandler(RecordError)) { t_xError = 0; }
  ~ErrorScope() { XSetErrorHandler(previous_); }

 private:
  XErrorHandler previous_;
};

// Xlib takes a broken connection for the end of the program: the handler of
// the process prints and exits, and so does each connection's exit handler.
// The helper stands in for the first once (the library is never unloaded, so
// the handler stays valid): a connection of a handle is left to its exit
// handler, which marks the handle lost and returns; every other connection
// goes on to the handler the helper replaced.
struct Connections {
  std::mutex lock;
  std::set<const Display*> open;
  XIOErrorHandler others = nullptr;
};

Connections& TheConnections() {
  static Connections* connections = new Connections;
  return *connections;
}

int OnBrokenConnection(Display* display) {
  Connections& connections = TheConnections();
  XIOErrorHandler others = nullptr;
  {
    std::lock_guard<std::mutex> lock(connections.lock);
    if (connections.open.count(display) != 0) return 0;
    others = connections.others;
  }
  return others != nullptr ? others(display) : 0;
}

// A display: its place on the screen.
struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Area& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

struct Duplication {
  Display* display = nullptr;
  bool lost = false;  // the server went away: every request fails
  LogFunction log = nullptr;
  bool named = false;  // the extension display rather than the primary
  Area area;
  int damageEvent = 0;
  int randrEvent = -1;  // -1: the server reports no display changes
  bool layoutChanged = false;
  Damage damage = 0;
  bool haveFrame = false;  // the first call always delivers
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool attached = false;
};

void Log(const Duplication& d, const wchar_t* text) {
  if (d.log != nullptr) d.log(text);
}

void MarkLost(Display*, void* duplication) { static_cast<Duplication*>(duplication)->lost = true; }

Display* Open(Duplication* d) {
  Connections& connections = TheConnections();
  static std::once_flag once;
  std::call_once(once, [&connections] {
    XIOErrorHandler others = XSetIOErrorHandler(OnBrokenConnection);
    std::lock_guard<std::mutex> lock(connections.lock);
    connections.others = others;
  });
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  XSetIOErrorExitHandler(display, MarkLost, d);
  std::lock_guard<std::mutex> lock(connections.lock);
  connections.open.insert(display);
  return display;
}

// After the close: a server found gone by the close itself is still the
// handle's.
void Close(Display* display) {
  XCloseDisplay(display);
  Connections& connections = TheConnections();
  std::lock_guard<std::mutex> lock(connections.lock);
  connections.open.erase(display);
}

// What the handle made on its server, and its connection. A lost connection
// is closed as soon as it is found lost, on that thread: Xlib keeps it locked
// for the thread that found it, and any other would wait for ever.
void Disconnect(Duplication* d) {
  if (d->display == nullptr) return;
  if (!d->lost) {
    if (d->damage != 0) XDamageDestroy(d->display, d->damage);
    if (d->attached) XShmDetach(d->display, &d->shm);
    XSync(d->display, False);
  }
  Close(d->display);
  d->display = nullptr;
}

void Release(Duplication* d) {
  Disconnect(d);
  if (d->shm.shmaddr != nullptr && d->shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(d->shm.shmaddr);
  if (d->image != nullptr) {
    d->image->data = nullptr;
    XDestroyImage(d->image);
  }
  delete d;
}

// The screen's displays in the order the program lists them: outputs that
// show a picture, then RandR 1.5 monitors that no output drives (virtual
// monitors). The primary is the output the server names, else the first.
struct Listed {
  Area area;
  bool primary = false;
};

void ListOutputs(Display* display, Window root, std::vector<Listed>* out) {
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (resources == nullptr) return;
  const RROutput primary = XRRGetOutputPrimary(display, root);
  for (int i = 0; i < resources->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (info == nullptr) continue;
    XRRCrtcInfo* crtc = info->crtc != 0 ? XRRGetCrtcInfo(display, resources, info->crtc) : nullptr;
    if (crtc != nullptr && crtc->mode != None) {
      Listed l;
      l.area = {crtc->x, crtc->y, static_cast<int>(crtc->width), static_cast<int>(crtc->height)};
      l.primary = resources->outputs[i] == primary;
      out->push_back(l);
    }
    if (crtc != nullptr) XRRFreeCrtcInfo(crtc);
    XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(resources);
}

void ListVirtualMonitors(Display* display, Window root, std::vector<Listed>* out) {
  int major = 0, minor = 0;
  if (!XRRQueryVersion(display, &major, &minor) || (major == 1 && minor < 5)) return;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, False, &count);
  for (int i = 0; i < count; ++i) {
    if (monitors[i].noutput != 0) continue;
    Listed l;
    l.area = {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
    out->push_back(l);
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
}

// Where the display the handle duplicates sits now. The primary display
// keeps the size asked for at its own position; the extension display is
// the first other display of exactly that size (the size the caller read
// for it), since the entry points carry no display name. Without RandR the
// screen is the one display. False when there is no such display.
bool FindArea(Display* display, bool named, int width, int height, Area* area) {
  const Window root = DefaultRootWindow(display);
  std::vector<Listed> displays;
  int eventBase = 0, errorBase = 0;
  if (XRRQueryExtension(display, &eventBase, &errorBase)) {
    ListOutputs(display, root, &displays);
    ListVirtualMonitors(display, root, &displays);
  }
  if (displays.empty()) {
    if (named) return false;
    *area = {0, 0, width, height};
    return true;
  }
  size_t primary = 0;
  for (size_t i = 0; i < displays.size(); ++i) {
    if (displays[i].primary) {
      primary = i;
      break;
    }
  }
  if (!named) {
    *area = {displays[primary].area.x, displays[primary].area.y, width, height};
    return true;
  }
  for (size_t i = 0; i < displays.size(); ++i) {
    const Area& a = displays[i].area;
    if (i == primary || a.width != width || a.height != height) continue;
    *area = a;
    return true;
  }
  return false;
}

bool InsideScreen(Display* display, const Area& a) {
  const int screen = DefaultScreen(display);
  return a.x >= 0 && a.y >= 0 && a.width > 0 && a.height > 0 && a.x + a.width <= DisplayWidth(display, screen) &&
         a.y + a.height <= DisplayHeight(display, screen);
}

// The display's place, and the reports of changes to it and to the picture.
bool Place(Duplication* d) {
  Display* display = d->display;
  int errorBase = 0, fixesEvent = 0;
  if (!XShmQueryExtension(display) || !XDamageQueryExtension(display, &d->damageEvent, &errorBase) ||
      !XFixesQueryExtension(display, &fixesEvent, &errorBase)) {
    Log(*d, L"Failed: the X server lacks shared memory or damage reports");
    return false;
  }
  const int width = d->area.width, height = d->area.height;
  if (!FindArea(display, d->named, width, height, &d->area)) {
    Log(*d, L"Failed: no extension display of the requested size");
    return false;
  }
  if (!InsideScreen(display, d->area)) {
    Log(*d, L"Failed: the requested size is larger than the screen");
    return false;
  }
  int randrError = 0;
  if (XRRQueryExtension(display, &d->randrEvent, &randrError)) {
    XRRSelectInput(display, DefaultRootWindow(display),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  } else {
    d->randrEvent = -1;
  }
  return true;
}

bool SetUp(Duplication* d) {
  if (!Place(d)) return false;
  Display* display = d->display;
  const int screen = DefaultScreen(display);
  d->image = XShmCreateImage(display, DefaultVisual(display, screen),
                             static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, nullptr, &d->shm,
                             static_cast<unsigned>(d->area.width), static_cast<unsigned>(d->area.height));
  if (d->image == nullptr || d->image->bits_per_pixel != 32) {
    Log(*d, L"Failed: no 32-bit shared image");
    return false;
  }
  d->shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(d->image->bytes_per_line) * d->area.height, IPC_CREAT | 0600);
  if (d->shm.shmid < 0) {
    Log(*d, L"Failed: no shared memory segment");
    return false;
  }
  d->shm.shmaddr = d->image->data = static_cast<char*>(shmat(d->shm.shmid, nullptr, 0));
  shmctl(d->shm.shmid, IPC_RMID, nullptr);
  if (d->shm.shmaddr == reinterpret_cast<char*>(-1)) {
    Log(*d, L"Failed: shared memory segment not mapped");
    return false;
  }
  t_xError = 0;
  d->attached = XShmAttach(display, &d->shm) != False;
  XSync(display, False);
  if (!d->attached || t_xError != 0) {
    Log(*d, L"Failed: the X server refused the shared memory segment");
    return false;
  }
  d->damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
  XSync(display, False);
  return t_xError == 0;
}

bool Overlaps(const XRectangle& r, const Area& a) {
  return r.x < a.x + a.width && a.x < r.x + static_cast<int>(r.width) && r.y < a.y + a.height &&
         a.y < r.y + static_cast<int>(r.height);
}

// Whether the display's rectangle changed since the last look; consumes the
// reports (damage elsewhere on the screen does not count). Notes a change
// of the screen's displays for the caller to check.
bool TakeDamage(Duplication* d) {
  bool damaged = false;
  while (XPending(d->display) > 0) {
    XEvent event;
    XNextEvent(d->display, &event);
    if (event.type == d->damageEvent + XDamageNotify) damaged = true;
    if (d->randrEvent < 0) continue;
    if (event.type == d->randrEvent + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&event);  // the screen's size as this connection knows it
      d->layoutChanged = true;
    } else if (event.type == d->randrEvent + RRNotify) {
      d->layoutChanged = true;
    }
  }
  if (!damaged || d->lost) return false;
  XserverRegion parts = XFixesCreateRegion(d->display, nullptr, 0);
  XDamageSubtract(d->display, d->damage, None, parts);
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(d->display, parts, &count);
  bool inside = false;
  for (int i = 0; i < count && !inside; ++i) inside = Overlaps(rects[i], d->area);
  if (rects != nullptr) XFree(rects);
  XFixesDestroyRegion(d->display, parts);
  return inside;
}

// After the screen's displays changed: whether the handle's display is
// still where it was.
bool StillInPlace(Duplication* d) {
  d->layoutChanged = false;
  Area now;
  return FindArea(d->display, d->named, d->area.width, d->area.height, &now) && now == d->area &&
         InsideScreen(d->display, now);
}

}  // namespace

extern "C" {

// named 0: the primary display; otherwise the extension display. Both at
// their own place on the screen, in 4-byte pixels.
__attribute__((visibility("default"))) intptr_t Init(void* user, int named, int width, int height, LogFunction log,
                                                     int outputKind) {
  (void)user;
  if (outputKind != 1 || width <= 0 || height <= 0) {
    if (log != nullptr) log(L"Failed: only displays in 4-byte pixels can be duplicated");
    return 0;
  }
  ErrorScope errors;
  Duplication* d = new (std::nothrow) Duplication;
  if (d == nullptr) return 0;
  d->log = log;
  d->named = named != 0;
  d->area.width = width;
  d->area.height = height;
  d->display = Open(d);
  if (d->display == nullptr) {
    Log(*d, L"Failed: no X server");
    Release(d);
    return 0;
  }
  if (!SetUp(d)) {
    Release(d);
    return 0;
  }
  return reinterpret_cast<intptr_t>(d);
}

__attribute__((visibility("default"))) void Uninit(intptr_t handle) {
  ErrorScope errors;
  if (handle != 0) Release(reinterpret_cast<Duplication*>(handle));
}

__attribute__((visibility("default"))) int DuplicateDesktop(intptr_t handle, uint8_t* buffer, int capacity,
                                                            int* pitchPixels, int* ignored, uint8_t* reinit,
                                                            int cursorShare, uint8_t* cursorFlag) {
  (void)ignored;
  (void)cursorShare;
  (void)cursorFlag;  // the X server draws no pointer into grabs: the flag stays as it is
  if (handle == 0 || buffer == nullptr || pitchPixels == nullptr) return 0;
  Duplication* d = reinterpret_cast<Duplication*>(handle);
  const Area& a = d->area;
  const size_t rowBytes = static_cast<size_t>(a.width) * 4;
  if (capacity < 0 || rowBytes * a.height > static_cast<size_t>(capacity)) return 0;
  ErrorScope errors;
  const bool changed = d->display != nullptr && TakeDamage(d);
  if (d->display == nullptr || d->lost) {
    Disconnect(d);
    Log(*d, L"Failed: the X server went away; duplicate again");
    if (reinit != nullptr) *reinit = 1;
    return 0;
  }
  if (d->layoutChanged && !StillInPlace(d)) {
    Log(*d, L"The display moved or went away; duplicate again");
    if (reinit != nullptr) *reinit = 1;
    return 0;
  }
  if (d->haveFrame && !changed) return 0;
  t_xError = 0;
  if (!XShmGetImage(d->display, DefaultRootWindow(d->display), d->image, a.x, a.y, AllPlanes) || t_xError != 0) {
    if (d->lost) Disconnect(d);
    Log(*d, L"Failed: the desktop could not be read; duplicate again");
    if (reinit != nullptr) *reinit = 1;
    return 0;
  }
  for (int row = 0; row < a.height; ++row) {
    std::memcpy(buffer + row * rowBytes, d->image->data + static_cast<size_t>(row) * d->image->bytes_per_line,
                rowBytes);
  }
  *pitchPixels = a.width;
  d->haveFrame = true;
  return 1;
}

}  // extern "C"
