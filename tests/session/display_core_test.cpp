// The session hub: mode switches and intake against a fake capture, and the
// legacy session against the fake legacy receiver on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "capture/ExtensionKit.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "held_sockets.h"
#include "platform/display_topology.h"
#include "session/CloudInfo.h"
#include "session/DisplayCoreApi.h"
#include "session/OvDisplayCore.h"
#include "session_test_support.h"
#include "silent_server.h"
#include "wait_for.h"
#include "xorg_dummy_display.h"

using sessiontest::EventLog;
using sessiontest::FakeCapture;
using sessiontest::LegacyReceiver;
using namespace std::chrono_literals;

namespace {

// A page: every session event as text.
class PageListener : public IOvDisplayListener {
 public:
  void OnChange(int split, int position) override {
    log.Add("change " + std::to_string(split) + " " + std::to_string(position));
  }
  void OnError(int code, std::string text) override { log.Add("error " + std::to_string(code) + " " + text); }
  void OnSwitchDisplayDone(bool ok) override { log.Add(ok ? "switched" : "switch failed"); }
  void OnStreamingStarted() override { log.Add("started"); }
  void OnResolutionChange(int w, int h) override {
    log.Add("resolution " + std::to_string(w) + "x" + std::to_string(h));
  }
  void OnHighResolution(int w, int h) override { log.Add("high " + std::to_string(w) + "x" + std::to_string(h)); }
  void OnConnected() override { log.Add("connected"); }
  EventLog log;
};

// The display switcher works on `topology` (never on the real desktop).
OvDisplayCore::Options HubOptions(uint16_t port, sessiontest::FakeTopology* topology, int desktopWidth = 1920,
                                  int desktopHeight = 1080) {
  OvDisplayCore::Options options;
  options.link.port = port;
  options.displaySwitch = [topology] { return topology->Dependencies(); };
  options.primaryResolution = [=](int* w, int* h) { *w = desktopWidth, *h = desktopHeight; };
  // This desktop has every mode of at most its size.
  options.supportedResolution = [=](int w, int h, int* ow, int* oh) {
    *ow = w <= desktopWidth ? w : 0;
    *oh = h <= desktopHeight ? h : 0;
  };
  return options;
}

// The hex of a receiver's record: frame header, head with the reply mark.
std::string ReceiverRecordHex(uint32_t tag, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint16_t flags = 1,
                              size_t extra = 0) {
  OvDisplayRecordHead head;
  head.tag = tag;
  head.flags = flags;
  head.p1 = p1, head.p2 = p2, head.p3 = p3, head.p4 = p4;
  std::vector<uint8_t> data(extra, 0x5a);
  auto record = OvDisplayRecord::Build(0, head, data.data(), data.size());
  return testsupport::HexText(record.data(), record.size());
}

std::string RecordHex(const std::vector<uint8_t>& record) { return testsupport::HexText(record.data(), record.size()); }

class HubSession : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(receiver_.Start()); }
  void Build(OvDisplayCore::Options options) {
    hub_ = std::make_unique<OvDisplayCore>(std::move(options));
    hub_->SetCapture(&capture_);
    hub_->AddListener(&page_);
    ASSERT_TRUE(hub_->Init(0));
  }
  void Build() { Build(HubOptions(receiver_.port(), &topology_)); }
  // Entry, mirror, start reply, TCP link, host name, request and grant.
  void StartMirroring() {
    hub_->ConnectDisplay(sessiontest::kLoopback);
    ASSERT_NE(receiver_.WaitFor("ENTRY "), "");
    hub_->OnMirror();
    ASSERT_NE(receiver_.WaitFor("START "), "");
    ASSERT_TRUE(page_.log.WaitFor("started")) << page_.log.Joined();
  }
  void TearDown() override {
    if (hub_) hub_->RemoveListener(&page_);
    hub_.reset();
  }

  LegacyReceiver receiver_;
  sessiontest::FakeTopology topology_;
  FakeCapture capture_;
  PageListener page_;
  std::unique_ptr<OvDisplayCore> hub_;
};

}  // namespace

TEST_F(HubSession, StartReplyGrantAndNotifications) {
  Build();
  receiver_.Command("size 1280 720");
  StartMirroring();
  // The advice comes with the start reply: a 1280x720 receiver on a
  // 1920x1080 desktop that has that mode.
  EXPECT_EQ(page_.log.Joined(), "connected; resolution 1280x720; change 0 0; started; ");
  EXPECT_NE(receiver_.WaitFor("CONNECTED"), "");
  // The host name, then the stream request for H.264 (format 7).
  const std::string& host = hub_->Socket().HostName();
  OvDisplayRecordHead name;
  name.tag = 9, name.flags = 0x1000, name.p1 = 1, name.p4 = static_cast<uint32_t>(host.size());
  EXPECT_EQ(receiver_.WaitFor("RECORD "),
            "RECORD " +
                RecordHex(OvDisplayRecord::Build(0, name, reinterpret_cast<const uint8_t*>(host.data()), host.size())));
  EXPECT_EQ(receiver_.WaitFor("RECORD "), "RECORD " + RecordHex(OvDisplayRecord::Control(6, 1, 0, 0, 7)));
  EXPECT_TRUE(hub_->IsStreaming());
  EXPECT_TRUE(capture_.video_);
  EXPECT_EQ(hub_->m_receiverWidth.load(), 1280);
  EXPECT_EQ(hub_->m_transmitter.Settings().targetHeight, 720);

  page_.log.Clear();
  receiver_.Command("notify 1 2 1");
  ASSERT_TRUE(page_.log.WaitFor("started"));
  EXPECT_EQ(page_.log.Joined(), "change 2 1; started; ");
  EXPECT_TRUE(capture_.split_);
  EXPECT_TRUE(hub_->m_transmitter.Settings().halfSize);

  page_.log.Clear();
  receiver_.Command("notify 3 3 2");  // ask again with a new place
  EXPECT_EQ(receiver_.WaitFor("RECORD "), "RECORD " + RecordHex(OvDisplayRecord::Control(6, 1, 3, 2, 7)));
  ASSERT_TRUE(page_.log.WaitFor("started"));

  page_.log.Clear();
  receiver_.Command("notify 2 0 0");
  ASSERT_TRUE(page_.log.WaitFor("error 1 NOTIFICATION_STOP_STREAM"));
  EXPECT_EQ(page_.log.Joined(), "change 0 0; error 1 NOTIFICATION_STOP_STREAM; ");
  EXPECT_FALSE(hub_->IsStreaming());
  EXPECT_EQ(capture_.mode_.load(), 0);
  EXPECT_TRUE(hub_->IsTransmitterConnected()) << "a stopped stream keeps the link";

  page_.log.Clear();
  receiver_.Command("notify 4 0 0");
  ASSERT_TRUE(page_.log.WaitFor("error 2 KIRO_NOTIFICATION_DISCONNECT"));
  EXPECT_FALSE(hub_->IsTransmitterConnected());
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(page_.log.Count("error 0 [HEARTBEAT_TIMEOUT]"), 0u) << "closing the link is no time-out";
}

