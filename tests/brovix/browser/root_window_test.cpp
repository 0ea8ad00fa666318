// The root window with a real page under a private Xvfb: the page below its
// toolbar, navigation from the address field and the buttons, the close
// rule that ends the loop only after the browser has gone, the reset script
// after display and scale changes, the find dialog, and off-screen pages
// with their popups.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "brovix/browser/browser_window_osr_gtk.h"
#include "brovix/browser/client_handler_osr.h"
#include "brovix/browser/main_context_impl.h"
#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/message_box.h"
#include "brovix/browser/root_window_gtk.h"
#include "brovix/browser/root_window_manager.h"
#include "cef/cef_app.h"
#include "core/Preferences.h"
#include "gtk_test_util.h"
#include "shell_context.h"
#include "xvfb_display.h"

namespace {

using namespace client;

// The page whose text the find dialog searches; its one word "Needle" is capitalised, which is
// what makes the match-case cases of the find test differ.
const char kFirstPage[] =
    "<!doctype html><title>first</title><body><p>The quick brown Needle jumps over the lazy dog.</p></body>";
// A page filling the view in blue (0x0080ff) that reports each mouse press to the program as a
// "down" message carrying clientX,clientY, so a press at (20, 20) from the view's corner is logged
// as "down:20,20".
const char kDragPage[] =
    "<!doctype html><title>drag</title><body style='margin:0;height:100%;background:#0080ff'><script>"
    "document.addEventListener('mousedown', function(e) { app.sendMessage('down', [e.clientX + ',' + e.clientY]); });"
    "</script></body>";
// Each press reported with its click count.
const char kClickPage[] =
    "<!doctype html><title>clicks</title><body style='margin:0;height:100%;background:#0080ff'><script>"
    "document.addEventListener('mousedown', function(e) {"
    "  app.sendMessage('down', [Math.floor(e.clientX) + ',' + Math.floor(e.clientY) + ' x' + e.detail]); });"
    "</script></body>";
// Opens a popup and writes its page: magenta all over.
const char kOpenerPage[] =
    "<!doctype html><title>opener</title><body style='margin:0;height:100%;background:#0080ff'><script>"
    "function openPopup() {"
    "  var popup = window.open('', 'popup');"
    "  popup.document.write(\"<body style='margin:0;height:100%;background:#ff00ff'></body>\");"
    "  popup.document.close(); }"
    "</script></body>";
// The page the address field navigates to; its title "second" is what the frame's title is waited
// for.
const char kSecondPage[] = "<!doctype html><title>second</title><body><p>Second page.</p></body>";

// The page client of these windows (windowed or off-screen): the pages
// above under http://tests/, and the messages the pages send.
struct PageLog {
  // Every process message the base handler did not take, as "name:first argument", e.g.
  // "down:30,40"; tests clear it before each action they check.
  std::vector<std::string> messages;
  // The URL of each frame whose load ended, in order; tests wait on its size to know a navigation
  // finished.
  std::vector<std::string> loaded;
  // Where the close hook appends its event; while null nothing is recorded, and tests point it at
  // the manager's list so browser and window events land in one order.
  std::vector<std::string>* events = nullptr;
};

// Adds the test pages and the logging to either handler type, so the windowed and the off-screen
// windows share one page client.
template <class Base>
class PageClientOf : public Base, public PageLog {
 public:
  using Base::resource_manager;
  template <class... Args>
  explicit PageClientOf(Args... args) : Base(args...) {
    resource_manager()->AddContentProvider("http://tests/first.html", kFirstPage, "text/html", -10, "");
    resource_manager()->AddContentProvider("http://tests/second.html", kSecondPage, "text/html", -10, "");
    resource_manager()->AddContentProvider("http://tests/drag.html", kDragPage, "text/html", -10, "");
    resource_manager()->AddContentProvider("http://tests/clicks.html", kClickPage, "text/html", -10, "");
    resource_manager()->AddContentProvider("http://tests/opener.html", kOpenerPage, "text/html", -10, "");
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    // The base handler sees the message first; only what it leaves unhandled is logged, and that
    // message is then claimed by returning true.
    if (Base::OnProcessMessageReceived(browser, frame, source, message)) return true;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // A message without arguments is logged with nothing after the colon.
    messages.push_back(message->GetName() + ":" + (args->GetSize() ? args->GetString(0) : std::string()));
    return true;
  }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int status) override {
    // Recorded before the base runs, for every frame and not just the main one.
    loaded.push_back(frame->GetURL());
    Base::OnLoadEnd(browser, frame, status);
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    // Logged before the base handler runs, so this entry comes ahead of anything the base's close
    // handling itself leads to.
    if (events) events->push_back("browser closed");
    Base::OnBeforeClose(browser);
  }
};

using PageClient = PageClientOf<ClientHandlerStd>;
using OsrPageClient = PageClientOf<ClientHandlerOsr>;

