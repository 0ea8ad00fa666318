// The local proxy, with curl as the client: only this run's credential is
// answered; the program's own hosts (http://tests/, https://tests/ under the
// proxy's own certificate) come from the resolver; every other host is
// reached as a browser reaches it, straight or through the user's proxy; a
// body held for a load goes once with the request that names it.
#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "cef/cef_resource_manager.h"
#include "cef/local_proxy.h"
#include "held_sockets.h"
#include "test_support.h"
#include "wait_for.h"
#include "web_peers.h"

namespace {

using testsupport::HeldClient;
using testsupport::RunProcess;
using testsupport::WaitFor;
using Clock = std::chrono::steady_clock;

// The threads of this process now.
size_t ThreadCount() {
  size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(dir);
  }
  return count;
}

struct Fetched {
  std::string connect_status;  // the proxy's answer to a CONNECT ("000": none asked)
  std::string status;          // the final answer's ("000": none)
  std::string body;
};

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = new CefResourceManager();
    manager_->AddContentProvider("http://tests/page.html", "<p>hello</p>", "text/html", 0, "");
    manager_->AddContentProvider("https://tests/page.html", "<p>secure hello</p>", "text/html", 0, "");
    ASSERT_TRUE(StartProxy(cef_internal::LocalProxy::Limits()));
    ASSERT_TRUE(peers_.Start());
  }
  // A proxy with these limits in place of the one running.
  bool StartProxy(const cef_internal::LocalProxy::Limits& limits) {
    proxy_ = std::make_unique<cef_internal::LocalProxy>(
        [this](CefRefPtr<CefRequest> request) {
          std::string body;
          if (CefRefPtr<CefPostData> data = request->GetPostData()) {
            CefPostData::ElementVector elements;
            data->GetElements(elements);
            for (const auto& element : elements) body += element->GetBytes();
          }
          std::lock_guard<std::mutex> lock(answered_mutex_);
          answered_.push_back(request->GetMethod() + " " + body);
          return manager_->HandleRequest(request);
        },
        limits);
    if (!proxy_->Start()) return false;
    for (const auto& [host, pem] : proxy_->HttpsHosts())
      if (host == "tests") testsupport::WriteFile(dir_.File("tests.pem"), pem);
    return true;
  }
  // What curl gets through the proxy; `credential` is "user:password" or "".
  Fetched Fetch(const std::string& url, const std::string& credential, const std::string& ca = "",
                const std::vector<std::string>& headers = {}) {
    std::vector<std::string> argv{"curl",       "-s", "-o", "-",          "-w", "\n%{http_connect} %{http_code}",
                                  "--max-time", "20", "-x", proxy_->Url()};
    if (!credential.empty()) argv.insert(argv.end(), {"--proxy-user", credential});
    if (!ca.empty()) argv.insert(argv.end(), {"--cacert", ca});
    for (const std::string& header : headers) argv.insert(argv.end(), {"-H", header});
    argv.push_back(url);
    const std::string out = RunProcess(argv).out;
    const size_t nl = out.rfind('\n');
    Fetched fetched;
    fetched.body = out.substr(0, nl);
    fetched.connect_status = out.substr(nl + 1, 3);
    fetched.status = out.substr(nl + 5);
    return fetched;
  }
  // The environment is changed only while the proxy is stopped: its
  // threads read it, and a start orders the change before them.
  bool RestartProxy() {
    proxy_->Stop();
    return proxy_->Start();
  }
  std::string Credential() const { return proxy_->user() + ":" + proxy_->password(); }
  // The header that shows the credential.
  std::string AuthorizationHeader() const {
    const std::string pair = Credential();
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
    const std::string header = std::string("Proxy-Authorization: Basic ") + encoded + "\r\n";
    g_free(encoded);
    return header;
  }
  // A request for the program's page on a raw connection, with the
  // credential.
  std::string PageRequest() const {
    return "GET http://tests/page.html HTTP/1.1\r\nHost: tests\r\n" + AuthorizationHeader() + "\r\n";
  }
  std::string TestsCa() const { return dir_.File("tests.pem"); }

  webpeers::ProxyEnvironment environment_;  // first: no proxy of the machine's counts
  testsupport::TempDir dir_;
  CefRefPtr<CefResourceManager> manager_;
  // Before the proxy, whose threads write them until it has stopped.
  std::mutex answered_mutex_;
  std::vector<std::string> answered_;  // method and body of each request the resolver was asked
  std::unique_ptr<cef_internal::LocalProxy> proxy_;
  webpeers::WebPeers peers_;
};

