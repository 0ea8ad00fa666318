// The client handler's rules for the events WebKit delivers, and the test
// commands, with real pages under a private Xvfb: a download goes through
// the save dialog into the documents folder and is announced in the page;
// the commands act on the page (zoom, mute, source, text, plug-ins), post
// the request to the dump page, print it into the PDF file the dialog
// names, and open the outside popup page.
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "brovix/browser/client_handler_std.h"
#include "brovix/browser/main_context_impl.h"
#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/test_runner.h"
#include "cef/local_proxy.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "gtk_test_util.h"
#include "test_support.h"
#include "tests/cef/trace_file.h"
#include "tests/cef/web_peers.h"
#include "web_view_script.h"
#include "xvfb_display.h"

namespace {

using namespace client;
using testsupport::RunMainContextUntil;

class Recorder : public ClientHandler::Delegate {
 public:
  void OnBrowserCreated(CefRefPtr<CefBrowser>) override { ++created; }
  void OnBrowserClosing(CefRefPtr<CefBrowser>) override {}
  void OnBrowserClosed(CefRefPtr<CefBrowser>) override {}
  void OnSetAddress(const std::string&) override {}
  void OnSetTitle(const std::string& t) override { titles.push_back(t); }
  void OnSetFavicon(CefRefPtr<CefImage> image) override { favicons.push_back(image); }
  void OnSetFullscreen(bool) override {}
  void OnAutoResize(const CefSize&) override {}
  void OnSetLoadingState(bool is_loading, bool, bool) override {
    if (!is_loading) ++stops;
  }
  void OnSetDraggableRegions(const std::vector<CefDraggableRegion>&) override {}
  void OnTakeFocus(bool next) override { focus_left.push_back(next); }
  std::vector<bool> focus_left;
  bool Titled(const std::string& title) const { return std::find(titles.begin(), titles.end(), title) != titles.end(); }
  int created = 0, stops = 0;
  std::vector<std::string> titles;
  std::vector<CefRefPtr<CefImage>> favicons;
};

// A loopback server's path for a page of that markup.
std::string PagePath(const std::string& html) {
  gchar* escaped = g_uri_escape_string(html.c_str(), nullptr, FALSE);
  const std::string path = std::string("/html?text=") + escaped;
  g_free(escaped);
  return path;
}

class ClientHandlerEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    // The documents folder is the test's.
    if (const char* home = getenv("HOME")) home_ = home;
    setenv("HOME", dir_.path().c_str(), 1);
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
    command_line->InitFromString("Tovana");
    context_ = std::make_unique<MainContextImpl>(command_line, true);
    loop_ = std::make_unique<MainMessageLoopStd>();
    CefSettings settings;
    settings.web_extensions_path = TOVANA_WEBEXT_DIR;
    settings.cache_path = dir_.File("cache");
    settings.client_certificates_path = dir_.File("certificates");
    settings.ignore_certificate_errors = trust_any_server_;
    std::vector<char*> argv{const_cast<char*>("Tovana")};
    for (std::string& s : switches_) argv.push_back(&s[0]);
    ASSERT_TRUE(CefInitialize(CefMainArgs(static_cast<int>(argv.size()), argv.data()), settings, nullptr, nullptr));
  }
  void TearDown() override {
    CefEndTracing(std::string(), nullptr);  // one a failed test left running
    if (handler_) handler_->DetachDelegate();
    browser_ = nullptr;
    CefShutdown();
    handler_ = nullptr;
    loop_.reset();
    context_.reset();
    setenv("HOME", home_.c_str(), 1);
  }
  // A browser on the test's page, its alerts kept in `alerts_`.
  void Open(const std::string& html) {
    handler_ = new ClientHandlerStd(&recorder_, "http://tests/page.html");
    handler_->resource_manager()->AddContentProvider("http://tests/page.html", html, "text/html", -10, "test");
    browser_ = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler_.get(), "http://tests/page.html",
                                                 CefBrowserSettings());
    ASSERT_TRUE(browser_);
    g_signal_connect(browser_->GetHost()->GetViewHandle(), "script-dialog",
                     G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, std::vector<std::string>* alerts) {
                       alerts->push_back(webkit_script_dialog_get_message(dialog));
                       return TRUE;
                     }),
                     &alerts_);
    ASSERT_TRUE(RunMainContextUntil([&] { return recorder_.stops > 0; }));
  }
  // The page's next alert, "" when none came.
  std::string NextAlert() {
    const size_t seen = alerts_.size();
    return RunMainContextUntil([&] { return alerts_.size() > seen; }) ? alerts_[seen] : std::string();
  }
  // Loads the page and waits for its load to end.
  void LoadPage(const std::string& url) {
    const int stops = recorder_.stops;
    browser_->GetMainFrame()->LoadURL(url);
    ASSERT_TRUE(RunMainContextUntil([&] { return recorder_.stops > stops && !browser_->IsLoading(); })) << url;
  }
  // The trace's loads of the page.
  static std::vector<tracefile::Event> TracedLoads(const tracefile::Trace& trace, const std::string& url) {
    std::vector<tracefile::Event> loads;
    for (const tracefile::Event& load : trace.Named("Load"))
      if (load.args["url"].asString() == url) loads.push_back(load);
    return loads;
  }
  std::string Evaluate(const std::string& script) {
    return testsupport::EvaluateInView(WEBKIT_WEB_VIEW(browser_->GetHost()->GetViewHandle()), script);
  }

  webpeers::ProxyEnvironment environment_;
  testsupport::XvfbDisplay display_;
  testsupport::TempDir dir_;
  std::string home_;
  std::unique_ptr<MainContextImpl> context_;
  std::unique_ptr<MainMessageLoopStd> loop_;
  Recorder recorder_;
  CefRefPtr<ClientHandler> handler_;
  CefRefPtr<CefBrowser> browser_;
  std::vector<std::string> alerts_;
  std::vector<std::string> switches_;  // the program's command line
  bool trust_any_server_ = false;
};

