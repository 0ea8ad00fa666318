// The product's main window, real under a private Xvfb inside a network
// namespace of the test's own (its frame starts the engines): the close that
// waits for the browser and the close sequence that runs once, the debug key
// for the whole desktop (another program's window holding the keyboard, the
// main window focused, the key given back at the close, the window's own
// shortcut where another program holds the key, a second main window that
// finds the first holding it), the toolbar that shows only off the product's pages and stays disabled
// on the receiver's setup page, the address rules, and sleep ending the casting session (logind on a private bus); and,
// with umockdev's test bed for the machine's USB devices, the wired adapter's arrival opening the main page in wired
// mode.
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
// Xlib last: its macros (None, Status, True) clash with names above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include "platform/x11_errors.h"

namespace {

using namespace client;

// The main window, recording each close it is asked for (whether it kept the
// frame open and whether its browser was still there) and each wired-adapter
// arrival its watcher told it.
class RecordingRootWindow : public TovanaRootWindow {
 public:
  // With the cloud's sign-in helpers, as the program makes its main window.
  RecordingRootWindow() : TovanaRootWindow(&OAuthHelper::MakeHubHelpers) {}

  std::vector<std::string> closes;
  int arrivals = 0;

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

// The close turns sound capture off (the speakers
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

  gtk_window_close(GTK_WINDOW(Frame()));
  ASSERT_TRUE(RunUntil([&] { return manager_->destroyed; })) << "the window never went";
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

// Another program on the test's display, on a connection of its own: a
// window that can take the keyboard, key grabs of its own, and the keyboard
// itself (XTest).
class OtherProgram {
 public:
  OtherProgram() : x_(XOpenDisplay(nullptr)) {
    platform::InstallXErrorRecorder();
    // A held key repeats soon (the test's own server).
    if (x_) XkbSetAutoRepeatRate(x_, XkbUseCoreKbd, 100, 30);
  }
  ~OtherProgram() {
    if (x_) XCloseDisplay(x_);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
  bool ok() const { return x_ != nullptr; }

  // Maps a window of its own and gives it the keyboard.
  void TakeKeyboard() {
    own_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 700, 40, 200, 200, 0, 0, 0);
    XMapWindow(x_, own_);
    Focus(own_);
  }
  Window own() const { return own_; }
  void Focus(Window window) {
    XSetInputFocus(x_, window, RevertToPointerRoot, CurrentTime);
    XSync(x_, False);
  }
  bool Viewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(x_, window, &attributes) && attributes.map_state == IsViewable;
  }
  Window Focused() {
    Window window = 0;
    int revert = 0;
    XGetInputFocus(x_, &window, &revert);
    return window;
  }

  unsigned NumLock() { return XkbKeysymToModifiers(x_, XK_Num_Lock); }
  // Caps Lock (LockMask) and Num Lock on as `locks` has them, off otherwise.
  void SetLocks(unsigned locks) {
    XkbLockModifiers(x_, XkbUseCoreKbd, LockMask | NumLock(), locks);
    XSync(x_, False);
  }

  // Grabs Alt+Shift+D on the root window in the lock state `locks`: the
  // server's error, Success when it granted the grab.
  int GrabDebugKey(unsigned locks) {
    platform::LastXError() = Success;
    XGrabKey(x_, XKeysymToKeycode(x_, XK_d), Mod1Mask | ShiftMask | locks, DefaultRootWindow(x_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(x_, False);
    return platform::LastXError();
  }

  // Alt+Shift+D going down, or up.
  void DebugKey(bool down) {
    if (down)
      for (KeySym key : {XK_Alt_L, XK_Shift_L, XK_d}) Key(key, true);
    else
      for (KeySym key : {XK_d, XK_Shift_L, XK_Alt_L}) Key(key, false);
    XFlush(x_);
  }

  // A change of a property of `window`: the program's connection hears it
  // after everything this program made the server send before.
  void Mark(Window window) {
    const long value = ++marks_;
    XChangeProperty(x_, window, MarkAtom(x_), XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XFlush(x_);
  }
  static Atom MarkAtom(Display* x) { return XInternAtom(x, "TOVANA_TEST_MARK", False); }

 private:
  void Key(KeySym key, bool down) { XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, key), down, CurrentTime); }

  Display* x_;
  Window own_ = 0;
  long marks_ = 0;
};

// Alt+Shift+D as the X server delivers it. The program's own connection
// (GTK's) is watched for the presses of D it hears (on the root window while
// grabbed, on the frame otherwise) and for the marks another program sets;
// the frame's retitles are counted: each press that counts retitles it once.
class TovanaRootWindowDebugKeyTest : public TovanaRootWindowTest {
 protected:
  void SetUp() override {
    TovanaRootWindowTest::SetUp();
    if (!in_namespace_ || HasFatalFailure()) return;
    Preferences::GetInstance()->SetUtf8(false, L"Tovana.Mode", "0");
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    mark_ = OtherProgram::MarkAtom(x);
    key_d_ = XKeysymToKeycode(x, XK_d);
    int event = 0, error = 0;
    ASSERT_TRUE(XQueryExtension(x, "XInputExtension", &input_extension_, &event, &error));
    gdk_window_add_filter(nullptr, OnEvent, this);
    filtering_ = true;
  }
  void TearDown() override {
    if (filtering_) gdk_window_remove_filter(nullptr, OnEvent, this);
    TovanaRootWindowTest::TearDown();
  }

