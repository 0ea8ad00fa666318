// The hub's worker against a screen-share receiver that holds its answers:
// the pages' calls leave the UI thread at once, reach the receiver one at a
// time in the order they were made, and the hub's end does not wait for a
// receiver that never answers.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "../session/session_test_support.h"
#include "OvScreen/OvScreenService.h"
#include "core/HttpCurl.h"
#include "screen_peer.h"
#include "session/DisplayCoreApi.h"
#include "session/OvDisplayCore.h"

namespace {

using namespace std::chrono_literals;
using screentest::ScreenPeer;

// A screen-share session of the facade's hub with the receiver chosen (no
// connect yet: no heartbeat runs beside the requests under test).
class HubWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Start({"--h264", h264_ ? "true" : "false"}));
    OvDisplayCore::Options options;
    options.link.port = static_cast<uint16_t>(testsupport::FreeUdpPort());
    options.primaryResolution = [](int* w, int* h) { *w = 1280, *h = 720; };
    hub_ = std::make_unique<OvDisplayCore>(options);
    hub_->SetCapture(&capture_);
    ASSERT_TRUE(hub_->Init(0));
    hub_->SetSessionKind(OvDisplayCore::kScreenShareSession);
    screen_ = OvScreenService::GetInstance()->GetScreenTX();
    screen_->SetDevice(Record());
    g_displayCore = hub_.get();
  }
  void TearDown() override {
    g_displayCore = nullptr;
    peer_.Release();
    hub_.reset();
    OvScreenService::DestroyInstance();
  }
  ServiceRecord Record() const { return peer_.Record({{"srcvers", h264_ ? "20151019" : "20151018"}}); }
  // The exchanges the receiver saw until the first that `stop` names, the
  // heartbeat's left out.
  std::vector<std::string> ExchangesUntil(const std::string& stop) {
    std::vector<std::string> seen;
    for (;;) {
      std::string exchange = peer_.NextExchange();
      if (exchange.find("heartbeat") != std::string::npos) {
        if (exchange.rfind("REQ ", 0) == 0) {
          EXPECT_EQ(exchange, "REQ heartbeat 1") << "sent beside another request";
        }
        continue;
      }
      seen.push_back(exchange);
      if (exchange.empty() || exchange.rfind(stop, 0) == 0) return seen;
    }
  }

  // Whether the receiver takes pushed H.264 (its "stream" request).
  bool h264_ = false;
  ScreenPeer peer_;
  sessiontest::FakeCapture capture_;
  std::unique_ptr<OvDisplayCore> hub_;
  ScreenTX* screen_ = nullptr;
};

// A volume click, the main page's Disconnect and a connect right after
// them, made on the UI thread (the test's) while the receiver holds the
// first request: the thread has gone on by the time the receiver answers,
// and the receiver sees the old session's requests in the hub's order, each
// ended before the next, and the connect only after the last.
TEST_F(HubWorkerTest, ThePagesCallsLeaveTheUiThreadAndReachTheReceiverOneAtATime) {
  ASSERT_TRUE(peer_.Hold());

  std::promise<int> connected;
  DisplayCoreApi::VolumeUp();
  DisplayCoreApi::Disconnect();
  ASSERT_TRUE(DisplayCoreApi::RunOnWorker([&](OvDisplayCore&) {
    screen_->SetDevice(Record());
    connected.set_value(screen_->Connect());
  }));
  // The UI thread is free again; the receiver still holds the first request.
  EXPECT_EQ(peer_.NextExchange(), "REQ increase_volume 1");
  ASSERT_TRUE(peer_.Release());
  EXPECT_EQ(peer_.NextExchange(), "DONE increase_volume answered") << "the UI thread waited for the request";

  const std::vector<std::string> expected = {
      "REQ stop_display 1", "DONE stop_display answered", "REQ disconnect 1", "DONE disconnect answered",
      "REQ connect 1",
  };
  EXPECT_EQ(ExchangesUntil("REQ connect"), expected);
  EXPECT_EQ(connected.get_future().get(), 0);
}

