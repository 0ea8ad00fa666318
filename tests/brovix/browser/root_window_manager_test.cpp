// The root window manager's rules with windows of our own making: the
// foreground window and browser, the window set, closing all windows, the
// quit rule, work handed to the main thread, and request contexts.
#include <glib.h>
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/root_window_manager.h"
#include "cef/cef_command_line.h"
#include "cef/cef_task.h"
#include "inert_browser.h"

namespace {

using namespace client;

using FakeBrowser = InertBrowser;

// A window whose Close reports its destruction at once, as a frame whose
// browser is already gone does.
class FakeWindow : public RootWindow {
 public:
  FakeWindow(RootWindow::Delegate* delegate, int browser_id, bool with_extension = false)
      : browser_(browser_id ? new FakeBrowser(browser_id) : nullptr), with_extension_(with_extension) {
    delegate_ = delegate;
  }
  void Init(Delegate*, const RootWindowConfig&, const CefBrowserSettings&) override {}
  void InitAsPopup(Delegate*, bool, bool, const CefPopupFeatures&, CefWindowInfo&, CefRefPtr<CefClient>&,
                   CefBrowserSettings&) override {}
  void Show(ShowMode) override {}
  void Hide() override {}
  void SetBounds(int, int, int, int) override {}
  void Close(bool force) override {
    closes.push_back(force);
    Destroy();
  }
  void SetDeviceScaleFactor(float) override {}
  float GetDeviceScaleFactor() const override { return 0; }
  CefRefPtr<CefBrowser> GetBrowser() const override { return browser_; }
  GtkWidget* GetWindowHandle() const override { return nullptr; }
  bool WithWindowlessRendering() const override { return false; }
  bool WithExtension() const override { return with_extension_; }

  void Destroy() { delegate_->OnRootWindowDestroyed(this); }
  void SetBrowser(int id) {
    browser_ = new FakeBrowser(id);
    delegate_->OnBrowserCreated(this, browser_);
  }

  std::vector<bool> closes;

 private:
  CefRefPtr<CefBrowser> browser_;
  const bool with_extension_;
};

// A main window that makes its browser within Init, as the real frame does.
class EagerWindow : public FakeWindow {
 public:
  EagerWindow(RootWindow::Delegate* delegate, int browser_id) : FakeWindow(delegate, 0), browser_id_(browser_id) {}
  void Init(Delegate*, const RootWindowConfig&, const CefBrowserSettings&) override { SetBrowser(browser_id_); }

 private:
  const int browser_id_;
};

// The main thread's loop for these tests: tasks queue until Drain, and Quit
// is counted.
class FakeLoop : public MainMessageLoop {
 public:
  int Run() override { return 0; }
  void Quit() override { ++quits; }
  void PostTask(CefRefPtr<CefTask> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(task);
  }
  bool RunsTasksOnCurrentThread() const override { return std::this_thread::get_id() == main_; }
  void Drain() {
    for (;;) {
      CefRefPtr<CefTask> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) return;
        task = tasks_.front();
        tasks_.pop_front();
      }
      task->Execute();
    }
  }
  int quits = 0;

 private:
  const std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<CefRefPtr<CefTask>> tasks_;
};

// The layer's UI thread is this thread while a test runs; its tasks run
// when the test iterates GLib's default context.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { cef_internal::StartTaskThreads(); }
  void TearDown() override {
    RunUiTasks();
    cef_internal::StopTaskThreads();
    CefSetGlobalCommandLine(nullptr);
  }
  static void RunUiTasks() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  static void SetSwitches(const std::string& switches) {
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
    command_line->InitFromString("Tovana " + switches);
    CefSetGlobalCommandLine(command_line);
  }
  FakeLoop loop_;
};

