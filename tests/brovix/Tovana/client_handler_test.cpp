// The product's client handler: which URLs count as web media, the
// receiver's certificate by origin, the debug menu and keys over a browser
// without a page; then real WebKit pages under a private Xvfb: a dead URL
// shows the error page, a popup of an outside page loads in the main
// window while a script target that an outside frame opens never runs in
// the program's page, Backspace reaches a text field (also an outside
// site's, in any of its frames) and nothing else, and a media URL
// and title full of script markup reach the page as data. The main page's
// script fed the commands of its channel: what it draws and what it sends.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "brovix/Tovana/ThemeUtil.h"
#include "brovix/Tovana/TovanaClientHandler.h"
#include "brovix/browser/page_resource_providers.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "fake_browser.h"
#include "gtk_test_util.h"
#include "page_test_kit.h"
#include "receiver/RemoteControl.h"
#include "route_peer.h"
#include "test_support.h"
#include "web_view_script.h"
#include "xvfb_display.h"

extern RemoteControl* g_remoteControl;

namespace {

using hosttest::RoutePeer;
using pagetest::NoWindow;
using pagetest::RunUntil;
using pagetest::Stringified;
using tovanatest::FakeBrowser;

// The product's handler without page delegates, recording the messages the
// page sends for media.
class Handler : public TovanaClientHandler {
 public:
  explicit Handler(Delegate* delegate, const std::string& url = "http://tests/page.html")
      : TovanaClientHandler(delegate, url, nullptr) {}
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() == "mediastreaming")
      received.push_back(message->GetName() + " " + message->GetArgumentList()->GetString(0));
    if (message->GetName() == "probe") probes.push_back(message->GetArgumentList()->GetString(0));
    if (message->GetName() == "main" && message->GetArgumentList()->GetType(0) == VTYPE_INT)
      main_codes.push_back(message->GetArgumentList()->GetInt(0));
    else if (message->GetName() == "main")
      main_page.push_back(message->GetArgumentList()->GetString(0));
    return TovanaClientHandler::OnProcessMessageReceived(browser, frame, source, message);
  }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int status) override {
    if (frame && frame->IsMain()) loads.push_back(frame->GetURL());
    TovanaClientHandler::OnLoadEnd(browser, frame, status);
  }
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const std::string& target_url,
                     const std::string& target_frame_name, cef_window_open_disposition_t disposition, bool user_gesture,
                     const CefPopupFeatures& features, CefWindowInfo& window_info, CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings, bool* no_javascript_access) override {
    popups.push_back(target_url);
    return TovanaClientHandler::OnBeforePopup(browser, frame, target_url, target_frame_name, disposition, user_gesture,
                                              features, window_info, client, settings, no_javascript_access);
  }
  std::vector<std::string> received, probes, loads, main_page, popups;
  std::vector<int> main_codes;
};

void SetSetting(const wchar_t* key, const std::string& value) {
  Preferences::GetInstance()->SetUtf8(false, key, value);
}

TEST(TovanaClientHandlerUrls, MediaUrlsByTheirLastPathSegment) {
  const struct {
    const char* url;
    bool media;
    const char* title;
  } cases[] = {
      {"http://h/movie.mp4", true, "movie"},
      {"https://h/dir/movie.MP4?x=1#y", true, "movie"},
      {"http://h/a.b/clip.tar.flac", true, "clip.tar"},
      {"http://h/song%20one.mp3", true, "song%20one"},
      {"http://h/x.m2ts", true, "x"},
      {"ftp://h/movie.mp4", false, ""},
      {"http://h/", false, ""},
      {"http://h/movie", false, ""},
      {"http://h/page.html", false, ""},
      {"http://h/movie.mp4/", false, ""},
      {"not a url", false, ""},
  };
  for (const auto& c : cases) {
    std::string title;
    EXPECT_EQ(TovanaClientHandler::IsMediaUrl(c.url, &title), c.media) << c.url;
    if (c.media) {
      EXPECT_EQ(title, c.title) << c.url;
    }
  }
}