class PageBrowserWindow : public BrowserWindowStdGtk {
 public:
  // The same object is stored as the base's generic client handler and in the typed client_,
  // through which the root window reaches its log.
  PageBrowserWindow(Delegate* delegate, const std::string& url) : BrowserWindowStdGtk(delegate) {
    client_handler_ = client_ = new PageClient(this, url);
  }
  CefRefPtr<PageClient> client_;
};

class PageOsrBrowserWindow : public BrowserWindowOsrGtk {
 public:
  PageOsrBrowserWindow(BrowserWindow::Delegate* delegate, const std::string& url)
      : BrowserWindowOsrGtk(delegate, OsrRendererSettings()) {
    // The window is passed explicitly as its ClientHandler::Delegate base, together with what
    // osr_delegate() returns, to the off-screen handler's constructor.
    client_handler_ = client_ = new OsrPageClient(static_cast<ClientHandler::Delegate*>(this), osr_delegate(), url);
  }
  CefRefPtr<OsrPageClient> client_;
};

class PageRootWindow : public RootWindowGtk {
 public:
  using RootWindowGtk::OnCommand;
  using RootWindowGtk::OnSetDraggableRegions;
  // The page client's log; null until CreateBrowserWindow has run.
  PageLog* client() const { return client_; }
  BrowserWindow* browser_window() const { return browser_window_.get(); }

 protected:
  // Builds the off-screen or the windowed browser window as with_osr_ says, and keeps both a
  // counted reference to its client and a PageLog pointer into that same object.
  void CreateBrowserWindow(const std::string& url) override {
    if (with_osr_) {
      auto* window = new PageOsrBrowserWindow(this, url);
      // The counted reference keeps the client alive as long as this window, since the PageLog
      // pointer set next holds no reference of its own.
      client_ref_ = window->client_.get();
      client_ = window->client_.get();
      browser_window_.reset(window);
      return;
    }
    auto* window = new PageBrowserWindow(this, url);
    client_ref_ = window->client_.get();
    client_ = window->client_.get();
    browser_window_.reset(window);
  }

 private:
  // Keeps the page client alive; client_ points into it.
  CefRefPtr<CefClient> client_ref_;
  PageLog* client_ = nullptr;
};

class RecordingManager : public RootWindowManager {
 public:
  RecordingManager() : RootWindowManager(true) {}
  // Logs whether the window still had its browser when it was destroyed; the closing tests expect
  // plain "window destroyed", that is, the browser already gone.
  void OnRootWindowDestroyed(RootWindow* root_window) override {
    events.push_back(root_window->GetBrowser() ? "window destroyed with its browser" : "window destroyed");
    RootWindowManager::OnRootWindowDestroyed(root_window);
  }
  // Destruction log, in order; the page client also appends here while a test links it.
  std::vector<std::string> events;
};

using testsupport::FindNamedWidget;

// Visible top-level windows with exactly the given title; g_strcmp0 lets an untitled window, whose
// title is null, simply compare as different.
std::vector<GtkWidget*> ToplevelsTitled(const char* title) {
  std::vector<GtkWidget*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next)
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0)
      found.push_back(GTK_WIDGET(l->data));
  // Frees only the list; the windows in it hold no extra reference from it, so found keeps
  // borrowed pointers.
  g_list_free(toplevels);
  return found;
}

class RootWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The private X display must be up before the shell context starts; a failure stops the test
    // here.
    ASSERT_TRUE(display_.ok());
    context_ = testsupport::StartShellContext(CommandLine());
    ASSERT_TRUE(context_);
  }
  // The program's command line for the shell context; subclasses override it to add switches.
  virtual std::string CommandLine() const { return "Tovana --url=http://tests/first.html"; }
  void TearDown() override {
    // Teardown runs in reverse of setup: the test's window reference goes first, then the manager,
    // and only then is the shell context shut down.
    window_ = nullptr;
    manager_.reset();
    if (context_) context_->Shutdown();
    context_.reset();
  }

  // A window on the first page, once that has loaded.
  void OpenWindow(const std::string& url = "http://tests/first.html", bool with_osr = false) {
    // A fresh manager each call, so a test opening several windows in turn starts each round with
    // empty events and counts; the reset destroys the previous manager.
    manager_.reset(new RecordingManager());
    window_ = new PageRootWindow();
    RootWindowConfig config;
    config.url = url;
    config.with_osr = with_osr;
    // These bounds become the page's own size: the first test finds the view at exactly 400 by
    // 300.
    config.bounds = CefRect{50, 60, 400, 300};
    CefBrowserSettings settings;
    context_->PopulateBrowserSettings(&settings);
    window_->Init(manager_.get(), config, settings);
    manager_->OnRootWindowCreated(window_.get());
    // Registers the window as the program's main window; the closing test checks this is cleared
    // again afterwards.
    Preferences::GetInstance()->mainWindow = window_->GetWindowHandle();
    // Waits for the first load end, so callers get a loaded page; the first URL loaded must be the
    // one asked for.
    ASSERT_TRUE(RunUntil([&] { return !window_->client()->loaded.empty(); })) << "the first page did not load";
    EXPECT_EQ(window_->client()->loaded[0], url);
  }

  // Used both to wait for a condition, with the result asserted, and, with a condition that is
  // never true, as a pause of the given seconds.
  static bool RunUntil(const std::function<bool()>& done, int seconds = 30) {
    return testsupport::RunMainContextUntil(done, seconds);
  }

  // The colour (0xRRGGBB) on the screen at the centre of the off-screen
  // view's drawing area, read back from the X server.
  static uint32_t ColourOnScreen(GtkWidget* area) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(area, &allocation);
    // A widget with its own GdkWindow has its allocation relative to the parent, but inside its
    // own window it starts at (0, 0).
    if (gtk_widget_get_has_window(area)) allocation.x = allocation.y = 0;
    // One pixel at the centre, e.g. (200, 150) for a 400 by 300 area at (0, 0).
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(area), allocation.x + allocation.width / 2,
                                                 allocation.y + allocation.height / 2, 1, 1);
    // When no pixel could be read the value returned is above 0xffffff, so it never equals a
    // colour and PageIsOnScreen rejects it.
    if (!shot) return 0xdeadbeef;
    const guchar* p = gdk_pixbuf_get_pixels(shot);
    // The bytes are red, green, blue in that order, packed as 0xRRGGBB.
    const uint32_t colour = p[0] << 16 | p[1] << 8 | p[2];
    g_object_unref(shot);
    return colour;
  }
  // True once the pages' blue is on the screen there: the view has its
  // size and the page is painted, so clicks land on the page.
  static bool PageIsOnScreen(GtkWidget* area) {
    // Accepts a margin around the pages' 0x0080ff: that blue gives red 0, green 128, blue 255 and
    // passes, while white 0xffffff fails on red.
    const uint32_t c = ColourOnScreen(area);
    const int r = c >> 16, g = (c >> 8) & 255, b = c & 255;
    return r < 16 && g > 112 && g < 144 && b > 240;
  }

  GtkWidget* Frame() const { return window_->GetWindowHandle(); }
  // A widget found by its name inside the frame, as the toolbar, the buttons and the address field
  // are.
  GtkWidget* Named(const char* name) const { return FindNamedWidget(Frame(), name); }

  // Declared first, so it is built before the loop and context and destroyed after them.
  testsupport::XvfbDisplay display_;
  MainMessageLoopStd loop_;
  std::unique_ptr<MainContextImpl> context_;
  std::unique_ptr<RecordingManager> manager_;
  // Counted reference to the current root window; TearDown clears it first.
  CefRefPtr<PageRootWindow> window_;
};

TEST_F(RootWindowTest, ShowsThePageBelowItsToolbarAndNavigates) {
  OpenWindow();
  ASSERT_TRUE(Frame());
  EXPECT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(Frame()); })) << "the frame is shown after the first load";
  EXPECT_TRUE(RunUntil([&] { return g_strcmp0(gtk_window_get_title(GTK_WINDOW(Frame())), "first") == 0; }))
      << "the page's title is the frame's";
  // Each toolbar button by widget name, with its label and whether it is enabled right after the
  // first load: nothing to go back or forward to and no load running, so only Reload is on.
  const struct {
    const char* name;
    const char* label;
    bool sensitive;
  } buttons[] = {
      {"back", "Back", false}, {"forward", "Forward", false}, {"reload", "Reload", true}, {"stop", "Stop", false}};
  for (const auto& b : buttons) {
    GtkWidget* button = Named(b.name);
    ASSERT_TRUE(button) << b.name;
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), b.label);
    EXPECT_EQ(gtk_widget_get_sensitive(button), b.sensitive) << b.name;
  }
  GtkWidget* address = Named("address");
  ASSERT_TRUE(address);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(address)), "http://tests/first.html");

  // The windowed browser's view is a GTK widget inside the frame, so its position there shows
  // where the page sits.
  GtkWidget* view = window_->GetBrowser()->GetHost()->GetViewHandle();
  // Waits for the view to get a real size from layout before measuring it.
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_allocated_height(view) > 1; }));
  int x = -1, y = -1;
  // The view's top-left corner in frame coordinates: x 0 for the full width, and y at least the
  // toolbar's height.
  ASSERT_TRUE(gtk_widget_translate_coordinates(view, Frame(), 0, 0, &x, &y));
  EXPECT_EQ(x, 0);
  EXPECT_GE(y, gtk_widget_get_allocated_height(Named("toolbar"))) << "the page starts below the toolbar";
  EXPECT_EQ(gtk_widget_get_allocated_width(view), 400);
  EXPECT_EQ(gtk_widget_get_allocated_height(view), 300);

  // Enter in the address field opens what was typed.
  gtk_entry_set_text(GTK_ENTRY(address), "http://tests/second.html");
  // Activating the entry stands for pressing Enter in it.
  gtk_widget_activate(address);
  ASSERT_TRUE(RunUntil([&] { return window_->client()->loaded.size() >= 2; }));
  EXPECT_EQ(window_->client()->loaded[1], "http://tests/second.html");
  // The second load must enable Back; the wait fails if it never does.
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_sensitive(Named("back")); })) << "Back stays disabled";
  EXPECT_TRUE(RunUntil([&] { return g_strcmp0(gtk_window_get_title(GTK_WINDOW(Frame())), "second") == 0; }));

  // Back returns to the first page, which must also put its URL back into the address field and
  // enable Forward.
  gtk_button_clicked(GTK_BUTTON(Named("back")));
  ASSERT_TRUE(RunUntil([&] { return g_strcmp0(gtk_window_get_title(GTK_WINDOW(Frame())), "first") == 0; }));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(address)), "http://tests/first.html");
  EXPECT_TRUE(RunUntil([&] { return gtk_widget_get_sensitive(Named("forward")); }));
}