TEST_F(ProxyTest, ServesTheProgramsOwnHosts) {
  struct Case {
    std::string url, status, body;
  } cases[] = {
      {"http://tests/page.html", "200", "<p>hello</p>"},
      {"http://tests/page.html?x=1", "200", "<p>hello</p>"},
      {"https://tests/page.html", "200", "<p>secure hello</p>"},
      {"http://tests/missing.html", "404", "Not Found"},
      // "tests" is never looked up on the network, at any port.
      {"http://tests:8080/page.html", "404", "Not Found"},
  };
  for (const Case& c : cases) {
    const Fetched got = Fetch(c.url, Credential(), TestsCa());
    EXPECT_EQ(got.status, c.status) << c.url;
    EXPECT_EQ(got.body, c.body) << c.url;
  }
  // The certificate of https://tests/ is the proxy's own, for that name only:
  // no common CA vouches for it, and curl refuses it without being told.
  EXPECT_EQ(Fetch("https://tests/page.html", Credential()).status, "000");
  EXPECT_EQ(Fetch("https://tests:8443/page.html", Credential(), TestsCa()).connect_status, "404");
  // Another https host the program serves gets a certificate of its own.
  manager_->AddContentProvider("https://own.example/?action=callback", "called back", "text/plain", 0, "");
  const std::string own_pem = proxy_->ServeHttpsHost("own.example");
  ASSERT_FALSE(own_pem.empty());
  EXPECT_EQ(proxy_->ServeHttpsHost("own.example"), own_pem) << "one certificate per host";
  testsupport::WriteFile(dir_.File("own.pem"), own_pem);
  EXPECT_EQ(Fetch("https://own.example/?action=callback", Credential(), dir_.File("own.pem")).body, "called back");
  EXPECT_EQ(Fetch("https://own.example/?action=callback", Credential(), TestsCa()).status, "000");
}

// A held body goes with the one request that names its token, forwarded or
// answered; the token goes no further, and used or unknown it adds nothing.
TEST_F(ProxyTest, AHeldBodyGoesOnceWithTheRequestThatNamesIt) {
  const std::string body = "arg1=val1&arg2=val2";
  auto hold = [&] {
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(body.size(), body.data());
    CefRefPtr<CefPostData> data = CefPostData::Create();
    data->AddElement(element);
    return proxy_->HoldBody("POST", data);
  };
  const std::string forwarded = hold(), answered = hold();
  ASSERT_EQ(forwarded.size(), 64u) << "32 random bytes";
  ASSERT_NE(forwarded, answered);
  // Bytes and a file, sent as one body.
  testsupport::WriteFile(dir_.File("posted.txt"), "from a file");
  CefRefPtr<CefPostData> parts = CefPostData::Create();
  parts->AddElement(CefPostDataElement::Create());
  parts->AddElement(CefPostDataElement::Create());
  CefPostData::ElementVector elements;
  parts->GetElements(elements);
  elements[0]->SetToBytes(5, "file=");
  elements[1]->SetToFile(dir_.File("posted.txt"));
  const std::string put = proxy_->HoldBody("PUT", parts);
  const std::string name = cef_internal::LocalProxy::kHeldBodyHeader;
  const std::string unknown(64, 'a');
  struct Case {
    std::string token, method, body;
    const char* what;
  } cases[] = {
      {forwarded, "POST", body, "the token's request"},
      {forwarded, "GET", "", "the same token again"},
      {unknown, "GET", "", "a token never given"},
      {put, "PUT", "file=from a file", "bytes and a file"},
  };
  for (const Case& c : cases) {
    const Fetched got = Fetch(peers_.HttpUrl("/echo"), Credential(), "", {name + ": " + c.token});
    EXPECT_EQ(got.status, "200") << c.what;
    EXPECT_NE(got.body.find("\"method\": \"" + c.method + "\""), std::string::npos) << c.what << ": " << got.body;
    EXPECT_NE(got.body.find("\"body\": \"" + testsupport::HexText(c.body) + "\""), std::string::npos)
        << c.what << ": " << got.body;
    EXPECT_EQ(got.body.find(name), std::string::npos) << c.what << ", the token went on: " << got.body;
  }
  // The program's own host, under its TLS, is answered with them.
  for (const std::string& expected : {"POST " + body, std::string("GET ")}) {
    EXPECT_EQ(Fetch("https://tests/page.html", Credential(), TestsCa(), {name + ": " + answered}).body,
              "<p>secure hello</p>");
    std::lock_guard<std::mutex> lock(answered_mutex_);
    ASSERT_FALSE(answered_.empty());
    EXPECT_EQ(answered_.back(), expected);
  }
}

