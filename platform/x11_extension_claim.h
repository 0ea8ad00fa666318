#pragma once
// Xlib's extension libraries (Xext, Xrandr, Xfixes, Xdamage, XShm, XTest) keep
// each extension's per-connection records in one list of the process and
// read their cache of the last record used without a lock, XInitThreads or
// not: a connection closed on one thread frees records that an extension
// call on another thread may be reading at that moment. Every extension call
// of ours runs inside a claim; a connection closed while claims are held is
// closed when the last of them ends (platform/x11_connection.cpp).
namespace platform {

// Held around extension calls; claims nest and many threads hold them at once.
class X11ExtensionClaim {
 public:
  X11ExtensionClaim();
  ~X11ExtensionClaim();
  X11ExtensionClaim(const X11ExtensionClaim&) = delete;
  X11ExtensionClaim& operator=(const X11ExtensionClaim&) = delete;
};

// Held around code that closes connections we do not own (a helper library's):
// waits until no claim is held and keeps new ones out while it lives. Never
// taken by a thread that holds a claim.
class X11CloseGuard {
 public:
  X11CloseGuard();
  ~X11CloseGuard();
  X11CloseGuard(const X11CloseGuard&) = delete;
  X11CloseGuard& operator=(const X11CloseGuard&) = delete;
};

}  // namespace platform
