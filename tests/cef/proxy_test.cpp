// The local proxy answers only this run's credential and only host "tests",
// checked with curl as the client.
#include <gtest/gtest.h>

#include "cef/cef_resource_manager.h"
#include "cef/local_proxy.h"
#include "test_support.h"

namespace {

using testsupport::RunProcess;

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = new CefResourceManager();
    manager_->AddContentProvider("http://tests/page.html", "<p>hello</p>", "text/html", 0, "");
    proxy_ = std::make_unique<cef_internal::LocalProxy>(
        [this](CefRefPtr<CefRequest> request) { return manager_->HandleRequest(request); });
    ASSERT_TRUE(proxy_->Start());
  }
  // Status code (and body) as curl sees them through the proxy.
  std::string Fetch(const std::string& url, bool with_credential, std::string* body = nullptr) {
    std::vector<std::string> argv{"curl", "-s", "-o", "-", "-w", "\n%{http_code}", "--max-time", "10", "-x", proxy_->Url()};
    if (with_credential) argv.insert(argv.end(), {"--proxy-user", proxy_->user() + ":" + proxy_->password()});
    argv.push_back(url);
    const std::string out = RunProcess(argv).out;
    const size_t nl = out.rfind('\n');
    if (body) *body = out.substr(0, nl);
    return out.substr(nl + 1);
  }

  CefRefPtr<CefResourceManager> manager_;
  std::unique_ptr<cef_internal::LocalProxy> proxy_;
};

TEST_F(ProxyTest, ServesHostTestsToItsOwnClientOnly) {
  std::string body;
  EXPECT_EQ(Fetch("http://tests/page.html", true, &body), "200");
  EXPECT_EQ(body, "<p>hello</p>");
  EXPECT_EQ(Fetch("http://tests/page.html?x=1", true), "200");
  EXPECT_EQ(Fetch("http://tests/missing.html", true), "404");
}

TEST_F(ProxyTest, RefusesOtherClientsHostsAndTunnels) {
  struct Case {
    std::string url;
    bool credential;
    std::string status;
  } cases[] = {
      {"http://tests/page.html", false, "407"},
      {"http://example.com/", true, "403"},
      {"http://127.0.0.1:1/", true, "403"},
      {"http://tests:8080/page.html", true, "403"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fetch(c.url, c.credential), c.status) << c.url;
  // A wrong password is no credential.
  std::vector<std::string> argv{"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-x", proxy_->Url(),
                                "--proxy-user", proxy_->user() + ":wrong", "http://tests/page.html"};
  EXPECT_EQ(RunProcess(argv).out, "407");
  // HTTPS goes through CONNECT, which is never forwarded.
  argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_connect}", "-x", proxy_->Url(),
          "--proxy-user", proxy_->user() + ":" + proxy_->password(), "https://tests/page.html"};
  EXPECT_EQ(RunProcess(argv).out, "403");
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
