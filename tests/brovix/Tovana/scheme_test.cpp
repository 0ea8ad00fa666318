// The product's scheme handlers on the own origin host: which requests each
// answers and how, over a browser without a page; then real WebKit pages
// under a private Xvfb: the "back" link ends at the main page, a "download"
// link has the main browser download a loopback file, and play lists and
// video descriptions that pages send to https on the own host reach the
// main page, outside values arriving as data.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "brovix/Tovana/HttpScheme.h"
#include "brovix/Tovana/SchemeHandler.h"
#include "brovix/Tovana/TovanaClientHandler.h"
#include "brovix/Tovana/TovanaScheme.h"
#include "cef/cef_app.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "fake_browser.h"
#include "main_window_context.h"
#include "page_test_kit.h"
#include "route_peer.h"
#include "test_support.h"
#include "xvfb_display.h"

namespace {

using pagetest::RunUntil;
using pagetest::Stringified;

using hosttest::RoutePeer;
using tovanatest::Context;
using tovanatest::FakeBrowser;
using tovanatest::ParkedLoop;

// Not the default: the host is the setting's.
constexpr char kHost[] = "own.tovana.test";

void UseOwnHost() { Preferences::GetInstance()->SetUtf8(false, kOwnOriginHostSetting, "Own.Tovana.Test"); }

CefRefPtr<CefRequest> Request(const std::string& url, const char* body = nullptr) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  CefRefPtr<CefPostData> post_data;
  if (body) {
    post_data = CefPostData::Create();
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(std::strlen(body), body);
    post_data->AddElement(element);
  }
  request->Set(url, body ? "POST" : "GET", post_data, {});
  return request;
}

struct Answer {
  bool taken = false;
  int status = 0;
  std::string location, body;
  CefResponse::HeaderMap headers;
};

Answer Ask(CefRefPtr<CefSchemeHandlerFactory> factory, CefRefPtr<CefRequest> request) {
  Answer answer;
  CefRefPtr<CefResourceHandler> handler = factory->Create(nullptr, nullptr, "", request);
  answer.taken = handler->ProcessRequest(request);
  if (!answer.taken) return answer;
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64_t length = -1;
  handler->GetResponseHeaders(response, length);
  answer.status = response->GetStatus();
  response->GetHeaderMap(answer.headers);
  // Asked again, the handler hands out the same response.
  CefRefPtr<CefResponse> again = CefResponse::Create();
  handler->GetResponseHeaders(again, length);
  CefResponse::HeaderMap again_headers;
  again->GetHeaderMap(again_headers);
  EXPECT_EQ(again_headers, answer.headers) << "the second time";
  auto location = answer.headers.find("Location");
  if (location != answer.headers.end()) answer.location = location->second;
  char chunk[64];
  int got = 0;
  while (handler->ReadResponse(chunk, sizeof(chunk), got)) answer.body.append(chunk, static_cast<size_t>(got));
  EXPECT_EQ(length, static_cast<int64_t>(answer.body.size()));
  return answer;
}

TEST(SchemeHandlers, WhatEachAddressIsAnswered) {
  UseOwnHost();
  ParkedLoop loop;
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/main.html");
  CefRefPtr<CefSchemeHandlerFactory> tovana = new tovana_scheme::ClientSchemeHandlerFactory();
  CefRefPtr<CefSchemeHandlerFactory> https = new http_scheme::ClientSchemeHandlerFactory();
  const std::string own = std::string("://") + kHost;
  const CefResponse::HeaderMap cors = {{"Access-Control-Allow-Headers", "*"},
                                       {"Access-Control-Allow-Origin", "*"},
                                       {"Access-Control-Allow-Methods", "*"},
                                       {"Content-Type", "application/x-www-form-urlencoded"}};
  struct Case {
    CefRefPtr<CefSchemeHandlerFactory> factory;
    std::string url;
    const char* body;
    bool taken;
    int status;
    std::string location;
    size_t scripts;  // run in the main page
  };
  const Case cases[] = {
      {tovana, "tovana" + own + "/back", nullptr, true, 301, "http://tests/main.html", 0},
      {tovana, "tovana" + own + "/back/page?x=1#y", nullptr, true, 301, "http://tests/main.html", 0},
      {tovana, "tovana" + own + "/download", nullptr, false, 0, "", 0},
      {tovana, "tovana" + own + "/download?file=a", nullptr, false, 0, "", 0},
      {tovana, "tovana" + own + "/other", nullptr, false, 0, "", 0},
      {tovana, "tovana://elsewhere.test/back", nullptr, false, 0, "", 0},
      {https, "https" + own + "/?action=playlist", nullptr, true, 200, "", 0},
      {https, "https" + own + "/?action=playlist", "dat", true, 200, "", 0},
      {https, "https" + own + "/?action=playlist", "list=%7B%7D", true, 200, "", 0},
      {https, "https" + own + "/?action=playlist", "data=%7B%7D", true, 200, "", 1},
      {https, "https" + own + "/?action=callback&title=a", nullptr, true, 200, "", 1},
      {https, "https" + own + "/?action=other", nullptr, false, 0, "", 0},
      {https, "https" + own + "/page.html", nullptr, false, 0, "", 0},
      {https, "https://elsewhere.test/?action=callback", nullptr, false, 0, "", 0},
  };
  {
    Context context(browser.get());
    for (const Case& c : cases) {
      const size_t before = browser->frame()->scripts().size();
      const Answer answer = Ask(c.factory, Request(c.url, c.body));
      const std::string label = c.url + (c.body ? std::string(" body ") + c.body : std::string());
      EXPECT_EQ(answer.taken, c.taken) << label;
      EXPECT_EQ(browser->frame()->scripts().size() - before, c.scripts) << label;
      if (!answer.taken) continue;
      EXPECT_EQ(answer.status, c.status) << label;
      EXPECT_EQ(answer.location, c.location) << label;
      EXPECT_EQ(answer.body, "") << label;
      const CefResponse::HeaderMap redirect = {{"Location", c.location}};
      EXPECT_EQ(answer.headers, c.factory == https ? cors : redirect) << label;
    }
  }
  // Without a main browser the page requests still complete, and run nothing.
  const size_t before = browser->frame()->scripts().size();
  EXPECT_EQ(Ask(https, Request("https" + own + "/?action=callback&title=a")).status, 200);
  EXPECT_EQ(Ask(https, Request("https" + own + "/?action=playlist", "data=%7B%7D")).status, 200);
  EXPECT_EQ(browser->frame()->scripts().size(), before);
}

