// The local proxy, with curl as the client: only this run's credential is
// answered; the program's own hosts (http://tests/, https://tests/ under the
// proxy's own certificate) come from the resolver; every other host is
// reached as a browser reaches it, straight or through the user's proxy.
#include <gtest/gtest.h>

#include "cef/cef_resource_manager.h"
#include "cef/local_proxy.h"
#include "test_support.h"
#include "web_peers.h"

namespace {

using testsupport::RunProcess;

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
    proxy_ = std::make_unique<cef_internal::LocalProxy>(
        [this](CefRefPtr<CefRequest> request) { return manager_->HandleRequest(request); });
    ASSERT_TRUE(proxy_->Start());
    for (const auto& [host, pem] : proxy_->HttpsHosts())
      if (host == "tests") testsupport::WriteFile(dir_.File("tests.pem"), pem);
    ASSERT_TRUE(peers_.Start());
  }
  // What curl gets through the proxy; `credential` is "user:password" or "".
  Fetched Fetch(const std::string& url, const std::string& credential, const std::string& ca = "") {
    std::vector<std::string> argv{"curl",       "-s", "-o", "-",          "-w", "\n%{http_connect} %{http_code}",
                                  "--max-time", "20", "-x", proxy_->Url()};
    if (!credential.empty()) argv.insert(argv.end(), {"--proxy-user", credential});
    if (!ca.empty()) argv.insert(argv.end(), {"--cacert", ca});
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
  std::string TestsCa() const { return dir_.File("tests.pem"); }

  webpeers::ProxyEnvironment environment_;  // first: no proxy of the machine's counts
  testsupport::TempDir dir_;
  CefRefPtr<CefResourceManager> manager_;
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
