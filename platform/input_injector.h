#pragma once
// Synthetic input on the local desktop: pointer moves, buttons, the wheel and
// touch contacts, as a receiver's user sends them back over the control
// channel. Callers never see the window system behind it.
#include <memory>
#include <string>

namespace platform {

enum class MouseButton { kLeft, kRight, kMiddle };

// One touch contact of an injection batch.
struct TouchContact {
  enum class Phase {
    kNone,    // carried along, changes nothing
    kDown,    // the contact touches the screen
    kUpdate,  // a contact already down moves
    kUp,      // the contact is lifted
  };
  int id = 0;  // caller's pointer id
  Phase phase = Phase::kNone;
  int x = 0;  // desktop pixels
  int y = 0;
};

class InputInjector {
 public:
  virtual ~InputInjector() = default;

  // Moves the pointer by a number of pixels.
  virtual void MoveRelative(int dx, int dy) = 0;
  // Moves the pointer to a position in absolute units: 0..65535 on each axis
  // spans the primary screen, 0 the first pixel and 65535 the last.
  virtual void MoveAbsolute(int x, int y) = 0;
  virtual void Button(MouseButton button, bool down) = 0;
  // One wheel movement; a positive delta turns the wheel away from the user,
  // 120 is one notch.
  virtual void Wheel(int delta) = 0;
  // Current pointer position in desktop pixels; false when unknown.
  virtual bool GetCursorPos(int* x, int* y) = 0;

  // Whether touch injection exists on this system at all.
  virtual bool HasTouchInjection() const = 0;
  // Prepares touch injection for up to max_contacts simultaneous contacts;
  // false when there is none. Opens nothing: the touch device is made at the
  // first injection.
  virtual bool InitTouch(int max_contacts) = 0;
  // Injects one batch of contacts as one frame; false when it was refused or
  // no touch device could be made.
  virtual bool InjectTouch(const TouchContact* contacts, int count) = 0;
};

// An injector on an X display: XTest for the pointer, a uinput touch screen
// where /dev/uinput can be written. `display` names the X display (":1");
// empty means the desktop session's DISPLAY, read each time a connection is
// tried. Making it opens nothing; the display is opened at the first call
// and, while that fails, at every later one. Never null; without a display
// every call does nothing.
std::unique_ptr<InputInjector> CreateInputInjector(const std::string& display = {});

}  // namespace platform
