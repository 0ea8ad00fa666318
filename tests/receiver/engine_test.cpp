// The control engine end to end against the fake receiver, inside a private
// network namespace: search, device list, control channel, heartbeat,
// disconnects, and the facade.
#include <gtest/gtest.h>

#include <thread>

#include "capture/ICaptureControl.h"
#include "capture/OvCapture.h"
#include "capture/PointerShare.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"
#include "receiver_test_support.h"
#include "session/OvDisplayCore.h"
#include "wait_for.h"

using namespace std::chrono_literals;
using receivertest::EventLog;
using receivertest::FakeReceiver;

namespace {

const uint32_t kLoopback = 0x7F000001u;

class PageListener : public IRemoteControlListener {
 public:
  void OnSearchCompleted() override { log.Add("completed"); }
  void OnDisconnect(std::string reason) override { log.Add("disconnect " + reason); }
  void OnConnected(ProjectorSnapshot device) override { log.Add("connected " + device->m_name); }
  void OnTargetConnected() override { log.Add("target connected"); }
  void OnProjectorFound(const ProjectorInfo& device) override { log.Add("found " + device.m_name); }
  void OnCustomString(const ProjectorInfo&, std::string payload) override {
    log.Add("custom " + (payload.size() > 40 ? std::to_string(payload.size()) + " bytes" : payload));
  }
  EventLog log;
};

// An engine with short search passes standing in for the program's own.
class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoteControlApi::Release();
    engine_ = std::make_unique<RemoteControl>(100ms);
    g_remoteControl = engine_.get();
    engine_->AddListener(&page_);
    engine_->Start(L"test-uid", true);
  }
  void TearDown() override {
    engine_->StopClients();
    g_remoteControl = nullptr;
    engine_.reset();
  }
  // Runs a search until the receiver is listed.
  void Discover(const std::string& name) {
    page_.log.Clear();
    ASSERT_TRUE(engine_->SearchProjectorsWithTarget(kLoopback, 3));
    ASSERT_TRUE(page_.log.WaitFor("found " + name)) << ::testing::PrintToString(page_.log.Events());
  }
  // Finds the receiver, then opens the control channel to it.
  void DiscoverAndConnect(FakeReceiver& fake, const std::string& name) {
    Discover(name);
    engine_->StopSearch();
    ASSERT_TRUE(RemoteControlApi::ConnectToProjector("127.0.0.1"));
    ASSERT_NE(fake.WaitFor("CONNECTED"), "");
  }
  size_t Count(FakeReceiver& fake, const std::string& marker, std::chrono::milliseconds window) {
    size_t n = 0;
    auto end = std::chrono::steady_clock::now() + window;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || fake.WaitFor(marker, left).empty()) break;
      ++n;
    }
    return n;
  }
  // The fourth heartbeat after `start` comes three seconds after it at the
  // earliest (one sent before it may still be on its way).
  static bool FourHeartbeatsTakeThreeSeconds(FakeReceiver& fake, const std::string& heartbeat,
                                             std::chrono::steady_clock::time_point start) {
    for (int beat = 0; beat < 4; ++beat)
      if (fake.WaitFor(heartbeat, std::chrono::seconds(30)).empty()) {
        ADD_FAILURE() << "heartbeat " << beat << " never came";
        return false;
      }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(3)) << "more than one heartbeat stream";
    return took >= std::chrono::seconds(3);
  }
  std::unique_ptr<RemoteControl> engine_;
  PageListener page_;
};

}  // namespace

