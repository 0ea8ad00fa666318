/*
 * Drives the fake screen-share receiver, a Python process, and turns its stdout lines into data
 * for the tests. Start launches it on the fixture's loopback address and reads its port from the
 * "READY <port>" line. Next, NextOf and NextExchange then wait for "REQ <json>" and "DONE ..."
 * lines and return parsed requests or short summaries. Record builds the ServiceRecord a browse
 * would give for this receiver, using the port that Start stored, so Start must come first.
 * OpensslDecrypt checks ciphertext with the openssl program.
 */
#include "screen_peer.h"

#include "receiver/JSON_Values.h"

namespace screentest {

bool ScreenPeer::Start(const std::vector<std::string>& extra) {
  std::vector<std::string> argv{"python3", testsupport::PeersDir() + "/screen_receiver.py", "--address", kAddress};
  argv.insert(argv.end(), extra.begin(), extra.end());
  if (!peer_.Start(argv, "READY ", std::chrono::seconds(30))) return false;
  // The port is the text after the first space of the ready line, so "READY 40123" gives 40123;
  // std::stoi throws if no digits follow, and a port of 0 or less makes Start fail.
  port_ = std::stoi(peer_.ready_line().substr(peer_.ready_line().find(' ') + 1));
  return port_ > 0;
}

SeenRequest ScreenPeer::Next(std::chrono::milliseconds timeout) {
  SeenRequest seen;
  std::string line = peer_.WaitForLine("REQ ", timeout);
  Json::Value entry;
  // An empty line means the wait timed out; a line whose text after "REQ " is not JSON is handled
  // the same way, so the caller sees an empty path in both cases.
  if (line.empty() || !jsonvalues::Parse(line.substr(line.find("REQ ") + 4), &entry)) return seen;
  seen.path = entry["path"].asString();
  seen.body = entry["body"].asString();
  // get with a default keeps canonical "" when the peer left the member out, as it does for bodies
  // that are not JSON.
  seen.canonical = entry.get("canonical", "").asString();
  seen.contentType = entry["content_type"].asString();
  // A body that is not JSON leaves json null, so callers' isObject checks fail instead of reading
  // stale members.
  if (!jsonvalues::Parse(seen.body, &seen.json)) seen.json = Json::Value();
  return seen;
}

SeenRequest ScreenPeer::NextOf(const std::string& method, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The time left is worked out again on each pass, so requests that are skipped use up one
    // overall budget instead of restarting the time-out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return SeenRequest();
    SeenRequest seen = Next(left);
    // An empty path means a time-out or an unreadable line, and either one ends the search.
    if (seen.path.empty()) return seen;
    if (seen.json.isObject() && seen.json.get("method", "").asString() == method) return seen;
  }
}

std::string ScreenPeer::NextExchange(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::string();
    // The empty marker accepts any line, so REQ and DONE lines come back in the order the peer
    // printed them.
    std::string line = peer_.WaitForLine("", left);
    if (line.empty()) return line;
    if (line.rfind("DONE ", 0) == 0) return line;
    // Other lines, such as the HOLD acknowledgement, are skipped.
    if (line.rfind("REQ ", 0) != 0) continue;
    Json::Value entry, body;
    if (!jsonvalues::Parse(line.substr(4), &entry)) continue;
    jsonvalues::Parse(entry["body"].asString(), &body);
    const std::string method = body.isObject() ? body.get("method", "").asString() : std::string();
    // A REQ line whose body has method "play" and whose inflight is 2 gives "REQ play 2"; a body
    // that is not a JSON object gives an empty method, "REQ  2".
    return "REQ " + method + " " + std::to_string(entry["inflight"].asInt());
  }
}

ServiceRecord ScreenPeer::Record(const std::map<std::string, std::string>& txt) const {
  ServiceRecord record;
  record.m_address = kAddressValue;
  record.m_port = static_cast<uint16_t>(port_);
  record.m_interface = 1;
  record.m_name = "Test Receiver";
  record.m_secondAddress = "127.0.0.1";
  record.m_txt = txt;
  return record;
}

std::string OpensslDecrypt(const std::string& cipher, const std::string& key, const std::string& iv) {
  // With -nosalt and -K the key is used as it is, given as hex, instead of being derived from a
  // password; ECB is chosen when no IV is given.
  std::vector<std::string> argv{
      "openssl", "enc", "-d", iv.empty() ? "-aes-256-ecb" : "-aes-256-cbc", "-nosalt", "-K", testsupport::HexText(key)};
  if (!iv.empty()) {
    argv.push_back("-iv");
    argv.push_back(testsupport::HexText(iv));
  }
  testsupport::ProcessResult result = testsupport::RunProcess(argv, cipher);
  // Any exit code other than zero, for example from a wrong key that leaves bad padding, gives "".
  return result.exit_code == 0 ? result.out : std::string();
}

}  // namespace screentest
