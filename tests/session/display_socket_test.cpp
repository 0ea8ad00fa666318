// The legacy display socket against the fake legacy receiver on loopback.
#include <gtest/gtest.h>

#include <thread>

#include "session/OvDisplaySocket.h"
#include "session_test_support.h"

using sessiontest::EventLog;
using sessiontest::LegacyReceiver;

namespace {

// Turns each listener callback into a text event, payloads as hex, so tests can wait for, count
// and compare them.
class Recorder : public IOvDisplaySocketListener {
 public:
  void OnCodecReply(bool h264) override { log.Add(std::string("codec ") + (h264 ? "h264" : "other")); }
  void OnUDPSocket(const uint8_t* data, size_t length) override {
    log.Add("udp " + testsupport::HexText(data, length));
  }
  void OnTCPSocket(const uint8_t* data, size_t length) override {
    log.Add("tcp " + testsupport::HexText(data, length));
  }
  // A heartbeat time-out is logged apart from socket errors, which are logged by their code.
  void OnSocketError(const DisplayLinkError& error) override {
    if (error.heartbeatTimeout)
      log.Add("heartbeat timeout");
    else
      log.Add("error " + std::to_string(error.socket.code));
  }
  EventLog log;
};

// The 24-byte head the fake sends back for a start request: tag 1, flags 1, width and height in p1
// and p2, as hex to match the udp event.
std::string StartReplyHex(int width, int height) {
  OvDisplayRecordHead head;
  head.tag = 1;
  head.flags = 1;
  head.p1 = static_cast<uint32_t>(width);
  head.p2 = static_cast<uint32_t>(height);
  std::vector<uint8_t> bytes(24);
  head.Write(bytes.data());
  return testsupport::HexText(bytes.data(), bytes.size());
}

class DisplaySocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver_.Start());
    // Sockets made later take the port the fake listens on; a test may still change settings_
    // before MakeSocket.
    settings_.port = receiver_.port();
  }
  // A socket towards the fake, its clients running.
  std::unique_ptr<OvDisplaySocket> MakeSocket() {
    auto socket = std::make_unique<OvDisplaySocket>(settings_);
    socket->AddListener(&recorder_);
    EXPECT_EQ(socket->CreateClients(), 0);
    socket->SetReceiver(sessiontest::kLoopback);
    return socket;
  }

  LegacyReceiver receiver_;
  OvDisplaySocketSettings settings_;
  Recorder recorder_;
};

}  // namespace

