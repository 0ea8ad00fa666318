// The main page's background tasks against the maker's services as a local
// web server (tests/peers/firmware_peer.py) and, where a receiver must be
// connected, the control engine connected to the JSON-RPC fake receiver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/address_v4.hpp>
#include <mutex>
#include <vector>

#include "app/Engines.h"
#include "brovix/Tovana/pages/MainPage.h"
#include "brovix/Tovana/pages/MainPageTasks.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "fake_browser.h"
#include "jsonrpc_receiver.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"
#include "silent_server.h"
#include "test_support.h"
#include "wait_for.h"

namespace {

using testsupport::WaitFor;

// The peer gets this same value through --size in SetUp, and Firmware() builds the expected body
// from it, so both sides of the byte comparison agree on the length.
constexpr int kFirmwareSize = 300000;

// The firmware the peer serves: its fixed pattern.
std::string Firmware() {
  // Byte i is ((i % 256) * 13 + 5) % 256, so the pattern repeats every 256 bytes: byte 0 is 5,
  // byte 1 is 18, byte 20 is 265 % 256 = 9. Downloads are compared with this byte for byte.
  std::string body(kFirmwareSize, '\0');
  for (int i = 0; i < kFirmwareSize; ++i) body[i] = static_cast<char>(((i % 256) * 13 + 5) % 256);
  return body;
}

// F_OK asks only whether the path exists, not whether it can be read. The tests use it to prove
// that no final or ".part" file was left behind.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The program's surroundings, recorded.
class RecordingEnvironment : public main::TaskEnvironment {
 public:
  RecordingEnvironment() : browser_(new tovanatest::FakeBrowser("http://tests/main.html")) {}
  CefRefPtr<CefBrowser> MainBrowser() override { return browser_.get(); }
  // The lock lets a task's thread record an opened address while the test reads the record through
  // opened().
  bool OpenUri(const std::string& uri) override {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back(uri);
    return true;
  }
  bool LowerWiredRoutes() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++lowered_;
    return true;
  }
  // Returns a copy taken under the lock, so the caller can walk it without holding the lock.
  std::vector<std::string> opened() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }
  int lowered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lowered_;
  }
  tovanatest::FakeBrowser* browser() { return browser_.get(); }

  // The commands sent on channel "main", with their first value as text.
  std::vector<std::pair<std::string, std::string>> Commands() {
    // Only messages named "main" count. Argument 0 is the command, and argument 1, if present,
    // becomes text: an int goes through to_string, anything else through GetString. For example,
    // OnProgress with the int 33 becomes ("OnProgress", "33"), and a message with one argument
    // gets an empty value.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& message : browser_->frame()->sent()) {
      if (message->GetName() != "main") continue;
      auto args = message->GetArgumentList();
      std::string value;
      if (args->GetSize() > 1) {
        value = args->GetType(1) == VTYPE_INT ? std::to_string(args->GetInt(1)) : args->GetString(1);
      }
      out.emplace_back(args->GetString(0), value);
    }
    return out;
  }
  std::vector<int> Progress() {
    // Parses each OnProgress value back with stoi, which throws on an empty or non-numeric value.
    // Every OnProgress is therefore expected to carry its number.
    std::vector<int> values;
    for (const auto& [command, value] : Commands())
      if (command == "OnProgress") values.push_back(std::stoi(value));
    return values;
  }

 private:
  CefRefPtr<tovanatest::FakeBrowser> browser_;
  std::mutex mutex_;
  std::vector<std::string> opened_;
  int lowered_ = 0;
};

class MainPageTasksTest : public ::testing::Test {
 protected:
  // Starts the firmware peer and waits for its READY line. Both server preferences then point at
  // the peer, so every request the tasks make reaches it.
  void SetUp() override {
    ASSERT_TRUE(services_.Start(
        {"/usr/bin/python3", testsupport::PeersDir() + "/firmware_peer.py", "--size", std::to_string(kFirmwareSize)},
        "READY"));
    base_ = "http://127.0.0.1:" + services_.ready_line().substr(services_.ready_line().find(' ') + 1) + "/";
    Preferences* settings = Preferences::GetInstance();
    settings->Set(false, L"Servers.Api", Utf8ToWide(base_));
    settings->Set(false, L"Servers.WebSite", Utf8ToWide(base_));
    environment_ = std::make_shared<RecordingEnvironment>();
    tasks_ = std::make_unique<main::MainPageTasks>(environment_);
    firmwarePath_ = WideToUtf8(Preferences::GetDataPath(L"fw.bin"));
    // Removes any file left by an earlier test, so the existence checks start from nothing.
    std::remove(firmwarePath_.c_str());
  }
  void TearDown() override {
    // The tasks go first, ending their work before the engines it might use are stopped. The
    // engines are stopped only if ConnectReceiver started them.
    tasks_.reset();
    if (engines_) {
      if (g_remoteControl) g_remoteControl->StopClients();
      app::StopEngines();
    }
  }