TEST_F(HubSession, CodecRefusalFallsBackToMpeg2) {
  receiver_.Command("codec 800");
  Build();
  hub_->ConnectDisplay(sessiontest::kLoopback);
  ASSERT_TRUE(page_.log.WaitFor("error 7 Device not accept H264 encoding")) << page_.log.Joined();
  EXPECT_EQ(hub_->GetVideoMode(), 0);
  EXPECT_EQ(capture_.videoMode_.load(), 0);
  EXPECT_EQ(hub_->m_transmitter.Settings().encodeMode, 0);
  hub_->OnMirror();
  receiver_.WaitFor("RECORD ");  // the host name
  EXPECT_EQ(receiver_.WaitFor("RECORD "), "RECORD " + RecordHex(OvDisplayRecord::Control(6, 1, 0, 0, 4)));
  // A second refusal changes nothing more.
  hub_->ConnectDisplay(sessiontest::kLoopback);
  ASSERT_NE(receiver_.WaitFor("ENTRY "), "");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(page_.log.Count("error 7 Device not accept H264 encoding"), 1u);
}

TEST_F(HubSession, DeniedRequestEndsTheSession) {
  receiver_.Command("grant 2");
  Build();
  hub_->ConnectDisplay(sessiontest::kLoopback);
  hub_->OnMirror();
  ASSERT_TRUE(page_.log.WaitFor("error 1 REQUEST_RESULT_DENY")) << page_.log.Joined();
  EXPECT_EQ(page_.log.Joined(), "connected; change 0 0; error 1 REQUEST_RESULT_DENY; ");
  EXPECT_FALSE(hub_->IsTransmitterConnected());
  EXPECT_FALSE(hub_->IsStreaming());
}

TEST_F(HubSession, GrantWithoutCaptureShowsTheIdlePictureOrMirrors) {
  Build();
  hub_->ConnectDisplay(sessiontest::kLoopback);
  ASSERT_TRUE(hub_->Socket().ConnectTCP());
  // A grant while nothing is captured.
  EXPECT_TRUE(hub_->RequestStreaming(1, 0));
  ASSERT_TRUE(page_.log.WaitFor("change 1 0"));
  // The page hears of the change before the idle picture is asked for.
  ASSERT_TRUE(testsupport::WaitFor([&] { return hub_->m_transmitter.IdleRequests() > 0; }));
  EXPECT_EQ(hub_->m_transmitter.IdleRequests(), 1);
  EXPECT_EQ(capture_.mode_.load(), 0);
  hub_->SetAllowRemoteMirror(true);
  EXPECT_TRUE(hub_->RequestStreaming(1, 0));
  ASSERT_TRUE(page_.log.WaitFor("started")) << page_.log.Joined();
  EXPECT_EQ(capture_.mode_.load(), 1);
}

TEST_F(HubSession, FatalSocketErrorReachesThePagesOnce) {
  Build();
  StartMirroring();
  receiver_.Command("reset");
  ASSERT_TRUE(page_.log.WaitFor("error 2  Connection reset by peer")) << page_.log.Joined();
  std::this_thread::sleep_for(1500ms);
  size_t errors = 0;
  for (const auto& e : page_.log.Events()) errors += e.rfind("error", 0) == 0;
  EXPECT_EQ(errors, 1u) << page_.log.Joined();
  EXPECT_FALSE(hub_->IsStreaming());
  EXPECT_TRUE(capture_.video_) << "capture keeps running after a link loss";
  EXPECT_EQ(hub_->m_splitCount.load(), 0);
}

TEST_F(HubSession, HeartbeatTimeoutAfterSilenceNoneAfterReconnect) {
  auto options = HubOptions(receiver_.port(), &topology_);
  options.link.heartbeatInterval = 30ms;
  Build(options);
  StartMirroring();
  // The link is made again while it is up: the fresh link stays.
  EXPECT_TRUE(hub_->Socket().ConnectTCP());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(page_.log.Count("error 0 [HEARTBEAT_TIMEOUT]"), 0u) << page_.log.Joined();
  EXPECT_TRUE(hub_->IsTransmitterConnected());
  receiver_.Command("silent");
  ASSERT_TRUE(page_.log.WaitFor("error 0 [HEARTBEAT_TIMEOUT]")) << page_.log.Joined();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(page_.log.Count("error 0 [HEARTBEAT_TIMEOUT]"), 1u) << page_.log.Joined();
  EXPECT_FALSE(hub_->IsStreaming());
  EXPECT_FALSE(hub_->IsTransmitterConnected());
}

TEST_F(HubSession, HostileRecordsChangeNothing) {
  Build();
  hub_->ConnectDisplay(sessiontest::kLoopback);
  ASSERT_TRUE(hub_->Socket().ConnectTCP());
  ASSERT_NE(receiver_.WaitFor("CONNECTED"), "");
  const std::string hostile[] = {
      "0000000004000000"
      "07000000",                                 // shorter than a head
      ReceiverRecordHex(7, 1, 2, 1, 0, 0),        // no reply mark
      ReceiverRecordHex(3, 1, 2, 1, 0),           // a tag never sent
      ReceiverRecordHex(6, 1, 2, 1, 1, 1, 9000),  // over-long grant... read in part
      "00000000"
      "ffffff7f" +
          std::string(48, '1'),  // a length far beyond what follows
  };
  for (const auto& bytes : hostile) receiver_.Command("tcphex " + bytes);
  ASSERT_TRUE(page_.log.WaitFor("change 2 1")) << page_.log.Joined();
  // Start replies (the hub waits for one from its start): short, from
  // another address, outside the picture sizes.
  std::string header = testsupport::HexText(std::string("2:9:rx:RX:34:\0", 14));
  receiver_.Command("udphex " + header + "01000000");
  receiver_.Command("udpfrom 127.0.0.2 " + header + ReceiverRecordHex(1, 1280, 720, 0, 0).substr(16));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(hub_->m_receiverWidth.load(), 0);
  receiver_.Command("udphex " + header + ReceiverRecordHex(1, 100000, 720, 0, 0).substr(16));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(hub_->m_receiverWidth.load(), 0);
  // Only the over-long grant was a real record (its head is read, the rest
  // dropped): it changes the split.
  EXPECT_EQ(page_.log.Joined(), "change 2 1; ") << "hostile records were acted on";
  EXPECT_EQ(capture_.mode_.load(), 0);
}