TEST_F(RootWindowTest, ClosingTheFrameEndsTheLoopOnlyAfterItsBrowserClosed) {
  // Three ways of closing, each tried in its own round on a new window; every one must end the
  // loop with the same two events in the same order.
  const struct {
    const char* how;
    std::function<void(PageRootWindow*)> close;
  } closes[] = {
      // The close button of the frame, as the desktop sends it.
      {"close button", [](PageRootWindow* w) { gtk_window_close(GTK_WINDOW(w->GetWindowHandle())); }},
      {"exit command", [](PageRootWindow* w) { w->OnCommand(IDM_EXIT); }},
      {"close request", [](PageRootWindow* w) { w->Close(false); }},
  };
  for (const auto& c : closes) {
    OpenWindow();
    std::vector<std::string>& events = manager_->events;
    window_->client()->events = &events;
    // A counted copy, so the posted task can still reach this round's window.
    CefRefPtr<PageRootWindow> window = window_;
    // Posted to the UI thread so the close starts only once loop_.Run() below is running.
    CefPostTask(TID_UI, CefCreateClosureTask([&c, window] { c.close(window.get()); }));
    // The time limit of this round; a later round finds it spent.
    auto timed_out = std::make_shared<bool>(false);
    // Set once this round's loop has returned, so this round's timeout task, should it fire during
    // a later round, does nothing; both flags are shared so they live on for that task after the
    // round.
    auto round_over = std::make_shared<bool>(false);
    CefPostDelayedTask(TID_UI, CefCreateClosureTask([timed_out, round_over] {
                         if (*round_over) return;
                         *timed_out = true;
                         // Ends the run after 30 seconds (30000 ms) if the close never did; the
                         // flag then marks the failure.
                         CefQuitMessageLoop();
                       }),
                       30000);
    // Returns once the close ends the loop; its result is expected to be 0.
    EXPECT_EQ(loop_.Run(), 0) << c.how;
    *round_over = true;
    EXPECT_FALSE(*timed_out) << c.how << ": the loop did not end";
    // Browser closed first, then the window destroyed without a browser; "window destroyed with
    // its browser" here would mean the frame went while its browser was still there.
    EXPECT_EQ(events, (std::vector<std::string>{"browser closed", "window destroyed"})) << c.how;
    // After closing: no windows left, no handle, no browser, and the main-window preference
    // cleared.
    EXPECT_EQ(manager_->window_count(), 0u);
    EXPECT_FALSE(window_->GetWindowHandle());
    EXPECT_FALSE(window_->GetBrowser());
    EXPECT_FALSE(Preferences::GetInstance()->mainWindow);
    // Unlinked before the next round's OpenWindow destroys this manager and the event list it
    // points to.
    window_->client()->events = nullptr;
  }
}

TEST_F(RootWindowTest, PopupBrowserMovesIntoItsOwnFrame) {
  OpenWindow();
  CefPopupFeatures features;
  features.width = 320;
  features.widthSet = true;
  features.height = 200;
  features.heightSet = true;
  CefWindowInfo info;
  CefRefPtr<CefClient> client;
  CefBrowserSettings settings;
  // The manager fills info and client for the browser layer and returns a root window that has no
  // frame yet.
  CefRefPtr<RootWindow> popup = manager_->CreateRootWindowAsPopup(true, false, features, info, client, settings);
  ASSERT_TRUE(popup);
  ASSERT_TRUE(client) << "the popup's client is filled";
  ASSERT_TRUE(info.parent) << "the popup's browser is made in the hidden popup parent";
  EXPECT_FALSE(popup->GetWindowHandle()) << "no frame before the browser exists";
  // What the browser layer does with the filled values.
  CefRefPtr<CefBrowser> browser = CefBrowserHost::CreateBrowserSync(info, client, "http://tests/guide.html", settings);
  ASSERT_TRUE(browser);
  GtkWidget* frame = popup->GetWindowHandle();
  ASSERT_TRUE(frame) << "the frame is built once the browser exists";
  GtkWidget* view = browser->GetHost()->GetViewHandle();
  EXPECT_EQ(gtk_widget_get_toplevel(view), frame) << "the browser moved into its frame";
  // The frame takes the page's own title.
  EXPECT_TRUE(RunUntil([&] { return g_strcmp0(gtk_window_get_title(GTK_WINDOW(frame)), "Guide") == 0; }));
  EXPECT_TRUE(gtk_widget_get_visible(frame));
  // The opener and the popup.
  EXPECT_EQ(manager_->window_count(), 2u);
  EXPECT_EQ(manager_->GetWindowForBrowser(browser->GetIdentifier()).get(), popup.get());
  // Closing the popup leaves the opener as the one window.
  popup->Close(true);
  EXPECT_TRUE(RunUntil([&] { return manager_->window_count() == 1; }));
}

