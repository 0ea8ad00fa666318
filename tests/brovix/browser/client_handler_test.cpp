// The client handler's rules without a browser: the resource manager's URL
// filter and provider order, the request-dump page, the prompt queries, the
// context-menu ids, the trusted origins, the console log record, the
// off-screen handler's defaults and the extension paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "brovix/browser/client_handler_osr.h"
#include "brovix/browser/client_handler_std.h"
#include "brovix/browser/extension_util.h"
#include "brovix/browser/main_context_impl.h"
#include "brovix/browser/page_origin.h"
#include "brovix/browser/page_resource_providers.h"
#include "brovix/browser/test_runner.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "resource_body.h"
#include "test_support.h"

namespace {

using namespace client;

// Reads the handler's whole body through the test helper, which gives "(none)" when no provider
// answered, as the cases below expect. Headers are copied only when the caller passes a map and a
// response came back, so callers that want just the body pass nothing.
std::string Body(CefRefPtr<CefResourceHandler> handler, CefResponse::HeaderMap* headers = nullptr) {
  CefRefPtr<CefResponse> response;
  std::string body = testsupport::ResourceBody(handler, &response);
  if (headers && response) response->GetHeaderMap(*headers);
  return body;
}

// Everything before the last slash: "/a/b/c" gives "/a/b". With no slash, rfind gives npos and
// substr(0, npos) returns the whole string.
std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The folder of the running test binary, from the /proc/self/exe link. readlink writes no
// terminating NUL, so the string is built from the returned length n, and one byte of the buffer
// is kept back.
std::string OwnFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return Folder(std::string(path, static_cast<size_t>(n)));
}

TEST(ResourceManager, UrlFilterNamesPagesWithoutExtensionAsHtml) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://tests/main?action=start", "http://tests/main.html?action=start"},
      {"http://tests/main.html?x=1", "http://tests/main.html?x=1"},
      {"http://tests/a.b/c.html", "http://tests/a.b/c.html"},
      {"http://tests/a.b/c", "http://tests/a.b/c.html"},
      {"http://tests/", "http://tests/.html"},
      {"http://tests/page#top", "http://tests/page.html#top"},
      {"http://tests/page?q=a.b#x", "http://tests/page.html?q=a.b#x"},
      {"https://tests/main", "https://tests/main"},
      {"http://other/main", "http://other/main"},
  };
  for (const auto& c : cases) EXPECT_EQ(test_runner::RequestUrlFilter(c.in), c.out) << c.in;
}

