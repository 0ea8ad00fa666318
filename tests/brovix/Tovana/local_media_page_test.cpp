// The local media page end to end: the real page in WebKit under a private
// Xvfb, the program's engines, and the fake screen-share receiver on a
// loopback address of its own. A clip FFmpeg made is added through the
// page's file dialog and played: the receiver is told its URL, fetches it
// from the sender's media-file server and ffprobe reads what arrived. The
// page's buttons pause, seek, go to the next item and stop the receiver's
// player by its JSON-RPC calls; with every item deleted, Play sends nothing.
#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <functional>
#include <sstream>

#include "OvScreen/OvScreenService.h"
#include "app/Engines.h"
#include "brovix/Tovana/pages/LocalMediaPage.h"
#include "core/Preferences.h"
#include "local_media_support.h"
#include "page_test_kit.h"
#include "receiver/BonjourImp.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"
#include "session/DisplayCoreApi.h"
#include "session/OvDisplayCore.h"
#include "test_support.h"
#include "xvfb_display.h"

namespace {

using namespace std::chrono_literals;

constexpr char kReceiverAddress[] = "127.0.0.5";
constexpr uint32_t kReceiverAddressValue = 0x7F000005;

localmedia::PageServices* g_services = nullptr;
void LocalMediaOnly(TovanaClientHandler::ProcessMessageDelegateSet& set) {
  localmedia::CreateProcessMessageDelegates(set, *g_services);
}

// The product's handler with the local media page's delegate alone; it
// notes the values the page reports for the test's questions.
class Handler : public TovanaClientHandler {
 public:
  Handler(Delegate* delegate, const std::string& url) : TovanaClientHandler(delegate, url, &LocalMediaOnly) {}
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() == "probe") probes.push_back(message->GetArgumentList()->GetString(0));
    return TovanaClientHandler::OnProcessMessageReceived(browser, frame, source, message);
  }
  std::vector<std::string> probes;
};

// One JSON-RPC call the receiver saw.
struct Call {
  std::string method;
  Json::Value params;
};

class LocalMediaPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    ASSERT_TRUE(testsupport::HaveProgram("ffmpeg") && testsupport::HaveProgram("ffprobe"));
    ASSERT_TRUE(receiver_.Start({"python3", testsupport::PeersDir() + "/screen_receiver.py", "--address",
                                 kReceiverAddress, "--fetch-dir", dir_.path()},
                                "READY"));
    port_ = std::stoi(receiver_.ready_line().substr(6));
    // No browse reaches a daemon, and the receiver's app-info report goes to
    // the fake, never to the web.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_.File("no-bus")).c_str(), 1);
    Preferences::GetInstance()->SetUtf8(
        false, ScreenTX::kAppInfoUrlSetting,
        std::string("http://") + kReceiverAddress + ":" + std::to_string(port_) + "/appinfo_rx.php?dongle=");
    ASSERT_TRUE(app::StartEngines());
    ASSERT_TRUE(DisplayCoreApi::Init(0));
  }
  void TearDown() override {
    if (browser_) {
      // The page's end unregisters the delegate from the engines.
      browser_->GetMainFrame()->ExecuteJavaScript("app.sendMessage('localmedia', [JSON.stringify({id: 'unload'})]);",
                                                  "", 0);
      RunUntil([] { return g_displayCore->Media().Listeners().empty(); });
      browser_->GetHost()->CloseBrowser(true);
      browser_ = nullptr;
    }
    if (handler_) handler_->DetachDelegate();
    layer_.Stop([this] { handler_ = nullptr; });
    g_services = nullptr;
    app::StopEngines();
  }

  std::string Clip(const std::string& name, const char* source) {
    const std::string path = dir_.File(name);
    const auto made = testsupport::RunProcess(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-c:v", "mpeg4", "-t", "1", path});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return path;
  }

  // The receiver as the control engine holds a screen-share receiver that
  // its browse reported and it connected: the record in its list, the
  // screen-share client connected, the record current.
  void ConnectReceiver() {
    ServiceRecord record;
    record.m_address = kReceiverAddressValue;
    record.m_port = static_cast<uint16_t>(port_);
    record.m_interface = 1;
    record.m_name = "Test Receiver";
    record.m_secondAddress = "127.0.0.1";
    record.m_txt = {{"srcvers", "20151019"}, {"deviceid", "D1"}};
    ProjectorManager& receivers = g_remoteControl->GetProjectorManager();
    receivers.AddBonjourDevice(0, &record);
    DisplayCoreApi::SetSessionKind(OvDisplayCore::kScreenShareSession);
    ScreenTX* client = OvScreenService::GetInstance()->GetScreenTX();
    client->SetDevice(record);
    ASSERT_EQ(client->Connect(), 0);
    std::string name;
    bool screenShare = false;
    ASSERT_TRUE(receivers.SetupProjector(kReceiverAddress, &name, &screenShare));
    ASSERT_TRUE(screenShare);
    receivers.UseCurrentRecord();
    receivers.SetWireMode();
    ASSERT_TRUE(RemoteControlApi::IsConnected());
  }

  void OpenPage() {
    ASSERT_TRUE(layer_.Start());
    services_.chooser = chooser_;
    services_.mainBrowser = [this] { return browser_; };
    g_services = &services_;
    const std::string url = "http://tests/localmedia.html?function=video";
    handler_ = new Handler(&window_, url);
    browser_ = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler_.get(), url, CefBrowserSettings());
    ASSERT_TRUE(browser_);
  }

  // Runs the main loop until `done` or the time is up, reading what the
  // receiver reports meanwhile.
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    return pagetest::RunUntil(done, limit, [this] {
      for (std::string line; !(line = receiver_.WaitForLine("", 2ms)).empty();) Note(line);
    });
  }
  void Note(const std::string& line) {
    if (line.rfind("FETCHED ", 0) == 0) fetched_.push_back(line.substr(8));
    if (line.rfind("REQ ", 0) != 0) return;
    Json::Value entry, body;
    Json::Reader reader;
    if (!reader.parse(line.substr(4), entry) || !reader.parse(entry["body"].asString(), body)) return;
    calls_.push_back({body["method"].asString(), body["params"]});
  }
  // The next call of that method after those already taken; method "" when none came.
  Call NextCall(const std::string& method) {
    return NextCallThat([&](const Call& call) { return call.method == method; });
  }
  // The next call of any method but the heartbeat, which the receiver's
  // client sends on its own every few seconds.
  Call NextCall() {
    return NextCallThat([](const Call& call) { return call.method != "heartbeat"; });
  }
  // The next call `wanted` picks, passing over the others.
  Call NextCallThat(const std::function<bool(const Call&)>& wanted) {
    Call found;
    RunUntil([&] {
      for (; taken_ < calls_.size(); ++taken_) {
        if (wanted(calls_[taken_])) {
          found = calls_[taken_++];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The next fetch the receiver's player made: status, bytes and its file.
  std::vector<std::string> NextFetch() {
    if (!RunUntil([&] { return fetches_taken_ < fetched_.size(); })) return {};
    std::istringstream words(fetched_[fetches_taken_++]);
    std::vector<std::string> parts(3);
    words >> parts[0] >> parts[1];
    std::getline(words >> std::ws, parts[2]);
    return parts;
  }
  // The window closes with the page on it: the browser, its handler and
  // the handler's delegates go, without the page's "unload".
  void CloseWindow() {
    browser_->GetHost()->CloseBrowser(true);
    browser_ = nullptr;
    handler_->DetachDelegate();
    layer_.Stop([this] { handler_ = nullptr; });
  }
  void Run(const std::string& script) { browser_->GetMainFrame()->ExecuteJavaScript(script, "", 0); }
  // A page expression's value as text, reported by the page itself.
  std::string Evaluate(const std::string& expression) {
    const size_t before = handler_->probes.size();
    Run("app.sendMessage('probe', [String(" + expression + ")]);");
    if (!RunUntil([&] { return handler_->probes.size() > before; }, 20s)) return "<no answer>";
    return handler_->probes.back();
  }

  testsupport::XvfbDisplay display_;
  testsupport::TempDir dir_;
  testsupport::PeerProcess receiver_;
  int port_ = 0;
  std::shared_ptr<localmediatest::PathChooser> chooser_ = std::make_shared<localmediatest::PathChooser>();
  localmedia::PageServices services_;
  pagetest::BrowserLayer layer_;
  pagetest::NoWindow window_;
  CefRefPtr<Handler> handler_;
  CefRefPtr<CefBrowser> browser_;
  std::vector<Call> calls_;
  size_t taken_ = 0;
  std::vector<std::string> fetched_;
  size_t fetches_taken_ = 0;
};

TEST_F(LocalMediaPage, ClipAddedThroughThePagePlaysOnTheReceiver) {
  // A name with markup in it, shown as text.
  const std::string first = Clip("clip <img src=x onerror=alert(1)>.mp4", "testsrc=size=160x120:rate=10");
  const std::string second = Clip("two.mp4", "testsrc2=size=176x144:rate=10");
  ConnectReceiver();

  // The stored list is empty: the page's load opens the dialog, which hands
  // over the clip; the one item plays at once.
  chooser_->paths.push_back(first);
  OpenPage();
  const Call play = NextCall("play");
  ASSERT_EQ(play.method, "play");
  const std::string url = play.params["url"].asString();
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  EXPECT_NE(url.find("/SendMediaFile/"), std::string::npos) << url;
  const std::vector<std::string> fetch = NextFetch();
  ASSERT_EQ(fetch.size(), 3u) << "the receiver fetched nothing";
  EXPECT_EQ(fetch[0], "200") << url;
  EXPECT_EQ(testsupport::ReadFile(fetch[2]), testsupport::ReadFile(first)) << "the receiver got other bytes";
  const auto probe = testsupport::RunProcess(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", fetch[2]});
  EXPECT_EQ(probe.out, "mpeg4,160,120\n") << probe.err;

  EXPECT_EQ(Evaluate("$('#playlist li').length"), "1");
  EXPECT_EQ(Evaluate("$('#playlist .localmedia-item-title').text()"), "clip <img src=x onerror=alert(1)>.mp4");
  EXPECT_EQ(Evaluate("$('#playlist img').length"), "0") << "a file name became markup";
  EXPECT_EQ(Evaluate("$('#receiver-name').text()"), "Test Receiver");
  EXPECT_EQ(Evaluate("$('#play').hasClass('on')"), "true");

  // Pause, then seek with the time slider.
  Run("$('#play').click();");
  EXPECT_EQ(NextCall("pause").method, "pause");
  Run("$('#time-slider').attr('max', 100).val(42).trigger('change');");
  const Call seek = NextCall("seek");
  ASSERT_EQ(seek.method, "seek");
  EXPECT_EQ(seek.params["time"].asInt(), 42);

  // A second file, then Next: the receiver plays it.
  chooser_->paths.push_back(second);
  Run("$('#choose-file').click();");
  ASSERT_TRUE(RunUntil([&] { return Evaluate("$('#playlist li').length") == "2"; }));
  Run("$('#playnext').click();");
  const Call next = NextCall("play");
  ASSERT_EQ(next.method, "play");
  EXPECT_NE(next.params["url"].asString().find("/SendMediaFile/two.mp4"), std::string::npos)
      << next.params["url"].asString();
  const std::vector<std::string> fetchNext = NextFetch();
  ASSERT_EQ(fetchNext.size(), 3u);
  EXPECT_EQ(testsupport::ReadFile(fetchNext[2]), testsupport::ReadFile(second));

  // Stop reaches the receiver's player.
  Run("$('#stop').click();");
  EXPECT_EQ(NextCall("stop").method, "stop");
  EXPECT_TRUE(RunUntil([&] { return Evaluate("$('#play').hasClass('on')") == "false"; }));

  // Every item deleted, then Play: nothing goes to the receiver; the next
  // call it hears, heartbeats aside, is the volume step sent after it.
  for (const char* rows : {"1", "0"}) {
    Run("$('#playlist .localmedia-delete').first().click();");
    ASSERT_TRUE(RunUntil([&] { return Evaluate("$('#playlist li').length") == rows; })) << rows;
  }
  taken_ = calls_.size();
  Run("$('#play').click(); $('#volume-up').click();");
  EXPECT_EQ(NextCall().method, "increase_volume");
  EXPECT_EQ(Evaluate("$('#empty').prop('hidden')"), "false");
}

// The window closes while the page plays a clip, and the receiver's player
// then reports its time to the sender as it does while playing: no engine
// keeps a pointer to the page's delegate, which has gone with the window.
TEST_F(LocalMediaPage, AfterTheWindowClosesReceiverEventsReachNoDelegate) {
  const std::string clip = Clip("one.mp4", "testsrc=size=160x120:rate=10");
  ConnectReceiver();
  chooser_->paths.push_back(clip);
  OpenPage();
  const Call play = NextCall("play");
  ASSERT_EQ(play.method, "play");
  const std::string callback = play.params["callback"].asString();
  ASSERT_EQ(callback.rfind("http://", 0), 0u) << callback;
  ASSERT_FALSE(g_displayCore->Media().Listeners().empty()) << "the page's load registered nothing";

  CloseWindow();
  EXPECT_TRUE(g_displayCore->Media().Listeners().empty()) << "the hub still calls the closed page's delegate";
  // From the receiver's address: the sender's server answers no one else.
  const auto sent = testsupport::RunProcess(
      {"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30", "--interface", kReceiverAddress,
       "-H", "Content-Type: application/json", "--data-binary",
       R"({"jsonrpc": "2.0", "method": "tovanaplayer.ontimeupdate", "params": {"time": 5}})", callback});
  EXPECT_EQ(sent.out, "200") << callback << ": " << sent.err;
}

}  // namespace