TEST_F(ClientHandlerEvents, ADownloadGoesThroughTheSaveDialogIntoTheDocuments) {
  webpeers::Peer server;
  ASSERT_TRUE(server.Start("http_peer.py", {}));
  Open("<title>Page</title>");
  browser_->GetMainFrame()->LoadURL("http://" + server.Address() + "/bytes?n=5000");
  const std::string path = dir_.File("Documents/bytes");
  EXPECT_EQ(testsupport::AnswerFileChooser(true), path) << "the dialog offers the documents folder";
  EXPECT_EQ(NextAlert(), "File \"" + path + "\" downloaded successfully.");
  EXPECT_EQ(testsupport::ReadFile(path).size(), 5000u);
}

TEST_F(ClientHandlerEvents, DragsOfLinksAndFilesAreRefusedWithAnAlert) {
  Open("<title>Page</title>");
  auto drag = [](const std::string& url, const std::string& text, const std::string& file) {
    CefRefPtr<CefDragData> data = CefDragData::Create();
    data->SetLinkURL(url);
    data->SetFragmentText(text);
    if (!file.empty()) data->AddFile(file);
    return data;
  };
  const struct {
    CefRefPtr<CefDragData> data;
    int ops;
    bool refused;
  } cases[] = {
      {drag("http://tests/other.html", "", ""), DRAG_OPERATION_COPY | DRAG_OPERATION_LINK, true},
      {drag("", "", "/tmp/song.mp3"), DRAG_OPERATION_LINK, true},
      {drag("", "words", ""), DRAG_OPERATION_COPY | DRAG_OPERATION_LINK, false},
      {drag("http://tests/other.html", "", ""), DRAG_OPERATION_COPY, false},
      {drag("", "", "/tmp/song.mp3"), DRAG_OPERATION_COPY | DRAG_OPERATION_MOVE, false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(handler_->OnDragEnter(browser_, c.data, c.ops), c.refused)
        << c.data->GetLinkURL() << c.data->GetFragmentText() << " " << c.ops;
    if (c.refused) expected.push_back("brovix blocks dragging of URLs and files");
  }
  // The page shows alerts in order: one of its own after them shows that
  // no drag let in gave one.
  Evaluate("alert('end')");
  expected.push_back("end");
  ASSERT_TRUE(RunMainContextUntil([&] { return alerts_.size() >= expected.size(); }));
  EXPECT_EQ(alerts_, expected);
}

TEST_F(ClientHandlerEvents, TestCommandsActOnThePage) {
  Open("<title>Page</title><p>one &amp; two <b>bold</b></p>");
  CefRefPtr<CefBrowserHost> host = browser_->GetHost();
  const std::string shown = "document.title + '|' + document.body.textContent";
  const struct {
    int command;
    std::function<bool()> done;
    const char* what;
  } cases[] = {
      {test_runner::ID_TESTS_ZOOM_IN, [&] { return std::abs(host->GetZoomLevel() - 0.5) < 1e-9; }, "zoom in by 0.5"},
      {test_runner::ID_TESTS_ZOOM_IN, [&] { return std::abs(host->GetZoomLevel() - 1.0) < 1e-9; }, "zoom in again"},
      {test_runner::ID_TESTS_ZOOM_OUT, [&] { return std::abs(host->GetZoomLevel() - 0.5) < 1e-9; }, "zoom out"},
      {test_runner::ID_TESTS_ZOOM_RESET, [&] { return std::abs(host->GetZoomLevel()) < 1e-9; }, "zoom reset"},
      {test_runner::ID_TESTS_MUTE_AUDIO, [&] { return host->IsAudioMuted(); }, "muted"},
      {test_runner::ID_TESTS_UNMUTE_AUDIO, [&] { return !host->IsAudioMuted(); }, "unmuted"},
      {test_runner::ID_TESTS_GETSOURCE,
       [&] {
         return browser_->GetMainFrame()->GetURL() == "http://tests/getsource" && !browser_->IsLoading() &&
                Evaluate(shown) == "|Source:<title>Page</title><p>one & two <b>bold</b></p>";
       },
       "the source as text"},
      {test_runner::ID_TESTS_GETTEXT,
       [&] {
         return browser_->GetMainFrame()->GetURL() == "http://tests/gettext" && Evaluate(shown).rfind("|Text:", 0) == 0;
       },
       "the text"},
      {test_runner::ID_TESTS_PLUGIN_INFO, [&] { return Evaluate(shown) == "Plugin Info Test|\nInstalled plugins:\n"; },
       "no plug-ins"},
      {test_runner::ID_TESTS_OTHER_TESTS,
       [&] { return browser_->GetMainFrame()->GetURL() == "http://tests/other_tests"; }, "the other tests page"},
  };
  for (const auto& c : cases) {
    test_runner::RunTest(browser_, c.command);
    EXPECT_TRUE(RunMainContextUntil(c.done)) << c.command << " " << c.what << ": " << Evaluate(shown);
  }
  const int created = recorder_.created;
  for (int unknown : {test_runner::ID_TESTS_GETSOURCE - 1, test_runner::ID_TESTS_UNMUTE_AUDIO + 1}) {
    test_runner::RunTest(browser_, unknown);
    test_runner::RunTest(nullptr, unknown + 1);
  }
  EXPECT_EQ(recorder_.created, created) << "an unknown command did something";
}

// The request command's POST reaches the dump page through the local proxy
// as WebKit cannot send it; a reload asks again with GET.
TEST_F(ClientHandlerEvents, RequestCommandPostsToTheDumpPage) {
  Open("<title>Page</title>");
  const std::string shown = "document.body ? document.body.textContent : ''";
  const struct {
    std::function<void()> run;
    std::vector<std::string> shows, hides;
  } cases[] = {
      {[&] { test_runner::RunTest(browser_, test_runner::ID_TESTS_REQUEST); },
       {"URL: http://tests/request\nMethod: POST\n", "\n\tX-My-Header: My Header Value",
        "\nPost Data:\n\tBytes: arg1=val1&arg2=val2"},
       {cef_internal::LocalProxy::kHeldBodyHeader}},
      {[&] { browser_->Reload(); },
       {"URL: http://tests/request\nMethod: GET\n"},
       {"Post Data", cef_internal::LocalProxy::kHeldBodyHeader}},
  };
  for (const auto& c : cases) {
    const int stops = recorder_.stops;
    c.run();
    ASSERT_TRUE(RunMainContextUntil([&] {
      return recorder_.stops > stops && !browser_->IsLoading() &&
             browser_->GetMainFrame()->GetURL() == "http://tests/request";
    }));
    const std::string dump = Evaluate(shown);
    for (const std::string& text : c.shows) EXPECT_NE(dump.find(text), std::string::npos) << text << " in\n" << dump;
    for (const std::string& text : c.hides) EXPECT_EQ(dump.find(text), std::string::npos) << text << " in\n" << dump;
  }
}

TEST_F(ClientHandlerEvents, PdfCommandPrintsIntoTheChosenFile) {
  Open("<title>Page</title><h1>Printed by command</h1>");
  ASSERT_TRUE(RunMainContextUntil([&] { return recorder_.Titled("Page"); })) << "the title can come after the load";

  test_runner::RunTest(browser_, test_runner::ID_TESTS_PRINT_TO_PDF);
  EXPECT_EQ(testsupport::AnswerFileChooser(false), dir_.File("Documents/output.pdf"));
  const std::string chosen = dir_.File("chosen.pdf");
  test_runner::RunTest(browser_, test_runner::ID_TESTS_PRINT_TO_PDF);
  EXPECT_NE(testsupport::AnswerFileChooser(true, chosen), "");
  EXPECT_EQ(NextAlert(), "File \"" + chosen + "\" saved successfully.");
  EXPECT_EQ(alerts_.size(), 1u) << "the closed dialog printed nothing";
  const testsupport::ProcessResult text = testsupport::RunProcess({"pdftotext", chosen, "-"});
  EXPECT_NE(text.out.find("Printed by command"), std::string::npos) << text.out << text.err;
  // With the page's title above it and its address and number below.
  for (const char* mark : {"Page", "http://tests/page.html", "1/1"})
    EXPECT_NE(text.out.find(mark), std::string::npos) << mark << " in\n" << text.out;
}

// Begin Tracing, a page load, End Tracing into the chosen file: the file is
// a trace with the load on the UI thread, and the page says it was saved.
TEST_F(ClientHandlerEvents, TracingCommandsWriteTheTraceIntoTheChosenFile) {
  Open("<title>Page</title>");
  handler_->resource_manager()->AddContentProvider("http://tests/traced.html", "<title>Traced</title>", "text/html",
                                                   -10, "test");
  test_runner::RunTest(browser_, test_runner::ID_TESTS_TRACING_BEGIN);
  LoadPage("http://tests/traced.html");

  const std::string chosen = dir_.File("chosen.txt");
  test_runner::RunTest(browser_, test_runner::ID_TESTS_TRACING_END);
  EXPECT_EQ(testsupport::AnswerFileChooser(true, chosen), dir_.File("Documents/trace.txt"));
  EXPECT_EQ(NextAlert(), "File \"" + chosen + "\" saved successfully.");
  const tracefile::Trace trace = tracefile::Read(chosen);
  ASSERT_EQ(trace.error, "") << testsupport::ReadFile(chosen);
  const std::vector<tracefile::Event> loads = TracedLoads(trace, "http://tests/traced.html");
  ASSERT_EQ(loads.size(), 1u) << testsupport::ReadFile(chosen);
  EXPECT_EQ(loads[0].thread, "UI");
  EXPECT_EQ(loads[0].ph, "X");
}

// End Tracing closed without a file, or with no trace running, writes
// nothing and tells nothing; the closed one has stopped the trace, so the
// next one begins afresh.
TEST_F(ClientHandlerEvents, TracingEndedWithoutAFileOrATraceWritesNothing) {
  Open("<title>Page</title>");
  for (const char* page : {"first", "second"})
    handler_->resource_manager()->AddContentProvider(std::string("http://tests/") + page + ".html",
                                                     "<title>Traced</title>", "text/html", -10, "test");
  const std::string offered = dir_.File("Documents/trace.txt"), chosen = dir_.File("chosen.txt");
  test_runner::RunTest(browser_, test_runner::ID_TESTS_TRACING_BEGIN);
  LoadPage("http://tests/first.html");
  test_runner::RunTest(browser_, test_runner::ID_TESTS_TRACING_END);
  EXPECT_EQ(testsupport::AnswerFileChooser(false), offered) << "closed without a file";
  test_runner::RunTest(browser_, test_runner::ID_TESTS_TRACING_END);
  EXPECT_EQ(testsupport::AnswerFileChooser(true, chosen), offered) << "with no trace running";
  // The dialog looks at a chosen file before it answers.
  ASSERT_TRUE(RunMainContextUntil([] { return !testsupport::ShownFileChooser(); }));
  ASSERT_TRUE(tracefile::FileThenUiPassed());
  EXPECT_TRUE(alerts_.empty()) << ::testing::PrintToString(alerts_);
  for (const std::string& path : {chosen, offered}) EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) << path;

  test_runner::RunTest(browser_, test_runner::ID_TESTS_TRACING_BEGIN);
  LoadPage("http://tests/second.html");
  test_runner::RunTest(browser_, test_runner::ID_TESTS_TRACING_END);
  EXPECT_NE(testsupport::AnswerFileChooser(true, chosen), "");
  EXPECT_EQ(NextAlert(), "File \"" + chosen + "\" saved successfully.");
  const tracefile::Trace trace = tracefile::Read(chosen);
  ASSERT_EQ(trace.error, "") << testsupport::ReadFile(chosen);
  EXPECT_EQ(TracedLoads(trace, "http://tests/second.html").size(), 1u) << testsupport::ReadFile(chosen);
  EXPECT_EQ(TracedLoads(trace, "http://tests/first.html").size(), 0u) << testsupport::ReadFile(chosen);
}