TEST_F(ProxyTest, OtherLocalProcessesAreKeptOut) {
  struct Case {
    std::string url, credential;
  } cases[] = {
      {"http://tests/page.html", ""},  {"http://tests/page.html", proxy_->user() + ":wrong"},
      {peers_.HttpUrl("/echo"), ""},   {peers_.HttpUrl("/echo"), proxy_->user() + ":wrong"},
      {"https://tests/page.html", ""}, {peers_.HttpsUrl("/echo"), ""},
  };
  for (const Case& c : cases) {
    const Fetched got = Fetch(c.url, c.credential, peers_.ca());
    EXPECT_EQ(c.url.compare(0, 6, "https:") == 0 ? got.connect_status : got.status, "407") << c.url;
    EXPECT_EQ(got.body.find("hello"), std::string::npos) << c.url;
  }
  // Nothing refused reached the web peers.
  EXPECT_EQ(Fetch(peers_.HttpUrl("/echo?last"), Credential()).status, "200");
  EXPECT_NE(peers_.http.NextLine("REQ ").find("/echo?last"), std::string::npos) << "an earlier request got through";
  EXPECT_EQ(Fetch(peers_.HttpsUrl("/echo?last"), Credential(), peers_.ca()).status, "200");
  EXPECT_NE(peers_.https.NextLine("REQ ").find("/echo?last"), std::string::npos) << "an earlier request got through";
}

TEST_F(ProxyTest, OtherHostsAreReachedStraight) {
  // Plain http is forwarded in origin form without the proxy's credential;
  // https is a tunnel, so curl checks the web server's own certificate.
  Fetched got = Fetch(peers_.HttpUrl("/echo?a=1"), Credential());
  EXPECT_EQ(got.status, "200");
  EXPECT_NE(got.body.find("\"path\": \"/echo?a=1\""), std::string::npos) << got.body;
  EXPECT_EQ(got.body.find(proxy_->password()), std::string::npos) << "the credential went on: " << got.body;
  EXPECT_EQ(got.body.find("Via"), std::string::npos) << got.body;
  got = Fetch(peers_.HttpsUrl("/echo?b=2"), Credential(), peers_.ca());
  EXPECT_EQ(got.connect_status, "200");
  EXPECT_EQ(got.status, "200");
  EXPECT_NE(got.body.find("\"path\": \"/echo?b=2\""), std::string::npos) << got.body;
  // A host that does not answer is the proxy's 502, not a hang.
  const std::string closed = "127.0.0.1:" + std::to_string(testsupport::FreeTcpPort());
  EXPECT_EQ(Fetch("http://" + closed + "/", Credential()).status, "502");
  EXPECT_EQ(Fetch("https://" + closed + "/", Credential()).connect_status, "502");
}

TEST_F(ProxyTest, OtherHostsGoThroughTheUsersProxy) {
  ASSERT_TRUE(peers_.StartUserProxy());
  const std::string user_proxy = "http://user:secret@" + peers_.user_proxy.Address();
  environment_.Set("http_proxy", user_proxy);
  environment_.Set("https_proxy", user_proxy);
  environment_.Set("no_proxy", "localhost");
  ASSERT_TRUE(RestartProxy());
  // Names that only the user's proxy can reach: the proxy peer sends every
  // request to the web peers, whatever host it names.
  Fetched got = Fetch("http://example.invalid/echo?via=1", Credential());
  EXPECT_EQ(got.status, "200");
  EXPECT_NE(got.body.find("user-proxy"), std::string::npos) << got.body;
  EXPECT_NE(got.body.find("example.invalid"), std::string::npos) << got.body;
  EXPECT_NE(peers_.user_proxy.NextLine("PROXY ").find("GET http://example.invalid/echo?via=1"), std::string::npos);
  got = Fetch("https://secure.invalid/echo?via=2", Credential(), peers_.ca());
  EXPECT_EQ(got.status, "200");
  EXPECT_NE(got.body.find("\"path\": \"/echo?via=2\""), std::string::npos) << got.body;
  EXPECT_NE(peers_.user_proxy.NextLine("PROXY ").find("CONNECT secure.invalid:443"), std::string::npos);
  // The program's own hosts never go there.
  EXPECT_EQ(Fetch("http://tests/page.html", Credential()).body, "<p>hello</p>");
  EXPECT_EQ(Fetch("https://tests/page.html", Credential(), TestsCa()).body, "<p>secure hello</p>");
  // no_proxy sends a host straight.
  environment_.Set("no_proxy", "127.0.0.1");
  ASSERT_TRUE(RestartProxy());
  got = Fetch(peers_.HttpUrl("/echo?straight"), Credential());
  EXPECT_EQ(got.status, "200");
  EXPECT_EQ(got.body.find("user-proxy"), std::string::npos) << got.body;
}

