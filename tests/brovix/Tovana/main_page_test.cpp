// The main page's native side with the real engines: page messages go in
// through the delegate as the page bridge hands them over, and what the page
// hears on the channel "main" (and the scripts and loads it is asked to run)
// is read from the main window's browser. Tests that search run in a private
// network namespace beside the fake receiver of tests/peers.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/property_tree/json_parser.hpp>

#include "OvScreen/OvScreenService.h"
#include "app/Engines.h"
#include "brovix/Tovana/UpdateCheck.h"
#include "brovix/Tovana/pages/MainPage.h"
#include "core/Preferences.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "fake_browser.h"
#include "gtk_test_util.h"
#include "jsonrpc_receiver.h"
#include "main_window_context.h"
#include "private_network.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"
#include "silent_server.h"
#include "test_support.h"
#include "wait_for.h"
#include "xvfb_display.h"

namespace {

using namespace std::chrono_literals;
using boost::property_tree::ptree;
using tovanatest::Context;
using tovanatest::FakeBrowser;
using tovanatest::ParkedLoop;

// A receiver whose name would end a script and start markup if it were ever
// written into one as it stands.
const char kHostileName[] = "Room \"</script><img src=x onerror=alert(1)>";
const std::string kAnnouncement =
    std::string("VEVEZURO:1:VENDOR=Tovana:FAMILY=TOVANA:TYPE=music:HOSTNAME=room1:SRCVERS=7:name=") + kHostileName;

// What the page hears, one text per message: the command and its
// arguments joined by '|'.
std::string Render(const CefRefPtr<CefProcessMessage>& message) {
  std::string text;
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  for (size_t i = 0; i < args->GetSize(); ++i) {
    if (i > 0) text += "|";
    switch (args->GetType(i)) {
      case VTYPE_STRING:
        text += args->GetString(i);
        break;
      case VTYPE_BOOL:
        text += args->GetBool(i) ? "true" : "false";
        break;
      case VTYPE_INT:
        text += std::to_string(args->GetInt(i));
        break;
      case VTYPE_DOUBLE:
        text += std::to_string(args->GetDouble(i));
        break;
      default:
        text += "?";
        break;
    }
  }
  return text;
}

std::string Json(const ptree& tree) {
  std::ostringstream out;
  boost::property_tree::write_json(out, tree, false);
  return out.str();
}

// The rows of an "updateList" text.
std::vector<ptree> Rows(const std::string& json) {
  ptree root;
  std::istringstream in(json);
  boost::property_tree::read_json(in, root);
  std::vector<ptree> rows;
  for (const auto& row : root.get_child("DeviceList")) rows.push_back(row.second);
  return rows;
}

// Wi-Fi for the page: the networks the test shows and what the page asked.
class RecordingWifi : public main::IWifiAccess {
 public:
  bool IsAvailable() override { return true; }
  int Scan() override { return 0; }
  int GetNetwork(std::map<std::wstring, main::WifiNetwork>* out) override {
    *out = networks;
    return 0;
  }
  std::string GetConnectedSsid() override { return std::string(); }
  int MakeProfileXml(const main::WifiNetwork&, const std::wstring&) override { return profileResult; }
  int Connect(const main::WifiNetwork& network) override {
    std::lock_guard<std::mutex> lock(mutex);
    joined.push_back(network.ssid);
    return 0;
  }
  void SetNotify(std::function<void(int, const std::wstring&)> sink) override { notify = std::move(sink); }

