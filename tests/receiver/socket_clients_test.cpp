// The search client and the record client against real peers: the fake
// receiver inside a private network namespace for searches, and loopback
// peers for the record framings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include <boost/asio.hpp>

#include "held_sockets.h"
#include "receiver/TCPClient.h"
#include "receiver/UDPClient.h"
#include "receiver_test_support.h"
#include "wait_for.h"

using boost::asio::ip::tcp;
using boost::asio::ip::udp;
using namespace std::chrono_literals;
using namespace std::string_literals;
using receivertest::EventLog;

namespace {

// A network loop on its own thread, as the owners of the clients run it.
// Clients are stopped and the loop drained (every completion run) before the
// clients go, as their owners do.
class Loop {
 public:
  Loop() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~Loop() { Drain(); }
  void Drain() {
    work_.reset();
    if (thread_.joinable()) thread_.join();
  }
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

class Recorder : public ISocketListener {
 public:
  void OnTCPConnected() override { log.Add("connected"); }
  void OnUDPBroadcast(int finished) override { log.Add("broadcast:" + std::to_string(finished)); }
  void OnUDPReceive(const char* data, int length, udp::endpoint sender) override {
    std::string text(data, static_cast<size_t>(length));
    bool zero_after = length < static_cast<int>(UDPClient::kReceiveBufferSize) ? data[length] == '\0' : true;
    log.Add("udp " + sender.address().to_string() + ":" + std::to_string(sender.port()) + " " + std::to_string(length) +
            (zero_after ? "" : " unterminated") + " " + text.substr(0, 40));
  }
  void OnTCPReceive(const char* data, int length, tcp::endpoint) override {
    std::lock_guard<std::mutex> lock(mutex);
    records.emplace_back(data, static_cast<size_t>(length));
    log.Add("record");
  }
  void OnSocketError(const SocketError& error) override { log.Add("error " + error.Text()); }

  std::vector<std::string> Records() {
    std::lock_guard<std::mutex> lock(mutex);
    return records;
  }