// ---- Without a receiver --------------------------------------------------

// A hub whose receiver answers the start request and drops the link's SYNs.
struct SilentLinkHub {
  LegacyReceiver receiver;
  sessiontest::FakeTopology topology;
  FakeCapture capture;
  PageListener page;
  testsupport::LogCapture logs;
  std::unique_ptr<OvDisplayCore> hub;

  bool Start(const std::function<void(OvDisplayCore::Options&)>& adjust = {}) {
    if (!receiver.Start("127.0.0.1", {"--drop-syn"})) return false;
    OvDisplayCore::Options options = HubOptions(receiver.port(), &topology);
    if (adjust) adjust(options);
    hub = std::make_unique<OvDisplayCore>(options);
    hub->SetCapture(&capture);
    hub->AddListener(&page);
    return hub->Init(0);
  }
  ~SilentLinkHub() {
    if (hub) hub->RemoveListener(&page);
  }
};

// A receiver that answers the start request and then drops the link's SYNs
// (as behind a firewall): the link thread's connect would wait minutes. The
// page's Disconnect, and the hub's own end at exit, end it while the SYN is
// still unanswered; the connect is not tried again and no failure reaches
// the page.
TEST(HubLinkConnect, DisconnectAndTheEndStopAConnectTheReceiverNeverAnswers) {
  struct Case {
    const char* name;
    bool end_hub;
  };
  for (const Case& c : {Case{"the page's Disconnect", false}, Case{"the hub's end", true}}) {
    SCOPED_TRACE(c.name);
    SilentLinkHub silent;
    ASSERT_TRUE(silent.Start());
    LegacyReceiver& receiver = silent.receiver;
    PageListener& page = silent.page;
    testsupport::LogCapture& logs = silent.logs;
    std::unique_ptr<OvDisplayCore>& hub = silent.hub;
    hub->ConnectDisplay(sessiontest::kLoopback);
    ASSERT_NE(receiver.WaitFor("ENTRY "), "");
    hub->OnMirror();
    ASSERT_NE(receiver.WaitFor("START "), "");
    ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::ConnectsWaitingOn(receiver.port()) == 1; }));
    {
      testsupport::BackgroundCall end([&] {
        if (c.end_hub) {
          hub->RemoveListener(&page);
          hub.reset();
        } else {
          hub->Disconnect();
        }
      });
      EXPECT_TRUE(end.Returned()) << "it waits for the connect";
      EXPECT_EQ(testsupport::ConnectsWaitingOn(receiver.port()) + receiver.CountNow("CONNECTED"), 0)
          << "the connect was not ended";
    }
    if (!c.end_hub) {
      ASSERT_TRUE(testsupport::WaitFor([&] { return logs.Contains("Connect stopped"); })) << page.log.Joined();
      EXPECT_EQ(testsupport::ConnectsWaitingOn(receiver.port()), 0) << "the connect was tried again";
      EXPECT_EQ(page.log.Joined().find("Connect fail"), std::string::npos) << page.log.Joined();
      hub->RemoveListener(&page);
    }
  }
}

// The hub's worker in the link's connect (a split-screen request) to a
// receiver that drops the link's SYNs: the page's Disconnect, handed to the
// worker after it, does not wait behind that connect, and a call after the
// Disconnect runs while the receiver still holds.
TEST(HubLinkConnect, ADisconnectDoesNotWaitBehindTheWorkersConnect) {
  LegacyReceiver receiver;
  ASSERT_TRUE(receiver.Start("127.0.0.1", {"--drop-syn"}));
  sessiontest::FakeTopology topology;
  FakeCapture capture;
  auto hub = std::make_unique<OvDisplayCore>(HubOptions(receiver.port(), &topology));
  hub->SetCapture(&capture);
  ASSERT_TRUE(hub->Init(0));
  g_displayCore = hub.get();
  DisplayCoreApi::ConnectDisplay(sessiontest::kLoopback);
  DisplayCoreApi::RequestStreaming(2, 1);
  EXPECT_TRUE(testsupport::WaitFor([&] { return testsupport::ConnectsWaitingOn(receiver.port()) == 1; }));
  DisplayCoreApi::Disconnect();
  std::atomic<bool> ran{false};
  EXPECT_TRUE(DisplayCoreApi::RunOnWorker([&](OvDisplayCore&) { ran = true; }));
  EXPECT_TRUE(testsupport::WaitFor([&] { return ran.load(); })) << "the Disconnect waits behind the connect";
  EXPECT_EQ(testsupport::ConnectsWaitingOn(receiver.port()), 0);
  g_displayCore = nullptr;
  hub.reset();
}