  std::map<std::wstring, main::WifiNetwork> networks;
  int profileResult = 0;
  std::mutex mutex;
  std::vector<std::string> joined;
  std::function<void(int, const std::wstring&)> notify;
};

class MainPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Preferences::GetInstance()->SetUtf8(false, L"TOVANA_PREFER.GA_FOR_APP", "0");
    browser_ = new FakeBrowser("http://tests/main.html");
    context_ = std::make_unique<Context>(browser_.get());
    // Never the machine's own Wi-Fi.
    main::SetWifiAccess(&wifi_);
  }
  void TearDown() override {
    // The page's listener goes first: it leaves the engines' listener lists
    // and joins its own threads (the connect wait asks the control engine),
    // so nothing of it runs when the engines end.
    page_ = nullptr;
    app::StopEngines();
    main::SetWifiAccess(nullptr);
    context_.reset();
  }
  void StartEngines() {
    app::EngineOptions options;
    options.searchPassInterval = 100ms;
    ASSERT_TRUE(app::StartEngines(options));
  }
  void OpenPage() { page_ = new main::ProcessMessageDelegate(); }
  // The engines beside a JSON-RPC receiver "Room" on loopback, announced.
  void StartBesideRoom(testsupport::JsonRpcReceiver& receiver) {
    const std::string announcement =
        "VEVEZURO:1:VENDOR=Tovana:FAMILY=TOVANA:TYPE=music:HOSTNAME=room1:name=Room:tovana.service.windows=8083FF";
    ASSERT_TRUE(receiver.Start(announcement));
    StartEngines();
    RemoteControlApi::Start(L"uid", true);
    g_remoteControl->GetProjectorManager().OnRemoteAnnounce(
        SenderEndpoint(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(receiver.port())),
        announcement);
  }

  // Hands a page message to the delegate as the page bridge does.
  bool Send(const std::string& json) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("main");
    message->GetArgumentList()->SetString(0, json);
    return page_->OnProcessMessageReceived(nullptr, browser_.get(), PID_RENDERER, message);
  }
  bool Send(const ptree& request) { return Send(Json(request)); }

  std::vector<std::string> Heard() const {
    std::vector<std::string> out;
    for (const auto& message : browser_->frame()->sent()) {
      EXPECT_EQ(message->GetName(), "main");
      out.push_back(Render(message));
    }
    return out;
  }
  size_t CountHeard(const std::string& text) const {
    const auto heard = Heard();
    return static_cast<size_t>(std::count(heard.begin(), heard.end(), text));
  }
  bool WaitToHear(const std::string& text, std::chrono::milliseconds limit = 60s) {
    return testsupport::WaitFor([&] { return CountHeard(text) > 0; }, limit);
  }
  // The latest device list the page heard.
  std::vector<ptree> LatestList() const {
    const auto heard = Heard();
    for (auto it = heard.rbegin(); it != heard.rend(); ++it)
      if (it->rfind("updateList|", 0) == 0) return Rows(it->substr(11));
    return {};
  }
  // Scans until the page lists a receiver with the name.
  bool Discover(const std::string& name) {
    return testsupport::WaitFor([&] {
      ptree scan;
      scan.put("id", "Scan");
      scan.put("time", 1);
      if (!Send(scan)) return false;
      return testsupport::WaitFor(
          [&] {
            for (const ptree& row : LatestList())
              if (row.get<std::string>("ssid") == name) return true;
            return false;
          },
          3s);
    });
  }
  static ptree ConnectRequest(const std::string& type, const std::string& ssid, const std::string& ip) {
    ptree request;
    request.put("id", "Connect");
    request.put("deviceType", type);
    request.put("ssid", ssid);
    request.put("ip", ip);
    return request;
  }
  bool ScriptRan(const std::string& part) const {
    for (const std::string& script : browser_->frame()->scripts())
      if (script.find(part) != std::string::npos) return true;
    return false;
  }

  // Acknowledges the errors the page shows until it has shown `text`.
  bool WaitToHearError(const std::string& text) {
    return testsupport::WaitFor(
        [&] {
          if (CountHeard(text) > 0) return true;
          Send(R"({"id": "checkQueueMsg"})");
          return false;
        },
        60s);
  }

  // The engines and the page connected to a JSON-RPC receiver whose theme
  // server (on its own address) takes the theme request and never answers;
  // returns once the download waits for it. The program is of the family
  // that uses themes.
  void ConnectToReceiverWithSilentTheme(testsupport::JsonRpcReceiver& receiver, testsupport::SilentServer& theme) {
    Preferences::GetInstance()->SetUtf8(false, L"Tovana.Family", "VIRAZAZOV");
    const std::string announcement =
        "VEVEZURO:1:VENDOR=Tovana:FAMILY=TOVANA:TYPE=music:HOSTNAME=themed:name=Themed:tovana.service.windows=8083FF";
    ASSERT_TRUE(receiver.Start(announcement));
    receiver.Command("reply common.get_service {\"common.theme_customization_http_server\": \"" + theme.Url("/theme") +
                     "\"}");
    StartEngines();
    RemoteControlApi::Start(L"uid", true);
    g_remoteControl->GetProjectorManager().OnRemoteAnnounce(
        SenderEndpoint(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(receiver.port())),
        announcement);
    OpenPage();
    ASSERT_TRUE(Send(ConnectRequest("music", "Themed", "127.0.0.1")));
    ASSERT_NE(receiver.WaitFor("KEY "), "") << "the sender never described itself";
    receiver.Command(
        "rpc {\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"common.assign_role\",\"params\":{\"role\":\"host\"}}");
    ASSERT_TRUE(theme.TakeRequest()) << "no theme download\n" << ::testing::PrintToString(Heard());
  }

  // The engines, the page and the fake receiver at `port`, listed on the page.
  void OpenPageBesideReceiver(testsupport::FakeReceiver& fake, int port) {
    ASSERT_TRUE(fake.Start(port, kAnnouncement));
    StartEngines();
    OpenPage();
    ASSERT_TRUE(Discover(kHostileName)) << ::testing::PrintToString(Heard());
  }

  ParkedLoop loop_;
  RecordingWifi wifi_;
  CefRefPtr<FakeBrowser> browser_;
  std::unique_ptr<Context> context_;
  CefRefPtr<main::ProcessMessageDelegate> page_;
};