TEST(TovanaClientHandlerUrls, WebRootComparedByOrigin) {
  const std::string root = "https://127.0.0.1:8443/web/";
  const struct {
    const char* url;
    bool on_root;
  } cases[] = {
      {"https://127.0.0.1:8443/web/theme.json", true},
      {"https://127.0.0.1:8443/other", true},
      {"HTTPS://127.0.0.1:8443/", true},
      {"https://127.0.0.1:8443.evil.example/web/", false},
      {"https://127.0.0.1:8443@evil.example/web/", false},
      {"https://127.0.0.1:9443/web/", false},
      {"http://127.0.0.1:8443/web/", false},
      {"https://127.0.0.2:8443/web/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TovanaClientHandler::IsOnWebRoot(c.url, root), c.on_root) << c.url;
  EXPECT_TRUE(TovanaClientHandler::IsOnWebRoot("https://10.0.0.5/a", "https://10.0.0.5:443/"))
      << "the default port is the written one";
  EXPECT_FALSE(TovanaClientHandler::IsOnWebRoot("https://10.0.0.5/a", "")) << "no web root, no receiver";
}

class Callback : public CefCallback {
 public:
  void Continue() override { ++continued; }
  void Cancel() override { ++cancelled; }
  int continued = 0, cancelled = 0;
};

// A go-ahead given later, from another thread.
class LaterCallback : public CefCallback {
 public:
  void Continue() override { continued = true; }
  void Cancel() override { cancelled = true; }
  std::atomic<bool> continued{false}, cancelled{false};
};

TEST(TovanaClientHandlerFake, ReceiverCertificateOnlyOnItsOwnWebRoot) {
  NoWindow delegate;
  CefRefPtr<Handler> handler = new Handler(&delegate);
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/main.html");
  CefRefPtr<Callback> callback = new Callback();
  EXPECT_FALSE(handler->OnCertificateError(browser, ERR_CERT_AUTHORITY_INVALID, "https://127.0.0.1:8443/x", nullptr,
                                           callback.get()))
      << "no receiver: the shell decides";
  auto engine = std::make_unique<RemoteControl>();
  g_remoteControl = engine.get();
  ProjectorInfo receiver;
  receiver.m_ip = 0x7F000001u;
  receiver.m_webroot = "https://127.0.0.1:8443/web/";
  engine->GetProjectorManager().SetCurrentRecord(receiver);
  engine->GetProjectorManager().UseCurrentRecord();
  EXPECT_TRUE(handler->OnCertificateError(browser, ERR_CERT_AUTHORITY_INVALID, "https://127.0.0.1:8443/web/a.png",
                                          nullptr, callback.get()));
  EXPECT_EQ(callback->continued, 1);
  for (const char* other : {"https://127.0.0.1:8443.evil.example/web/", "https://127.0.0.1:9443/web/a.png"})
    EXPECT_FALSE(handler->OnCertificateError(browser, ERR_CERT_AUTHORITY_INVALID, other, nullptr, callback.get()))
        << other;
  EXPECT_EQ(callback->continued, 1);
  g_remoteControl = nullptr;
}

TEST(TovanaClientHandlerFake, ContextMenuOnlyInDebugModeWithTheServerChoice) {
  NoWindow delegate;
  CefRefPtr<Handler> handler = new Handler(&delegate);
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/main.html");
  CefRefPtr<CefContextMenuParams> params = new CefContextMenuParams(1, 1, CM_TYPEFLAG_PAGE, "", "");
  SetSetting(L"Tovana.Mode", "0");
  CefRefPtr<CefMenuModel> model = CefMenuModel::Create();
  model->AddItem(1, "Back");
  handler->OnBeforeContextMenu(browser, browser->GetMainFrame(), params, model);
  EXPECT_EQ(model->GetCount(), 0u) << "no context menu outside debug mode";

  SetSetting(L"Tovana.Mode", "ovdebug");
  // JSMode -> the checked server item (none for 3).
  const struct {
    const char* mode;
    int checked;
  } cases[] = {{"0", 26509}, {"1", 26510}, {"2", 26511}, {"3", 0}};
  for (const auto& c : cases) {
    SetSetting(L"Tovana.JSMode", c.mode);
    model = CefMenuModel::Create();
    handler->OnBeforeContextMenu(browser, browser->GetMainFrame(), params, model);
    const int at = model->GetIndexOf(TovanaClientHandler::kServerMenu);
    ASSERT_GE(at, 1) << "the shell's entries, then the server menu";
    EXPECT_EQ(model->GetLabelAt(at), "Select ivra server");
    CefRefPtr<CefMenuModel> servers = model->GetSubMenuAt(at);
    ASSERT_EQ(servers->GetCount(), 3u);
    for (int id = 26509; id <= 26511; ++id) EXPECT_EQ(servers->IsChecked(id), id == c.checked) << c.mode << " " << id;
  }
  for (int id = 26509; id <= 26512; ++id) {
    EXPECT_TRUE(handler->OnContextMenuCommand(browser, browser->GetMainFrame(), params, id, 0));
    EXPECT_EQ(WideToUtf8(Preferences::GetInstance()->Get(L"Tovana.JSMode")), std::to_string(id - 26509));
  }
  SetSetting(L"Tovana.Mode", "0");
  SetSetting(L"Tovana.JSMode", "0");
}

TEST(TovanaClientHandlerFake, BackspaceSwallowedOutsideFieldsExceptOnTheSettingPage) {
  NoWindow delegate;
  CefRefPtr<Handler> handler = new Handler(&delegate);
  const struct {
    const char* page;
    int key;
    bool editable;
    bool swallowed;
  } cases[] = {
      {"http://tests/main.html", 8, false, true},      {"http://example.test/", 8, false, true},
      {"http://tests/main.html", 8, true, false},      {"http://tests/setting.html", 8, false, false},
      {"http://tests/setting.html?x", 8, false, true}, {"http://tests/main.html", 0x41, false, false},
      {"http://tests/main.html", 0x20, false, false},
  };
  for (const auto& c : cases) {
    CefRefPtr<FakeBrowser> browser = new FakeBrowser(c.page);
    CefKeyEvent event;
    event.windows_key_code = c.key;
    event.focus_on_editable_field = c.editable;
    EXPECT_EQ(handler->OnPreKeyEvent(browser, event, nullptr, nullptr), c.swallowed) << c.page << " " << c.key;
  }
}

TEST(TovanaClientHandlerFake, MediaScriptKeepsTitleAndUrlAsData) {
  const std::string script = TovanaClientHandler::MediaScript("\"</script><script>x()</script>\xe2\x80\xa8", "u\\\"");
  EXPECT_EQ(script.find("</"), std::string::npos) << script;
  EXPECT_NE(script.find("JlMusicInfo[\"title\"] = \"\\\"\\u003c/script>\\u003cscript>x()\\u003c/script>\\u2028\";"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("JlMusicInfo[\"src\"] = \"u\\\\\\\"\";"), std::string::npos) << script;
}

class TovanaClientHandlerPages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    ASSERT_TRUE(layer_.Start());
  }
  void TearDown() override {
    if (handler_) handler_->DetachDelegate();
    browser_ = nullptr;
    layer_.Stop([this] { handler_ = nullptr; });
  }
  void Open(const std::map<std::string, std::string>& pages, const std::string& start = "http://tests/page.html") {
    handler_ = new Handler(&delegate_, start);
    for (const auto& [url, html] : pages)
      handler_->resource_manager()->AddContentProvider(url, html, "text/html", -10, "test");
    browser_ = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler_.get(), start, CefBrowserSettings());
    ASSERT_TRUE(browser_);
    ASSERT_TRUE(ShowsLoaded(start));
  }
  bool ShowsLoaded(const std::string& url) {
    return RunUntil([&] {
      return !handler_->loads.empty() && handler_->loads.back() == url && browser_->GetMainFrame()->GetURL() == url;
    });
  }
  // The value of a page expression as text, reported by the page itself
  // through the page bridge (no script engine in this process).
  std::string Evaluate(const std::string& expression) {
    const size_t before = handler_->probes.size();
    browser_->GetMainFrame()->ExecuteJavaScript("app.sendMessage('probe', [String(" + expression + ")]);",
                                                browser_->GetMainFrame()->GetURL(), 0);
    if (!RunUntil([&] { return handler_->probes.size() > before; }, std::chrono::seconds(20))) return "<no answer>";
    return handler_->probes.back();
  }
  // A key press as the window system delivers it to the browser's view.
  void Press(guint keyval) {
    testsupport::SendKey(browser_->GetHost()->GetViewHandle(), keyval, keyval, static_cast<GdkModifierType>(0), true);
  }
  // With the focus on no field, Backspace and then "x" are pressed: only "x"
  // reaches the page's key log (`keys`, read through `page`), and the main
  // frame still shows `url`.
  void ExpectBackspaceOutsideFieldsReachesNothing(const std::function<std::string(const std::string&)>& page,
                                                  const std::string& url) {
    ASSERT_TRUE(RunUntil([&] { return !handler_->focus_on_editable_field(); }));
    page("keys = []");
    Press(GDK_KEY_BackSpace);
    Press(GDK_KEY_x);
    // Keys arrive in order: once "x" is there, a Backspace would be too.
    ASSERT_TRUE(RunUntil([&] { return page("keys.join(',')").find('x') != std::string::npos; }));
    EXPECT_EQ(page("keys.join(',')"), "x") << "Backspace outside a field reached the page";
    EXPECT_EQ(browser_->GetMainFrame()->GetURL(), url);
  }

  testsupport::XvfbDisplay display_;
  pagetest::BrowserLayer layer_;
  NoWindow delegate_;
  CefRefPtr<Handler> handler_;
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(TovanaClientHandlerPages, DeadUrlShowsTheNotFoundPage) {
  Open({{"http://tests/page.html", "<title>Page</title>"}});
  // Loads that fail before any page answers.
  for (const char* dead : {"nosuchscheme://dead/page", "nosuchscheme://other/"}) {
    browser_->GetMainFrame()->LoadURL("http://tests/page.html");
    ASSERT_TRUE(ShowsLoaded("http://tests/page.html"));
    browser_->GetMainFrame()->LoadURL(dead);
    ASSERT_TRUE(ShowsLoaded("http://tests/404.html")) << dead << " shows " << browser_->GetMainFrame()->GetURL();
    ASSERT_TRUE(RunUntil([&] { return Evaluate("document.getElementById('text').textContent") == "error.notfound"; }));
    EXPECT_EQ(Evaluate("document.getElementById('goback').textContent"), "error.goback");
  }
  // Its one button leads to the main page.
  Evaluate("document.getElementById('goback').click()");
  ASSERT_TRUE(RunUntil([&] { return browser_->GetMainFrame()->GetURL() == "http://tests/main.html"; }));
}

// The mirror page's two buttons send their codes to the main channel as
// bare numbers, back first.
TEST_F(TovanaClientHandlerPages, TheMirrorPagesButtonsSendTheirBareCodes) {
  Open({}, "http://tests/ovmirror.html");
  for (const char* button : {"back", "switch"})
    Evaluate(std::string("document.getElementById('") + button + "').click()");
  ASSERT_TRUE(RunUntil([&] { return handler_->main_codes.size() >= 2; }));
  EXPECT_EQ(handler_->main_codes, (std::vector<int>{100, 107}));
  EXPECT_TRUE(handler_->main_page.empty()) << "the page sent text to the main channel";
}

TEST_F(TovanaClientHandlerPages, PopupOfAnOutsidePageLoadsInTheMainWindow) {
  Open({{"http://tests/page.html", "<title>Page</title>"}, {"http://tests/target.html", "<title>Target</title>"}});
  browser_->GetMainFrame()->LoadString("<script>window.open('http://tests/target.html', '_blank');</script>",
                                       "http://127.0.0.1:9/outside.html");
  ASSERT_TRUE(ShowsLoaded("http://tests/target.html")) << browser_->GetMainFrame()->GetURL();
  EXPECT_EQ(delegate_.created, 1) << "a second browser was made";
}

// A frame of another site inside one of the program's pages opens a window
// whose target is script: the handler hands it to the main window as any
// popup target, and WebKit does not run it there (a javascript: load asked
// while the page's window.open waits for its answer is dropped), so it never
// runs in the program's origin. The frame then tells the page it is done.
TEST_F(TovanaClientHandlerPages, ScriptPopupTargetsOfAnOutsideFrameNeverRunInTheProgramsPage) {
  RoutePeer site;
  ASSERT_TRUE(site.Start());
  site.SetRoutes("{\"/opener.html\": {\"type\": \"text/html\", \"body\": " +
                 RoutePeer::Quote("<script>window.open(decodeURIComponent(location.hash.slice(1)));"
                                  "parent.postMessage('opened', '*');</script>") +
                 "}}");
  const std::string targets[] = {
      "javascript:void(document.title = 'ran in ' + location.href)",
      "JavaScript:%20void(app.sendMessage('probe', ['ran in ' + location.href]))",
  };
  Open({{"http://tests/page.html",
         "<title>Page</title><script>addEventListener('message', function(e) {"
         "  app.sendMessage('probe', [String(e.data)]); });</script>"}});
  WebKitWebView* view = WEBKIT_WEB_VIEW(browser_->GetHost()->GetViewHandle());
  for (const std::string& target : targets) {
    handler_->popups.clear();
    handler_->probes.clear();
    gchar* escaped = g_uri_escape_string(target.c_str(), nullptr, FALSE);
    const std::string frame_url = site.Url("/opener.html#") + escaped;
    g_free(escaped);
    testsupport::EvaluateInView(view, "var f = document.createElement('iframe'); f.src = " + Stringified(frame_url) +
                                          "; document.body.appendChild(f);");
    ASSERT_TRUE(RunUntil([&] { return !handler_->probes.empty(); })) << target;
    EXPECT_EQ(handler_->popups.size(), 1u) << target;
    EXPECT_EQ(testsupport::EvaluateInView(view, "document.title"), "Page") << target << ": script ran in the page";
    EXPECT_EQ(Evaluate("location.href"), "http://tests/page.html") << target;
    EXPECT_EQ(handler_->probes.front(), "opened") << target;
  }
  EXPECT_EQ(delegate_.created, 1) << "a second browser was made";
}

// A page of the site whose popups are refused (the address prefix in
// Tovana.PopupBlockedSite, set here to a loopback site's folder) opens no
// window and nothing loads in the main window in its place. The same popup
// on another page of that site, or with no site set, loads in the main
// window as any popup does.
TEST_F(TovanaClientHandlerPages, PopupsOfTheBlockedSiteOpenNothing) {
  RoutePeer site;
  ASSERT_TRUE(site.Start());
  const std::string target = site.Url("/target.html");
  const std::string opener = RoutePeer::Quote("<title>Opener</title><script>document.title = window.open(" +
                                              Stringified(target) + ") ? 'opened' : 'refused';</script>");
  site.SetRoutes("{\"/videos/watch.html\": {\"type\": \"text/html\", \"body\": " + opener +
                 "}, \"/news/watch.html\": {\"type\": \"text/html\", \"body\": " + opener +
                 "}, \"/target.html\": {\"type\": \"text/html\", \"body\": \"<title>Target</title>\"}}");
  Open({{"http://tests/page.html", "<title>Page</title>"}});
  WebKitWebView* view = WEBKIT_WEB_VIEW(browser_->GetHost()->GetViewHandle());
  const struct {
    const char* blocked;  // the site's folder whose popups are refused, "": none
    const char* page;     // the page that opens the popup
    bool refused;
  } cases[] = {
      {"/videos/", "/videos/watch.html", true},
      {"/videos/", "/news/watch.html", false},
      {"", "/videos/watch.html", false},
  };
  for (const auto& c : cases) {
    const std::string page = site.Url(c.page);
    SCOPED_TRACE(std::string(c.page) + " with " + (*c.blocked ? c.blocked : "no site") + " blocked");
    SetSetting(L"Tovana.PopupBlockedSite", *c.blocked ? site.Url(c.blocked) : "");
    browser_->GetMainFrame()->LoadURL("http://tests/page.html");
    ASSERT_TRUE(ShowsLoaded("http://tests/page.html"));
    handler_->popups.clear();
    browser_->GetMainFrame()->LoadURL(page);
    if (!c.refused) {
      EXPECT_TRUE(ShowsLoaded(target)) << "the popup did not load in the main window";
      continue;
    }
    // A load in the opener's place would begin inside window.open, while the
    // opener still loads, and end the opener's own load.
    ASSERT_TRUE(ShowsLoaded(page)) << "something loaded in the opener's place: " << browser_->GetMainFrame()->GetURL();
    EXPECT_FALSE(browser_->IsLoading());
    EXPECT_EQ(testsupport::EvaluateInView(view, "document.title"), "refused");
    EXPECT_EQ(handler_->popups, std::vector<std::string>{target}) << "the handler was asked once";
    const std::vector<std::string> asked = site.Requests();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/target.html"), 0) << "the popup's page was fetched";
  }
  EXPECT_EQ(delegate_.created, 1) << "a second browser was made";
  SetSetting(L"Tovana.PopupBlockedSite", "");
}

// A popup of the local media page (or of the media streaming page) opens as a
// window of its own, without the program's handler: the page messages it
// sends reach none of the program's pages, while the page that opened it
// stays and hears from it.
TEST_F(TovanaClientHandlerPages, PopupsOfTheMediaPagesOpenWithoutTheProgramsHandler) {
  const std::string opener =
      "<title>Media</title><script>addEventListener('message', function (e) {"
      "  app.sendMessage('probe', ['heard ' + e.data]); });</script>";
  Open({{"http://tests/page.html", "<title>Page</title>"},
        {"http://tests/localmedia.html", opener},
        {"http://tests/mediastreaming.html", opener},
        {"http://tests/popup.html",
         "<title>Popup</title><script>app.sendMessage('probe', ['sent by the popup']);"
         "app.sendMessage('main', ['{\"id\":\"load\"}']);"
         "opener.postMessage('the popup ran', '*');</script>"}});
  WebKitWebView* view = WEBKIT_WEB_VIEW(browser_->GetHost()->GetViewHandle());
  for (const char* page : {"http://tests/localmedia.html", "http://tests/mediastreaming.html"}) {
    SCOPED_TRACE(page);
    browser_->GetMainFrame()->LoadURL(page);
    ASSERT_TRUE(ShowsLoaded(page));
    handler_->popups.clear();
    handler_->probes.clear();
    handler_->main_page.clear();
    EXPECT_EQ(testsupport::EvaluateInView(view, "window.open('http://tests/popup.html') ? 'opened' : 'refused'"),
              "opened");
    // The popup's own messages were sent before its word to the opener.
    ASSERT_TRUE(RunUntil([&] { return !handler_->probes.empty(); })) << "the popup never reached its opener";
    EXPECT_EQ(handler_->probes, std::vector<std::string>{"heard the popup ran"});
    EXPECT_TRUE(handler_->main_page.empty()) << "the popup's page message reached the program";
    EXPECT_EQ(handler_->popups, std::vector<std::string>{"http://tests/popup.html"});
    EXPECT_EQ(browser_->GetMainFrame()->GetURL(), page);
  }
  EXPECT_EQ(delegate_.created, 1) << "a popup was made with the program's handler";
}

TEST_F(TovanaClientHandlerPages, BackspaceReachesTextFieldsOnlyAndNeverGoesBack) {
  Open({{"http://tests/page.html", "<title>Page</title>"},
        {"http://tests/form.html",
         "<title>Form</title><input id=f value=abc><button id=b>b</button>"
         "<script>var keys = []; addEventListener('keydown', function(e) { keys.push(e.key); }, true);</script>"}});
  browser_->GetMainFrame()->LoadURL("http://tests/form.html");
  ASSERT_TRUE(ShowsLoaded("http://tests/form.html"));
  ASSERT_TRUE(browser_->CanGoBack());
  GtkWidget* window = browser_->GetHost()->GetWindowHandle();
  gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(window)));
  browser_->GetHost()->SetFocus(true);

  Evaluate("(function() { var f = document.getElementById('f'); f.focus(); f.setSelectionRange(3, 3); })()");
  ASSERT_TRUE(RunUntil([&] { return handler_->focus_on_editable_field(); })) << "the page reports the field's focus";
  Press(GDK_KEY_BackSpace);
  ASSERT_TRUE(RunUntil([&] { return Evaluate("document.getElementById('f').value") == "ab"; }))
      << "Backspace in the field was not delivered";

  Evaluate("document.getElementById('b').focus()");
  ExpectBackspaceOutsideFieldsReachesNothing([&](const std::string& script) { return Evaluate(script); },
                                             "http://tests/form.html");
}