// A split-screen or media request still queued behind another call of the
// worker when the page's Disconnect is asked for: its connect to a receiver
// that drops the link's SYNs never begins (the play, which the Disconnect
// makes moot, is dropped whole), so the Disconnect and a call after it run
// while the receiver still holds, and nothing is reported as failed.
TEST(HubLinkConnect, AConnectQueuedBeforeADisconnectNeverBegins) {
  const struct {
    const char* name;
    void (*request)();
    const char* logged;
  } cases[] = {
      {"split screen", [] { DisplayCoreApi::RequestStreaming(2, 1); }, "Connect stopped"},
      {"web media", [] { DisplayCoreApi::MediaPlayWeb(L"http://127.0.0.1:9/clip.mp4", L"agent"); },
       "play dropped: the page disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SilentLinkHub silent;
    ASSERT_TRUE(silent.Start([](OvDisplayCore::Options& options) {
      options.currentReceiver = [](uint32_t* address) { return *address = sessiontest::kLoopback, true; };
    }));
    LegacyReceiver& receiver = silent.receiver;
    PageListener& page = silent.page;
    testsupport::LogCapture& logs = silent.logs;
    std::unique_ptr<OvDisplayCore>& hub = silent.hub;
    g_displayCore = hub.get();
    DisplayCoreApi::ConnectDisplay(sessiontest::kLoopback);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> busy{false}, ran{false};
    EXPECT_TRUE(DisplayCoreApi::RunOnWorker([&busy, released](OvDisplayCore&) {
      busy = true;
      released.wait();
    }));
    ASSERT_TRUE(testsupport::WaitFor([&] { return busy.load(); }));
    c.request();
    DisplayCoreApi::Disconnect();
    EXPECT_TRUE(DisplayCoreApi::RunOnWorker([&](OvDisplayCore&) { ran = true; }));
    release.set_value();
    EXPECT_TRUE(testsupport::WaitFor([&] { return ran.load(); })) << "the Disconnect waits behind the queued connect";
    EXPECT_EQ(testsupport::ConnectsWaitingOn(receiver.port()) + receiver.CountNow("CONNECTED"), 0)
        << "the queued connect began";
    EXPECT_TRUE(logs.Contains(c.logged));
    EXPECT_EQ(page.log.Joined().find("Connect fail"), std::string::npos) << page.log.Joined();
    g_displayCore = nullptr;
  }
}

// The local media page's failures.
struct MediaEvents : IMediaStreamingListener {
  void OnPlayError(int code, std::string text) override { log.Add("error " + std::to_string(code) + " " + text); }
  EventLog log;
};

// Leaving the local media page (its stop of the media looper, on the hub's
// worker) while the looper connects the link to a receiver that drops its
// SYNs: the looper's connect ends and the worker is free at once, with no
// failure reported. The start reply's connect of the link, held the same
// way, is not the looper's: the stop leaves it to go on.
TEST(HubLinkConnect, LeavingTheMediaPageEndsTheLoopersConnectAlone) {
  const struct {
    const char* name;
    bool looper;
  } cases[] = {{"the looper's connect", true}, {"the start reply's connect", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SilentLinkHub silent;
    ASSERT_TRUE(silent.Start());
    LegacyReceiver& receiver = silent.receiver;
    testsupport::LogCapture& logs = silent.logs;
    MediaEvents media;
    silent.hub->AddMediaStreamingListener(&media);
    g_displayCore = silent.hub.get();
    DisplayCoreApi::ConnectDisplay(sessiontest::kLoopback);
    ASSERT_NE(receiver.WaitFor("ENTRY "), "");
    if (c.looper) {
      DisplayCoreApi::StartMediaThread();
    } else {
      DisplayCoreApi::OnMirror();
      ASSERT_NE(receiver.WaitFor("START "), "");
    }
    ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::ConnectsWaitingOn(receiver.port()) == 1; }));
    DisplayCoreApi::StopMediaThread();
    std::atomic<bool> ran{false};
    EXPECT_TRUE(DisplayCoreApi::RunOnWorker([&](OvDisplayCore&) { ran = true; }));
    EXPECT_TRUE(testsupport::WaitFor([&] { return ran.load(); })) << "the worker waits for the looper's connect";
    if (c.looper) {
      EXPECT_TRUE(testsupport::WaitFor([&] { return testsupport::ConnectsWaitingOn(receiver.port()) == 0; }))
          << "the looper's SYN still waits";
      EXPECT_EQ(media.log.Joined(), "") << "a failure reached the page";
    } else {
      EXPECT_EQ(testsupport::ConnectsWaitingOn(receiver.port()), 1) << "the start reply's connect was ended";
      EXPECT_FALSE(logs.Contains("Connect stopped"));
    }
    silent.hub->RemoveMediaStreamingListener(&media);
    g_displayCore = nullptr;
  }
}

namespace {

// A race of the media looper's stop, held open at one of the looper's
// hooks: when the armed hook is reached (once), `start` runs on a thread of
// its own, as the host-control page's or the link's thread would ask, and
// the hook returns once it has.
enum class LooperHook { kNone, kAfterStopAsked, kBeforeLooperEnds };
struct LooperRace {
  std::function<void()> start;
  std::atomic<LooperHook> armed{LooperHook::kNone};
  std::atomic<bool> reached{false}, startReturned{false};
};
std::atomic<LooperRace*> looper_race{nullptr};

void RunLooperRaceAt(LooperHook here) {
  LooperRace* race = looper_race.load();
  LooperHook expected = here;
  if (race == nullptr || !race->armed.compare_exchange_strong(expected, LooperHook::kNone)) return;
  {
    testsupport::BackgroundCall start(race->start);
    race->startReturned = start.Returned();
  }
  race->reached = true;
}

}  // namespace

void media_internal::AfterLooperStopAsked() { RunLooperRaceAt(LooperHook::kAfterStopAsked); }
void media_internal::BeforeLooperEnds() { RunLooperRaceAt(LooperHook::kBeforeLooperEnds); }

// Leaving the local media page (the looper's stop, on the hub's worker)
// while a start comes: the host-control page's stream result after the
// stop was asked for, the looper before it having ended already; or the
// link's stream grant while the stopped looper is held in its end. The
// start returns at once, the stop waits for the stopped looper alone (the
// worker is free while the receiver drops the new looper's SYN) and the
// start is kept: a new looper runs and connects. The hub's end ends it.
TEST(HubLinkConnect, AStartDuringTheLoopersStopRunsOnceTheStoppedLooperHasEnded) {
  const struct {
    const char* name;
    LooperHook hook;
    bool ended;  // the looper before the stop ended by itself (the link's Disconnect ended its connect)
    void (*start)(OvDisplayCore& hub);
  } cases[] = {
      {"a start between the stop's step and its join", LooperHook::kAfterStopAsked, true,
       [](OvDisplayCore&) { DisplayCoreApi::StartMediaThread(); }},
      {"a replay while the stopped looper ends", LooperHook::kBeforeLooperEnds, false,
       [](OvDisplayCore& hub) { hub.StartMediaStreaming(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SilentLinkHub silent;
    ASSERT_TRUE(silent.Start());
    LegacyReceiver& receiver = silent.receiver;
    OvDisplayCore& hub = *silent.hub;
    g_displayCore = &hub;
    DisplayCoreApi::ConnectDisplay(sessiontest::kLoopback);
    ASSERT_NE(receiver.WaitFor("ENTRY "), "");
    DisplayCoreApi::StartMediaThread();
    ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::ConnectsWaitingOn(receiver.port()) == 1; }));
    if (c.ended) {
      DisplayCoreApi::Disconnect();
      ASSERT_TRUE(testsupport::WaitFor([&] { return !hub.Media().IsRunning(); })) << "the looper did not end";
      ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::ConnectsWaitingOn(receiver.port()) == 0; }));
    }
    LooperRace race;
    race.start = [&hub, start = c.start] { start(hub); };
    race.armed = c.hook;
    looper_race = &race;
    DisplayCoreApi::StopMediaThread();
    std::atomic<bool> ran{false};
    EXPECT_TRUE(DisplayCoreApi::RunOnWorker([&](OvDisplayCore&) { ran = true; }));
    EXPECT_TRUE(testsupport::WaitFor([&] { return ran.load(); })) << "the stop waits for the new looper";
    EXPECT_TRUE(race.reached.load()) << "the race was not held open";
    EXPECT_TRUE(race.startReturned.load()) << "the start waited for the stop";
    EXPECT_TRUE(testsupport::WaitFor([&] { return testsupport::ConnectsWaitingOn(receiver.port()) == 1; }))
        << "no new looper connects";
    EXPECT_TRUE(hub.Media().IsRunning());
    looper_race = nullptr;
    g_displayCore = nullptr;
    {
      testsupport::BackgroundCall end([&] {
        silent.hub->RemoveListener(&silent.page);
        silent.hub.reset();
      });
      EXPECT_TRUE(end.Returned()) << "the hub's end waits for the new looper";
    }
    EXPECT_EQ(testsupport::ConnectsWaitingOn(receiver.port()), 0) << "a looper still connects";
  }
}

