// The JSON-RPC peer inside the control engine, against the fake receiver on
// loopback: the handshake, the exchanges that follow and remote input.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/address_v4.hpp>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "jsonrpc_receiver.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"
#include "receiver/TCPClient.h"
#include "receiver_test_support.h"
#include "session/CloudInfo.h"
#include "silent_server.h"
#include "test_support.h"
#include "wait_for.h"
#include "xvfb_display.h"

namespace {

using namespace std::chrono_literals;

using testsupport::JsonRpcReceiver;

class PageListener : public IRemoteControlListener, public IHostControlListener {
 public:
  void OnConnected(ProjectorSnapshot device) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connected_ = device;
    }
    log.Add("connected " + device->m_name);
  }
  ProjectorSnapshot Connected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
  }
  void OnDisconnect(std::string reason) override { log.Add("disconnect " + reason); }
  void OnAppRoleChanged(std::string role) override { log.Add("role " + role); }
  void OnGetService(uint32_t pl, uint32_t ph, uint32_t el, uint32_t eh) override {
    std::ostringstream out;
    out << std::hex << "service " << ph << ":" << pl << " " << eh << ":" << el;
    log.Add(out.str());
  }
  void OnGetOTAConfig(std::string content, std::string version) override { log.Add("ota " + version + " " + content); }
  void OnGetVolume(float volume) override {
    std::ostringstream out;
    out << "volume " << volume;
    log.Add(out.str());
  }
  void OnAskRequestStream(std::string ip, int* answer) override {
    log.Add("ask " + ip);
    *answer = 1;
  }
  void OnAskRequestStreamFullscreen(std::string, int*) override {}
  void OnCancelRequestStream(std::string) override {}
  void OnRequestStreamResult(StreamResult) override {}
  receivertest::EventLog log;

 private:
  std::mutex mutex_;
  ProjectorSnapshot connected_;
};

// The program's engine, started and connected to the fake.
class JsonRpcChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string announcement =
        "VEVEZURO:1:name=Fake TV:tovana.service.windows=8083FF:webroot=http%3A%2F%2F127.0.0.1%3A" +
        std::to_string(webRootPort_) + "%2F";
    ASSERT_TRUE(fake_.Start(announcement));
    fake_.Command("reply common.get_service {\"photo\":\"enable\",\"music\":\"disable\",\"tv\":true}");
    fake_.Command(
        "reply common.get_ota_config {\"content\":{\"firmware_version\":1234,\"url\":\"http://127.0.0.1:9/fw\"}}");
    fake_.Command("reply media.setVolume 0");
    fake_.Command("reply media.getVolume {\"volume\":0.5}");
    RemoteControlApi::Start(L"uid-\u00E9", true);
    RemoteControlApi::AddListener(&page_);
    RemoteControlApi::SetHostControlListener(&page_);
    g_remoteControl->GetProjectorManager().OnRemoteAnnounce(
        SenderEndpoint(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(fake_.port())),
        announcement);
  }
  void TearDown() override {
    RemoteControlApi::SetHostControlListener(nullptr);
    RemoteControlApi::RemoveListener(&page_);
    // Absent when the set-up stopped before the engine started.
    if (g_remoteControl) g_remoteControl->StopClients();
  }

  // Connects and goes through the handshake up to the assigned role.
  void Handshake() {
    ASSERT_TRUE(RemoteControlApi::ConnectToProjector("127.0.0.1"));
    ASSERT_NE(fake_.WaitFor({"JSON 6 canonical", "common.set_device_description"}), "");
    ASSERT_NE(fake_.WaitFor("KEY "), "");
    fake_.Command(
        "rpc {\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"common.assign_role\",\"params\":{\"role\":\"host\"}}");
    ASSERT_TRUE(page_.log.WaitFor("connected Fake TV"));
  }

  // The port of the receiver's web root on loopback; by default one where
  // nothing listens.
  int webRootPort_ = 9;
  JsonRpcReceiver fake_;
  PageListener page_;
};

}  // namespace