// Files of one name in several places: which provider answers.
TEST(ResourceManager, ProvidersAnswerInOrderOfPrecedence) {
  // Builds a static folder next to the binary. Its names collide with embedded pages, with the
  // notes folder and with the language files, so each case below shows which provider wins. This
  // folder and the notes folder are removed at the end of the test.
  const std::string static_folder = OwnFolder() + "/static";
  std::filesystem::create_directories(static_folder + "/ovnote");
  testsupport::WriteFile(static_folder + "/main.html", "static main");
  testsupport::WriteFile(static_folder + "/only_static.txt", "static only");
  testsupport::WriteFile(static_folder + "/request.html", "static request");
  testsupport::WriteFile(static_folder + "/ovnote/n.html", "static note");
  std::filesystem::create_directories(static_folder + "/lang");
  testsupport::WriteFile(static_folder + "/lang/other.txt", "static nested");
  testsupport::WriteFile(static_folder + "/lang/texts.json", "static texts");
  // The percent sequence is part of the file's real name, so the lookup uses the URL path without
  // unescaping it.
  testsupport::WriteFile(static_folder + "/a%20b.txt", "static escape kept");
  const std::string notes = WideToUtf8(Preferences::GetDataPath(L"ovnote"));
  std::filesystem::create_directories(notes);
  testsupport::WriteFile(notes + "/n.html", "note n");
  testsupport::WriteFile(notes + "/m.html", "note m");
  std::filesystem::create_directories(notes + "/a");
  testsupport::WriteFile(notes + "/a/b.html", "note a/b");
  // The bodies the embedded provider is expected to return, read from the source tree's resources
  // folder.
  const std::string main_page = testsupport::ReadFile(testsupport::SourceDir() + "/resources/main.html");
  const std::string bridge_script = testsupport::ReadFile(testsupport::SourceDir() + "/resources/IvraBridge.js");
  const std::string dialog_style = testsupport::ReadFile(testsupport::SourceDir() + "/resources/jlStyle.css");
  const std::string dialog_texts = testsupport::ReadFile(testsupport::SourceDir() + "/resources/jlI18next.js");

  // HandleRequest asks the installed providers directly, so no browser or request context is
  // needed.
  CefRefPtr<CefResourceManager> manager = new CefResourceManager();
  test_runner::SetupResourceManager(manager);
  // "(none)" marks a URL no provider answers. That covers ".." escapes, doubled slashes, the wrong
  // scheme for a provider and another host. Under locales/, any single language folder maps to the
  // static lang/texts.json, but no folder or two folder levels get nothing.
  const struct {
    const char* url;
    std::string body;
  } cases[] = {
      {"http://tests/main", main_page},  // embedded over static, name given ".html"
      {"http://tests/main.html?x=1", main_page},
      {"https://tests/main.html", "static main"},      // embedded resources are served over http only,
      {"https://tests/IvraBridge.js", bridge_script},  // but for the cloud pages' bridge scripts
      {"https://tests/jlStyle.css", dialog_style},     // and what the dialogs load into other pages
      {"https://tests/jlI18next.js", dialog_texts},
      {"https://tests/locales/de/texts.json", "static texts"},  // the shipped texts for every language
      {"https://tests/locales/pt-BR/texts.json", "static texts"},
      {"https://tests/locales/texts.json", "(none)"},
      {"https://tests/locales/de/x/texts.json", "(none)"},
      {"https://tests/locales/de/../../main.html", "(none)"},
      {"http://tests/only_static.txt", "static only"},
      {"https://tests/only_static.txt", "static only"},
      {"http://tests/sub/translation.json", "{}"},    // a missing translation is empty
      {"http://tests/ovnote/n.html", "static note"},  // static before the notes folder
      {"http://tests/ovnote/m", "note m"},
      {"http://tests/ovnote/a/b.html", "note a/b"},  // nested paths
      {"https://tests/ovnote/m.html", "(none)"},     // notes over http only
      {"http://tests/lang/other.txt", "static nested"},
      {"http://tests/lang/translation.json", "{}"},
      {"http://tests/lang/other.json", "(none)"},
      {"http://tests/a%20b.txt", "static escape kept"},  // the name as it stands in the URL
      {"https://tests/", "(none)"},
      {"http://tests/missing.png", "(none)"},
      {"http://tests/../../etc/passwd", "(none)"},
      {"http://tests/lang/../main.html", "(none)"},
      {"http://tests/ovnote//m.html", "(none)"},
      {"http://other/main.html", "(none)"},
      {"http://tests/theme.png", "(none)"},  // no theme store installed
  };
  // One request per case. A mismatch names the URL, so a wrong order of precedence shows which
  // case broke.
  for (const auto& c : cases) EXPECT_EQ(Body(manager->HandleRequest(c.url, "GET")), c.body) << c.url;

  // A theme file shadows every other provider, over both schemes.
  std::vector<std::string> asked;
  SetThemeFileLookup([&asked](const std::string& name, std::string* data) {
    asked.push_back(name);
    if (name != "main.html" && name != "theme.png" && name != "ovnote/m.html") return false;
    *data = "theme " + name;
    return true;
  });
  const struct {
    const char* url;
    std::string body;
  } themed[] = {
      {"http://tests/main", "theme main.html"},        {"https://tests/main.html", "theme main.html"},
      {"http://tests/theme.png", "theme theme.png"},   {"http://tests/ovnote/m.html", "theme ovnote/m.html"},
      {"http://tests/only_static.txt", "static only"}, {"http://tests/../theme.png", "(none)"},
  };
  for (const auto& c : themed) EXPECT_EQ(Body(manager->HandleRequest(c.url, "GET")), c.body) << c.url;
  // One lookup per request, in order. Two "main.html" entries come from the http and the https
  // request, and nothing comes from the "../" case.
  EXPECT_EQ(asked,
            (std::vector<std::string>{"main.html", "main.html", "theme.png", "ovnote/m.html", "only_static.txt"}));
  // A themed answer over https carries the cross-origin header too.
  CefResponse::HeaderMap headers;
  Body(manager->HandleRequest("https://tests/theme.png", "GET"), &headers);
  EXPECT_EQ(headers.count("Access-Control-Allow-Origin"), 1u);
  // Clears the lookup so later requests, and later tests in the binary, see no theme.
  SetThemeFileLookup(nullptr);
  // The dump page comes first, before the static file of its name.
  const std::string dump = Body(manager->HandleRequest("http://tests/request?x=1", "GET"));
  // The query is kept in the dump's URL line, and the dump page answers even though
  // static/request.html exists.
  EXPECT_NE(dump.find("URL: http://tests/request?x=1\nMethod: GET"), std::string::npos) << dump;
  // The folders live beside the binary and in the data path, outside any temporary folder, so they
  // must be removed by hand.
  std::filesystem::remove_all(static_folder);
  std::filesystem::remove_all(notes);
}