// A web site's text fields, in its own document and in a frame of another
// site inside it, take typing and Backspace as on any page; outside a field
// Backspace still reaches nothing and does not go back. The user clicks
// into the fields through the X server.
TEST_F(TovanaClientHandlerPages, BackspaceCorrectsTextFieldsOfOutsideSites) {
  RoutePeer site, other_site;
  ASSERT_TRUE(site.Start());
  ASSERT_TRUE(other_site.Start());
  const std::string fixed = "position:absolute;left:20px;width:200px;height:30px;margin:0;";
  site.SetRoutes("{\"/search.html\": {\"type\": \"text/html\", \"body\": " +
                 RoutePeer::Quote("<title>Search</title><body style='margin:0'>"
                                  "<input id=q style='" +
                                  fixed + "top:20px'><button id=b style='" + fixed +
                                  "top:70px'>Go</button>"
                                  "<iframe id=f src='" +
                                  other_site.Url("/frame.html") + "' style='" + fixed +
                                  "top:120px;height:60px;border:0'></iframe>"
                                  "<script>var keys = [], frameValue = '';"
                                  "addEventListener('keydown', function(e) { keys.push(e.key); }, true);"
                                  "addEventListener('message', function(e) { frameValue = e.data; });</script>") +
                 "}}");
  other_site.SetRoutes(
      "{\"/frame.html\": {\"type\": \"text/html\", \"body\": " +
      RoutePeer::Quote(
          "<body style='margin:0'><input id=g style='" + fixed +
          "left:0;top:0'><script>document.getElementById('g').oninput = "
          "function() { parent.postMessage(this.value, '*'); }; parent.postMessage('ready', '*');</script>") +
      "}}");
  // From one of the program's pages, whose focus is in no field.
  Open({{"http://tests/page.html", "<title>Page</title>"}});
  const std::string search = site.Url("/search.html");
  browser_->GetMainFrame()->LoadURL(search);
  ASSERT_TRUE(ShowsLoaded(search));
  ASSERT_TRUE(browser_->CanGoBack());
  GtkWidget* view = browser_->GetHost()->GetViewHandle();
  gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(view)));
  browser_->GetHost()->SetFocus(true);
  auto page = [&](const std::string& script) { return testsupport::EvaluateInView(WEBKIT_WEB_VIEW(view), script); };
  ASSERT_TRUE(RunUntil([&] { return page("frameValue") == "ready"; })) << "the frame did not load";
  auto click = [&](int x, int y) {
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(view), &origin_x, &origin_y);
    GtkAllocation allocation;
    gtk_widget_get_allocation(view, &allocation);
    return testsupport::Xdotool({"mousemove", std::to_string(origin_x + allocation.x + x),
                                 std::to_string(origin_y + allocation.y + y), "click", "1"});
  };

  const struct {
    const char* field;
    int y;              // where it is clicked
    const char* value;  // the field's value as the page reads it
  } fields[] = {
      {"the site's own field", 35, "document.getElementById('q').value"},
      {"the field of another site's frame", 135, "frameValue"},
  };
  for (const auto& f : fields) {
    ASSERT_TRUE(click(60, 85)) << "the button";
    ASSERT_TRUE(RunUntil([&] { return !handler_->focus_on_editable_field(); })) << f.field;
    ASSERT_TRUE(click(60, f.y)) << f.field;
    ASSERT_TRUE(RunUntil([&] { return handler_->focus_on_editable_field(); })) << f.field << " never told its focus";
    for (guint key : {GDK_KEY_a, GDK_KEY_b, GDK_KEY_c, GDK_KEY_BackSpace}) Press(key);
    Press(GDK_KEY_d);
    EXPECT_TRUE(RunUntil([&] { return page(f.value) == "abd" || page(f.value) == "abcd"; })) << f.field;
    EXPECT_EQ(page(f.value), "abd") << f.field << ": Backspace did not correct the text";
  }

  ASSERT_TRUE(click(60, 85));
  ExpectBackspaceOutsideFieldsReachesNothing(page, search);
}