  EventLog log;
  std::mutex mutex;
  std::vector<std::string> records;
};

std::vector<std::string> BroadcastEvents(const EventLog& log) {
  std::vector<std::string> out;
  for (const auto& e : log.Events()) {
    if (e.rfind("broadcast:", 0) == 0) out.push_back(e);
  }
  return out;
}

const uint32_t kLoopback = 0x7F000001u;

}  // namespace

TEST(UDPClient, ProbeTargetsFollowLocalSubnets) {
  if (!receivertest::InPrivateNetwork()) return;
  receivertest::Sh(
      "ip addr add 192.168.1.20/24 dev lo && ip addr add 192.168.1.30/24 dev lo && "
      "ip addr add 10.9.9.9/32 dev lo");
  Loop loop;
  UDPClient client(loop.io(), 50ms);
  struct Case {
    uint32_t target;
    std::vector<std::string> expected;
  } cases[] = {
      // Loopback and the host-mask address give no target; two addresses of
      // one subnet give one.
      {0, {"192.168.1.255:63630", "255.255.255.255:63630"}},
      {0xC0A801FFu, {"192.168.1.255:63630", "255.255.255.255:63630"}},
      {kLoopback, {"127.0.0.1:63630", "192.168.1.255:63630", "255.255.255.255:63630"}},
  };
  for (const auto& c : cases) {
    client.StartBroadcastWithTarget(c.target, 1);
    std::vector<std::string> got;
    for (const auto& t : client.Targets()) got.push_back(t.address().to_string() + ":" + std::to_string(t.port()));
    EXPECT_EQ(got, c.expected) << "target " << c.target;
  }
  client.CancelTimer();
  client.Stop();
  loop.Drain();
}

TEST(UDPClient, SearchPassesAndReplies) {
  if (!receivertest::InPrivateNetwork()) return;
  receivertest::FakeReceiver fake;
  ASSERT_TRUE(fake.Start(47001, "VEVEZURO:1:name=Fake"));
  Recorder recorder;
  Loop loop;
  UDPClient client(loop.io(), 100ms);
  client.AddListener(&recorder);

  client.StartBroadcastWithTarget(kLoopback, 3);
  ASSERT_TRUE(recorder.log.WaitFor("broadcast:1"));
  EXPECT_EQ(BroadcastEvents(recorder.log), (std::vector<std::string>{"broadcast:0", "broadcast:0", "broadcast:1"}));
  EXPECT_GE(recorder.log.Count("udp 127.0.0.1:47001 20 VEVEZURO:1:name=Fake"), 1u);

  // A datagram larger than the buffer arrives cut, and receiving goes on.
  fake.Command("bigudp 40000");
  ASSERT_TRUE(recorder.log.WaitFor("udp 127.0.0.1:47001 32768 VEVEZURO:1:name=Big:", EventLog::kWait, true))
      << ::testing::PrintToString(recorder.log.Events());
  fake.Command("udp 127.0.0.2 STANDARD:1:after");
  EXPECT_TRUE(recorder.log.WaitFor("udp 127.0.0.2:", EventLog::kWait, true));

  // An endless search runs until stopped and then reports nothing more.
  recorder.log.Clear();
  client.StartBroadcast(0);
  ASSERT_TRUE(recorder.log.WaitFor("broadcast:0"));
  client.StopBroadcast();
  std::this_thread::sleep_for(300ms);
  size_t passes = BroadcastEvents(recorder.log).size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(BroadcastEvents(recorder.log).size(), passes);
  EXPECT_EQ(recorder.log.Count("broadcast:1"), 0u);
  client.CancelTimer();
  client.Stop();
  loop.Drain();
}

namespace {

// A loopback peer that accepts one connection and runs `body` on it.
class RawPeer {
 public:
  explicit RawPeer(std::function<void(tcp::socket&)> body)
      : acceptor_(io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this, body] {
      tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (!error) body(socket);
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return finish_; });
    });
  }
  ~RawPeer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finish_ = true;
    }
    done_.notify_all();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finish_ = false;
};

std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string Remote(const std::string& text) { return U32(static_cast<uint32_t>(text.size())) + text; }

receivertest::HeldPoint closeWait, openClose;

std::string Display(const std::string& content) {
  return "HEAD" + U32(static_cast<uint32_t>(content.size())) + content;
}

std::string ScreenHeader(uint32_t length, uint16_t type) {
  std::string h = U32(length) + std::string{static_cast<char>(type & 0xFF), static_cast<char>(type >> 8)};
  h.resize(32, '\0');
  return h;
}

}  // namespace

void tcp_internal::BeforeCloseWait(TCPClient& client) { closeWait.Reached(client); }
void tcp_internal::AfterOpenClose(TCPClient& client) { openClose.Reached(client); }

