// The cloud web-app bridge from real WebKit pages under a private Xvfb: a
// page of the cloud origin (HTTPS on loopback with the test's own CA) loads
// the program's bridge scripts and asks the program through them; the same
// page from another origin, or from a file, gets no answer at all. Each page
// reports what it got in its title.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/property_tree/json_parser.hpp>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "brovix/Tovana/TovanaClientHandler.h"
#include "brovix/Tovana/cloud/CloudToken.h"
#include "brovix/Tovana/cloud/IvraHandler.h"
#include "brovix/Tovana/cloud/OAuthHelper.h"
#include "brovix/browser/page_origin.h"
#include "brovix/browser/page_resource_providers.h"
#include "brovix/browser/resource_util.h"
#include "cef/cef_task.h"
#include "core/HttpCurl.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "page_test_kit.h"
#include "route_peer.h"
#include "test_support.h"
#include "xvfb_display.h"

namespace {

using hosttest::RoutePeer;
using pagetest::RunUntil;

// The loading state and the page's title.
class TitleWindow : public pagetest::NoWindow {
 public:
  void OnSetTitle(const std::string& title) override { this->title = title; }
  std::string title;
};

// The page's work (its script loaded from the program's own https host, as a
// secure page must): the bridge's HTTP fetch of the web page, a fetch of a
// file, then the sign-in bridge the program injects on request, its
// application information and the token the sign-in page hands over. What
// each step got goes into the title, after "done ".
std::string BridgePage(const std::string& web_page) {
  return R"(<!doctype html><title>loading</title>
<script>window.onerror = function (message) { document.title = 'done ' + message; };</script>
<script src="https://tests/IvraBridge.js"></script>
<script>
function settle(label, promise) {
  return promise.then(function (reply) { return label + ':' + JSON.stringify(reply); },
                      function (error) { return label + '!' + error.errorCode + ' ' + error.errorMessage; });
}
function injected() {
  return new Promise(function (resolve, reject) {
    if (typeof cefQuery !== 'function') { reject({errorCode: -1, errorMessage: 'no cefQuery'}); return; }
    cefQuery({request: 'injectJS', onSuccess: resolve,
              onFailure: function (code, message) { reject({errorCode: code, errorMessage: message}); }});
  });
}
var bridge = window.winAppIvraProxy;
var steps = [
  bridge.httpGet({url: )" +
         pagetest::Stringified(web_page) + R"(, headers: {'User-Agent': 'UA-1'}})
      .then(function (reply) { return 'get:' + reply.webpage; },
            function (error) { return 'get!' + error.errorCode + ' ' + error.errorMessage; }),
  settle('file', bridge.httpGet({url: 'file:///etc/passwd'})),
  settle('device', bridge.getConnectedDevice()),
  injected().then(function () {
    return winAppTovanaSSOProxy.getAppInfo();
  }).then(function (info) {
    return winAppTovanaSSOProxy.onUserSignIn({ugcToken: 'page-tok-9'}).then(function () {
      return 'sso:' + info.os + ' ' + (JL_INTERNAL_SERVER_URL === 'https://own.example/') + ' signed in';
    });
  }).catch(function (error) { return 'sso!' + error.errorCode + ' ' + error.errorMessage; })
];
Promise.all(steps).then(function (got) { document.title = 'done ' + got.join('|'); });
</script>)";
}

class CloudPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop's settings store would start a session bus on the test's
    // display (for the secure page), which ends the process when the
    // display goes.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    std::string error;
    ASSERT_TRUE(hosttest::StartCloud(&ca_, &cloud_, &error)) << error;
    ASSERT_TRUE(web_.Start());
    Set(kOwnOriginHostSetting, "own.example");
    tovana::SaveCloudToken("");
    web_.SetRoutes(R"({"/page": {"type": "text/plain", "body": "hello from the web"}})");
    cloud_.SetRoutes(R"({"/app/index.html": {"type": "text/html; charset=utf-8", "body": )" +
                     RoutePeer::Quote(BridgePage(web_.Url("/page"))) + "}}");
    static std::once_flag served;
    std::call_once(served, [] { client::ServeCloudBridge(); });
    ASSERT_TRUE(display_.ok());
    ASSERT_TRUE(layer_.Start({client::CloudOrigin()}));
  }
  void TearDown() override {
    if (handler_) handler_->DetachDelegate();
    browser_ = nullptr;
    layer_.Stop([this] { handler_ = nullptr; });
    tovana::SaveCloudToken("");
  }
  static void Set(const std::wstring& key, const std::string& value) {
    Preferences::GetInstance()->SetUtf8(false, key, value);
  }
  // Opens the product's browser on `url`; false when the page never says
  // it is done. `html` non-empty: that markup is the page, shown at `url`.
  bool Show(const std::string& url, const std::string& html = std::string()) {
    window_.title.clear();
    if (!browser_) {
      handler_ = new TovanaClientHandler(&window_, url, nullptr);
      browser_ = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler_.get(), html.empty() ? url : "about:blank",
                                                   CefBrowserSettings());
      if (!browser_) return false;
    } else if (html.empty()) {
      browser_->GetMainFrame()->LoadURL(url);
    }
    if (!html.empty()) browser_->GetMainFrame()->LoadString(html, url);
    return RunUntil([&] { return window_.title.rfind("done ", 0) == 0; }, std::chrono::seconds(30));
  }

  hosttest::ThrowawayCa ca_;
  RoutePeer cloud_, web_;
  testsupport::XvfbDisplay display_;
  pagetest::BrowserLayer layer_;
  TitleWindow window_;
  CefRefPtr<TovanaClientHandler> handler_;
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(CloudPage, TheCloudOriginsPageAsksThroughTheBridgeScripts) {
  testsupport::LogCapture log;
  ASSERT_TRUE(Show(cloud_.Url("/app/index.html"))) << "the page shows " << window_.title;
  EXPECT_EQ(window_.title,
            "done get:hello from the web"
            "|file!-3 Process request [httpGet] failed - Only http and https URLs"
            "|device:{}"
            "|sso:win true signed in");
  EXPECT_EQ(web_.Requests(), std::vector<std::string>{"/page"});
  EXPECT_EQ(tovana::LoadCloudToken(), "page-tok-9");
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("page-tok-9"), std::string::npos) << line;
}