namespace {

// The local media page's part in the looper's call: it posts the subtitle
// through the reporter.
struct SubtitlePoster : IMediaStreamingListener {
  SubtitlePoster(CloudInfo& reporter, std::string subtitle) : reporter(reporter), subtitle(std::move(subtitle)) {}
  void OnMediaFile(std::wstring) override { reporter.UploadSubtitle(Utf8ToWide(subtitle)); }
  CloudInfo& reporter;
  const std::string subtitle;
};

}  // namespace

// The media looper's stop, as the page's leaving asks for it on the hub's
// worker and as the hub's end does, while the looper's call to the page
// posts a subtitle to a receiver whose web root reads the post and never
// answers: the stop ends the upload, which fails as a cancelled post, and
// returns. The next looper's subtitle still reaches the receiver.
TEST(HubMediaLooper, AStopEndsTheSubtitleUploadInTheLoopersCall) {
  using Uploads = IInfoReporterLink::Uploads;
  LegacyReceiver receiver;
  ASSERT_TRUE(receiver.Start());
  sessiontest::FakeTopology topology;
  FakeCapture capture;
  testsupport::SilentServer webRoot;
  CloudInfo reporter;
  reporter.SetReceiverBaseUrl(webRoot.Url("/"));
  testsupport::TempDir dir;
  const std::string subtitle = dir.File("clip.srt");
  testsupport::WriteFile(subtitle, "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
  SubtitlePoster page(reporter, subtitle);
  testsupport::LogCapture logs;
  auto hub = std::make_unique<OvDisplayCore>(HubOptions(receiver.port(), &topology));
  // As the program's start-up hands it over.
  hub->SetMediaUploadStop({[&reporter] { reporter.StopUploads(Uploads::kSubtitles); },
                           [&reporter] { reporter.ResumeUploads(Uploads::kSubtitles); }});
  hub->SetCapture(&capture);
  ASSERT_TRUE(hub->Init(0));
  hub->AddMediaStreamingListener(&page);
  hub->ConnectDisplay(sessiontest::kLoopback);
  ASSERT_NE(receiver.WaitFor("ENTRY "), "");
  for (const bool hubEnds : {false, true}) {
    SCOPED_TRACE(hubEnds ? "the hub's end" : "the page's stop of the looper");
    hub->StartMediaThread();
    std::string request;
    ASSERT_TRUE(webRoot.TakeRequest(&request)) << "no subtitle upload came";
    EXPECT_EQ(request, "POST /cgi-bin/upload.cgi HTTP/1.1");
    testsupport::BackgroundCall stop([&] {
      if (hubEnds) {
        hub.reset();
      } else {
        hub->StopMediaThread();
      }
    });
    EXPECT_TRUE(stop.Returned(10s)) << "the stop waits for the upload";
  }
  EXPECT_TRUE(webRoot.AllClosedByThePeer()) << "an upload's connection is still open";
  const auto lines = logs.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find(
                                       "curl_easy_perform() failed: Operation was aborted by an application "
                                       "callback") != std::string::npos;
                          }),
            2)
      << ::testing::PrintToString(lines);
}

// A split-screen request made right after the page's Disconnect, both still
// queued behind another call of the worker: the Disconnect's own stop of the
// link comes after the request was made, and does not refuse it.
TEST(HubLinkConnect, ARequestAfterADisconnectConnects) {
  LegacyReceiver receiver;
  ASSERT_TRUE(receiver.Start());
  sessiontest::FakeTopology topology;
  FakeCapture capture;
  testsupport::LogCapture logs;
  auto hub = std::make_unique<OvDisplayCore>(HubOptions(receiver.port(), &topology));
  hub->SetCapture(&capture);
  ASSERT_TRUE(hub->Init(0));
  g_displayCore = hub.get();
  DisplayCoreApi::ConnectDisplay(sessiontest::kLoopback);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> busy{false};
  EXPECT_TRUE(DisplayCoreApi::RunOnWorker([&busy, released](OvDisplayCore&) {
    busy = true;
    released.wait();
  }));
  ASSERT_TRUE(testsupport::WaitFor([&] { return busy.load(); }));
  DisplayCoreApi::Disconnect();
  DisplayCoreApi::RequestStreaming(2, 1);
  release.set_value();
  EXPECT_NE(receiver.WaitFor("CONNECTED"), "") << "the request was refused";
  receiver.WaitFor("RECORD ");  // the host name
  EXPECT_EQ(receiver.WaitFor("RECORD "), "RECORD " + RecordHex(OvDisplayRecord::Control(6, 1, 2, 1, 7)))
      << "the stream request did not reach the receiver";
  EXPECT_FALSE(logs.Contains("Connect stopped"));
  g_displayCore = nullptr;
  hub.reset();
}