  void Command(const std::string& command) {
    // The peer ends each command with "DONE" and the command's first word. For example, "offer
    // chunks=6&delay=0.4" waits for "DONE offer".
    services_.Send(command + "\n");
    ASSERT_NE(services_.WaitForLine("DONE " + command.substr(0, command.find(' '))), "") << command;
  }

  // The firmware check with the offered file's address taking `query`.
  void Offer(const std::string& query) {
    // The offer is set before the check, so the peer's answer to that check carries the query. The
    // vendor's space and "&" test the escaping checked in the first test. CheckFWOTA has ended by
    // the time the address is read.
    Command("offer " + query);
    tasks_->SetOtaReport("{\"vendor\":\"acme & co\",\"firmware_version\":\"1234\",\"mac_address\":\"AA:BB\"}", "1234",
                         "acme");
    tasks_->CheckFWOTA();
    ASSERT_NE(tasks_->firmwareFileUrl(), "");
  }

  // The engines, connected to the fake receiver.
  void ConnectReceiver() {
    const std::string announcement =
        "VEVEZURO:1:name=Fake TV:tovana.service.windows=8083FF:deviceid=dev01:webroot=http%3A%2F%2F127.0.0.1%3A9%2F";
    ASSERT_TRUE(receiver_.Start(announcement));
    // engines_ is set right after the start, so TearDown stops the engines even when a later
    // assertion fails.
    ASSERT_TRUE(app::StartEngines());
    engines_ = true;
    RemoteControlApi::Start(L"uid", true);
    // Feeds the announcement straight to the projector manager as if it came from the receiver's
    // port on loopback, so no network search is needed.
    g_remoteControl->GetProjectorManager().OnRemoteAnnounce(
        SenderEndpoint(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(receiver_.port())),
        announcement);
    ASSERT_TRUE(RemoteControlApi::ConnectToProjector("127.0.0.1"));
    // "KEY " shows that the sender described itself. The receiver is then told to assign the host
    // role, and only after that does the connection count as made.
    ASSERT_NE(receiver_.WaitFor("KEY "), "");
    receiver_.Command(
        "rpc {\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"common.assign_role\",\"params\":{\"role\":\"host\"}}");
    ASSERT_TRUE(WaitFor([] { return RemoteControlApi::IsConnected() && RemoteControlApi::GetCurrentProjector(); }));
  }

  // Waits until a download has ended, completed or not.
  bool WaitForDownloadEnd(testsupport::LogCapture& log, int ends = 1) {
    return WaitFor(
        [&] {
          // Counts the download-end lines in the capture taken before the download. "FW Download
          // c" matches both "completed" and "cancelled". The second press test passes ends = 2.
          int count = 0;
          for (const auto& line : log.Lines())
            count += line.find("FW Download c") != std::string::npos;  // completed, cancelled
          return count >= ends;
        },
        std::chrono::seconds(60));
  }

  testsupport::PeerProcess services_;
  testsupport::JsonRpcReceiver receiver_;
  bool engines_ = false;
  std::string base_;
  std::string firmwarePath_;
  std::shared_ptr<RecordingEnvironment> environment_;
  std::unique_ptr<main::MainPageTasks> tasks_;
};

TEST_F(MainPageTasksTest, FirmwareCheckTellsThePageWithPaddedVersions) {
  Offer("");
  const auto commands = environment_->Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].first, "updateFW");
  const main::FirmwareStatus status = main::GetFirmwareStatus();
  // The four-digit version "1234" is padded to eight digits, "12340000", so it can be compared
  // with the peer's eight-digit latest.
  EXPECT_EQ(status.current, "12340000") << "four digits compared as eight";
  EXPECT_EQ(status.latest, "20251231");
  EXPECT_TRUE(status.upgrade);
  EXPECT_EQ(commands[0].second, "12340000");
  EXPECT_TRUE(tasks_->firmwareCheckIdle().IsSet()) << "the check frees its gate";
  // Query values travel URL-escaped.
  EXPECT_NE(services_.WaitForLine("vendor=acme%20%26%20co&firmware_version=1234&device_id=AA%3ABB"), "");

  // A smaller offered version is no upgrade; an answer without "ota_info"
  // changes nothing and tells the page nothing.
  Command("version 1000");
  // With the offered version "1000", latest becomes "10000000", which is below "12340000", so
  // upgrade turns false.
  tasks_->CheckFWOTA();
  EXPECT_FALSE(main::GetFirmwareStatus().upgrade);
  EXPECT_EQ(main::GetFirmwareStatus().latest, "10000000");
}

