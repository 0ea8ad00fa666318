/*
 * Builds the GTK windowed browser window for the main window and gives it a TovanaClientHandler
 * made with the startup URL.
 */
#include "brovix/Tovana/TovanaBrowserWindow.h"

#include "brovix/Tovana/TovanaClientHandler.h"

TovanaBrowserWindow::TovanaBrowserWindow(Delegate* delegate, const std::string& startup_url)
    : BrowserWindowStdGtk(delegate) {
  client_handler_ = new TovanaClientHandler(this, startup_url);
}

client::BrowserWindow* TovanaBrowserWindow::Create(Delegate* delegate, const std::string& startup_url) {
  return new TovanaBrowserWindow(delegate, startup_url);
}
