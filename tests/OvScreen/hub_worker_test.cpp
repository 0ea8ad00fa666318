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
    ASSERT_TRUE(peer_.Start({"--h264", "false"}));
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
  ServiceRecord Record() const { return peer_.Record({{"srcvers", "20151018"}}); }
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

  ScreenPeer peer_;
  sessiontest::FakeCapture capture_;
  std::unique_ptr<OvDisplayCore> hub_;
  ScreenTX* screen_ = nullptr;
};

// The media page's stop, the main page's Disconnect and a connect right
// after them, made on the UI thread (the test's) while the receiver holds
// the first request: the thread has gone on by the time the receiver
// answers, and the receiver sees the old session's requests in the hub's
// order, each ended before the next, and the connect only after the last.
TEST_F(HubWorkerTest, ThePagesCallsLeaveTheUiThreadAndReachTheReceiverOneAtATime) {
  capture_.SetCaptureMode(CaptureMode::kMediaPlay);
  ASSERT_TRUE(peer_.Hold());

  std::promise<int> connected;
  DisplayCoreApi::StopMediaPlay();
  DisplayCoreApi::Disconnect();
  ASSERT_TRUE(DisplayCoreApi::RunOnWorker([&](OvDisplayCore&) {
    screen_->SetDevice(Record());
    connected.set_value(screen_->Connect());
  }));
  // The UI thread is free again; the receiver still holds the first request.
  EXPECT_EQ(peer_.NextExchange(), "REQ stop 1");
  ASSERT_TRUE(peer_.Release());
  EXPECT_EQ(peer_.NextExchange(), "DONE stop answered") << "the UI thread waited for the request";

  const std::vector<std::string> expected = {
      "REQ stop_display 1", "DONE stop_display answered", "REQ stop_display 1", "DONE stop_display answered",
      "REQ disconnect 1",   "DONE disconnect answered",   "REQ connect 1",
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
  DisplayCoreApi::VolumeUp();
  DisplayCoreApi::Disconnect();
  ASSERT_EQ(peer_.NextExchange(), "REQ stop_display 1");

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

}  // namespace
