// Sign-in in the desktop browser against a real OAuth provider on loopback
// (tests/peers/oauth_peer.py over HTTPS with the test's own CA). The test's
// URL opener plays the browser: it follows the authorization URL, and the
// provider's redirect brings it to the program's redirect server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "brovix/Tovana/cloud/OAuthHelper.h"
#include "core/HttpCurl.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "route_peer.h"
#include "silent_server.h"
#include "wait_for.h"

namespace {

using testsupport::WaitFor;

constexpr char kClientId[] = "test-client.apps.example";
constexpr char kClientSecret[] = "s3cr3t-Xq7";

class Recorder : public IOAuthListener {
 public:
  void OnAuthCode(std::string code) override { Add("code:" + code); }
  void OnAuthError(std::string error) override { Add("error:" + error); }
  void OnAuthDone(std::string what) override { Add("done:" + what); }
  std::vector<std::string> Heard() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }

 private:
  void Add(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    heard_.push_back(text);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> heard_;
};

std::string QueryValue(const std::string& url, const std::string& name) {
  const size_t query = url.find('?');
  if (query == std::string::npos) return std::string();
  std::vector<std::string> pairs;
  Split(url.substr(query + 1), '&', pairs);
  for (const std::string& pair : pairs) {
    const size_t equals = pair.find('=');
    if (equals != std::string::npos && pair.compare(0, equals, name) == 0) return UrlDecode(pair.substr(equals + 1));
  }
  return std::string();
}

// True while something accepts connections on the loopback port.
bool Listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

class OAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ca_.Make(&error)) << error;
    ASSERT_TRUE(provider_.Start({"python3", testsupport::PeersDir() + "/oauth_peer.py", "--client-id", kClientId,
                                 "--client-secret", kClientSecret, "--cert", ca_.cert_file(), "--key", ca_.key_file()},
                                "READY "));
    base_ = "https://127.0.0.1:" + provider_.ready_line().substr(6);
    Set(kGoogleAuthEndpointSetting, base_ + "/auth");
    Set(kGoogleTokenEndpointSetting, base_ + "/token");
    Set(kGoogleClientIdSetting, kClientId);
    Set(kGoogleClientSecretSetting, kClientSecret);
    Set(kServerCaFileSetting, ca_.ca_file());
  }
  static void Set(const std::wstring& key, const std::string& value) {
    Preferences::GetInstance()->SetUtf8(false, key, value);
  }
  HttpTls Tls() const { return HttpTls::TrustCaFile(ca_.ca_file()); }
  // The browser: follows the URL and its redirects.
  OAuthHelper::UrlOpener Browser() {
    return [this](const std::string& url) {
      Opened(url);
      std::string page;
      HttpCurl::HttpGet(&page, 30, true, url, Tls());
    };
  }
  // A browser that only notes where it was sent.
  OAuthHelper::UrlOpener Recording() {
    return [this](const std::string& url) { Opened(url); };
  }
  void Opened(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back(url);
  }
  std::vector<std::string> OpenedUrls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }
  // Where the provider sends the browser back for this authorization URL.
  std::string RedirectFor(const std::string& auth_url) {
    std::string headers;
    HttpCurl::HttpGetResponseHeaders(&headers, false, auth_url, {}, Tls());
    std::vector<std::string> lines;
    Split(headers, '\n', lines);
    for (std::string line : lines) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("Location: ", 0) == 0) return line.substr(10);
    }
    return std::string();
  }
  std::vector<std::string> ProviderLog() {
    std::string reply;
    HttpCurl::HttpGet(&reply, 30, false, base_ + "/__log", Tls());
    boost::property_tree::ptree list;
    std::istringstream stream(reply);
    boost::property_tree::read_json(stream, list);
    std::vector<std::string> events;
    for (const auto& item : list) events.push_back(item.second.data());
    return events;
  }

  hosttest::ThrowawayCa ca_;
  testsupport::PeerProcess provider_;
  std::string base_;
  std::mutex mutex_;
  std::vector<std::string> opened_;
  Recorder listener_;
};

