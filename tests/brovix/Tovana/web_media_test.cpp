// Web media and the tablet User-Agent on the sites a user browses: real
// WebKit under a private Xvfb, the product's client handler deciding every
// request of outside pages that two loopback servers serve. A video's file
// goes to the page delegates as "mediastreaming" (and never to the page), a
// file of a media name that its server calls HTML loads, the configured
// host gets the tablet User-Agent on its pages and their pictures, a
// message the page's own script makes up reaches no delegate, and a page
// whose videos' server never answers holds up no other page.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "brovix/Tovana/TovanaClientHandler.h"
#include "core/Preferences.h"
#include "page_test_kit.h"
#include "route_peer.h"
#include "silent_server.h"
#include "web_view_script.h"
#include "xvfb_display.h"

namespace {

using hosttest::RoutePeer;
using pagetest::RunUntil;
using pagetest::Stringified;

constexpr char kTabletUserAgent[] =
    "Mozilla/5.0 (iPad; CPU OS 5_1 like Mac OS X; en-us) AppleWebKit/534.46 (KHTML, like Gecko) Version/5.1 "
    "Mobile/9B176 Safari/7534.48.3/tovana";

// What reached the page delegates as "mediastreaming".
std::vector<std::string>* g_media = nullptr;

class MediaRecorder : public TovanaClientHandler::ProcessMessageDelegate {
 public:
  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>, CefRefPtr<CefBrowser>, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() != "mediastreaming") return false;
    g_media->push_back(message->GetArgumentList()->GetString(0));
    return true;
  }
};

void OneRecorder(TovanaClientHandler::ProcessMessageDelegateSet& set) { set.insert(new MediaRecorder()); }

class WebMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop's settings store (asked for the user's proxy on the way to
    // the tablet host) would start a session bus on the test's display,
    // which ends the process when the display goes.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    ASSERT_TRUE(display_.ok());
    // As the program opens them (its main context's settings).
    ASSERT_TRUE(layer_.Start({}, {"HostControl", "mediastreaming"}));
    g_media = &media_;
    Preferences::GetInstance()->SetUtf8(false, L"Tovana.TabletAgentHost", "localhost");
  }
  void TearDown() override {
    Preferences::GetInstance()->SetUtf8(false, L"Tovana.TabletAgentHost", "");
    if (handler_) handler_->DetachDelegate();
    for (const CefRefPtr<TovanaClientHandler>& other : others_) other->DetachDelegate();
    browser_ = nullptr;
    layer_.Stop([this] {
      handler_ = nullptr;
      others_.clear();
    });
    g_media = nullptr;
  }
  WebKitWebView* View() { return WEBKIT_WEB_VIEW(browser_->GetHost()->GetViewHandle()); }

  testsupport::XvfbDisplay display_;
  pagetest::BrowserLayer layer_;
  pagetest::NoWindow delegate_;
  std::vector<std::string> media_;
  CefRefPtr<TovanaClientHandler> handler_;
  std::vector<CefRefPtr<TovanaClientHandler>> others_;  // of more windows
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(WebMedia, OutsidePagesMediaGoesToThePagesAndTheTabletHostGetsItsAgent) {
  RoutePeer site, tablet;
  ASSERT_TRUE(site.Start());
  ASSERT_TRUE(tablet.Start());
  // The tablet host by its name, which the site's address does not hold.
  const std::string tablet_base = "http://localhost:" + tablet.Url("").substr(tablet.Url("").rfind(':') + 1);
  tablet.SetRoutes(
      "{\"/pic.png\": {\"type\": \"image/png\"}, \"/tablet.html\": {\"type\": \"text/html\", "
      "\"body\": \"<img src='/pic2.png'>\"}, \"/pic2.png\": {\"type\": \"image/png\"}}");
  const std::string forged = "{\"title\":\"forged\",\"src\":\"http://127.0.0.1:9/forged.mp4\",\"id\":\"webvideo\"}";
  site.SetRoutes("{\"/page.html\": {\"type\": \"text/html\", \"body\": " +
                 RoutePeer::Quote("<title>Site</title><video id=v src='/media/movie.mp4' autoplay muted></video>"
                                  "<iframe id=f src='/media/clip.mp4'></iframe><img src='" +
                                  tablet_base + "/pic.png'><script>try { app.sendMessage('mediastreaming', [" +
                                  Stringified(forged) + "]); } catch (e) {}</script>") +
                 "}, \"/media/movie.mp4\": {\"type\": \"video/mp4\", \"body\": \"not really a movie\"},"
                 " \"/media/clip.mp4\": {\"type\": \"text/html; charset=utf-8\", \"body\": \"<p>clip page</p>\"}}");

  handler_ = new TovanaClientHandler(&delegate_, "about:blank", &OneRecorder);
  browser_ =
      CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler_.get(), site.Url("/page.html"), CefBrowserSettings());
  ASSERT_TRUE(browser_);
  auto frame_text = [&] {
    return testsupport::EvaluateInView(View(), "document.getElementById('f').contentDocument.body.textContent");
  };
  ASSERT_TRUE(RunUntil([&] { return !media_.empty() && frame_text() == "clip page"; }))
      << media_.size() << " media messages, frame shows \"" << frame_text() << "\"";
  ASSERT_TRUE(RunUntil([&] { return !tablet.Asked("/pic.png").empty(); }));

  const std::string movie = site.Url("/media/movie.mp4");
  EXPECT_EQ(media_.front(), "{\"title\":\"movie\",\"src\":" + Stringified(movie) + ",\"id\":\"webvideo\"}");
  for (const std::string& message : media_) EXPECT_NE(message, forged) << "the page's own message reached a delegate";
  // The video's server is asked for its type only, the HTML file is loaded.
  for (const std::string& asked : site.Asked("/media/movie.mp4"))
    EXPECT_EQ(asked.substr(0, 5), "HEAD ") << "the video itself was fetched";
  const std::vector<std::string> clip = site.Asked("/media/clip.mp4");
  ASSERT_FALSE(clip.empty());
  EXPECT_EQ(clip.back().substr(0, 4), "GET ");
  EXPECT_EQ(testsupport::EvaluateInView(View(), "document.getElementById('v').readyState"), "0")
      << "the page's video loaded";
  // WebKit's own agent elsewhere, the tablet's for the tablet host.
  const std::vector<std::string> page = site.Asked("/page.html");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_NE(page[0], std::string("GET ") + kTabletUserAgent);
  EXPECT_NE(page[0].find("AppleWebKit"), std::string::npos) << page[0];
  EXPECT_EQ(tablet.Asked("/pic.png"), std::vector<std::string>{std::string("GET ") + kTabletUserAgent});

  // The tablet host's own page in the main frame, and its picture.
  browser_->GetMainFrame()->LoadURL(tablet_base + "/tablet.html");
  ASSERT_TRUE(RunUntil([&] { return !tablet.Asked("/pic2.png").empty(); }));
  EXPECT_EQ(tablet.Asked("/tablet.html"), std::vector<std::string>{std::string("GET ") + kTabletUserAgent});
  EXPECT_EQ(tablet.Asked("/pic2.png"), std::vector<std::string>{std::string("GET ") + kTabletUserAgent});
}

