#pragma once
// A private X server for tests that drive or read the desktop: Xvfb on a
// display number it picks itself, with DISPLAY pointed at it while it lives.
#include <cstdlib>
#include <sstream>
#include <string>

#include "test_support.h"

namespace testsupport {

class XvfbDisplay {
 public:
  explicit XvfbDisplay(int width = 1280, int height = 1024) {
    std::ostringstream screen;
    screen << width << "x" << height << "x24";
    // -displayfd writes the chosen display number on standard output.
    if (!server_.Start({"Xvfb", "-displayfd", "1", "-screen", "0", screen.str(), "-nolisten", "tcp"}, "")) return;
    name_ = ":" + server_.ready_line();
    setenv("DISPLAY", name_.c_str(), 1);
  }
  ~XvfbDisplay() { server_.Stop(); }
  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

  // Pointer position read from outside with xdotool; false when unreadable.
  bool PointerPosition(int* x, int* y) const {
    ProcessResult r = RunProcess({"xdotool", "getmouselocation", "--shell"});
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
};

}  // namespace testsupport
