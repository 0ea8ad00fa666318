// Browser events WebKit delivers, through the layer to a client, with real
// pages under a private Xvfb: a download from a loopback server lands whole
// where the handler said (and one the handler leaves unanswered is
// cancelled); links of other schemes reach the desktop's handler only when
// the client allows them; a loaded request goes with its method and body
// where the local proxy reads it; a page printed into a PDF, with a header
// and footer on every page when asked; the cursor the page sets kept out
// while changes are disabled; and each address change told as one within
// the document shown or for another document.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "cef/cef_internal.h"
#include "gtk_test_util.h"
#include "test_support.h"
#include "web_peers.h"
#include "xvfb_display.h"

namespace {

using testsupport::RunMainContextUntil;

// The bytes http_peer.py serves for /bytes?n=N.
std::string PeerPattern(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(((i % 256) * 7 + 3) % 256);
  return out;
}

class Client : public CefClient,
               public CefDisplayHandler,
               public CefDownloadHandler,
               public CefLoadHandler,
               public CefRequestHandler {
 public:
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item, const std::string& suggested_name,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override {
    suggested.push_back(suggested_name);
    EXPECT_EQ(item->GetSuggestedFileName(), suggested_name);
    if (!folder.empty()) callback->Continue(folder + "/got-" + suggested_name, false);
  }
  void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback>) override {
    updates.push_back(item);
  }
  void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool is_loading, bool, bool) override {
    if (!is_loading) ++stops;
  }
  void OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const std::string& url,
                       bool same_document) override {
    addresses.push_back({url, same_document});
  }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int code, const std::string&,
                   const std::string& url) override {
    errors.push_back(std::to_string(code) + " " + url);
  }
  void OnProtocolExecution(CefRefPtr<CefBrowser>, const std::string& url, bool& allow) override {
    asked.push_back(url);
    allow = url.rfind("spotify:", 0) == 0;
  }
  // The last report of a download that ended.
  CefRefPtr<CefDownloadItem> Ended() const {
    for (auto it = updates.rbegin(); it != updates.rend(); ++it)
      if (!(*it)->IsInProgress()) return *it;
    return nullptr;
  }

  std::string folder;  // empty: downloads are left unanswered
  std::vector<std::string> suggested, errors, asked;
  std::vector<CefRefPtr<CefDownloadItem>> updates;
  int stops = 0;
  struct Address {
    std::string url;
    bool same_document;
  };
  std::vector<Address> addresses;
};

// What PrintToPDF reported.
struct PdfOutcome : CefPdfPrintCallback {
  void OnPdfPrintFinished(const std::string& p, bool good) override {
    path = p;
    ok = good;
    done = true;
  }
  std::string path;
  bool ok = false, done = false;
};

class BrowserEvents : public ::testing::Test {
 protected:
  void Start(bool trust_any_server = false) {
    ASSERT_TRUE(display_.ok());
    CefSettings settings;
    settings.web_extensions_path = TOVANA_WEBEXT_DIR;
    settings.ignore_certificate_errors = trust_any_server;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
    started_ = true;
    client_ = new Client();
    CefWindowInfo info;
    info.x = 0;
    info.y = 0;
    browser_ = CefBrowserHost::CreateBrowserSync(info, client_.get(), "about:blank", CefBrowserSettings());
    ASSERT_TRUE(browser_);
  }
  void TearDown() override {
    if (browser_) browser_->GetHost()->CloseBrowser(true);
    browser_ = nullptr;
    if (started_) CefShutdown();
  }
  // Loads the page (with the origin http://tests/) and waits for it. The
  // first page's load stops too, and on a busy machine that can come only
  // after this load was asked for: the wait is for the view to have stopped
  // on this page.
  void Show(const std::string& html) {
    const std::string url = "http://tests/page.html";
    const int stops = client_->stops;
    browser_->GetMainFrame()->LoadString(html, url);
    ASSERT_TRUE(RunMainContextUntil([&] {
      return client_->stops > stops && !browser_->IsLoading() && browser_->GetMainFrame()->GetURL() == url;
    })) << browser_->GetMainFrame()->GetURL();
  }

