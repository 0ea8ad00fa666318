// The product's main window, real under a private Xvfb inside a network
// namespace of the test's own (its frame starts the engines): the close that
// waits for the browser and the close sequence that runs once, the debug key,
// the toolbar that shows only off the product's pages and stays disabled on
// the receiver's setup page, the address rules, and sleep ending the
// casting session (logind on a private bus); and, with umockdev's test bed
// for the machine's USB devices, the wired adapter's arrival opening the main
// page in wired mode.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <umockdev.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HttpServer/IOAuthListener.h"
#include "app/Engines.h"
#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/TovanaRootWindow.h"
#include "brovix/Tovana/cloud/OAuthHelper.h"
#include "brovix/browser/main_context_impl.h"
#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/root_window_manager.h"
#include "connected_engines.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "gtk_test_util.h"
#include "private_system_bus.h"
#include "program_in_netns.h"
#include "pulse_server.h"
#include "receiver/RemoteControlApi.h"
#include "session/DisplayCoreApi.h"
#include "session/OvDisplayCore.h"
#include "shell_context.h"
#include "test_support.h"
#include "umockdev_child.h"

namespace {

using namespace client;

// The main window, recording each close it is asked for (whether it kept the
// frame open and whether its browser was still there) and each wired-adapter
// arrival its watcher told it. `on_closing` runs after a close that lets the
// frame go, while the frame is still there.
class RecordingRootWindow : public TovanaRootWindow {
 public:
  // With the cloud's sign-in helpers, as the program makes its main window.
  RecordingRootWindow() : TovanaRootWindow(&OAuthHelper::MakeHubHelpers) {}

  std::vector<std::string> closes;
  int arrivals = 0;
  std::function<void()> on_closing;

  // Each loading state the browser told the window, with the page it was
  // told on.
  struct LoadingState {
    bool loading;
    bool can_go_back;
    std::string url;
  };
  std::vector<LoadingState> loading_states;

  void OnUSBDeviceArrival() override {
    ++arrivals;
    TovanaRootWindow::OnUSBDeviceArrival();
  }
  size_t usb_searches_pending() const { return usb_watcher_.searches_pending(); }

 protected:
  void OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) override {
    CefRefPtr<CefBrowser> browser = GetBrowser();
    loading_states.push_back({is_loading, can_go_back, browser ? browser->GetMainFrame()->GetURL() : std::string()});
    TovanaRootWindow::OnSetLoadingState(is_loading, can_go_back, can_go_forward);
  }
  bool OnClose() override {
    // Entered in order; a close can run inside another.
    const size_t at = closes.size();
    closes.push_back(GetBrowser() ? "with browser" : "without browser");
    const bool kept = TovanaRootWindow::OnClose();
    closes[at] += kept ? ": kept" : ": closed";
    if (!kept && on_closing) on_closing();
    return kept;
  }
};

class RecordingManager : public RootWindowManager {
 public:
  RecordingManager() : RootWindowManager(true) {
    set_main_root_window([] { return CefRefPtr<RootWindow>(new RecordingRootWindow()); });
  }
  void OnRootWindowDestroyed(RootWindow* root_window) override {
    destroyed = true;
    RootWindowManager::OnRootWindowDestroyed(root_window);
  }
  bool destroyed = false;
};

std::string Mode() { return WideToUtf8(Preferences::GetInstance()->Get(L"Tovana.Mode")); }

class TovanaRootWindowTest : public ::testing::Test {
 protected:
  // The test runs again inside the namespace; this run only reports it.
  virtual bool InTestProcess() { return testsupport::InPrivateNetwork(); }

  void SetUp() override {
    in_namespace_ = InTestProcess();
    if (!in_namespace_) return;
    display_ = std::make_unique<testsupport::NamespaceDisplay>();
    ASSERT_TRUE(display_->ok());
    context_ = testsupport::StartShellContext("Tovana");
    ASSERT_TRUE(context_);
    g_pageMode = 0;
  }
  void TearDown() override {
    if (!in_namespace_) return;
    window_ = nullptr;
    manager_.reset();
    if (context_) context_->Shutdown();
    context_.reset();
    app::StopEngines();
    g_pageMode = 0;
  }