TEST_F(MainPageTasksTest, DownloadReportsProgressInOrderAndOffersTheFileToTheReceiver) {
  ConnectReceiver();
  // Six chunks with a delay spread the transfer, so progress is reported between the start and the
  // end.
  Offer("chunks=6&delay=0.4");
  testsupport::LogCapture log;
  CefRefPtr<CefBrowser> browser = environment_->browser();
  ASSERT_TRUE(tasks_->DownloadFirmware(browser));
  ASSERT_TRUE(WaitForDownloadEnd(log));
  ASSERT_TRUE(log.Contains("FW Download completed"));

  // Once the file is complete, the connected receiver is told where to fetch it. The path ends in
  // the file's local name.
  const std::string ready = receiver_.WaitFor("common.set_ota_ready");
  ASSERT_NE(ready, "") << "the receiver was not told";
  EXPECT_NE(ready.find("/SendMediaFile/fw.bin"), std::string::npos) << ready;

  // Waits for the final 100 before checking the series, so the check sees every report.
  ASSERT_TRUE(WaitFor([&] {
    auto p = environment_->Progress();
    return !p.empty() && p.back() == 100;
  }));
  const std::vector<int> progress = environment_->Progress();
  EXPECT_EQ(progress.front(), 0);
  for (size_t i = 1; i < progress.size(); ++i) {
    EXPECT_LE(progress[i - 1], progress[i]) << "progress went back at " << i;
    EXPECT_LE(progress[i], 100);
  }
  EXPECT_EQ(testsupport::ReadFile(firmwarePath_), Firmware());
  EXPECT_FALSE(Exists(firmwarePath_ + ".part"));
  EXPECT_TRUE(tasks_->firmwareDownloaded());
}

TEST_F(MainPageTasksTest, SecondPressCancelsTheFirstAndLeavesOneIntactFile) {
  Offer("mode=holdfirst");
  testsupport::LogCapture log;
  ASSERT_TRUE(tasks_->DownloadFirmware(environment_->browser()));
  // "holdfirst" keeps the first transfer open. Waiting for its request makes the second press land
  // while the first is still in flight.
  ASSERT_NE(services_.WaitForLine("REQ /files/fw.bin"), "") << "the first transfer did not start";
  ASSERT_TRUE(tasks_->DownloadFirmware(environment_->browser()));
  ASSERT_TRUE(WaitForDownloadEnd(log, 2));
  int completed = 0, cancelled = 0;
  for (const auto& line : log.Lines()) {
    completed += line.find("FW Download completed") != std::string::npos;
    cancelled += line.find("FW Download cancelled") != std::string::npos;
  }
  EXPECT_EQ(cancelled, 1) << "the first download stops";
  EXPECT_EQ(completed, 1) << "the second downloads the file again";
  // The cancelled first transfer must not damage the file the second one wrote.
  EXPECT_EQ(testsupport::ReadFile(firmwarePath_), Firmware());
  EXPECT_FALSE(Exists(firmwarePath_ + ".part"));
  EXPECT_TRUE(tasks_->firmwareDownloaded());
}

TEST_F(MainPageTasksTest, FailedTransfersLeaveNoFileUnderTheFinalName) {
  struct Case {
    const char* what;
    std::string md5;
    std::string query;
  };
  // The cases run one after another in the same fixture, with firmwarePath_ removed only in SetUp.
  // The second case relies on the first leaving no file behind, which its own checks confirm.
  const Case cases[] = {
      {"a transfer cut in the middle", "", "mode=broken"},
      {"a file whose checksum differs", "md5 00112233445566778899aabbccddeeff", ""},
  };
  for (const auto& c : cases) {
    // The peer is given a checksum that the served body does not have, so the download completes
    // but must be rejected.
    if (!c.md5.empty()) Command(c.md5);
    Offer(c.query);
    testsupport::LogCapture log;
    ASSERT_TRUE(tasks_->DownloadFirmware(environment_->browser()));
    ASSERT_TRUE(WaitForDownloadEnd(log)) << c.what;
    EXPECT_TRUE(log.Contains("FW Download cancelled")) << c.what;
    EXPECT_FALSE(Exists(firmwarePath_)) << c.what;
    EXPECT_FALSE(Exists(firmwarePath_ + ".part")) << c.what;
    EXPECT_FALSE(tasks_->firmwareDownloaded()) << c.what;
  }
}

