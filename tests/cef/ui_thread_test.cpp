// The layer's UI thread, with real browsers under a private Xvfb: a browser's
// and its host's methods called on another thread act on the UI thread (the
// layer counts every GTK or WebKit call it would make elsewhere), also while
// the window closes, and the getters answer that thread from what the UI
// thread noted; objects released on other threads while the layer shuts
// down end in the shutdown, each once, on the UI thread; what a posted task
// holds ends on the thread that ran it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "cef/cef_task.h"
#include "gtk_test_util.h"
#include "test_support.h"
#include "web_peers.h"
#include "xvfb_display.h"

namespace {

using testsupport::RunMainContextUntil;

// The releases of the shutdown test, which pass its hook between their
// check and their hand-over: the threads that set this.
thread_local bool racing_release = false;
constexpr int kRacingReleases = 4;

// What the hook of the shutdown test shares with it.
struct ReleaseRace {
  std::mutex mutex;
  std::condition_variable changed;
  int checked = 0;  // releases that found the UI thread open
  bool shutdown_began = false, shutdown_returned = false;
  std::chrono::steady_clock::time_point began;
};
ReleaseRace* race = nullptr;

// How long a held release waits, once the shutdown began, for it to return.
// The shutdown cannot return while a release holds the hand-over: the wait
// ends then at this limit, and the release goes on.
constexpr std::chrono::milliseconds kHold(1500);

// What the post of the captures test shares with its hook: the post is held
// after its hand-over until the UI thread has run its task and let it go.
struct HeldPost {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, ui_done = false;
};
HeldPost* held_post = nullptr;
thread_local bool holding_post = false;

}  // namespace

// A release of the racing threads, between the check that the UI thread is
// open and the hand-over of its task. The last of them to get here waits
// until the shutdown has returned, so that without exclusion its task would
// be handed to a loop nobody runs again; the others hand theirs over at once.
void cef_internal::AfterUiPostCheck() {
  if (!racing_release || !race) return;
  std::unique_lock<std::mutex> lock(race->mutex);
  race->changed.notify_all();
  if (++race->checked < kRacingReleases) return;
  if (!race->changed.wait_for(lock, std::chrono::seconds(60), [] { return race->shutdown_began; })) return;
  race->changed.wait_until(lock, race->began + kHold, [] { return race->shutdown_returned; });
}

// The post of the captures test, once its task is handed over and while it
// still holds it: it waits until the UI thread has run the task and dropped
// the source's reference, so that the post's own is the task's last.
void cef_internal::AfterUiPostAttach() {
  if (!holding_post || !held_post) return;
  std::unique_lock<std::mutex> lock(held_post->mutex);
  held_post->held = true;
  held_post->changed.notify_all();
  held_post->changed.wait_for(lock, std::chrono::seconds(60), [] { return held_post->ui_done; });
}

namespace {

class Client : public CefClient, public CefLoadHandler, public CefLifeSpanHandler {
 public:
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int) override { ++load_ends; }
  void OnBeforeClose(CefRefPtr<CefBrowser>) override { closed = true; }
  int load_ends = 0;
  bool closed = false;
};

// Where a callback ran.
struct PdfOutcome : CefPdfPrintCallback {
  void OnPdfPrintFinished(const std::string&, bool good) override {
    ok = good;
    on_ui = CefCurrentlyOn(TID_UI);
    done = true;
  }
  bool ok = false, on_ui = false, done = false;
};

struct ImageOutcome : CefDownloadImageCallback {
  void OnDownloadImageFinished(const std::string&, int, CefRefPtr<CefImage>) override {
    on_ui = CefCurrentlyOn(TID_UI);
    done = true;
  }
  bool on_ui = false, done = false;
};

class UiThread : public ::testing::Test {
 protected:
  void Start() {
    ASSERT_TRUE(display_.ok());
    CefSettings settings;
    settings.web_extensions_path = TOVANA_WEBEXT_DIR;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
    started_ = true;
  }
  void TearDown() override {
    if (browser_) browser_->GetHost()->CloseBrowser(true);
    browser_ = nullptr;
    if (started_) CefShutdown();
  }
  // Runs the UI thread's loop until what `thread` posted before it ended has
  // run there.
  static bool RunPostedFrom(std::thread& thread) {
    thread.join();
    bool ran = false;
    CefPostTask(TID_UI, CefCreateClosureTask([&ran] { ran = true; }));
    return RunMainContextUntil([&] { return ran; });
  }

  webpeers::ProxyEnvironment environment_;
  testsupport::XvfbDisplay display_;
  testsupport::TempDir dir_;
  bool started_ = false;
  CefRefPtr<Client> client_;
  CefRefPtr<CefBrowser> browser_;
};

