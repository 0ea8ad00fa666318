#pragma once
// The windowed browser window of the product's main window: the shell's,
// with the product's client handler.
#include <string>

#include "brovix/browser/browser_window.h"

class TovanaBrowserWindow : public client::BrowserWindowStdGtk {
 public:
  TovanaBrowserWindow(Delegate* delegate, const std::string& startup_url);

  // For the shell's root window (the main window's factory).
  static client::BrowserWindow* Create(Delegate* delegate, const std::string& startup_url);
};