class App : public CefApp {
 public:
  void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override { tovana::RegisterCustomSchemes(registrar); }
};

// The product's handler without page delegates, recording the messages of
// the page and its failed loads.
class Handler : public TovanaClientHandler {
 public:
  Handler() : TovanaClientHandler(nullptr, "http://tests/main.html", nullptr) {}
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() == "mediastreaming") media.push_back(message->GetArgumentList()->GetString(0));
    if (message->GetName() == "probe") probes.push_back(message->GetArgumentList()->GetString(0));
    return TovanaClientHandler::OnProcessMessageReceived(browser, frame, source, message);
  }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int status) override {
    if (frame && frame->IsMain()) loads.push_back(frame->GetURL());
    TovanaClientHandler::OnLoadEnd(browser, frame, status);
  }
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int error_code,
                   const std::string& error_text, const std::string& failed_url) override {
    failed.push_back(failed_url);
    TovanaClientHandler::OnLoadError(browser, frame, error_code, error_text, failed_url);
  }
  // Downloads go where the test says, without the shell's save dialog or
  // its alert at the end (which would hold the page's scripts).
  void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>, const std::string&,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override {
    callback->Continue(download_path, false);
  }
  void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                         CefRefPtr<CefDownloadItemCallback>) override {}
  std::vector<std::string> media, probes, loads, failed;
  std::string download_path;
};

// The main page, which reports its loads with the history's length, and
// its player, which reports the arguments it is called with.
const char kMainPage[] = R"(<!doctype html><title>Main</title><script>
app.sendMessage('probe', ['main ' + history.length]);
var NAMESPACE = 'tovana';
window.tovana = {core: {playlist: {play: function() {
  app.sendMessage('probe', ['play ' + JSON.stringify(Array.prototype.slice.call(arguments))]);
}}}};
</script>)";