  // The main window, shown on the desktop.
  void OpenMainWindow() {
    OpenWindow("http://tests/main.html");
    ASSERT_TRUE(RunUntil([&] {
      return gtk_widget_get_window(Frame()) &&
             !(gdk_window_get_state(gtk_widget_get_window(Frame())) & GDK_WINDOW_STATE_WITHDRAWN);
    })) << "the frame was never shown";
    title_ = Title();
    ASSERT_EQ(title_.find("(Debug)"), std::string::npos) << title_;
    g_signal_connect(Frame(), "notify::title", G_CALLBACK(+[](GObject*, GParamSpec*, int* n) { ++*n; }), &retitles_);
  }
  Window FrameWindow() const { return GDK_WINDOW_XID(gtk_widget_get_window(Frame())); }

  // Gives the main window the keyboard, once the server shows it.
  bool FocusMainWindow(OtherProgram& other) {
    return RunUntil([&] {
      if (other.Viewable(FrameWindow()) && other.Focused() != FrameWindow()) other.Focus(FrameWindow());
      return gtk_window_is_active(GTK_WINDOW(Frame()));
    });
  }

  // Alt+Shift+D typed on the keyboard: D held until the program has heard
  // it repeat twice, then all let go.
  void PressDebugKey(OtherProgram& other) {
    const int before = presses_heard_;
    other.DebugKey(true);
    const bool repeated = RunUntil([&] { return presses_heard_ >= before + 3; });
    other.DebugKey(false);
    ASSERT_TRUE(repeated) << "the program heard D " << presses_heard_ - before << " times";
    ASSERT_TRUE(HeardAll(other));
  }

  // Waits until the program has taken in all that `other` sent so far.
  bool HeardAll(OtherProgram& other) {
    other.Mark(FrameWindow());
    const int sent = ++marks_sent_;
    return RunUntil([&] { return marks_heard_ >= sent; });
  }

  // After `presses` presses that counted: the mode as the program holds it
  // and as it saved it, and the frame's title.
  void ExpectToggled(int presses, const std::string& what) {
    const bool debug = presses % 2 == 1;
    const std::string saved =
        WideToUtf8(Preferences(WideToUtf8(Preferences::GetDataPath(L"setup.ini"))).Get(L"Tovana.Mode"));
    EXPECT_EQ(retitles_, presses) << what << ": the presses that counted";
    EXPECT_EQ(Mode(), debug ? "ovdebug" : "0") << what;
    EXPECT_EQ(saved, debug ? "ovdebug" : "0") << what << ": the saved setting";
    EXPECT_EQ(Title(), debug ? title_ + " (Debug)" : title_) << what;
  }

  std::string title_;

 private:
  static GdkFilterReturn OnEvent(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<TovanaRootWindowDebugKeyTest*>(data);
    const XEvent* event = static_cast<const XEvent*>(native);
    if (event->type == PropertyNotify && event->xproperty.atom == self->mark_) ++self->marks_heard_;
    // GTK reads the keyboard through XInput 2 (its event's data is fetched
    // by now); a grab's presses come in the core protocol.
    if (event->type == KeyPress && static_cast<int>(event->xkey.keycode) == self->key_d_) ++self->presses_heard_;
    const XGenericEventCookie& cookie = event->xcookie;
    if (event->type == GenericEvent && cookie.extension == self->input_extension_ && cookie.evtype == XI_KeyPress &&
        cookie.data && static_cast<const XIDeviceEvent*>(cookie.data)->detail == self->key_d_)
      ++self->presses_heard_;
    return GDK_FILTER_CONTINUE;
  }

