// Where the product's client handler and its page delegates end: on the main
// thread, whichever thread lets them go last. A browser's requests hold the
// handler on the layer's IO thread and on its proxy and relay workers; a
// window closed while one of them still held it would otherwise end the
// handler there, and with it the page listeners' teardown (leaving the
// engines' listener lists, joining their threads).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "brovix/Tovana/TovanaClientHandler.h"
#include "cef/cef_app.h"
#include "cef/cef_task.h"
#include "gtk_test_util.h"
#include "xvfb_display.h"

namespace {

// The threads the handler and its delegate ended on.
struct Ends {
  std::thread::id handler_thread;
  std::thread::id delegate_thread;
  std::atomic<bool> ended{false};  // the delegate, the last to go, has gone
};
Ends* g_ends = nullptr;

class EndRecorder : public TovanaClientHandler::ProcessMessageDelegate {
 public:
  ~EndRecorder() override {
    g_ends->delegate_thread = std::this_thread::get_id();
    g_ends->ended = true;
  }
};

void OneEndRecorder(TovanaClientHandler::ProcessMessageDelegateSet& set) { set.insert(new EndRecorder()); }

class RecordedHandler : public TovanaClientHandler {
 public:
  RecordedHandler() : TovanaClientHandler(nullptr, "about:blank", &OneEndRecorder) {}
  ~RecordedHandler() override { g_ends->handler_thread = std::this_thread::get_id(); }
};

// Holds the handler on another thread until `go`, then lets it go there;
// what the test calls once `go` is set.
using Holder = std::function<std::function<void()>(CefRefPtr<TovanaClientHandler>, std::shared_future<void> go)>;

TEST(HandlerRelease, TheLastReleaseOffTheMainThreadEndsTheHandlerOnTheMainThread) {
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  CefSettings settings;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  const std::thread::id main_thread = std::this_thread::get_id();
  const struct {
    const char* what;
    Holder hold;
  } cases[] = {
      {"a task of the layer's IO thread",
       [](CefRefPtr<TovanaClientHandler> handler, std::shared_future<void> go) -> std::function<void()> {
         EXPECT_TRUE(CefPostTask(TID_IO, CefCreateClosureTask([handler, go] { go.wait(); })));
         return [] {};
       }},
      {"a worker thread",
       [](CefRefPtr<TovanaClientHandler> handler, std::shared_future<void> go) -> std::function<void()> {
         auto worker = std::make_shared<std::thread>([handler, go]() mutable {
           go.wait();
           handler = nullptr;
         });
         return [worker] { worker->join(); };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ends ends;
    g_ends = &ends;
    std::promise<void> go;
    std::function<void()> finish;
    {
      CefRefPtr<TovanaClientHandler> handler = new RecordedHandler();
      finish = c.hold(handler, go.get_future().share());
    }
    go.set_value();
    finish();
    ASSERT_TRUE(testsupport::RunMainContextUntil([&] { return ends.ended.load(); })) << "the handler never ended";
    EXPECT_EQ(ends.handler_thread, main_thread);
    EXPECT_EQ(ends.delegate_thread, main_thread);
  }
  CefShutdown();
  g_ends = nullptr;
}

}  // namespace
