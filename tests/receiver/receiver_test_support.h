#pragma once
// Helpers of the receiver suite: a private network namespace for tests that
// search (a search broadcasts), a fake receiver peer, and waiting on events.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "event_log.h"
#include "test_support.h"

namespace receivertest {

// True inside a private network namespace with only loopback up: the caller
// then runs its body. Otherwise re-runs the current test in such a namespace
// (unshare --net), records the outcome there, and returns false.
bool InPrivateNetwork();

// Runs a command inside the current (private) namespace; fails the test on error.
void Sh(const std::string& command);

// The fake receiver of tests/peers, announcing from (and accepting on) `port`.
class FakeReceiver {
 public:
  bool Start(int port, const std::string& announcement, const std::string& address = "127.0.0.1");
  // Sends a command and waits until the peer has carried it out.
  void Command(const std::string& command);
  // Next output line containing `marker` ("" on time-out).
  std::string WaitFor(const std::string& marker, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  int port() const { return port_; }

 private:
  testsupport::PeerProcess peer_;
  int port_ = 0;
};

using EventLog = testsupport::EventLog;

}  // namespace receivertest