  // The main window on `url`, once that has loaded.
  void OpenWindow(const std::string& url) {
    manager_.reset(new RecordingManager());
    window_ = manager_->CreateRootWindow(false, CefRect{40, 40, 450, 600}, url);
    ASSERT_TRUE(window_);
    ASSERT_TRUE(LoadedIn(url)) << "the first page did not load: "
                               << (window_->GetBrowser() ? window_->GetBrowser()->GetMainFrame()->GetURL()
                                                         : "no browser")
                               << (window_->GetBrowser() && window_->GetBrowser()->IsLoading() ? " loading" : "");
  }
  bool LoadedIn(const std::string& url) {
    return RunUntil([&] {
      CefRefPtr<CefBrowser> browser = window_->GetBrowser();
      return browser && !browser->IsLoading() && browser->GetMainFrame()->GetURL() == url;
    });
  }
  void Load(const std::string& url) {
    window_->GetBrowser()->GetMainFrame()->LoadURL(url);
    ASSERT_TRUE(LoadedIn(url)) << url;
  }

  static bool RunUntil(const std::function<bool()>& done) { return testsupport::RunMainContextUntil(done); }

  GtkWidget* Frame() const { return window_->GetWindowHandle(); }
  GtkWidget* Named(const char* name) const { return testsupport::FindNamedWidget(Frame(), name); }
  std::string Title() const { return gtk_window_get_title(GTK_WINDOW(Frame())); }

  // Alt+Shift+D as the keyboard delivers it to the frame.
  void PressDebugKey() {
    testsupport::SendKey(Frame(), GDK_KEY_D, GDK_KEY_d, static_cast<GdkModifierType>(GDK_MOD1_MASK | GDK_SHIFT_MASK),
                         false);
  }

  bool in_namespace_ = false;
  std::unique_ptr<testsupport::NamespaceDisplay> display_;
  MainMessageLoopStd loop_;
  std::unique_ptr<MainContextImpl> context_;
  std::unique_ptr<RecordingManager> manager_;
  CefRefPtr<RootWindow> window_;
};

TEST_F(TovanaRootWindowTest, FirstCloseWaitsForTheBrowserAndTheSequenceRunsOnce) {
  if (!in_namespace_) return;
  testsupport::LogCapture log;
  OpenWindow("http://tests/main.html");
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(Frame()); })) << "the frame is shown after the first load";
  ASSERT_TRUE(g_displayCore != nullptr) << "the frame started the engines";
  // With the hub's sign-in helpers: a channel request that is not JSON is
  // refused by the YouTube helper itself, before any page opens.
  struct Listener : IOAuthListener {
    void OnAuthCode(std::string) override {}
    void OnAuthError(std::string text) override { errors.push_back(text); }
    void OnAuthDone(std::string) override {}
    std::vector<std::string> errors;
  } listener;
  g_displayCore->StartSignIn(&listener, 1, "not json");
  EXPECT_EQ(listener.errors, std::vector<std::string>{"Youtube OAuth JSON parse failed"}) << "the hub has no helpers";
  auto closings = [&] {
    int n = 0;
    for (const std::string& line : log.Lines()) n += line.find("main window closing") != std::string::npos;
    return n;
  };
  // The desktop's close button: the frame stays while the browser closes;
  // the browser's going closes it again, and only that close runs the
  // sequence.
  auto* window = static_cast<RecordingRootWindow*>(window_.get());
  gtk_window_close(GTK_WINDOW(Frame()));
  ASSERT_TRUE(RunUntil([&] { return manager_->destroyed; })) << "the window never went";
  EXPECT_EQ(window->closes, (std::vector<std::string>{"with browser: kept", "without browser: closed"}));
  EXPECT_EQ(closings(), 1) << "the close sequence runs once, when the browser has gone";
  EXPECT_TRUE(tovana::IsMainWindowClosing());
  EXPECT_TRUE(g_displayCore != nullptr) << "closing the window stops no engine";
}