TEST_F(TovanaClientHandlerPages, MediaUrlAndTitleWithMarkupArriveAsData) {
  RoutePeer peer;
  ASSERT_TRUE(peer.Start());
  const std::string name = "%22%3C%2Fscript%3E%3Cscript%3Ewindow.hacked%3D1%3C%2Fscript%3E";
  peer.SetRoutes("{\"/" + name +
                 ".mp4\": {\"type\": \"video/mp4\"}, \"/page.mp4\": {\"type\": \"text/html; charset=utf-8\"}}");
  Open({{"http://tests/page.html", "<title>Page</title>"}});

  // The server is asked off the IO thread; the answer comes through the
  // callback.
  const auto decided = [&](const std::string& url) {
    CefRefPtr<LaterCallback> callback = new LaterCallback();
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    EXPECT_EQ(handler_->OnBeforeResourceLoad(browser_, browser_->GetMainFrame(), request, callback), RV_CONTINUE_ASYNC)
        << url;
    EXPECT_TRUE(RunUntil([&] { return callback->continued || callback->cancelled; })) << url << ": never decided";
    return callback->continued ? RV_CONTINUE : RV_CANCEL;
  };
  const std::string media_url = peer.Url("/" + name + ".mp4?q=\"</script><script>window.hacked=2</script>");
  EXPECT_EQ(decided(media_url), RV_CANCEL) << "media never reaches the page itself";
  // A path ending in .mp4 that its server calls HTML is an ordinary page.
  EXPECT_EQ(decided(peer.Url("/page.mp4")), RV_CONTINUE);
  EXPECT_EQ(Evaluate("'done'"), "done");

  const std::string title = "\"</script><script>window.hacked=1</script>";
  EXPECT_EQ(handler_->received,
            (std::vector<std::string>{"mediastreaming {\"title\":" + Stringified(title) +
                                      ",\"src\":" + Stringified(media_url) + ",\"id\":\"webvideo\"}"}));
  EXPECT_EQ(Evaluate("typeof window.hacked"), "undefined") << "markup of the URL or title ran";
  const std::vector<std::string> asked = peer.Requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], "/page.mp4");
}

