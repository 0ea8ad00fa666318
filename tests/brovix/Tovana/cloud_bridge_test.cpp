// The cloud web-app bridge: queries from frames of the configured cloud
// origin (the maker's cloud on loopback over HTTPS with the test's own CA),
// HTTP queries against a web service on loopback, sign-in against the
// cloud's authentication API. The test's thread is the UI thread, on which
// the bridge is asked and answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/property_tree/json_parser.hpp>
#include <condition_variable>
#include <sstream>

#include "brovix/Tovana/cloud/CloudToken.h"
#include "brovix/Tovana/cloud/IvraHandler.h"
#include "cef/cef_task.h"
#include "core/HttpCurl.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "fake_browser.h"
#include "gtk_test_util.h"
#include "route_peer.h"
#include "silent_server.h"
#include "wait_for.h"

namespace {

using client::IvraHandler;
using hosttest::RoutePeer;
using testsupport::SilentServer;
using testsupport::WaitFor;

// The answers a query got, in order; one given off the UI thread is marked.
class Answers : public CefMessageRouterBrowserSide::Callback {
 public:
  void Success(const std::string& response) override { Add("ok " + response); }
  void Failure(int code, const std::string& message) override { Add("fail " + std::to_string(code) + " " + message); }
  std::vector<std::string> Got() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }

 private:
  void Add(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    got_.push_back(CefCurrentlyOn(TID_UI) ? text : "off the UI thread: " + text);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> got_;
};

// A main frame that notes where it is sent.
class MainFrame : public tovanatest::FakeFrame {
 public:
  explicit MainFrame(const std::string& url) : FakeFrame(url, true), url_(url) {}
  std::string GetURL() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return url_;
  }
  void LoadURL(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_.push_back(url);
  }
  void Show(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    url_ = url;
  }
  std::vector<std::string> loaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loaded_;
  }

 private:
  mutable std::mutex mutex_;
  std::string url_;
  std::vector<std::string> loaded_;
};

class MainBrowser : public InertBrowser {
 public:
  explicit MainBrowser(const std::string& url) : InertBrowser(9), frame_(new MainFrame(url)) {}
  CefRefPtr<CefFrame> GetMainFrame() override { return frame_.get(); }
  void Reload() override { ++reloads; }
  MainFrame* frame() const { return frame_.get(); }
  std::atomic<int> reloads{0};

 private:
  CefRefPtr<MainFrame> frame_;
};

boost::property_tree::ptree Json(const std::string& text) {
  boost::property_tree::ptree tree;
  std::istringstream stream(text);
  boost::property_tree::read_json(stream, tree);
  return tree;
}

// Runs the UI thread's tasks until one posted now has run: the UI thread is
// free.
bool UiThreadRuns() {
  bool ran = false;
  CefPostTask(TID_UI, CefCreateClosureTask([&ran] { ran = true; }));
  return testsupport::RunMainContextUntil([&ran] { return ran; });
}

class CloudBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    cef_internal::StartTaskThreads();
    std::string error;
    ASSERT_TRUE(hosttest::StartCloud(&ca_, &cloud_, &error)) << error;
    ASSERT_TRUE(web_.Start());
    tovana::SaveCloudToken("");
    main_ = new MainBrowser(cloud_.Url("/app/index.html"));
    IvraHandler::Services services;
    services.start_sign_in = [this](IOAuthListener* listener, int kind, const std::string& request) {
      std::lock_guard<std::mutex> lock(mutex_);
      sign_ins_.push_back(std::to_string(kind) + " " + request);
      listener_ = listener;
    };
    services.open_url = [this](const std::string& url) {
      std::lock_guard<std::mutex> lock(mutex_);
      opened_.push_back(url);
    };
    services.main_browser = [this] { return CefRefPtr<CefBrowser>(main_.get()); };
    handler_ = std::make_unique<IvraHandler>(services);
  }
  void TearDown() override {
    handler_.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    cef_internal::StopTaskThreads();
    tovana::SaveCloudToken("");
  }
  static void Set(const std::wstring& key, const std::string& value) {
    Preferences::GetInstance()->SetUtf8(false, key, value);
  }
  // Asks from a frame at the URL; false when the bridge declined.
  bool Ask(const std::string& frame_url, const std::string& request, CefRefPtr<Answers>* answers,
           CefRefPtr<tovanatest::FakeFrame>* frame_out = nullptr) {
    CefRefPtr<tovanatest::FakeFrame> frame = new tovanatest::FakeFrame(frame_url, true);
    *answers = new Answers();
    if (frame_out) *frame_out = frame;
    return handler_->OnQuery(main_.get(), frame.get(), ++query_id_, request, true, answers->get());
  }
  // The one answer of a query from the cloud page.
  std::string AnswerOf(const std::string& request) {
    CefRefPtr<Answers> answers;
    if (!Ask(cloud_.Url("/app/index.html"), request, &answers)) return "<declined>";
    if (!testsupport::RunMainContextUntil([&] { return !answers->Got().empty(); })) return "<no answer>";
    const std::vector<std::string> got = answers->Got();
    return got.size() == 1 ? got[0] : "<answered " + std::to_string(got.size()) + " times>";
  }

  hosttest::ThrowawayCa ca_;
  RoutePeer cloud_, web_;
  CefRefPtr<MainBrowser> main_;
  std::unique_ptr<IvraHandler> handler_;
  int64_t query_id_ = 0;
  std::mutex mutex_;
  std::vector<std::string> sign_ins_, opened_;
  IOAuthListener* listener_ = nullptr;
};

