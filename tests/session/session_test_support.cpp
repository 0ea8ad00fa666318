/*
 * Starts the Python legacy receiver on a free loopback port and searches its output lines by
 * prefix. Lines read but not yet matched wait in `pending_`, which `WaitFor` searches and consumes
 * and `CountNow` only counts. The fake topology switch writes applied topologies into
 * `FakeTopology`'s atomics and logs each one. The switcher's sleep is routed through a gate that
 * tests close and open to hold it.
 */
#include "session_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sessiontest {

bool LegacyReceiver::Start(const std::string& address, const std::vector<std::string>& extra) {
  // The UDP and TCP ports must both be free: try a few candidates. Python
  // takes seconds to start on a loaded machine.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int port = testsupport::FreeUdpPort();
    std::vector<std::string> argv = {"python3",   testsupport::PeersDir() + "/legacy_receiver.py",
                                     "--port",    std::to_string(port),
                                     "--address", address};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Waits up to 30 s for the peer's "READY" line; a failed peer is stopped before the next port
    // is tried.
    if (peer_.Start(argv, "READY", std::chrono::seconds(30))) {
      port_ = static_cast<uint16_t>(port);
      return true;
    }
    peer_.Stop();
  }
  return false;
}

void LegacyReceiver::Command(const std::string& command) {
  peer_.Send(command + "\n");
  // The verb is the text up to the first space, or the whole command when it has none: "drop 3"
  // waits for "DONE drop".
  std::string verb = command.substr(0, command.find(' '));
  EXPECT_NE(WaitFor("DONE " + verb), "") << command;
}

std::string LegacyReceiver::WaitFor(const std::string& marker, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines are searched first, so a line read during an earlier wait for another marker
    // is still found; the earliest match is taken and removed.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->rfind(marker, 0) == 0) {
        std::string line = *it;
        pending_.erase(it);
        return line;
      }
    }
    // The remaining time is recomputed each turn, so the whole wait, over many unmatched lines,
    // stays within `timeout`.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    std::string line = peer_.WaitForLine("", left);
    if (line.empty()) return "";
    pending_.push_back(line);
  }
}

size_t LegacyReceiver::CountNow(const std::string& marker) {
  // Take in what the peer has written so far.
  while (true) {
    // Each read waits at most 50 ms, and the first read that returns nothing ends the loop.
    std::string line = peer_.WaitForLine("", std::chrono::milliseconds(50));
    if (line.empty()) break;
    pending_.push_back(line);
  }
  return static_cast<size_t>(
      std::count_if(pending_.begin(), pending_.end(), [&](const std::string& l) { return l.rfind(marker, 0) == 0; }));
}

namespace {

class FakeTopologySwitch : public platform::DisplayTopologySwitch {
 public:
  explicit FakeTopologySwitch(FakeTopology* owner) : owner_(owner) {}
  DisplayTopology Current() override { return static_cast<DisplayTopology>(owner_->current.load()); }
  int Apply(DisplayTopology topology) override {
    // In force before it is logged: whoever saw the log line sees the topology.
    const int error = owner_->applyError.load();
    // The topology changes only when no error is set and `takes` is true, but the attempt is
    // logged either way.
    if (error == 0 && owner_->takes.load()) owner_->current = static_cast<int>(topology);
    owner_->applied.Add("apply " + std::to_string(static_cast<int>(topology)));
    return error;
  }

 private:
  FakeTopology* owner_;
};

}  // namespace

DisplaySettingManager::Dependencies FakeTopology::Dependencies() {
  DisplaySettingManager::Dependencies deps;
  deps.topology = std::make_unique<FakeTopologySwitch>(this);
  // The extension display counts as found exactly while the current topology is `kExtend`.
  deps.extensionDisplayFound = [this] { return current.load() == static_cast<int>(DisplayTopology::kExtend); };
  // The requested duration is ignored: the sleep returns at once unless the gate is closed.
  deps.sleep = [this](std::chrono::milliseconds) { Pass(); };
  return deps;
}

void FakeTopology::CloseGate() {
  std::lock_guard<std::mutex> lock(gateMutex_);
  gateOpen_ = false;
}

void FakeTopology::OpenGate() {
  std::lock_guard<std::mutex> lock(gateMutex_);
  gateOpen_ = true;
  gateOpened_.notify_all();
}

void FakeTopology::Pass() {
  std::unique_lock<std::mutex> lock(gateMutex_);
  // The predicate returns at once when the gate is open and rechecks after spurious wakeups.
  gateOpened_.wait(lock, [this] { return gateOpen_; });
}

}  // namespace sessiontest