// One argument of a command to a page: text, flag or number.
struct Argument {
  Argument(const char* text) : kind(kText), text(text) {}
  Argument(bool flag) : kind(kFlag), flag(flag) {}
  Argument(int number) : kind(kNumber), number(number) {}
  enum Kind { kText, kFlag, kNumber } kind;
  std::string text;
  bool flag = false;
  int number = 0;
};

// The main page's script, fed the commands the program sends on its channel:
// what it draws from them and what it sends when its buttons are pressed.
class MainPageScript : public TovanaClientHandlerPages {
 protected:
  void SetUp() override {
    TovanaClientHandlerPages::SetUp();
    Open({}, "http://tests/main.html");
    ASSERT_TRUE(RunUntil([&] { return Sent("{\"id\":\"load\"}"); })) << "the page never said it loaded";
  }
  void Command(const std::vector<Argument>& arguments) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("main");
    CefRefPtr<CefListValue> list = message->GetArgumentList();
    for (size_t i = 0; i < arguments.size(); ++i) {
      const Argument& a = arguments[i];
      if (a.kind == Argument::kText) list->SetString(i, a.text);
      if (a.kind == Argument::kFlag) list->SetBool(i, a.flag);
      if (a.kind == Argument::kNumber) list->SetInt(i, a.number);
    }
    browser_->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
  }
  bool Sent(const std::string& json) {
    for (const std::string& text : handler_->main_page)
      if (text == json) return true;
    return false;
  }
  std::string Rows(const std::string& part) {
    return Evaluate(
        "Array.from(document.querySelectorAll('#deviceList > li')).map(function (li) { var e = li.querySelector('" +
        part + "'); return e ? (e.hidden || e.disabled ? '-' : '') + e.textContent.trim() : '?'; }).join('|')");
  }
};