TEST_F(ClientHandlerEvents, PopupCommandOpensTheOutsidePage) {
  webpeers::Peer server;
  ASSERT_TRUE(server.Start("http_peer.py", {}));
  Open("<title>Page</title>");
  Preferences::GetInstance()->Set(
      false, L"Shell.PopupTestUrl",
      Utf8ToWide("http://" + server.Address() + "/html?text=%3Ctitle%3EOutside%3C/title%3E"));
  test_runner::RunTest(browser_, test_runner::ID_TESTS_WINDOW_POPUP);
  EXPECT_TRUE(RunMainContextUntil([&] { return recorder_.created == 2 && recorder_.Titled("Outside"); }))
      << recorder_.created << " " << ::testing::PrintToString(recorder_.titles);
  Preferences::GetInstance()->Set(false, L"Shell.PopupTestUrl", L"");
}

}  // namespace

namespace {

// The space bar is the client's outside text fields, press and release, with
// one alert per press; in a text field it types.
TEST_F(ClientHandlerEvents, TheSpaceBarIsTakenOutsideTextFields) {
  Open(R"(<input id="field" autofocus><button id="button">b</button>
<script>
  var downs = 0, ups = 0;
  document.addEventListener('keydown', function() { downs++; });
  document.addEventListener('keyup', function() {
    ups++;
    document.title = document.activeElement.id + ':' + JSON.stringify(field.value) + ':' + downs + ':' + ups;
  });
</script>)");
  GtkWidget* view = browser_->GetHost()->GetViewHandle();
  browser_->GetHost()->SetFocus(true);
  ASSERT_TRUE(RunMainContextUntil([&] { return gtk_widget_is_focus(view); }));
  const struct {
    bool in_field;  // the page has told that its focus is in a text field
    guint keyval;
    std::string title;  // after the key's release
  } keys[] = {
      {true, GDK_KEY_space, "field:\" \":1:1"},  // typed into the field
      {true, GDK_KEY_Tab, "button:\" \":2:2"},
      {false, GDK_KEY_space, ""},  // taken: no event reaches the page
      {false, GDK_KEY_a, "button:\" \":3:3"},
  };
  for (const auto& k : keys) {
    ASSERT_TRUE(RunMainContextUntil([&] { return handler_->focus_on_editable_field() == k.in_field; })) << k.title;
    const size_t alerts = alerts_.size();
    testsupport::SendKey(view, k.keyval, k.keyval, static_cast<GdkModifierType>(0), true);
    if (k.title.empty()) {
      EXPECT_EQ(NextAlert(), "You pressed the space bar!");
      continue;
    }
    EXPECT_TRUE(RunMainContextUntil([&] { return recorder_.Titled(k.title); }))
        << k.title << " " << ::testing::PrintToString(recorder_.titles);
    EXPECT_EQ(alerts_.size(), alerts) << "an alert for " << k.title;
  }
}

class NoActivate : public ClientHandlerEvents {
 protected:
  void SetUp() override {
    switches_ = {"--no-activate"};
    ClientHandlerEvents::SetUp();
  }
};

// With --no-activate the browser refuses the focus until its first page has
// loaded; later it takes it, and the page's focus leaving past its last
// element is told to the window.
TEST_F(NoActivate, FocusWaitsForTheFirstLoadAndLeavingItIsTold) {
  handler_ = new ClientHandlerStd(&recorder_, "http://tests/page.html");
  handler_->resource_manager()->AddContentProvider("http://tests/page.html", "<input id=\"field\" autofocus>",
                                                   "text/html", -10, "test");
  browser_ = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler_.get(), "http://tests/page.html",
                                               CefBrowserSettings());
  ASSERT_TRUE(browser_);
  GtkWidget* view = browser_->GetHost()->GetViewHandle();
  browser_->GetHost()->SetFocus(true);
  EXPECT_FALSE(gtk_widget_is_focus(view)) << "the focus was taken before the first page loaded";
  ASSERT_TRUE(RunMainContextUntil([&] { return recorder_.stops > 0; }));
  browser_->GetHost()->SetFocus(true);
  EXPECT_TRUE(gtk_widget_is_focus(view));