TEST_F(CloudBridge, HttpGetFromTheCloudPageFetchesThePage) {
  web_.SetRoutes(R"({"/page": {"type": "text/html", "body": "hello <b>page</b>"}})");
  const std::string answer =
      AnswerOf(R"(httpGet:{"url": ")" + web_.Url("/page") + R"(", "headers": {"User-Agent": "UA-1"}})");
  ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
  const auto reply = Json(answer.substr(3));
  EXPECT_EQ(reply.get<std::string>("webpage"), "hello <b>page</b>");
  EXPECT_EQ(reply.get_child("headers").get<std::string>("Content-Type"), "text/html");
  EXPECT_EQ(web_.Requests(), std::vector<std::string>{"/page"});
}

// The page goes (its window closes) while a server that never answers holds
// a fetch of each kind: the bridge's end cancels them and returns; it does
// not sit out the fetches' own time-outs. Nobody is answered.
TEST_F(CloudBridge, TheBridgesEndCancelsFetchesASilentServerHolds) {
  SilentServer silent;
  const std::vector<std::string> requests = {R"(httpGet:{"url": ")" + silent.Url("/get") + R"("})",
                                             R"(httpPost:{"url": ")" + silent.Url("/post") + R"(", "body": "b"})"};
  std::vector<CefRefPtr<Answers>> answers(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    ASSERT_TRUE(Ask(cloud_.Url("/app/index.html"), requests[i], &answers[i])) << requests[i];
    ASSERT_TRUE(silent.TakeRequest()) << requests[i] << ": the fetch never reached the server";
  }
  std::atomic<bool> gone{false};
  std::thread ending([&] {
    handler_.reset();
    gone = true;
  });
  // Well within the shortest of the fetches' own limits (their time-outs,
  // and the end of a stalled transfer), however busy the machine: only a
  // cancel ends them this soon.
  const auto limit = std::chrono::seconds(std::min({static_cast<long>(IvraHandler::kHttpTimeoutSeconds),
                                                    HttpCurl::kDefaultTimeoutSeconds, HttpCurl::kStallSeconds}) /
                                          2);
  EXPECT_TRUE(WaitFor([&] { return gone.load(); }, limit)) << "the bridge's end waited for the silent server";
  ending.join();
  EXPECT_TRUE(silent.AllClosedByThePeer()) << "a fetch was not ended by the program";
  for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(answers[i]->Got(), std::vector<std::string>{}) << requests[i];
}

// Sign-in against a cloud that never answers: the login (and, for a token the
// page hands over, the profile) runs off the UI thread, so the query is
// pending while the UI thread runs other tasks, and the bridge's end (its
// window closes) ends the request while the cloud still holds it; nobody is
// answered.
TEST_F(CloudBridge, SignInWaitsOffTheUiThreadAndTheBridgesEndEndsIt) {
  const struct {
    std::string request, asked;  // the query, and the request line the cloud sees
  } cases[] = {
      {R"(onUserSignIn:{"ssoToken": "sso-2"})", "GET /ugc/api/auth/login?token=sso-2 HTTP/1.1"},
      {R"(SSOonUserSignIn:{"ugcToken": "ugc-3"})", "GET /ugc/api/auth/profile?token=ugc-3 HTTP/1.1"},
  };
  for (const auto& c : cases) {
    SilentServer silent;
    Set(L"Servers.Cloud", silent.Url("/"));
    handler_ = std::make_unique<IvraHandler>(IvraHandler::Services());
    CefRefPtr<Answers> answers;
    ASSERT_TRUE(Ask(cloud_.Url("/app/index.html"), c.request, &answers)) << c.request;
    std::string asked;
    ASSERT_TRUE(silent.TakeRequest(&asked)) << c.request << ": nothing reached the cloud";
    EXPECT_EQ(asked, c.asked);
    EXPECT_TRUE(UiThreadRuns()) << c.request;
    EXPECT_EQ(answers->Got(), std::vector<std::string>{}) << c.request << ": answered while the cloud holds it";

    std::atomic<bool> gone{false};
    std::thread ending([&] {
      handler_.reset();
      gone = true;
    });
    // Well within the request's own limits: only its end ends it this soon.
    EXPECT_TRUE(WaitFor([&] { return gone.load(); }, std::chrono::seconds(HttpCurl::kStallSeconds / 2)))
        << c.request << ": the bridge's end waited for the cloud";
    ending.join();
    EXPECT_TRUE(silent.AllClosedByThePeer()) << c.request << ": the request was not ended by the program";
    EXPECT_TRUE(UiThreadRuns());
    EXPECT_EQ(answers->Got(), std::vector<std::string>{}) << c.request;
  }
}

