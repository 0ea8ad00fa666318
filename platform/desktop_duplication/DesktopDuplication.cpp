// The desktop-duplication helper: XShm grabs of the primary output's
// rectangle, with XDamage telling whether anything changed since the last
// frame, so a still desktop costs no copy. One X connection per handle; a
// server that goes away fails that handle only, and the caller is asked to
// duplicate again.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

namespace {

using LogFunction = void (*)(const wchar_t*);

thread_local int t_xError = 0;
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

struct Duplication {
  Display* display = nullptr;
  bool lost = false;  // the server went away: every request fails
  LogFunction log = nullptr;
  int width = 0;
  int height = 0;
  int damageEvent = 0;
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

bool SetUp(Duplication* d) {
  Display* display = d->display;
  int screen = DefaultScreen(display);
  int errorBase = 0;
  if (!XShmQueryExtension(display) || !XDamageQueryExtension(display, &d->damageEvent, &errorBase)) {
    Log(*d, L"Failed: the X server lacks shared memory or damage reports");
    return false;
  }
  if (d->width > DisplayWidth(display, screen) || d->height > DisplayHeight(display, screen)) {
    Log(*d, L"Failed: the requested size is larger than the screen");
    return false;
  }
  d->image = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                             ZPixmap, nullptr, &d->shm, static_cast<unsigned>(d->width), static_cast<unsigned>(d->height));
  if (d->image == nullptr || d->image->bits_per_pixel != 32) {
    Log(*d, L"Failed: no 32-bit shared image");
    return false;
  }
  d->shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(d->image->bytes_per_line) * d->height, IPC_CREAT | 0600);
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

// Whether the desktop changed since the last look; consumes the reports.
bool TakeDamage(Duplication* d) {
  bool damaged = false;
  while (XPending(d->display) > 0) {
    XEvent event;
    XNextEvent(d->display, &event);
    if (event.type == d->damageEvent + XDamageNotify) damaged = true;
  }
  if (damaged) XDamageSubtract(d->display, d->damage, None, None);
  return damaged;
}

}  // namespace

extern "C" {

// named 1 asks for the extension display, which this desktop does not have
// apart from the primary output: refused, so the capture takes the other path.
__attribute__((visibility("default"))) intptr_t Init(void* user, int named, int width, int height, LogFunction log,
                                                      int outputKind) {
  (void)user;
  if (log != nullptr && (named != 0 || outputKind != 1 || width <= 0 || height <= 0)) {
    log(L"Failed: only the primary display in 4-byte pixels can be duplicated");
  }
  if (named != 0 || outputKind != 1 || width <= 0 || height <= 0) return 0;
  ErrorScope errors;
  Duplication* d = new (std::nothrow) Duplication;
  if (d == nullptr) return 0;
  d->log = log;
  d->width = width;
  d->height = height;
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
  const size_t rowBytes = static_cast<size_t>(d->width) * 4;
  if (capacity < 0 || rowBytes * d->height > static_cast<size_t>(capacity)) return 0;
  ErrorScope errors;
  const bool changed = d->display != nullptr && TakeDamage(d);
  if (d->display == nullptr || d->lost) {
    Disconnect(d);
    Log(*d, L"Failed: the X server went away; duplicate again");
    if (reinit != nullptr) *reinit = 1;
    return 0;
  }
  if (d->haveFrame && !changed) return 0;
  t_xError = 0;
  if (!XShmGetImage(d->display, DefaultRootWindow(d->display), d->image, 0, 0, AllPlanes) || t_xError != 0) {
    if (d->lost) Disconnect(d);
    Log(*d, L"Failed: the desktop could not be read; duplicate again");
    if (reinit != nullptr) *reinit = 1;
    return 0;
  }
  for (int row = 0; row < d->height; ++row) {
    std::memcpy(buffer + row * rowBytes, d->image->data + static_cast<size_t>(row) * d->image->bytes_per_line,
                rowBytes);
  }
  *pitchPixels = d->width;
  d->haveFrame = true;
  return 1;
}

}  // extern "C"