// Scan lists the receiver with its name as data; Connect opens the control
// channel, the page hears "connectedToProjector" and the services; a reset
// channel is shown as "Device disconnect".
TEST_F(MainPageTest, ScanListsConnectReachesAndResetDisconnects) {
  if (!testsupport::InPrivateNetwork(testsupport::kBroadcastOnLoopback)) return;
  testsupport::FakeReceiver fake;
  ASSERT_NO_FATAL_FAILURE(OpenPageBesideReceiver(fake, 47101));
  ASSERT_TRUE(Send(R"({"id": "load"})"));
  EXPECT_EQ(CountHeard("refresh"), 1u) << "no receiver connected: the page is asked to scan";
  const std::vector<ptree> rows = LatestList();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get<std::string>("deviceType"), "music");
  EXPECT_EQ(rows[0].get<std::string>("ip"), "127.0.0.1");
  EXPECT_EQ(rows[0].get<std::string>("srcver"), "7");
  EXPECT_EQ(rows[0].get<std::string>("connectType"), "true");
  EXPECT_EQ(rows[0].get<std::string>("currentDevice"), "false");
  // A finished search asks the page for the next one.
  EXPECT_TRUE(testsupport::WaitFor([&] {
    return ScriptRan("app.sendMessage(\"main\", [\"{\\\"id\\\":\\\"Scan\\\"}\"]);");
  })) << ::testing::PrintToString(browser_->frame()->scripts());

  ASSERT_TRUE(Send(ConnectRequest("music", kHostileName, "127.0.0.1")));
  EXPECT_TRUE(WaitToHear("connecting|true"));
  EXPECT_NE(fake.WaitFor("CONNECTED", 60s), "");
  ASSERT_TRUE(WaitToHear("connectedToProjector")) << ::testing::PrintToString(Heard());
  // The announced services (83FF: video, music and setting) close the
  // connecting dialog and reach the page.
  ASSERT_TRUE(WaitToHear("connecting|false"));
  EXPECT_TRUE(WaitToHear("setService|true|true|true"));
  EXPECT_TRUE(ScriptRan("\\\"CheckAutoMirror\\\"")) << "no pending request: the host-control page checks auto mirror";

  // The page answers "connectedToProjector" with "OnConnected": the list again,
  // the connected receiver first.
  ASSERT_TRUE(Send(R"({"id": "OnConnected"})"));
  const std::vector<ptree> connected = LatestList();
  ASSERT_FALSE(connected.empty());
  EXPECT_EQ(connected[0].get<std::string>("ssid"), kHostileName);
  EXPECT_EQ(connected[0].get<std::string>("currentDevice"), "true");
  EXPECT_EQ(connected[0].get<std::string>("index"), "0");

  // Connecting to the connected receiver again starts nothing.
  ASSERT_TRUE(Send(ConnectRequest("music", kHostileName, "127.0.0.1")));
  EXPECT_EQ(CountHeard("scan_completed"), 1u);
  EXPECT_EQ(CountHeard("connecting|true"), 1u);

  fake.Command("reset");
  EXPECT_TRUE(WaitToHear("error|Device disconnect|false")) << ::testing::PrintToString(Heard());
  EXPECT_TRUE(RemoteControlApi::GetProjectorList().empty()) << "the device table starts again";
}