TEST_F(CloudBridge, OtherFramesAreNotAnswered) {
  web_.SetRoutes(R"({"/page": {"body": "secret"}})");
  const std::string request = R"(httpGet:{"url": ")" + web_.Url("/page") + R"("})";
  const std::string port = cloud_.Url("/").substr(cloud_.Url("/").rfind(':'));
  const std::string frames[] = {
      "http://127.0.0.2" + port,          // another origin, the same port
      "http://127.0.0.1" + port + "app",  // the same host over http
      "https://127.0.0.2" + port,
      "http://tests/main.html",  // the program's own pages have no use for it
      "file:///tmp/page.html",           "",
  };
  for (const std::string& frame : frames) {
    CefRefPtr<Answers> answers;
    EXPECT_FALSE(Ask(frame, request, &answers)) << frame;
    CefRefPtr<Answers> inject;
    EXPECT_FALSE(Ask(frame, "injectJS", &inject)) << frame;
    EXPECT_EQ(answers->Got(), std::vector<std::string>{}) << frame;
  }
  // Nor the cloud page itself without a configured cloud origin.
  Set(L"Tovana.CloudOrigin", "");
  EXPECT_EQ(AnswerOf(request), "<declined>");
  EXPECT_EQ(web_.Requests(), std::vector<std::string>{});
}

