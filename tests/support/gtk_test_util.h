#pragma once
// Helpers for tests that run real GTK windows in the test process: running
// the main context until a condition holds, finding a widget by its name,
// and a key press as the keyboard delivers it.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

// Runs the default main context until `done` holds; false when it did not
// within the (generous) limit.
inline bool RunMainContextUntil(const std::function<bool()>& done, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) usleep(2000);
  }
  return true;
}

// The first widget named `name` at or below `widget`, null when none is.
inline GtkWidget* FindNamedWidget(GtkWidget* widget, const char* name) {
  if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = FindNamedWidget(GTK_WIDGET(l->data), name);
  g_list_free(children);
  return found;
}

// The file dialog a window of this process shows, null when none is.
inline GtkFileChooser* ShownFileChooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* l = windows; l && !found; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_FILE_CHOOSER(l->data);
  g_list_free(windows);
  return found;
}

// Waits for a file dialog, takes the path it offers and answers it: with
// `path` when not empty (the offered one when empty), or closes it without
// a choice when `accept` is false. The offered path, "" when no dialog came.
inline std::string AnswerFileChooser(bool accept, const std::string& path = std::string()) {
  GtkFileChooser* chooser = nullptr;
  gchar* folder = nullptr;
  // The dialog reads its folder after it is shown.
  if (!RunMainContextUntil([&] {
        chooser = ShownFileChooser();
        return chooser && (folder = gtk_file_chooser_get_current_folder(chooser)) != nullptr;
      }))
    return std::string();
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  const std::string offered = std::string(folder ? folder : "") + "/" + (name ? name : "");
  g_free(folder);
  g_free(name);
  if (accept && !path.empty()) {
    gchar* other_folder = g_path_get_dirname(path.c_str());
    gchar* other_name = g_path_get_basename(path.c_str());
    gtk_file_chooser_set_current_folder(chooser, other_folder);
    gtk_file_chooser_set_current_name(chooser, other_name);
    g_free(other_folder);
    g_free(other_name);
  }
  gtk_dialog_response(GTK_DIALOG(chooser), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  return offered;
}

// A press (and, with `release`, the release) of the key `keyval` with the
// modifiers `state`, as the keyboard delivers it to `widget`. The hardware
// code is the one that types `code_keyval` (the unshifted key).
inline void SendKey(GtkWidget* widget, guint keyval, guint code_keyval, GdkModifierType state, bool release) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = state;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), code_keyval, &keys,
                                        &count) &&
      count > 0)
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(widget, event);
  if (release) {
    event->type = GDK_KEY_RELEASE;
    gtk_widget_event(widget, event);
  }
  gdk_event_free(event);
}

}  // namespace testsupport