TEST_F(RootWindowTest, DisplayAndScaleChangesSendTheResetScript) {
  OpenWindow();
  // The one message a reset sends to the page client: name "main" with a JSON argument naming
  // resetWindow.
  const std::string reset = "main:{\"id\": \"resetWindow\"}";
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"scale factor", [&] { g_object_notify(G_OBJECT(Frame()), "scale-factor"); }},
      {"monitors", [&] { g_signal_emit_by_name(gdk_screen_get_default(), "monitors-changed"); }},
  };
  for (const auto& c : changes) {
    std::vector<std::string>& messages = window_->client()->messages;
    // Cleared per change, so each change is checked for exactly one reset message.
    messages.clear();
    c.change();
    ASSERT_TRUE(RunUntil([&] { return !messages.empty(); })) << c.what << ": the page heard nothing";
    EXPECT_EQ(messages, std::vector<std::string>{reset}) << c.what;
  }
  // A display change leaves a frame of fixed size.
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(Frame())));
}

TEST_F(RootWindowTest, FindDialogFindsTextInThePage) {
  OpenWindow();
  // The find command is handled, returning true, and opens a dialog titled "Find".
  EXPECT_TRUE(window_->OnCommand(ID_FIND));
  std::vector<GtkWidget*> dialogs;
  ASSERT_TRUE(RunUntil([&] { return (dialogs = ToplevelsTitled("Find")).size() == 1; })) << "no find dialog";
  EXPECT_TRUE(window_->OnCommand(ID_FIND));
  EXPECT_EQ(ToplevelsTitled("Find").size(), 1u) << "a second find opens no second dialog";
  GtkWidget* dialog = dialogs[0];

  // The windowed view is a WebKitWebView, so its find controller reports the dialog's searches
  // through its signals.
  WebKitWebView* view = WEBKIT_WEB_VIEW(window_->GetBrowser()->GetHost()->GetViewHandle());
  WebKitFindController* find = webkit_web_view_get_find_controller(view);
  struct Outcome {
    int found = 0, failed = 0;
  } outcome;
  // The unary + turns the captureless lambdas into plain function pointers for G_CALLBACK; each
  // gets the Outcome as user data and counts one kind of answer.
  g_signal_connect(find, "found-text", G_CALLBACK(+[](WebKitFindController*, guint, Outcome* o) { ++o->found; }),
                   &outcome);
  g_signal_connect(find, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController*, Outcome* o) { ++o->failed; }),
                   &outcome);

  // Search text, match-case setting, and whether the page's "Needle" is found: "needle" matches
  // only without match case, "Needle" matches with it, "haystack" never.
  const struct {
    const char* text;
    bool match_case;
    bool found;
  } cases[] = {
      {"needle", false, true},
      {"needle", true, false},
      {"Needle", true, true},
      {"haystack", false, false},
  };
  for (const auto& c : cases) {
    // Counts reset per case; each search must give exactly one answer, found or failed.
    outcome = Outcome();
    gtk_entry_set_text(GTK_ENTRY(FindNamedWidget(dialog, "find-text")), c.text);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(FindNamedWidget(dialog, "find-match-case")), c.match_case);
    // Response 1 runs the search with the dialog's current text and match-case box.
    gtk_dialog_response(GTK_DIALOG(dialog), 1);
    ASSERT_TRUE(RunUntil([&] { return outcome.found + outcome.failed > 0; })) << c.text << ": no answer";
    EXPECT_EQ(outcome.found, c.found ? 1 : 0) << c.text << " match case " << c.match_case;
  }
  // Disconnected while outcome, a local, is still alive, so no later signal writes into it.
  g_signal_handlers_disconnect_by_data(find, &outcome);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(RunUntil([&] { return ToplevelsTitled("Find").empty(); })) << "Cancel leaves the dialog open";
}

using testsupport::Xdotool;

