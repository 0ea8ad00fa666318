#pragma once
// The life of the program: verbs, the single-instance guard, the main
// context and CEF settings, the main loop and the first window.
#include <string>

#include "brovix/browser/browser_window.h"
#include "brovix/browser/root_window.h"
#include "cef/cef_app.h"

namespace client {

// What the application host above the shell hands to the process entry.
struct ApplicationHost {
  // The work of the "uninstall" verb (before any window or lock exists).
  void (*uninstall)() = nullptr;
  // Makes the main window's windowed browser window; null: the shell's.
  BrowserWindow* (*main_browser_window)(BrowserWindow::Delegate* delegate, const std::string& startup_url) = nullptr;
  // Makes the main window itself; null: the shell's root window.
  CefRefPtr<RootWindow> (*main_root_window)() = nullptr;
  // Adds the host's custom schemes (null: none).
  void (*custom_schemes)(CefSchemeRegistrar* registrar) = nullptr;
  // Registers the host's scheme handler factories, once the browser layer
  // has started and before the first window opens.
  void (*scheme_handler_factories)() = nullptr;
};

// Exit code: 1 for "uninstall", 0 when another copy runs, 0 for a
// sub-process start, else the loop's result.
int RunMain(int argc, char* argv[], const ApplicationHost& host = ApplicationHost());

}  // namespace client
