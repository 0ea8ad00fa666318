#include "platform/x11_connection.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/x11_extension_claim.h"

namespace platform {
namespace {

// Opening and closing a connection reads the authority file through libXau,
// which keeps the file's name in one buffer of the process without a lock:
// threads open and close their connections one at a time.
std::mutex& OpenCloseLock() {
  static std::mutex lock;
  return lock;
}

// Xlib takes a broken connection for the end of the program: the handler of
// the process prints and exits, and so does each connection's exit handler.
// Ours stands in for the first: it marks a connection of ours lost and
// returns, and hands every other connection (the shell's GTK one) to the
// handler it replaced, so those keep the handling they had. Each connection
// of ours gets an exit handler that returns; Xlib then fails every later
// request on it, and closing it still frees it. Xlib also keeps the broken
// connection locked for the thread that found it broken: any other thread
// that touches it, to close it too, waits for ever.
struct OurConnection {
  bool lost = false;       // its server went away
  std::thread::id finder;  // the thread that found it lost, the only one that may close it
};

struct OurConnections {
  std::mutex lock;
  std::map<const Display*, OurConnection> open;  // every open connection of ours
  std::atomic<XIOErrorHandler> others{nullptr};
};

// Never destroyed: a server may go away while the process exits.
OurConnections& Ours() {
  static OurConnections* ours = new OurConnections;
  return *ours;
}

// Called by Xlib on the thread whose request found the server gone, with the
// connection locked: it touches no connection.
int OnBrokenConnection(Display* display) {
  OurConnections& ours = Ours();
  {
    std::lock_guard<std::mutex> lock(ours.lock);
    auto found = ours.open.find(display);
    if (found != ours.open.end()) {
      found->second = {true, std::this_thread::get_id()};
      return 0;
    }
  }
  XIOErrorHandler others = ours.others.load();
  return others != nullptr ? others(display) : 0;
}

void KeepRunning(Display*, void*) {}

// Once, before the first connection of ours opens. The shell's GTK sets its
// handler up as the program starts, before anything reads the desktop, so
// that is the one ours hands on to; a handler set for the process later
// would take every connection back from ours.
void HandleBrokenConnections() { Ours().others = XSetIOErrorHandler(OnBrokenConnection); }

// Under OpenCloseLock, at once after the open.
void Adopt(Display* display) {
  XSetIOErrorExitHandler(display, KeepRunning, nullptr);
  OurConnections& ours = Ours();
  std::lock_guard<std::mutex> lock(ours.lock);
  ours.open[display] = {};
}

// Under OpenCloseLock, after the close: a server found gone by the close
// itself is still a connection of ours.
void Forget(Display* display) {
  OurConnections& ours = Ours();
  std::lock_guard<std::mutex> lock(ours.lock);
  ours.open.erase(display);
}

bool IsLost(Display* display) {
  OurConnections& ours = Ours();
  std::lock_guard<std::mutex> lock(ours.lock);
  auto found = ours.open.find(display);
  return found != ours.open.end() && found->second.lost;
}

// False for a connection lost on another thread: closing it here would wait
// for ever, so it is left open, lost (a fault of its owner, which closes a
// lost connection on the thread that used it).
bool ClosableHere(Display* display) {
  OurConnections& ours = Ours();
  std::lock_guard<std::mutex> lock(ours.lock);
  auto found = ours.open.find(display);
  return found == ours.open.end() || !found->second.lost || found->second.finder == std::this_thread::get_id();
}

// Extension claims held now, and closes waiting for them to end. A waiting
// close keeps new claims out, so closes are never starved by threads whose
// claims overlap; a close runs under `lock`, so no claim starts while it runs.
struct Claims {
  std::mutex lock;
  std::condition_variable changed;
  int held = 0;
  int closing = 0;
};

// Never destroyed: a thread may still hold a claim while the process exits.
Claims& TheClaims() {
  static Claims* claims = new Claims;
  return *claims;
}

// Claims nest: only a thread's outermost claim counts. A connection closed
// inside a claim of its own thread is closed when that claim ends (waiting
// there for the others would wait for itself).
thread_local int t_depth = 0;
thread_local std::vector<Display*> t_closeLater;

void CloseNow(Display* display) {
  std::lock_guard<std::mutex> lock(OpenCloseLock());
  XCloseDisplay(display);
  Forget(display);
}

// Waits until no claim is held, keeping new ones out meanwhile; returns with
// `claims.lock` held by `lock`.
void WaitForNoClaims(Claims& claims, std::unique_lock<std::mutex>& lock) {
  ++claims.closing;
  claims.changed.wait(lock, [&] { return claims.held == 0; });
}

void CloseWhenUnclaimed(Display* display) {
  Claims& claims = TheClaims();
  std::unique_lock<std::mutex> lock(claims.lock);
  WaitForNoClaims(claims, lock);
  CloseNow(display);
  --claims.closing;
  claims.changed.notify_all();
}

}  // namespace

X11ExtensionClaim::X11ExtensionClaim() {
  if (t_depth++ > 0) return;
  Claims& claims = TheClaims();
  std::unique_lock<std::mutex> lock(claims.lock);
  claims.changed.wait(lock, [&] { return claims.closing == 0; });
  ++claims.held;
}

X11ExtensionClaim::~X11ExtensionClaim() {
  if (--t_depth > 0) return;
  Claims& claims = TheClaims();
  {
    std::lock_guard<std::mutex> lock(claims.lock);
    --claims.held;
  }
  claims.changed.notify_all();
  std::vector<Display*> later;
  later.swap(t_closeLater);
  for (Display* display : later) CloseWhenUnclaimed(display);
}

X11CloseGuard::X11CloseGuard() {
  Claims& claims = TheClaims();
  std::unique_lock<std::mutex> lock(claims.lock);
  WaitForNoClaims(claims, lock);
  lock.release();
}

X11CloseGuard::~X11CloseGuard() {
  Claims& claims = TheClaims();
  --claims.closing;
  claims.lock.unlock();
  claims.changed.notify_all();
}

Display* X11Connection::Get() {
  if (display_ != nullptr && !IsLost(display_)) return display_;
  Close();
  // Xlib wants its thread support switched on before the first connection of
  // the process: the cursor, display and input layers use theirs from
  // different threads.
  static std::once_flag first;
  std::call_once(first, [] {
    XInitThreads();
    HandleBrokenConnections();
  });
  std::lock_guard<std::mutex> lock(OpenCloseLock());
  display_ = XOpenDisplay(name_.empty() ? nullptr : name_.c_str());
  if (display_ != nullptr) Adopt(display_);
  return display_;
}

bool X11Connection::Lost() const { return display_ != nullptr && IsLost(display_); }

void X11Connection::CloseIfLost() {
  if (Lost()) Close();
}

void X11Connection::Close() {
  if (display_ == nullptr) return;
  Display* display = display_;
  display_ = nullptr;
  if (!ClosableHere(display)) return;
  if (t_depth > 0) {
    t_closeLater.push_back(display);
  } else {
    CloseWhenUnclaimed(display);
  }
}

}  // namespace platform
