#pragma once
// Helpers of the session suite: the fake legacy receiver of tests/peers on a
// free loopback port, and a list of events that listener threads fill.
#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "event_log.h"
#include "test_support.h"

namespace sessiontest {

constexpr uint32_t kLoopback = 0x7f000001;

class LegacyReceiver {
 public:
  // Listens on UDP and TCP of a free port of 127.0.0.1.
  bool Start();
  // Sends a command and waits until the peer has carried it out.
  void Command(const std::string& command);
  // Next output line that starts with `marker` ("" on time-out).
  std::string WaitFor(const std::string& marker, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Lines starting with `marker` the peer has written and no wait has taken.
  size_t CountNow(const std::string& marker);
  uint16_t port() const { return port_; }

 private:
  testsupport::PeerProcess peer_;
  std::vector<std::string> pending_;
  uint16_t port_ = 0;
};

using EventLog = testsupport::EventLog;

}  // namespace sessiontest
