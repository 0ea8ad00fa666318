// A request handler that decides later (RV_CONTINUE_ASYNC), in real WebKit
// views under a private Xvfb: while one page's request waits for its
// decision, another window's outside page and a page of the program's own
// host load; the waiting request then goes with the header the handler
// gave it from a thread of its own, and one whose callback the handler let
// go is cancelled. A request nobody decides fails instead of going out as
// made, and a page of the program's own host whose request the IO thread
// does not take up (held by other work) fails instead of waiting for it.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "cef/cef_task.h"
#include "web_peers.h"
#include "xvfb_display.h"

namespace {

using webpeers::QueryValue;

class Client : public CefClient, public CefRequestHandler, public CefDisplayHandler, public CefLoadHandler {
 public:
  Client() : manager_(new CefResourceManager()) {
    manager_->AddContentProvider("http://tests/own.html", "<!doctype html><title>own</title>", "text/html", 0, "");
  }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int status) override { load_status = status; }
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
  int load_status = -1;  // of the last load that ended

 private:
  CefRefPtr<CefResourceManager> manager_;
  std::mutex mutex_;
  std::vector<std::pair<CefRefPtr<CefRequest>, CefRefPtr<CefCallback>>> held_;
};

// The layer, started for one test under a private Xvfb and ended after it.
class LaterDecision : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    CefSettings settings;
    settings.web_extensions_path = TOVANA_WEBEXT_DIR;
    ASSERT_TRUE(started_ = CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  }
  void TearDown() override {
    if (started_) CefShutdown();
  }

  webpeers::ProxyEnvironment environment_;
  testsupport::XvfbDisplay display_;
  bool started_ = false;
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

TEST_F(LaterDecision, OnlyTheAskingPageWaitsAndTheHandlerDecidesFromAnyThread) {
  webpeers::Peer web;
  ASSERT_TRUE(web.Start("http_peer.py", {}));
  const auto url = [&](const std::string& path) { return "http://" + web.Address() + path; };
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
}

// The waiting page's held request is never decided: the handler keeps its
// callback for the whole test, and the page's fetch fails while it does
// (it went out as made before, once the web process had given up waiting).
TEST_F(LaterDecision, ARequestNobodyDecidesFailsAndIsNotSent) {
  webpeers::Peer web;
  ASSERT_TRUE(web.Start("http_peer.py", {}));
  {
    CefRefPtr<Client> waiting = new Client();
    CefRefPtr<CefBrowser> browser = CefBrowserHost::CreateBrowserSync(
        CefWindowInfo(), waiting.get(), "http://" + web.Address() + "/html?text=" + QueryValue(kWaitingPage),
        CefBrowserSettings());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(RunUntil([&] { return waiting->held() == 1; })) << "the page's request never came";
    EXPECT_TRUE(RunUntil([&] { return waiting->title == "held refused"; })) << waiting->title;
    EXPECT_EQ(waiting->held(), 1u);
    browser->GetHost()->CloseBrowser(true);
  }
}

// While other work holds the IO thread, a page of the program's own host
// that the proxy cannot have decided there gets the proxy's 404, and does
// so while the IO thread is still held (it waited for it before, with no
// limit).
// Holds the IO thread with a task of its own until it is let go, at the
// latest when it goes.
class IoThreadHold {
 public:
  bool Hold() {
    return CefPostTask(TID_IO, CefCreateClosureTask([state = state_] {
                         std::unique_lock<std::mutex> lock(state->mutex);
                         state->held = true;
                         state->changed.wait(lock, [&] { return state->released; });
                       }));
  }
  bool Holding() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->held && !state_->released;
  }
  ~IoThreadHold() {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
  };
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(LaterDecision, AnOwnPageFailsWhileTheIoThreadIsHeld) {
  IoThreadHold hold;
  ASSERT_TRUE(hold.Hold());
  ASSERT_TRUE(RunUntil([&] { return hold.Holding(); }));
  CefRefPtr<Client> client = new Client();
  CefRefPtr<CefBrowser> browser =
      CefBrowserHost::CreateBrowserSync(CefWindowInfo(), client.get(), "http://tests/own.html", CefBrowserSettings());
  ASSERT_TRUE(browser);
  EXPECT_TRUE(RunUntil([&] { return client->load_status != -1; })) << "the page still waits for the IO thread";
  EXPECT_TRUE(hold.Holding());
  EXPECT_EQ(client->load_status, 404);
  EXPECT_NE(client->title, "own");
  browser->GetHost()->CloseBrowser(true);
}

}  // namespace
