#pragma once
// The fake screen-share receiver (tests/peers/screen_receiver.py) as a test
// fixture part: started on a loopback address of its own, its requests read
// back one by one.
#include <chrono>
#include <string>
#include <vector>

#include <json/value.h>

#include "OvScreen/ScreenTX.h"
#include "event_log.h"
#include "test_support.h"
#include "wait_for.h"

namespace screentest {

// One POST the receiver saw.
struct SeenRequest {
  std::string path;
  std::string body;       // as sent
  std::string canonical;  // keys sorted, no blanks; "" when not JSON
  std::string contentType;
  Json::Value json;  // the parsed body (null when not JSON)
};

class ScreenPeer {
 public:
  static constexpr const char* kAddress = "127.0.0.5";
  static constexpr uint32_t kAddressValue = 0x7F000005;

  // Extra arguments go to the peer (--h264 ..., --tcp-port ...).
  bool Start(const std::vector<std::string>& extra = {});
  int port() const { return port_; }
  // The next request, or one with an empty path after the time-out.
  SeenRequest Next(std::chrono::milliseconds timeout = testsupport::kEventLimit);
  // Reads requests until one of that method arrives (path "" on time-out).
  SeenRequest NextOf(const std::string& method, std::chrono::milliseconds timeout = testsupport::kEventLimit);
  std::string WaitForLine(const std::string& marker, std::chrono::milliseconds timeout = testsupport::kEventLimit) {
    return peer_.WaitForLine(marker, timeout);
  }
  bool Send(const std::string& text) { return peer_.Send(text); }
  // From now on requests are read and left unanswered, until Release
  // answers them; true once the peer has taken the command.
  bool Hold() { return Send("hold\n") && !peer_.WaitForLine("HOLD").empty(); }
  // The same for the requests of one method alone.
  bool Hold(const std::string& method) { return Send("hold " + method + "\n") && !peer_.WaitForLine("HOLD").empty(); }
  bool Release() { return Send("release\n"); }
  // The next start or end of a request, in the order the peer saw them:
  // "REQ <method> <requests open, this one included>", "DONE <method>
  // answered" or "DONE <method> gone" (the sender closed it unanswered);
  // "" after the time-out.
  std::string NextExchange(std::chrono::milliseconds timeout = testsupport::kEventLimit);
  // The record of this receiver as the browse would give it.
  ServiceRecord Record(const std::map<std::string, std::string>& txt) const;

 private:
  testsupport::PeerProcess peer_;
  int port_ = 0;
};

// Hears the session events of a ScreenTX.
class DisplayEvents : public IOvDisplayListener {
 public:
  void OnError(int code, std::string text) override { log.Add("error " + std::to_string(code) + " " + text); }
  void OnStreamingStarted() override { log.Add("started"); }
  void OnSendBacklog() override { log.Add("backlog"); }
  testsupport::EventLog log;
};

// The text with AES-256 decrypted by the openssl program (CBC when an IV is
// given, else ECB); "" when openssl refuses it.
std::string OpensslDecrypt(const std::string& cipher, const std::string& key, const std::string& iv);

}  // namespace screentest
