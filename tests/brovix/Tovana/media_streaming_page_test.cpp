// Web videos a page reports ("mediastreaming"), through a real WebKit page
// and the program's engines, inside a private network namespace (the legacy
// receiver's display link takes the product's fixed port). With no receiver
// the page shows the notice that one is needed; with the receiver connected
// its player is handed the video's address and the page's User-Agent;
// addresses of other schemes never reach it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "app/Engines.h"
#include "brovix/Tovana/pages/PageDelegates.h"
#include "connected_engines.h"
#include "core/Preferences.h"
#include "page_test_kit.h"
#include "private_network.h"
#include "program_in_netns.h"
#include "session/DisplayCoreApi.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

// The product's handler with the web video delegate; it notes the values
// the page reports for the test's questions.
class Handler : public TovanaClientHandler {
 public:
  explicit Handler(Delegate* delegate)
      : TovanaClientHandler(delegate, "about:blank", &mediastreaming::CreateProcessMessageDelegates) {}
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() == "probe") probes.push_back(message->GetArgumentList()->GetString(0));
    return TovanaClientHandler::OnProcessMessageReceived(browser, frame, source, message);
  }
  std::vector<std::string> probes;
};

// Whether the notice shows, read in the page.
const char kNoticeShown[] = R"((function () {
  var host = document.getElementById('tovana-hostcontrol');
  var notice = host && host.shadowRoot.querySelector('[data-dialog="receiverNeeded"]:not([hidden])');
  return notice ? notice.querySelector('[data-i18n]').getAttribute('data-i18n') : 'none';
})())";

class MediaStreamingPage : public ::testing::Test {
 protected:
  void SetUp() override {
    in_namespace_ = testsupport::InPrivateNetwork();
    if (!in_namespace_) return;
    display_ = std::make_unique<testsupport::NamespaceDisplay>();
    ASSERT_TRUE(display_->ok());
    // A receiver that gives this sender the whole screen when asked.
    ASSERT_TRUE(link_.Start(
        {"python3", testsupport::PeersDir() + "/legacy_receiver.py", "--port", "2425", "--split", "1"}, "READY"));
    // The program's own setting is not the page's agent.
    Preferences::GetInstance()->SetUtf8(false, L"Tovana.UserAgent", "SettingAgent/1.0");
    ASSERT_TRUE(app::StartEngines());
    ASSERT_TRUE(DisplayCoreApi::Init(0));
    RemoteControlApi::Start(L"uid-pages", true);
    ASSERT_TRUE(layer_.Start());
    handler_ = new Handler(&window_);
    browser_ = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler_.get(), "about:blank", CefBrowserSettings());
    ASSERT_TRUE(browser_);
    browser_->GetMainFrame()->LoadString("<!doctype html><title>videos</title><p>videos</p>",
                                         "http://tests/videos.html");
    ASSERT_TRUE(RunUntil(
        [&] { return !browser_->IsLoading() && browser_->GetMainFrame()->GetURL() == "http://tests/videos.html"; }));
  }
  void TearDown() override {
    if (!in_namespace_) return;
    if (browser_) browser_->GetHost()->CloseBrowser(true);
    browser_ = nullptr;
    if (handler_) handler_->DetachDelegate();
    layer_.Stop([this] { handler_ = nullptr; });
  }

  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    return pagetest::RunUntil(done, limit, [this] {
      for (std::string line; !(line = link_.WaitForLine("", 2ms)).empty();) {
        if (line.rfind("URL ", 0) == 0 || line.rfind("AGENT ", 0) == 0) player_.push_back(line);
      }
    });
  }
  void Run(const std::string& script) { browser_->GetMainFrame()->ExecuteJavaScript(script, "", 0); }
  std::string Evaluate(const std::string& expression) {
    const size_t before = handler_->probes.size();
    Run("app.sendMessage('probe', [String(" + expression + ")]);");
    if (!pagetest::RunUntil([&] { return handler_->probes.size() > before; }, 20s)) return "<no answer>";
    return handler_->probes.back();
  }
  void SendVideo(const std::string& src) {
    Run("app.sendMessage('mediastreaming', [JSON.stringify({id: 'webvideo', title: 'movie', thumb: 'x.png', src: " +
        pagetest::Stringified(src) + "})]);");
  }

  bool in_namespace_ = false;
  std::unique_ptr<testsupport::NamespaceDisplay> display_;
  testsupport::PeerProcess link_;
  tovanatest::ConnectedEngines engines_;  // ends the engines last
  pagetest::BrowserLayer layer_;
  pagetest::NoWindow window_;
  CefRefPtr<Handler> handler_;
  CefRefPtr<CefBrowser> browser_;
  std::vector<std::string> player_;  // what the receiver's player was handed
};

TEST_F(MediaStreamingPage, AVideoPlaysOnTheConnectedReceiverWithThePagesAgent) {
  if (!in_namespace_) return;
  const std::string movie = "http://127.0.0.1:9/movie.mp4";
  const std::string agent = Evaluate("navigator.userAgent");
  ASSERT_NE(agent.find("Mozilla/"), std::string::npos) << agent;

  const struct {
    bool connected;
    const char* src;
    const char* notice;  // what the page then shows
  } cases[] = {
      {false, "http://127.0.0.1:9/first.mp4", "mediastreaming.needReceiver"},
      // Only the web's own schemes reach the receiver's player.
      {true, "file:///etc/passwd", "none"},
      {true, "ftp://127.0.0.1/movie.mp4", "none"},
      {true, "javascript:alert(1)", "none"},
      {true, "http:///movie.mp4", "none"},
  };
  for (const auto& c : cases) {
    if (c.connected && !RemoteControlApi::IsConnected()) {
      Run("document.getElementById('tovana-hostcontrol').shadowRoot.querySelector('.tovana-button').click();");
      ASSERT_TRUE(RunUntil([&] { return Evaluate(kNoticeShown) == "none"; }));
      ASSERT_NO_FATAL_FAILURE(engines_.ConnectRunning("host"));
    }
    SendVideo(c.src);
    EXPECT_TRUE(RunUntil([&] { return Evaluate(kNoticeShown) == c.notice; }, 20s)) << c.src;
  }
  // The page's messages are taken in order: the first address the player
  // is handed is the last video's, none before it.
  SendVideo(movie);
  ASSERT_TRUE(RunUntil([&] { return player_.size() >= 2; })) << "the receiver was not asked to play";
  EXPECT_EQ(player_[0], "URL " + movie);
  EXPECT_EQ(player_[1], "AGENT " + agent);
  EXPECT_EQ(Evaluate(kNoticeShown), "none");
}

}  // namespace