TEST_F(JsonRpcChannel, HandshakeThenEncryptedTraffic) {
  Handshake();
  // The description went out plain, in the canonical form, with our names
  // as UTF-8.
  std::string description = fake_.WaitFor({"JSON 6", "common.set_device_description"});
  EXPECT_NE(description.find("JSON 6 canonical"), std::string::npos) << description;
  EXPECT_NE(description.find("\\\"unique_identifier\\\":\\\"uid-\xC3\xA9\\\""), std::string::npos) << description;
  EXPECT_NE(description.find("\\\"audio_encoders\\\":[\\\"airplay_aac_eld\\\"]"), std::string::npos) << description;

  // After the key everything we send is a "7:" record openssl decrypts, still
  // in the canonical form: the reply to the role and the service request.
  EXPECT_NE(fake_.WaitFor({"JSON 7 canonical", "{\\\"id\\\":1,\\\"jsonrpc\\\":\\\"2.0\\\",\\\"result\\\":0}"}), "");
  EXPECT_NE(fake_.WaitFor({"JSON 7 canonical", "common.get_service", "\\\"role\\\":\\\"host\\\""}), "");
  EXPECT_NE(fake_.WaitFor("RECORD 5 \"1:100\""), "");
  EXPECT_NE(fake_.WaitFor("RECORD 5 \"1:112\""), "");
  EXPECT_TRUE(page_.log.WaitFor("role host"));
  EXPECT_TRUE(page_.log.WaitFor("service 0:5 0:1"));
  EXPECT_EQ(fake_.Count("JSON 6 canonical"), 1u) << "only the description travels plain";
  EXPECT_TRUE(RemoteControlApi::IsAacEldAgreed());
  EXPECT_EQ(RemoteControlApi::GetMediaStreamingVersion(), 2);
  EXPECT_TRUE(RemoteControlApi::IsCursorShareOn());
}

TEST_F(JsonRpcChannel, HostControlFirmwareAndVolume) {
  Handshake();
  // Another sender asks for the screen; our host-control listener refuses.
  fake_.Command(
      "rpc {\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"common.ask_request_stream\",\"params\":{\"hostname\":\"Other\","
      "\"ip_address\":\"10.0.0.7\"}}");
  EXPECT_NE(fake_.WaitFor({"JSON 7 canonical", "\\\"id\\\":2", "\\\"result\\\":\\\"deny\\\""}), "");
  EXPECT_TRUE(page_.log.WaitFor("ask 10.0.0.7"));
  EXPECT_EQ(RemoteControlApi::GetDescriptionValue("10.0.0.7"), "Other");

  // A firmware offer.
  g_remoteControl->GetJSONHandler().SendGetOTAConfig();
  EXPECT_TRUE(page_.log.WaitFor("ota 1234 {\"firmware_version\":1234,\"url\":\"http://127.0.0.1:9/fw\"}\n"));

  // Setting the volume asks for it again and reports it.
  g_remoteControl->GetJSONHandler().SendSetVolume(0.5f);
  EXPECT_NE(fake_.WaitFor({"JSON 7 canonical", "media.setVolume", "\\\"volume\\\":0.5}"}), "");
  EXPECT_NE(fake_.WaitFor({"JSON 7 canonical", "media.getVolume"}), "");
  EXPECT_TRUE(page_.log.WaitFor("volume 0.5"));

  // The receiver ends the session with its reason.
  fake_.Command("rpc {\"id\":3,\"jsonrpc\":\"2.0\",\"method\":\"common.disconnect\",\"params\":{\"reason\":\"bye\"}}");
  EXPECT_TRUE(page_.log.WaitFor("disconnect bye"));
}