TEST_F(EngineFixture, SearchFindsRefreshesAndForgets) {
  if (!receivertest::InPrivateNetwork()) return;
  FakeReceiver fake;
  ASSERT_TRUE(fake.Start(47002, "VEVEZURO:1:name=Fake:MODEL=m1"));
  // A search of one pass finds it in that pass.
  ASSERT_TRUE(engine_->SearchProjectorsWithTarget(kLoopback, 1));
  ASSERT_TRUE(page_.log.WaitFor("completed"));
  auto events = page_.log.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "found Fake");
  auto list = RemoteControlApi::GetProjectorList();
  ASSERT_EQ(list.count("127.0.0.1"), 1u);
  EXPECT_EQ(list["127.0.0.1"].m_port, 47002);

  // A changed announcement refreshes the entry without a new report.
  fake.Command("announce VEVEZURO:1:name=Fake:MODEL=m2");
  ASSERT_TRUE(engine_->SearchProjectorsWithTarget(kLoopback, 0));
  testsupport::WaitFor([] { return RemoteControlApi::GetProjectorList()["127.0.0.1"].m_model == "m2"; });
  EXPECT_EQ(RemoteControlApi::GetProjectorList()["127.0.0.1"].m_model, "m2");
  EXPECT_EQ(page_.log.Count("found Fake"), 1u);

  // Silent for ten passes: gone, without a word to the pages.
  fake.Command("silent");
  EXPECT_EQ(RemoteControlApi::GetProjectorList().count("127.0.0.1"), 1u);
  testsupport::WaitFor([] { return RemoteControlApi::GetProjectorList().empty(); });
  EXPECT_TRUE(RemoteControlApi::GetProjectorList().empty());
  EXPECT_TRUE(RemoteControlApi::StopSearch());
}

TEST_F(EngineFixture, ChannelCarriesControlCodesAndEndsOnResetOrClose) {
  if (!receivertest::InPrivateNetwork()) return;
  FakeReceiver fake;
  ASSERT_TRUE(fake.Start(47003, "VEVEZURO:1:name=Plain"));
  struct Ending {
    const char* command;
    const char* code;  // as the engine logs the error that ended it
  } endings[] = {{"reset", "[TCP][REMOTE]:10054: "}, {"close", "[TCP][REMOTE]:2: "}};
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.command);
    testsupport::LogCapture logs;
    DiscoverAndConnect(fake, "Plain");
    EXPECT_NE(fake.WaitFor("RECORD 5 \"1:100\""), "");
    EXPECT_NE(fake.WaitFor("RECORD 5 \"1:112\""), "");
    ASSERT_TRUE(page_.log.WaitFor("connected Plain"));
    EXPECT_TRUE(RemoteControlApi::IsConnected());
    ASSERT_NE(RemoteControlApi::GetCurrentProjector(), nullptr);
    EXPECT_TRUE(RemoteControlApi::SendControlCode(-1));
    EXPECT_NE(fake.WaitFor("RECORD 4 \"1:-1\""), "");
    // Errors of the search socket, and codes that end no connection, leave it up.
    for (const SocketError& error :
         {SocketError{SocketChannel::kSearch, 10054, "Connection reset by peer", "HandleReceive"},
          SocketError{SocketChannel::kRemote, 10061, "Connection refused", "HandleConnect"},
          SocketError{SocketChannel::kRemote, 2, "End of file", "TCPSend ERROR"},
          SocketError::InvalidSocket(SocketChannel::kRemote)}) {
      engine_->OnSocketError(error);
      EXPECT_TRUE(RemoteControlApi::IsConnected()) << error.Text();
    }

    fake.Command(ending.command);
    ASSERT_TRUE(page_.log.WaitFor("disconnect disconnect")) << ::testing::PrintToString(page_.log.Events());
    bool logged = false;
    for (const auto& line : logs.Lines()) {
      logged =
          logged || (line.find(std::string("[JL_INFO]") + ending.code) == 0 &&
                     line.find(" - Remote Control disconnected - [RemoteControl::OnSocketError]") != std::string::npos);
    }
    EXPECT_TRUE(logged) << ::testing::PrintToString(logs.Lines());
    EXPECT_FALSE(RemoteControlApi::IsConnected());
    EXPECT_EQ(RemoteControlApi::GetCurrentProjector(), nullptr);
    EXPECT_TRUE(RemoteControlApi::GetProjectorList().empty());
    EXPECT_FALSE(RemoteControlApi::SendControlCode(114));
  }
}