TEST_F(RootWindowTest, DraggableAreasMoveTheFrameAndOtherClicksReachThePage) {
  OpenWindow("http://tests/drag.html");
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(Frame()); }));
  GtkWidget* view = window_->GetBrowser()->GetHost()->GetViewHandle();
  // Waits for a real layout, so that a click at y 100 falls inside the view.
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_allocated_height(view) > 100; }));
  // The top 40 pixels of the page drag the frame, except a hole at the left.
  window_->OnSetDraggableRegions({{CefRect{0, 0, 400, 40}, true}, {CefRect{0, 0, 50, 40}, false}});
  int view_x = 0, view_y = 0;
  // Screen position of the view: its GdkWindow's origin plus its allocation.
  gdk_window_get_origin(gtk_widget_get_window(view), &view_x, &view_y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(view, &allocation);
  view_x += allocation.x;
  view_y += allocation.y;
  std::vector<std::string>& messages = window_->client()->messages;

  const struct {
    int x, y;
    bool reaches_page;
  } clicks[] = {{100, 100, true}, {20, 20, true}, {200, 20, false}};
  for (const auto& c : clicks) {
    messages.clear();
    ASSERT_TRUE(Xdotool({"mousemove", std::to_string(view_x + c.x), std::to_string(view_y + c.y)}));
    // A one-second pause so the pointer move is handled before the press.
    RunUntil([] { return false; }, 1);
    ASSERT_TRUE(Xdotool({"click", "1"}));
    // A click that should reach the page gets 20 seconds; one that should not is judged after 3
    // seconds of silence.
    const bool reached = RunUntil([&] { return !messages.empty(); }, c.reaches_page ? 20 : 3);
    EXPECT_EQ(reached, c.reaches_page) << c.x << "," << c.y;
    if (reached) {
      // The page reports the same coordinates as the click, since the view's origin is the page's.
      EXPECT_EQ(messages[0], "down:" + std::to_string(c.x) + "," + std::to_string(c.y));
    }
  }

  // Pressing in the draggable area and moving carries the frame along.
  int frame_x = 0, frame_y = 0;
  gtk_window_get_position(GTK_WINDOW(Frame()), &frame_x, &frame_y);
  // Presses at (200, 20), inside the draggable strip, and holds the button.
  ASSERT_TRUE(Xdotool({"mousemove", std::to_string(view_x + 200), std::to_string(view_y + 20), "mousedown", "1"}));
  RunUntil([] { return false; }, 1);
  // Five steps of (20, 10), one second apart, move the held pointer by (100, 50) in all.
  for (int step = 1; step <= 5; ++step) {
    ASSERT_TRUE(
        Xdotool({"mousemove", std::to_string(view_x + 200 + 20 * step), std::to_string(view_y + 20 + 10 * step)}));
    RunUntil([] { return false; }, 1);
  }
  ASSERT_TRUE(Xdotool({"mouseup", "1"}));
  int moved_x = 0, moved_y = 0;
  // Any change of the frame's position within 10 seconds counts; the distance moved is not
  // checked.
  EXPECT_TRUE(RunUntil(
      [&] {
        gtk_window_get_position(GTK_WINDOW(Frame()), &moved_x, &moved_y);
        return moved_x != frame_x || moved_y != frame_y;
      },
      10))
      << "the frame stayed at " << frame_x << "," << frame_y;
}

TEST_F(RootWindowTest, OffScreenPageIsShownAndTakesClicks) {
  // The same page, drawn off-screen and shown through the frame's "osr-view" drawing area.
  OpenWindow("http://tests/drag.html", true);
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(Frame()); }));
  GtkWidget* area = FindNamedWidget(Frame(), "osr-view");
  ASSERT_TRUE(area) << "no drawing area in the frame";
  GtkWidget* view = window_->GetBrowser()->GetHost()->GetViewHandle();
  // Drawn off-screen, the web view sits in a GtkOffscreenWindow instead of in the frame.
  EXPECT_TRUE(GTK_IS_OFFSCREEN_WINDOW(gtk_widget_get_toplevel(view))) << "the page is not drawn off-screen";
  // The off-screen view follows the drawing area's height; once it does, both must have the 400 by
  // 300 of the bounds.
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_allocated_height(view) == gtk_widget_get_allocated_height(area); }));
  EXPECT_EQ(gtk_widget_get_allocated_width(view), 400);
  EXPECT_EQ(gtk_widget_get_allocated_height(view), 300);

  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(area), &x, &y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(area, &allocation);
  // What the page paints reaches the screen.
  EXPECT_TRUE(RunUntil([&] { return PageIsOnScreen(area); })) << "the page's colour is not on the screen";
  std::vector<std::string>& messages = window_->client()->messages;
  messages.clear();
  // Screen coordinates of (30, 40) inside the area, which the page must report as the same (30,
  // 40).
  ASSERT_TRUE(Xdotool({"mousemove", std::to_string(x + allocation.x + 30), std::to_string(y + allocation.y + 40)}));
  RunUntil([] { return false; }, 1);
  ASSERT_TRUE(Xdotool({"click", "1"}));
  ASSERT_TRUE(RunUntil([&] { return !messages.empty(); })) << "the click did not reach the page";
  EXPECT_EQ(messages[0], "down:30,40");

  // Closing waits for the off-screen browser too.
  std::vector<std::string>& events = manager_->events;
  window_->client()->events = &events;
  // The close button again, now with events linked, so closing is checked to wait for the
  // off-screen browser as well.
  gtk_window_close(GTK_WINDOW(Frame()));
  EXPECT_TRUE(RunUntil([&] { return manager_->window_count() == 0; }));
  EXPECT_EQ(events, (std::vector<std::string>{"browser closed", "window destroyed"}));
  window_->client()->events = nullptr;
}

