#pragma once
// The program started by WebKit's WebDriver inside a private network
// namespace (only loopback, where its receiver search reaches the fake
// receivers of tests/peers and nothing else), under a private Xvfb, with
// settings, caches and its single-instance lock in a folder of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_in_netns.h"
#include "test_support.h"
#include "web_driver.h"

namespace programtest {

// True inside the test's private network namespace, where the limited
// broadcast address leads to loopback; otherwise runs the current test again
// in one and returns false (see testsupport::InPrivateNetwork).
bool InPrivateNetwork();
// The same, where the resolver asks only a name server that never answers
// (the test starts it: testsupport::SilentNameServer).
bool InPrivateNetworkWithSilentNames();

// A fake receiver of tests/peers: lines it writes, commands it carries out.
class Peer {
 public:
  bool Start(const std::vector<std::string>& argv) { return process_.Start(argv, "READY"); }
  void Command(const std::string& command) {
    process_.Send(command + "\n");
    EXPECT_NE(process_.WaitForLine("DONE " + command.substr(0, command.find(' '))), "") << command;
  }
  // Sends a command without waiting for its "DONE": what the command sets off
  // may be written before that line, and Command would pass over it.
  void Tell(const std::string& command) { process_.Send(command + "\n"); }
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
  // Starts the driver and, through it, the program on a desktop of the given
  // size; false (with a failure) when it could not be driven. Must run inside
  // InPrivateNetwork(). `env` ("NAME=value") goes into the program's
  // environment, after the fixture's own; `dummy_driver` runs the desktop on
  // Xorg's dummy driver (see testsupport::NamespaceDisplay).
  bool StartProgram(int width = 1280, int height = 800, const std::vector<std::string>& env = {},
                    bool dummy_driver = false);
  // Starts the program itself with `options` (so its exit code and its end
  // are the test's to see through program_), with the switch that lets
  // WebDriver drive it, and the driver attached to it. False (with a
  // failure) when it could not be driven.
  bool StartProgramAttached(testsupport::ProgramInNetns::Options options);
  // The program's log so far (its standard error, and the driver's).
  std::string Log() const { return program_.Log(); }
  // Waits until the page shows the selector's element.
  bool WaitShown(const std::string& css);
  // Waits until a script expression on the page is true.
  bool Shows(const std::string& expression);
  // The text of the message dialog while it shows, "" otherwise.
  std::string Message();

  // The driver is the process the fixture starts; the program is its child.
  testsupport::ProgramInNetns program_;
  // The driver attached to a program started by the test.
  testsupport::PeerProcess attached_driver_;
  // Declared after the driver's process: the session ends (and the driver
  // closes the program) before that process goes.
  WebDriver driver_;
};

}  // namespace programtest
