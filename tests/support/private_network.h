#pragma once
// Tests that search for receivers (a search broadcasts) run inside a private
// network namespace with only loopback up, beside the fake receiver of
// tests/peers.
#include <chrono>
#include <string>

#include "test_support.h"
#include "wait_for.h"

namespace testsupport {

// True inside a private network namespace with only loopback up: the caller
// then runs its body. Otherwise re-runs the current test in such a namespace
// (unshare --net; `setup` runs there first, after loopback is up), records
// the outcome there, and returns false. With `own_mounts` the namespace has
// mounts of its own too (unshare --mount), so `setup` may mount files over
// the machine's (a private /etc/resolv.conf) for the test alone.
bool InPrivateNetwork(const std::string& setup = "", bool own_mounts = false);

// The setup under which a broadcast search reaches the peers on loopback: the
// limited broadcast address routed to loopback.
extern const char kBroadcastOnLoopback[];

// Runs a command inside the current (private) namespace; fails the test on error.
void Sh(const std::string& command);

// The fake receiver of tests/peers, announcing from (and accepting on) `port`.
class FakeReceiver {
 public:
  bool Start(int port, const std::string& announcement, const std::string& address = "127.0.0.1");
  // Sends a command and waits until the peer has carried it out; a command
  // on the channel before the peer has taken one fails the test.
  void Command(const std::string& command);
  // Next output line containing `marker` ("" on time-out).
  std::string WaitFor(const std::string& marker, std::chrono::milliseconds timeout = kEventLimit);
  void Stop() { peer_.Stop(); }
  int port() const { return port_; }

 private:
  PeerProcess peer_;
  int port_ = 0;
};

}  // namespace testsupport