// A listener keeps the device it was told of and reads it, the current device
// and the device list while the receiver describes itself again and again
// and announces itself anew on the channel: nothing it holds changes under
// it, and the current device follows the descriptions.
TEST_F(JsonRpcChannel, ListenersReadDevicesWhileRecordsArrive) {
  Handshake();
  ProjectorSnapshot connected = page_.Connected();
  ASSERT_NE(connected, nullptr);
  const ProjectorInfo first = *connected;
  std::atomic<bool> stop{false};
  std::atomic<size_t> reads{0};
  std::thread reader([&] {
    while (!stop) {
      size_t seen = connected->m_webroot.size() + connected->m_name.size();
      if (ProjectorSnapshot current = RemoteControlApi::GetCurrentProjector()) {
        seen += current->m_webroot.size() + current->m_srcvers.size();
      }
      for (const auto& entry : RemoteControlApi::GetProjectorList()) seen += entry.second.m_srcvers.size();
      reads += seen > 0;
    }
  });
  constexpr int kRounds = 12;
  const std::string lastRoot = "http://127.0.0.1:9/r" + std::to_string(kRounds - 1) + "/";
  for (int i = 0; i < kRounds; ++i) {
    fake_.Command("devdesc {\"capability\":{\"certificate_webroot\":\"http://127.0.0.1:9/r" + std::to_string(i) +
                  "\"}}");
    fake_.Command("send VEVEZURO:1:name=Fake TV:SRCVERS=" + std::to_string(i) + ":tovana.service.windows=8083FF");
    RemoteControlApi::UpdateDeviceDescription(L"desk");
    std::this_thread::sleep_for(20ms);
  }
  const bool followed = testsupport::WaitFor(
      [&] {
        ProjectorSnapshot current = RemoteControlApi::GetCurrentProjector();
        return current != nullptr && current->m_webroot == lastRoot;
      },
      testsupport::kEventLimit);
  stop = true;
  reader.join();
  EXPECT_TRUE(followed) << "the current device takes the last description's web root";
  EXPECT_GT(reads.load(), 0u);
  EXPECT_EQ(connected->m_webroot, first.m_webroot) << "a record handed out never changes";
  EXPECT_EQ(connected->m_srcvers, first.m_srcvers);
  EXPECT_EQ(RemoteControlApi::GetProjectorList()["127.0.0.1"].m_srcvers, std::to_string(kRounds - 1));
}

// Malformed and hostile records are dropped and the channel goes on.
TEST_F(JsonRpcChannel, HostileRecordsAreDropped) {
  Handshake();
  testsupport::LogCapture log;
  const char* hostile[] = {
      "rawrpc 3 ###not base64###",
      "rawrpc 3 QUJDRA==",
      "rawrpc 2 {\"id\":\"7\",\"method\":\"common.get_device_description\"}",
      "rawrpc 2 {\"id\":99999999999,\"method\":\"common.get_device_description\"}",
      "rawrpc 2 {\"id\":1,\"method\":{\"a\":1}}",
      "rawrpc 2 {\"id\":1,\"method\":\"common.send_control\",\"params\":{\"points\":{\"x\":1}}}",
      "rawrpc 2 {\"id\":1,\"method\":\"common.send_mouse\",\"params\":{\"type\":\"mouse\",\"status\":[]}}",
      "rawrpc 2 [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]",
      "rawrpc 2 {\"id\":1,\"result\":{\"volume\":\"x\"}}",
      "rawrpc 2",
  };
  for (const char* command : hostile) fake_.Command(command);
  // Still answering, and still encrypted.
  fake_.Command("rpc {\"id\":40,\"jsonrpc\":\"2.0\",\"method\":\"common.get_device_description\"}");
  EXPECT_NE(fake_.WaitFor({"JSON 7 canonical", "\\\"id\\\":40"}), "");
  EXPECT_EQ(fake_.Count("\\\"id\\\":99999999999"), 0u);
  EXPECT_TRUE(log.Contains("[FAIELD JSON]{\"id\":\"7\",\"method\":\"common.get_device_description\"}"));
}