TEST_F(ManagerTest, FirstOrdinaryWindowIsTheForegroundOneAndExtensionsNeverAre) {
  RootWindowManager manager(true);
  CefRefPtr<FakeWindow> extension = new FakeWindow(&manager, 1, true);
  manager.OnRootWindowCreated(extension);
  EXPECT_FALSE(manager.GetForegroundRootWindow());
  manager.OnRootWindowActivated(extension.get());
  EXPECT_FALSE(manager.GetForegroundRootWindow()) << "an extension window became the foreground window";

  RootWindowManager fresh(true);
  CefRefPtr<FakeWindow> first = new FakeWindow(&fresh, 2);
  CefRefPtr<FakeWindow> second = new FakeWindow(&fresh, 3);
  fresh.OnRootWindowCreated(first);
  fresh.OnRootWindowCreated(second);
  EXPECT_EQ(fresh.GetForegroundRootWindow().get(), first.get());
  ASSERT_TRUE(fresh.GetActiveBrowser());
  EXPECT_EQ(fresh.GetActiveBrowser()->GetIdentifier(), 2);

  fresh.OnRootWindowActivated(second.get());
  EXPECT_EQ(fresh.GetForegroundRootWindow().get(), second.get());
  EXPECT_EQ(fresh.GetActiveBrowser()->GetIdentifier(), 3);
  // A browser made in a background window does not become the active one;
  // one made in the foreground window does.
  first->SetBrowser(7);
  EXPECT_EQ(fresh.GetActiveBrowser()->GetIdentifier(), 3);
  second->SetBrowser(8);
  EXPECT_EQ(fresh.GetActiveBrowser()->GetIdentifier(), 8);

  EXPECT_EQ(fresh.GetWindowForBrowser(7).get(), first.get());
  EXPECT_EQ(fresh.GetWindowForBrowser(8).get(), second.get());
  EXPECT_FALSE(fresh.GetWindowForBrowser(3));

  // Losing the foreground window clears the active browser until another
  // window is activated.
  second->Destroy();
  EXPECT_FALSE(fresh.GetForegroundRootWindow());
  EXPECT_FALSE(fresh.GetActiveBrowser());
  fresh.OnRootWindowActivated(first.get());
  EXPECT_EQ(fresh.GetActiveBrowser()->GetIdentifier(), 7);
  first->Destroy();
  extension->Destroy();
  RunUiTasks();
}

// Engine threads reach the pages through the main window's browser: it is
// known from the moment the window makes it, within the window's creation,
// and none once that window is gone.
TEST_F(ManagerTest, TheMainWindowsBrowserIsKnownFromItsCreationUntilTheWindowGoes) {
  RootWindowManager manager(true);
  int next_id = 11;
  manager.set_main_root_window([&] { return CefRefPtr<RootWindow>(new EagerWindow(&manager, next_id++)); });
  CefRefPtr<RootWindow> first = manager.CreateRootWindow(false, CefRect{0, 0, 450, 600}, "http://tests/main.html");
  ASSERT_TRUE(manager.GetMainWindowBrowser()) << "the browser made while the main window was created is unknown";
  EXPECT_EQ(manager.GetMainWindowBrowser()->GetIdentifier(), 11);
  // A later main window takes over with its own browser.
  CefRefPtr<RootWindow> second = manager.CreateRootWindow(false, CefRect{0, 0, 450, 600}, "http://tests/main.html");
  ASSERT_TRUE(manager.GetMainWindowBrowser());
  EXPECT_EQ(manager.GetMainWindowBrowser()->GetIdentifier(), 12);
  static_cast<EagerWindow*>(first.get())->Destroy();
  EXPECT_EQ(manager.GetMainWindowBrowser()->GetIdentifier(), 12) << "an earlier window took the main browser along";
  static_cast<EagerWindow*>(second.get())->Destroy();
  EXPECT_FALSE(manager.GetMainWindowBrowser());
  RunUiTasks();
}

TEST_F(ManagerTest, LastWindowGoneQuitsOnceOnlyWithTheTerminateFlag) {
  for (const bool terminate : {true, false}) {
    loop_.quits = 0;
    RootWindowManager manager(terminate);
    CefRefPtr<FakeWindow> a = new FakeWindow(&manager, 1);
    CefRefPtr<FakeWindow> b = new FakeWindow(&manager, 2);
    manager.OnRootWindowCreated(a);
    manager.OnRootWindowCreated(b);
    a->Destroy();
    RunUiTasks();
    EXPECT_EQ(loop_.quits, 0) << "quit with a window left";
    b->Destroy();
    EXPECT_EQ(loop_.quits, 0) << "the clean-up runs from the UI thread's queue, not inside the report";
    RunUiTasks();
    EXPECT_EQ(loop_.quits, terminate ? 1 : 0) << "terminate " << terminate;
    EXPECT_EQ(manager.window_count(), 0u);
  }
}

