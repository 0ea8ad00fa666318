// The program's entry: the shell's process entry is the whole life of it,
// with the application host's parts handed in. The main window starts the
// engines when its frame is made; they stop here, once the main loop has
// ended and the browser layer has shut down, so no engine thread runs on
// into the program's static destruction.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// A descriptor for a standard one the program was started without: /dev/null,
// or where there is none (a bare container), the read end of a pipe whose
// writer is gone, which reads as at its end and refuses writes as a closed
// descriptor does. -1 when neither can be had.
int NullDescriptor() {
  const int fd = open("/dev/null", O_RDWR);
  if (fd >= 0) return fd;
  int ends[2];
  if (pipe(ends) != 0) return -1;
  close(ends[1]);
  return ends[0];
}

// Gives each of fds 0, 1 and 2 that is closed a descriptor that goes nowhere,
// before anything of ours or of a library opens a file. A file takes the
// lowest free descriptor, so a free standard one becomes whatever opens
// first, and what is written to it lands there: with standard error closed
// the log lines went into the instance lock file for the program's whole
// life; with all three closed fd 2 became the X connection's socket, and the
// lines written into it left the main thread waiting for ever on the X
// server; in debug mode debug.log became fd 2, which the log takes as its
// pipe, and its lines were copied back into it until the disk was full. In
// order 0, 1, 2, so each open lands on the descriptor it fills. False when
// one stays closed.
bool FillClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int got = NullDescriptor();
    if (got == fd) continue;
    const int error = got < 0 ? errno : EBADF;
    if (got >= 0) close(got);
    // Reaches standard error only when that is open already.
    std::fprintf(stderr, "Tovana: nothing to put on closed descriptor %d: %s\n", fd, std::strerror(error));
    return false;
  }
  return true;
}

// The main window, whose engines sign in to the cloud through the OAuth
// helpers.
CefRefPtr<client::RootWindow> CreateMainWindow() { return TovanaRootWindow::Create(&OAuthHelper::MakeHubHelpers); }

}  // namespace

int main(int argc, char* argv[]) {
  if (!FillClosedStandardDescriptors()) return EXIT_FAILURE;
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