// The same page elsewhere: no window.cefQuery, so every call fails at once,
// and the program hears nothing.
TEST_F(CloudPage, OtherOriginsAndFilesGetNoAnswer) {
  const std::string other = "http://127.0.0.2:" + cloud_.Url("/").substr(cloud_.Url("/").rfind(':') + 1);
  for (const std::string& url : {other + "app/index.html", std::string("file:///tmp/app/index.html")}) {
    ASSERT_TRUE(Show(url, BridgePage(web_.Url("/page")))) << url << " shows " << window_.title;
    EXPECT_EQ(window_.title,
              "done get!-1 No connection to the program"
              "|file!-1 No connection to the program"
              "|device!-1 No connection to the program"
              "|sso!-1 no cefQuery")
        << url;
  }
  EXPECT_EQ(web_.Requests(), std::vector<std::string>{});
  EXPECT_EQ(tovana::LoadCloudToken(), "");
}

// The host-control dialogs in a secure page (the cloud's, shown in the main
// window): their style sheet, translation script and texts come from the
// program's https host, so the page shows them styled and translated, as a
// secure page loads nothing over http. The page reports what the open
// dialog shows in its title once it shows the texts, or after a while.
TEST_F(CloudPage, HostControlDialogsAreStyledAndTranslatedOnASecurePage) {
  const std::string texts = testsupport::ReadFile(testsupport::SourceDir() + "/static/lang/translation.json");
  std::vector<std::string> asked;
  std::mutex asked_lock;
  // The program's texts, as its static folder would give them.
  client::SetThemeFileLookup([&](const std::string& name, std::string* data) {
    if (name.rfind("locales/", 0) != 0) return false;
    std::lock_guard<std::mutex> lock(asked_lock);
    asked.push_back(name);
    *data = texts;
    return true;
  });
  struct LookupReset {
    ~LookupReset() { client::SetThemeFileLookup(nullptr); }
  } lookup_reset;
  boost::property_tree::ptree tree;
  std::istringstream text_stream(texts);
  boost::property_tree::read_json(text_stream, tree);
  auto text = [&](const char* key) { return tree.get<std::string>(std::string("hostcontrol.") + key); };

  cloud_.SetRoutes(R"({"/app/dialogs.html": {"type": "text/html; charset=utf-8", "body": )" +
                   RoutePeer::Quote(R"(<!doctype html>
<title>done loaded</title><p>a page of the cloud</p>
<script>
function readDialog() {
  var host = document.getElementById('tovana-hostcontrol');
  var root = host && host.shadowRoot;
  var overlay = root && root.querySelector('.tovana-overlay:not([hidden])');
  if (!overlay) return 'no dialog';
  var sheet = root.getElementById('jlStyle');
  var buttons = Array.prototype.map.call(overlay.querySelectorAll('button'), function (b) { return b.textContent; });
  return 'position=' + getComputedStyle(overlay).position + ' sheet=' + (sheet ? sheet.href : 'none') +
      ' message=' + overlay.querySelector('.tovana-dialog-message span').textContent +
      ' buttons=' + buttons.join(',');
}
function watchDialog(expected) {
  var tries = 0;
  var timer = setInterval(function () {
    var shown = readDialog();
    if (shown === expected || ++tries > 300) {
      clearInterval(timer);
      document.title = 'done ' + shown;
    }
  }, 100);
}
</script>)") + "}}");
  const std::string url = cloud_.Url("/app/dialogs.html");
  ASSERT_TRUE(Show(url)) << "the page shows " << window_.title;

  const std::string expected = "position=fixed sheet=https://tests/jlStyle.css message=" + text("allowRequest") +
                               " buttons=" + text("fullscreen") + "," + text("share") + "," + text("deny");
  std::string script;
  ASSERT_TRUE(client::LoadBinaryResource("HostControl.js", script));
  window_.title.clear();
  browser_->GetMainFrame()->ExecuteJavaScript(script +
                                                  "\nopenGuestRequestDialogV2(\"Guest\", \"10.0.0.9\");\nwatchDialog(" +
                                                  pagetest::Stringified(expected) + ");",
                                              url, 0);
  ASSERT_TRUE(RunUntil([&] { return window_.title.rfind("done ", 0) == 0; }, std::chrono::seconds(90)));
  EXPECT_EQ(window_.title, "done " + expected);
  std::lock_guard<std::mutex> lock(asked_lock);
  ASSERT_EQ(asked.size(), 1u) << "the texts were asked for once";
  EXPECT_EQ(asked[0].substr(asked[0].rfind('/')), "/translation.json") << asked[0];
}