TEST_F(ManagerTest, CleanupPostedBeforeTheManagerWentDoesNothing) {
  {
    RootWindowManager manager(true);
    CefRefPtr<FakeWindow> a = new FakeWindow(&manager, 1);
    manager.OnRootWindowCreated(a);
    a->Destroy();
  }
  RunUiTasks();
  EXPECT_EQ(loop_.quits, 0);
}

TEST_F(ManagerTest, CloseAllWindowsClosesEachWhileTheSetShrinks) {
  RootWindowManager manager(true);
  std::vector<CefRefPtr<FakeWindow>> windows;
  for (int id = 1; id <= 3; ++id) {
    windows.push_back(new FakeWindow(&manager, id));
    manager.OnRootWindowCreated(windows.back());
  }
  manager.OnExit(windows[0].get());
  for (const auto& window : windows) EXPECT_EQ(window->closes, std::vector<bool>{false});
  EXPECT_EQ(manager.window_count(), 0u);
  manager.CloseAllWindows(true);  // nothing left: nothing happens
  RunUiTasks();
  EXPECT_EQ(loop_.quits, 1);
}

TEST_F(ManagerTest, CallsFromOtherThreadsRunOnTheMainThread) {
  RootWindowManager manager(true);
  CefRefPtr<FakeWindow> window = new FakeWindow(&manager, 4);
  std::thread([&] {
    manager.OnRootWindowCreated(window);
    manager.CloseAllWindows(true);
    EXPECT_FALSE(manager.GetActiveBrowser()) << "nothing may happen on the calling thread";
  }).join();
  EXPECT_EQ(manager.window_count(), 0u);
  EXPECT_TRUE(window->closes.empty());
  loop_.Drain();
  EXPECT_EQ(window->closes, std::vector<bool>{true});
  EXPECT_EQ(manager.window_count(), 0u);
  RunUiTasks();
}

TEST_F(ManagerTest, RequestContextsPerBrowserOrShared) {
  const struct {
    const char* switches;
    bool shared_object;        // every window gets the same context
    const char* cache_prefix;  // of each context's cache path
    bool timed;                // the path ends in the current second
    bool block_cookies;
  } cases[] = {
      {"", true, "", false, false},
      {"--request-context-block-cookies", true, "", false, true},
      {"--request-context-per-browser", false, "", false, false},
      {"--request-context-per-browser --cache-path=/var/c", false, "/var/c", true, false},
      {"--request-context-per-browser --request-context-shared-cache --cache-path=/var/c", false, "/var/c", false,
       false},
  };
  for (const auto& c : cases) {
    SetSwitches(c.switches);
    RootWindowManager manager(true);
    CefRefPtr<FakeWindow> window = new FakeWindow(&manager, 1);
    const long long before = static_cast<long long>(std::time(nullptr));
    CefRefPtr<CefRequestContext> one = manager.GetRequestContext(window.get());
    CefRefPtr<CefRequestContext> two = manager.GetRequestContext(window.get());
    const long long after = static_cast<long long>(std::time(nullptr));
    ASSERT_TRUE(one && two) << c.switches;
    EXPECT_EQ(one == two, c.shared_object) << c.switches;
    EXPECT_FALSE(one->IsGlobal()) << c.switches;
    ASSERT_TRUE(one->GetHandler()) << c.switches;
    EXPECT_EQ(one->GetHandler()->BlockCookies(), c.block_cookies) << c.switches;
    const std::string path = one->GetCachePath();
    if (!c.timed) {
      EXPECT_EQ(path, c.cache_prefix) << c.switches;
    } else {
      ASSERT_EQ(path.compare(0, 6, c.cache_prefix), 0) << path;
      const long long stamp = std::stoll(path.substr(6));
      EXPECT_TRUE(stamp >= before && stamp <= after) << path;
      if (before == after) {
        EXPECT_EQ(two->GetCachePath(), path) << "two browsers in one second share the path";
      }
    }
  }
}

}  // namespace
