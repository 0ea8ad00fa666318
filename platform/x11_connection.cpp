#include "platform/x11_connection.h"

#include <condition_variable>
#include <mutex>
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
  if (display_ != nullptr) return display_;
  // Xlib wants its thread support switched on before the first connection of
  // the process: the cursor, display and input layers use theirs from
  // different threads.
  static std::once_flag threads;
  std::call_once(threads, [] { XInitThreads(); });
  std::lock_guard<std::mutex> lock(OpenCloseLock());
  display_ = XOpenDisplay(name_.empty() ? nullptr : name_.c_str());
  return display_;
}

void X11Connection::Close() {
  if (display_ == nullptr) return;
  Display* display = display_;
  display_ = nullptr;
  if (t_depth > 0) {
    t_closeLater.push_back(display);
  } else {
    CloseWhenUnclaimed(display);
  }
}

}  // namespace platform
