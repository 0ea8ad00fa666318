// Web videos a page reports ("mediastreaming"), through a real WebKit page
// and the program's engines, inside a private network namespace (the legacy
// receiver's display link takes the product's fixed port). The browser is
// the product's: its client handler with all the page delegates, in the
// layer started with the program's settings. An outside site's video (a
// site on loopback) never reaches its page: with no receiver the page shows
// the notice that one is needed; with the receiver connected its player is
// handed the video's address and the User-Agent the site saw, and fetches
// it. Addresses of other schemes that a page of our own reports never reach
// the player.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>

#include "app/Engines.h"
#include "brovix/Tovana/TovanaClientHandler.h"
#include "connected_engines.h"
#include "core/Preferences.h"
#include "page_test_kit.h"
#include "private_network.h"
#include "program_in_netns.h"
#include "route_peer.h"
#include "session/DisplayCoreApi.h"
#include "test_support.h"
#include "web_view_script.h"

namespace {

using namespace std::chrono_literals;

// Whether the notice shows, read in the page.
const char kNoticeShown[] = R"((function () {
  var host = document.getElementById('tovana-hostcontrol');
  var notice = host && host.shadowRoot.querySelector('[data-dialog="receiverNeeded"]:not([hidden])');
  return notice ? notice.querySelector('[data-i18n]').getAttribute('data-i18n') : 'none';
})())";

// The outside site's page with its video, and our own page.
constexpr char kSitePage[] = "/page.html";
constexpr char kOwnPage[] = "http://tests/videos.html";
// Its video's name has escapes, which the title it is reported with has not.
constexpr char kSiteMovie[] = "/caf%C3%A9%20movie.mp4";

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
    ASSERT_TRUE(site_.Start());
    site_.SetRoutes(std::string("{\"") + kSitePage + "\": {\"type\": \"text/html\", \"body\": " +
                    hosttest::RoutePeer::Quote(std::string("<title>Site</title><video src='") + kSiteMovie +
                                               "' autoplay muted></video>") +
                    "}, \"" + kSiteMovie + "\": {\"type\": \"video/mp4\", \"body\": \"not really a movie\"}}");
    // The program's own setting is not the page's agent.
    Preferences::GetInstance()->SetUtf8(false, L"Tovana.UserAgent", "SettingAgent/1.0");
    ASSERT_TRUE(app::StartEngines());
    ASSERT_TRUE(DisplayCoreApi::Init(0));
    RemoteControlApi::Start(L"uid-pages", true);
    ASSERT_TRUE(layer_.StartAsProgram());
    // As the program's browser windows make it: every page delegate.
    handler_ = new TovanaClientHandler(&window_, "about:blank");
    browser_ = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler_.get(), "about:blank", CefBrowserSettings());
    ASSERT_TRUE(browser_);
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
  // The main frame shows our own page, or the outside site's.
  void ShowOwnPage() {
    browser_->GetMainFrame()->LoadString("<!doctype html><title>videos</title><p>videos</p>", kOwnPage);
    ASSERT_TRUE(RunUntil([&] { return !browser_->IsLoading() && browser_->GetMainFrame()->GetURL() == kOwnPage; }));
  }
  void ShowSite() {
    const std::string url = site_.Url(kSitePage);
    browser_->GetMainFrame()->LoadURL(url);
    ASSERT_TRUE(RunUntil([&] { return !browser_->IsLoading() && browser_->GetMainFrame()->GetURL() == url; }));
  }
  std::string Evaluate(const std::string& expression) {
    return testsupport::EvaluateInView(WEBKIT_WEB_VIEW(browser_->GetHost()->GetViewHandle()), expression);
  }
  void SendVideo(const std::string& src) {
    browser_->GetMainFrame()->ExecuteJavaScript(
        "app.sendMessage('mediastreaming', [JSON.stringify({id: 'webvideo', title: 'movie', thumb: 'x.png', src: " +
            pagetest::Stringified(src) + "})]);",
        "", 0);
  }

  bool in_namespace_ = false;
  std::unique_ptr<testsupport::NamespaceDisplay> display_;
  testsupport::PeerProcess link_;
  hosttest::RoutePeer site_;
  tovanatest::ConnectedEngines engines_;  // ends the engines last
  pagetest::BrowserLayer layer_;
  pagetest::NoWindow window_;
  CefRefPtr<TovanaClientHandler> handler_;
  CefRefPtr<CefBrowser> browser_;
  std::vector<std::string> player_;  // what the receiver's player was handed
};

TEST_F(MediaStreamingPage, AVideoPlaysOnTheConnectedReceiverWithThePagesAgent) {
  if (!in_namespace_) return;
  // No receiver: the site's video never reaches its page (its server is
  // asked for the type only), and the window says a receiver is needed.
  ASSERT_NO_FATAL_FAILURE(ShowSite());
  EXPECT_TRUE(RunUntil([&] { return Evaluate(kNoticeShown) == "mediastreaming.needReceiver"; }, 20s))
      << "the notice did not show on the site's page";
  for (const std::string& asked : site_.Asked(kSiteMovie)) EXPECT_EQ(asked.substr(0, 5), "HEAD ") << "it loaded";

  // Connected: addresses of other schemes that a page of ours reports
  // never reach the receiver's player. The page's messages are taken as
  // they come, before the script's answer: the first address the player is
  // then handed is the site's video, none before it.
  ASSERT_NO_FATAL_FAILURE(ShowOwnPage());
  ASSERT_NO_FATAL_FAILURE(engines_.ConnectRunning("host"));
  for (const char* src :
       {"file:///etc/passwd", "ftp://127.0.0.1/movie.mp4", "javascript:alert(1)", "http:///movie.mp4"})
    SendVideo(src);
  EXPECT_EQ(Evaluate(kNoticeShown), "none");

  // The site's video plays on the receiver, whose player fetches it as the
  // page would have, with the agent the site saw from the page.
  ASSERT_NO_FATAL_FAILURE(ShowSite());
  ASSERT_TRUE(RunUntil([&] { return player_.size() >= 2; })) << "the site's video was not played";
  const std::vector<std::string> page = site_.Asked(kSitePage);
  ASSERT_FALSE(page.empty());
  const std::string agent = page.back().substr(4);
  EXPECT_NE(agent.find("AppleWebKit"), std::string::npos) << agent;
  EXPECT_EQ(player_[0], "URL " + site_.Url(kSiteMovie));
  EXPECT_EQ(player_[1], "AGENT " + agent);
  const auto fetched = [&] {
    const std::vector<std::string> asked = site_.Asked(kSiteMovie);
    return !asked.empty() && asked.back() == "GET " + agent;
  };
  EXPECT_TRUE(RunUntil(fetched, 20s)) << "the receiver did not fetch the video";
  EXPECT_EQ(Evaluate(kNoticeShown), "none");
}

}  // namespace
