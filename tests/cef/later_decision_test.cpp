// A request handler that decides later (RV_CONTINUE_ASYNC), in real WebKit
// views under a private Xvfb: while one page's request waits for its
// decision, another window's outside page and a page of the program's own
// host load; the waiting request then goes with the header the handler
// gave it from a thread of its own, and one whose callback the handler let
// go is cancelled.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "web_peers.h"
#include "xvfb_display.h"

namespace {

using webpeers::QueryValue;

class Client : public CefClient, public CefRequestHandler, public CefDisplayHandler {
 public:
  Client() : manager_(new CefResourceManager()) {
    manager_->AddContentProvider("http://tests/own.html", "<!doctype html><title>own</title>", "text/html", 0, "");
  }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  // Requests asking for "later=hold" wait for the test; for "later=drop"
  // the callback is let go.
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                                          CefRefPtr<CefCallback> callback) override {
    const std::string url = request->GetURL();
    if (url.find("later=hold") != std::string::npos) {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.emplace_back(request, callback);
      return RV_CONTINUE_ASYNC;
    }
    return url.find("later=drop") != std::string::npos ? RV_CONTINUE_ASYNC : RV_CONTINUE;
  }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest> request) override {
    return manager_->HandleRequest(request);
  }
  void OnTitleChange(CefRefPtr<CefBrowser>, const std::string& text) override { title = text; }

  size_t held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
  }
  std::pair<CefRefPtr<CefRequest>, CefRefPtr<CefCallback>> TakeHeld() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto taken = held_.front();
    held_.erase(held_.begin());
    return taken;
  }

  std::string title;

 private:
  CefRefPtr<CefResourceManager> manager_;
  std::mutex mutex_;
  std::vector<std::pair<CefRefPtr<CefRequest>, CefRefPtr<CefCallback>>> held_;
};

bool RunUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

// Asks for a held request, then (once it is answered) for a dropped one,
// and names the header the first carried and what became of the second.
const char kWaitingPage[] = R"(<!doctype html><title>waiting</title><script>
function ask(later) { return fetch('/echo?later=' + later).then(function (r) { return r.json(); }); }
ask('hold').then(function (echo) {
  var header = echo.headers.filter(function (h) { return h[0].toLowerCase() === 'x-later'; });
  document.title = 'held ' + (header.length ? header[0][1] : 'none');
  return ask('drop').then(function () { return 'sent'; }, function () { return 'refused'; });
}, function () { document.title = 'held refused'; }).then(function (dropped) {
  if (dropped) document.title += ' dropped ' + dropped;
});
</script>)";

TEST(LaterDecision, OnlyTheAskingPageWaitsAndTheHandlerDecidesFromAnyThread) {
  webpeers::ProxyEnvironment environment;
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  webpeers::Peer web;
  ASSERT_TRUE(web.Start("http_peer.py", {}));
  const auto url = [&](const std::string& path) { return "http://" + web.Address() + path; };
  CefSettings settings;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  {
    CefRefPtr<Client> waiting = new Client(), other = new Client();
    CefRefPtr<CefBrowser> other_browser =
        CefBrowserHost::CreateBrowserSync(CefWindowInfo(), other.get(), "about:blank", CefBrowserSettings());
    CefRefPtr<CefBrowser> waiting_browser = CefBrowserHost::CreateBrowserSync(
        CefWindowInfo(), waiting.get(), url("/html?text=" + QueryValue(kWaitingPage)), CefBrowserSettings());
    ASSERT_TRUE(other_browser && waiting_browser);
    ASSERT_TRUE(RunUntil([&] { return waiting->held() == 1; })) << "the page's request never came";

    const struct {
      std::string url, title;
    } pages[] = {{url("/html?text=" + QueryValue("<title>outside</title>")), "outside"},
                 {"http://tests/own.html", "own"}};
    for (const auto& page : pages) {
      other_browser->GetMainFrame()->LoadURL(page.url);
      EXPECT_TRUE(RunUntil([&] { return other->title == page.title; })) << page.url << " waited for another page";
    }
    EXPECT_EQ(waiting->title.find("held"), std::string::npos) << "the held request went undecided";

    std::thread([&] {
      auto [request, callback] = waiting->TakeHeld();
      CefRequest::HeaderMap headers;
      request->GetHeaderMap(headers);
      headers.emplace("X-Later", "yes");
      request->SetHeaderMap(headers);
      callback->Continue();
    }).join();
    EXPECT_TRUE(RunUntil([&] { return waiting->title == "held yes dropped refused"; })) << waiting->title;
    other_browser->GetHost()->CloseBrowser(true);
    waiting_browser->GetHost()->CloseBrowser(true);
  }
  CefShutdown();
}

}  // namespace
