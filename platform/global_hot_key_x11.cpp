#include "platform/global_hot_key.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct GlobalHotKey::Grab {
  GdkDisplay* display = nullptr;  // a reference of ours
  GdkWindow* root = nullptr;
  KeyCode key = 0;
  unsigned mask = 0;  // the modifiers, no lock
  // The combination in each lock state (Caps Lock, Num Lock): the server
  // matches a grab's modifiers exactly.
  std::vector<unsigned> states;
  Listener listener;
  // The server tells repeats apart: a held key repeats as presses alone.
  bool detectable_repeat = false;
  bool down = false;  // pressed and not yet released
  Time released = 0;  // the server time of the last release
};

namespace {

// The combinations this process holds. The server lets a client grab a
// combination it already holds without complaint, so a second registration
// of ours would not be refused by it, and its release would end the first.
std::vector<std::pair<KeyCode, unsigned>>& HeldHere() {
  static std::vector<std::pair<KeyCode, unsigned>> held;  // GTK main thread only
  return held;
}

unsigned ModifierMask(unsigned modifiers) {
  return ((modifiers & GlobalHotKey::kShift) ? ShiftMask : 0u) |
         ((modifiers & GlobalHotKey::kControl) ? ControlMask : 0u) | ((modifiers & GlobalHotKey::kAlt) ? Mod1Mask : 0u);
}

// The combination with every mix of Caps Lock and Num Lock.
std::vector<unsigned> LockStates(Display* x, unsigned mask) {
  std::vector<unsigned> states{mask, mask | LockMask};
  if (const unsigned num_lock = XkbKeysymToModifiers(x, XK_Num_Lock)) {
    states.push_back(mask | num_lock);
    states.push_back(mask | LockMask | num_lock);
  }
  return states;
}

void Ungrab(GdkDisplay* display, Window root, KeyCode key, const std::vector<unsigned>& states) {
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  for (unsigned state : states) XUngrabKey(x, key, state, root);
  // Done once this returns: another program may be waiting to take the key.
  XSync(x, False);
  gdk_x11_display_error_trap_pop_ignored(display);
}

// While the combination is held down, every key event goes to the root
// window; only the combination's own key is ours.
GdkFilterReturn OnRootEvent(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* grab = static_cast<GlobalHotKey::Grab*>(data);
  const XEvent* event = static_cast<const XEvent*>(native);
  if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.keycode != grab->key)
    return GDK_FILTER_CONTINUE;
  if (event->type == KeyRelease) {
    grab->down = false;
    grab->released = event->xkey.time;
    return GDK_FILTER_REMOVE;
  }
  // Auto-repeat: a press while the key is down, or, where the server repeats
  // a held key as a release and a press, one at the very time of the
  // release before it.
  const bool repeat =
      grab->down || (!grab->detectable_repeat && grab->released != 0 && event->xkey.time == grab->released);
  grab->down = true;
  if (repeat) return GDK_FILTER_REMOVE;
  // The listener may unregister the key.
  const GlobalHotKey::Listener listener = grab->listener;
  if (listener) listener();
  return GDK_FILTER_REMOVE;
}

}  // namespace

GlobalHotKey::Outcome GlobalHotKey::Register(unsigned modifiers, char letter, Listener listener) {
  Unregister();
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display) || gdk_display_is_closed(display)) return Outcome::kUnsupported;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string name(1, static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
  const KeySym symbol = XStringToKeysym(name.c_str());
  const KeyCode key = symbol == NoSymbol ? 0 : XKeysymToKeycode(x, symbol);
  if (!key) return Outcome::kNoSuchKey;
  const unsigned mask = ModifierMask(modifiers);
  auto& held = HeldHere();
  if (std::find(held.begin(), held.end(), std::make_pair(key, mask)) != held.end()) return Outcome::kHeldHere;

  const std::vector<unsigned> states = LockStates(x, mask);
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  // The server refuses a combination another client holds with an error
  // that comes back later, not with the request: the sync waits for it.
  gdk_x11_display_error_trap_push(display);
  for (unsigned state : states) XGrabKey(x, key, state, GDK_WINDOW_XID(root), False, GrabModeAsync, GrabModeAsync);
  XSync(x, False);
  if (gdk_x11_display_error_trap_pop(display) != 0) {
    // Those that were granted go back too: the key is ours in every lock
    // state or in none.
    Ungrab(display, GDK_WINDOW_XID(root), key, states);
    return Outcome::kTaken;
  }
  // Held keys then repeat as presses without releases (GDK asks for this
  // too).
  Bool detectable_repeat = False;
  XkbSetDetectableAutoRepeat(x, True, &detectable_repeat);

  grab_ = new Grab;
  grab_->display = GDK_DISPLAY(g_object_ref(display));
  grab_->root = root;
  grab_->key = key;
  grab_->mask = mask;
  grab_->detectable_repeat = detectable_repeat;
  grab_->states = states;
  grab_->listener = std::move(listener);
  gdk_window_add_filter(root, OnRootEvent, grab_);
  held.emplace_back(key, mask);
  return Outcome::kRegistered;
}

void GlobalHotKey::Unregister() {
  if (!grab_) return;
  gdk_window_remove_filter(grab_->root, OnRootEvent, grab_);
  if (!gdk_display_is_closed(grab_->display))
    Ungrab(grab_->display, GDK_WINDOW_XID(grab_->root), grab_->key, grab_->states);
  auto& held = HeldHere();
  held.erase(std::remove(held.begin(), held.end(), std::make_pair(grab_->key, grab_->mask)), held.end());
  g_object_unref(grab_->display);
  delete grab_;
  grab_ = nullptr;
}

}  // namespace platform