// Strangers' connections that send nothing hold no thread and are ended
// once too many wait; the program's own connections, however many and
// however long they last, go on working meanwhile.
TEST_F(ProxyTest, IdleStrangersHoldNoThreadsAndKeepNoOneOut) {
  cef_internal::LocalProxy::Limits limits;
  limits.head_deadline = std::chrono::minutes(10);  // only the cap ends strangers here
  limits.max_waiting = 64;
  ASSERT_TRUE(StartProxy(limits));
  constexpr size_t kStrangers = 3000;
  const size_t kTunnels = limits.max_waiting + 16;
  struct RaisedDescriptorLimit {  // restored after the sockets below are closed
    rlimit saved{};
    ~RaisedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
  } limit;
  ::getrlimit(RLIMIT_NOFILE, &limit.saved);
  rlimit raised = limit.saved;
  raised.rlim_cur = std::max<rlim_t>(raised.rlim_cur, std::min<rlim_t>(raised.rlim_max, 2 * kStrangers + 1000));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  ASSERT_GE(raised.rlim_cur, kStrangers + 4 * kTunnels + 500) << "too few descriptors for this test";
  const auto deadline = Clock::now() + std::chrono::seconds(60);

  // Long tunnels of the program's own, more than strangers may hold.
  std::vector<std::unique_ptr<HeldClient>> tunnels;
  for (size_t i = 0; i < kTunnels; ++i) {
    tunnels.push_back(std::make_unique<HeldClient>("127.0.0.1"));
    ASSERT_TRUE(tunnels.back()->Connect(proxy_->port()));
    tunnels.back()->Offer("CONNECT " + peers_.http.Address() + " HTTP/1.1\r\nHost: " + peers_.http.Address() + "\r\n" +
                          AuthorizationHeader() + "\r\n");
    std::string answer;
    ASSERT_TRUE(tunnels.back()->ReadUntil(answer, deadline, "\r\n\r\n")) << "tunnel " << i;
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
  }
  const size_t threads_before = ThreadCount();

  std::vector<std::unique_ptr<HeldClient>> strangers;
  for (size_t i = 0; i < kStrangers; ++i) {
    strangers.push_back(std::make_unique<HeldClient>("127.0.0.1"));
    ASSERT_TRUE(strangers.back()->Connect(proxy_->port())) << "stranger " << i;
  }
  // All but the newest strangers are ended, and so were taken.
  size_t ended = 0;
  EXPECT_TRUE(WaitFor([&] {
    ended = static_cast<size_t>(
        std::count_if(strangers.begin(), strangers.end(), [](const auto& stranger) { return stranger->Ended(); }));
    return ended >= kStrangers - limits.max_waiting;
  })) << ended
      << " ended";
  EXPECT_FALSE(strangers.back()->Ended()) << "the oldest are ended to make room, not the newest";
  const size_t threads_after = ThreadCount();
  EXPECT_LE(threads_after, threads_before + 2);
  std::cout << "threads: " << threads_before << " before " << kStrangers << " idle strangers, " << threads_after
            << " with them; strangers ended: " << ended << "\n";

  // With the newest strangers still waiting, every tunnel still carries its
  // request, and a page still loads.
  const auto answer_deadline = Clock::now() + std::chrono::seconds(30);
  for (size_t i = 0; i < kTunnels; ++i) {
    tunnels[i]->Offer("GET /echo?tunnel=" + std::to_string(i) + " HTTP/1.1\r\nHost: " + peers_.http.Address() +
                      "\r\nConnection: close\r\n\r\n");
    std::string answer;
    EXPECT_TRUE(tunnels[i]->ReadToEnd(answer, answer_deadline)) << "tunnel " << i;
    EXPECT_NE(answer.find("/echo?tunnel=" + std::to_string(i) + "\""), std::string::npos) << answer.substr(0, 80);
  }
  const Fetched page = Fetch("http://tests/page.html", Credential());
  EXPECT_EQ(page.status, "200");
  EXPECT_EQ(page.body, "<p>hello</p>");
  EXPECT_EQ(Fetch("http://tests/page.html", "").status, "407");
}

