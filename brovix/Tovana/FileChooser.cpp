/*
 * Shows GTK's native file dialog modally over the main window and reports the answer later through
 * a callback. Make builds the dialog with one filter, adding each pattern both as given and
 * upper-cased. Show moves the dialog and the callback into a heap PendingChoice and connects
 * "response" to OnResponse. OnResponse takes at most one filename, and only on accept. It then
 * releases the dialog and the PendingChoice, and calls the callback last.
 */
#include "brovix/Tovana/FileChooser.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>

#include "brovix/Tovana/AppUtil.h"

namespace tovana {

namespace {

// What the dialog's response needs; freed with the dialog.
struct PendingChoice {
  GtkFileChooserNative* dialog = nullptr;
  std::function<void(std::vector<std::string>)> done;
};

// Only GTK_RESPONSE_ACCEPT yields a path; cancel, close or any other response hands `done` an
// empty vector.
void OnResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingChoice*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      paths.emplace_back(name);
      g_free(name);
    }
  }
  // `done` is moved out first so that it survives the delete below and runs only after the dialog
  // and PendingChoice are released.
  auto done = std::move(pending->done);
  // Drops the reference that gtk_file_chooser_native_new returned; Show handed that reference to
  // `pending`.
  g_object_unref(pending->dialog);
  delete pending;
  if (done) done(std::move(paths));
}

// Converting through unsigned char keeps bytes above 127 valid for toupper; "*.mp4" becomes
// "*.MP4", and a mixed-case pattern is upper-cased whole.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

class NativeFileChooser final : public IFileChooser {
 public:
  void ChooseFile(CefRefPtr<CefBrowser>, const std::string& title, const FileFilter& filter,
                  std::function<void(std::vector<std::string>)> done) override {
    Show(Make(title, GTK_FILE_CHOOSER_ACTION_OPEN, filter), std::move(done));
  }
  void ChooseSaveFile(CefRefPtr<CefBrowser>, const std::string& title, const std::string& default_path,
                      const FileFilter& filter, std::function<void(std::vector<std::string>)> done) override {
    GtkFileChooserNative* dialog = Make(title, GTK_FILE_CHOOSER_ACTION_SAVE, filter);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // GLib splits "/home/u/clip.mp4" into folder "/home/u" and name "clip.mp4"; a bare "clip.mp4"
    // gets folder ".".
    gchar* folder = g_path_get_dirname(default_path.c_str());
    gchar* name = g_path_get_basename(default_path.c_str());
    gtk_file_chooser_set_current_folder(chooser, folder);
    gtk_file_chooser_set_current_name(chooser, name);
    g_free(folder);
    g_free(name);
    Show(dialog, std::move(done));
  }

 private:
  static GtkFileChooserNative* Make(const std::string& title, GtkFileChooserAction action, const FileFilter& filter) {
    GtkWidget* main = GetMainWindowHandle();
    // The parent is the main window's top-level; without a main window the dialog has no parent.
    GtkWindow* parent = main != nullptr ? GTK_WINDOW(gtk_widget_get_toplevel(main)) : nullptr;
    // Null button labels leave GTK's default accept and cancel labels.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileFilter* files = gtk_file_filter_new();
    gtk_file_filter_set_name(files, filter.name.c_str());
    for (const std::string& pattern : filter.patterns) {
      gtk_file_filter_add_pattern(files, pattern.c_str());
      gtk_file_filter_add_pattern(files, Upper(pattern).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), files);  // takes the filter
    return dialog;
  }
  static void Show(GtkFileChooserNative* dialog, std::function<void(std::vector<std::string>)> done) {
    auto* pending = new PendingChoice;
    pending->done = std::move(done);
    pending->dialog = dialog;
    g_signal_connect(pending->dialog, "response", G_CALLBACK(OnResponse), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog));
  }
};

}  // namespace

std::shared_ptr<IFileChooser> MakeNativeFileChooser() { return std::make_shared<NativeFileChooser>(); }

}  // namespace tovana