TEST_F(DisplaySocketTest, EntryAndCodecAnswers) {
  auto socket = MakeSocket();
  struct Case {
    const char* codec;
    const char* event;
  } cases[] = {{"1000", "codec h264"}, {"800", "codec other"}, {"none", "codec other"}, {"FFF", "codec other"}};
  uint32_t previous = 0;
  for (const auto& c : cases) {
    // The codec answer is set before the entry goes out; only 1000 is reported as h264, while 800,
    // none and FFF give other.
    receiver_.Command(std::string("codec ") + c.codec);
    // Clearing the log lets the WaitFor below see only this round's codec event.
    recorder_.log.Clear();
    ASSERT_TRUE(socket->SendEntry());
    std::string line = receiver_.WaitFor("ENTRY ");
    ASSERT_FALSE(line.empty());
    // 2:<packet>:<user>:<host>:1:<user> and one NUL.
    std::string text = line.substr(6);
    std::string rest = std::string(":") + socket->UserName() + ":" + socket->HostName() + ":1:" + socket->UserName();
    // The fake logs the datagram as hex after "ENTRY "; the trailing "00" is the NUL ending the
    // text.
    std::string hexRest = testsupport::HexText(rest) + "00";
    ASSERT_GT(text.size(), hexRest.size());
    EXPECT_EQ(text.substr(text.size() - hexRest.size()), hexRest) << c.codec;
    EXPECT_EQ(text.substr(0, 4), "323a") << text;  // "2:"
    std::string number;
    // Decodes the hex digits between "2:" and the tail back into the decimal packet number.
    for (size_t i = 4; i + 2 <= text.size() - hexRest.size(); i += 2) {
      number.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    uint32_t packet = static_cast<uint32_t>(std::stoul(number));
    EXPECT_GT(packet, previous) << "packet numbers never repeat";
    // Packet numbers rise with each entry and are no lower than the current Unix time in seconds
    // minus 5.
    EXPECT_GE(packet, static_cast<uint32_t>(std::time(nullptr)) - 5);
    previous = packet;
    EXPECT_TRUE(recorder_.log.WaitFor(c.event)) << c.codec << ": " << recorder_.log.Joined();
  }
}

TEST_F(DisplaySocketTest, StartRequestAndReply) {
  auto socket = MakeSocket();
  // The fake answers the start request with this width and height.
  receiver_.Command("size 1280 720");
  std::vector<uint8_t> request(48, 0);
  request[0] = request[24] = 1;
  OvDisplayPieceHeader piece;
  piece.length = 48;
  ASSERT_TRUE(socket->SendData(piece, request.data(), request.size()));
  std::string line = receiver_.WaitFor("START ");
  // The same tail as in the formats test: NUL, piece header with length 48, then two records whose
  // first byte is 1.
  std::string expectedTail =
      "00"
      "01000000000000003000000000000000"
      "01" +
      std::string(46, '0') + "01" + std::string(46, '0');
  ASSERT_GT(line.size(), expectedTail.size());
  EXPECT_EQ(line.substr(line.size() - expectedTail.size()), expectedTail);
  EXPECT_EQ(line.rfind("START 323a", 0), 0u) << line;  // "2:"
  // Listeners get only the binary section of the answer, not its header text.
  EXPECT_TRUE(recorder_.log.WaitFor("udp " + StartReplyHex(1280, 720))) << recorder_.log.Joined();
}

TEST_F(DisplaySocketTest, DatagramsOnlyFromTheReceiver) {
  auto socket = MakeSocket();
  ASSERT_TRUE(socket->SendEntry());
  // Waiting for the codec event first makes it the only event logged before the datagrams.
  ASSERT_TRUE(recorder_.log.WaitFor("codec h264"));
  std::string reply = testsupport::HexText(std::string("2:9:rx:RX:34:\0", 14)) + StartReplyHex(640, 480);
  receiver_.Command("udpfrom 127.0.0.2 " + reply);
  receiver_.Command("udphex " + testsupport::HexText(std::string("3:9:rx:RX:34:\0", 14)) + StartReplyHex(1, 1));
  receiver_.Command("udphex " + reply);
  ASSERT_TRUE(recorder_.log.WaitFor("udp " + StartReplyHex(640, 480)));
  EXPECT_EQ(recorder_.log.Events().size(), 2u) << recorder_.log.Joined();
}

TEST_F(DisplaySocketTest, HeartbeatEverySecond) {
  auto socket = MakeSocket();
  // The first heartbeat waits out the interval after the connect, each next
  // one the interval after the one before: the second comes two seconds
  // after the connect began at the earliest. A machine short of cores only
  // delays them, so no bound is put on how late.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(socket->ConnectTCP());
  ASSERT_NE(receiver_.WaitFor("CONNECTED"), "");
  ASSERT_NE(receiver_.WaitFor("HEARTBEAT", std::chrono::seconds(30)), "");
  ASSERT_NE(receiver_.WaitFor("HEARTBEAT", std::chrono::seconds(30)), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The receiver's records reach the listeners without their frame header.
  receiver_.Command("notify 1 2 1");
  // The notify values appear as p1 to p3 of a tag 7 head with flags 1.
  EXPECT_TRUE(recorder_.log.WaitFor("tcp 070000000100000001000000020000000100000000000000")) << recorder_.log.Joined();
}

TEST_F(DisplaySocketTest, HeartbeatTimeoutAfterTheReceiverFallsSilent) {
  // A 20 ms interval makes the time-out come quickly.
  settings_.heartbeatInterval = std::chrono::milliseconds(20);
  auto socket = MakeSocket();
  ASSERT_TRUE(socket->ConnectTCP());
  ASSERT_NE(receiver_.WaitFor("HEARTBEAT"), "");
  // The fake stops answering, so the heartbeat times out.
  receiver_.Command("silent");
  ASSERT_TRUE(recorder_.log.WaitFor("heartbeat timeout")) << recorder_.log.Joined();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Still one time-out 300 ms later: the heartbeat stops once it has timed out.
  EXPECT_EQ(recorder_.log.Count("heartbeat timeout"), 1u) << "the heartbeat ends with its time-out";
}

TEST_F(DisplaySocketTest, ReconnectAndStopAreNoTimeout) {
  settings_.heartbeatInterval = std::chrono::milliseconds(50);
  auto socket = MakeSocket();
  ASSERT_TRUE(socket->ConnectTCP());
  // Connecting while already connected also succeeds.
  ASSERT_TRUE(socket->ConnectTCP());
  ASSERT_NE(receiver_.WaitFor("HEARTBEAT"), "");
  EXPECT_TRUE(socket->IsConnected());
  socket->Stop();
  EXPECT_FALSE(socket->IsConnected());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Stop ends the heartbeat without reporting a time-out, even with six intervals passing.
  EXPECT_EQ(recorder_.log.Count("heartbeat timeout"), 0u) << recorder_.log.Joined();
  // A later connect opens the link again, with its heartbeat.
  ASSERT_TRUE(socket->ConnectTCP());
  receiver_.CountNow("HEARTBEAT");
  EXPECT_NE(receiver_.WaitFor("CONNECTED"), "");
}

TEST_F(DisplaySocketTest, ResetReachesTheListenersOnce) {
  auto socket = MakeSocket();
  ASSERT_TRUE(socket->ConnectTCP());
  ASSERT_NE(receiver_.WaitFor("CONNECTED"), "");
  receiver_.Command("reset");
  // The fake's reset reaches the listeners as socket error 10054; the count after 300 ms shows it
  // is reported once.
  ASSERT_TRUE(recorder_.log.WaitFor("error 10054")) << recorder_.log.Joined();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(recorder_.log.Count("error 10054"), 1u) << recorder_.log.Joined();
}

TEST_F(DisplaySocketTest, ConnectWithoutReceiverFails) {
  // A free port has no listener, so the connect fails and SendTCP refuses the heartbeat while
  // unconnected.
  settings_.port = static_cast<uint16_t>(testsupport::FreeTcpPort());
  auto socket = MakeSocket();
  EXPECT_FALSE(socket->ConnectTCP());
  EXPECT_FALSE(socket->IsConnected());
  EXPECT_FALSE(socket->SendTCP(OvDisplayRecord::Heartbeat().data(), 32));
}