// The file provider adds the cross-origin header. The name table then shows what counts as
// contained: a non-empty relative name without ".", ".." or empty segments, without a trailing
// slash and without backslash separators. "..a" is an ordinary name, and "%2e%2e" is not decoded,
// so both are contained.
TEST(ResourceManager, StaticFilesCarryTheCrossOriginHeader) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("a.js"), "x");
  CefRefPtr<CefResourceManager> manager = new CefResourceManager();
  // Priority 0 with an empty identifier; this provider is the only one in the manager.
  manager->AddProvider(CreateFileResourceProvider("http://tests/", dir.path()), 0, "");
  CefResponse::HeaderMap headers;
  EXPECT_EQ(Body(manager->HandleRequest("http://tests/a.js", "GET"), &headers), "x");
  EXPECT_EQ(headers.count("Access-Control-Allow-Origin"), 1u);
  const struct {
    const char* name;
    bool contained;
  } names[] = {{"a.js", true},         {"a/b.js", true}, {"..a", true},        {"", false},
               {"/etc/passwd", false}, {"../x", false},  {"a/../../x", false}, {"a/./b", false},
               {"a\\..\\b", false},    {"a//b", false},  {"a/", false},        {"%2e%2e/x", true}};
  for (const auto& n : names) EXPECT_EQ(IsContainedRelativePath(n.name), n.contained) << n.name;
}

CefRefPtr<CefRequest> Request(const std::string& url, const CefRequest::HeaderMap& headers,
                              const std::vector<std::string>& elements, bool with_post) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  CefRefPtr<CefPostData> post;
  if (with_post) {
    post = CefPostData::Create();
    for (const std::string& e : elements) {
      CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
      if (e == "<file>")
        element->SetToFile("/tmp/upload.bin");
      else if (e == "<empty-element>")
        element->SetToEmpty();
      else
        element->SetToBytes(e.size(), e.data());
      post->AddElement(element);
    }
  }
  request->Set(url, with_post ? "POST" : "GET", post, headers);
  return request;
}

