// The client handler with real pages in WebKit under a private Xvfb: load
// end, 404 and load errors with the error page, the error page showing
// markup of a URL as text, popups from our own origin only, console messages
// in the console log, a killed web process reported and the start page
// loaded again, and the user's notes readable by our own pages only.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "brovix/browser/client_handler_std.h"
#include "brovix/browser/diagnostic_pages.h"
#include "brovix/browser/main_context_impl.h"
#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/page_resource_providers.h"
#include "brovix/browser/test_runner.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "test_support.h"
#include "web_view_script.h"
#include "xvfb_display.h"

namespace {

using namespace client;

// A delegate that counts browsers created and closed and keeps the latest address, title and
// loading state, for RunUntil predicates to read.
class Recorder : public ClientHandler::Delegate {
 public:
  void OnBrowserCreated(CefRefPtr<CefBrowser>) override { ++created; }
  void OnBrowserClosing(CefRefPtr<CefBrowser>) override {}
  void OnBrowserClosed(CefRefPtr<CefBrowser>) override { ++closed; }
  void OnSetAddress(const std::string& url) override { address = url; }
  void OnSetTitle(const std::string& t) override { title = t; }
  void OnSetFullscreen(bool) override {}
  void OnAutoResize(const CefSize&) override {}
  void OnSetLoadingState(bool is_loading, bool, bool) override { loading = is_loading; }
  void OnSetDraggableRegions(const std::vector<CefDraggableRegion>&) override {}
  int created = 0, closed = 0;
  bool loading = false;
  std::string address, title;
};

// Each override records the call, then calls the base class, so the production behaviour (error
// page, console log, reload) still happens.
class TestHandler : public ClientHandlerStd {
 public:
  using ClientHandlerStd::ClientHandlerStd;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int status) override {
    loads.push_back(std::to_string(browser->GetIdentifier()) + " " + frame->GetURL().substr(0, 40) + " " +
                    std::to_string(status));
  }
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int code, const std::string& text,
                   const std::string& url) override {
    errors.push_back(std::to_string(code) + " " + url);
    ClientHandlerStd::OnLoadError(browser, frame, code, text, url);
  }
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, int level, const std::string& message, const std::string& source,
                        int line) override {
    console.push_back(message);
    return ClientHandlerStd::OnConsoleMessage(browser, level, message, source, line);
  }
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) override {
    terminated.push_back(status);
    ClientHandlerStd::OnRenderProcessTerminated(browser, status);
  }
  bool Loaded(const std::string& line) const { return std::find(loads.begin(), loads.end(), line) != loads.end(); }
  bool Logged(const std::string& message) const {
    return std::find(console.begin(), console.end(), message) != console.end();
  }
  std::vector<std::string> loads, errors, console;
  std::vector<cef_termination_status_t> terminated;
};

// Runs the UI thread until `done` or the time is up.
bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  // The deadline defaults to 60 seconds past the call.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A non-blocking iteration returns false when there was nothing to dispatch; the short sleep
    // keeps the loop from spinning at full speed.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string Evaluate(CefRefPtr<CefBrowser> browser, const std::string& script) {
  // Runs the script in the WebKitWebView behind the host's view handle and returns its result as
  // text.
  return testsupport::EvaluateInView(WEBKIT_WEB_VIEW(browser->GetHost()->GetViewHandle()), script);
}

// The web processes WebKit started for this test process.
std::vector<pid_t> OwnWebProcesses() {
  std::vector<pid_t> found;
  // Only WebKit processes that descend from this process are collected, so a kill never reaches
  // another program's web processes.
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    // atoi gives 0 for non-numeric entries such as "self", and those are skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    // The kernel cuts comm to 15 characters, so "WebKitWebProcess" appears as "WebKitWebProces".
    if (name.rfind("WebKitWebProces", 0) != 0) continue;
    // Walks the PPid chain upward; it stops on reaching this process, at pid 1, or at 0 when a
    // status file cannot be read.
    for (pid_t p = pid; p > 1;) {
      if (p == getpid()) {
        found.push_back(pid);
        break;
      }
      std::ifstream status("/proc/" + std::to_string(p) + "/status");
      std::string line;
      pid_t parent = 0;
      while (std::getline(status, line))
        if (line.rfind("PPid:", 0) == 0) parent = static_cast<pid_t>(std::atoi(line.c_str() + 5));
      p = parent;
    }
  }
  if (proc) closedir(proc);
  return found;
}

class ClientHandlerBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    // The current directory is saved to be restored in TearDown, because the browser runs in the
    // temporary directory where console.log is written.
    ASSERT_TRUE(getcwd(previous_dir_, sizeof previous_dir_));
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
    command_line->InitFromString("Tovana");
    context_ = std::make_unique<MainContextImpl>(command_line, true);
    loop_ = std::make_unique<MainMessageLoopStd>();
    CefSettings settings;
    settings.web_extensions_path = TOVANA_WEBEXT_DIR;
    // WebKit passes console messages on only for sessions that keep data.
    settings.cache_path = dir_.File("cache");
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  }
  // Detaching first stops callbacks into recorder_. The browser is dropped before CefShutdown and
  // the handler after it, and the directory is restored last.
  void TearDown() override {
    if (handler_) handler_->DetachDelegate();
    browser_ = nullptr;
    CefShutdown();
    handler_ = nullptr;
    loop_.reset();
    context_.reset();
    ASSERT_EQ(chdir(previous_dir_), 0);
  }
  // A browser on `start_url` with the pages the test serves.
  void Open(const std::string& start_url, const std::map<std::string, std::string>& pages) {
    handler_ = new TestHandler(&recorder_, start_url);
    // Providers are registered before the browser exists, so even the first load is served from
    // them.
    for (const auto& [url, html] : pages)
      handler_->resource_manager()->AddContentProvider(url, html, "text/html", -10, "test");
    browser_ = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler_.get(), start_url, CefBrowserSettings());
    ASSERT_TRUE(browser_);
  }
  // The browser id as text, for building load keys.
  std::string Id() const { return std::to_string(browser_->GetIdentifier()); }

  testsupport::XvfbDisplay display_;
  testsupport::TempDir dir_;
  char previous_dir_[4096] = {};
  std::unique_ptr<MainContextImpl> context_;
  std::unique_ptr<MainMessageLoopStd> loop_;
  Recorder recorder_;
  CefRefPtr<TestHandler> handler_;
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(ClientHandlerBrowser, LoadEndNotFoundAndLoadErrorWithItsPage) {
  Open("http://tests/page.html",
       {{"http://tests/page.html", "<title>Page</title><script>console.log('hello from page')</script>"}});
  ASSERT_TRUE(RunUntil([&] {
    // The load, the end of loading and the page title can arrive in any order, so all three are
    // awaited together.
    return handler_->Loaded(Id() + " http://tests/page.html 200") && !recorder_.loading && recorder_.title == "Page";
  })) << ::testing::PrintToString(handler_->loads);
  EXPECT_EQ(recorder_.created, 1);
  EXPECT_EQ(recorder_.address, "http://tests/page.html");
  ASSERT_TRUE(RunUntil([&] { return handler_->Logged("hello from page"); }));
  // Entries are written as CRLF-terminated fields: level, message, source and line.
  EXPECT_NE(testsupport::ReadFile(dir_.File("console.log"))
                .find("Level: Info\r\nMessage: hello from page\r\nSource: http://tests/page.html\r\nLine: 1\r\n"),
            std::string::npos)
      << testsupport::ReadFile(dir_.File("console.log"));

  browser_->GetMainFrame()->LoadURL("http://tests/missing.html");
  ASSERT_TRUE(RunUntil([&] { return handler_->Loaded(Id() + " http://tests/missing.html 404"); }))
      << ::testing::PrintToString(handler_->loads);
  // A 404 still ends as a load with status 404; OnLoadError is not called.
  EXPECT_TRUE(handler_->errors.empty()) << "a 404 is a page, not a failed load";

  browser_->GetMainFrame()->LoadURL("nosuchscheme://host/path");
  ASSERT_TRUE(RunUntil([&] { return !handler_->errors.empty(); }));
  // An unknown scheme fails with -302.
  EXPECT_EQ(handler_->errors[0], "-302 nosuchscheme://host/path");
  ASSERT_TRUE(RunUntil([&] {
    // The error page arrives as a base64 data URL. Waiting for the title and the end of loading
    // makes sure it is fully shown before it is read.
    return browser_->GetMainFrame()->GetURL().rfind("data:text/html;base64,", 0) == 0 && !browser_->IsLoading() &&
           recorder_.title == "Page failed to load";
  }));
  EXPECT_NE(Evaluate(browser_, "document.body.textContent").find("Error: ERR_UNKNOWN_URL_SCHEME (-302)"),
            std::string::npos);
}