TEST(TCPClient, FramingsDeliverRecordContents) {
  const std::string big(5000, 'a');
  const std::string huge = std::string(1024 * 1024, 'b') + std::string(1024 * 1024, 'c');
  const std::string inner = std::string(24, 'z');
  struct Case {
    const char* name;
    int framing;
    std::vector<std::string> chunks;  // written one after the other, with pauses
    std::vector<std::string> expected;
  } cases[] = {
      {"remote hello", TCPClient::REMOTE, {"\x05\x00\x00\x00hello"s}, {"hello"}},
      {"remote empty and split",
       TCPClient::REMOTE,
       {U32(0) + "\x03\x00"s,
        "\x00\x00"
        "ab"s,
        "c"},
       {"", "abc"}},
      {"remote over one buffer", TCPClient::REMOTE, {Remote(big) + Remote("ok")}, {big, "ok"}},
      {"remote over the cap", TCPClient::REMOTE, {Remote(huge) + Remote("ok")}, {huge.substr(0, 1024 * 1024), "ok"}},
      {"display",
       TCPClient::OVDISPLAY,
       {Display("12345678" + inner), Display(big) + Display("ok")},
       {"12345678" + inner, big.substr(0, 4096), "ok"}},
      {"screen share first record only",
       TCPClient::OVSCREEN_H264,
       {ScreenHeader(16, 3) + std::string(16, 'q') + ScreenHeader(2, 3) + "zz"},
       {std::string(16, 'q')}},
      {"screen share wrong type", TCPClient::OVSCREEN_H264, {ScreenHeader(16, 2) + std::string(16, 'q')}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture logs;
    RawPeer peer([&](tcp::socket& socket) {
      for (const auto& chunk : c.chunks) {
        boost::asio::write(socket, boost::asio::buffer(chunk));
        std::this_thread::sleep_for(20ms);
      }
    });
    Recorder recorder;
    Loop loop;
    TCPClient client(loop.io());
    client.AddListener(&recorder);
    ASSERT_TRUE(client.Connect(peer.endpoint(), c.framing));
    testsupport::WaitFor([&] { return recorder.Records().size() >= c.expected.size(); }, testsupport::kEventLimit);
    std::this_thread::sleep_for(150ms);
    auto records = recorder.Records();
    ASSERT_EQ(records.size(), c.expected.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_TRUE(records[i] == c.expected[i])
          << "record " << i << ": " << records[i].size() << " bytes, expected " << c.expected[i].size();
    }
    if (std::string(c.name) == "screen share wrong type") {
      // Nothing to count: the record's refusal is waited for itself.
      EXPECT_TRUE(testsupport::WaitFor(
          [&] { return logs.Contains("[TCP][OVSCREEN_H264]:0: unexpected PayloadType:2 (HandleReadSize)"); }));
      EXPECT_EQ(recorder.log.Count("record"), 0u);
    }
    client.Stop();
    loop.Drain();
  }
}

TEST(TCPClient, ControlChannelErrorsReachListeners) {
  // The peer closes: end of stream, code 2; the client stays flagged connected.
  {
    RawPeer peer([](tcp::socket& socket) { socket.close(); });
    Recorder recorder;
    Loop loop;
    TCPClient client(loop.io());
    client.AddListener(&recorder);
    ASSERT_TRUE(client.AsyncConnect(peer.endpoint()));
    ASSERT_TRUE(recorder.log.WaitFor("connected"));
    ASSERT_TRUE(recorder.log.WaitFor("error [TCP][REMOTE]:2: ", EventLog::kWait, true));
    auto events = recorder.log.Events();
    EXPECT_EQ(events.back().substr(events.back().size() - 17), " (HandleReadSize)") << events.back();
    EXPECT_TRUE(client.IsConnected());
    client.Stop();
    loop.Drain();
  }
  // Nobody listens: refused, no connected event.
  {
    Recorder recorder;
    Loop loop;
    TCPClient client(loop.io());
    client.AddListener(&recorder);
    tcp::endpoint closed(boost::asio::ip::address_v4::loopback(),
                         static_cast<unsigned short>(testsupport::FreeTcpPort()));
    ASSERT_TRUE(client.AsyncConnect(closed));
    ASSERT_TRUE(recorder.log.WaitFor("error [TCP][REMOTE]:10061: ", EventLog::kWait, true));
    EXPECT_EQ(recorder.log.Count("connected"), 0u);
    // Sends without a connection are refused, before and after Stop.
    EXPECT_FALSE(client.TCPSend("x", 1));
    EXPECT_FALSE(client.AsyncSend("x", 1));
    client.Stop();
    loop.Drain();
    EXPECT_FALSE(client.TCPSend("x", 1));
    EXPECT_EQ(recorder.log.Count("error TCPSocket is invalid socket"), 3u);
  }
}

TEST(TCPClient, BlockingSendHasARealDeadline) {
  // The peer accepts and never reads, so the write stalls once the buffers fill.
  RawPeer peer([](tcp::socket&) {});
  Recorder recorder;
  Loop loop;
  TCPClient client(loop.io());
  client.AddListener(&recorder);
  ASSERT_TRUE(client.Connect(peer.endpoint(), TCPClient::OVDISPLAY));
  testsupport::LogCapture logs;
  std::string payload(64 * 1024 * 1024, 'p');
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.TCPSend(payload.data(), static_cast<int>(payload.size())));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  bool logged = false;
  for (const auto& line : logs.Lines()) {
    logged = logged ||
             (line.find("[JL_WARN][TCP][OVDISPLAY]:10060: ") == 0 && line.find("(TCPSend ERROR)") != std::string::npos);
  }
  EXPECT_TRUE(logged);
  EXPECT_TRUE(client.IsConnected());
  client.Stop();
  loop.Drain();
}