// The dump lists the URL and the method, and adds the Headers and Post Data sections only when
// there is something to list. A zero-byte element shows as "(empty)", while the empty element of
// the third case adds no line at all.
TEST(RequestDump, TextHeadersAndEscaping) {
  const struct {
    CefRequest::HeaderMap headers;
    std::vector<std::string> elements;
    bool post;
    const char* text;
  } cases[] = {
      {{}, {}, false, "URL: http://tests/request?x=1\nMethod: GET"},
      {{}, {""}, true, "URL: http://tests/request?x=1\nMethod: POST\nPost Data:\n\tBytes: (empty)"},
      {{{"X-My-Header", "My Header Value"}},
       {"arg1=val1&arg2=val2", "<file>", "<empty-element>"},
       true,
       "URL: http://tests/request?x=1\nMethod: POST\nHeaders:\n\tX-My-Header: My Header Value\nPost Data:\n\tBytes: "
       "arg1=val1&arg2=val2\n\tFile: /tmp/upload.bin"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(test_runner::DumpRequestContents(Request("http://tests/request?x=1", c.headers, c.elements, c.post)),
              c.text);

  const struct {
    CefRequest::HeaderMap headers;
    bool cross_origin;
  } origins[] = {{{{"Origin", "http://tests/main.html"}}, true},
                 {{{"ORIGIN", "http://tests/x"}}, true},
                 {{{"origin", "http://tests"}}, false},
                 {{{"Origin", "http://evil/"}}, false},
                 {{}, false}};
  for (const auto& o : origins) {
    CefResponse::HeaderMap headers;
    test_runner::GetDumpResponse(Request("http://tests/request", o.headers, {}, false), headers);
    EXPECT_EQ(headers.count("Access-Control-Allow-Origin"), o.cross_origin ? 1u : 0u);
    EXPECT_EQ(headers.count("Access-Control-Allow-Headers"), o.cross_origin ? 1u : 0u);
  }
  CefResponse::HeaderMap headers;
  // The HTML form of the dump must escape the URL and the post bytes, so that markup in them shows
  // as text and never runs.
  CefRefPtr<CefStreamReader> page = test_runner::GetDumpResponse(
      Request("http://tests/request?<script>alert(1)</script>", {}, {"<b>"}, true), headers);
  std::string html(4096, '\0');
  // A single read of up to 4096 bytes, trimmed to the count Read returns. That is enough for this
  // short page.
  html.resize(page->Read(&html[0], 1, html.size()));
  EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << html;
  EXPECT_NE(html.find("Bytes: &lt;b&gt;"), std::string::npos) << html;
}

// Any request that starts with "Prompt." and has a colon is handled and answered with an empty
// success, whatever name or value follows. A lowercase prefix, a missing colon, another name or an
// empty string is left unhandled, and the callback is never called.
TEST(PromptHandler, TakesOnlyWellFormedPromptQueries) {
  class Callback : public CefMessageRouterBrowserSide::Callback {
   public:
    void Success(const std::string& response) override { answers.push_back("ok:" + response); }
    void Failure(int code, const std::string& message) override { answers.push_back(std::to_string(code) + message); }
    std::vector<std::string> answers;
  };
  // Values that are "null" or of an unknown type change nothing, so no
  // browser is touched; the rest of the parsing decides the answer.
  const struct {
    const char* request;
    bool handled;
  } cases[] = {{"Prompt.FPS:null", true}, {"Prompt.DSF:null", true}, {"Prompt.XYZ:5", true}, {"Prompt.:x", true},
               {"Prompt.FPS", false},     {"prompt.FPS:5", false},   {"Other:1", false},     {"", false}};
  test_runner::PromptHandler handler;
  for (const auto& c : cases) {
    CefRefPtr<Callback> callback = new Callback();
    // Query id 1, not persistent; browser and frame are null, as the note above allows.
    EXPECT_EQ(handler.OnQuery(nullptr, nullptr, 1, c.request, false, callback.get()), c.handled) << c.request;
    EXPECT_EQ(callback->answers, c.handled ? std::vector<std::string>{"ok:"} : std::vector<std::string>{}) << c.request;
  }
  // PromptScript builds the page-side half: prompt() asks the user, and the answer goes back as
  // "Prompt.<name>:<value>", the form OnQuery parses. A cancelled prompt sends "null", which the
  // cases above show is handled without effect.
  EXPECT_EQ(test_runner::PromptScript("FPS", "Enter FPS", "30"),
            "window.cefQuery({'request': 'Prompt.FPS:' + prompt('Enter FPS', '30')});");
}

// Ignores every event except the context menu. There it records the model's item count at the
// moment the delegate is called.
class NullDelegate : public ClientHandler::Delegate {
 public:
  void OnBrowserCreated(CefRefPtr<CefBrowser>) override {}
  void OnBrowserClosing(CefRefPtr<CefBrowser>) override {}
  void OnBrowserClosed(CefRefPtr<CefBrowser>) override {}
  void OnSetAddress(const std::string&) override {}
  void OnSetTitle(const std::string&) override {}
  void OnSetFullscreen(bool) override {}
  void OnAutoResize(const CefSize&) override {}
  void OnSetLoadingState(bool, bool, bool) override {}
  void OnSetDraggableRegions(const std::vector<CefDraggableRegion>&) override {}
  void OnBeforeContextMenu(CefRefPtr<CefMenuModel> model) override { models.push_back(model->GetCount()); }
  std::vector<size_t> models;
};

// Flattens a menu into (command id, label) pairs, with id 0 for separators, so the expected menus
// can be written as literals.
std::vector<std::pair<int, std::string>> Entries(CefRefPtr<CefMenuModel> model) {
  std::vector<std::pair<int, std::string>> out;
  for (size_t i = 0; i < model->GetCount(); ++i)
    out.emplace_back(model->GetTypeAt(i) == MENUITEMTYPE_SEPARATOR ? 0 : model->GetCommandIdAt(i),
                     model->GetLabelAt(i));
  return out;
}

TEST(ContextMenu, ShellEntriesAndCommandIds) {
  NullDelegate delegate;
  CefRefPtr<ClientHandlerStd> handler = new ClientHandlerStd(&delegate, "http://tests/main.html");
  // The shell block: two DevTools entries, a separator, then Inspect Element.
  const std::vector<std::pair<int, std::string>> shell = {
      {26500, "&Show DevTools"}, {26501, "Close DevTools"}, {0, ""}, {26502, "Inspect Element"}};

  CefRefPtr<CefMenuModel> empty = CefMenuModel::Create();
  // An empty page menu gets exactly the shell block.
  handler->OnBeforeContextMenu(nullptr, nullptr, new CefContextMenuParams(1, 2, CM_TYPEFLAG_PAGE, "", ""), empty);
  EXPECT_EQ(Entries(empty), shell);

  // With one engine entry and the frame flag set, the handler adds a separator and then the four
  // shell entries: 1 + 1 + 4 gives the 6 checked below.
  CefRefPtr<CefMenuModel> engine = CefMenuModel::Create();
  engine->AddNative(0, "Back");
  handler->OnBeforeContextMenu(nullptr, nullptr,
                               new CefContextMenuParams(1, 2, CM_TYPEFLAG_FRAME | CM_TYPEFLAG_LINK, "", ""), engine);
  ASSERT_EQ(engine->GetCount(), 6u);
  EXPECT_EQ(engine->GetTypeAt(1), MENUITEMTYPE_SEPARATOR) << "a separator after the engine's entries";
  EXPECT_EQ(engine->GetCommandIdAt(2), 26500);

  CefRefPtr<CefMenuModel> link = CefMenuModel::Create();
  // Without the page or frame flag, a link in an editable field adds nothing.
  handler->OnBeforeContextMenu(nullptr, nullptr,
                               new CefContextMenuParams(1, 2, CM_TYPEFLAG_LINK | CM_TYPEFLAG_EDITABLE, "", ""), link);
  EXPECT_EQ(link->GetCount(), 0u) << "links and fields alone get no shell entries";
  // The counts 4, 6 and 0 equal the final sizes, so the delegate is called after the shell entries
  // are added.
  EXPECT_EQ(delegate.models, (std::vector<size_t>{4, 6, 0})) << "the delegate sees every menu";

  // Commands: the test-menu state moves even though the menu has no test entries.
  CefRefPtr<CefContextMenuParams> params = new CefContextMenuParams(0, 0, CM_TYPEFLAG_PAGE, "", "");
  // 26505 toggles the check; it starts set, since the first toggle clears it. 26506 to 26508
  // select radio 0 to 2. Each of them is handled. 26504, 26509 and 26499 are not handled, and they
  // leave both states as they were.
  const struct {
    int id;
    bool handled;
    bool checked;
    int radio;
  } commands[] = {{26505, true, false, 0}, {26507, true, false, 1}, {26508, true, false, 2}, {26505, true, true, 2},
                  {26506, true, true, 0},  {26504, false, true, 0}, {26509, false, true, 0}, {26499, false, true, 0}};
  for (const auto& c : commands) {
    EXPECT_EQ(handler->OnContextMenuCommand(nullptr, nullptr, params, c.id, 0), c.handled) << c.id;
    EXPECT_EQ(handler->test_menu_checked(), c.checked) << c.id;
    EXPECT_EQ(handler->test_menu_radio(), c.radio) << c.id;
  }
  // Close DevTools is handled even with a null browser.
  EXPECT_TRUE(handler->OnContextMenuCommand(nullptr, nullptr, params, 26501, 0)) << "close without a browser";

  // 26508 selects the third radio item again before the menu is built. The built submenu reflects
  // the state at that moment: the check still set from the fourth command, and only the third
  // radio item on.
  handler->RunTestMenuCommand(26508);
  CefRefPtr<CefMenuModel> test = CefMenuModel::Create();
  handler->AddTestMenu(test);
  ASSERT_EQ(test->GetCount(), 1u);
  CefRefPtr<CefMenuModel> sub = test->GetSubMenuAt(0);
  EXPECT_EQ(test->GetCommandIdAt(0), 26504);
  EXPECT_EQ(Entries(sub),
            (std::vector<std::pair<int, std::string>>{
                {26505, "Check Item"}, {26506, "Radio Item 1"}, {26507, "Radio Item 2"}, {26508, "Radio Item 3"}}));
  EXPECT_TRUE(sub->IsChecked(26505));
  EXPECT_FALSE(sub->IsChecked(26506));
  EXPECT_TRUE(sub->IsChecked(26508));
  // Detached before `delegate` leaves scope, since the handler holds a raw pointer to it.
  handler->DetachDelegate();
}

TEST(PageOrigin, OnlyOurOwnAndTheCloudOriginAreTrusted) {
  const struct {
    const char* url;
    const char* cloud;
    bool trusted;
  } cases[] = {
      {"http://tests/main.html", "", true},
      {"http://tests.evil/", "", false},
      {"https://tests/main.html", "", false},
      {"data:text/html,x", "", false},
      {"https://cloud.example/app", "https://cloud.example/", true},
      {"https://cloud.example.evil/app", "https://cloud.example/", false},
      {"http://cloud.example/app", "https://cloud.example/", false},
      {"https://anything/", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTrustedPageUrl(c.url, c.cloud), c.trusted) << c.url << " / " << c.cloud;

  // Only an https setting without user info yields an origin. It keeps the scheme, host and port,
  // adds a trailing slash, and drops the path and query. Everything else, an empty setting
  // included, gives "".
  const struct {
    const wchar_t* setting;
    const char* origin;
  } settings[] = {{L"", ""},
                  {L"https://cloud.example", "https://cloud.example/"},
                  {L"https://cloud.example:8443/path?q", "https://cloud.example:8443/"},
                  {L"http://cloud.example/", ""},
                  {L"https://user@cloud.example/", ""},
                  {L"cloud.example", ""}};
  Preferences* prefs = Preferences::GetInstance();
  for (const auto& s : settings) {
    prefs->Set(false, L"Tovana.CloudOrigin", s.setting);
    EXPECT_EQ(CloudOrigin(), s.origin) << WideToUtf8(s.setting);
  }
  // Reset so that later tests see no cloud origin.
  prefs->Set(false, L"Tovana.CloudOrigin", L"");
}

// The log goes to console.log in the working directory, so the test moves into a temporary folder
// and moves back at the end.
TEST(ConsoleLog, OneRecordPerMessageAppended) {
  testsupport::TempDir dir;
  char previous[4096];
  ASSERT_TRUE(getcwd(previous, sizeof previous));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  {
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
    command_line->InitFromString("Tovana");
    // The context and the handler live only inside this block, which ends before the log is read.
    MainContextImpl context(command_line, true);
    NullDelegate delegate;
    CefRefPtr<ClientHandlerStd> handler = new ClientHandlerStd(&delegate, "");
    // False means the message is not suppressed in the normal console output; level 3 is written
    // as "Warn".
    EXPECT_FALSE(handler->OnConsoleMessage(nullptr, 3, "careful", "http://tests/a.js", 12));
    // An unknown level gets no level name, as the second expected record shows.
    handler->OnConsoleMessage(nullptr, 99, "odd", "", 0);
    handler->DetachDelegate();
  }
  EXPECT_EQ(testsupport::ReadFile(dir.File("console.log")),
            "Level: Warn\r\nMessage: careful\r\nSource: http://tests/a.js\r\nLine: 12\r\n-----------------------\r\n"
            "Level: Message: odd\r\nSource: \r\nLine: 0\r\n-----------------------\r\n");
  ASSERT_EQ(chdir(previous), 0);
}

// Drag data carrying only a link URL.
CefRefPtr<CefDragData> LinkDrag() {
  CefRefPtr<CefDragData> data = CefDragData::Create();
  data->SetLinkURL("http://tests/page.html");
  return data;
}

// Without a window, the off-screen handler is its own render handler. GetViewRect keeps the origin
// but never reports an empty size, so 0x0 becomes 1x1. The screen queries and dragging all answer
// false. A windowed handler has no render handler at all.
TEST(OffScreenHandler, DefaultsWithoutItsWindow) {
  NullDelegate delegate;
  CefRefPtr<ClientHandlerOsr> handler = new ClientHandlerOsr(&delegate, nullptr, "");
  EXPECT_TRUE(handler->is_osr());
  EXPECT_EQ(handler->GetRenderHandler().get(), static_cast<CefRenderHandler*>(handler.get()));
  CefRect rect{5, 6, 0, 0};
  handler->GetViewRect(nullptr, rect);
  EXPECT_EQ(rect, (CefRect{5, 6, 1, 1})) << "never an empty view";
  EXPECT_FALSE(handler->StartDragging(nullptr, LinkDrag(), DRAG_OPERATION_LINK, 0, 0));
  CefRect screen;
  EXPECT_FALSE(handler->GetRootScreenRect(nullptr, screen));
  CefScreenInfo info;
  EXPECT_FALSE(handler->GetScreenInfo(nullptr, info));
  int x = 0, y = 0;
  EXPECT_FALSE(handler->GetScreenPoint(nullptr, 1, 2, x, y));
  CefRefPtr<ClientHandlerStd> windowed = new ClientHandlerStd(&delegate, "");
  EXPECT_FALSE(windowed->is_osr());
  EXPECT_FALSE(windowed->GetRenderHandler());
}

// The resources prefix is stripped when it matches as a whole folder, ignoring case. "C:\Apps\" is
// not under "C:\App\", but "c:\app\" is. Backslashes become slashes, and the rest keeps its case.
TEST(ExtensionUtil, InternalPathsManifestsAndIcons) {
  const struct {
    const char* path;
    const char* resources;
    const char* internal;
  } paths[] = {
      {"set_page_color", "", "set_page_color"},
      {"C:\\Apps\\set_page_color", "C:\\App\\", "C:/Apps/set_page_color"},
      {"c:\\app\\set_page_color", "C:\\App\\", "set_page_color"},
      {"D:\\ext\\set_page_color", "C:\\App\\", "D:/ext/set_page_color"},
      {"/opt/tovana/Set_Page_Color/x", "/OPT/tovana/", "Set_Page_Color/x"},
  };
  for (const auto& p : paths) EXPECT_EQ(extension_util::GetInternalPath(p.path, p.resources), p.internal) << p.path;
  // Internal means the name set_page_color, case-sensitive, as the whole path or as its first
  // segment with either separator, or that same name under the resources path.
  const struct {
    std::string path;
    bool internal;
  } internal[] = {{"set_page_color", true},
                  {"set_page_color/popup.html", true},
                  {"set_page_color\\popup.html", true},
                  {"set_page_colors", false},
                  {"SET_PAGE_COLOR", false},
                  {extension_util::GetResourcesPath() + "set_page_color", true}};
  for (const auto& i : internal) EXPECT_EQ(extension_util::IsInternalExtension(i.path), i.internal) << i.path;

  std::string error;
  CefRefPtr<CefDictionaryValue> manifest = extension_util::ParseManifest(
      R"({"browser_action": {"default_popup": "popup.html", "default_icon": "icon.png"}})", &error);
  ASSERT_TRUE(manifest) << error;
  CefRefPtr<CefExtension> ext = new CefExtension("abc", "set_page_color", manifest);
  EXPECT_EQ(extension_util::GetExtensionURL(ext), "chrome-extension://abc/popup.html");
  bool is_internal = false;
  EXPECT_EQ(extension_util::GetExtensionIconPath(ext, &is_internal), "extensions/set_page_color/icon.png");
  EXPECT_TRUE(is_internal);
  CefRefPtr<CefExtension> outside = new CefExtension("def", "/srv/ext", manifest);
  EXPECT_EQ(extension_util::GetExtensionIconPath(outside, &is_internal), "/srv/ext/icon.png");
  EXPECT_FALSE(is_internal);
  // With no browser_action, both URL and icon are empty, and the flag stays as it was.
  // ParseManifest also accepts a null error pointer.
  CefRefPtr<CefExtension> bare = new CefExtension("g", "x", extension_util::ParseManifest(R"({"name": "x"})", nullptr));
  EXPECT_EQ(extension_util::GetExtensionURL(bare), "");
  is_internal = true;
  EXPECT_EQ(extension_util::GetExtensionIconPath(bare, &is_internal), "");
  EXPECT_TRUE(is_internal) << "left untouched without an icon";
  // A non-dictionary, single quotes and deep nesting are each refused. Each sets its own error
  // text.
  EXPECT_FALSE(extension_util::ParseManifest("[1]", &error));
  EXPECT_EQ(error, "Incorrectly formatted dictionary contents.");
  EXPECT_FALSE(extension_util::ParseManifest("{'a': 1}", &error)) << "strict JSON";
  EXPECT_FALSE(extension_util::ParseManifest("{\"a\": " + std::string(100000, '['), &error));
  EXPECT_EQ(error, "JSON nested too deep");
}

}  // namespace

namespace {

// The pages and scripts are served as they are: the handler gives the layer
// no filter for any response.
TEST(ResourceResponseFilter, NoResponseIsFiltered) {
  // One URL per kind of page: embedded, bridge script over https, and a cloud page.
  NullDelegate delegate;
  CefRefPtr<ClientHandlerStd> handler = new ClientHandlerStd(&delegate, "");
  for (const char* url : {"http://tests/main.html", "https://tests/IvraBridge.js", "https://cloud.example/app"}) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    EXPECT_FALSE(handler->GetResourceResponseFilter(nullptr, nullptr, request, CefResponse::Create())) << url;
  }
  handler->DetachDelegate();
}

// An unknown authority is accepted only for the cloud origin the settings
// name; nothing is accepted by default.
TEST(CertificateErrors, UnknownAuthorityAcceptedOnlyForTheCloudOrigin) {
  // Counts the answers, so that each case can check Continue was called exactly when the error was
  // accepted.
  class Callback : public CefCallback {
   public:
    void Continue() override { ++continued; }
    void Cancel() override { ++cancelled; }
    int continued = 0, cancelled = 0;
  };
  NullDelegate delegate;
  CefRefPtr<ClientHandlerStd> handler = new ClientHandlerStd(&delegate, "");
  Preferences* prefs = Preferences::GetInstance();
  // Only error -202 on the https cloud origin set in the settings is accepted, which is the second
  // case. -201, a longer host, or an http setting (which yields no cloud origin) is refused.
  const struct {
    const wchar_t* setting;
    int error;
    const char* url;
    bool accepted;
  } cases[] = {
      {L"", -202, "https://cloud.example/app", false},
      {L"https://cloud.example", -202, "https://cloud.example/app", true},
      {L"https://cloud.example", -201, "https://cloud.example/app", false},
      {L"https://cloud.example", -202, "https://cloud.example.evil/app", false},
      {L"http://cloud.example", -202, "http://cloud.example/app", false},
  };
  for (const auto& c : cases) {
    prefs->Set(false, L"Tovana.CloudOrigin", c.setting);
    CefRefPtr<Callback> callback = new Callback();
    EXPECT_EQ(handler->OnCertificateError(nullptr, c.error, c.url, new CefSSLInfo(4, nullptr), callback.get()),
              c.accepted)
        << c.url;
    EXPECT_EQ(callback->continued, c.accepted ? 1 : 0) << c.url;
  }
  // Reset so that later tests run with no cloud origin.
  prefs->Set(false, L"Tovana.CloudOrigin", L"");
  handler->DetachDelegate();
}

}  // namespace