// The main page in the main browser, with the product's schemes registered
// for the own host.
class SchemePages : public ::testing::Test {
 protected:
  void SetUp() override {
    UseOwnHost();
    // WebKit's downloads read the desktop's settings; the store in memory
    // needs no session bus (GIO would start one on the test's display, and
    // end the process when that bus goes away).
    setenv("GSETTINGS_BACKEND", "memory", 1);
    ASSERT_TRUE(display_.ok());
    CefSettings settings;
    settings.web_extensions_path = TOVANA_WEBEXT_DIR;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, new App(), nullptr));
    tovana::RegisterSchemeHandlerFactories();
    handler_ = new Handler();
    handler_->resource_manager()->AddContentProvider("http://tests/main.html", kMainPage, "text/html", -10, "test");
    browser_ = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler_.get(), "http://tests/main.html",
                                                 CefBrowserSettings());
    ASSERT_TRUE(browser_);
    context_ = std::make_unique<Context>(browser_);
    ASSERT_EQ(NextProbe(0), "main 1");
  }
  void TearDown() override {
    context_.reset();
    browser_ = nullptr;
    CefShutdown();
    handler_ = nullptr;
  }
  // The main frame has loaded `url` for the `count`th time.
  bool Shows(const std::string& url, size_t count) {
    return RunUntil([&] {
      return std::count(handler_->loads.begin(), handler_->loads.end(), url) >= static_cast<long>(count) &&
             browser_->GetMainFrame()->GetURL() == url;
    });
  }
  void Run(const std::string& script) {
    browser_->GetMainFrame()->ExecuteJavaScript(script, browser_->GetMainFrame()->GetURL(), 0);
  }
  // The value of a page expression as text, reported by the page itself.
  std::string Evaluate(const std::string& expression) {
    const size_t before = handler_->probes.size();
    Run("app.sendMessage('probe', [String(" + expression + ")]);");
    if (!RunUntil([&] { return handler_->probes.size() > before; }, std::chrono::seconds(20))) return "<no answer>";
    return handler_->probes.back();
  }
  // The next probe, "<none>" when none came.
  std::string NextProbe(size_t before) {
    if (!RunUntil([&] { return handler_->probes.size() > before; }, std::chrono::seconds(20))) return "<none>";
    return handler_->probes[before];
  }

  ParkedLoop loop_;
  testsupport::XvfbDisplay display_;
  CefRefPtr<Handler> handler_;
  CefRefPtr<CefBrowser> browser_;
  std::unique_ptr<Context> context_;
};

TEST_F(SchemePages, BackLinkEndsAtTheMainPage) {
  handler_->resource_manager()->AddContentProvider("http://tests/guide.html", "<title>Guide</title>", "text/html", -10,
                                                   "test");
  Run("location.href = 'http://tests/guide.html';");
  ASSERT_TRUE(Shows("http://tests/guide.html", 1));
  const size_t probes = handler_->probes.size();
  Run(std::string("location.href = 'tovana://") + kHost + "/back?from=guide';");
  EXPECT_EQ(NextProbe(probes), "main 3") << "the main page did not load, or the link stayed in the history";
  EXPECT_EQ(browser_->GetMainFrame()->GetURL(), "http://tests/main.html");
}

// A download through WebKit's own machinery: what it fetched and whether it
// finished.
struct Downloads {
  std::vector<std::string> uris;
  bool finished = false;
  bool failed = false;
};

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, Downloads* downloads) {
  downloads->uris.push_back(webkit_uri_request_get_uri(webkit_download_get_request(download)));
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, Downloads* self) { self->finished = true; }),
                   downloads);
  g_signal_connect(download, "failed",
                   G_CALLBACK(+[](WebKitDownload*, GError*, Downloads* self) { self->failed = true; }), downloads);
}

TEST_F(SchemePages, DownloadLinkDownloadsTheDecodedWebAddressOnly) {
  RoutePeer peer;
  ASSERT_TRUE(peer.Start());
  peer.SetRoutes(R"({"/%D1%84%D0%B0%D0%B9%D0%BB.bin": {"body": "payload"}})");
  testsupport::TempDir folder;
  Downloads downloads;
  handler_->download_path = folder.File("saved.bin");
  WebKitWebContext* web_context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(browser_->GetHost()->GetViewHandle()));
  const gulong started = g_signal_connect(web_context, "download-started", G_CALLBACK(OnDownloadStarted), &downloads);

  // The file "файл.bin" on the loopback peer, its address percent-encoded
  // as UTF-8 (and "/" and ":" too) after "url=".
  const std::string file_url = peer.Url("/%D1%84%D0%B0%D0%B9%D0%BB.bin");
  std::string encoded;
  for (const char c : peer.Url("")) encoded += c == ':' ? "%3A" : c == '/' ? "%2F" : std::string(1, c);
  encoded += "%2F%D1%84%D0%B0%D0%B9%D0%BB.bin";
  const std::string own = std::string("tovana://") + kHost + "/download";
  // Links that download nothing come first: each is cancelled, and once the
  // good one has downloaded, an earlier download would have started.
  for (const std::string& link : {own, own + "?url=file%3A%2F%2F%2Fetc%2Fpasswd", own + "?url=" + encoded}) {
    const size_t failed = handler_->failed.size();
    Run("location.href = '" + link + "';");
    ASSERT_TRUE(RunUntil([&] { return handler_->failed.size() > failed; })) << link << " was not cancelled";
    EXPECT_EQ(handler_->failed.back(), link);
  }
  ASSERT_TRUE(RunUntil([&] { return downloads.finished || downloads.failed; }));
  g_signal_handler_disconnect(web_context, started);
  EXPECT_TRUE(downloads.finished);
  EXPECT_EQ(downloads.uris, std::vector<std::string>{file_url});
  EXPECT_EQ(testsupport::ReadFile(folder.File("saved.bin")), "payload");
  EXPECT_EQ(peer.Requests(), std::vector<std::string>{"/%D1%84%D0%B0%D0%B9%D0%BB.bin"});
  // A cancelled link leaves the page where it was.
  EXPECT_EQ(browser_->GetMainFrame()->GetURL(), "http://tests/main.html");
  EXPECT_EQ(Evaluate("history.length"), "1");
}

