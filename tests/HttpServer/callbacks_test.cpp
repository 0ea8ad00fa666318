// Player callbacks, the route table and the sign-in landing pages, reached
// over loopback with curl.
#include <gtest/gtest.h>

#include <mutex>

#include "HttpServer/server.h"
#include "tests/support/test_support.h"

using http::server::server;
using testsupport::RunProcess;

namespace {

// Records what reaches it as text lines; called on the server's io thread.
class Recorder : public IMediaStreamingListener, public IOAuthListener {
 public:
  void OnCurrentTime(int position) override { Add("time " + std::to_string(position)); }
  void OnTotalTime(int duration) override { Add("duration " + std::to_string(duration)); }
  void OnPlayEnd(int value) override { Add("end " + std::to_string(value)); }
  void OnPlayError(int code, std::string text) override { Add("error " + std::to_string(code) + " " + text); }
  void OnAuthCode(std::string code) override { Add("code " + code); }
  void OnAuthError(std::string error) override { Add("autherror " + error); }
  void OnAuthDone(std::string what) override { Add("done " + what); }

  // Returns every event since the last Take, joined by "|", and empties the store under the mutex,
  // so each check sees only the events of one request.
  std::string Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    all.swap(events_);
    return all;
  }

 private:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The separator goes only between events, so one event stands bare and none gives "", as the
    // tables expect.
    events_ += (events_.empty() ? "" : "|") + event;
  }
  std::mutex mutex_;
  std::string events_;
};

struct Answer {
  int exit_code;
  std::string out;  // head and body (-i)
};

// -s hides progress, -S still prints errors, -i keeps the reply head in the output, and each
// request is cut off after 20 seconds. Extra options go before the URL; exit code 0 means curl got
// a reply.
Answer Fetch(const std::string& url, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"curl", "-s", "-S", "-i", "--max-time", "20"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  const auto r = RunProcess(argv);
  return {r.exit_code, r.out};
}

class CallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_shared<server>("127.0.0.1", "", "/ovscreen", 2);
    // Both listeners are added before start so every request fans out to two recorders.
    server_->screen_handler().add_listener(&recorder_);
    server_->screen_handler().add_listener(&second_);
    server_->start();
  }
  void TearDown() override { server_->stop(); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + server_->port_text() + path; }

  // Two recorders show that every listener is called, and later that removal affects only the
  // removed one.
  Recorder recorder_, second_;
  std::shared_ptr<server> server_;
};