// Closing the main window with a receiver connected, as its host or not.
struct CloseCase {
  const char* role;
  size_t close_codes;  // control texts "1:100" the close sends
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.role; }

class TovanaRootWindowCloseTest : public TovanaRootWindowTest, public ::testing::WithParamInterface<CloseCase> {};

// The close takes the debug key away, turns sound capture off (the speakers
// of a private sound server get their sound back) and tells the receiver with
// the control text of type 1 with 100, once, only as its host.
TEST_P(TovanaRootWindowCloseTest, ClosingTurnsSoundOffAndTellsTheReceiverOnlyAsHost) {
  if (!in_namespace_) return;
  const std::string close_code = "RECORD 5 \"1:100\"";
  testsupport::PulseServer sound;
  ASSERT_TRUE(sound.Start()) << sound.error();
  ASSERT_TRUE(sound.PlayTone(testsupport::PulseServer::kSink, 1000));
  Preferences::GetInstance()->SetUtf8(false, L"Tovana.Mode", "0");
  Preferences::GetInstance()->SetUtf8(false, L"Tovana.AudioOn", "1");
  OpenWindow("http://tests/main.html");
  tovanatest::ConnectedEngines receiver;
  ASSERT_NO_FATAL_FAILURE(receiver.ConnectRunning(GetParam().role));
  // The main page shares the sound once connected (the fake answers no
  // service request, so no service report sets it again). The service
  // request ends what the role brought, on the same channel.
  ASSERT_TRUE(RunUntil([&] { return sound.SoundDiverted(); })) << sound.Routing();
  ASSERT_NE(receiver.fake.WaitFor({"common.get_service"}, std::chrono::seconds(30)), "");
  const size_t codes_before = receiver.fake.Count(close_code);

  auto* window = static_cast<RecordingRootWindow*>(window_.get());
  std::string mode_after_key;
  window->on_closing = [&] {
    PressDebugKey();
    mode_after_key = Mode();
  };
  gtk_window_close(GTK_WINDOW(Frame()));
  ASSERT_TRUE(RunUntil([&] { return manager_->destroyed; })) << "the window never went";
  EXPECT_EQ(mode_after_key, "0") << "Alt+Shift+D still acts on the closing frame";
  EXPECT_FALSE(DisplayCoreApi::IsAudioEnabled());
  EXPECT_TRUE(RunUntil([&] { return sound.SoundOnOwnSink(); })) << sound.Routing();
  EXPECT_TRUE(RemoteControlApi::IsConnected()) << "closing the window ends no session";

  // Whatever the close sent arrives before the channel's end.
  app::StopEngines();
  ASSERT_TRUE(receiver.fake.WaitForEnd());
  EXPECT_EQ(receiver.fake.Count(close_code) - codes_before, GetParam().close_codes);
}

INSTANTIATE_TEST_SUITE_P(Roles, TovanaRootWindowCloseTest,
                         ::testing::Values(CloseCase{"host", 1}, CloseCase{"guest", 0}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.role); });

TEST_F(TovanaRootWindowTest, DebugKeyTwiceReturnsTheModeAndTheTitle) {
  if (!in_namespace_) return;
  Preferences::GetInstance()->SetUtf8(false, L"Tovana.Mode", "0");
  OpenWindow("http://tests/main.html");
  const std::string title = Title();
  EXPECT_EQ(title.find("(Debug)"), std::string::npos) << title;
  PressDebugKey();
  EXPECT_EQ(Mode(), "ovdebug");
  EXPECT_EQ(Title(), title + " (Debug)");
  PressDebugKey();
  EXPECT_EQ(Mode(), "0");
  EXPECT_EQ(Title(), title);
}

