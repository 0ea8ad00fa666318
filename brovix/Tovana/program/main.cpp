// The program's entry: the shell's process entry is the whole life of it,
// with the application host's parts handed in. The main window starts the
// engines when its frame is made; they stop here, once the main loop has
// ended and the browser layer has shut down, so no engine thread runs on
// into the program's static destruction.
#include "app/Engines.h"
#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/SchemeHandler.h"
#include "brovix/Tovana/ThemeUtil.h"
#include "brovix/Tovana/TovanaBrowserWindow.h"
#include "brovix/Tovana/TovanaRootWindow.h"
#include "brovix/Tovana/UpdateCheck.h"
#include "brovix/Tovana/cloud/IvraHandler.h"
#include "brovix/Tovana/cloud/OAuthHelper.h"
#include "brovix/Tovana/pages/OvNoteHandler.h"
#include "brovix/browser/shell_main.h"
#include "core/Logger.h"

namespace {

// The main window, whose engines sign in to the cloud through the OAuth
// helpers.
CefRefPtr<client::RootWindow> CreateMainWindow() { return TovanaRootWindow::Create(&OAuthHelper::MakeHubHelpers); }

}  // namespace

int main(int argc, char* argv[]) {
  client::ApplicationHost host;
  host.uninstall = &tovana::Uninstall;
  host.main_browser_window = &TovanaBrowserWindow::Create;
  host.main_root_window = &CreateMainWindow;
  host.custom_schemes = &tovana::RegisterCustomSchemes;
  host.scheme_handler_factories = &tovana::RegisterSchemeHandlerFactories;
  tovana::ServeThemeFilesToPages();
  client::ServeCloudBridge();
  client::ServeNotesPage();
  const int result = client::RunMain(argc, argv, host);
  tovana::StopUpdateCheck();
  app::StopEngines();
  LOG_INFO("engines stopped");
  return result;
}
