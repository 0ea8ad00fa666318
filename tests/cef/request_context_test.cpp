// Request contexts in real WebKit views under a private Xvfb: a context that
// blocks cookies keeps none for its page, the global context and one sharing
// its storage keep them.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "cef/cef_request_context.h"
#include "cef/cef_task.h"
#include "xvfb_display.h"

namespace {

const char kPage[] = R"(<!doctype html><title>cookies</title><script>
document.cookie = 'kept=yes; path=/';
app.sendMessage('cookies', [document.cookie]);
</script>)";

class BlockingHandler : public CefRequestContextHandler {
 public:
  explicit BlockingHandler(bool block) : block_(block) {}
  bool BlockCookies() override { return block_; }

 private:
  const bool block_;
};

class Client : public CefClient, public CefRequestHandler {
 public:
  Client() : manager_(new CefResourceManager()) {
    manager_->AddContentProvider("http://tests/cookies.html", kPage, "text/html", 0, "");
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    cookies = message->GetArgumentList()->GetString(0);
    answered = true;
    return true;
  }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest> request) override {
    return manager_->HandleRequest(request);
  }
  bool answered = false;
  std::string cookies;

 private:
  CefRefPtr<CefResourceManager> manager_;
};

TEST(RequestContext, CookiesKeptOrBlockedByTheContext) {
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  CefSettings settings;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  const struct {
    const char* what;
    CefRefPtr<CefRequestContext> context;
    std::string cookies;
  } cases[] = {
      {"global", nullptr, "kept=yes"},
      {"sharing the global storage", CefRequestContext::CreateContext(CefRequestContext::GetGlobalContext(), nullptr),
       "kept=yes"},
      {"own storage in memory",
       CefRequestContext::CreateContext(CefRequestContextSettings(), new BlockingHandler(false)), "kept=yes"},
      {"cookies blocked",
       CefRequestContext::CreateContext(CefRequestContext::GetGlobalContext(), new BlockingHandler(true)), ""},
  };
  for (const auto& c : cases) {
    CefRefPtr<Client> client = new Client();
    CefWindowInfo info;
    info.request_context = c.context;
    CefRefPtr<CefBrowser> browser =
        CefBrowserHost::CreateBrowserSync(info, client.get(), "http://tests/cookies.html", CefBrowserSettings());
    ASSERT_TRUE(browser) << c.what;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!client->answered && std::chrono::steady_clock::now() < deadline)
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    ASSERT_TRUE(client->answered) << c.what << ": the page did not answer";
    EXPECT_EQ(client->cookies, c.cookies) << c.what;
    browser->GetHost()->CloseBrowser(true);
  }
  CefShutdown();
}

}  // namespace