TEST(HubModes, SwitchesAndIntake) {
  FakeCapture capture;
  sessiontest::FakeTopology topology;
  topology.current = 4;  // extended already
  OvDisplayCore hub(HubOptions(static_cast<uint16_t>(testsupport::FreeUdpPort()), &topology));
  hub.SetCapture(&capture);
  PageListener page;
  hub.AddListener(&page);

  hub.OnMirror();
  EXPECT_EQ(capture.mode_.load(), 1);
  EXPECT_EQ(hub.m_startMessageCount.load(), 1u);
  int changes = capture.modeChanges_.load();
  hub.OnMirror();  // already mirroring: nothing
  EXPECT_EQ(capture.modeChanges_.load(), changes);
  EXPECT_EQ(hub.m_startMessageCount.load(), 1u);

  // Frames are dropped until the stream runs.
  uint8_t frame[16] = {};
  hub.ReceiveVideoBuffer(frame, sizeof frame, 1280, 720, 7, 0, 0);
  EXPECT_EQ(hub.m_transmitter.FramesTaken(), 0u);
  hub.OnStreamingStarted();
  EXPECT_TRUE(capture.video_);
  EXPECT_FALSE(capture.audio_) << "sound is shared only when wanted";
  struct Frame {
    int width, height, wantWidth, wantHeight;
  } frames[] = {{1280, 720, 1280, 720}, {0, 600, 1280, 600}, {800, 0, 800, 600}};
  uint64_t taken = 0;
  for (const auto& f : frames) {
    hub.ReceiveVideoBuffer(frame, sizeof frame, f.width, f.height, 7, 0, 0);
    EXPECT_EQ(hub.m_frameWidth.load(), f.wantWidth);
    EXPECT_EQ(hub.m_frameHeight.load(), f.wantHeight);
    EXPECT_EQ(hub.m_transmitter.FramesTaken(), ++taken);
  }

  // Sound: the first 100 buffers after a start are dropped.
  for (int i = 0; i < 100; ++i) hub.ReceiveAudioBuffer(frame, 16, 0, 0, 0);
  EXPECT_EQ(hub.m_transmitter.AudioTaken(), 0u);
  hub.ReceiveAudioBuffer(frame, 16, 0, 0, 0);
  EXPECT_EQ(hub.m_transmitter.AudioTaken(), 1u);
  struct Drop {
    const char* why;
    std::function<void()> set, undo;
  } drops[] = {
      {"split screen", [&] { hub.m_splitCount = 2; }, [&] { hub.m_splitCount = 1; }},
      {"screen share", [&] { hub.SetSessionKind(1); }, [&] { hub.SetSessionKind(0); }},
      {"media", [&] { capture.mode_ = 3; }, [&] { capture.mode_ = 1; }},
  };
  for (const auto& d : drops) {
    d.set();
    hub.ReceiveAudioBuffer(frame, 16, 0, 0, 0);
    hub.ReceiveVideoBuffer(frame, sizeof frame, 640, 480, 7, 0, 0);
    d.undo();
    EXPECT_EQ(hub.m_transmitter.AudioTaken(), 1u) << d.why;
  }
  EXPECT_EQ(hub.m_transmitter.FramesTaken(), taken + 2) << "frames go on in split screen and screen share";

  // Backlog stops capture; a stop with capture kept drops every frame.
  hub.OnSendBacklog();
  EXPECT_FALSE(capture.video_);
  hub.OnStreamingStarted();
  hub.StopStreaming(true);
  EXPECT_TRUE(capture.video_);
  EXPECT_EQ(capture.mode_.load(), 0);
  hub.ReceiveVideoBuffer(frame, sizeof frame, 640, 480, 7, 0, 0);
  EXPECT_EQ(hub.m_transmitter.FramesTaken(), taken + 2);

  // Extension: the hub's own switch-done handler starts the stream.
  hub.OnExtension();
  EXPECT_EQ(capture.mode_.load(), 2);
  EXPECT_EQ(hub.m_startMessageCount.load(), 2u);
  EXPECT_EQ(page.log.Count("switched"), 1u);

  // Resume returns to the mode the last switch set.
  hub.StopStreaming(false);
  hub.ResumeStreaming();
  EXPECT_EQ(capture.mode_.load(), 2);
  EXPECT_EQ(hub.m_transmitter.IdleRequests(), 1) << "not streaming: the idle picture once";
  hub.RemoveListener(&page);
}

TEST(HubModes, ChangeAndResolutionAdvice) {
  FakeCapture capture;
  struct Case {
    int desktopWidth, desktopHeight, receiverWidth, receiverHeight, mode;
    const char* advice;
  } cases[] = {
      {3840, 2160, 3840, 2160, 1, "high 3840x2160"},
      {2560, 1440, 1920, 1080, 1, "resolution 1920x1080"},
      {2560, 1440, 1920, 1080, 2, ""},
      {1920, 1080, 1920, 1080, 1, ""},
      {1280, 720, 1920, 1080, 1, ""},
  };
  for (const auto& c : cases) {
    sessiontest::FakeTopology topology;
    OvDisplayCore hub(HubOptions(1, &topology, c.desktopWidth, c.desktopHeight));
    hub.SetCapture(&capture);
    capture.mode_ = c.mode;
    PageListener page;
    hub.AddListener(&page);
    hub.SetReceiverResolution(c.receiverWidth, c.receiverHeight);
    hub.CheckResolution();
    hub.CheckResolution();  // once per link
    EXPECT_EQ(page.log.Joined(), c.advice[0] ? std::string(c.advice) + "; " : "") << c.receiverWidth;
    hub.RemoveListener(&page);
  }
  // A change of split count touches capture and transmitter; the same count only notifies.
  sessiontest::FakeTopology topology;
  OvDisplayCore hub(HubOptions(1, &topology));
  hub.SetCapture(&capture);
  PageListener page;
  hub.AddListener(&page);
  hub.NotifyChange(1, 0);
  hub.m_transmitter.TakeReinit();
  hub.NotifyChange(1, 0);
  EXPECT_FALSE(hub.m_transmitter.TakeReinit());
  hub.NotifyChange(3, 1);
  EXPECT_TRUE(capture.split_);
  EXPECT_TRUE(hub.m_transmitter.Settings().halfSize);
  EXPECT_EQ(page.log.Joined(), "change 1 0; change 1 0; change 3 1; ");
  hub.RemoveListener(&page);
}

// ---- The display switcher and the encoder --------------------------------

// A receiver that says it is slow: capture and encoder both go to 30 frames
// a second, and the encoder starts afresh.
TEST(HubModes, SlowReceiverTakesCaptureAndEncoderTo30) {
  FakeCapture capture;
  sessiontest::FakeTopology topology;
  OvDisplayCore hub(HubOptions(1, &topology));
  hub.SetCapture(&capture);
  hub.m_transmitter.UpdateSettings([](OvDisplayTransmitter::EncoderSettings& s) { s.frameRate = 60; }, false);
  hub.m_transmitter.TakeReinit();
  hub.SetFrameRate30();
  EXPECT_EQ(capture.frameRate30_.load(), 1);
  EXPECT_EQ(hub.m_transmitter.Settings().frameRate, 30);
  EXPECT_TRUE(hub.m_transmitter.TakeReinit());
}