TEST_F(EngineFixture, UserDisconnectClosesTheChannelWithoutALostLink) {
  if (!receivertest::InPrivateNetwork()) return;
  FakeReceiver fake;
  ASSERT_TRUE(fake.Start(47006, "VEVEZURO:1:name=Leaving"));
  Discover("Leaving");
  engine_->StopSearch();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    page_.log.Clear();
    ASSERT_TRUE(RemoteControlApi::ConnectToProjector("127.0.0.1"));
    ASSERT_NE(fake.WaitFor("CONNECTED"), "");
    ASSERT_TRUE(page_.log.WaitFor("connected Leaving"));
    RemoteControlApi::Disconnect();
    EXPECT_NE(fake.WaitFor("EOF"), "") << "the receiver never saw the close";
    EXPECT_FALSE(RemoteControlApi::IsConnected());
    EXPECT_EQ(RemoteControlApi::GetCurrentProjector(), nullptr);
    EXPECT_FALSE(RemoteControlApi::SendControlCode(114));
    // The receiver stays listed, and connecting again works (second round).
    EXPECT_EQ(RemoteControlApi::GetProjectorList().count("127.0.0.1"), 1u);
    EXPECT_EQ(page_.log.Count("disconnect disconnect"), 0u) << ::testing::PrintToString(page_.log.Events());
  }
}

