#pragma once
// The real program (build/Tovana) as a user runs it, inside a network
// namespace of the test's own with only loopback up, so its receiver search
// and mDNS never reach a real network: its own Xvfb, a private XDG config and
// cache home, no system or session bus (unless the test names one), and
// beside it a peer such as the project's fake receiver.
//
//   TEST(Suite, Name) {
//     if (!testsupport::InPrivateNetwork()) return;  // re-runs itself inside
//     testsupport::ProgramInNetns program;
//     testsupport::ProgramInNetns::Options options;
//     options.peer = {"python3", testsupport::PeersDir() + "/fake_receiver.py", "--port", "63630", ...};
//     ASSERT_TRUE(program.Start(options)) << program.Log();
//     EXPECT_NE(program.peer().WaitForLine("PROBE"), "");
//     EXPECT_EQ(program.Stop(), 0) << program.Log();
//   }
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "private_network.h"
#include "test_support.h"
#include "xorg_dummy_display.h"
#include "xvfb_display.h"

namespace testsupport {

// Xvfb for a test inside such a namespace (on a claimed display number, as
// every test server), with no session bus and no accessibility bridge for
// the GTK programs on it. Sets DISPLAY while it lives, as XvfbDisplay does.
// With `dummy_driver` it is Xorg with the dummy video driver instead (root
// only): a full list of modes, so the desktop's resolution can change (a
// 3840 x 2160 desktop, which the list lacks, gets that mode added).
class NamespaceDisplay {
 public:
  explicit NamespaceDisplay(int width = 1280, int height = 1024, bool dummy_driver = false);
  ~NamespaceDisplay();
  NamespaceDisplay(const NamespaceDisplay&) = delete;
  NamespaceDisplay& operator=(const NamespaceDisplay&) = delete;
  bool ok() const { return !xorg_name_.empty() || (display_ && display_->ok()); }
  // ":N", empty when it did not start.
  std::string name() const {
    if (!xorg_name_.empty()) return xorg_name_;
    return ok() ? display_->name() : std::string();
  }

 private:
  std::unique_ptr<XvfbDisplay> display_;
  std::unique_ptr<XorgDummyDisplay> xorg_;
  std::string xorg_name_;
};

class ProgramInNetns {
 public:
  struct Options {
    // Arguments after the program's path (switches such as "--url=...").
    std::vector<std::string> args;
    // "NAME=value" entries added to (or replacing in) the program's
    // environment, after the fixture's own (DISPLAY, XDG_*, bus addresses).
    std::vector<std::string> env;
    // A peer started before the program (empty: none), and the text on its
    // standard output that says it is ready.
    std::vector<std::string> peer;
    std::string peer_ready = "READY";
    // The program; empty: Tovana in the build folder.
    std::string program;
    // The desktop's size, and whether it is Xorg with the dummy driver
    // rather than Xvfb (see NamespaceDisplay).
    int width = 1280, height = 1024;
    bool dummy_driver = false;
    // Standard descriptors (0, 1, 2) the program starts without: closed in
    // it before it runs. Those of 1 and 2 that stay open go to the log.
    std::vector<int> closed;
  };

  ProgramInNetns();
  // Ends the program (SIGKILL if it is still there), then the peer and Xvfb.
  ~ProgramInNetns();
  ProgramInNetns(const ProgramInNetns&) = delete;
  ProgramInNetns& operator=(const ProgramInNetns&) = delete;

  // Starts Xvfb, the peer and the program; false (the reason in Log()) when
  // one of them does not come up. Must run inside InPrivateNetwork().
  bool Start(const Options& options);

  // Waits until the program's log (its standard error) has a line with
  // `marker`; false on time-out or when the program has ended without one.
  bool WaitForLog(const std::string& marker, std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // Everything the program wrote to standard error so far, and what the
  // fixture has to say about starting it.
  std::string Log() const;
  // How many log lines contain `text`.
  int CountInLog(const std::string& text) const;
  // The first log line that contains `text`; empty when none does.
  std::string LineWith(const std::string& text) const;

  // Asks the program to end as the desktop does at logout (SIGTERM: it closes
  // its windows) and waits for it. Its exit code, or -1 when it did not exit
  // normally (a signal, or no end within `timeout`, after which it is killed).
  int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // Waits for the program to end by itself; its exit code as Stop's (it is
  // killed when it has not ended within `timeout`).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // True while the program runs.
  bool Running();

  pid_t pid() const { return pid_; }
  PeerProcess& peer() { return peer_; }
  // The program's X display (":N"), empty before Start.
  std::string display() const { return display_ ? display_->name() : std::string(); }
  std::string config_home() const { return dir_.File("config"); }
  std::string cache_home() const { return dir_.File("cache"); }
  std::string log_path() const { return dir_.File("program.log"); }
  // XDG_RUNTIME_DIR and HOME of the program (its single-instance locks live
  // in the runtime folder: a second copy given the same one finds them).
  std::string runtime_dir() const { return dir_.File("runtime"); }
  std::string home() const { return dir_.File("home"); }

 private:
  TempDir dir_;
  std::unique_ptr<NamespaceDisplay> display_;
  PeerProcess peer_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string notes_;
};

}  // namespace testsupport
