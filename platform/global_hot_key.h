#pragma once
// A key combination that reaches the program wherever the keyboard is: in
// another program's window as well as in ours. On an X11 desktop the key is
// grabbed on the screen's root window through GDK's own connection (with
// Caps Lock and Num Lock on as well as off), and its presses arrive on the
// GTK main loop. A press while the key is held (the keyboard's auto-repeat)
// does not count again. Where the desktop gives applications no such key
// (Wayland), or another program or another registration of this process
// holds the combination, registering fails and the caller keeps a shortcut
// of its own window. Used on the GTK main thread
// only, after GTK has opened its display.
#include <functional>

namespace platform {

class GlobalHotKey {
 public:
  // Modifier bits of a combination.
  enum Modifier : unsigned { kShift = 1u << 0, kControl = 1u << 1, kAlt = 1u << 2 };

  enum class Outcome {
    kRegistered,
    // Another program holds the combination in at least one of the lock
    // states.
    kTaken,
    // Another registration in this process holds it.
    kHeldHere,
    // The keyboard has no key that types the letter.
    kNoSuchKey,
    // No X11 display: the desktop has no keys for the whole session.
    kUnsupported,
  };

  // Runs on the GTK main thread, once per press.
  using Listener = std::function<void()>;

  GlobalHotKey() = default;
  ~GlobalHotKey() { Unregister(); }
  GlobalHotKey(const GlobalHotKey&) = delete;
  GlobalHotKey& operator=(const GlobalHotKey&) = delete;

  // Takes `letter` ('A' to 'Z') with `modifiers` (Modifier bits) for the
  // whole desktop; a registration held before is released first. Anything
  // but kRegistered leaves nothing held.
  Outcome Register(unsigned modifiers, char letter, Listener listener);
  // Gives the combination back to the desktop; no call reaches the listener
  // after it returns.
  void Unregister();

  // What the X11 side holds (defined in the implementation).
  struct Grab;

 private:
  Grab* grab_ = nullptr;
};

}  // namespace platform