  bool filtering_ = false;
  Atom mark_ = 0;
  int key_d_ = 0;
  int input_extension_ = 0;
  int presses_heard_ = 0;
  int marks_sent_ = 0;
  int marks_heard_ = 0;
  int retitles_ = 0;
};

// Each press toggles debug mode once, held or not, with Caps Lock and Num
// Lock on or off, while the keyboard stays with the other program's window.
TEST_F(TovanaRootWindowDebugKeyTest, OncePerPressWhileAnotherProgramHasTheKeyboard) {
  if (!in_namespace_) return;
  ASSERT_NO_FATAL_FAILURE(OpenMainWindow());
  OtherProgram other;
  ASSERT_TRUE(other.ok());
  other.TakeKeyboard();
  ASSERT_EQ(other.Focused(), other.own());
  const unsigned num_lock = other.NumLock();
  ASSERT_NE(num_lock, 0u) << "the keyboard has no Num Lock";
  const struct {
    const char* locks;
    unsigned mask;
  } cases[] = {{"no lock", 0}, {"Caps Lock", LockMask}, {"Num Lock", num_lock}, {"both locks", LockMask | num_lock}};
  int presses = 0;
  for (const auto& c : cases) {
    other.SetLocks(c.mask);
    ASSERT_NO_FATAL_FAILURE(PressDebugKey(other)) << c.locks;
    ExpectToggled(++presses, c.locks);
  }
  EXPECT_EQ(other.Focused(), other.own()) << "the keyboard left the other program's window";
}

// The main window focused: the key counts once per press there too.
TEST_F(TovanaRootWindowDebugKeyTest, OncePerPressWithTheMainWindowFocused) {
  if (!in_namespace_) return;
  ASSERT_NO_FATAL_FAILURE(OpenMainWindow());
  OtherProgram other;
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(FocusMainWindow(other)) << "the main window never had the keyboard";
  for (int presses = 1; presses <= 2; ++presses) {
    ASSERT_NO_FATAL_FAILURE(PressDebugKey(other));
    ExpectToggled(presses, "press " + std::to_string(presses));
  }
}

// Held in every lock state while the main window is open; free for another
// program once it has closed.
TEST_F(TovanaRootWindowDebugKeyTest, AnotherProgramCanTakeTheKeyOnceTheMainWindowHasClosed) {
  if (!in_namespace_) return;
  ASSERT_NO_FATAL_FAILURE(OpenMainWindow());
  OtherProgram other;
  ASSERT_TRUE(other.ok());
  const unsigned lock_states[] = {0, LockMask, other.NumLock(), LockMask | other.NumLock()};
  for (unsigned locks : lock_states)
    EXPECT_EQ(other.GrabDebugKey(locks), BadAccess) << "the open main window does not hold it with locks " << locks;
  gtk_window_close(GTK_WINDOW(Frame()));
  ASSERT_TRUE(RunUntil([&] { return manager_->destroyed; })) << "the window never went";
  for (unsigned locks : lock_states)
    EXPECT_EQ(other.GrabDebugKey(locks), Success) << "still held after the close, with locks " << locks;
}

// Another program holds Alt+Shift+D with Caps Lock on: the program holds
// none of it, says so, and the key works while the main window has the
// keyboard.
TEST_F(TovanaRootWindowDebugKeyTest, WhereAnotherProgramHoldsTheKeyTheMainWindowKeepsItsShortcut) {
  if (!in_namespace_) return;
  OtherProgram other;
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other.GrabDebugKey(LockMask), Success) << "the other program's grab";
  testsupport::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(OpenMainWindow());
  EXPECT_TRUE(log.Contains("Alt+Shift+D is held by another program")) << "nothing said about the refusal";
  ASSERT_TRUE(FocusMainWindow(other)) << "the main window never had the keyboard";
  for (int presses = 1; presses <= 2; ++presses) {
    ASSERT_NO_FATAL_FAILURE(PressDebugKey(other));
    ExpectToggled(presses, "press " + std::to_string(presses));
  }
  EXPECT_EQ(other.GrabDebugKey(0), Success) << "the program kept Alt+Shift+D without Caps Lock";
}

// A second main window of the program finds the key held by the first: it
// says so, and not that another program holds it; the key still counts
// once per press wherever the keyboard is.
TEST_F(TovanaRootWindowDebugKeyTest, ASecondMainWindowSaysTheFirstHoldsTheKey) {
  if (!in_namespace_) return;
  ASSERT_NO_FATAL_FAILURE(OpenMainWindow());
  testsupport::LogCapture log;
  CefRefPtr<RootWindow> second = manager_->CreateRootWindow(false, CefRect{520, 40, 450, 600}, "about:blank");
  ASSERT_TRUE(second);
  EXPECT_TRUE(RunUntil([&] { return log.Contains("Alt+Shift+D is held by another main window of this program"); }))
      << "nothing said about the first window's key";
  EXPECT_FALSE(log.Contains("another program")) << "the key taken for another program's";
  OtherProgram other;
  ASSERT_TRUE(other.ok());
  other.TakeKeyboard();
  ASSERT_NO_FATAL_FAILURE(PressDebugKey(other));
  ExpectToggled(1, "a press with two main windows open");
  second = nullptr;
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