TEST_F(EngineFixture, JsonRpcChannelSendsOneHeartbeatStream) {
  if (!receivertest::InPrivateNetwork()) return;
  FakeReceiver fake;
  // Bit 23 of the service code: a JSON-RPC receiver.
  ASSERT_TRUE(fake.Start(47004, "VEVEZURO:1:name=Json:tovana.service.windows=80e3ff"));
  auto start = std::chrono::steady_clock::now();
  DiscoverAndConnect(fake, "Json");
  std::string description = fake.WaitFor("RECORD ");
  EXPECT_NE(description.find(
                "6:{\\\"id\\\":1,\\\"jsonrpc\\\":\\\"2.0\\\",\\\"method\\\":\\\"common.set_device_description\\\""),
            std::string::npos)
      << description;
  const std::string heartbeat = "RECORD 42 \"6:{\\\"jsonrpc\\\":\\\"2.0\\\", \\\"method\\\": \\\"heartbeat\\\"}\"";
  // A worker waits a second between heartbeats, and a machine short of cores
  // only spaces them more: four take three seconds at the least. A worker
  // of a replaced channel still sending would bring them twice as often.
  ASSERT_TRUE(FourHeartbeatsTakeThreeSeconds(fake, heartbeat, start));
  // No role assigned yet: the channel is open, not established.
  EXPECT_FALSE(RemoteControlApi::IsConnected());
  EXPECT_FALSE(RemoteControlApi::SendControlCode(100));

  // Connecting again retires the first channel's worker.
  start = std::chrono::steady_clock::now();
  ASSERT_TRUE(RemoteControlApi::ConnectToProjector("127.0.0.1"));
  ASSERT_NE(fake.WaitFor("CONNECTED"), "");
  ASSERT_TRUE(FourHeartbeatsTakeThreeSeconds(fake, heartbeat, start));

  // Requests go out numbered by one counter (the two descriptions took 1 and 2).
  RemoteControlApi::SendGetVolume();
  RemoteControlApi::SendSetVolume(0.3f);
  RemoteControlApi::SendEnableControl(false);
  RemoteControlApi::SendDisconnectAll();  // host-control version 1: not sent
  RemoteControlApi::SendGetService();
  for (
      const char* expected : {
          R"("6:{\"id\":3,\"jsonrpc\":\"2.0\",\"method\":\"media.getVolume\"}\n")",
          R"("6:{\"id\":4,\"jsonrpc\":\"2.0\",\"method\":\"media.setVolume\",\"params\":{\"volume\":0.30000001192092896}}\n")",
          R"("6:{\"id\":5,\"jsonrpc\":\"2.0\",\"method\":\"common.disable_control\"}\n")",
          R"("6:{\"id\":6,\"jsonrpc\":\"2.0\",\"method\":\"common.get_service\",\"params\":{\"country\":)",
      }) {
    EXPECT_NE(fake.WaitFor(expected), "") << expected;
  }
  EXPECT_EQ(engine_->GetJSONHandler().PendingRequestCount(), 6u);
}

TEST_F(EngineFixture, ControlTextsOnlyFromTheConnectedReceiver) {
  if (!receivertest::InPrivateNetwork()) return;
  FakeReceiver fake;
  ASSERT_TRUE(fake.Start(47005, "VEVEZURO:1:name=Trusted"));
  // Before any connection no datagram is obeyed.
  Discover("Trusted");
  fake.Command("udp 127.0.0.1 CUSTOMER:1:early");
  engine_->StopSearch();
  ASSERT_TRUE(RemoteControlApi::ConnectToProjector("127.0.0.1"));
  ASSERT_TRUE(page_.log.WaitFor("connected Trusted"));
  // The engine is connected once the system has made the connection; the
  // receiver sends on it only once it has taken it.
  ASSERT_NE(fake.WaitFor("CONNECTED"), "");

  testsupport::LogCapture logs;
  fake.Command("udp 127.0.0.2 CUSTOMER:1:spoofed");
  fake.Command("udp 127.0.0.2 JSONRPC:2:{spoofed");
  fake.Command("udp 127.0.0.1 CUSTOMER:1:datagram");
  ASSERT_TRUE(page_.log.WaitFor("custom datagram"));
  fake.Command("send CUSTOMER:1:record");
  ASSERT_TRUE(page_.log.WaitFor("custom record"));
  fake.Command("send JSONRPC:2:{unreadable");
  EXPECT_TRUE(testsupport::WaitFor([&] { return logs.Contains("[FAIELD JSON]{unreadable"); }));
  EXPECT_FALSE(logs.Contains("spoofed"));
  EXPECT_EQ(page_.log.Count("custom spoofed"), 0u);
  EXPECT_EQ(page_.log.Count("custom early"), 0u);

  // Oversized input: a datagram beyond the buffer and a record beyond the cap.
  fake.Command("bigudp 40000");
  fake.Command("sendbig 2097152 CUSTOMER:1:");
  ASSERT_TRUE(page_.log.WaitFor("custom " + std::to_string(1024 * 1024 - 11) + " bytes"))
      << ::testing::PrintToString(page_.log.Events());
  fake.Command("send CUSTOMER:1:after");
  EXPECT_TRUE(page_.log.WaitFor("custom after"));
  EXPECT_TRUE(RemoteControlApi::IsConnected());
}

TEST(RemoteControlApi, DefaultsWithoutAnEngineAndForwardingWithOne) {
  if (!receivertest::InPrivateNetwork()) return;
  RemoteControlApi::Release();
  ASSERT_EQ(g_remoteControl, nullptr);
  EXPECT_TRUE(RemoteControlApi::SearchProjectors(3));
  EXPECT_TRUE(RemoteControlApi::StopSearch());
  EXPECT_FALSE(RemoteControlApi::ConnectToProjector("127.0.0.1"));
  EXPECT_FALSE(RemoteControlApi::SearchProjectorAt(kLoopback));
  EXPECT_FALSE(RemoteControlApi::SearchProjectorsWithTarget(kLoopback, 1));
  EXPECT_EQ(RemoteControlApi::GetDescriptionValue("abc"), "abc");
  EXPECT_EQ(RemoteControlApi::GetMediaStreamingVersion(), 1);
  EXPECT_TRUE(RemoteControlApi::GetProjectorList().empty());
  EXPECT_EQ(RemoteControlApi::GetThemeCustomizationServer(), "");
  EXPECT_EQ(RemoteControlApi::GetCurrentProjector(), nullptr);
  EXPECT_FALSE(RemoteControlApi::IsConnected());
  EXPECT_FALSE(RemoteControlApi::IsHost());
  EXPECT_FALSE(RemoteControlApi::IsAacEldAgreed());
  EXPECT_FALSE(RemoteControlApi::SendControlCode(1));
  EXPECT_FALSE(RemoteControlApi::SendText("6:{}"));
  EXPECT_TRUE(RemoteControlApi::UploadSubtitle(L"/nonexistent/file.srt"));

  RemoteControlApi::Start(L"uid", false);
  RemoteControl* first = g_remoteControl;
  ASSERT_NE(first, nullptr);
  RemoteControlApi::Start(L"uid", false);
  EXPECT_EQ(g_remoteControl, first);
  EXPECT_TRUE(RemoteControlApi::IsHost());
  EXPECT_EQ(RemoteControlApi::GetDescriptionValue("10.1.1.1"), "10.1.1.1");
  first->GetJSONHandler().RememberRequester("10.1.1.1", "desk");
  EXPECT_EQ(RemoteControlApi::GetDescriptionValue("10.1.1.1"), "desk");
  first->GetJSONHandler().SetRole("guest");
  EXPECT_FALSE(RemoteControlApi::IsHost());
  first->GetJSONHandler().SetRole("HOST");
  EXPECT_TRUE(RemoteControlApi::IsHost());
  EXPECT_FALSE(RemoteControlApi::IsAacEldAgreed());
  // Without an established connection nothing is sent.
  EXPECT_FALSE(RemoteControlApi::SendControlCode(100));
  EXPECT_FALSE(RemoteControlApi::SendText("6:{}"));
  // Connecting to a device that is not listed.
  PageListener page;
  RemoteControlApi::AddListener(&page);
  EXPECT_FALSE(RemoteControlApi::ConnectToProjector("10.9.9.9"));
  EXPECT_TRUE(page.log.WaitFor("disconnect Selected projector is gone!!!"));
  RemoteControlApi::RemoveListener(&page);
  RemoteControlApi::Release();
  EXPECT_EQ(g_remoteControl, nullptr);
}

namespace {

// Capture that reports a fixed mode, standing in for the capture engine.
class FixedModeCapture : public ICaptureControl {
 public:
  explicit FixedModeCapture(int mode) : mode_(mode) {}
  bool StartCapture(WindowHandle, EncoderFamily, int, IAudioReceiver*, IVideoReceiver*) override { return true; }
  void StopCapture() override {}
  bool ResetDuplication() override { return false; }
  void GetCaptureState(bool* video, bool* audio) override { *video = *audio = false; }
  int EnableVideo(bool) override { return 1; }
  void EnableAudio(bool) override {}
  void SetAudioMode(AudioMode) override {}
  void SetVideoMode(VideoMode) override {}
  void SetReceiverResolution(int, int) override {}
  void SetCaptureMode(CaptureMode mode) override { mode_ = static_cast<int>(mode); }
  CaptureMode GetCaptureMode() override { return static_cast<CaptureMode>(mode_.load()); }

 private:
  std::atomic<int> mode_;
};

}  // namespace

TEST_F(EngineFixture, MirroringWithoutAPointerSendsItHidden) {
  if (!receivertest::InPrivateNetwork()) return;
  FixedModeCapture capture(1);
  OvDisplayCore hub;
  hub.m_capture = &capture;
  PointerShare pointer;
  EngineLinks links;
  links.hub = &hub;
  links.pointer = &pointer;
  engine_->SetLinks(links);
  OvCapture::SetCursorFlag(false);  // the capture sees no pointer
  engine_->GetJSONHandler().SetCursorShareOn(true);

  FakeReceiver fake;
  ASSERT_TRUE(fake.Start(47006, "VEVEZURO:1:name=Json:tovana.service.windows=800000"));
  DiscoverAndConnect(fake, "Json");
  const std::string hidden =
      "\"6:{\\\"jsonrpc\\\":\\\"2.0\\\",\\\"method\\\":\\\"app_tx_mouse_coordinate\\\",\\\"params\\\":{\\\"x\\\":-1,"
      "\\\"y\\\":-1}}\\n\"";
  // The mode changes from none to mirror once (a pause), then every cycle
  // reports the pointer hidden; no picture goes out.
  for (int report = 0; report < 10; ++report) ASSERT_NE(fake.WaitFor(hidden, 30s), "") << "report " << report;
  capture.SetCaptureMode(CaptureMode::kMediaPlay);  // nothing shared
  Count(fake, hidden, 2500ms);                      // what was under way when the mode changed
  EXPECT_EQ(Count(fake, hidden, 1s), 0u);
  engine_->StopClients();
  engine_->SetLinks(EngineLinks());
}