TEST(HubDisplaySwitch, ExtensionStreamsOnceTheSwitchIsDone) {
  const std::string failed = "error 6 Switch to extension fail; ";
  struct Case {
    const char* what;
    int found;       // the topology in force
    int applyError;  // what applying answers
    bool takes;      // whether an applied topology comes into force
    std::string events;
    bool streams;
  } cases[] = {
      {"extended already: done at once, nothing applied", 4, 0, true, "switched; ", true},
      {"extended by the switch", 1, 0, true, "switched; ", true},
      {"every attempt fails: only the error", 2, 5, true, failed, false},
      {"applied, the extension display never appears", 8, 0, false, "switch failed; " + failed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sessiontest::FakeTopology topology;
    topology.current = c.found;
    topology.applyError = c.applyError;
    topology.takes = c.takes;
    topology.CloseGate();
    FakeCapture capture;
    PageListener page;
    {
      OvDisplayCore hub(HubOptions(static_cast<uint16_t>(testsupport::FreeUdpPort()), &topology));
      hub.SetCapture(&capture);
      hub.AddListener(&page);
      hub.OnExtension();
      EXPECT_EQ(capture.mode_.load(), 2);
      if (c.found != 4) {
        ASSERT_TRUE(topology.applied.WaitFor("apply 4"));
        // The switch waits after its attempt: nothing is told, nothing starts.
        EXPECT_EQ(page.log.Joined(), "");
        EXPECT_EQ(hub.m_startMessageCount.load(), 0u);
        topology.OpenGate();
        ASSERT_TRUE(page.log.WaitFor(c.streams ? "switched" : "error 6 Switch to extension fail")) << page.log.Joined();
      }
      EXPECT_EQ(page.log.Joined(), c.events);
      EXPECT_EQ(hub.m_startMessageCount.load(), c.streams ? 1u : 0u) << "the start request follows the switch";
      EXPECT_EQ(capture.resets_.load(), c.streams ? 1 : 0) << "capture starts over on the extended desktop";
      EXPECT_EQ(capture.mode_.load(), 2) << "a failed switch keeps extension mode, without a stream";
      hub.RemoveListener(&page);
    }
    EXPECT_EQ(topology.applied.Count("apply 4"), c.found == 4 ? 0u : c.applyError != 0 ? 5u : 1u);
  }
}

TEST(HubDisplaySwitch, StopAndDisconnectPutTheTopologyBack) {
  struct Case {
    const char* what;
    int found;  // the topology in force when the hub starts
    bool keep;
    bool disconnect;  // else StopMirror
    const char* applied;
    int after;
  } cases[] = {
      {"StopMirror goes back", 1, false, false, "apply 4; apply 1; ", 1},
      {"Disconnect goes back", 8, false, true, "apply 4; apply 8; ", 8},
      {"a kept topology stays", 2, true, true, "apply 4; ", 4},
      {"extended from the start: nothing to put back", 4, false, false, "", 4},
      {"unreadable at the start: nothing to go back to", -1, false, true, "apply 4; ", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sessiontest::FakeTopology topology;
    topology.current = c.found;
    FakeCapture capture;
    PageListener page;
    {
      OvDisplayCore hub(HubOptions(static_cast<uint16_t>(testsupport::FreeUdpPort()), &topology));
      hub.SetCapture(&capture);
      hub.AddListener(&page);
      ASSERT_TRUE(hub.Init(0));
      hub.OnExtension();
      ASSERT_TRUE(page.log.WaitFor("switched")) << page.log.Joined();
      if (c.keep) hub.KeepDisplayTopology();
      if (c.disconnect) {
        hub.Disconnect();
      } else {
        hub.StopMirror();
      }
      EXPECT_EQ(capture.mode_.load(), 0);
      if (c.after != 4) {
        EXPECT_TRUE(topology.applied.WaitFor("apply " + std::to_string(c.after)));
      }
      hub.RemoveListener(&page);
    }  // the hub's end waits for the switches it started
    EXPECT_EQ(topology.applied.Joined(), c.applied);
    EXPECT_EQ(topology.current.load(), c.after);
    EXPECT_EQ(page.log.Count("switched"), 1u) << "the restore reports to nobody";
  }
}

TEST(HubDisplaySwitch, ChangeTopologyOnRequest) {
  const struct {
    const char* what;
    int found, wanted;
    bool tell;
    const char* applied;
    const char* events;
  } cases[] = {
      {"clone, told", 1, 2, true, "apply 2; ", "switched; "},
      {"clone, untold", 1, 2, false, "apply 2; ", ""},
      {"extended already", 4, 4, true, "", "switched; "},
      {"in force already", 2, 2, true, "", ""},
      {"back to the one found, which is in force", 8, -1, true, "", ""},
      {"nothing found to go back to", -1, -1, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sessiontest::FakeTopology topology;
    topology.current = c.found;
    PageListener page;
    {
      OvDisplayCore hub(HubOptions(1, &topology));
      hub.AddListener(&page);
      hub.ChangeTopology(c.wanted, c.tell);
      if (c.applied[0] != '\0') {
        EXPECT_TRUE(topology.applied.WaitFor("apply " + std::to_string(c.wanted)));
      }
      if (c.tell && c.events[0] != '\0') {
        EXPECT_TRUE(page.log.WaitFor("switched"));
      }
      hub.RemoveListener(&page);
    }
    EXPECT_EQ(topology.applied.Joined(), c.applied);
    EXPECT_EQ(page.log.Joined(), c.events);
  }
}

TEST(HubModes, CursorMapsIntoTheEncodedPicture) {
  FakeCapture capture;
  sessiontest::FakeTopology topology;
  auto options = HubOptions(static_cast<uint16_t>(testsupport::FreeUdpPort()), &topology);
  options.captureFrameSize = [](int* width, int* height) { *width = 1920, *height = 1080; };
  OvDisplayCore hub(options);
  hub.SetCapture(&capture);
  ASSERT_TRUE(hub.Init(0));
  int x = 960, y = 540;
  hub.MapCursorPosition(x, y, true);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(960, 540)) << "no picture encoded yet: unchanged";

  const std::vector<uint8_t> frame(1920 * 1080 * 3 / 2, 0x80);
  struct Case {
    int receiverWidth, receiverHeight;  // the encoder fits the desktop into it
    int x, y;
    bool toStream;
    int wantX, wantY;
  } cases[] = {
      {1280, 720, 960, 540, true, 640, 360},    {1280, 720, 640, 360, false, 960, 540},
      {1280, 720, 1919, 1079, true, 1279, 719}, {960, 540, 1000, 500, true, 500, 250},
      {960, 540, 500, 250, false, 1000, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.receiverWidth) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
    hub.SetReceiverResolution(c.receiverWidth, c.receiverHeight);
    // A fresh stream: nothing is sent here, and a full queue would drop the picture.
    hub.OnStreamingStarted();
    hub.ReceiveVideoBuffer(frame.data(), static_cast<int>(frame.size()), 1920, 1080, 7, 0, 0);
    int width = 0, height = 0;
    hub.GetEncoderSize(&width, &height);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(c.receiverWidth, c.receiverHeight));
    x = c.x, y = c.y;
    hub.MapCursorPosition(x, y, c.toStream);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(c.wantX, c.wantY));
  }
  float sx = 0, sy = 0;
  hub.GetEncoderScale(&sx, &sy);
  EXPECT_FLOAT_EQ(sx, 0.5f);
  EXPECT_FLOAT_EQ(sy, 0.5f);
}