// A connected receiver whose name is markup, a second row of that name, a
// receiver still to be set up, a wired adapter and a receiver's own network.
const char kList[] =
    R"({"DeviceList":[)"
    R"({"index":"0","deviceType":"tovana","connectType":"true","ssid":"Living <b>room</b>","ip":"127.0.0.1","password":"false","srcver":"1","currentDevice":"true","userinput":""},)"
    R"({"index":"1","deviceType":"tovana","connectType":"true","ssid":"Living <b>room</b>","ip":"127.0.0.2","password":"false","srcver":"1","currentDevice":"false","userinput":""},)"
    R"({"index":"2","deviceType":"tovana","connectType":"true","ssid":"Hall-a1b2c3","ip":"fake","password":"false","srcver":"1","currentDevice":"false","userinput":""},)"
    R"({"index":"3","deviceType":"wire","connectType":"true","ssid":"Office","ip":"127.0.0.3","password":"false","srcver":"1","currentDevice":"false","userinput":""},)"
    R"({"index":"4","deviceType":"Wifi_music","connectType":"false","ssid":"Beam#0A1B2C3D","ip":"Wifi","password":"true","srcver":"0","currentDevice":"false","userinput":"typed"}]})";

TEST_F(MainPageScript, DrawsTheListAndTheConnectedReceiversState) {
  Command({"updateList", kList});
  Command({"setService", false, true, false});
  Command({"displayStatus", 1});
  ASSERT_TRUE(RunUntil(
      [&] { return Evaluate("document.querySelectorAll('#deviceList .device-mirror.active').length") == "1"; }));
  // Names as text, the second row of a name left out, the unset receiver
  // under the page's own name (texts show as their keys without translations).
  EXPECT_EQ(Rows(".device-name"), "Living <b>room</b>|device.fakeDongle|Office|Beam#0A1B2C3D");
  EXPECT_EQ(Evaluate("document.querySelectorAll('#deviceList b').length"), "0");
  EXPECT_EQ(Rows(".device-state"), "main.connected|-main.connected|-main.connected|?");
  EXPECT_EQ(Rows(".device-connect"), "-main.connect|-main.connect|main.connect|?");
  EXPECT_EQ(Rows(".device-disconnect"), "main.disconnect|-main.disconnect|-main.disconnect|?");
  // Only music offered: the media menu holds music alone; no setting button.
  EXPECT_EQ(Rows(".media-video"), "-main.video|-main.video|main.video|?");
  EXPECT_EQ(Rows(".media-music"), "main.music|-main.music|main.music|?");
  EXPECT_EQ(Rows(".device-setting"), "-main.settings|-main.settings|main.settings|?");
  EXPECT_EQ(Rows(".device-mirror"), "main.mirror|-main.mirror|main.mirror|?");
  EXPECT_EQ(Evaluate("document.querySelector('#deviceList .device-mirror').classList.contains('active')"), "true");
  EXPECT_EQ(Evaluate("document.querySelector('#deviceList .wifi-password').value"), "typed");
  EXPECT_EQ(Evaluate("document.getElementById('emptyList').hidden"), "true");
}

