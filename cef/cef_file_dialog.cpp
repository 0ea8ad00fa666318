// The layer's file dialogs: GTK's own chooser, over the browser's window.
#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "cef/cef_internal.h"

namespace cef_internal {

// Parents the dialog to the top-level window holding `near`, or to nothing when that is not a real
// top-level window. Builds a GTK chooser in save or open mode with a default heading, starts in
// the folder of an absolute default path, and for saves fills in its base name. Merges every
// non-empty accept entry into one filter: ".pdf" becomes the pattern "*.pdf", anything else a MIME
// type, with a label joined by ", ". Returns at once. The response handler collects filenames only
// on Accept, destroys the dialog, then calls `done`; the heap-held function is freed along with
// the signal's closure.
void RunFileChooser(GtkWidget* near, bool save, bool overwrite_prompt, const std::string& title,
                    const std::string& default_path, const std::vector<std::string>& accept_filters,
                    std::function<void(std::vector<std::string>)> done) {
  GtkWindow* parent = nullptr;
  if (GtkWidget* top = near ? gtk_widget_get_toplevel(near) : nullptr)
    if (GTK_IS_WINDOW(top) && gtk_widget_is_toplevel(top)) parent = GTK_WINDOW(top);
  const char* heading = !title.empty() ? title.c_str() : save ? "Save File" : "Open File";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      heading, parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, overwrite_prompt);
  if (!default_path.empty()) {
    gchar* folder = g_path_get_dirname(default_path.c_str());
    gchar* name = g_path_get_basename(default_path.c_str());
    if (g_path_is_absolute(default_path.c_str())) gtk_file_chooser_set_current_folder(chooser, folder);
    if (save) gtk_file_chooser_set_current_name(chooser, name);
    g_free(folder);
    g_free(name);
  }
  // ".pdf" (or "text/html"): one filter of all, so the default stays first.
  if (!accept_filters.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string label;
    for (const std::string& accept : accept_filters) {
      if (accept.empty()) continue;
      if (accept[0] == '.')
        gtk_file_filter_add_pattern(filter, ("*" + accept).c_str());
      else
        gtk_file_filter_add_mime_type(filter, accept.c_str());
      label += (label.empty() ? "" : ", ") + accept;
    }
    gtk_file_filter_set_name(filter, label.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  auto* answer = new std::function<void(std::vector<std::string>)>(std::move(done));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        std::vector<std::string> paths;
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
          for (GSList* it = files; it; it = it->next) {
            paths.emplace_back(static_cast<char*>(it->data));
            g_free(it->data);
          }
          g_slist_free(files);
        }
        // The answer runs once; the dialog goes after it.
        auto* done_once = static_cast<std::function<void(std::vector<std::string>)>*>(data);
        std::function<void(std::vector<std::string>)> call = std::move(*done_once);
        *done_once = nullptr;
        gtk_widget_destroy(GTK_WIDGET(d));
        if (call) call(std::move(paths));
      }),
      answer,
      [](gpointer data, GClosure*) { delete static_cast<std::function<void(std::vector<std::string>)>*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

}  // namespace cef_internal
