#pragma once
// Small helpers the windows of the shell share: a microsecond clock, data
// attached to a window, event flags from GDK's key and pointer state, and
// the display scale.
#include <cstdint>

typedef struct _GtkWidget GtkWidget;

namespace client {

// Event flags, with the framework's values.
enum EventFlags : uint32_t {
  EVENTFLAG_NONE = 0,
  EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
  EVENTFLAG_SHIFT_DOWN = 1 << 1,
  EVENTFLAG_CONTROL_DOWN = 1 << 2,
  EVENTFLAG_ALT_DOWN = 1 << 3,
  EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
  EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
  EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
  EVENTFLAG_NUM_LOCK_ON = 1 << 8,
  EVENTFLAG_IS_KEY_PAD = 1 << 9,
  EVENTFLAG_IS_LEFT = 1 << 10,
  EVENTFLAG_IS_RIGHT = 1 << 11,
};

// Microseconds of the monotonic clock.
uint64_t GetTimeNow();

// The pointer kept with the window (null clears it), and reading it back.
void SetUserDataPtr(GtkWidget* window, void* ptr);
void* GetUserDataPtr(GtkWidget* window);

// Flags for a pointer event's GDK state mask.
uint32_t GetCefMouseModifiers(unsigned state);
// Flags for a key event: GDK state mask and key value. The state carries the
// locks (Lock and Mod2 for Num Lock, as X servers set it).
uint32_t GetCefKeyboardModifiers(unsigned state, unsigned keyval);

// Moves the widget into `parent` (a container) when it is elsewhere.
void MoveWidgetInto(GtkWidget* widget, GtkWidget* parent);

// The window's scale (its monitor's), or the screen's without a window.
float GetWindowScaleFactor(GtkWidget* window);
// The screen's logical pixels per inch ÷ 96, fixed at the first call.
float GetDeviceScaleFactor();

}  // namespace client