// Every acting method of the browser and its host that a window has.
struct Call {
  const char* name;
  std::function<void(CefRefPtr<CefBrowser>)> act;
};
std::vector<Call> ActingCalls() {
  return {
      {"Reload", [](CefRefPtr<CefBrowser> b) { b->Reload(); }},
      {"GoBack", [](CefRefPtr<CefBrowser> b) { b->GoBack(); }},
      {"GoForward", [](CefRefPtr<CefBrowser> b) { b->GoForward(); }},
      {"SetZoomLevel", [](CefRefPtr<CefBrowser> b) { b->GetHost()->SetZoomLevel(1); }},
      {"SetAudioMuted", [](CefRefPtr<CefBrowser> b) { b->GetHost()->SetAudioMuted(true); }},
      {"SetMouseCursorChangeDisabled",
       [](CefRefPtr<CefBrowser> b) { b->GetHost()->SetMouseCursorChangeDisabled(true); }},
      {"Find", [](CefRefPtr<CefBrowser> b) { b->GetHost()->Find("threads", true, false, false); }},
      {"StopFinding", [](CefRefPtr<CefBrowser> b) { b->GetHost()->StopFinding(true); }},
      {"SetFocus", [](CefRefPtr<CefBrowser> b) { b->GetHost()->SetFocus(true); }},
      {"CloseDevTools", [](CefRefPtr<CefBrowser> b) { b->GetHost()->CloseDevTools(); }},
      {"SetWindowlessFrameRate", [](CefRefPtr<CefBrowser> b) { b->GetHost()->SetWindowlessFrameRate(20); }},
      {"WasResized", [](CefRefPtr<CefBrowser> b) { b->GetHost()->WasResized(); }},
      {"WasHidden", [](CefRefPtr<CefBrowser> b) { b->GetHost()->WasHidden(false); }},
      {"Invalidate", [](CefRefPtr<CefBrowser> b) { b->GetHost()->Invalidate(PET_VIEW); }},
      {"NotifyScreenInfoChanged", [](CefRefPtr<CefBrowser> b) { b->GetHost()->NotifyScreenInfoChanged(); }},
      {"SendFocusEvent", [](CefRefPtr<CefBrowser> b) { b->GetHost()->SendFocusEvent(true); }},
      {"SendExternalBeginFrame", [](CefRefPtr<CefBrowser> b) { b->GetHost()->SendExternalBeginFrame(); }},
      {"ImeCommitText", [](CefRefPtr<CefBrowser> b) { b->GetHost()->ImeCommitText("x", CefRange::InvalidRange(), 0); }},
      {"ImeCancelComposition", [](CefRefPtr<CefBrowser> b) { b->GetHost()->ImeCancelComposition(); }},
      {"StopLoad", [](CefRefPtr<CefBrowser> b) { b->StopLoad(); }},
  };
}

bool Leaves(const Call& call) {
  const std::string name = call.name;
  return name == "StopLoad" || name == "GoBack" || name == "GoForward";
}

TEST_F(UiThread, ABrowsersMethodsCalledOnAnotherThreadActOnTheUiThread) {
  ASSERT_NO_FATAL_FAILURE(Start());
  client_ = new Client();
  browser_ = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), client_.get(), "about:blank", CefBrowserSettings());
  ASSERT_TRUE(browser_);
  browser_->GetMainFrame()->LoadString("<title>threads</title><p>threads</p>", "http://tests/page.html");
  ASSERT_TRUE(RunMainContextUntil([&] { return client_->load_ends >= 2 && !browser_->IsLoading(); }));
  const int faults = cef_internal::OffUiThreadCalls();
  const int loads = client_->load_ends;

  CefRefPtr<PdfOutcome> pdf = new PdfOutcome();
  CefRefPtr<ImageOutcome> image = new ImageOutcome();
  const std::string pdf_path = dir_.File("page.pdf");
  std::thread caller([&, browser = browser_] {
    // (Those that would end or leave the page come with the close below.)
    for (const Call& call : ActingCalls())
      if (!Leaves(call)) call.act(browser);
    browser->GetHost()->PrintToPDF(pdf_path, CefPdfPrintSettings(), pdf.get());
    browser->GetHost()->DownloadImage("http://tests/none.png", true, 0, false, image.get());
  });
  ASSERT_TRUE(RunPostedFrom(caller));
  EXPECT_EQ(cef_internal::OffUiThreadCalls(), faults) << "GTK or WebKit was called off the UI thread";
  ASSERT_TRUE(RunMainContextUntil([&] { return client_->load_ends > loads && pdf->done && image->done; }))
      << "reloaded " << (client_->load_ends > loads) << ", PDF " << pdf->done << ", image " << image->done;
  EXPECT_TRUE(pdf->ok);
  EXPECT_TRUE(pdf->on_ui);
  EXPECT_TRUE(image->on_ui);
  CefRefPtr<CefBrowserHost> host = browser_->GetHost();
  EXPECT_NEAR(host->GetZoomLevel(), 1, 1e-9);
  EXPECT_TRUE(host->IsAudioMuted());
  EXPECT_TRUE(host->IsMouseCursorChangeDisabled());
  ASSERT_TRUE(RunMainContextUntil([&] { return !browser_->IsLoading(); }));

  // The getters on another thread: what the UI thread noted.
  double zoom = 0;
  bool muted = false, loading = true;
  std::thread getter([&, browser = browser_] {
    zoom = browser->GetHost()->GetZoomLevel();
    muted = browser->GetHost()->IsAudioMuted();
    loading = browser->IsLoading();
  });
  getter.join();
  EXPECT_NEAR(zoom, 1, 1e-9);
  EXPECT_TRUE(muted);
  EXPECT_FALSE(loading);

  // While the window closes: the calls land before or after its view goes,
  // and find none once it has.
  std::atomic<bool> closing{false};
  std::thread closer([&, browser = browser_] {
    while (!closing) std::this_thread::yield();
    for (const Call& call : ActingCalls()) call.act(browser);
  });
  browser_->GetHost()->CloseBrowser(false);
  closing = true;
  ASSERT_TRUE(RunMainContextUntil([&] { return client_->closed; }));
  ASSERT_TRUE(RunPostedFrom(closer));
  browser_ = nullptr;
  EXPECT_EQ(cef_internal::OffUiThreadCalls(), faults) << "GTK or WebKit was called off the UI thread";
}

