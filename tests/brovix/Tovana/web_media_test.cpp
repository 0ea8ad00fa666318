// Web media and the tablet User-Agent on the sites a user browses: real
// WebKit under a private Xvfb, the product's client handler deciding every
// request of outside pages that two loopback servers serve. A video's file
// goes to the page delegates as "mediastreaming" (and never to the page), a
// file of a media name that its server calls HTML loads, the configured
// host gets the tablet User-Agent on its pages and their pictures, a
// message the page's own script makes up reaches no delegate, a page
// whose videos' host never answers holds up no other page and waits once
// for all its ports, a video whose name never resolves is decided within
// the question's limit and never sent, a page that is left drops its open
// questions, and an address change within the document keeps them.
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
#include "private_network.h"
#include "route_peer.h"
#include "silent_name_server.h"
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
  // A window of its own on `url`, whose handler knows no silent host yet
  // (the last window's stays until the end).
  void OpenWindow(const std::string& url) {
    if (handler_) others_.push_back(handler_);
    handler_ = new TovanaClientHandler(&delegate_, "about:blank", &OneRecorder);
    browser_ = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler_.get(), url, CefBrowserSettings());
  }

  testsupport::XvfbDisplay display_;
  pagetest::BrowserLayer layer_;
  pagetest::NoWindow delegate_;
  std::vector<std::string> media_;
  CefRefPtr<TovanaClientHandler> handler_;
  std::vector<CefRefPtr<TovanaClientHandler>> others_;  // of more windows
  CefRefPtr<CefBrowser> browser_;
};

// The same inside a private network namespace whose resolver asks a name
// server that never answers (its setup runs before the layer starts).
class WebMediaWithSilentNames : public WebMedia {
 protected:
  void SetUp() override {
    inside_ = testsupport::InPrivateNetwork(testsupport::kSilentNameServerSetup, true);
    if (inside_) WebMedia::SetUp();
  }
  void TearDown() override {
    if (inside_) WebMedia::TearDown();
  }
  bool inside_ = false;
};

// Whether a "mediastreaming" message names `url` as its address.
bool Posted(const std::vector<std::string>& media, const std::string& url) {
  return std::any_of(media.begin(), media.end(),
                     [&](const std::string& m) { return m.find(Stringified(url)) != std::string::npos; });
}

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