TEST_F(CloudBridge, QueriesAreCheckedAndAnsweredOnce) {
  web_.SetRoutes(R"({"/moved": {"status": 302, "location": "file:///etc/passwd"}})");
  const struct {
    std::string request, answer;
  } cases[] = {
      {R"(httpGet:{"url": "file:///etc/passwd"})",
       "fail -3 Process request [httpGet] failed - Only http and https URLs"},
      {R"(httpPost:{"url": "ftp://127.0.0.1/x"})",
       "fail -3 Process request [httpPost] failed - Only http and https URLs"},
      {R"(httpGet:{})", "fail -3 Process request [httpGet] failed - No url"},
      {R"(httpHead:{"url": "http://127.0.0.1/", "isRedirect": "maybe"})",
       "fail -3 Process request [httpHead] failed - ParseHttpRequest failed"},
      {R"(httpGet:not json)", "fail -3 Process request [httpGet] failed - Bad parameters"},
      {"httpGet:" + std::string(100000, '['), "fail -3 Process request [httpGet] failed - Bad parameters"},
      {R"(onUserClickAd:{"url": "javascript:void 0"})",
       "fail -3 Process request [onUserClickAd] failed - Only http and https URLs"},
      {R"(onUserClickAd:{})", "fail -3 Process request [onUserClickAd] failed - Parse url failed - OnUserClickAd"},
      {R"(onUserRequestConnectToService:{})",
       "fail -3 Process request [onUserRequestConnectToService] failed - Parse type failed - "
       "OnUserRequestConnectToService"},
      {R"(madeUpName:{})", "<declined>"},
      {R"(showAppSettings:{})", "ok {}"},
      {R"(getConnectedDevice:{})", "ok {}"},  // no receiver
  };
  for (const auto& c : cases) EXPECT_EQ(AnswerOf(c.request), c.answer) << c.request.substr(0, 80);

  // A redirect to a file is not followed: the reply is the redirect's own.
  const std::string moved = AnswerOf(R"(httpGet:{"url": ")" + web_.Url("/moved") + R"(", "isRedirect": true})");
  ASSERT_EQ(moved.rfind("ok ", 0), 0u) << moved;
  EXPECT_EQ(moved.find("root:"), std::string::npos);
}

TEST_F(CloudBridge, SignInStoresTheCloudTokenAndNeverLogsIt) {
  testsupport::LogCapture log;
  cloud_.SetRoutes(
      R"({"/ugc/api/auth/login?token=sso+1%26x": {"type": "application/json", "body": "{\"ugcToken\": \"ugc-777\"}"},
                      "/ugc/api/auth/profile?token=ugc-777": {"type": "application/json", "body": "{\"data\": {\"username\": \"Ann\"}}"}})");
  EXPECT_EQ(AnswerOf(R"(onUserSignIn:{"ssoToken": "sso 1&x"})"), "ok {}");
  EXPECT_EQ(tovana::LoadCloudToken(), "ugc-777");
  EXPECT_EQ(cloud_.Requests(),
            (std::vector<std::string>{"/ugc/api/auth/login?token=sso+1%26x", "/ugc/api/auth/profile?token=ugc-777"}));
  EXPECT_EQ(WideToUtf8(Preferences::GetInstance()->Get(L"Profile.Username")), "Ann");
  EXPECT_EQ(AnswerOf(R"(onUserSignOut:{})"), "ok {}");
  EXPECT_EQ(tovana::LoadCloudToken(), "");

  // A reply that is not JSON keeps what was stored.
  tovana::SaveCloudToken("kept-1");
  EXPECT_EQ(AnswerOf(R"(onUserSignIn:{"ssoToken": "other"})"),
            "fail -3 Process request [onUserSignIn] failed - Parse tokenInfo failed");
  EXPECT_EQ(tovana::LoadCloudToken(), "kept-1");

  // The cloud's sign-in page hands the token over itself.
  EXPECT_EQ(AnswerOf(R"(SSOonUserSignIn:{"ugcToken": "ugc-8", "token": "t-8", "closeCurrentTab": true,
                                          "redirectURL": ")" +
                     cloud_.Url("/done") + R"("})"),
            "ok {}");
  EXPECT_EQ(tovana::LoadCloudToken(), "ugc-8");
  EXPECT_EQ(AnswerOf(R"(SSOonUserSignIn:{"closeCurrentTab": true})"),
            "fail -3 Process request [SSOonUserSignIn] failed - Bad argument");
  EXPECT_EQ(AnswerOf(R"(SSOonUserSignOut:{"error": {"errorCode": 7, "description": "nope"}, "closeCurrentTab": true})"),
            "fail 7 Process request [SSOonUserSignOut] failed - nope");
  EXPECT_EQ(tovana::LoadCloudToken(), "ugc-8");
  EXPECT_EQ(main_->frame()->loaded(), (std::vector<std::string>{cloud_.Url("/done"), "http://tests/main.html"}));
  EXPECT_EQ(AnswerOf(R"(SSOonUserSignOut:{})"), "ok {}");
  EXPECT_EQ(tovana::LoadCloudToken(), "");

  for (const std::string& line : log.Lines()) {
    for (const char* secret : {"ugc-777", "sso 1", "sso+1", "ugc-8", "kept-1"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

TEST_F(CloudBridge, GoogleTokensReachOnlyTheCloudPageThatAsked) {
  EXPECT_EQ(AnswerOf("SSOgetGoogleAuthTokens:{}"), "ok {}");
  EXPECT_EQ(AnswerOf(R"(onUserRequestConnectToService:{"type": "YouTube", "baseUrl": "https://c.example"})"), "ok {}");
  EXPECT_EQ(AnswerOf(R"(onUserRequestConnectToService:{"type": "facebook"})"), "ok {}");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(sign_ins_, (std::vector<std::string>{"0 {}", R"(1 {"type":"YouTube","baseUrl":"https:\/\/c.example"})",
                                                   R"(2 {"type":"facebook"})"}));
    ASSERT_EQ(listener_, handler_.get());
  }
  handler_->OnAuthDone(R"({"access_token": "ya29.A", "refresh_token": "1//R", "id_token": "x"})");
  EXPECT_EQ(main_->frame()->scripts(),
            std::vector<std::string>{R"(checkGooglePlusInfo({"accessToken":"ya29.A","refreshToken":"1\/\/R"});)"});

  // Once the main window shows another site, the tokens go nowhere.
  main_->frame()->Show("https://127.0.0.2/elsewhere");
  handler_->OnAuthDone(R"({"access_token": "ya29.B"})");
  EXPECT_EQ(main_->frame()->scripts().size(), 1u);
  handler_->OnAuthDone("REFRESHpage");
  EXPECT_EQ(main_->reloads.load(), 1);
}

TEST_F(CloudBridge, InjectJsRunsTheBridgeScriptInTheAskingFrameOnly) {
  Set(L"Tovana.VideoJs", "var bridge = 1;");
  Set(kOwnOriginHostSetting, "Own.Example");
  CefRefPtr<Answers> answers;
  CefRefPtr<tovanatest::FakeFrame> frame;
  ASSERT_TRUE(Ask(cloud_.Url("/sub/frame.html"), "injectJS anything", &answers, &frame));
  EXPECT_EQ(answers->Got(), std::vector<std::string>{"ok "});
  EXPECT_EQ(frame->scripts(),
            std::vector<std::string>{"var bridge = 1;\nJL_INTERNAL_SERVER_URL=\"https://own.example/\";"});
  EXPECT_EQ(main_->frame()->scripts(), std::vector<std::string>{});
}

}  // namespace
