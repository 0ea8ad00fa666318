#pragma once
// A private X server for tests that drive or read the desktop: Xvfb on a
// display number it picks itself, with DISPLAY pointed at it while it lives.
#include <signal.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace testsupport {

class XvfbDisplay {
 public:
  // `number`: the display to serve (-1: the first one no server holds).
  explicit XvfbDisplay(int width = 1280, int height = 1024, int number = -1) {
    std::ostringstream screen;
    screen << width << "x" << height << "x24";
    // -displayfd: Xvfb takes the first number no server holds (or the one
    // given) and writes it on standard output once it listens. -noreset:
    // without it the server resets whenever its last client leaves (an
    // xdotool query, say), and a client connecting just then is dropped.
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "1",         "-noreset", "-screen",
                                     "0",    screen.str(), "-nolisten", "tcp"};
    if (number >= 0) argv.insert(argv.begin() + 1, ":" + std::to_string(number));
    if (!server_.Start(argv, "")) return;
    name_ = ":" + server_.ready_line();
    if (const char* previous = std::getenv("DISPLAY")) previous_ = previous;
    had_previous_ = std::getenv("DISPLAY") != nullptr;
    setenv("DISPLAY", name_.c_str(), 1);
  }
  ~XvfbDisplay() {
    if (ok()) {
      if (had_previous_)
        setenv("DISPLAY", previous_.c_str(), 1);
      else
        unsetenv("DISPLAY");
    }
    server_.Stop();
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  bool ok() const { return !name_.empty(); }
  // Ends the server at once, as a crash would. DISPLAY then names a number
  // no server takes (-displayfd never goes past 59535), not the freed one,
  // which another test's server may take at once: clients find no server
  // until another one is started.
  void Kill() {
    if (server_.pid() > 0) kill(server_.pid(), SIGKILL);
    server_.Stop();
    setenv("DISPLAY", ":65000", 1);
  }
  const std::string& name() const { return name_; }

  // Pointer position on this server, read from outside with xdotool; false
  // when unreadable.
  bool PointerPosition(int* x, int* y) const {
    ProcessResult r = RunProcess({"env", "DISPLAY=" + name_, "xdotool", "getmouselocation", "--shell"});
    if (r.exit_code != 0) return false;
    std::istringstream lines(r.out);
    std::string line;
    bool have_x = false, have_y = false;
    while (std::getline(lines, line)) {
      if (line.rfind("X=", 0) == 0) have_x = (*x = std::atoi(line.c_str() + 2), true);
      if (line.rfind("Y=", 0) == 0) have_y = (*y = std::atoi(line.c_str() + 2), true);
    }
    return have_x && have_y;
  }

 private:
  PeerProcess server_;
  std::string name_;
  std::string previous_;  // DISPLAY before this server
  bool had_previous_ = false;
};

// xdotool (pointer and keys through XTest) on the test's own display.
inline bool Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> command{"xdotool"};
  command.insert(command.end(), args.begin(), args.end());
  return RunProcess(command).exit_code == 0;
}

}  // namespace testsupport
