#pragma once
// A private X server for tests that drive or read the desktop: Xvfb on a
// display number claimed for it (see display_claim.h), with DISPLAY pointed
// at it while it lives.
#include <signal.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "display_claim.h"
#include "test_support.h"

namespace testsupport {

class XvfbDisplay {
 public:
  explicit XvfbDisplay(int width = 1280, int height = 1024) {
    if (claim_.number() < 0) return;
    std::ostringstream screen;
    screen << width << "x" << height << "x24";
    // -displayfd: Xvfb writes the number on standard output once it
    // listens. -noreset: without it the server resets whenever its last
    // client leaves (an xdotool query, say), and a client connecting just
    // then is dropped.
    const std::vector<std::string> argv = {"Xvfb",       ":" + std::to_string(claim_.number()),
                                           "-displayfd", "1",
                                           "-noreset",   "-screen",
                                           "0",          screen.str(),
                                           "-nolisten",  "tcp"};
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
  // no test server takes (claims stay below 4000), not the freed one, which
  // another test's server may take once this one is gone: clients find no
  // server until another one is started.
  void Kill() {
    if (server_.pid() > 0) kill(server_.pid(), SIGKILL);
    server_.Stop();
    claim_.RemoveKilledServerFiles();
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
  DisplayClaim claim_;  // outlives the server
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
