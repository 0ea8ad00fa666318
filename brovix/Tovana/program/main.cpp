// The program's entry: the shell's process entry is the whole life of it,
// with the application host's parts handed in.
#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/IvraHandler.h"
#include "brovix/Tovana/OvNoteHandler.h"
#include "brovix/Tovana/ThemeUtil.h"
#include "brovix/Tovana/TovanaBrowserWindow.h"
#include "brovix/browser/shell_main.h"

int main(int argc, char* argv[]) {
  client::ApplicationHost host;
  host.uninstall = &tovana::Uninstall;
  host.main_browser_window = &TovanaBrowserWindow::Create;
  tovana::ServeThemeFilesToPages();
  client::ServeCloudBridge();
  client::ServeNotesPage();
  return client::RunMain(argc, argv, host);
}
