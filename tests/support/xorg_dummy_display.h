#pragma once
// A private Xorg server with the dummy video driver, for tests that need what
// Xvfb lacks: RandR 1.5 monitors, a screen that grows, several outputs. It
// runs headless (as root, which Xorg needs for its own configuration file)
// on a display number claimed for it (see display_claim.h), with DISPLAY
// pointed at it while it lives. The desktop starts as one 1920 x 1080 monitor on DUMMY0.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "display_claim.h"
#include "test_support.h"

namespace testsupport {

class XorgDummyDisplay {
 public:
  // Whether this machine can run it: root, Xorg and the dummy driver.
  static bool Available() {
    return geteuid() == 0 && HaveProgram("Xorg") && access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) == 0;
  }

  XorgDummyDisplay() {
    if (!Available() || claim_.number() < 0) return;
    WriteFile(dir_.File("xorg.conf"),
              "Section \"ServerFlags\"\n"
              "  Option \"AutoAddDevices\" \"false\"\n"
              "  Option \"AutoEnableDevices\" \"false\"\n"
              "  Option \"DontVTSwitch\" \"true\"\n"
              "EndSection\n"
              "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 256000\nEndSection\n"
              "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\n"
              "EndSection\n"
              "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  Monitor \"monitor\"\n"
              "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n    Virtual 7680 4320\n"
              "  EndSubSection\nEndSection\n");
    // -displayfd writes the display number on standard output once it listens.
    if (!server_.Start({"Xorg", ":" + std::to_string(claim_.number()), "-displayfd", "1", "-config",
                        dir_.File("xorg.conf"), "-noreset", "-nolisten", "tcp", "-logfile", dir_.File("xorg.log")},
                       "")) {
      return;
    }
    const std::string name = ":" + server_.ready_line();
    setenv("DISPLAY", name.c_str(), 1);
    if (RunProcess({"xrandr", "--output", "DUMMY0", "--mode", "1920x1080", "--fb", "1920x1080"}).exit_code != 0) {
      return;
    }
    name_ = name;
  }
  ~XorgDummyDisplay() { server_.Stop(); }
  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

 private:
  DisplayClaim claim_;  // outlives the server
  TempDir dir_;
  PeerProcess server_;
  std::string name_;
};

}  // namespace testsupport