// The page's Disconnect closes the control channel the receiver sees end,
// and the list comes again with no receiver connected and no error shown.
TEST_F(MainPageTest, DisconnectClosesTheChannelAndListsNoCurrentReceiver) {
  if (!testsupport::InPrivateNetwork(testsupport::kBroadcastOnLoopback)) return;
  testsupport::FakeReceiver fake;
  ASSERT_NO_FATAL_FAILURE(OpenPageBesideReceiver(fake, 47103));
  ASSERT_TRUE(Send(ConnectRequest("music", kHostileName, "127.0.0.1")));
  EXPECT_NE(fake.WaitFor("CONNECTED", 60s), "");
  ASSERT_TRUE(WaitToHear("connecting|false")) << ::testing::PrintToString(Heard());

  ASSERT_TRUE(Send(R"({"id": "disconnect", "ip": "127.0.0.1", "deviceType": "music", "ssid": "", "allowed": false})"));
  EXPECT_NE(fake.WaitFor("EOF", 60s), "") << "the receiver never saw the channel close";
  EXPECT_FALSE(RemoteControlApi::IsConnected());
  for (const ptree& row : LatestList()) EXPECT_EQ(row.get<std::string>("currentDevice"), "false");
  EXPECT_EQ(CountHeard("error|Device disconnect|false"), 0u) << "a chosen end is no lost link";
}

// The connect's wait looks for the connection once a second: one made and
// ended by the user between two looks was made all the same, and is no failed
// connect. The receiver takes the sender on only when the test has it do so,
// after the wait's first look. A later connect to a receiver that refuses the
// channel does fail; its wait began after the first one's, so by its failure
// the first wait has ended too.
TEST_F(MainPageTest, AConnectionEndedBetweenTheWaitsLooksIsNoFailedConnect) {
  if (!testsupport::InPrivateNetwork(testsupport::kBroadcastOnLoopback)) return;
  testsupport::LogCapture log;
  testsupport::JsonRpcReceiver receiver;
  ASSERT_NO_FATAL_FAILURE(StartBesideRoom(receiver));
  // Nothing listens there.
  g_remoteControl->GetProjectorManager().OnRemoteAnnounce(
      SenderEndpoint(boost::asio::ip::make_address_v4("127.0.0.2"),
                     static_cast<unsigned short>(testsupport::FreeTcpPort())),
      "VEVEZURO:1:VENDOR=Tovana:FAMILY=TOVANA:TYPE=music:HOSTNAME=room2:name=Other");
  OpenPage();

  ASSERT_TRUE(Send(ConnectRequest("music", "Room", "127.0.0.1")));
  ASSERT_NE(receiver.WaitFor("KEY "), "") << "the sender never described itself";
  receiver.Command(
      "rpc {\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"common.assign_role\",\"params\":{\"role\":\"host\"}}");
  ASSERT_TRUE(WaitToHear("connectedToProjector")) << ::testing::PrintToString(Heard());
  ASSERT_TRUE(
      Send(R"({"id": "disconnect", "ip": "127.0.0.1", "deviceType": "music", "ssid": "Room", "allowed": false})"));
  ASSERT_TRUE(receiver.WaitForEnd()) << "the receiver never saw the channel close";

  ASSERT_TRUE(Send(ConnectRequest("music", "Other", "127.0.0.2")));
  ASSERT_TRUE(testsupport::WaitFor([&] { return log.Contains("Connect failed to: Other - 127.0.0.2"); }, 60s))
      << ::testing::PrintToString(log.Lines());
  EXPECT_FALSE(log.Contains("Connect failed to: Room - 127.0.0.1"))
      << "the connection made and ended was taken for a failed connect";
}

// A connect while the last session's end waits on a screen-share receiver
// that holds its answers: the page's message returns at once, the session's
// end reaches that receiver and the connect follows it, from the hub's
// worker. The receiver answers only once the message has returned.
TEST_F(MainPageTest, TheConnectAfterTheLastSessionsEndLeavesTheUiThreadAtOnce) {
  if (!testsupport::InPrivateNetwork(testsupport::kBroadcastOnLoopback)) return;
  testsupport::PeerProcess screen;
  ASSERT_TRUE(
      screen.Start({"python3", testsupport::PeersDir() + "/screen_receiver.py", "--address", "127.0.0.5"}, "READY "));
  testsupport::JsonRpcReceiver receiver;
  ASSERT_NO_FATAL_FAILURE(StartBesideRoom(receiver));
  // The screen-share session the connect ends.
  ServiceRecord record;
  record.m_address = 0x7F000005;
  record.m_port = static_cast<uint16_t>(std::stoi(screen.ready_line().substr(6)));
  record.m_secondAddress = "127.0.0.1";
  OvScreenService::GetInstance()->GetScreenTX()->SetDevice(record);
  OpenPage();
  ASSERT_TRUE(screen.Send("hold\n"));
  ASSERT_NE(screen.WaitForLine("HOLD"), "");

  ASSERT_TRUE(Send(ConnectRequest("music", "Room", "127.0.0.1")));
  ASSERT_NE(screen.WaitForLine("REQ "), "") << "the session's end never reached the screen-share receiver";
  ASSERT_TRUE(screen.Send("release\n"));
  EXPECT_EQ(screen.WaitForLine("DONE "), "DONE stop_display answered") << "the page's message waited for the receiver";
  EXPECT_NE(screen.WaitForLine("DONE disconnect answered"), "");
  ASSERT_NE(receiver.WaitFor("KEY "), "") << "the connect did not follow the session's end";
}