// The desktop's own switcher and mode list, on a private Xorg with the dummy
// driver (several outputs and a full mode list, which Xvfb lacks). Xlib's
// extension bookkeeping breaks when one thread closes a connection while
// another uses an extension, so the test never reads the desktop while a
// switch runs.
TEST(HubOnDummyServer, AdvisesFromTheModesAndSwitchesTheDesktop) {
  if (!testsupport::XorgDummyDisplay::Available()) GTEST_SKIP() << "Xorg with the dummy driver needs root";
  testsupport::XorgDummyDisplay xorg;
  ASSERT_TRUE(xorg.ok());
  FakeCapture capture;
  PageListener page;
  OvDisplayCore::Options options;
  options.link.port = static_cast<uint16_t>(testsupport::FreeUdpPort());
  auto hubHolder = std::make_unique<OvDisplayCore>(options);
  OvDisplayCore& hub = *hubHolder;
  hub.SetCapture(&capture);
  hub.AddListener(&page);
  ASSERT_TRUE(hub.Init(0));

  // A 1920 x 1080 desktop: the advice names a receiver size only when the
  // display has exactly that mode.
  capture.mode_ = 1;
  const struct {
    int width, height;
    const char* advice;
  } receivers[] = {
      {1280, 720, "resolution 1280x720; "},
      {1600, 900, "resolution 1600x900; "},
      {1366, 768, ""},   // the nearest mode is 1368 x 768
      {1280, 700, ""},   // 1280 has 720, not 700
      {1920, 1080, ""},  // the desktop is no larger
  };
  for (const auto& r : receivers) {
    page.log.Clear();
    hub.ResetLink();
    hub.SetReceiverResolution(r.width, r.height);
    hub.CheckResolution();
    EXPECT_EQ(page.log.Joined(), r.advice) << r.width << "x" << r.height;
  }

  // A second display to extend onto; the desktop starts on the built-in one.
  ASSERT_EQ(testsupport::RunProcess({"xrandr", "--addmode", "DUMMY1", "1024x768"}).exit_code, 0);
  auto desktop = platform::CreateDisplayTopologySwitch();
  ASSERT_EQ(desktop->Current(), DisplayTopology::kInternal);
  capture.mode_ = 0;
  page.log.Clear();
  hub.OnExtension();
  ASSERT_TRUE(page.log.WaitFor("switched", 30s)) << page.log.Joined();
  EXPECT_EQ(desktop->Current(), DisplayTopology::kExtend);
  EXPECT_EQ(hub.m_startMessageCount.load(), 1u);
  hub.StopMirror();
  // The hub's end waits for the restore's thread, which applies before it
  // first waits; kept, the topology is not read again on the way out.
  hub.KeepDisplayTopology();
  hub.RemoveListener(&page);
  hubHolder.reset();
  EXPECT_EQ(desktop->Current(), DisplayTopology::kInternal);
}

namespace {

// The desktop as RandR has it: the screen's size and the monitors on it.
std::string DesktopNow() {
  testsupport::ProcessResult screen = testsupport::RunProcess({"xrandr"});
  testsupport::ProcessResult monitors = testsupport::RunProcess({"xrandr", "--listmonitors"});
  const size_t at = screen.out.find("current ");
  return (at == std::string::npos ? screen.out : screen.out.substr(at, screen.out.find(',', at) - at)) + "\n" +
         monitors.out;
}

struct Ending {
  const char* what;
  std::function<void(OvDisplayCore&, LegacyReceiver&)> end;
  bool keepTopology = false;
};

}  // namespace

// However casting ends, the desktop extended onto the extension's virtual
// monitor is given back as it was before (the monitor off it, the screen the
// output's size), unless the user keeps the topology; and Extend puts the
// monitor back again. On a private Xorg with the dummy driver, the product's
// kit and driver model plugging the monitor.
TEST(HubOnDummyServer, EveryEndOfCastingGivesTheDesktopBack) {
  if (!testsupport::XorgDummyDisplay::Available()) GTEST_SKIP() << "Xorg with the dummy driver needs root";
  testsupport::XorgDummyDisplay xorg;
  ASSERT_TRUE(xorg.ok());
  Preferences::GetInstance()->Set(false, kWindowsVersionSetting, L"10");
  const std::string before = DesktopNow();
  const Ending endings[] = {
      {"the page's off", [](OvDisplayCore& hub, LegacyReceiver&) { hub.StopMirror(); }},
      {"the page's Disconnect", [](OvDisplayCore& hub, LegacyReceiver&) { hub.Disconnect(); }},
      {"the receiver stops the stream", [](OvDisplayCore&, LegacyReceiver& rx) { rx.Command("notify 2 0 0"); }},
      {"the receiver ends the session", [](OvDisplayCore&, LegacyReceiver& rx) { rx.Command("notify 4 0 0"); }},
      {"the link is lost", [](OvDisplayCore&, LegacyReceiver& rx) { rx.Command("reset"); }},
      {"Disconnect with the topology kept", [](OvDisplayCore& hub, LegacyReceiver&) { hub.Disconnect(); }, true},
  };
  ExtensionKit* kit = ExtensionKit::GetInstance();
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    LegacyReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    FakeCapture capture;
    PageListener page;
    OvDisplayCore::Options options;
    options.link.port = receiver.port();
    auto hub = std::make_unique<OvDisplayCore>(options);
    hub->SetCapture(&capture);
    hub->AddListener(&page);
    // The hub notes the desktop it starts on; the monitor comes with Extend.
    ASSERT_TRUE(hub->Init(0));
    ASSERT_TRUE(kit->Initial(0));
    ASSERT_TRUE(kit->Connect());
    const std::string extended = DesktopNow();
    ASSERT_NE(extended.find("current 3200 x 1080"), std::string::npos) << extended;
    hub->ConnectDisplay(sessiontest::kLoopback);
    ASSERT_NE(receiver.WaitFor("ENTRY "), "");
    hub->OnExtension();
    ASSERT_TRUE(page.log.WaitFor("started")) << page.log.Joined();
    ASSERT_TRUE(hub->IsStreaming());

    if (ending.keepTopology) hub->KeepDisplayTopology();
    ending.end(*hub, receiver);
    if (ending.keepTopology) {
      // Any switch the hub started ends with it.
      hub->RemoveListener(&page);
      hub.reset();
      EXPECT_EQ(DesktopNow(), extended) << "the topology kept";
    } else {
      std::string now;
      EXPECT_TRUE(testsupport::WaitFor([&] { return (now = DesktopNow()) == before; }, 60s))
          << "before Extend:\n"
          << before << "after it ended:\n"
          << now;
      // The monitor is still plugged: Extend puts it back on the desktop.
      page.log.Clear();
      hub->OnExtension();
      EXPECT_TRUE(page.log.WaitFor("switched", 60s)) << page.log.Joined();
      EXPECT_EQ(DesktopNow(), extended);
      hub->RemoveListener(&page);
      hub.reset();
    }
    kit->Uninitial();
    EXPECT_EQ(DesktopNow(), before) << "the monitor unplugged";
  }
}
