#pragma once
// The program started by WebKit's WebDriver under a private Xvfb, with
// settings, caches and its single-instance lock in a folder of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "web_driver.h"
#include "xvfb_display.h"

namespace programtest {

// True when this runs inside a private network namespace of its own, where
// only loopback is up and the default route leads to it, so the program's
// search broadcasts reach the fake receivers on 127.0.0.1 and nothing else.
// Otherwise it runs the current test again in such a namespace (unshare
// --net, as root), records the outcome there and returns false.
bool InPrivateNetwork();

// A fake receiver of tests/peers: lines it writes, commands it carries out.
class Peer {
 public:
  bool Start(const std::vector<std::string>& argv) { return process_.Start(argv, "READY"); }
  void Command(const std::string& command) {
    process_.Send(command + "\n");
    EXPECT_NE(process_.WaitForLine("DONE " + command.substr(0, command.find(' '))), "") << command;
  }
  std::string WaitFor(const std::string& marker, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return process_.WaitForLine(marker, limit);
  }
  // The next line, whatever it says ("" when none came within the limit).
  std::string NextLine(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return process_.WaitForLine("", limit);
  }

 private:
  testsupport::PeerProcess process_;
};

class DrivenProgram : public ::testing::Test {
 protected:
  // Starts the program; false (with a failure) when it could not be driven.
  bool StartProgram();
  // The program's log so far.
  std::string Log() const { return testsupport::ReadFile(home_.File("program.log")); }
  // Waits until the page shows the selector's element.
  bool WaitShown(const std::string& css);

  testsupport::TempDir home_;
  std::unique_ptr<testsupport::XvfbDisplay> display_;
  WebDriver driver_;
};

}  // namespace programtest