  // From the page's only field, Tab leaves the page.
  ASSERT_TRUE(RunMainContextUntil([&] { return handler_->focus_on_editable_field(); }));
  testsupport::SendKey(view, GDK_KEY_Tab, GDK_KEY_Tab, static_cast<GdkModifierType>(0), true);
  ASSERT_TRUE(RunMainContextUntil([&] { return !recorder_.focus_left.empty(); }));
  EXPECT_TRUE(recorder_.focus_left[0]) << "forward";
}

}  // namespace

namespace {

// A window that asks for icons gets the page's, 16 pixels a side.
TEST_F(ClientHandlerEvents, TheWindowGetsThePagesIconWhenItAsksForIcons) {
  webpeers::WebPeers peers;
  ASSERT_TRUE(peers.Start());
  Open("<title>Page</title>");
  handler_->set_download_favicon_images(true);
  browser_->GetMainFrame()->LoadURL(
      peers.HttpUrl(PagePath("<link rel=\"icon\" href=\"/png?size=48&rgb=0000ff\"><title>Icon</title>")));
  ASSERT_TRUE(RunMainContextUntil([&] { return !recorder_.favicons.empty(); }));
  EXPECT_EQ(recorder_.favicons[0]->GetWidth(), 16);
  EXPECT_EQ(recorder_.favicons[0]->GetHeight(), 16);
}

class ClientCertificates : public ClientHandlerEvents {
 protected:
  void SetUp() override {
    trust_any_server_ = true;  // the servers' own certificates come from the test CA
    ClientHandlerEvents::SetUp();
  }
};

// --ssl-client-certificate names the store's certificate a site that asks is
// shown; an empty name, a name the store lacks, or no switch show none, and
// the site refuses the page.
TEST_F(ClientCertificates, TheSwitchNamesTheCertificateASiteIsShown) {
  webpeers::WebPeers peers;
  ASSERT_TRUE(peers.Start());
  const std::string store = dir_.File("certificates");
  ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
  ASSERT_TRUE(peers.MakeClientIdentity("Other User", store + "/a.pem"));
  ASSERT_TRUE(peers.MakeClientIdentity("Test User", store + "/b.pem"));
  Open("<title>Page</title>");
  const struct {
    std::vector<std::string> argv;
    std::string client_seen;  // "" when the site must refuse the page
  } cases[] = {
      {{"Tovana", "--ssl-client-certificate=Test User"}, "Test User"},
      {{"Tovana", "--ssl-client-certificate=Other User"}, "Other User"},
      {{"Tovana", "--ssl-client-certificate=Nobody"}, ""},
      {{"Tovana", "--ssl-client-certificate="}, ""},
      {{"Tovana"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
    command_line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
    CefSetGlobalCommandLine(command_line);
    // A server of its own each time: a choice is remembered for its host.
    webpeers::Peer server;
    ASSERT_TRUE(peers.StartAskingServer(server));
    // The test's own page first, so that the stop awaited below is the
    // secure page's, not that of the error page the case before left.
    recorder_.titles.clear();
    browser_->GetMainFrame()->LoadURL("http://tests/page.html");
    ASSERT_TRUE(RunMainContextUntil([&] { return recorder_.Titled("Page") && !browser_->IsLoading(); }));
    const int stops = recorder_.stops;
    browser_->GetMainFrame()->LoadURL("https://" + server.Address() + PagePath("<title>Secure</title>"));
    ASSERT_TRUE(RunMainContextUntil([&] { return recorder_.stops > stops; })) << c.argv.back();
    if (c.client_seen.empty()) {
      EXPECT_FALSE(recorder_.Titled("Secure")) << c.argv.back();
      continue;
    }
    EXPECT_TRUE(RunMainContextUntil([&] { return recorder_.Titled("Secure"); })) << c.argv.back();
    const std::string request = server.NextLine("REQ ");
    EXPECT_NE(request.find("\"client\": \"" + c.client_seen + "\""), std::string::npos) << request;
  }
}

}  // namespace