// A connection that has not finished its first head when the deadline comes
// is ended, however it got there; one that finished in time is served.
TEST_F(ProxyTest, FirstHeadHasADeadline) {
  cef_internal::LocalProxy::Limits limits;
  limits.head_deadline = std::chrono::milliseconds(300);
  ASSERT_TRUE(StartProxy(limits));
  struct Case {
    std::string label, sent;
    bool trickled;  // a byte more every little while, never the head's end
  } cases[] = {
      {"nothing", "", false},
      {"a head begun", "GET http://tests/page.html HTTP/1.1\r\nHost: tests\r\n", false},
      {"a head with the credential, unended", "GET http://tests/page.html HTTP/1.1\r\n" + AuthorizationHeader(), false},
      {"a head trickled", "GET http://tests/page.html HTTP/1.1\r\nX-Slow: ", true},
  };
  for (const Case& c : cases) {
    HeldClient client("127.0.0.1");
    ASSERT_TRUE(client.Connect(proxy_->port())) << c.label;
    client.Offer(c.sent);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string answer;
    bool ended = false;
    while (!ended && Clock::now() < deadline) {
      if (c.trickled) client.Offer("x");
      ended = client.ReadToEnd(answer, std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
    }
    EXPECT_TRUE(ended) << c.label << ": still open";
    EXPECT_EQ(answer, "") << c.label;
  }
  HeldClient client("127.0.0.1");
  ASSERT_TRUE(client.Connect(proxy_->port()));
  client.Offer(PageRequest());
  std::string answer;
  EXPECT_TRUE(client.ReadToEnd(answer, Clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
}

// Out of descriptors, the proxy waits and accepts again: once the
// connections that used them up have closed, it serves again.
TEST_F(ProxyTest, OutOfDescriptorsTheProxyAcceptsAgainOnceConnectionsClose) {
  cef_internal::LocalProxy::Limits limits;
  limits.head_deadline = std::chrono::minutes(10);  // only their closing frees descriptors here
  ASSERT_TRUE(StartProxy(limits));
  // The paths taken under the limit, once before it (see DescriptorLimit).
  ASSERT_EQ(Fetch("http://tests/page.html", Credential()).body, "<p>hello</p>");
  constexpr size_t kHolders = 40;
  std::vector<std::unique_ptr<HeldClient>> holders;
  for (size_t i = 0; i < kHolders; ++i) holders.push_back(std::make_unique<HeldClient>("127.0.0.1"));
  HeldClient user("127.0.0.1");
  size_t connected = 0;
  bool ran_out = false, kept_trying = false, served = false;
  std::string answer;
  {
    testsupport::DescriptorLimit limit(8);
    ASSERT_TRUE(limit.ok());
    for (auto& holder : holders) connected += holder->Connect(proxy_->port()) ? 1 : 0;
    ran_out = WaitFor([&] { return proxy_->accept_failures() >= 1; });
    const uint64_t before = proxy_->accept_failures();
    kept_trying = WaitFor([&] { return proxy_->accept_failures() >= before + 2; });
    holders.clear();
    if (user.Connect(proxy_->port())) {
      user.Offer(PageRequest());
      served = user.ReadToEnd(answer, Clock::now() + std::chrono::seconds(30));
    }
  }
  EXPECT_EQ(connected, kHolders);
  EXPECT_TRUE(ran_out) << "the proxy never ran out";
  EXPECT_TRUE(kept_trying) << "the proxy stopped trying";
  EXPECT_TRUE(served) << "no answer";
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer.substr(0, 40);
  EXPECT_NE(answer.find("<p>hello</p>"), std::string::npos);
}

TEST(ResourceManager, ProvidersInOrderAndPassingOn) {
  CefRefPtr<CefResourceManager> manager = new CefResourceManager();
  struct Decline : CefResourceManager::Provider {
    bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
      request->Continue(nullptr);  // takes it, then passes it on
      return true;
    }
  };
  manager->AddContentProvider("http://tests/a", "late", "text/plain", 5, "late");
  manager->AddProvider(new Decline(), 0, "decline");
  manager->AddContentProvider("http://tests/a", "early", "text/plain", 1, "early");
  auto body = [&](const std::string& url) {
    CefRefPtr<CefResourceHandler> h = manager->HandleRequest(url, "GET");
    if (!h) return std::string("<none>");
    char buf[64];
    int n = 0;
    std::string out;
    while (h->ReadResponse(buf, sizeof buf, n)) out.append(buf, n);
    return out;
  };
  EXPECT_EQ(body("http://tests/a"), "early");
  manager->RemoveProviders("early");
  EXPECT_EQ(body("http://tests/a#frag"), "late");
  EXPECT_EQ(body("http://tests/b"), "<none>");
  EXPECT_EQ(CefResourceManager::GetMimeType("http://tests/x/app.JS?v=1"), "text/javascript");
  EXPECT_EQ(CefResourceManager::GetMimeType("http://tests/draggable"), "text/html");
}

}  // namespace