// A receiver that never answers the SYN holds a blocking connect for the
// system's whole attempt (minutes): the connect holds no lock, so a send
// meanwhile finds no connection at once, and Stop ends the connect.
TEST(TCPClient, StopEndsAConnectTheReceiverNeverAnswers) {
  testsupport::UnansweredListener peer;
  ASSERT_NE(peer.port(), 0);
  const tcp::endpoint unanswered(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(peer.port()));
  Recorder recorder;
  Loop loop;
  TCPClient client(loop.io());
  client.AddListener(&recorder);
  const uint64_t stops = client.StopCount();
  std::atomic<bool> connected{true}, sent{true};
  {
    testsupport::BackgroundCall connect([&] { connected = client.Connect(unanswered, TCPClient::OVDISPLAY); });
    ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::ConnectsWaitingOn(peer.port()) == 1; }));
    {
      testsupport::BackgroundCall send([&] { sent = client.TCPSend("x", 1); });
      EXPECT_TRUE(send.Returned()) << "a send waits for the connect";
    }
    EXPECT_FALSE(sent);
    EXPECT_EQ(testsupport::ConnectsWaitingOn(peer.port()), 1) << "the SYN is still unanswered";
    EXPECT_FALSE(connect.ReturnedNow());
    testsupport::BackgroundCall stop([&] { client.Stop(); });
    EXPECT_TRUE(stop.Returned()) << "Stop waits for the connect";
    EXPECT_TRUE(connect.Returned()) << "Stop does not end the connect";
  }
  EXPECT_FALSE(connected);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_TRUE(recorder.log.WaitFor("error [TCP][OVDISPLAY]:995: ", EventLog::kWait, true)) << recorder.log.Joined();
  // A connect its owner decided on before that Stop does not begin.
  EXPECT_FALSE(client.Connect(unanswered, TCPClient::OVDISPLAY, stops));
  EXPECT_EQ(testsupport::ConnectsWaitingOn(peer.port()), 0);
  client.Stop();
  loop.Drain();
}