// A pointer record from the receiver moves this desktop's pointer to the
// position scaled from the receiver's picture (1024 x 768 without a session
// hub) to the screen.
TEST_F(JsonRpcChannel, RemoteMouseMovesThePointer) {
  testsupport::XvfbDisplay xvfb(1280, 1024);
  ASSERT_TRUE(xvfb.ok());
  Handshake();
  struct Case {
    int x, y;
  } cases[] = {{256, 192}, {1024, 768}, {0, 0}, {700, 100}};
  int id = 10;
  for (const Case& c : cases) {
    fake_.Command("rpc {\"id\":" + std::to_string(id++) +
                  ",\"jsonrpc\":\"2.0\",\"method\":\"common.send_control\",\"params\":{\"x\":" + std::to_string(c.x) +
                  ",\"y\":" + std::to_string(c.y) + ",\"status\":\"move\"}}");
    int want_x = std::min(c.x * 1280 / 1024, 1279), want_y = std::min(c.y * 1024 / 768, 1023);
    int x = -1, y = -1;
    // The record is injected on the network thread.
    testsupport::WaitFor(
        [&] { return xvfb.PointerPosition(&x, &y) && std::abs(x - want_x) <= 1 && std::abs(y - want_y) <= 1; },
        testsupport::kEventLimit);
    EXPECT_NEAR(x, want_x, 1) << c.x << "," << c.y;
    EXPECT_NEAR(y, want_y, 1) << c.x << "," << c.y;
  }
}

namespace {

// The close of a client's socket, held after the connection's shutdown.
receivertest::HeldPoint closeHeld;

// The ends of a client's reads that its listeners hear.
class ReadEnds : public ISocketListener {
 public:
  void OnSocketError(const SocketError& error) override {
    if (error.operation.rfind("HandleRead", 0) == 0) log.Add(error.Text());
  }
  receivertest::EventLog log;
};

}  // namespace

void tcp_internal::BeforeClose(TCPClient& client) { closeHeld.Reached(client); }

// The engine's stop closes the control connection itself: the end of the
// connection's read that the close brings is no lost link, so nobody hears
// of a disconnect and the receiver stays in the device table for the next
// connect. The close is held after its shutdown until the network loop has
// read the connection's end (as it may before the socket is closed), so that
// the read ends with the end of stream rather than the close's abort.
TEST_F(JsonRpcChannel, TheEnginesStopIsNoLostLink) {
  Handshake();
  ReadEnds ends;
  std::shared_ptr<TCPClient> tcp = g_remoteControl->GetTcpClient();
  ASSERT_TRUE(tcp);
  tcp->AddListener(&ends);
  closeHeld.Arm(
      *tcp, [&] { EXPECT_TRUE(ends.log.WaitFor("", receivertest::EventLog::kWait, true)) << "the read never ended"; });
  g_remoteControl->StopClients();
  closeHeld.Disarm();
  EXPECT_EQ(ends.log.Events().size(), 1u) << ends.log.Joined();
  EXPECT_EQ(page_.log.Count("disconnect disconnect"), 0u) << page_.log.Joined();
  EXPECT_TRUE(RemoteControlApi::ConnectToProjector("127.0.0.1")) << "the receiver left the device table";
}

namespace {

// The window of StopClients between its join of the tracked threads and the
// network loop's end, watched for one engine.
struct StopWindow {
  std::mutex mutex;
  std::condition_variable changed;
  RemoteControl* engine = nullptr;
  bool reached = false;
  int descriptions = 0;
};
StopWindow stopWindow;

// The application information upload, as the engine starts it on each
// device description. A description that comes while the window is watched
// is held on the network loop's thread, right before its upload would start,
// until StopClients has joined the tracked threads.
class HeldReporter : public IInfoReporterLink {
 public:
  void SetCloudBaseUrl(const std::string&) override {}
  void SetReceiver(const ReceiverFacts&) override {}
  void SetReceiverBaseUrl(const std::string&) override {
    std::unique_lock<std::mutex> lock(stopWindow.mutex);
    if (stopWindow.engine == nullptr) return;
    ++stopWindow.descriptions;
    stopWindow.changed.notify_all();
    stopWindow.changed.wait_for(lock, 30s, [] { return stopWindow.reached; });
  }
  void UploadThread() override { ++uploads; }
  void UploadSubtitle(const std::wstring&) override {}
  void StopUploads(Uploads) override {}
  void ResumeUploads(Uploads) override {}
  std::atomic<int> uploads{0};
};

class JsonRpcChannelStopping : public JsonRpcChannel {
 protected:
  void SetUp() override {
    JsonRpcChannel::SetUp();
    if (!g_remoteControl) return;
    EngineLinks links;
    links.reporter = &reporter_;
    g_remoteControl->SetLinks(links);
    std::lock_guard<std::mutex> lock(stopWindow.mutex);
    stopWindow.engine = g_remoteControl;
    stopWindow.reached = false;
    stopWindow.descriptions = 0;
  }
  void TearDown() override {
    // The stop releases a held description; the reporter is left alone after it.
    if (g_remoteControl) g_remoteControl->StopClients();
    {
      std::lock_guard<std::mutex> lock(stopWindow.mutex);
      stopWindow.engine = nullptr;
    }
    if (g_remoteControl) g_remoteControl->SetLinks(EngineLinks());
    JsonRpcChannel::TearDown();
  }
  HeldReporter reporter_;
};

}  // namespace

