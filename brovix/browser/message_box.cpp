/*
 * Shows a modal OK dialog and blocks in gtk_dialog_run until it is dismissed. It then destroys the
 * dialog and drains pending GTK events, so the dialog is gone from the screen before this returns.
 */
#include "brovix/browser/message_box.h"

#include <gtk/gtk.h>

namespace client {

bool ShowMessageBox(GtkWidget* owner, const std::string& text, const std::string& caption) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* dialog = gtk_message_dialog_new(owner ? GTK_WINDOW(owner) : nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  // OK, Escape and the close button all end it.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

}  // namespace client