TEST_F(ClientHandlerBrowser, ErrorPageShowsMarkupAsText) {
  Open("http://tests/page.html", {{"http://tests/page.html", "<title>Page</title>"}});
  ASSERT_TRUE(RunUntil([&] { return handler_->Loaded(Id() + " http://tests/page.html 200"); }));
  // The URL carries raw markup and the message markup already escaped. Both must appear as text,
  // and no script may exist or run.
  LoadErrorPage(browser_->GetMainFrame(), "http://x/<script>document.title='ran'</script>", -2,
                test_runner::HtmlEscape("<script>document.title='ran too'</script>"));
  ASSERT_TRUE(RunUntil([&] { return recorder_.title == "Page failed to load" && !browser_->IsLoading(); }));
  const std::string text = Evaluate(browser_, "document.body.textContent");
  EXPECT_NE(text.find("URL: http://x/<script>document.title='ran'</script>"), std::string::npos) << text;
  EXPECT_NE(text.find("<script>document.title='ran too'</script>"), std::string::npos) << text;
  EXPECT_EQ(Evaluate(browser_, "String(document.scripts.length)"), "0");
  EXPECT_EQ(Evaluate(browser_, "document.title"), "Page failed to load");
}

TEST_F(ClientHandlerBrowser, PopupsOpenOnlyFromOurOwnPages) {
  Open("http://tests/opener.html",
       {{"http://tests/opener.html", "<script>window.open('http://tests/popup.html'); console.log('opened')</script>"},
        {"http://tests/popup.html", "<title>Popup</title>"}});
  // The popup from the page's own origin makes the second created browser.
  ASSERT_TRUE(RunUntil([&] { return recorder_.created == 2 && handler_->Logged("opened"); }));
  EXPECT_EQ(handler_->browser_count(), 2);
  ASSERT_TRUE(RunUntil([&] {
    for (const std::string& l : handler_->loads)
      if (l.find(" http://tests/popup.html 200") != std::string::npos) return true;
    return false;
  })) << ::testing::PrintToString(handler_->loads);

  // The same request, now from a page of another origin; it must not create a third browser.
  browser_->GetMainFrame()->LoadString("<script>window.open('http://tests/popup.html'); console.log('tried')</script>",
                                       "http://other.invalid/");
  ASSERT_TRUE(RunUntil([&] { return handler_->Logged("tried"); }));
  // WebKit asks before window.open returns, so by the page's next line the
  // answer has been given.
  EXPECT_EQ(recorder_.created, 2) << "a page of another origin opened a window";
}

TEST_F(ClientHandlerBrowser, KilledWebProcessIsReportedAndTheStartPageLoadsAgain) {
  Open("http://tests/start.html",
       {{"http://tests/start.html", "<title>Start</title>"}, {"http://tests/other.html", "<title>Other</title>"}});
  ASSERT_TRUE(RunUntil([&] { return handler_->Loaded(Id() + " http://tests/start.html 200"); }));
  // Moving off the start page first makes its reload after the crash a visible, separate load.
  browser_->GetMainFrame()->LoadURL("http://tests/other.html");
  ASSERT_TRUE(RunUntil([&] { return handler_->Loaded(Id() + " http://tests/other.html 200"); }));
  const std::vector<pid_t> processes = OwnWebProcesses();
  ASSERT_FALSE(processes.empty()) << "no web process of this test found";
  // Cleared so that only a load after the kill counts.
  handler_->loads.clear();
  for (pid_t pid : processes) kill(pid, SIGKILL);
  ASSERT_TRUE(RunUntil([&] { return !handler_->terminated.empty(); }));
  // A SIGKILL is reported as a crash.
  EXPECT_EQ(handler_->terminated[0], TS_PROCESS_CRASHED);
  ASSERT_TRUE(RunUntil([&] { return handler_->Loaded(Id() + " http://tests/start.html 200"); }))
      << ::testing::PrintToString(handler_->loads);
}