void receiver_internal::AfterTrackedThreadsJoined(RemoteControl& engine) {
  std::lock_guard<std::mutex> lock(stopWindow.mutex);
  if (&engine != stopWindow.engine) return;
  stopWindow.reached = true;
  stopWindow.changed.notify_all();
}

// The receiver's description reaches the engine as it stops: the network
// loop delivers it after StopClients has joined the tracked threads and
// before the loop has run out. It starts no upload, which nobody would join
// and which would read the reporter the program's end deletes right after.
TEST_F(JsonRpcChannelStopping, ADescriptionDeliveredWhileTheEngineStopsStartsNoUpload) {
  ASSERT_TRUE(RemoteControlApi::ConnectToProjector("127.0.0.1"));
  {
    std::unique_lock<std::mutex> lock(stopWindow.mutex);
    ASSERT_TRUE(stopWindow.changed.wait_for(lock, 30s, [] { return stopWindow.descriptions == 1; }))
        << "no device description came";
  }
  g_remoteControl->StopClients();
  {
    std::lock_guard<std::mutex> lock(stopWindow.mutex);
    EXPECT_TRUE(stopWindow.reached);
    stopWindow.engine = nullptr;
  }
  // The next stop joins whatever the first one left running.
  g_remoteControl->StopClients();
  EXPECT_EQ(reporter_.uploads.load(), 0) << "an upload started after StopClients had joined the tracked threads";
}

namespace {

// The engine with the program's reporter, connected to a receiver whose web
// root reads the sender's upload and never answers it.
class JsonRpcChannelUploading : public JsonRpcChannel {
 protected:
  void SetUp() override {
    webRootPort_ = webRoot_.port();
    JsonRpcChannel::SetUp();
    if (!g_remoteControl) return;
    EngineLinks links;
    links.reporter = &reporter_;
    g_remoteControl->SetLinks(links);
  }
  void TearDown() override {
    if (g_remoteControl) {
      g_remoteControl->StopClients();
      g_remoteControl->SetLinks(EngineLinks());
    }
    JsonRpcChannel::TearDown();
  }
  testsupport::SilentServer webRoot_;
  CloudInfo reporter_;
};

}  // namespace

// The receiver's description starts the application information upload on
// a tracked thread, which StopClients joins: the stop ends the upload that
// waits for the answer rather than waiting up to the stall limit, and the
// upload fails as a cancelled post. A later connection's upload still goes.
TEST_F(JsonRpcChannelUploading, StopClientsEndsTheApplicationInformationUploadThatWaits) {
  testsupport::LogCapture logs;
  Handshake();
  std::string request;
  ASSERT_TRUE(webRoot_.TakeRequest(&request)) << "no upload came";
  EXPECT_EQ(request, "POST /cgi-bin/upload.cgi HTTP/1.1");
  {
    testsupport::BackgroundCall stop([] { g_remoteControl->StopClients(); });
    EXPECT_TRUE(stop.Returned(10s)) << "StopClients waits for the upload";
  }
  EXPECT_TRUE(webRoot_.AllClosedByThePeer()) << "the upload's connection is still open";
  EXPECT_TRUE(logs.Contains("curl_easy_perform() failed: Operation was aborted by an application callback"))
      << ::testing::PrintToString(logs.Lines());

  ASSERT_TRUE(RemoteControlApi::ConnectToProjector("127.0.0.1"));
  EXPECT_TRUE(webRoot_.TakeRequest(&request)) << "the next connection's upload was ended too";
  EXPECT_EQ(request, "POST /cgi-bin/upload.cgi HTTP/1.1");
}