TEST_F(SchemePages, PlayListsAndVideosReachTheMainPageAsData) {
  const std::string own = std::string("https://") + kHost;
  const std::string markup = R"("</script><script>window.hacked=1</script>\')";
  // The page's own requests: what the fetch saw, in order.
  const std::string report =
      ".then(function(r) { app.sendMessage('probe', [r.status + ' ' + r.headers.get('content-type')]); },"
      " function(e) { app.sendMessage('probe', ['failed ' + e]); });";
  size_t probes = handler_->probes.size();
  Run("fetch('" + own + "/?action=playlist', {method: 'POST'})" + report);
  EXPECT_EQ(NextProbe(probes++), "200 application/x-www-form-urlencoded") << "a play list without a body";

  // A play list as the detection script posts it, and one whose JSON was
  // not URI-encoded (its quotes come raw).
  Run("fetch('" + own +
      "/?action=playlist', {method: 'POST', body: 'data=' + encodeURIComponent(JSON.stringify("
      "{list: [{title: " +
      JsStringLiteral(markup) + ", src: 'http://127.0.0.1:9/v.mp4'}]}))})" + report);
  EXPECT_EQ(NextProbe(probes++), "200 application/x-www-form-urlencoded");
  ASSERT_TRUE(RunUntil([&] { return handler_->media.size() >= 1; }));
  Run("fetch('" + own + "/?action=playlist', {method: 'POST', body: 'data=' + JSON.stringify({title: " +
      JsStringLiteral(markup) + "})})" + report);
  EXPECT_EQ(NextProbe(probes++), "200 application/x-www-form-urlencoded");
  ASSERT_TRUE(RunUntil([&] { return handler_->media.size() >= 2; }));

  // A video description with "image" and "id", its values decoded.
  Run("fetch('" + own + "/?action=callback&title=T%C3%A9+' + encodeURIComponent(" + JsStringLiteral(markup) +
      ") + '&image=a&id=x&src=' + encodeURIComponent('http://127.0.0.1:9/v.mp4?a=1&b=2'))" + report);
  EXPECT_EQ(NextProbe(probes++), "200 application/x-www-form-urlencoded");
  ASSERT_TRUE(RunUntil([&] { return handler_->media.size() >= 3; }));
  const std::string title = Stringified(markup);
  EXPECT_EQ(handler_->media,
            (std::vector<std::string>{
                "{\"list\":[{\"title\":" + title + ",\"src\":\"http://127.0.0.1:9/v.mp4\"}],\"id\":\"playlist\"}",
                "{\"title\":" + title + ",\"id\":\"playlist\"}",
                "{\"id\":\"webvideo\",\"src\":\"http://127.0.0.1:9/v.mp4?a=1&b=2\",\"thumb\":\"a\",\"title\":" +
                    Stringified("Té+" + markup) + "}"}));

  // The player takes the values still encoded; source_type in capitals.
  Run("fetch('" + own + "/?action=callback&source_type=HTML&src=http%3A%2F%2Fh%2Fv.mp4&title=T%C3%A9&x=1')" + report);
  // The player's call and the fetch's answer, in either order.
  std::vector<std::string> two = {NextProbe(probes), NextProbe(probes + 1)};
  probes += 2;
  std::sort(two.begin(), two.end());
  EXPECT_EQ(two, (std::vector<std::string>{"200 application/x-www-form-urlencoded",
                                           "play [\"http%3A%2F%2Fh%2Fv.mp4\",\"T%C3%A9\",\"\",\"HTML\"]"}));

  // Values that no browser would send raw reach the page unchanged.
  CefRefPtr<CefSchemeHandlerFactory> https = new http_scheme::ClientSchemeHandlerFactory();
  for (const char* type : {"html", "web"}) {
    CefRefPtr<CefRequest> request = Request(own + "/?action=callback&source_type=" + type + "&title=" + markup);
    EXPECT_TRUE(https->Create(nullptr, nullptr, "https", request)->ProcessRequest(request));
  }
  EXPECT_EQ(NextProbe(probes++), "play [\"\"," + Stringified(markup) + ",\"\",\"html\"]");
  ASSERT_TRUE(RunUntil([&] { return handler_->media.size() >= 4; }));
  EXPECT_EQ(handler_->media.back(),
            "{\"source_type\":\"web\",\"title\":" + Stringified(markup) + ",\"id\":\"webvideo\"}");
  EXPECT_EQ(Evaluate("typeof window.hacked"), "undefined") << "markup of a value ran";
}

}  // namespace