// An object that tells where it ended: of the kind that ends on the UI
// thread (Ending), or a plain one such as a task's closure holds, a browser
// or a callback (Captured).
template <class Base>
class Telling : public Base {
 public:
  explicit Telling(std::function<void()> ended) : ended_(std::move(ended)) {}
  ~Telling() override { ended_(); }

 private:
  std::function<void()> ended_;
};
using Ending = Telling<CefDeleteOnUiThread>;
using Captured = Telling<CefBaseRefCounted>;

TEST_F(UiThread, ObjectsReleasedElsewhereDuringTheShutdownEndThereOnce) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ReleaseRace shared;
  race = &shared;
  const std::thread::id ui = std::this_thread::get_id();
  std::mutex ends_mutex;
  std::vector<std::thread::id> ends;
  std::vector<std::thread> threads;
  for (int i = 0; i < kRacingReleases; ++i) {
    CefRefPtr<Ending> object = new Ending([&] {
      std::lock_guard<std::mutex> lock(ends_mutex);
      ends.push_back(std::this_thread::get_id());
    });
    // The thread takes the only reference, so that its release is the last
    // whether it runs before this loop goes on or after.
    threads.emplace_back([object = std::move(object)]() mutable {
      racing_release = true;
      object = nullptr;
    });
  }
  {
    // Every release has found the UI thread open, and the last of them is
    // held between its check and its hand-over.
    std::unique_lock<std::mutex> lock(shared.mutex);
    EXPECT_TRUE(
        shared.changed.wait_for(lock, std::chrono::seconds(60), [&] { return shared.checked == kRacingReleases; }))
        << shared.checked << " releases found the UI thread open";
    shared.shutdown_began = true;
    shared.began = std::chrono::steady_clock::now();
    shared.changed.notify_all();
  }
  CefShutdown();
  started_ = false;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.shutdown_returned = true;
    shared.changed.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  race = nullptr;
  std::lock_guard<std::mutex> lock(ends_mutex);
  EXPECT_EQ(ends.size(), static_cast<size_t>(kRacingReleases)) << "objects that ended";
  for (const std::thread::id& where : ends) EXPECT_EQ(where, ui) << "an object ended off the UI thread";
}

TEST(UiThreadTasks, WhatAPostedTaskHoldsEndsOnTheThreadThatRanIt) {
  cef_internal::StartTaskThreads();
  HeldPost shared;
  held_post = &shared;
  const std::thread::id ui = std::this_thread::get_id();
  std::atomic<bool> ended{false};
  std::thread::id ended_on;
  bool ran = false;
  std::thread poster([&] {
    holding_post = true;
    CefRefPtr<Captured> captured = new Captured([&] {
      ended_on = std::this_thread::get_id();
      ended = true;
    });
    CefPostTask(TID_UI, CefCreateClosureTask([captured = std::move(captured), &ran] { ran = true; }));
  });
  // Run until the task has run: the loop's step that ran it also destroyed
  // its source.
  const bool run = RunMainContextUntil([&] { return ran; });
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.ui_done = true;
    shared.changed.notify_all();
  }
  poster.join();
  held_post = nullptr;
  cef_internal::StopTaskThreads();
  EXPECT_TRUE(run) << "the task never ran";
  EXPECT_TRUE(shared.held) << "the post was not held after its hand-over";
  EXPECT_TRUE(ended) << "the captures never ended";
  EXPECT_EQ(ended_on, ui) << "the captures ended on the posting thread";
}

}  // namespace