TEST_F(MainPageTasksTest, UnknownTotalReportsZero) {
  // Chunked mode sends no total length. ProgressPercent(0, done) then gives 0 for every report.
  Offer("mode=chunked&chunks=8&delay=0.3");
  testsupport::LogCapture log;
  ASSERT_TRUE(tasks_->DownloadFirmware(environment_->browser()));
  ASSERT_TRUE(WaitForDownloadEnd(log));
  EXPECT_TRUE(log.Contains("FW Download completed"));
  const std::vector<int> progress = environment_->Progress();
  ASSERT_GE(progress.size(), 2u) << "the start and at least one report during the transfer";
  for (int value : progress) EXPECT_EQ(value, 0) << "no total, no share of it";
  EXPECT_EQ(testsupport::ReadFile(firmwarePath_), Firmware());
}

TEST_F(MainPageTasksTest, AdvertisementOpensOnlyWebAddresses) {
  ConnectReceiver();
  Preferences* settings = Preferences::GetInstance();
  struct Case {
    std::string answer;
    bool due;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {R"({"status": false, "url": ""})", false, {}},
      {R"({"status": true, "url": "file:///etc/passwd"})", true, {}},
      {R"({"url": "calc.exe"})", true, {}},
      {R"({"url": "https://ads.example/offer?x=1"})", true, {"https://ads.example/offer?x=1"}},
      {R"({"url": "https://ads.example/deep", "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
       false,
       {}},
  };
  size_t openedBefore = 0;
  for (const auto& c : cases) {
    // Resetting the last check time to "0" makes the check due. A changed value afterwards shows
    // that the check ran and was recorded.
    settings->Set(false, L"Tovana.LasttimeCheckAD", L"0");
    Command("ad " + c.answer);
    tasks_->ShowAds("acme");
    EXPECT_EQ(settings->Get(L"Tovana.LasttimeCheckAD") != L"0", c.due) << c.answer.substr(0, 80);
    const auto opened = environment_->opened();
    // Only the addresses opened by this case are compared. openedBefore skips those from earlier
    // cases. For example, the fourth case expects just its own https address.
    EXPECT_EQ(std::vector<std::string>(opened.begin() + openedBefore, opened.end()), c.opened)
        << c.answer.substr(0, 80);
    openedBefore = opened.size();
  }
  EXPECT_NE(services_.WaitForLine("rx_ota_vendor=acme&rx_version="), "");
}

TEST_F(MainPageTasksTest, IdlePictureIsStoredUnderTheDeviceId) {
  // The SSID "a b" has a space, which must reach the peer escaped as "a%20b".
  tasks_->SetOtaReport("{\"vendor\":\"v\",\"mac_address\":\"m\",\"softap_ssid\":\"a b\",\"firmware_version\":\"1\"}",
                       "1", "v");
  ProjectorInfo info;
  info.m_deviceId = "dev01";
  tasks_->GetImage(info);
  // The picture lands under the data path as the device id plus ".jpg", here "dev01.jpg".
  EXPECT_EQ(testsupport::ReadFile(WideToUtf8(Preferences::GetDataPath(L"dev01.jpg"))), "\xff\xd8picture\xff\xd9");
  EXPECT_TRUE(tasks_->imageTaskIdle().IsSet());
  EXPECT_NE(services_.WaitForLine("softap_ssid=a%20b"), "");

  // A device id that is no bare name never becomes a path.
  info.m_deviceId = "../escape";
  testsupport::LogCapture log;
  tasks_->GetImage(info);
  EXPECT_TRUE(log.Contains("unusable device id"));
  // The gate is freed even when the id is refused, so later picture tasks are not blocked.
  EXPECT_TRUE(tasks_->imageTaskIdle().IsSet());
}

TEST_F(MainPageTasksTest, InternetTestLowersTheWiredRoutesOnlyWhenNoProbeAnswers) {
  Preferences* settings = Preferences::GetInstance();
  // Both probes point at the peer, which answers, so the routes stay as they are.
  settings->Set(false, main::kInternetProbeFirst, Utf8ToWide(base_ + "probe"));
  settings->Set(false, main::kInternetProbeSecond, Utf8ToWide(base_ + "probe"));
  EXPECT_TRUE(tasks_->TestInternet());
  EXPECT_EQ(environment_->lowered(), 0);

  // A free port has no listener, so both probes fail. This is the one case that lowers the routes
  // and asks the page for help.
  const std::wstring nowhere = L"http://127.0.0.1:" + std::to_wstring(testsupport::FreeTcpPort()) + L"/";
  settings->Set(false, main::kInternetProbeFirst, nowhere);
  settings->Set(false, main::kInternetProbeSecond, nowhere);
  EXPECT_TRUE(tasks_->TestInternet());
  EXPECT_EQ(environment_->lowered(), 1);
  const auto commands = environment_->Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().first, "internetHelp");
}

// The page's end while its tasks wait for services that take their requests
// and never answer. The end stops their requests instead of waiting out the
// requests' limits, so nothing they would do after them happens: the
// configuration work (advertisement check, then the idle picture and the
// firmware check) sends no further request, and the internet test neither
// lowers the wired routes nor asks for help.
TEST_F(MainPageTasksTest, TheEndOfThePageStopsTheRequestsOfItsTasks) {
  ConnectReceiver();
  Preferences* settings = Preferences::GetInstance();
  testsupport::SilentServer silent;
  const std::wstring base = Utf8ToWide(silent.Url("/"));
  settings->Set(false, L"Servers.Api", base);
  settings->Set(false, L"Servers.WebSite", base);
  settings->Set(false, main::kInternetProbeFirst, base + L"probe");
  settings->Set(false, main::kInternetProbeSecond, base + L"probe");

  // The listener's configuration work: its threads are joined as it ends.
  {
    // The listener's configuration work starts on its own threads. Resetting the listener joins
    // them, and TakeWaitingRequest checks that no later request arrived.
    auto listener = std::make_unique<main::TovanaMessageListener>();
    listener->OnGetOTAConfig(R"({"vendor": "v", "mac_address": "m", "softap_ssid": "s", "firmware_version": "1"})",
                             "1");
    ASSERT_TRUE(silent.TakeRequest()) << "the configuration work asked nothing";
    listener.reset();
    EXPECT_FALSE(silent.TakeWaitingRequest()) << "the configuration work went on after its end";
  }
  // The internet test: its thread is joined as the tasks end.
  tasks_->StartInternetTest();
  ASSERT_TRUE(silent.TakeRequest()) << "the internet test asked nothing";
  // Resetting the tasks joins the internet test's thread while its probe is still unanswered. The
  // lowered count and commands are then read with no thread left to change them.
  tasks_.reset();
  EXPECT_EQ(environment_->lowered(), 0) << "the internet test went on after its end";
  for (const auto& command : environment_->Commands()) EXPECT_NE(command.first, "internetHelp");
}

TEST(MainPageTaskNames, FileNamesAddressesAndPercentages) {
  struct NameCase {
    const char* url;
    const char* name;
  };
  // A name keeps only the last path part, without its query or fragment. Names with "..", spaces
  // or non-ASCII bytes, or no name at all, give "".
  const NameCase names[] = {
      {"http://h/fw/TOVANA_1.2-a.bin", "TOVANA_1.2-a.bin"},
      {"http://h/fw/x.bin?sig=a/b#frag", "x.bin"},
      {"plainname.bin", "plainname.bin"},
      {"http://h/fw/..", ""},
      {"http://h/fw/a..b", ""},
      {"http://h/fw/", ""},
      {"http://h/fw/na me.bin", ""},
      {"http://h/fw/\xC3\xA9.bin", ""},
  };
  for (const auto& c : names) EXPECT_EQ(main::FirmwareFileName(c.url), c.name) << c.url;

  const std::pair<const char*, bool> urls[] = {
      {"https://a.example/x", true},
      {"HTTP://a.example", true},
      {"http://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://a b", false},
      {"//a.example/x", false},
      {"calc.exe", false},
  };
  for (const auto& [url, web] : urls) EXPECT_EQ(main::IsWebUrl(url), web) << url;

  // For example, 333 of 1000 gives 33. A done count above the total stops at 100, and a zero total
  // gives 0 whatever is done.
  const std::tuple<double, double, int> percents[] = {
      {0, 0, 0}, {0, 5000, 0}, {1000, 0, 0}, {1000, 333, 33}, {1000, 1000, 100}, {1000, 1500, 100},
  };
  for (const auto& [total, done, percent] : percents)
    EXPECT_EQ(main::ProgressPercent(total, done), percent) << total << " " << done;
}

}  // namespace
