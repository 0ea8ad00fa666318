#pragma once
// Where the pages' file dialogs come from: one interface, the desktop's own
// dialog (GTK's native chooser, the portal's where one runs) behind it. The
// page delegates take a chooser when they are made, so a test hands its own.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cef/cef_browser.h"

namespace tovana {

// One filter of a dialog: its name and glob patterns such as "*.mp4"
// (matched in either case).
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

class IFileChooser {
 public:
  virtual ~IFileChooser() = default;
  // Asks the user for one existing file over the browser's window and calls
  // `done` on the UI thread with the paths chosen (UTF-8), none when the
  // dialog was cancelled. May return before the user answers.
  virtual void ChooseFile(CefRefPtr<CefBrowser> browser, const std::string& title, const FileFilter& filter,
                          std::function<void(std::vector<std::string> paths)> done) = 0;
  // Asks for a file to save to, starting at `default_path` and asking before
  // an existing file is replaced; `done` as above. A chooser that cannot save
  // answers as a cancelled dialog.
  virtual void ChooseSaveFile(CefRefPtr<CefBrowser> browser, const std::string& title, const std::string& default_path,
                              const FileFilter& filter, std::function<void(std::vector<std::string> paths)> done) {
    (void)browser, (void)title, (void)default_path, (void)filter;
    done({});
  }
};

// GTK's GtkFileChooserNative over the main window.
std::shared_ptr<IFileChooser> MakeNativeFileChooser();

}  // namespace tovana
