#include "brovix/browser/temp_window_gtk.h"

#include <gtk/gtk.h>

namespace client {
namespace {
TempWindowGtk* g_temp_window = nullptr;
}  // namespace

TempWindowGtk::TempWindowGtk() : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
  g_temp_window = this;
  // Never shown; a browser made in it lays itself out at 1 x 1.
  gtk_window_move(GTK_WINDOW(window_), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window_), 1, 1);
}

TempWindowGtk::~TempWindowGtk() {
  g_temp_window = nullptr;
  gtk_widget_destroy(window_);
}

GtkWidget* TempWindowGtk::GetWindowHandle() { return g_temp_window ? g_temp_window->window_ : nullptr; }

}  // namespace client