// A stop wakes a connect the receiver never answers and waits for it to let
// go of the socket; right then another thread begins a new connect, with a
// stop count read after that stop (as the display link's looper or the start
// reply's connect do), which another receiver also leaves unanswered. The
// stop returns at once, and that new connect is not ended by it.
TEST(TCPClient, AStopDoesNotWaitForAConnectBegunAfterIt) {
  const struct {
    const char* name;
    void (*stop)(TCPClient&);
  } cases[] = {
      {"Stop", [](TCPClient& c) { c.Stop(); }},
      {"StopConnect", [](TCPClient& c) { c.StopConnect(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::UnansweredListener first, second;
    ASSERT_TRUE(first.port() != 0 && second.port() != 0);
    auto endpoint = [](int port) {
      return tcp::endpoint(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    };
    Loop loop;
    TCPClient client(loop.io());
    std::atomic<bool> secondConnected{true};
    std::unique_ptr<testsupport::BackgroundCall> secondConnect;
    {
      testsupport::BackgroundCall connect([&] { client.Connect(endpoint(first.port()), TCPClient::OVDISPLAY); });
      ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::ConnectsWaitingOn(first.port()) == 1; }));
      closeWait.Arm(client, [&] {
        secondConnect = std::make_unique<testsupport::BackgroundCall>(
            [&] { secondConnected = client.Connect(endpoint(second.port()), TCPClient::OVDISPLAY); });
        EXPECT_TRUE(testsupport::WaitFor([&] { return testsupport::ConnectsWaitingOn(second.port()) == 1; }));
      });
      testsupport::BackgroundCall stop([&] { c.stop(client); });
      EXPECT_TRUE(stop.Returned()) << "the stop waits for the connect begun after it";
      if (!stop.ReturnedNow()) client.Stop();
      EXPECT_TRUE(connect.Returned());
    }
    closeWait.Disarm();
    ASSERT_TRUE(secondConnect);
    EXPECT_EQ(testsupport::ConnectsWaitingOn(second.port()), 1) << "the new connect was ended";
    EXPECT_FALSE(secondConnect->ReturnedNow());
    client.Stop();
    EXPECT_TRUE(secondConnect->Returned());
    secondConnect.reset();
    EXPECT_FALSE(secondConnected);
    loop.Drain();
  }
}

// A connect's open closes the socket first, and that close may wait (a send
// holds the descriptor up to its limit). Right after it a Disconnect comes
// (a stop, or the connect's owner's own stop), and a connect begun after it
// opens the next socket and waits for a receiver that answers on its SYN's
// retry. The stale connect ends there and leaves the new one alone, which
// connects: made with the client's Connect, as the display link's retry
// would hide its loss.
TEST(TCPClient, AConnectStoppedWhileItsCloseWaitsLeavesTheNextConnectAlone) {
  const struct {
    const char* name;
    bool own;  // stopped by its owner's stop alone
  } cases[] = {{"Stop", false}, {"StopConnect(own)", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::UnansweredListener peer;
    ASSERT_NE(peer.port(), 0);
    const tcp::endpoint receiver(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(peer.port()));
    Recorder recorder;
    Loop loop;
    TCPClient client(loop.io());
    client.AddListener(&recorder);
    ConnectStop own;
    std::atomic<bool> staleConnected{true}, nextConnected{false};
    std::unique_ptr<testsupport::BackgroundCall> next;
    openClose.Arm(client, [&] {
      if (c.own)
        client.StopConnect(own);
      else
        client.Stop();
      next = std::make_unique<testsupport::BackgroundCall>(
          [&] { nextConnected = client.Connect(receiver, TCPClient::OVDISPLAY); });
      EXPECT_TRUE(testsupport::WaitFor([&] { return testsupport::ConnectsWaitingOn(peer.port()) == 1; }));
    });
    {
      testsupport::BackgroundCall stale(
          [&] { staleConnected = client.Connect(receiver, TCPClient::OVDISPLAY, client.StopCount(), &own); });
      EXPECT_TRUE(stale.Returned());
    }
    openClose.Disarm();
    ASSERT_TRUE(next);
    EXPECT_FALSE(staleConnected);
    EXPECT_EQ(testsupport::ConnectsWaitingOn(peer.port()), 1) << "the next connect was ended";
    // It connects on its SYN's next retry (they double from 1 s: within 32 s
    // of the answer when that comes within 31 s of its first SYN).
    peer.Answer();
    EXPECT_TRUE(next->Returned(testsupport::kEventLimit)) << "the next connect did not connect";
    EXPECT_TRUE(nextConnected);
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(recorder.log.Joined(), "") << "a connect reported a failure";
    client.Stop();
    next.reset();
    loop.Drain();
  }
}

// Two owners share a client: one's stop ends its own connect (its SYN no
// longer waits) and keeps its next from beginning, and leaves the other's.
TEST(TCPClient, AnOwnersStopEndsItsOwnConnectAlone) {
  testsupport::UnansweredListener peer;
  ASSERT_NE(peer.port(), 0);
  const tcp::endpoint unanswered(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(peer.port()));
  Loop loop;
  TCPClient client(loop.io());
  ConnectStop mine, theirs;
  {
    testsupport::BackgroundCall connect(
        [&] { EXPECT_FALSE(client.Connect(unanswered, TCPClient::OVDISPLAY, client.StopCount(), &mine)); });
    ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::ConnectsWaitingOn(peer.port()) == 1; }));
    client.StopConnect(theirs);
    EXPECT_FALSE(connect.ReturnedNow()) << "another owner's stop ended it";
    client.StopConnect(mine);
    EXPECT_TRUE(connect.Returned()) << "its owner's stop does not end it";
    EXPECT_TRUE(testsupport::WaitFor([&] { return testsupport::ConnectsWaitingOn(peer.port()) == 0; }))
        << "the system still sends its SYN";
  }
  {
    testsupport::BackgroundCall connect(
        [&] { EXPECT_FALSE(client.Connect(unanswered, TCPClient::OVDISPLAY, client.StopCount())); });
    ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::ConnectsWaitingOn(peer.port()) == 1; }));
    client.StopConnect(mine);
    EXPECT_FALSE(client.Connect(unanswered, TCPClient::OVDISPLAY, client.StopCount(), &mine));
    EXPECT_EQ(testsupport::ConnectsWaitingOn(peer.port()), 1) << "the other connect was ended";
    EXPECT_FALSE(connect.ReturnedNow());
    client.Stop();
  }
  loop.Drain();
}