TEST_F(MainPageScript, ButtonsNameTheirRowAndErrorsShowAsText) {
  Command({"updateList", kList});
  ASSERT_TRUE(RunUntil([&] { return Evaluate("document.querySelectorAll('#deviceList > li').length") == "4"; }));
  Evaluate("document.querySelector('#deviceList li:nth-child(3) .device-mirror').click()");
  Evaluate("document.querySelector('#deviceList li:nth-child(3) .device-connect').click()");
  Evaluate("document.querySelector('#deviceList li:nth-child(2) .device-connect').click()");  // set-up needed: nothing
  ASSERT_TRUE(RunUntil([&] { return handler_->main_page.size() >= 4; }));
  // (The program itself tells the page when it has loaded.)
  std::vector<std::string> sent = handler_->main_page;
  sent.erase(std::remove(sent.begin(), sent.end(), "{\"id\": \"loadend\"}"), sent.end());
  EXPECT_EQ(
      sent,
      (std::vector<std::string>{
          "{\"id\":\"load\"}",
          "{\"id\":\"mirror\",\"ip\":\"127.0.0.3\",\"deviceType\":\"wire\",\"ssid\":\"Office\",\"allowed\":false}",
          "{\"id\":\"Connect\",\"ssid\":\"Office\",\"deviceType\":\"wire\",\"ip\":\"127.0.0.3\"}"}));
  EXPECT_EQ(Evaluate("document.getElementById('connectingDialog').hidden"), "false");

  // An error closes the dialogs and shows a receiver's words as they are.
  Command({"error", "Device <i>gone</i>", false});
  ASSERT_TRUE(RunUntil([&] { return Evaluate("document.getElementById('messageDialog').hidden") == "false"; }));
  EXPECT_EQ(Evaluate("document.getElementById('connectingDialog').hidden"), "true");
  EXPECT_EQ(Evaluate("document.getElementById('messageText').textContent"), "Device <i>gone</i>");
  Evaluate("document.getElementById('messageOk').click()");
  ASSERT_TRUE(RunUntil([&] {
    return Sent("{\"id\":\"checkQueueMsg\",\"ip\":\"\",\"deviceType\":\"\",\"ssid\":\"\",\"allowed\":false}");
  }));
  EXPECT_EQ(Evaluate("document.getElementById('messageDialog').hidden"), "true");

  // While a password is typed a new list is not drawn; the next one is.
  Evaluate("document.querySelector('#deviceList .wifi-password').focus()");
  Command({"updateList", R"({"DeviceList":[]})"});
  Command({"displayStatus", 2});
  ASSERT_TRUE(RunUntil(
      [&] { return Evaluate("document.querySelector('#deviceList .device-extension.active') !== null") == "true"; }));
  EXPECT_EQ(Evaluate("document.querySelectorAll('#deviceList > li').length"), "4");
  Evaluate("document.activeElement.blur()");
  Command({"updateList", R"({"DeviceList":[]})"});
  ASSERT_TRUE(RunUntil([&] { return Evaluate("document.querySelectorAll('#deviceList > li').length") == "0"; }));
  EXPECT_EQ(Evaluate("document.getElementById('emptyList').hidden"), "false");
}

// An error shows until its OK, whatever the program opens or closes in the
// meantime; a dialog opened under it shows once it has gone.
TEST_F(MainPageScript, AnErrorStaysShownUntilItsOk) {
  const struct {
    std::vector<Argument> command;
    const char* under;  // the dialog left after the OK, "" for none
  } cases[] = {
      {{"connecting", false}, ""},
      {{"extendwait", false}, ""},
      {{"STOP_PROJECTOR"}, ""},
      // These close themselves after a while: only the error is looked at.
      {{"connecting", true}, ""},
      {{"waitAnime"}, ""},
      {{"internetHelp"}, "askSettingDialog"},
      {{"savePrefer"}, "preferDialog"},
      {{"OnHighResolution"}, "hiResDialog"},
  };
  const auto shown = [&](const std::string& id) {
    return Evaluate("!document.getElementById('" + id + "').hidden") == "true";
  };
  bool qualityOff = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[0].text);
    Command({"error", "Device gone", false});
    ASSERT_TRUE(RunUntil([&] { return shown("messageDialog"); }));
    Command(c.command);
    // Commands are handled in order: once the quality button has changed,
    // the command before it has been handled.
    qualityOff = !qualityOff;
    Command({"qualityStatus", qualityOff});
    ASSERT_TRUE(RunUntil([&] {
      return Evaluate("document.getElementById('quality').classList.contains('off')") ==
             (qualityOff ? "true" : "false");
    }));
    EXPECT_TRUE(shown("messageDialog")) << "the error was hidden";
    EXPECT_EQ(Evaluate("document.getElementById('messageText').textContent"), "Device gone");

    Evaluate("document.getElementById('messageOk').click()");
    ASSERT_TRUE(RunUntil([&] { return !shown("messageDialog"); }));
    if (*c.under) {
      EXPECT_TRUE(shown(c.under)) << "the dialog opened under the error is gone";
    }
    Command({"STOP_PROJECTOR"});
  }
}