// Shell windows of a program started with the off-screen switch.
class OsrRootWindowTest : public RootWindowTest {
 protected:
  // The off-screen switch is added to the program's command line, so the program's own windows,
  // popups included, use off-screen rendering.
  std::string CommandLine() const override {
    return "Tovana --off-screen-rendering-enabled --url=http://tests/first.html";
  }
};

TEST_F(OsrRootWindowTest, APopupOfAnOffScreenPageIsPaintedInItsOwnOffScreenWindow) {
  // The opener page, off-screen; its openPopup() opens a window and writes a magenta page into it.
  OpenWindow("http://tests/opener.html", true);
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(Frame()); }));
  GtkWidget* opener_area = FindNamedWidget(Frame(), "osr-view");
  ASSERT_TRUE(opener_area);
  // Up to 180 seconds here for the first off-screen paint.
  ASSERT_TRUE(RunUntil([&] { return PageIsOnScreen(opener_area); }, 180)) << "the opener is not on the screen";
  // The page's popup goes to the program's own window manager.
  RootWindowManager* popups = context_->GetRootWindowManager();
  ASSERT_TRUE(popups);
  window_->GetBrowser()->GetMainFrame()->ExecuteJavaScript("openPopup()", "", 0);
  ASSERT_TRUE(RunUntil([&] { return popups->window_count() == 1; })) << "no popup window";

  // The popup's frame: the shown window with a drawing area of its own.
  GtkWidget* popup_frame = nullptr;
  GtkWidget* popup_area = nullptr;
  // Scans all top-level windows for a mapped one other than the opener's frame that has its own
  // "osr-view"; the last one found wins, and the wait ends once that area is mapped.
  ASSERT_TRUE(RunUntil([&] {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      GtkWidget* area = w == Frame() || !gtk_widget_get_mapped(w) ? nullptr : FindNamedWidget(w, "osr-view");
      if (area) popup_frame = w, popup_area = area;
    }
    g_list_free(toplevels);
    return popup_area && gtk_widget_get_mapped(popup_area);
  })) << "the popup has no drawing area";
  // The page named no size: the popup comes up at a new window's usual size.
  EXPECT_TRUE(RunUntil([&] {
    return gtk_widget_get_allocated_width(popup_area) == 800 && gtk_widget_get_allocated_height(popup_area) == 600;
  })) << "the popup came up at "
      << gtk_widget_get_allocated_width(popup_area) << "x" << gtk_widget_get_allocated_height(popup_area);
  // The user makes it smaller and puts it beside the opener (with no window
  // manager the two frames may be stacked either way).
  const int toolbar = gtk_widget_get_allocated_height(FindNamedWidget(popup_frame, "toolbar"));
  // The height adds the popup frame's toolbar so that the drawing area below it comes out at 400
  // by 300.
  gtk_window_resize(GTK_WINDOW(popup_frame), 400, 300 + toolbar);
  // x 500 lies right of the opener, which spans 50 to 450 from its bounds.
  gtk_window_move(GTK_WINDOW(popup_frame), 500, 0);
  ASSERT_TRUE(RunUntil([&] {
    return gtk_widget_get_allocated_width(popup_area) == 400 && gtk_widget_get_allocated_height(popup_area) == 300;
  })) << gtk_widget_get_allocated_width(popup_area)
      << "x" << gtk_widget_get_allocated_height(popup_area);
  // Kept outside the lambda so the failure message can print the last colour read, in hex.
  uint32_t colour = 0;
  // 0xff00ff is the magenta the popup's written body paints; 60 seconds are allowed.
  EXPECT_TRUE(RunUntil(
      [&] {
        colour = ColourOnScreen(popup_area);
        return colour == 0xff00ff;
      },
      60))
      << "the popup shows " << std::hex << colour;
  // Its page is drawn off-screen, at the area's size.
  bool offscreen = false;
  int view_width = 0;
  // Looks through the off-screen windows for a web view of height 300 and keeps the width of the
  // last one found.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next)
    if (GTK_IS_OFFSCREEN_WINDOW(l->data)) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
      if (child && WEBKIT_IS_WEB_VIEW(child) && gtk_widget_get_allocated_height(child) == 300) {
        offscreen = true;
        view_width = gtk_widget_get_allocated_width(child);
      }
    }
  g_list_free(toplevels);
  EXPECT_TRUE(offscreen) << "no off-screen view of the popup's size";
  EXPECT_EQ(view_width, 400);

  // The popup is closed first and counted down in the context's manager, then the opener in the
  // test's own.
  gtk_window_close(GTK_WINDOW(popup_frame));
  EXPECT_TRUE(RunUntil([&] { return popups->window_count() == 0; }));
  gtk_window_close(GTK_WINDOW(Frame()));
  EXPECT_TRUE(RunUntil([&] { return manager_->window_count() == 0; }));
}