// Reads a note and a theme file, with fetch and with XMLHttpRequest, and
// puts what it got into the title.
const char kReader[] = R"(<script>
function viaFetch(url) {
  return fetch(url).then(function (r) { return r.text(); })
      .then(function (t) { return 'read:' + t; }, function () { return 'refused'; });
}
function viaXhr(url) {
  return new Promise(function (done) {
    var x = new XMLHttpRequest();
    x.open('GET', url);
    x.onload = function () { done('read:' + x.responseText); };
    x.onerror = function () { done('refused'); };
    x.send();
  });
}
var note = 'http://tests/ovnote/probe-note.json', theme = 'http://tests/probe-theme.txt';
Promise.all([viaFetch(note), viaXhr(note), viaFetch(theme), viaXhr(theme)])
    .then(function (r) { document.title = 'done ' + r.join(' '); });
</script>)";

// The notes folder of a configuration folder of the test's own.
class NotesBrowser : public ClientHandlerBrowser {
 protected:
  // XDG_CONFIG_HOME is set before the base SetUp, so everything started there sees the test's own
  // configuration folder; any previous value is kept to restore.
  void SetUp() override {
    if (const char* config = getenv("XDG_CONFIG_HOME")) saved_config_ = config;
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    ClientHandlerBrowser::SetUp();
  }
  void TearDown() override {
    ClientHandlerBrowser::TearDown();
    if (saved_config_.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", saved_config_.c_str(), 1);
    // Removes the probe lookup so later tests do not inherit it.
    SetThemeFileLookup(nullptr);
  }
  testsupport::TempDir config_;
  std::string saved_config_;
};

// The notes hold pictures of what the user showed: a page of another origin
// (here one of a web server on loopback) may not read them, though it reads
// the theme files, which every page may; our own pages read both.
TEST_F(NotesBrowser, OnlyOurOwnPagesReadTheNotes) {
  const std::string notes = WideToUtf8(Preferences::GetDataPath(L"ovnote"));
  // Creating the folder must succeed, which also shows the notes path is fresh, inside config_.
  ASSERT_EQ(mkdir(notes.c_str(), 0700), 0);
  testsupport::WriteFile(notes + "/probe-note.json", "note");
  // The lookup answers only for the probe name and declines every other.
  SetThemeFileLookup([](const std::string& name, std::string* data) {
    if (name != "probe-theme.txt") return false;
    *data = "theme";
    return true;
  });
  testsupport::PeerProcess web;
  ASSERT_TRUE(web.Start({"python3", testsupport::PeersDir() + "/http_peer.py"}, "READY "));
  // The peer's ready line ends with its port. The reader page is sent URL-encoded in the query,
  // for the peer to serve as HTML.
  const std::string outside = "http://127.0.0.1:" + web.ready_line().substr(web.ready_line().find("READY ") + 6) +
                              "/html?text=" + UrlEncode(kReader);

  Open("http://tests/reader.html", {{"http://tests/reader.html", kReader}});
  ASSERT_TRUE(RunUntil([&] { return recorder_.title.rfind("done ", 0) == 0; })) << recorder_.title;
  // Results come in the order note by fetch, note by XHR, theme by fetch, theme by XHR.
  EXPECT_EQ(recorder_.title, "done read:note read:note read:theme read:theme");

  recorder_.title.clear();
  browser_->GetMainFrame()->LoadURL(outside);
  ASSERT_TRUE(RunUntil([&] { return recorder_.title.rfind("done ", 0) == 0; }))
      << recorder_.title << ::testing::PrintToString(handler_->loads);
  // Confirms the page really came from loopback and not from an error page.
  EXPECT_EQ(browser_->GetMainFrame()->GetURL().rfind("http://127.0.0.1:", 0), 0u);
  // The other origin is refused the note by both fetch and XHR, but still reads the theme file.
  EXPECT_EQ(recorder_.title, "done refused refused read:theme read:theme");
}

}  // namespace