// A page whose videos' host takes the type question and never answers
// holds up nothing but itself, and that only once: another window's page
// and the program's own page load while the question waits, the videos,
// on three ports of that host, are all media after one question (never
// loaded), and the page's own later request then goes out.
TEST_F(WebMedia, ASilentVideoHostHoldsUpOnlyItsOwnPageAndOnlyOnce) {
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

  // The type question is held until its limit at most, and the other pages
  // must load within that. On a machine too busy for it the test tries
  // again, with other silent ports (the host is taken for silent by then)
  // and a new window, whose handler knows nothing of them, for the videos.
  std::vector<std::unique_ptr<testsupport::SilentServer>> silent;
  std::vector<std::string> videos, asked;  // asked: the silent ports' request lines
  const auto take = [&] {
    for (auto& port : silent)
      for (std::string line; port->TakeWaitingRequest(&line);) asked.push_back(line);
  };
  const auto held_by_the_peer = [&] {
    for (auto& port : silent)
      if (port->HeldByThePeer(0)) return true;
    return false;
  };
  bool held = false;
  for (int attempt = 0; attempt < 3 && !held; ++attempt) {
    silent.clear();
    videos.clear();
    asked.clear();
    std::string body = "<title>Videos</title>";
    for (const char* name : {"/one.mp4", "/two.mp4", "/three.mp4"}) {
      silent.push_back(std::make_unique<testsupport::SilentServer>());
      videos.push_back(silent.back()->Url(name));
      body += "<video preload=auto src='" + videos.back() + "'></video>";
    }
    site.SetRoutes("{\"/videos.html\": {\"type\": \"text/html\", \"body\": " + RoutePeer::Quote(body) +
                   "}, \"/ping\": {\"type\": \"text/plain\", \"body\": \"pong\"}}");
    if (handler_) others_.push_back(handler_);
    handler_ = new TovanaClientHandler(&delegate_, "about:blank", &OneRecorder);
    const std::string query = "?attempt=" + std::to_string(attempt);
    browser_ = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler_.get(), site.Url("/videos.html" + query),
                                                 CefBrowserSettings());
    ASSERT_TRUE(browser_);
    ASSERT_TRUE(RunUntil([&] { return !asked.empty(); }, std::chrono::seconds(60), take))
        << "the videos' host was never asked";

    const std::vector<std::string> pages = {other.Url("/other.html" + query), "http://tests/main.html" + query};
    for (size_t i = 0; i < pages.size(); ++i) windows[i]->GetMainFrame()->LoadURL(pages[i]);
    const auto loaded = [&] {
      for (size_t i = 0; i < pages.size(); ++i)
        if (windows[i]->IsLoading() || windows[i]->GetMainFrame()->GetURL() != pages[i]) return false;
      return true;
    };
    ASSERT_TRUE(RunUntil(loaded, std::chrono::seconds(60), take)) << "the other pages never loaded";
    held = held_by_the_peer();
  }
  EXPECT_TRUE(held) << "the other pages loaded only after the type question had ended";

  const auto all_posted = [&] {
    for (const std::string& video : videos)
      if (!Posted(media_, video)) return false;
    return true;
  };
  ASSERT_TRUE(RunUntil(all_posted, std::chrono::seconds(60), take)) << media_.size() << " media messages";
  browser_->GetMainFrame()->ExecuteJavaScript("fetch('/ping');", "", 0);
  ASSERT_TRUE(RunUntil([&] { return !site.Asked("/ping").empty(); }, std::chrono::seconds(60), take))
      << "the page's own request never went out";
  take();
  ASSERT_EQ(asked.size(), 1u) << "one type question for the host's three videos, and no video fetched";
  EXPECT_EQ(asked[0].substr(0, 5), "HEAD ") << asked[0];
}

// A page left while its video's type question waits drops the question,
// and the next document does not wait for it: the next page shows, and the
// left page's video is never posted (it would be, as media, when its
// question ran out, and only then would the next document load). The page
// is left for another one, or through the history for the page before it.
TEST_F(WebMedia, ALeftPageDropsItsOpenQuestions) {
  for (const bool back : {false, true}) {
    SCOPED_TRACE(back ? "a step back to the page before" : "a load of another page");
    media_.clear();
    testsupport::SilentServer silent;
    RoutePeer site;
    ASSERT_TRUE(site.Start());
    const std::string left_video = silent.Url("/left.mp4");
    site.SetRoutes("{\"/left.html\": {\"type\": \"text/html\", \"body\": " +
                   RoutePeer::Quote("<title>Left</title><video preload=auto src='" + left_video + "'></video>") +
                   "}, \"/next.html\": {\"type\": \"text/html\", \"body\": " +
                   RoutePeer::Quote("<title>Next</title><video preload=auto src='/next.mp4'></video>") +
                   "}, \"/next.mp4\": {\"type\": \"video/mp4\", \"body\": \"not really a movie\"}}");
    const std::string left = site.Url("/left.html"), next = site.Url("/next.html"), next_video = site.Url("/next.mp4");
    OpenWindow(back ? next : left);
    ASSERT_TRUE(browser_);
    if (back) {
      ASSERT_TRUE(RunUntil([&] { return Posted(media_, next_video) && !browser_->IsLoading(); }));
      browser_->GetMainFrame()->LoadURL(left);
    }
    std::string line;
    ASSERT_TRUE(RunUntil([&] { return silent.TakeWaitingRequest(&line); }))
        << "the left page's video was never asked about";
    EXPECT_EQ(line.substr(0, 5), "HEAD ") << line;

    if (back) {
      browser_->GoBack();
      ASSERT_TRUE(RunUntil([&] { return browser_->GetMainFrame()->GetURL() == next && !browser_->IsLoading(); }))
          << "the page before never showed again";
    } else {
      browser_->GetMainFrame()->LoadURL(next);
      ASSERT_TRUE(RunUntil([&] { return Posted(media_, next_video); })) << media_.size() << " media messages";
      EXPECT_EQ(site.Asked("/next.mp4").size(), 1u) << "the next page's video was not asked about";
    }
    EXPECT_FALSE(Posted(media_, left_video)) << "the left page's question was answered, not dropped";
  }
}

