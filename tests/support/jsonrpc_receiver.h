#pragma once
// The fake receiver of tests/peers speaking JSON-RPC on loopback, for tests
// that connect the control engine to it. Keeps every line it printed, so a
// wait never loses one.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "test_support.h"
#include "wait_for.h"

namespace testsupport {

class JsonRpcReceiver {
 public:
  // The fake takes the port number for TCP and UDP both; a port free for one
  // can be taken for the other by a test running beside this one, so a
  // refused bind is tried again on another port.
  bool Start(const std::string& announcement) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = testsupport::FreeTcpPort();
      if (peer_.Start(
              {"python3", testsupport::PeersDir() + "/fake_receiver.py", "--port", std::to_string(port_),
               "--probe-port", std::to_string(testsupport::FreeUdpPort()), "--announce", announcement, "--jsonrpc"},
              "READY"))
        return true;
      peer_.Stop();
    }
    return false;
  }
  // Each command is confirmed by a "DONE <verb>" line of its own. The wait
  // is for one beyond those already read: an earlier command's would match
  // at once while the peer may not have read this one yet.
  void Command(const std::string& command) {
    const std::string done = "DONE " + command.substr(0, command.find(' '));
    const size_t earlier = Count(done);
    peer_.Send(command + "\n");
    size_t seen = 0;
    const auto confirms = [&](const std::string& line) {
      return line.find(done) != std::string::npos && ++seen > earlier;
    };
    EXPECT_NE(WaitForMatch(confirms, kEventLimit), "") << command;
  }
  // The first line, from the start, that holds every one of the parts;
  // "" after the time-out.
  std::string WaitFor(std::initializer_list<std::string> parts, std::chrono::milliseconds timeout = kEventLimit) {
    return WaitForMatch(
        [&](const std::string& line) {
          for (const auto& p : parts) {
            if (line.find(p) == std::string::npos) return false;
          }
          return true;
        },
        timeout);
  }
  std::string WaitFor(const std::string& part) { return WaitFor({part}); }
  // True once the sender has closed the channel (every record it sent
  // before is among the lines then).
  bool WaitForEnd() {
    return !WaitForMatch([](const std::string& line) { return line == "EOF"; }, kEventLimit).empty();
  }
  size_t Count(const std::string& part) const {
    size_t n = 0;
    for (const auto& l : lines_) n += l.find(part) != std::string::npos;
    return n;
  }
  int port() const { return port_; }

 private:
  template <class Match>
  std::string WaitForMatch(const Match& match, std::chrono::milliseconds timeout) {
    for (size_t i = 0;; ++i) {
      if (i == lines_.size()) {
        std::string line = peer_.WaitForLine("", timeout);
        if (line.empty()) return "";
        lines_.push_back(line);
      }
      if (match(lines_[i])) return lines_[i];
    }
  }

  testsupport::PeerProcess peer_;
  std::vector<std::string> lines_;
  int port_ = 0;
};

}  // namespace testsupport