// Traced through the table: 12.9 truncates to 12, the string "42" parses, "4x2" gives 0, 1e300
// clamps to 2147483647, and array params give nothing. Media error 4 becomes code 5 and error 1
// becomes 6, each with its text; unknown codes and methods, a non-string method, non-JSON and deep
// nesting raise no event.
TEST_F(CallbackTest, NotificationsReachEveryListener) {
  const struct {
    std::string body;
    const char* events;
  } cases[] = {
      {R"({"jsonrpc":"2.0","method":"tovanaplayer.ontimeupdate","params":{"time":12.9}})", "time 12"},
      {R"({"jsonrpc":"2.0","method":"tovanaplayer.ontimeupdate","params":{"time":"42"}})", "time 42"},
      {R"({"jsonrpc":"2.0","method":"tovanaplayer.ontimeupdate","params":{"time":"4x2"}})", "time 0"},
      {R"({"jsonrpc":"2.0","method":"tovanaplayer.ondurationchange","params":{"duration":300}})", "duration 300"},
      {R"({"jsonrpc":"2.0","method":"tovanaplayer.ondurationchange","params":{"duration":1e300}})",
       "duration 2147483647"},
      {R"({"jsonrpc":"2.0","method":"tovanaplayer.ondurationchange","params":[1]})", ""},
      {R"({"jsonrpc":"2.0","method":"tovanaplayer.onended"})", "end 0"},
      {R"({"jsonrpc":"2.0","method":"tovanaplayer.onerror","params":{"error":4}})",
       "error 5 The media resource indicated by the src attribute was not suitable."},
      {R"({"jsonrpc":"2.0","method":"tovanaplayer.onerror","params":{"error":1}})",
       "error 6 The fetching process for the media resource was aborted by the user agent at the user's request."},
      {R"({"jsonrpc":"2.0","method":"tovanaplayer.onerror","params":{"error":9}})", ""},
      {R"({"jsonrpc":"2.0","method":"tovanaplayer.onloadstart"})", ""},
      {R"({"jsonrpc":"2.0","method":"tovanaplayer.unknown"})", ""},
      {R"({"method":7})", ""},
      {"not json", ""},
      {R"({"jsonrpc":"2.0","method":"tovanaplayer.onended","params":)" + std::string(100000, '['), ""},
  };
  for (const auto& c : cases) {
    const Answer a = Fetch(Url("/MediaCallback"), {"-H", "Content-Type: application/json", "--data-binary", c.body});
    ASSERT_EQ(a.exit_code, 0) << c.body.substr(0, 80);
    // Every body, valid or not, is answered 200 OK with an empty body.
    EXPECT_EQ(a.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.body.substr(0, 80);
    EXPECT_NE(a.out.find("Content-Length: 0\r\n"), std::string::npos) << c.body.substr(0, 80);
    EXPECT_EQ(recorder_.Take(), c.events) << c.body.substr(0, 80);
    EXPECT_EQ(second_.Take(), c.events) << c.body.substr(0, 80);
  }
  server_->screen_handler().remove_listener(&second_);
  // No Content-Type header and no jsonrpc field, yet the method is still dispatched to the one
  // listener left.
  Fetch(Url("/MediaCallback"), {"--data-binary", R"({"method":"tovanaplayer.onended"})"});
  EXPECT_EQ(recorder_.Take(), "end 0");
  EXPECT_EQ(second_.Take(), "");
}

TEST_F(CallbackTest, RoutesByExactKeyThenPattern) {
  // Each handler echoes its label, the path and the query, so the body shows which route matched
  // and how the URL was split.
  auto answer_with = [](const std::string& text) {
    return [text](std::shared_ptr<http::server::connection>, const http::server::request&, const std::string& path,
                  const std::string& query, http::server::reply& rep) {
      rep.content = text + " " + path + " " + query;
      rep.headers = {{"Content-Length", std::to_string(rep.content.size())}};
    };
  };
  server_->add_route("/mJpeg", "GET", answer_with("exact"));
  server_->add_route("/_stream/mJpeg/(.*)", "GET", answer_with("pattern"));
  // A malformed pattern is accepted by add_route without stopping the test.
  server_->add_route("/broken(", "GET", answer_with("never"));
  const struct {
    std::vector<std::string> args;
    const char* path;
    const char* body;
  } cases[] = {
      {{}, "/mJpeg?a=1", "exact /mJpeg a=1"},
      {{}, "/_stream/mJpeg/17", "pattern /_stream/mJpeg/17 "},
      {{"-X", "POST"}, "/mJpeg", ""},
      {{}, "/other", ""},
  };
  for (const auto& c : cases) {
    const Answer a = Fetch(Url(c.path), c.args);
    // The body is whatever follows the first blank line; a method mismatch or an unknown path
    // leaves it empty.
    EXPECT_EQ(a.out.substr(a.out.find("\r\n\r\n") + 4), c.body) << c.path;
  }
  // find_routes matches its pattern against registered keys for the method; "/_stream(.*)" selects
  // only the pattern route, and no route is registered for POST.
  EXPECT_EQ(server_->find_routes("GET", "/_stream(.*)"), std::vector<std::string>{"/_stream/mJpeg/(.*)"});
  EXPECT_TRUE(server_->find_routes("POST", ".*").empty());
}

// Codes come from the query in any parameter order and are percent-decoded. A ";" counts as a
// separator only after "?", and the key is matched regardless of case. The youtube paths report
// "refreshPage" and pick the site named by the last segment. With an expected state set, a code is
// passed on only when the query carries that state.
TEST(SignInPages, Table) {
  auto sign_in = std::make_shared<server>("127.0.0.1", "", "/oauth", 0);
  Recorder recorder;
  sign_in->plain_handler().add_auth_listener(&recorder);
  sign_in->plain_handler().add_auth_listener(&recorder);  // listed once
  sign_in->start();
  const std::string base = "http://127.0.0.1:" + sign_in->port_text();
  const struct {
    const char* expected_state;
    const char* path;
    const char* events;
    const char* site;
  } cases[] = {
      {"", "/oauth?code=abc&state=xyz", "code abc", "google"},
      {"", "/oauth?state=1&code=abc", "code abc", "google"},
      {"", "/oauth?error=access_denied", "autherror access_denied", "google"},
      {"", "/oauth", "", "google"},
      {"", "/oauth?code=4%2Fabc", "code 4/abc", "google"},
      {"", "/x/oauthz;code=q", "", "google"},
      {"", "/x/oauthz?a=b;CODE=q", "code q", "google"},
      {"", "/youtube", "done refreshPage", "youtube"},
      {"", "/youtube/facebook", "done refreshPage", "facebook"},
      {"s1", "/oauth?code=abc&state=s2", "", "google"},
      {"s1", "/oauth?code=abc", "", "google"},
      {"s1", "/oauth?state=s1&code=abc", "code abc", "google"},
  };
  for (const auto& c : cases) {
    // An empty expected state disables the check, so "state=xyz" is accepted in the first case.
    sign_in->plain_handler().set_auth_state(c.expected_state);
    const Answer a = Fetch(base + c.path);
    EXPECT_EQ(a.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.path;
    EXPECT_NE(a.out.find(std::string("url=https://www.") + c.site + ".com/'"), std::string::npos) << c.path;
    EXPECT_NE(a.out.find("Please return to the app."), std::string::npos) << c.path;
    EXPECT_EQ(recorder.Take(), c.events) << c.path << " (state " << c.expected_state << ")";
  }
  sign_in->stop();
}

}  // namespace