// An address change within the document while its video's type question
// waits keeps the question: the page was not left, and its video is
// posted when the question runs out (the video's host never answers). The
// document is not loaded again.
TEST_F(WebMedia, AnAddressChangeWithinTheDocumentKeepsItsOpenQuestions) {
  const struct {
    const char* what;
    const char* script;  // the page's own, before its video
    const char* shown;   // the address after the change
  } cases[] = {
      // The program loads the page's address with a fragment.
      {"a fragment", "", "/page.html#part"},
      // The page's history.pushState made an entry of its own, and the
      // user steps back to the page's first.
      {"a step back before the page's pushState", "history.pushState({}, '', 'moved.html');", "/page.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The question must still wait when the address changes; on a machine
    // too busy for that, the case is tried again.
    bool open_at_the_change = false;
    for (int attempt = 0; attempt < 3 && !open_at_the_change; ++attempt) {
      media_.clear();
      testsupport::SilentServer silent;
      RoutePeer site;
      ASSERT_TRUE(site.Start());
      const std::string video = silent.Url("/kept.mp4");
      site.SetRoutes("{\"/page.html\": {\"type\": \"text/html\", \"body\": " +
                     RoutePeer::Quote("<title>Page</title><script>" + std::string(c.script) +
                                      "</script><video preload=auto src='" + video + "'></video>") +
                     "}}");
      const std::string page = site.Url("/page.html");
      OpenWindow(page);
      ASSERT_TRUE(browser_);
      ASSERT_TRUE(RunUntil([&] { return silent.TakeWaitingRequest(); })) << "the video was never asked about";

      if (*c.script)
        browser_->GoBack();
      else
        browser_->GetMainFrame()->LoadURL(page + "#part");
      open_at_the_change = silent.HeldByThePeer(0);
      EXPECT_TRUE(RunUntil([&] { return Posted(media_, video); })) << "the page's question was dropped";
      EXPECT_EQ(browser_->GetMainFrame()->GetURL(), site.Url(c.shown));
      EXPECT_EQ(site.Asked("/page.html").size(), 1u) << "the page was loaded again";
    }
    EXPECT_TRUE(open_at_the_change) << "the question had ended before the address changed";
  }
}

// A video on a name whose name server never answers: the question ends
// within its limit while the resolver still waits (minutes), the video is
// posted as media, and its request fails in the page instead of going out
// undecided.
TEST_F(WebMediaWithSilentNames, AVideoWhoseNameNeverResolvesIsDecidedInTimeAndNeverSent) {
  if (!inside_) return;
  testsupport::SilentNameServer names;
  ASSERT_TRUE(names.ok());
  RoutePeer site;
  ASSERT_TRUE(site.Start());
  const std::string video = "http://video.slow.test/clip.mp4";
  site.SetRoutes("{\"/slow.html\": {\"type\": \"text/html\", \"body\": " +
                 RoutePeer::Quote("<title>Slow</title><video id=v preload=auto src='" + video + "'></video>") + "}}");
  handler_ = new TovanaClientHandler(&delegate_, "about:blank", &OneRecorder);
  browser_ =
      CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler_.get(), site.Url("/slow.html"), CefBrowserSettings());
  ASSERT_TRUE(browser_);
  ASSERT_TRUE(RunUntil([&] { return names.AskedFor("video.slow.test"); })) << "the name was never looked up";
  ASSERT_TRUE(RunUntil([&] { return Posted(media_, video); })) << "no decision while the name server held the name";
  const auto error = [&] {
    return testsupport::EvaluateInView(View(),
                                       "String(document.getElementById('v').error && "
                                       "document.getElementById('v').error.code)");
  };
  EXPECT_TRUE(RunUntil([&] { return error() != "null"; })) << "the video's own request still waits";
}

}  // namespace