// The main page's pictures: the program's own beside it, or those of the
// connected receiver's theme under the same names while the theme is usable.
// The theme's pictures are flat red squares of 10 x 10; the program's are
// 48 x 48 (the background 8 x 256).
class MainPagePictures : public MainPageScript {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Start());
    std::string routes =
        R"({"/theme": {"type": "application/json", "body": )" + hosttest::RoutePeer::Quote(kTheme) + "}";
    const std::string red = dir_.File("red.png");
    const auto made = testsupport::RunProcess(
        {"python3", "-c",
         "import struct, sys, zlib\n"
         "def chunk(k, d): return struct.pack('>I', len(d)) + k + d + struct.pack('>I', zlib.crc32(k + d))\n"
         "rows = b''.join(b'\\0' + b'\\xff\\0\\0' * 10 for _ in range(10))\n"
         "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 10, 10, 8, "
         "2, "
         "0, 0, 0)) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))\n",
         red});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    for (const char* name : {"bg", "tv", "car", "mirror", "setting"})
      routes += ", \"/web/" + std::string(name) + ".png\": {\"file\": " + hosttest::RoutePeer::Quote(red) + "}";
    peer_.SetRoutes(routes + "}");
    // The connected receiver, whose model's icons the theme names.
    g_remoteControl = engine_.get();
    ProjectorInfo receiver;
    receiver.m_ip = 0x7F000001u;
    receiver.m_webroot = peer_.Url("/web/");
    receiver.m_deviceId = "MODEL.1";
    engine_->GetProjectorManager().SetCurrentRecord(receiver);
    engine_->GetProjectorManager().UseCurrentRecord();
    ASSERT_TRUE(theme_.FoundThemeServer(peer_.Url("/theme")));
    client::SetThemeFileLookup(
        [this](const std::string& name, std::string* data) { return theme_.GetThemeFile(name, data); });
    SetSetting(L"Tovana.Family", family_);
    MainPageScript::SetUp();
  }
  void TearDown() override {
    MainPageScript::TearDown();
    client::SetThemeFileLookup(nullptr);
    g_remoteControl = nullptr;
  }
  // The picture an element of the page shows, once loaded: its size and its
  // middle pixel (RGBA) as a canvas reads it.
  std::string Picture(const std::string& css) {
    const std::string script =
        "(function (img) { if (!img || !img.complete || !img.naturalWidth) return 'not loaded';"
        " var c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;"
        " var g = c.getContext('2d'); g.drawImage(img, 0, 0);"
        " var d = g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data;"
        " return img.naturalWidth + 'x' + img.naturalHeight + (d[0] === 255 && d[1] === 0 && d[2] === 0 ? ' red' : '');"
        "})(document.querySelector('" +
        css + "'))";
    std::string shown;
    RunUntil([&] { return (shown = Evaluate(script)) != "not loaded"; });
    return shown;
  }
  // The page's background, loaded again from the address its style names.
  std::string Background() {
    Evaluate(
        "(function () { var img = new Image(); img.id = 'backgroundProbe'; img.hidden = true;"
        " img.src = getComputedStyle(document.body).backgroundImage.replace(/^url\\(\"?|\"?\\)$/g, '');"
        " document.body.appendChild(img); })()");
    return Picture("#backgroundProbe");
  }
  void ShowList() {
    Command({"updateList",
             R"({"DeviceList":[)"
             R"({"deviceType":"tv","ssid":"Screen","ip":"127.0.0.1","password":"false","currentDevice":"true"},)"
             R"({"deviceType":"car","ssid":"Car","ip":"127.0.0.2","password":"false","currentDevice":"false"},)"
             R"({"deviceType":"Wifi","ssid":"Net","ip":"Wifi","password":"true","currentDevice":"false"}]})"});
    ASSERT_TRUE(RunUntil([&] { return Evaluate("document.querySelectorAll('#deviceList > li').length") == "3"; }));
  }

  static constexpr const char* kTheme = R"({"md5": "t1",
    "main_background": {"image": {"landscape": "bg.png"}},
    "discovery_icon": {"MODEL.1": {"tv": "tv.png"}, "MODEL.2": {"car": "car.png"}},
    "app_functions": {"tovana_mirror": {"image": "mirror.png"}, "setting": {"image": "setting.png"}}})";
  testsupport::TempDir dir_;
  hosttest::RoutePeer peer_;
  std::unique_ptr<RemoteControl> engine_ = std::make_unique<RemoteControl>();
  // The program's family while the page shows.
  const char* family_ = "VIRAZAZOV";
  tovana::ThemeUtil theme_{dir_.File("FWTheme")};
};

TEST_F(MainPagePictures, AUsableThemeShowsItsPicturesInPlaceOfTheProgramsOwn) {
  ShowList();
  const struct {
    const char* element;
    const char* shows;
  } pictures[] = {
      {"#deviceList li[data-ssid=Screen] .device-icon", "10x10 red"},  // the connected model's icon
      {"#deviceList li[data-ssid=Car] .device-icon", "48x48"},         // another model's: not fetched
      {"#deviceList li[data-ssid=Net] .device-icon", "48x48"},
      {"#deviceList li[data-ssid=Screen] .device-mirror img", "10x10 red"},
      {"#deviceList li[data-ssid=Screen] .device-setting img", "10x10 red"},
      {"#deviceList li[data-ssid=Screen] .device-extension img", "48x48"},  // not in the theme
      {"#quality img", "48x48"},
  };
  for (const auto& p : pictures) EXPECT_EQ(Picture(p.element), p.shows) << p.element;
  EXPECT_EQ(Background(), "10x10 red");
}

// The same theme on disk, but the program is not of the family that uses it.
class MainPageWithoutTheme : public MainPagePictures {
 protected:
  MainPageWithoutTheme() { family_ = "TOVANA"; }
};

TEST_F(MainPageWithoutTheme, TheProgramsOwnPicturesShow) {
  ShowList();
  for (const char* element :
       {"#deviceList li[data-ssid=Screen] .device-icon", "#deviceList li[data-ssid=Car] .device-icon",
        "#deviceList li[data-ssid=Screen] .device-mirror img", "#deviceList li[data-ssid=Screen] .device-setting img",
        "#voldown img", "#quality img"})
    EXPECT_EQ(Picture(element), "48x48") << element;
  EXPECT_EQ(Background(), "8x256");
}

}  // namespace