// The same windows on a screen of scale 2 (GDK_SCALE, read when GTK opens
// the display).
class ScaledRootWindowTest : public RootWindowTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp opens the display, since GTK reads GDK_SCALE then; the 1
    // overwrites any value already set.
    setenv("GDK_SCALE", "2", 1);
    RootWindowTest::SetUp();
  }
  void TearDown() override {
    RootWindowTest::TearDown();
    // Removed after teardown so tests that follow run unscaled.
    unsetenv("GDK_SCALE");
  }
};

TEST_F(ScaledRootWindowTest, OffScreenClicksReachThePageInLogicalPixelsWithTheirCounts) {
  OpenWindow("http://tests/clicks.html", true);
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(Frame()); }));
  GtkWidget* area = FindNamedWidget(Frame(), "osr-view");
  ASSERT_TRUE(area);
  // The area must report scale 2, or the device-pixel arithmetic below is off.
  ASSERT_EQ(gtk_widget_get_scale_factor(area), 2) << "GTK did not take GDK_SCALE";
  // Clicks go only to a page that is painted at its size; on a slow machine
  // the load ends well before that.
  ASSERT_TRUE(RunUntil([&] { return PageIsOnScreen(area); })) << "the page's colour is not on the screen";
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(area), &x, &y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(area, &allocation);
  // The same correction as in ColourOnScreen: inside its own window the area starts at (0, 0).
  if (gtk_widget_get_has_window(area)) allocation.x = allocation.y = 0;
  std::vector<std::string>& messages = window_->client()->messages;
  messages.clear();
  // XTest works in device pixels: (101, 51) from the area's corner.
  ASSERT_TRUE(Xdotool(
      {"mousemove", std::to_string((x + allocation.x) * 2 + 101), std::to_string((y + allocation.y) * 2 + 51)}));
  RunUntil([] { return false; }, 1);
  // Two clicks 50 ms apart make a double click: the page's e.detail is 1 on the first press and 2
  // on the second.
  ASSERT_TRUE(Xdotool({"click", "--repeat", "2", "--delay", "50", "1"}));
  ASSERT_TRUE(RunUntil([&] { return messages.size() >= 2; })) << "the clicks did not reach the page";
  EXPECT_EQ(messages[0], "down:50,25 x1");
  EXPECT_EQ(messages[1], "down:50,25 x2");
  gtk_window_close(GTK_WINDOW(Frame()));
  EXPECT_TRUE(RunUntil([&] { return manager_->window_count() == 0; }));
}

}  // namespace

namespace {

TEST(MessageBox, ShowsTheTextUnderItsCaptionUntilOk) {
  // Its own display and plain GTK init, without the fixture's shell context.
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // Filled by the timeout callback while ShowMessageBox waits.
  struct Seen {
    std::string text;
    bool answered = false;
  } seen;
  // While the box waits, find it as the user would, read it and press OK.
  g_timeout_add(
      200,
      +[](gpointer data) -> gboolean {
        auto* seen = static_cast<Seen*>(data);
        std::vector<GtkWidget*> boxes = ToplevelsTitled("VirazaZov");
        // The box may not exist on the first ticks; the callback runs again every 200 ms until it
        // does.
        if (boxes.empty()) return G_SOURCE_CONTINUE;
        gchar* text = nullptr;
        // The message dialog's "text" property is its main text; the copy g_object_get returns is
        // freed once stored.
        g_object_get(boxes[0], "text", &text, nullptr);
        seen->text = text ? text : "";
        g_free(text);
        // Answering OK ends the box's wait, and returning G_SOURCE_REMOVE stops the polling.
        gtk_dialog_response(GTK_DIALOG(boxes[0]), GTK_RESPONSE_OK);
        seen->answered = true;
        return G_SOURCE_REMOVE;
      },
      &seen);
  // Expected to return true once the box is answered with OK, with the box then gone.
  EXPECT_TRUE(ShowMessageBox(nullptr, "VoZerudavu already started", "VirazaZov"));
  EXPECT_TRUE(seen.answered);
  EXPECT_EQ(seen.text, "VoZerudavu already started");
  EXPECT_TRUE(ToplevelsTitled("VirazaZov").empty()) << "the box stayed";
}

}  // namespace