// A receiver that does not take the control channel: the 10-second wait ends
// in "error.disconnect" and the list is sent again, empty.
TEST_F(MainPageTest, ASilentReceiverEndsTheWaitWithAnError) {
  if (!testsupport::InPrivateNetwork(testsupport::kBroadcastOnLoopback)) return;
  testsupport::FakeReceiver fake;
  ASSERT_NO_FATAL_FAILURE(OpenPageBesideReceiver(fake, 47102));
  fake.Stop();
  const size_t listsBefore = Heard().size() + 2;  // "connecting" and "error" come first

  ASSERT_TRUE(Send(ConnectRequest("music", kHostileName, "127.0.0.1")));
  EXPECT_TRUE(WaitToHear("connecting|true"));
  ASSERT_TRUE(WaitToHear("error|error.disconnect|true")) << ::testing::PrintToString(Heard());
  EXPECT_FALSE(RemoteControlApi::IsConnected());
  EXPECT_TRUE(testsupport::WaitFor([&] { return Heard().size() > listsBefore && LatestList().empty(); }))
      << "the device table is cleared after a failed connect";
  EXPECT_EQ(CountHeard("connectedToProjector"), 0u);
}

// The theme download runs on the control engine's loop, which also serves
// every window's search: while the receiver's theme server holds the
// request, a second receiver is found and listed all the same.
TEST_F(MainPageTest, ASecondReceiverIsListedWhileTheThemeServerHolds) {
  if (!testsupport::InPrivateNetwork(testsupport::kBroadcastOnLoopback)) return;
  testsupport::SilentServer theme;
  testsupport::JsonRpcReceiver receiver;
  ASSERT_NO_FATAL_FAILURE(ConnectToReceiverWithSilentTheme(receiver, theme));
  testsupport::FakeReceiver second;
  // Of the program's family, reached over the user's network.
  ASSERT_TRUE(second.Start(
      47104,
      "VEVEZURO:1:VENDOR=Tovana:FAMILY=VIRAZAZOV:TYPE=music:HOSTNAME=room2:name=Second:tovana.service.windows=200000",
      "127.0.0.2"));
  EXPECT_TRUE(Discover("Second")) << ::testing::PrintToString(Heard());
  Preferences::GetInstance()->SetUtf8(false, L"Tovana.Family", "");
}