// A channel connection's end (the redirect server's "/youtube" page, asked
// on the server's thread, heard on the flow's) reloads the main window's
// page, on the UI thread: the bridge looks for the main browser there, and
// the layer calls WebKit nowhere else.
TEST_F(CloudPage, TheChannelConnectionsReplyReloadsTheMainPageOnTheUiThread) {
  cloud_.SetRoutes(R"({"/app/plain.html": {"type": "text/html", "body": "<title>done loaded</title>"}})");
  ASSERT_TRUE(Show(cloud_.Url("/app/plain.html"))) << "the page shows " << window_.title;
  const int faults = cef_internal::OffUiThreadCalls();
  std::atomic<int> asked_off_ui{0};
  OAuthHelper helper([](const std::string&) {});
  client::IvraHandler::Services services;
  services.stop_listening = [&helper](IOAuthListener* listener) { helper.RemoveListener(listener); };
  services.main_browser = [this, &asked_off_ui] {
    if (!CefCurrentlyOn(TID_UI)) ++asked_off_ui;
    return browser_;
  };
  client::IvraHandler bridge(services);
  helper.StartSignIn(&bridge, OAuthHelper::kYouTube,
                     R"({"baseUrl": "https://cloud.example", "serviceConnectUrl": "https://svc.example/connect",
                         "accessToken": "user-tok"})");
  ASSERT_NE(helper.RedirectPort(), 0);
  std::string page;
  EXPECT_EQ(
      HttpCurl::HttpGet(&page, 30, false, "http://127.0.0.1:" + std::to_string(helper.RedirectPort()) + "/youtube"), 0);
  const auto loads = [&] {
    const std::vector<std::string> asked = cloud_.Requests();
    return std::count(asked.begin(), asked.end(), "/app/plain.html");
  };
  EXPECT_TRUE(RunUntil([&] { return loads() == 2; }, std::chrono::seconds(30)))
      << ::testing::PrintToString(cloud_.Requests());
  EXPECT_EQ(asked_off_ui.load(), 0) << "the main browser was looked for off the UI thread";
  EXPECT_EQ(cef_internal::OffUiThreadCalls(), faults) << "WebKit was called off the UI thread";
}

}  // namespace