TEST(Pkce, ChallengeOfTheRfcVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(OAuthHelper::CodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  std::string text = "a+b/c==";
  OAuthHelper::ToBase64Url(text);
  EXPECT_EQ(text, "a-b_c");
}

TEST_F(OAuth, FullFlowSignsInAndClosesTheRedirectServer) {
  testsupport::LogCapture log;
  OAuthHelper helper(Browser());
  helper.StartSignIn(&listener_, OAuthHelper::kGoogle, "{}");
  ASSERT_TRUE(WaitFor([&] { return !listener_.Heard().empty(); }));
  const std::vector<std::string> heard = listener_.Heard();
  ASSERT_EQ(heard.size(), 1u) << ::testing::PrintToString(heard);
  ASSERT_EQ(heard[0].rfind("done:", 0), 0u) << heard[0];
  boost::property_tree::ptree tokens;
  std::istringstream reply(heard[0].substr(5));
  boost::property_tree::read_json(reply, tokens);
  const std::string access = tokens.get<std::string>("access_token", "");
  EXPECT_EQ(access.rfind("ya29.at-", 0), 0u);
  EXPECT_EQ(tokens.get<std::string>("refresh_token", "").rfind("1//rt-", 0), 0u);
  EXPECT_EQ(ProviderLog(), (std::vector<std::string>{"auth", "token"}));

  // What the browser was sent to: our client, a 43-letter S256 challenge, a
  // long random state and the loopback redirect.
  const std::vector<std::string> opened = OpenedUrls();
  ASSERT_EQ(opened.size(), 1u);
  const std::string redirect = QueryValue(opened[0], "redirect_uri");
  EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u) << redirect;
  EXPECT_EQ(QueryValue(opened[0], "code_challenge").size(), 43u);
  EXPECT_GE(QueryValue(opened[0], "state").size(), 22u);  // at least 128 bits of letters and digits
  const int port = std::atoi(redirect.substr(17).c_str());
  ASSERT_GT(port, 0);
  EXPECT_TRUE(WaitFor([&] { return helper.RedirectPort() == 0 && !Listening(port); }));

  // Neither the code, the tokens nor the client secret reach the log.
  for (const std::string& line : log.Lines()) {
    for (const std::string& secret :
         {access, tokens.get<std::string>("refresh_token", ""), std::string(kClientSecret), std::string("4/c")}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(OAuth, ForgedOrRepeatedStateExchangesNothing) {
  OAuthHelper helper(Recording());
  helper.StartSignIn(&listener_, OAuthHelper::kGoogle, "{}");
  ASSERT_EQ(OpenedUrls().size(), 1u);
  const std::string back = RedirectFor(OpenedUrls()[0]);
  const std::string state = QueryValue(back, "state");
  ASSERT_FALSE(state.empty()) << back;
  const std::string code_part = back.substr(back.find("&code="));
  const std::string redirect = back.substr(0, back.find('?'));

  const std::string forged[] = {
      redirect + "?state=" + state + "x" + code_part,  // a state one letter longer
      redirect + "?state=" + state.substr(1) + code_part,
      redirect + "?" + code_part.substr(1),  // none
      redirect + "?state=" + code_part,      // empty
  };
  for (const std::string& url : forged) {
    std::string page;
    EXPECT_EQ(HttpCurl::HttpGet(&page, 30, false, url), 0) << url;  // the landing page still answers
  }
  EXPECT_EQ(listener_.Heard(), std::vector<std::string>{});
  EXPECT_EQ(ProviderLog(), std::vector<std::string>{"auth"});

  std::string page;
  HttpCurl::HttpGet(&page, 30, false, back);
  ASSERT_TRUE(WaitFor([&] { return !listener_.Heard().empty(); }));
  const int port = std::atoi(redirect.substr(17).c_str());
  ASSERT_TRUE(WaitFor([&] { return !Listening(port); }));
  HttpCurl::HttpGet(&page, 10, false, back);  // the same redirect again finds nobody
  EXPECT_EQ(listener_.Heard().size(), 1u);
  EXPECT_EQ(ProviderLog(), (std::vector<std::string>{"auth", "token"}));
}

TEST_F(OAuth, ProviderErrorsAndBadRepliesReachTheListener) {
  OAuthHelper helper(Recording());
  helper.StartSignIn(&listener_, OAuthHelper::kGoogle, "{}");
  const std::string back = RedirectFor(OpenedUrls().at(0));
  const std::string state = QueryValue(back, "state");
  std::string page;
  HttpCurl::HttpGet(&page, 30, false, back.substr(0, back.find('?')) + "?state=" + state + "&error=access_denied");
  ASSERT_TRUE(WaitFor([&] { return !listener_.Heard().empty(); }));
  EXPECT_EQ(listener_.Heard(), std::vector<std::string>{"error:access_denied"});

  // A second flow replaces the first; a token endpoint that refuses the
  // client gives the provider's error.
  Set(kGoogleClientSecretSetting, "wrong");
  helper.StartSignIn(&listener_, OAuthHelper::kGoogle, "{}");
  ASSERT_EQ(OpenedUrls().size(), 2u);
  HttpCurl::HttpGet(&page, 30, false, RedirectFor(OpenedUrls()[1]));
  ASSERT_TRUE(WaitFor([&] { return listener_.Heard().size() == 2; }));
  EXPECT_EQ(listener_.Heard()[1], "error:invalid_grant");

  // A token endpoint whose reply is nested a hundred thousand deep.
  hosttest::RoutePeer deep;
  ASSERT_TRUE(deep.Start(&ca_));
  deep.SetRoutes(R"({"/token": {"type": "application/json", "body": )" +
                 hosttest::RoutePeer::Quote(R"({"access_token": "a", "x": )" + std::string(100000, '[')) + "}}");
  Set(kGoogleTokenEndpointSetting, deep.Url("/token"));
  helper.StartSignIn(&listener_, OAuthHelper::kGoogle, "{}");
  ASSERT_EQ(OpenedUrls().size(), 3u);
  HttpCurl::HttpGet(&page, 30, false, RedirectFor(OpenedUrls()[2]));
  ASSERT_TRUE(WaitFor([&] { return listener_.Heard().size() == 3; }));
  EXPECT_EQ(listener_.Heard()[2], "error:OAuth JSON parse failed");
  EXPECT_EQ(deep.Requests(), std::vector<std::string>{"/token"});
}

// A listener removed hears nothing more once its removal has returned, and
// its removal waits for a call under way on another thread, so its owner may
// go once it returns. Whether the removal takes it out before its turn in
// the call's round or waits for it there is the threads' own order.
TEST_F(OAuth, ARemovedListenerHearsNothingOnceRemovalReturns) {
  OAuthHelper helper(Recording());
  struct Blocking : Recorder {
    void OnAuthError(std::string error) override {
      entered = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      Recorder::OnAuthError(error);
    }
    std::atomic<bool> entered{false}, release{false};
  } blocking;
  std::atomic<bool> removing{false}, removalReturned{false};
  // What it hears, marked when its removal had returned by then.
  struct Removed : Recorder {
    explicit Removed(const std::atomic<bool>& returned) : returned(returned) {}
    void OnAuthError(std::string error) override {
      Recorder::OnAuthError(error + (returned ? " after its removal" : ""));
    }
    const std::atomic<bool>& returned;
  } removed(removalReturned);
  // Tells the listeners an error through the redirect of the flow started last.
  auto visitWithError = [&] {
    const std::string back = RedirectFor(OpenedUrls().back());
    std::string page;
    HttpCurl::HttpGet(&page, 30, false,
                      back.substr(0, back.find('?')) + "?state=" + QueryValue(back, "state") + "&error=access_denied");
  };
  helper.StartSignIn(&blocking, OAuthHelper::kGoogle, "{}");
  helper.StartSignIn(&removed, OAuthHelper::kGoogle, "{}");
  helper.StartSignIn(&listener_, OAuthHelper::kGoogle, "{}");
  std::thread visit(visitWithError);
  ASSERT_TRUE(WaitFor([&] { return blocking.entered.load(); }));
  std::thread remover([&] {
    removing = true;
    helper.RemoveListener(&removed);
    removalReturned = true;
  });
  ASSERT_TRUE(WaitFor([&] { return removing.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(removalReturned.load()) << "the removal waits for the call under way";
  blocking.release = true;
  remover.join();
  visit.join();
  ASSERT_TRUE(WaitFor([&] { return listener_.Heard().size() == 1; }));

  // A later round, once the removal has returned.
  helper.StartSignIn(&listener_, OAuthHelper::kGoogle, "{}");
  visitWithError();
  ASSERT_TRUE(WaitFor([&] { return listener_.Heard().size() == 2; }));
  const std::vector<std::string> twice = {"error:access_denied", "error:access_denied"};
  EXPECT_EQ(listener_.Heard(), twice);
  EXPECT_EQ(blocking.Heard(), twice);
  const std::vector<std::string> heard = removed.Heard();
  EXPECT_LE(heard.size(), 1u) << ::testing::PrintToString(heard);
  for (const std::string& text : heard) EXPECT_EQ(text, "error:access_denied") << "heard after its removal returned";
}

// A listener that a round of calls reaches only after its removal has
// returned hears nothing of that round, also when an earlier listener's call
// removes it on the round's own thread (where the removal does not wait).
// The order is certain: a request that is not JSON is told to the listeners
// before StartSignIn returns, on the test's thread, and `first` removes
// `removed` before the round comes to it; `last` hearing the round shows
// that it went past `removed`'s turn.
TEST_F(OAuth, AListenerRemovedBeforeItsTurnInARoundHearsNothingOfIt) {
  OAuthHelper helper(Recording());
  Recorder removed, last;
  struct Removing : Recorder {
    Removing(OAuthHelper& helper, IOAuthListener& other) : helper(helper), other(other) {}
    void OnAuthError(std::string error) override {
      helper.RemoveListener(&other);
      Recorder::OnAuthError(error);
    }
    OAuthHelper& helper;
    IOAuthListener& other;
  } first(helper, removed);
  // A kind other than the three only adds the listener.
  for (IOAuthListener* listener : std::vector<IOAuthListener*>{&first, &removed, &last})
    helper.StartSignIn(listener, -1, "");
  helper.StartSignIn(nullptr, OAuthHelper::kFacebook, "not json");
  const std::vector<std::string> told = {"error:Facebook OAuth JSON parse failed"};
  EXPECT_EQ(first.Heard(), told);
  EXPECT_EQ(last.Heard(), told);
  EXPECT_EQ(removed.Heard(), std::vector<std::string>{}) << "called after its removal had returned";
}

// A listener that starts a new sign-in from within its call ends its own
// flow on the flow's thread; the helper still joins that thread before it
// goes, so nothing of the helper runs after its end.
TEST_F(OAuth, AFlowRestartedByItsListenerEndsBeforeTheHelper) {
  auto helper = std::make_unique<OAuthHelper>(Recording());
  struct Restarting : Recorder {
    void OnAuthError(std::string error) override {
      Recorder::OnAuthError(error);
      helper->StartSignIn(this, OAuthHelper::kGoogle, "{}");
      restarted = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // The rest of the call, and of the flow's thread after it, takes a while.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      returned = true;
    }
    OAuthHelper* helper = nullptr;
    std::atomic<bool> restarted{false}, release{false}, returned{false};
  } listener;
  listener.helper = helper.get();
  helper->StartSignIn(&listener, OAuthHelper::kGoogle, "{}");
  const std::string back = RedirectFor(OpenedUrls().at(0));
  std::string page;
  HttpCurl::HttpGet(&page, 30, false,
                    back.substr(0, back.find('?')) + "?state=" + QueryValue(back, "state") + "&error=access_denied");
  ASSERT_TRUE(WaitFor([&] { return listener.restarted.load(); }));
  EXPECT_EQ(OpenedUrls().size(), 2u) << "the listener's sign-in opened its page";
  listener.release = true;
  helper.reset();
  EXPECT_TRUE(listener.returned.load()) << "the helper went while its flow's thread still ran";
}

// A token server that never answers: ending the flow (a restart, which every
// sign-in of the bridge begins with, or the helper's end with the session hub
// at the program's end) ends its code exchange at once, while the server
// still holds it, and tells nothing of it.
TEST_F(OAuth, EndingTheFlowEndsACodeExchangeASilentServerHolds) {
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "a restart" : "the helper's end");
    testsupport::SilentServer silent;
    Set(kGoogleTokenEndpointSetting, silent.Url("/token"));
    Recorder listener;
    auto helper = std::make_unique<OAuthHelper>(Browser());
    helper->StartSignIn(&listener, OAuthHelper::kGoogle, "{}");
    std::string asked;
    ASSERT_TRUE(silent.TakeRequest(&asked)) << "no code exchange";
    EXPECT_EQ(asked, "POST /token HTTP/1.1");
    std::atomic<bool> ended{false};
    std::thread ending([&] {
      if (restart)
        helper->StopRedirectServer();
      else
        helper.reset();
      ended = true;
    });
    // Well within the exchange's own limits: only its end ends it this soon.
    EXPECT_TRUE(WaitFor([&] { return ended.load(); }, std::chrono::seconds(HttpCurl::kStallSeconds / 2)))
        << "the flow's end waited for the token server";
    ending.join();
    EXPECT_TRUE(silent.AllClosedByThePeer()) << "the exchange was not ended by the program";
    EXPECT_EQ(listener.Heard(), std::vector<std::string>{});
  }
}

TEST_F(OAuth, RedirectServerClosesAtTheTimeOut) {
  OAuthHelper helper(Recording(), std::chrono::milliseconds(100));
  helper.StartSignIn(&listener_, OAuthHelper::kGoogle, "{}");
  ASSERT_TRUE(WaitFor([&] { return !listener_.Heard().empty(); }));
  EXPECT_EQ(listener_.Heard(), std::vector<std::string>{"error:Sign-in timed out"});
  const std::string redirect = QueryValue(OpenedUrls().at(0), "redirect_uri");
  EXPECT_TRUE(WaitFor([&] { return !Listening(std::atoi(redirect.substr(17).c_str())); }));
  EXPECT_EQ(helper.RedirectPort(), 0);
}

TEST_F(OAuth, ChannelConnectionOpensTheServicePageAndReportsTheReturn) {
  OAuthHelper helper(Recording());
  helper.StartSignIn(&listener_, OAuthHelper::kYouTube,
                     R"({"baseUrl": "https://cloud.example", "serviceConnectUrl": "https://svc.example/connect?x=1",
                         "accessToken": "user-tok"})");
  ASSERT_EQ(OpenedUrls().size(), 1u);
  const std::string url = OpenedUrls()[0];
  EXPECT_EQ(url.rfind("https://svc.example/connect?x=1&redirect_uri=https%3A%2F%2Fcloud.example%2Foauth%2Fconnect_"
                      "channel_google&state=callback_url%3D",
                      0),
            0u)
      << url;
  // The state carries the loopback redirect, escaped twice.
  const std::string state = UrlDecode(QueryValue(url, "state"));
  const std::string callback = UrlDecode(QueryValue("?" + state, "callback_url"));
  ASSERT_EQ(callback.rfind("http://127.0.0.1:", 0), 0u) << callback;
  EXPECT_EQ(callback.substr(callback.rfind('/')), "/youtube");
  EXPECT_EQ(QueryValue("?" + state, "user_token"), "user-tok");
  std::string page;
  HttpCurl::HttpGet(&page, 30, false, callback);
  ASSERT_TRUE(WaitFor([&] { return !listener_.Heard().empty(); }));
  EXPECT_EQ(listener_.Heard(), std::vector<std::string>{"done:refreshPage"});

  // A request that is not JSON, or names no web page, opens nothing.
  helper.StartSignIn(&listener_, OAuthHelper::kFacebook, "not json");
  helper.StartSignIn(&listener_, OAuthHelper::kFacebook, R"({"serviceConnectUrl": "file:///etc/passwd"})");
  EXPECT_EQ(OpenedUrls().size(), 1u);
  EXPECT_EQ(listener_.Heard(), (std::vector<std::string>{"done:refreshPage", "error:Facebook OAuth JSON parse failed",
                                                         "error:Bad service URL"}));
}

}  // namespace