// The user's Disconnect and the window's close each end a theme download
// under way at once, though the server holds its request: the download's
// own limit does not have to run out first.
TEST_F(MainPageTest, DisconnectAndWindowCloseEndTheThemeDownloadAtOnce) {
  if (!testsupport::InPrivateNetwork(testsupport::kBroadcastOnLoopback)) return;
  const struct {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"Disconnect",
       [this] {
         ASSERT_TRUE(Send(
             R"({"id": "disconnect", "ip": "127.0.0.1", "deviceType": "music", "ssid": "Themed", "allowed": false})"));
       }},
      {"window close", [this] { page_ = nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::LogCapture log;
    testsupport::SilentServer theme;
    testsupport::JsonRpcReceiver receiver;
    ASSERT_NO_FATAL_FAILURE(ConnectToReceiverWithSilentTheme(receiver, theme));
    ASSERT_NO_FATAL_FAILURE(c.act());
    EXPECT_TRUE(testsupport::WaitFor([&] { return log.Contains("theme download stopped"); }))
        << ::testing::PrintToString(log.Lines());
    EXPECT_FALSE(log.Contains("theme download ended at its limit")) << ::testing::PrintToString(log.Lines());
    page_ = nullptr;
    app::StopEngines();
    Preferences::GetInstance()->SetUtf8(false, L"Tovana.Family", "");
  }
}

// Requests for one receiver: the connected one needs the host's permission
// first (except its setting page); another one is connected to first and the
// request waits for the connection.
TEST_F(MainPageTest, QueuedRequestsAskPermissionOrConnectFirst) {
  if (!testsupport::InPrivateNetwork(testsupport::kBroadcastOnLoopback)) return;
  testsupport::FakeReceiver fake;
  ASSERT_NO_FATAL_FAILURE(OpenPageBesideReceiver(fake, 47103));
  ASSERT_TRUE(Send(ConnectRequest("music", kHostileName, "127.0.0.1")));
  ASSERT_TRUE(WaitToHear("setService|true|true|true")) << ::testing::PrintToString(Heard());

  // The connected receiver without "allowed": the host-control page asks.
  ASSERT_TRUE(Send(R"({"id": "mirror", "ip": "127.0.0.1", "allowed": false, "ssid": "", "deviceType": ""})"));
  EXPECT_TRUE(ScriptRan(R"(app.sendMessage("HostControl", ["{\"id\":\"RequestStream\",\"method\":\"mirror\"}"]);)"))
      << ::testing::PrintToString(browser_->frame()->scripts());
  EXPECT_EQ(main::g_castMode.load(), 0) << "nothing cast before the host allowed it";
  // With "allowed" the request runs.
  ASSERT_TRUE(Send(R"({"id": "mirror", "ip": "127.0.0.1", "allowed": true})"));
  EXPECT_EQ(main::g_castMode.load(), 1);
  ASSERT_TRUE(Send(R"({"id": "off", "ip": "", "allowed": false})"));
  EXPECT_EQ(main::g_castMode.load(), 0);
  // The setting page needs no permission (the receiver offers "setting").
  ASSERT_TRUE(Send(R"({"id": "setting", "ip": "127.0.0.1"})"));
  EXPECT_EQ(browser_->frame()->loads(), std::vector<std::string>{"http://tests/setting.html"});
  // A request without the receiver's address is not handled.
  EXPECT_FALSE(Send(R"({"id": "video", "allowed": true})"));

  // Another receiver: the request waits while the page connects to it.
  ASSERT_TRUE(Send(R"({"id": "video", "ip": "127.0.0.9", "ssid": "Other", "deviceType": "music", "allowed": false})"));
  EXPECT_EQ(CountHeard("waitAnime"), 1u);
  EXPECT_EQ(page_->listener().PendingAction(), "video");
  EXPECT_TRUE(WaitToHearError("error|error.disconnect|true")) << "an unknown receiver fails at once";
}

// Wi-Fi networks that are a receiver's access point are listed ("Wifi_music"
// for the '#' form), and a "Wifi_music" row joins its network like a "Wifi"
// row instead of connecting to the address "Wifi".
TEST_F(MainPageTest, WifiMusicRowsAreWifiRows) {
  RecordingWifi& wifi = wifi_;
  const auto network = [](const std::string& ssid, bool secured, bool profile) {
    main::WifiNetwork n;
    n.ssid = ssid;
    n.secured = secured;
    n.hasProfile = profile;
    return n;
  };
  wifi.networks = {{L"Cast#0123ABCD", network("Cast#0123ABCD", true, false)},
                   {L"Home-89abcdef", network("Home-89abcdef", true, true)},
                   {L"Plain net", network("Plain net", false, false)}};
  OpenPage();
  page_->listener().UpdateDeviceList();
  const std::vector<ptree> rows = LatestList();
  ASSERT_EQ(rows.size(), 2u) << ::testing::PrintToString(Heard());
  EXPECT_EQ(rows[0].get<std::string>("ssid"), "Cast#0123ABCD");
  EXPECT_EQ(rows[0].get<std::string>("deviceType"), "Wifi_music");
  EXPECT_EQ(rows[0].get<std::string>("password"), "true") << "secured and no profile";
  EXPECT_EQ(rows[0].get<std::string>("ip"), "Wifi");
  EXPECT_EQ(rows[1].get<std::string>("deviceType"), "Wifi");
  EXPECT_EQ(rows[1].get<std::string>("password"), "false") << "a profile holds its key";

  for (const char* type : {"Wifi_music", "wifi"}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(Send(ConnectRequest(type, "Cast#0123ABCD", "Wifi")));
  }
  EXPECT_EQ(wifi.joined, (std::vector<std::string>{"Cast#0123ABCD", "Cast#0123ABCD"}));
  EXPECT_NE(page_->listener().m_modeFlags.load() & main::kModeJoiningReceiverWifi, 0u);
  EXPECT_EQ(page_->listener().JoiningSsid(), "Cast#0123ABCD");
  EXPECT_EQ(CountHeard("connecting|true"), 0u) << "no receiver connection was started";
}

// Errors reach the page one at a time, in order: the next one only after the
// page acknowledged the one it shows.
TEST_F(MainPageTest, ErrorsAreShownOneAtATime) {
  RecordingWifi& wifi = wifi_;
  wifi.profileResult = -6;
  OpenPage();
  ASSERT_TRUE(Send(R"({"id": "setDevice"})"));  // no receiver offers a setting page
  ASSERT_TRUE(Send(R"({"id": "ConnectByPwd", "ssid": "Cast#0123ABCD", "password": "wrong"})"));
  ASSERT_TRUE(wifi.notify) << "the page's sink is handed over once Wi-Fi is used";
  wifi.notify(-1, L"The network key does not match");
  const std::vector<std::string> errors = {"error|error.funcNotSupport|true", "error|error.invaildPassword|true",
                                           "error|The network key does not match|false"};
  const auto shown = [&] {
    std::vector<std::string> out;
    for (const std::string& text : Heard())
      if (text.rfind("error|", 0) == 0) out.push_back(text);
    return out;
  };
  EXPECT_EQ(shown(), std::vector<std::string>(errors.begin(), errors.begin() + 1));
  EXPECT_EQ(CountHeard("clearlist"), 1u) << "a failed join empties the page's list";
  for (size_t acknowledged = 1; acknowledged <= errors.size(); ++acknowledged) {
    ASSERT_TRUE(Send(R"({"id": "checkQueueMsg"})"));
    const size_t expected = std::min(acknowledged + 1, errors.size());
    EXPECT_EQ(shown(), std::vector<std::string>(errors.begin(), errors.begin() + expected));
  }
}

// An appcast listing one release of the version given.
std::string Appcast(const std::string& version) {
  return "<?xml version=\"1.0\"?><rss version=\"2.0\" "
         "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item><title>Tovana " +
         version + "</title><sparkle:version>" + version + "</sparkle:version></item></channel></rss>";
}

// The shown message dialog's text and secondary text joined by '|'; "" when
// none is shown. The dialog is closed.
std::string TakeMessageDialog() {
  std::string text;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l && text.empty(); l = l->next) {
    if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    gchar* primary = nullptr;
    gchar* secondary = nullptr;
    g_object_get(l->data, "text", &primary, "secondary-text", &secondary, nullptr);
    text = std::string(primary ? primary : "") + "|" + (secondary ? secondary : "");
    g_free(primary);
    g_free(secondary);
    gtk_widget_destroy(GTK_WIDGET(l->data));
  }
  g_list_free(windows);
  return text;
}

// "upgrade" checks the feed at the update address whatever the switches say
// and shows every outcome; the start-up check shows only a newer release.
TEST_F(MainPageTest, UpgradeShowsEveryOutcomeOfTheUpdateCheck) {
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  testsupport::TempDir root;
  testsupport::PeerProcess server;
  ASSERT_TRUE(server.Start(
      {"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", root.path(), "0"}, "Serving HTTP"));
  const std::string line = server.ready_line();
  const size_t at = line.find("port ") + 5;
  Preferences::GetInstance()->SetUtf8(false, L"Servers.WebSite",
                                      "http://127.0.0.1:" + line.substr(at, line.find(' ', at) - at) + "/");
  const std::string current = SysInfo::GetFileVersion();
  testsupport::WriteFile(root.File("newer.xml"), Appcast("999.1"));
  testsupport::WriteFile(root.File("same.xml"), Appcast(current));
  OpenPage();
  const struct {
    const char* feed;
    std::string shown;
  } cases[] = {
      {"newer.xml", "A new version of Tovana is available|Version 999.1 (Tovana 999.1). You have " + current + "."},
      {"same.xml", "Tovana is up to date|You have " + current + ", the newest version available."},
      {"missing.xml", "The update check failed|The list of releases could not be read. Try again later."},
  };
  for (const auto& c : cases) {
    Preferences::GetInstance()->SetUtf8(false, L"Tovana.UpdateUrl", c.feed);
    ASSERT_TRUE(Send(R"({"id": "upgrade"})"));
    std::string shown;
    EXPECT_TRUE(testsupport::RunMainContextUntil([&] { return !(shown = TakeMessageDialog()).empty(); })) << c.feed;
    EXPECT_EQ(shown, c.shown) << c.feed;
  }
  // The start-up check keeps quiet unless there is something new (the rest
  // goes to the log). The program's end stops a check; this one has ended.
  for (const auto& c : cases) {
    Preferences::GetInstance()->SetUtf8(false, L"Tovana.UpdateUrl", c.feed);
    testsupport::LogCapture log;
    tovana::StartUpdateCheck(nullptr);
    EXPECT_TRUE(testsupport::WaitFor([&] { return log.Contains("update check: "); })) << c.feed;
    tovana::StopUpdateCheck();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(TakeMessageDialog(), c.feed == std::string("newer.xml") ? cases[0].shown : "") << c.feed;
  }
}

TEST(MainPageRules, ReceiversAccessPointsAndAddresses) {
  Preferences* preferences = Preferences::GetInstance();
  preferences->SetUtf8(false, L"Tovana.Family", "TOVANA");
  preferences->SetUtf8(false, L"Tovana.VendorId", "");
  const struct {
    const char* ssid;
    bool receiver;
  } ssids[] = {{"Cast#0123abCD", true}, {"Cast-89ABCDEF", true}, {"Cast_89ABCDEF", false},
               {"Cast#0123abC", false}, {"#0123ABCD", false},    {"", false}};
  for (const auto& c : ssids) EXPECT_EQ(main::IsReceiverSsid(Utf8ToWide(c.ssid)), c.receiver) << c.ssid;
  preferences->SetUtf8(false, L"Tovana.VendorId", R"({"ID": ["cast"]})");
  EXPECT_TRUE(main::IsReceiverSsid(L"MyCAST-0123ABCD")) << "a listed name part in another letter case";
  EXPECT_FALSE(main::IsReceiverSsid(L"Other-0123ABCD"));
  preferences->SetUtf8(false, L"Tovana.VendorId", "not json");
  EXPECT_FALSE(main::IsReceiverSsid(L"Cast-0123ABCD"));
  preferences->SetUtf8(false, L"Tovana.VendorId", R"({"ID": ["cast", )" + std::string(100000, '[') + "]}");
  EXPECT_FALSE(main::IsReceiverSsid(L"Cast-0123ABCD"));
  preferences->SetUtf8(false, L"Tovana.VendorId", "");
  preferences->SetUtf8(false, L"Tovana.Family", "VIRAZAZOV");
  EXPECT_TRUE(main::IsReceiverSsid(L"Cast_0123ABCD"));
  EXPECT_FALSE(main::IsReceiverSsid(L"Cast-0123ABCD"));
  preferences->SetUtf8(false, L"Tovana.Family", "TOVANA");

  EXPECT_TRUE(main::IsDefaultApAddress("192.168.203.1"));
  EXPECT_TRUE(main::IsDefaultApAddress("192.168.168.1"));
  EXPECT_FALSE(main::IsDefaultApAddress("192.168.203.10"));
  EXPECT_TRUE(main::HasHostSuffix("box-a1b2c3"));
  EXPECT_TRUE(main::HasHostSuffix("box-a1b2c3-lan"));
  EXPECT_FALSE(main::HasHostSuffix("box-a1b2c"));
  EXPECT_TRUE(main::HasAccessPointSuffix("Cast#0123ABCD"));
  EXPECT_FALSE(main::HasAccessPointSuffix("Cast-0123ABCD"));
  EXPECT_EQ(main::ListDeviceType("DONGLE"), "DONGLE");
  EXPECT_EQ(main::ListDeviceType("dongle-win"), "wire");
  EXPECT_EQ(main::ListDeviceType("fridge"), "Wifi");
}

// The list's order: the connected receiver, wired adapters, the preferred
// receiver, the others, the networks; indexes count every receiver entry.
TEST(MainPageRules, DeviceListOrder) {
  CefRefPtr<main::ProcessMessageDelegate> page = new main::ProcessMessageDelegate();
  const auto entry = [](const char* name, const char* type) {
    main::DeviceEntry e;
    e.name = name;
    e.type = type;
    e.address = std::string("10.0.0.") + name[0];
    return e;
  };
  ptree root;
  page->listener().BuildDeviceList(root, {entry("A", "music"), entry("B", "wire"), entry("C", "lite")}, {});
  std::vector<std::string> order;
  for (const auto& row : root.get_child("DeviceList"))
    order.push_back(row.second.get<std::string>("ssid") + row.second.get<std::string>("index"));
  EXPECT_EQ(order, (std::vector<std::string>{"B1", "A3", "C5"}));
}

}  // namespace
