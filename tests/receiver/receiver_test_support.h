#pragma once
// Helpers of the receiver suite: a private network namespace for tests that
// search (a search broadcasts), a fake receiver peer, waiting on events, and
// holding a race open in a client.
#include <atomic>
#include <functional>
#include <utility>

#include "event_log.h"
#include "private_network.h"

class TCPClient;

namespace receivertest {

using testsupport::FakeReceiver;
using testsupport::InPrivateNetwork;
using testsupport::Sh;
using EventLog = testsupport::EventLog;

// A point in a client's code where a test holds a race open (a hook that only
// test executables define): armed for one client, it runs the test's step
// there once, on the thread that reached it.
class HeldPoint {
 public:
  void Arm(TCPClient& client, std::function<void()> step) {
    step_ = std::move(step);
    client_ = &client;
  }
  void Disarm() { client_ = nullptr; }
  void Reached(TCPClient& client) {
    TCPClient* armed = &client;
    if (client_.compare_exchange_strong(armed, nullptr)) step_();
  }

 private:
  std::atomic<TCPClient*> client_{nullptr};
  std::function<void()> step_;
};

}  // namespace receivertest
