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

void OnResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingChoice*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      paths.emplace_back(name);
      g_free(name);
    }
  }
  auto done = std::move(pending->done);
  g_object_unref(pending->dialog);
  delete pending;
  if (done) done(std::move(paths));
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

class NativeFileChooser final : public IFileChooser {
 public:
  void ChooseFile(CefRefPtr<CefBrowser>, const std::string& title, const FileFilter& filter,
                  std::function<void(std::vector<std::string>)> done) override {
    GtkWidget* main = GetMainWindowHandle();
    GtkWindow* parent = main != nullptr ? GTK_WINDOW(gtk_widget_get_toplevel(main)) : nullptr;
    auto* pending = new PendingChoice;
    pending->done = std::move(done);
    pending->dialog =
        gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->dialog), TRUE);
    GtkFileFilter* files = gtk_file_filter_new();
    gtk_file_filter_set_name(files, filter.name.c_str());
    for (const std::string& pattern : filter.patterns) {
      gtk_file_filter_add_pattern(files, pattern.c_str());
      gtk_file_filter_add_pattern(files, Upper(pattern).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(pending->dialog), files);  // takes the filter
    g_signal_connect(pending->dialog, "response", G_CALLBACK(OnResponse), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog));
  }
};

}  // namespace

std::shared_ptr<IFileChooser> MakeNativeFileChooser() { return std::make_shared<NativeFileChooser>(); }

}  // namespace tovana