// A page whose videos' server takes the type question and never answers
// holds up nothing but itself, and that only once: another window's page
// and the program's own page load while the question waits, the videos are
// all media after one question to their server (never loaded), and the
// page's own later request then goes out.
TEST_F(WebMedia, ASilentVideoServerHoldsUpOnlyItsOwnPageAndOnlyOnce) {
  RoutePeer site, other;
  ASSERT_TRUE(site.Start());
  ASSERT_TRUE(other.Start());
  other.SetRoutes("{\"/other.html\": {\"type\": \"text/html\", \"body\": \"<title>Other</title><p>other\"}}");
  // Two more windows as the program makes them, up before the videos' page.
  std::vector<CefRefPtr<CefBrowser>> windows;
  for (int i = 0; i < 2; ++i) {
    others_.push_back(new TovanaClientHandler(&delegate_, "about:blank", &OneRecorder));
    windows.push_back(
        CefBrowserHost::CreateBrowserSync(CefWindowInfo(), others_.back().get(), "about:blank", CefBrowserSettings()));
    ASSERT_TRUE(windows.back());
  }

  // The type question is held until its time-out at most, and the other
  // pages must load within that. On a machine too busy for it the test tries
  // again, with another silent server (the first is taken for silent by
  // then) and a new window for the videos.
  std::unique_ptr<testsupport::SilentServer> silent;
  std::vector<std::string> videos, asked;  // asked: the silent server's request lines
  const auto take = [&] {
    for (std::string line; silent->TakeWaitingRequest(&line);) asked.push_back(line);
  };
  bool held = false;
  for (int attempt = 0; attempt < 3 && !held; ++attempt) {
    silent = std::make_unique<testsupport::SilentServer>();
    asked.clear();
    videos = {silent->Url("/one.mp4"), silent->Url("/two.mp4"), silent->Url("/three.mp4")};
    std::string body = "<title>Videos</title>";
    for (const std::string& video : videos) body += "<video preload=auto src='" + video + "'></video>";
    site.SetRoutes("{\"/videos.html\": {\"type\": \"text/html\", \"body\": " + RoutePeer::Quote(body) +
                   "}, \"/ping\": {\"type\": \"text/plain\", \"body\": \"pong\"}}");
    if (handler_) others_.push_back(handler_);
    handler_ = new TovanaClientHandler(&delegate_, "about:blank", &OneRecorder);
    const std::string query = "?attempt=" + std::to_string(attempt);
    browser_ = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler_.get(), site.Url("/videos.html" + query),
                                                 CefBrowserSettings());
    ASSERT_TRUE(browser_);
    ASSERT_TRUE(RunUntil([&] { return !asked.empty(); }, std::chrono::seconds(60), take))
        << "the videos' server was never asked";

    const std::vector<std::string> pages = {other.Url("/other.html" + query), "http://tests/main.html" + query};
    for (size_t i = 0; i < pages.size(); ++i) windows[i]->GetMainFrame()->LoadURL(pages[i]);
    const auto loaded = [&] {
      for (size_t i = 0; i < pages.size(); ++i)
        if (windows[i]->IsLoading() || windows[i]->GetMainFrame()->GetURL() != pages[i]) return false;
      return true;
    };
    ASSERT_TRUE(RunUntil(loaded, std::chrono::seconds(60), take)) << "the other pages never loaded";
    held = silent->HeldByThePeer(0);
  }
  EXPECT_TRUE(held) << "the other pages loaded only after the type question had ended";

  const auto all_posted = [&] {
    for (const std::string& video : videos)
      if (std::none_of(media_.begin(), media_.end(),
                       [&](const std::string& m) { return m.find(Stringified(video)) != std::string::npos; }))
        return false;
    return true;
  };
  ASSERT_TRUE(RunUntil(all_posted, std::chrono::seconds(60), take)) << media_.size() << " media messages";
  browser_->GetMainFrame()->ExecuteJavaScript("fetch('/ping');", "", 0);
  ASSERT_TRUE(RunUntil([&] { return !site.Asked("/ping").empty(); }, std::chrono::seconds(60), take))
      << "the page's own request never went out";
  take();
  ASSERT_EQ(asked.size(), 1u) << "one type question for the server's three videos, and no video fetched";
  EXPECT_EQ(asked[0].substr(0, 5), "HEAD ") << asked[0];
}

}  // namespace