TEST(TCPClient, QueuedRecordsFromTwoThreadsStayWhole) {
  std::vector<std::string> received;
  std::atomic<bool> peer_done{false};
  RawPeer peer([&](tcp::socket& socket) {
    for (int i = 0; i < 100; ++i) {
      char header[4];
      boost::asio::read(socket, boost::asio::buffer(header, 4));
      uint32_t length = 0;
      std::memcpy(&length, header, 4);
      std::string body(length, '\0');
      boost::asio::read(socket, boost::asio::buffer(&body[0], length));
      received.push_back(body);
    }
    peer_done = true;
  });
  Recorder recorder;
  Loop loop;
  TCPClient client(loop.io());
  client.AddListener(&recorder);
  ASSERT_TRUE(client.AsyncConnect(peer.endpoint()));
  ASSERT_TRUE(recorder.log.WaitFor("connected"));
  auto sender = [&](char fill, size_t size) {
    std::string record = Remote(std::string(size, fill));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(client.AsyncSend(record.data(), static_cast<unsigned>(record.size())));
  };
  std::thread a(sender, 'a', 100), b(sender, 'b', 5000);
  a.join();
  b.join();
  ASSERT_TRUE(testsupport::WaitFor([&] { return peer_done.load(); }, testsupport::kEventLimit));
  for (const auto& body : received) {
    EXPECT_TRUE(body == std::string(100, 'a') || body == std::string(5000, 'b')) << body.size();
  }
  client.Stop();
  loop.Drain();
}

// The texts errors become in the log and for listeners handed text: the tag
// ends in a colon once the framing is set, so the code is the second
// colon-separated field; the search socket's texts end in CR LF.
TEST(SocketError, TextsKeepTheirForm) {
  struct Case {
    SocketError error;
    const char* text;
  } cases[] = {
      {{SocketChannel::kSearch, 10054, "Connection reset by peer", "HandleReceive"},
       "[UDP]:10054: Connection reset by peer (HandleReceive)\r\n"},
      {{SocketChannel::kRemote, 2, "End of file", "HandleReadSize"}, "[TCP][REMOTE]:2: End of file (HandleReadSize)"},
      {{SocketChannel::kDisplay, 0, "unexpected length:3", "HandleReadSize"},
       "[TCP][OVDISPLAY]:0: unexpected length:3 (HandleReadSize)"},
      {{SocketChannel::kScreenShare, 10060, "Connection timed out", "TCPSend ERROR"},
       "[TCP][OVSCREEN_H264]:10060: Connection timed out (TCPSend ERROR)"},
      {{SocketChannel::kUnframed, 10061, "Connection refused", "HandleConnect"},
       "[TCP]10061: Connection refused (HandleConnect)"},
      {SocketError::InvalidSocket(SocketChannel::kRemote), "TCPSocket is invalid socket"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.Text(), c.text);
}