TEST_F(TovanaRootWindowTest, ToolbarOnlyOffTheProductsPagesAndLockedOnTheSetupPage) {
  if (!in_namespace_) return;
  testsupport::PeerProcess site;
  ASSERT_TRUE(site.Start({"python3", testsupport::PeersDir() + "/http_peer.py"}, "READY"));
  const std::string port = site.ready_line().substr(site.ready_line().find(' ') + 1);
  const std::string outside = "http://127.0.0.1:" + port + "/html?text=outside";
  const std::string outside2 = "http://127.0.0.1:" + port + "/html?text=second";
  OpenWindow("http://tests/setting.html");
  const char* buttons[] = {"main", "back", "forward", "reload", "stop"};
  auto shown = [&](bool visible) {
    for (const char* name : buttons)
      if (!Named(name) || gtk_widget_get_visible(Named(name)) != visible) return false;
    return true;
  };
  EXPECT_TRUE(shown(false)) << "the toolbar on the product's setting page";
  Load(outside);
  EXPECT_TRUE(RunUntil([&] { return shown(true); })) << "no toolbar on another site";
  Load(outside2);
  EXPECT_TRUE(RunUntil([&] { return gtk_widget_get_sensitive(Named("back")); })) << "Back after a navigation";
  EXPECT_TRUE(gtk_widget_get_sensitive(Named("reload")));

  // The receiver's setup page: every navigation button stays disabled.
  g_pageMode = 6;
  gtk_button_clicked(GTK_BUTTON(Named("back")));
  ASSERT_TRUE(LoadedIn(outside));
  ASSERT_TRUE(RunUntil([&] { return !window_->GetBrowser()->IsLoading(); }));
  for (const char* name : {"back", "forward", "reload", "stop"})
    EXPECT_FALSE(gtk_widget_get_sensitive(Named(name))) << name << " in page mode 6";

  // "Main" goes home, where the toolbar hides again.
  g_pageMode = 0;
  gtk_button_clicked(GTK_BUTTON(Named("main")));
  ASSERT_TRUE(LoadedIn("http://tests/main.html"));
  EXPECT_TRUE(RunUntil([&] { return shown(false); }));
}

// From the main page to a site: Back from the site's first page would lead
// to the main page, where the window's Main button leads instead, so it is
// off once that page has loaded; one page further into the site it is on.
TEST_F(TovanaRootWindowTest, BackIsOffOnlyWhileThePageBeforeIsTheMainPage) {
  if (!in_namespace_) return;
  testsupport::PeerProcess site;
  ASSERT_TRUE(site.Start({"python3", testsupport::PeersDir() + "/http_peer.py"}, "READY"));
  const std::string port = site.ready_line().substr(site.ready_line().find(' ') + 1);
  OpenWindow("http://tests/main.html");
  auto* window = static_cast<RecordingRootWindow*>(window_.get());
  const struct {
    const char* page;
    bool back;  // whether Back is on once the page has loaded
  } steps[] = {{"first", false}, {"second", true}};
  for (const auto& step : steps) {
    const std::string url = "http://127.0.0.1:" + port + "/html?text=" + step.page;
    Load(url);
    // The state the window is told when loading stops on this page, not a
    // state of the page before.
    ASSERT_TRUE(RunUntil([&] {
      return !window->loading_states.empty() && !window->loading_states.back().loading &&
             window->loading_states.back().url == url;
    })) << step.page
        << ": the window was never told that loading stopped";
    EXPECT_TRUE(window_->GetBrowser()->CanGoBack()) << step.page << ": the browser itself can go back";
    EXPECT_EQ(window->loading_states.back().can_go_back, step.back) << step.page;
    EXPECT_EQ(gtk_widget_get_sensitive(Named("back")), step.back) << step.page << ": the Back button";
  }
}