  webpeers::ProxyEnvironment environment_;
  testsupport::XvfbDisplay display_;
  testsupport::TempDir dir_;
  bool started_ = false;
  CefRefPtr<Client> client_;
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(BrowserEvents, ADownloadLandsWholeWhereTheHandlerSaid) {
  webpeers::Peer server;
  ASSERT_TRUE(server.Start("http_peer.py", {}));
  Start();
  client_->folder = dir_.path();
  const size_t size = 300000;
  const std::string url = "http://" + server.Address() + "/bytes?n=" + std::to_string(size);
  browser_->GetMainFrame()->LoadURL(url);
  ASSERT_TRUE(RunMainContextUntil([&] { return client_->Ended() != nullptr; }))
      << ::testing::PrintToString(client_->suggested) << " " << client_->updates.size() << " "
      << ::testing::PrintToString(client_->errors);
  CefRefPtr<CefDownloadItem> end = client_->Ended();
  ASSERT_TRUE(end->IsComplete()) << "canceled " << end->IsCanceled() << " interrupted " << end->IsInterrupted();
  EXPECT_EQ(client_->suggested, std::vector<std::string>{"bytes"});
  EXPECT_EQ(end->GetFullPath(), dir_.File("got-bytes"));
  EXPECT_EQ(end->GetURL(), url);
  EXPECT_EQ(end->GetReceivedBytes(), static_cast<int64_t>(size));
  EXPECT_EQ(end->GetTotalBytes(), static_cast<int64_t>(size));
  EXPECT_EQ(end->GetPercentComplete(), 100);
  EXPECT_TRUE(client_->updates.front()->IsInProgress()) << "the progress before the end";
  EXPECT_TRUE(testsupport::ReadFile(dir_.File("got-bytes")) == PeerPattern(size))
      << "the file differs from the served bytes";

  // The same name again goes beside the first file, which stays.
  client_->updates.clear();
  browser_->GetHost()->StartDownload(url);
  ASSERT_TRUE(RunMainContextUntil([&] { return client_->Ended() != nullptr; }));
  EXPECT_TRUE(client_->Ended()->IsComplete());
  EXPECT_EQ(client_->Ended()->GetFullPath(), dir_.File("got-bytes (1)"));
  EXPECT_EQ(testsupport::ReadFile(dir_.File("got-bytes")).size(), size);

  // A handler that never answers lets the download go: it is cancelled.
  client_->folder.clear();
  client_->updates.clear();
  browser_->GetHost()->StartDownload("http://" + server.Address() + "/bytes?n=10");
  ASSERT_TRUE(RunMainContextUntil([&] { return client_->Ended() != nullptr; }));
  EXPECT_TRUE(client_->Ended()->IsCanceled());
}

TEST_F(BrowserEvents, OnlyLinksTheClientAllowsGoToTheDesktop) {
  // The desktop's handler of both schemes is a script of the test's, found
  // through the XDG folders set before GIO's first use.
  const std::string opened = dir_.File("opened");
  const std::string script = dir_.File("handler.sh");
  testsupport::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + opened + "\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  std::filesystem::create_directories(dir_.File("data/applications"));
  testsupport::WriteFile(dir_.File("data/applications/tovana-test-links.desktop"),
                         "[Desktop Entry]\nType=Application\nName=Links\nExec=" + script +
                             " %u\nMimeType=x-scheme-handler/spotify;x-scheme-handler/othermusic;\nNoDisplay=true\n");
  testsupport::WriteFile(dir_.File("data/mimeapps.list"), "[Default Applications]\n");
  testsupport::WriteFile(dir_.File("mimeapps.list"),
                         "[Default Applications]\nx-scheme-handler/spotify=tovana-test-links.desktop\n"
                         "x-scheme-handler/othermusic=tovana-test-links.desktop\n");
  setenv("XDG_DATA_HOME", dir_.File("data").c_str(), 1);
  setenv("XDG_DATA_DIRS", dir_.File("data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  setenv("XDG_CONFIG_DIRS", dir_.path().c_str(), 1);
  Start();
  Show("<title>Links</title>");
  const std::string page = browser_->GetMainFrame()->GetURL();

  browser_->GetMainFrame()->LoadURL("othermusic:album:1");
  ASSERT_TRUE(RunMainContextUntil([&] { return !client_->errors.empty(); }));
  EXPECT_EQ(client_->errors[0], "-302 othermusic:album:1") << "a scheme the client refused fails to load";
  browser_->GetMainFrame()->LoadURL("spotify:track:42");
  ASSERT_TRUE(RunMainContextUntil([&] { return std::filesystem::exists(opened); }))
      << "the desktop's handler never ran";
  ASSERT_TRUE(RunMainContextUntil([&] { return testsupport::ReadFile(opened) == "spotify:track:42\n"; }))
      << testsupport::ReadFile(opened);
  EXPECT_EQ(client_->asked, (std::vector<std::string>{"othermusic:album:1", "spotify:track:42"}));
  EXPECT_EQ(client_->errors.size(), 1u) << "the handed-on link is no failed load";
  EXPECT_EQ(browser_->GetMainFrame()->GetURL(), page) << "the page stays";
}

TEST_F(BrowserEvents, ThePagePrintsIntoAPdf) {
  Start();
  Show("<title>Printed</title><h1>Tovana printing check</h1>");
  const struct {
    std::string path;
    bool ok;
  } cases[] = {{dir_.File("page.pdf"), true}, {dir_.File("no-such-folder/page.pdf"), false}};
  for (const auto& c : cases) {
    CefRefPtr<PdfOutcome> outcome = new PdfOutcome();
    browser_->GetHost()->PrintToPDF(c.path, CefPdfPrintSettings(), outcome.get());
    ASSERT_TRUE(RunMainContextUntil([&] { return outcome->done; })) << c.path;
    EXPECT_EQ(outcome->path, c.path);
    EXPECT_EQ(outcome->ok, c.ok) << c.path;
  }
  const testsupport::ProcessResult info = testsupport::RunProcess({"pdfinfo", dir_.File("page.pdf")});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("Pages:           1\n"), std::string::npos) << info.out;
  const testsupport::ProcessResult text = testsupport::RunProcess({"pdftotext", dir_.File("page.pdf"), "-"});
  EXPECT_NE(text.out.find("Tovana printing check"), std::string::npos) << text.out << text.err;
}

// With the flag every page carries the date and title above it and the URL
// and its number below, laid over what WebKit printed
// (pdf_header_footer_test.cpp shows what it keeps of the printed pages).
TEST_F(BrowserEvents, WithTheFlagEveryPrintedPageCarriesAHeaderAndAFooter) {
  Start();
  Show("<title>Header Title Check</title><p style=\"page-break-after: always\">page one</p><p>second page</p>");
  // The title can come after the load's end.
  WebKitWebView* view = WEBKIT_WEB_VIEW(browser_->GetHost()->GetViewHandle());
  ASSERT_TRUE(RunMainContextUntil([&] {
    return webkit_web_view_get_title(view) && std::string(webkit_web_view_get_title(view)) == "Header Title Check";
  }));
  const std::string url = "http://tests/printed-from.html";
  const std::vector<std::string> marks{"Header Title Check", url, "1/2", "2/2"};
  for (const bool flag : {true, false}) {
    const std::string path = dir_.File(flag ? "marked.pdf" : "plain.pdf");
    CefRefPtr<PdfOutcome> outcome = new PdfOutcome();
    CefPdfPrintSettings settings;
    settings.header_footer_enabled = flag;
    settings.header_footer_url = url;
    browser_->GetHost()->PrintToPDF(path, settings, outcome.get());
    ASSERT_TRUE(RunMainContextUntil([&] { return outcome->done; })) << flag;
    ASSERT_TRUE(outcome->ok) << flag;
    const testsupport::ProcessResult info = testsupport::RunProcess({"pdfinfo", path});
    EXPECT_NE(info.out.find("Pages:           2\n"), std::string::npos) << flag << info.out;
    const testsupport::ProcessResult text = testsupport::RunProcess({"pdftotext", path, "-"});
    for (const char* page : {"page one", "second page"})
      EXPECT_NE(text.out.find(page), std::string::npos) << flag << ": " << text.out << text.err;
    for (const std::string& mark : marks)
      EXPECT_EQ(text.out.find(mark) != std::string::npos, flag) << mark << " with the flag " << flag << ":\n"
                                                                << text.out;
  }
}

// WebKit loads with GET only; the local proxy puts the method and body back
// wherever it reads the request, and the token that names them reaches no
// server.
TEST_F(BrowserEvents, ALoadedRequestGoesWithItsMethodAndBodyWhereTheProxyReadsIt) {
  webpeers::WebPeers peers;
  ASSERT_TRUE(peers.Start());
  Start(true);
  Show("<title>Start</title>");
  const std::string body = "arg1=val1&arg2=val2";
  auto post = [&](const std::string& url) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(body.size(), body.data());
    CefRefPtr<CefPostData> data = CefPostData::Create();
    data->AddElement(element);
    request->SetPostData(data);
    request->SetHeaderMap({{"X-My-Header", "My Header Value"}});
    browser_->GetMainFrame()->LoadRequest(request);
  };
  const std::string redirect = peers.HttpUrl("/redirect?to=" + webpeers::QueryValue(peers.HttpsUrl("/echo?moved")));
  // A load (none: the case reads the server's next request), the server
  // that gets it, the request's path and what that server is to see.
  const struct {
    std::function<void()> load;
    webpeers::Peer* server;
    std::string path, method, body;
    const char* what;
  } cases[] = {
      {[&] { post(peers.HttpUrl("/echo?posted")); }, &peers.http, "/echo?posted", "POST", body, "plain http"},
      {[&] { browser_->Reload(); }, &peers.http, "/echo?posted", "GET", "", "its reload"},
      {[&] { post(peers.HttpsUrl("/echo?tunnelled")); }, &peers.https, "/echo?tunnelled", "GET", "",
       "https, only tunnelled"},
      {[&] { post(redirect); }, &peers.http, "/redirect?", "POST", body, "plain http that redirects"},
      {nullptr, &peers.https, "/echo?moved", "GET", "", "where the redirect led"},
  };
  const std::string token_name = cef_internal::AsciiLower(cef_internal::LocalProxy::kHeldBodyHeader);
  for (const auto& c : cases) {
    if (c.load) {
      const int stops = client_->stops;
      c.load();
      ASSERT_TRUE(RunMainContextUntil([&] { return client_->stops > stops && !browser_->IsLoading(); })) << c.what;
    }
    // The page's icon is asked for too.
    const std::string line = c.server->NextLine("\"path\": \"" + c.path);
    EXPECT_NE(line.find("\"method\": \"" + c.method + "\""), std::string::npos) << c.what << ": " << line;
    EXPECT_NE(line.find("\"body\": \"" + testsupport::HexText(c.body) + "\""), std::string::npos)
        << c.what << ": " << line;
    EXPECT_NE(line.find("[\"X-My-Header\", \"My Header Value\"]"), std::string::npos) << c.what << ": " << line;
    EXPECT_EQ(cef_internal::AsciiLower(line).find(token_name), std::string::npos)
        << c.what << ", the token reached the server: " << line;
  }
}

TEST_F(BrowserEvents, ThePagesCursorIsKeptOutWhileChangesAreDisabled) {
  Start();
  Show("<style>html, body { margin: 0; width: 100%; height: 100%; cursor: wait; }</style><title>Cursor</title>");
  GtkWidget* view = browser_->GetHost()->GetViewHandle();
  ASSERT_TRUE(RunMainContextUntil([&] { return gtk_widget_get_mapped(view) && gtk_widget_get_window(view); }));
  GdkWindow* window = gtk_widget_get_window(view);
  int changes = 0;
  const gulong watch =
      g_signal_connect(window, "notify::cursor", G_CALLBACK(+[](GdkWindow*, GParamSpec*, int* n) { ++*n; }), &changes);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  int step = 0;
  // Moves the pointer over the page until `done`. WebKit may also set the
  // cursor on its own once a page has loaded under a resting pointer, so
  // the checks read the window's cursor, or count changes from before the
  // page was shown.
  auto move_until = [&](const std::function<bool()>& done) {
    return RunMainContextUntil([&] {
      gint x = 0, y = 0;
      gdk_window_get_origin(window, &x, &y);
      ++step;
      gdk_device_warp(pointer, gdk_screen_get_default(), x + 50 + step % 100, y + 50 + step % 100);
      gdk_display_sync(gdk_display_get_default());
      for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
      return done();
    });
  };
  auto page_cursor_shown = [&] { return gdk_window_get_cursor(window) != nullptr; };
  ASSERT_TRUE(move_until(page_cursor_shown)) << "the page's cursor never reached the view";

  browser_->GetHost()->SetMouseCursorChangeDisabled(true);
  EXPECT_EQ(gdk_window_get_cursor(window), nullptr) << "disabling puts the default cursor back at once";
  const int before = changes;
  Show("<style>html, body { margin: 0; width: 100%; height: 100%; cursor: crosshair; }</style>");
  // The page sets its cursor and the view puts the default back: two changes.
  ASSERT_TRUE(move_until([&] { return changes - before >= 2; })) << "the page never set its cursor again";
  EXPECT_EQ(gdk_window_get_cursor(window), nullptr) << "the page's cursor was shown while changes were off";

  browser_->GetHost()->SetMouseCursorChangeDisabled(false);
  Show("<style>html, body { margin: 0; width: 100%; height: 100%; cursor: wait; }</style>");
  ASSERT_TRUE(move_until(page_cursor_shown));
  g_signal_handler_disconnect(window, watch);
}

// Each address change is told as one within the document shown or for
// another document, whoever made it: the page (a fragment, pushState, a
// link) or the client (a load, a step through the history), the client's
// before the page's web process has done anything.
TEST_F(BrowserEvents, EachAddressChangeSaysWhetherItStaysInTheDocument) {
  ASSERT_NO_FATAL_FAILURE(Start());
  webpeers::Peer site;
  ASSERT_TRUE(site.Start("http_peer.py", {}));
  const std::string first = "http://" + site.Address() + "/html?text=first";
  const std::string other = "http://" + site.Address() + "/html?text=other";
  const std::string moved = "http://" + site.Address() + "/moved";
  CefRefPtr<CefFrame> frame = browser_->GetMainFrame();
  const struct {
    const char* what;
    std::function<void()> act;
    std::string shown;
    bool same_document;
  } steps[] = {
      {"the client loads a page", [&] { frame->LoadURL(first); }, first, false},
      {"the page's fragment", [&] { frame->ExecuteJavaScript("location.hash = 'part';", "", 0); }, first + "#part",
       true},
      {"the page's pushState", [&] { frame->ExecuteJavaScript("history.pushState({}, '', '/moved');", "", 0); }, moved,
       true},
      {"the client loads a fragment", [&] { frame->LoadURL(moved + "#more"); }, moved + "#more", true},
      {"the client steps back to the pushState entry", [&] { browser_->GoBack(); }, moved, true},
      {"the client steps back to the fragment", [&] { browser_->GoBack(); }, first + "#part", true},
      {"the page's link", [&] { frame->ExecuteJavaScript("location.href = '" + other + "';", "", 0); }, other, false},
      {"the client steps back to the last document", [&] { browser_->GoBack(); }, first + "#part", false},
      {"the client steps forward", [&] { browser_->GoForward(); }, other, false},
      {"the client loads the page with a fragment", [&] { frame->LoadURL(first + "#part"); }, first + "#part", false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const size_t before = client_->addresses.size();
    step.act();
    ASSERT_TRUE(RunMainContextUntil([&] {
      return client_->addresses.size() > before && client_->addresses.back().url == step.shown &&
             !browser_->IsLoading();
    })) << "the address shown: "
        << frame->GetURL();
    for (size_t i = before; i < client_->addresses.size(); ++i)
      EXPECT_EQ(client_->addresses[i].same_document, step.same_document) << client_->addresses[i].url;
  }
}

}  // namespace