// The hub's end while the receiver holds a request and more calls wait: the
// request is aborted after the grace, and neither the waiting calls nor the
// session's last Disconnect send anything more to the silent receiver.
TEST_F(HubWorkerTest, TheHubsEndDropsWhatWaitsAndAbortsWhatASilentReceiverHolds) {
  hub_->StartStreaming();
  EXPECT_EQ(peer_.NextExchange(), "REQ display 1");
  EXPECT_EQ(peer_.NextExchange(), "DONE display answered");
  ASSERT_TRUE(peer_.Hold());
  DisplayCoreApi::StopMirror();
  ASSERT_EQ(peer_.NextExchange(), "REQ stop_display 1");
  // The Disconnect ends that request; the volume click, which it keeps, is
  // held in turn.
  DisplayCoreApi::VolumeUp();
  DisplayCoreApi::Disconnect();
  for (bool gone = false, volume = false; !gone || !volume;) {
    const std::string exchange = peer_.NextExchange();
    ASSERT_FALSE(exchange.empty()) << "gone " << gone << ", volume " << volume;
    if (exchange == "DONE stop_display gone") {
      gone = true;
    } else if (exchange.rfind("REQ increase_volume", 0) == 0) {
      volume = true;
    } else {
      ADD_FAILURE() << exchange;
    }
  }

  g_displayCore = nullptr;
  hub_.reset();
  // A request of the test's own, answered, marks where the hub's end was.
  ASSERT_TRUE(peer_.Release());
  const std::string url =
      "http://" + std::string(ScreenPeer::kAddress) + ":" + std::to_string(peer_.port()) + "/jsonrpc";
  const std::string mark = R"({"jsonrpc":"2.0","method":"mark"})";
  ASSERT_EQ(HttpCurl::HttpPostNoReply(&mark, 10, url), 0);
  std::vector<std::string> requests;
  for (std::string exchange = peer_.NextExchange(); exchange.rfind("REQ mark", 0) != 0;
       exchange = peer_.NextExchange()) {
    ASSERT_FALSE(exchange.empty()) << "the mark never came";
    if (exchange.rfind("REQ ", 0) == 0) requests.push_back(exchange);
  }
  EXPECT_TRUE(requests.empty()) << "sent to the silent receiver after the grace: "
                                << ::testing::PrintToString(requests);
}

// A receiver that takes pushed H.264 and holds the push link's "stream"
// request. Every media call and volume click of the page waits behind it on
// the worker; the page's Disconnect ends the request, drops the media calls
// handed over before it and keeps the volume clicks, which the receiver
// answers at once: nothing is left for the Disconnect to wait behind, and
// calls made after the Disconnect still go, in their order.
class HubWorkerPushTest : public HubWorkerTest {
 protected:
  void SetUp() override {
    h264_ = true;
    HubWorkerTest::SetUp();
  }
};

TEST_F(HubWorkerPushTest, ADisconnectEndsTheHeldStreamAndDropsTheMediaCallsBeforeIt) {
  testsupport::LogCapture logs;
  ASSERT_EQ(screen_->Connect(), 0);
  ASSERT_TRUE(screen_->IsH264());
  ASSERT_TRUE(peer_.Hold("stream"));
  hub_->StartStreaming();
  std::vector<std::string> requests;
  bool streamGone = false;
  // The requests the receiver got, by method, the heartbeat's left out,
  // until the one `last` names.
  auto readUntil = [&](const std::string& last) {
    for (;;) {
      const std::string exchange = peer_.NextExchange();
      if (exchange.empty()) return;
      if (exchange == "DONE stream gone") streamGone = true;
      if (exchange.rfind("REQ ", 0) != 0 || exchange.find("heartbeat") != std::string::npos) continue;
      const std::string method = exchange.substr(4, exchange.rfind(' ') - 4);
      requests.push_back(method);
      if (method == last) return;
    }
  };
  readUntil("stream");
  ASSERT_EQ(requests, std::vector<std::string>{"stream"});

  // The worker waits in the first click's request behind the held one, so
  // everything after it is still queued when the Disconnect is handed over.
  DisplayCoreApi::VolumeUp();
  DisplayCoreApi::MediaPlayWeb(L"http://127.0.0.1:9/clip.mp4", L"agent");
  DisplayCoreApi::MediaPause();
  DisplayCoreApi::VolumeDown();
  DisplayCoreApi::MediaSeek(30);
  DisplayCoreApi::MediaResume();
  DisplayCoreApi::VolumeUp();
  DisplayCoreApi::StopMediaPlay();
  DisplayCoreApi::Disconnect();
  // Made after the Disconnect (and the next connect): never dropped.
  ASSERT_TRUE(DisplayCoreApi::RunOnWorker([&](OvDisplayCore&) {
    screen_->SetDevice(Record());
    EXPECT_EQ(screen_->Connect(), 0);
  }));
  DisplayCoreApi::MediaPause();
  DisplayCoreApi::VolumeDown();

  readUntil("disconnect");
  readUntil("decrease_volume");
  const std::vector<std::string> expected = {
      "stream",     "increase_volume", "decrease_volume", "increase_volume", "stop_display",
      "disconnect", "connect",         "getStreamInfo",   "pause",           "decrease_volume",
  };
  EXPECT_EQ(requests, expected);
  // The receiver notices the closed request when it next looks.
  while (!streamGone) {
    const std::string exchange = peer_.NextExchange();
    if (exchange.empty()) break;
    streamGone = exchange == "DONE stream gone";
  }
  EXPECT_TRUE(streamGone) << "the held request was not ended";
  // What the Disconnect could have waited behind: the held request, which
  // its cancel ended rather than the request's own limit (30 s), and the
  // media calls, which did nothing. Every request ends before the next
  // begins, so the lines are all there by now.
  EXPECT_TRUE(logs.Contains("[JL_INFO]HTTP POST failed: Operation was aborted by an application callback"));
  for (const auto& line : logs.Lines()) {
    EXPECT_EQ(line.find("Timeout was reached"), std::string::npos) << "a request waited out its limit: " << line;
  }
  for (const char* call : {"play", "pause", "seek", "resume", "stop"}) {
    EXPECT_TRUE(logs.Contains(std::string(call) + " dropped: the page disconnected")) << call;
  }
}

}  // namespace
