/*
 * Thin wrappers over GLib and GDK for the shell's GTK windows: the clock, a raw pointer kept on a
 * window, the translation of GDK state masks and key values into the EventFlags bits declared in
 * the header, moving a widget between containers, and the display scale. GetWindowScaleFactor
 * falls back on GetDeviceScaleFactor, which reads the screen's DPI once and caches it.
 */
#include "brovix/browser/util_gtk.h"

#include <gtk/gtk.h>

#include <atomic>

namespace client {
namespace {
constexpr char kUserDataKey[] = "client-user-data";
}  // namespace

uint64_t GetTimeNow() { return static_cast<uint64_t>(g_get_monotonic_time()); }

// g_object_set_data is given no destroy function, so the window never frees the pointer; whoever
// set it must keep it valid and clear it.
void SetUserDataPtr(GtkWidget* window, void* ptr) { g_object_set_data(G_OBJECT(window), kUserDataKey, ptr); }

void* GetUserDataPtr(GtkWidget* window) { return g_object_get_data(G_OBJECT(window), kUserDataKey); }

uint32_t GetCefMouseModifiers(unsigned state) {
  uint32_t flags = 0;
  if (state & GDK_CONTROL_MASK) flags |= EVENTFLAG_CONTROL_DOWN;
  if (state & GDK_SHIFT_MASK) flags |= EVENTFLAG_SHIFT_DOWN;
  // GDK's Mod1 is the Alt modifier, so it maps to the Alt flag.
  if (state & GDK_MOD1_MASK) flags |= EVENTFLAG_ALT_DOWN;
  if (state & GDK_BUTTON1_MASK) flags |= EVENTFLAG_LEFT_MOUSE_BUTTON;
  if (state & GDK_BUTTON2_MASK) flags |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
  if (state & GDK_BUTTON3_MASK) flags |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
  // Mod2 is where X servers report Num Lock, so it maps to the Num Lock flag rather than a key
  // being held.
  if (state & GDK_MOD2_MASK) flags |= EVENTFLAG_NUM_LOCK_ON;
  if (state & GDK_LOCK_MASK) flags |= EVENTFLAG_CAPS_LOCK_ON;
  return flags;
}

uint32_t GetCefKeyboardModifiers(unsigned state, unsigned keyval) {
  uint32_t flags = 0;
  if (state & GDK_SHIFT_MASK) flags |= EVENTFLAG_SHIFT_DOWN;
  if (state & GDK_CONTROL_MASK) flags |= EVENTFLAG_CONTROL_DOWN;
  if (state & GDK_MOD1_MASK) flags |= EVENTFLAG_ALT_DOWN;
  if (state & GDK_MOD2_MASK) flags |= EVENTFLAG_NUM_LOCK_ON;
  if (state & GDK_LOCK_MASK) flags |= EVENTFLAG_CAPS_LOCK_ON;
  // GDK names the keypad's keys apart (KP_Enter, KP_Left...), so the keypad
  // flag follows the key value; the separator gets none.
  if ((keyval >= GDK_KEY_KP_Space && keyval <= GDK_KEY_KP_9 && keyval != GDK_KEY_KP_Separator) ||
      keyval == GDK_KEY_Num_Lock)
    flags |= EVENTFLAG_IS_KEY_PAD;
  // Only the modifier keys themselves say which side they are on, so Shift_L gets
  // EVENTFLAG_IS_LEFT and Control_R gets EVENTFLAG_IS_RIGHT; every other key gets neither.
  switch (keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Control_L:
    case GDK_KEY_Alt_L:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Super_L:
      flags |= EVENTFLAG_IS_LEFT;
      break;
    case GDK_KEY_Shift_R:
    case GDK_KEY_Control_R:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_R:
    case GDK_KEY_Super_R:
      flags |= EVENTFLAG_IS_RIGHT;
      break;
    default:
      break;
  }
  return flags;
}

float GetDeviceScaleFactor() {
  // Zero means not yet computed. The atomic lets two first calls race without tearing: both
  // compute the same value and store it.
  static std::atomic<float> scale{0.0f};
  float value = scale.load();
  if (value > 0) return value;
  value = 1.0f;
  if (GdkScreen* screen = gdk_screen_get_default()) {
    // gdk_screen_get_resolution gives a negative value when no resolution is set, which leaves the
    // scale at 1.0; for example 144 DPI gives 144 / 96 = 1.5.
    const double dpi = gdk_screen_get_resolution(screen);
    if (dpi > 0) value = static_cast<float>(dpi / 96.0);
  }
  scale = value;
  return value;
}

void MoveWidgetInto(GtkWidget* widget, GtkWidget* parent) {
  GtkWidget* old_parent = gtk_widget_get_parent(widget);
  if (old_parent == parent) return;
  // Removing the widget from its container drops the container's reference, which may be the last
  // one; the extra reference keeps the widget alive until the new parent holds it.
  g_object_ref(widget);
  if (old_parent) gtk_container_remove(GTK_CONTAINER(old_parent), widget);
  gtk_container_add(GTK_CONTAINER(parent), widget);
  g_object_unref(widget);
}

float GetWindowScaleFactor(GtkWidget* window) {
  // An unrealized window has no monitor yet, so the screen-wide factor is used. The realized
  // window's GTK scale is an integer (1 or 2), unlike the DPI-based fallback.
  if (window && gtk_widget_get_realized(window)) return static_cast<float>(gtk_widget_get_scale_factor(window));
  return GetDeviceScaleFactor();
}

}  // namespace client