TEST_F(TovanaRootWindowTest, SleepEndsTheCastingSession) {
  if (!in_namespace_) return;
  testsupport::PrivateSystemBus bus;
  ASSERT_TRUE(bus.Start());
  ASSERT_TRUE(bus.StartLogind());
  testsupport::LogCapture log;
  OpenWindow("http://tests/main.html");
  auto ended = [&] {
    for (const std::string& line : log.Lines())
      if (line.find("the casting session ends") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(bus.EmitPrepareForSleep(false));
  ASSERT_TRUE(bus.EmitPrepareForSleep(true));
  EXPECT_TRUE(RunUntil(ended)) << "going to sleep left the session";
}

// The same window with udev reading umockdev's test bed: the test runs once
// more inside the namespace, under umockdev's preload library.
class TovanaRootWindowUsbTest : public TovanaRootWindowTest {
 protected:
  bool InTestProcess() override {
    if (!testsupport::InPrivateNetwork() || !tovanatest::InUmockdev()) return false;
    // The bed comes before the window, whose udev monitor listens to it from
    // its frame on. Only this process reads the bed: the browser's own
    // processes (its sandbox wants the machine's /sys) start without the
    // preload library.
    bed_ = umockdev_testbed_new();
    unsetenv("LD_PRELOAD");
    return true;
  }
  void TearDown() override {
    TovanaRootWindowTest::TearDown();
    if (bed_) g_object_unref(bed_);
  }
  UMockdevTestbed* bed_ = nullptr;
};

TEST_F(TovanaRootWindowUsbTest, TheWiredAdaptersArrivalOpensTheMainPageInWiredMode) {
  if (!in_namespace_) return;
  const std::string main_page = "http://tests/main.html";
  OpenWindow(main_page);
  auto* window = static_cast<RecordingRootWindow*>(window_.get());
  // A device of the bed, announced as the kernel would.
  auto plug = [&](const char* name, const char* vendor, const char* product, const char* description) {
    gchar* path = umockdev_testbed_add_device(bed_, "usb", name, nullptr, "idVendor", vendor, "idProduct", product,
                                              "product", description, nullptr, "DEVTYPE", "usb_device", "PRODUCT",
                                              (std::string(vendor) + "/" + product + "/100").c_str(), nullptr);
    umockdev_testbed_uevent(bed_, path, "add");
    g_free(path);
  };

  // A mouse and a gadget with the adapter's ids but another description:
  // each arrival's searches run their course and tell the window nothing.
  plug("1-1", "046d", "c077", "USB Optical Mouse");
  plug("1-2", "0525", "a4a2", "Other Gadget");
  ASSERT_TRUE(RunUntil([&] { return window->usb_searches_pending() > 0; })) << "the window heard no USB device";
  ASSERT_TRUE(RunUntil([&] { return window->usb_searches_pending() == 0; }));
  EXPECT_EQ(window->arrivals, 0) << "another device was taken for the wired adapter";
  EXPECT_EQ(window_->GetBrowser()->GetMainFrame()->GetURL(), main_page);

  // The adapter: the main page opens in wired mode.
  plug("1-3", "0525", "a4a2", "Kaldero ECM/RNDIS");
  EXPECT_TRUE(LoadedIn(main_page + "?action=wire")) << window_->GetBrowser()->GetMainFrame()->GetURL();
  EXPECT_GE(window->arrivals, 1);
}

TEST(TovanaRootWindowAddress, TypedTextOpensAsAddressOrSearch) {
  const struct {
    const wchar_t* text;
    int page_mode;
    const wchar_t* country;
    const char* url;
  } cases[] = {
      {L"example.com", 0, L"US", "example.com"},
      {L"http://example.com/a b", 0, L"US", "http://example.com/a b"},
      {L"https://a-b.example.org/x", 1, L"CN", "https://a-b.example.org/x"},
      {L"Example.com", 0, L"US", "https://www.google.com/m?q=Example.com"},
      {L"hello world", 0, L"US", "https://www.google.com/m?q=hello world"},
      {L"x.y", 0, L"DE", "https://www.google.com/m?q=x.y"},
      {L"example.com", 2, L"US", "https://www.google.com/search?tbm=vid&q=example.com"},
      {L"cats", 0, L"CN", "https://www.baidu.com/s?wd=cats"},
      {L"cats", 2, L"CN", "https://v.baidu.com/v?word=cats"},
      {L".com", 0, L"US", "https://www.google.com/m?q=.com"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovanaRootWindow::AddressInputUrl(c.text, c.page_mode, c.country), c.url) << WideToUtf8(c.text);
}

}  // namespace
