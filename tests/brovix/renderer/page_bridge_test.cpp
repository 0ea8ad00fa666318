// The web process's page bridge in real WebKit pages under a private Xvfb:
// what pages send arrives typed as the program reads it, messages from the
// program reach the page callback of their own browser, the argument rules
// throw where they should, pages of other origins reach nothing but the
// messages opened to them, app.urlDivertCallback against a local server, the
// focus notice and the whiteboard bindings.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "cef/cef_message_router.h"
#include "cef/cef_task.h"
#include "test_support.h"
#include "xvfb_display.h"

namespace {

// What the program saw of one message.
struct Received {
  // Identifier of the browser that sent the message.
  int browser;
  std::string name;
  // A copy of the message's arguments made on arrival, so the record outlives the message.
  CefRefPtr<CefListValue> args;
  // Empty, with main_frame false, when the message came without a frame.
  std::string frame_url;
  bool main_frame;
};

// Pages served under http://tests/; every message the pages send is kept,
// and `on_message` may answer it. The run ends at a message named "done" or
// after a generous limit.
class PageClient : public CefClient, public CefLoadHandler, public CefRequestHandler, public CefDisplayHandler {
 public:
  // The resource manager holds the pages added by Serve and answers requests for them.
  PageClient() : manager_(new CefResourceManager()) {}
  void Serve(const std::string& url, const std::string& html) {
    manager_->AddContentProvider(url, html, "text/html", 0, "");
  }

  // The router, when one is set, looks at each message first, so cefQuery traffic never appears in
  // received. Every other message is recorded before on_message runs, so received.back() is the
  // current message. A "done" message ends the loop after the callback has run.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (router && router->OnProcessMessageReceived(browser, frame, PID_RENDERER, message)) return true;
    received.push_back(Received{browser->GetIdentifier(), message->GetName(), message->GetArgumentList()->Copy(),
                                frame ? frame->GetURL() : "", frame && frame->IsMain()});
    if (on_message) on_message(browser, frame, received.back());
    if (message->GetName() == "done") CefQuitMessageLoop();
    return true;
  }
  // Console lines, which every page may write (kept sessions only).
  bool OnConsoleMessage(CefRefPtr<CefBrowser>, int, const std::string& message, const std::string&, int) override {
    // Console lines are kept in order; a line reading "done" also ends the run.
    console.push_back(message);
    if (message == "done") CefQuitMessageLoop();
    return true;
  }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest> request) override {
    // Every request of every browser goes to the resource manager.
    return manager_->HandleRequest(request);
  }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int, const std::string& text,
                   const std::string& url) override {
    // Load errors are collected here, and Run turns each into a test failure.
    load_errors.push_back(url + ": " + text);
  }

  // The messages of that name, in arrival order.
  std::vector<Received> Named(const std::string& name) const {
    // Copies the matching records, so callers get a snapshot that later messages do not change.
    std::vector<Received> out;
    for (const Received& r : received)
      if (r.name == name) out.push_back(r);
    return out;
  }

  std::vector<Received> received;
  std::vector<std::string> console;
  std::vector<std::string> load_errors;
  // Called for each recorded message with its browser and frame; tests use it to answer pages or
  // to quit early.
  std::function<void(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const Received&)> on_message;
  // Set only by the query test.
  CefRefPtr<CefMessageRouterBrowserSide> router;

 private:
  CefRefPtr<CefResourceManager> manager_;
};

// Each test starts CEF itself through Initialise. TearDown calls CefShutdown only after a
// successful CefInitialize.
class PageBridgeTest : public ::testing::Test {
 protected:
  // Every test needs the private X display; without it the test stops here.
  void SetUp() override { ASSERT_TRUE(display_.ok()); }
  void TearDown() override {
    if (initialised_) CefShutdown();
  }
  // Most tests use the default empty cache path; the kept-session test passes a directory.
  void Initialise(const std::string& cache_path = "") {
    CefSettings settings;
    settings.cache_path = cache_path;
    settings.web_extensions_path = TOVANA_WEBEXT_DIR;
    // "HostControl" is the one message opened to every page, which the two other-origin tests
    // check.
    settings.open_page_messages = {"HostControl"};
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
    initialised_ = true;
  }
  // Runs the loop until the client has its "done" messages (or a generous
  // limit, on a loaded machine).
  void Run(const CefRefPtr<PageClient>& client) {
    // The task quits the loop after 150000 ms if no quit has come sooner; the loop ends at
    // whichever quit comes first. Load errors are reported after the loop in either case.
    CefPostDelayedTask(TID_UI, CefCreateClosureTask([] { CefQuitMessageLoop(); }), 150000);
    CefRunMessageLoop();
    for (const std::string& e : client->load_errors) ADD_FAILURE() << "load error " << e;
  }
  CefRefPtr<CefBrowser> Open(const CefRefPtr<PageClient>& client, const std::string& url) {
    // Creates the browser synchronously with default window and browser settings, so the caller
    // can check the returned pointer at once.
    return CefBrowserHost::CreateBrowserSync(CefWindowInfo(), client.get(), url, CefBrowserSettings());
  }

  testsupport::XvfbDisplay display_;
  bool initialised_ = false;
};

// Types of a list as text, for one readable comparison ("int 1, double 1.5").
std::string Describe(const CefRefPtr<CefListValue>& list) {
  // Writes each value as its type and value. Doubles go through std::to_string, hence six decimals
  // ("1.500000"). Nested lists recurse inside brackets, and dictionaries or binary values show as
  // "other".
  std::string out;
  for (size_t i = 0; i < list->GetSize(); ++i) {
    if (i) out += ", ";
    switch (list->GetType(i)) {
      case VTYPE_NULL:
        out += "null";
        break;
      case VTYPE_BOOL:
        out += list->GetBool(i) ? "bool true" : "bool false";
        break;
      case VTYPE_INT:
        out += "int " + std::to_string(list->GetInt(i));
        break;
      case VTYPE_DOUBLE:
        out += "double " + std::to_string(list->GetDouble(i));
        break;
      case VTYPE_STRING:
        out += "string " + list->GetString(i);
        break;
      case VTYPE_LIST:
        out += "[" + Describe(list->GetList(i)) + "]";
        break;
      default:
        out += "other";
        break;
    }
  }
  return out;
}

// The page of the argument rules and the callbacks. Its label (after '#')
// names the browser in its answers.
const char kBridgePage[] = R"(<!doctype html><title>bridge</title>
<input id=a><input id=b><button id=c>c</button><script>
var label = location.hash.substring(1);
var results = [];
function attempt(what, f) {
  try { results.push([what, 'returned ' + String(f())]); }
  catch (e) { results.push([what, 'threw ' + String(e.message || e)]); }
}
app.setMessageCallback('main', function(name, args) {
  app.sendMessage('echo', [label, name, args, args.map(function(v) {
    return v === null ? 'null' : Array.isArray(v) ? 'array' : typeof v; })]);
  return true;
});
app.setMessageCallback('main', function() { app.sendMessage('wrongCallback', [label]); });
if (label == 'one') {
  app.sendMessage('typed', [1, 1.5, true, 'a', [2, [3.25, 'b']], null, {}, -0, 2147483648, undefined]);
  app.sendMessage('bare');
  app.sendMessage('nonArray', 'x');
  attempt('sendMessage("", [])', function() { return app.sendMessage('', []); });
  attempt('sendMessage(1, [])', function() { return app.sendMessage(1, []); });
  attempt('sendMessage()', function() { return app.sendMessage(); });
  attempt('setMessageCallback("x", "notAFunction")', function() { return app.setMessageCallback('x', 'notAFunction'); });
  attempt('setMessageCallback("x")', function() { return app.setMessageCallback('x'); });
  attempt('removeMessageCallback()', function() { return app.removeMessageCallback(); });
  attempt('removeMessageCallback(1)', function() { return app.removeMessageCallback(1); });
  attempt('urlDivertCallback()', function() { return app.urlDivertCallback(); });
  attempt('urlDivertCallback(1)', function() { return app.urlDivertCallback(1); });
  attempt('setMessageCallback("tmp", f)', function() { return app.setMessageCallback('tmp', function() {}); });
  attempt('removeMessageCallback("tmp")', function() { return app.removeMessageCallback('tmp'); });
  attempt('removeMessageCallback("tmp") again', function() { return app.removeMessageCallback('tmp'); });
  app.sendMessage('rules', [results]);
  document.getElementById('a').focus();
  document.getElementById('b').focus();
  document.getElementById('c').focus();
  app.sendMessage('focusDone');
}
app.sendMessage('ready', [label]);
</script>)";

TEST_F(PageBridgeTest, PagesAndProgramTalkWithTypedListsAndArgumentRules) {
  Initialise();
  CefRefPtr<PageClient> client = new PageClient();
  client->Serve("http://tests/bridge.html", kBridgePage);
  // Browsers keyed by the label each page sent with "ready".
  std::map<std::string, CefRefPtr<CefBrowser>> ready;
  client->on_message = [&](CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, const Received& r) {
    if (r.name == "ready") ready[r.args->GetString(0)] = browser;
    // Once both pages are ready, each gets a "main" message whose first value names that page, so
    // the echo shows which page heard which message.
    if (r.name == "ready" && ready.size() == 2) {
      // Each browser's page hears only its own message.
      for (const auto& [label, target] : ready) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("main");
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        args->SetString(0, "for " + label);
        args->SetBool(1, true);
        args->SetInt(2, 7);
        args->SetDouble(3, 0.25);
        // A dictionary, which the echo shows reaching the page as null.
        args->SetDictionary(4, CefDictionaryValue::Create());
        CefRefPtr<CefListValue> nested = CefListValue::Create();
        nested->SetInt(0, 1);
        nested->SetString(1, "x");
        args->SetList(5, nested);
        args->SetNull(6);
        // Sent to the renderer through each browser's own main frame.
        target->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
      }
    }
    // This page sends no "done"; the run ends when both echoes have arrived.
    if (r.name == "echo" && client->Named("echo").size() == 2) CefQuitMessageLoop();
  };
  // The part after '#' is the page's label; only "one" runs the rule checks and the focus steps.
  CefRefPtr<CefBrowser> one = Open(client, "http://tests/bridge.html#one");
  CefRefPtr<CefBrowser> two = Open(client, "http://tests/bridge.html#two");
  ASSERT_TRUE(one && two);
  Run(client);

  std::vector<Received> typed = client->Named("typed");
  ASSERT_EQ(typed.size(), 1u);
  // Besides that rule, -0 and 2147483648, just past the 32-bit range, arrive as doubles, and
  // nested arrays arrive as nested lists.
  EXPECT_EQ(Describe(typed[0].args),
            "int 1, double 1.500000, bool true, string a, [int 2, [double 3.250000, string b]], null, null, "
            "double -0.000000, double 2147483648.000000, null")
      << "integers and doubles stay apart; objects, null and undefined leave null slots";
  ASSERT_EQ(client->Named("bare").size(), 1u);
  // sendMessage with only a name sends an empty list.
  EXPECT_EQ(client->Named("bare")[0].args->GetSize(), 0u);
  ASSERT_EQ(client->Named("nonArray").size(), 1u);
  EXPECT_EQ(client->Named("nonArray")[0].args->GetSize(), 0u) << "a second argument that is no array is ignored";

  // The rows in the order attempt() ran them on the page. A missing or wrongly typed argument
  // throws "Invalid method arguments"; removing a callback returns true only when one was
  // registered under that name.
  const std::vector<std::pair<std::string, std::string>> rules = {
      {"sendMessage(\"\", [])", "threw Invalid method arguments"},
      {"sendMessage(1, [])", "threw Invalid method arguments"},
      {"sendMessage()", "threw Invalid method arguments"},
      {"setMessageCallback(\"x\", \"notAFunction\")", "threw Invalid method arguments"},
      {"setMessageCallback(\"x\")", "threw Invalid method arguments"},
      {"removeMessageCallback()", "threw Invalid method arguments"},
      {"removeMessageCallback(1)", "threw Invalid method arguments"},
      {"urlDivertCallback()", "threw Invalid method arguments"},
      {"urlDivertCallback(1)", "threw Invalid method arguments"},
      {"setMessageCallback(\"tmp\", f)", "returned undefined"},
      {"removeMessageCallback(\"tmp\")", "returned true"},
      {"removeMessageCallback(\"tmp\") again", "returned false"},
  };
  ASSERT_EQ(client->Named("rules").size(), 1u);
  // The page sent a single argument, its whole results array, which arrives as a list of [what,
  // outcome] pairs.
  CefRefPtr<CefListValue> table = client->Named("rules")[0].args->GetList(0);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->GetSize(), rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(table->GetList(i)->GetString(0), rules[i].first);
    EXPECT_EQ(table->GetList(i)->GetString(1), rules[i].second) << rules[i].first;
  }

  // The first callback set under a name stays; each browser's message reached
  // its own page, with its values typed for the page.
  EXPECT_TRUE(client->Named("wrongCallback").empty()) << "a second setMessageCallback replaced the first";
  std::vector<Received> echoes = client->Named("echo");
  ASSERT_EQ(echoes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Received& echo = echoes[i];
    const std::string label = echo.args->GetString(0);
    // The echo's browser must be the one whose label the message carried.
    EXPECT_EQ(echo.browser, (label == "one" ? one : two)->GetIdentifier()) << label;
    EXPECT_EQ(echo.args->GetString(1), "main");
    // The third value is what the program sent, as the page saw it; the fourth is the JavaScript
    // type of each value. The dictionary and null both arrive as null, and the nested list arrives
    // as an array.
    EXPECT_EQ(Describe(echo.args->GetList(2)),
              "string for " + label + ", bool true, int 7, double 0.250000, null, [int 1, string x], null");
    EXPECT_EQ(Describe(echo.args->GetList(3)),
              "string string, string boolean, string number, string number, string null, string array, string null");
  }

  // One notice for focus onto the first field, none for the second, one for
  // the button.
  std::vector<std::string> focus;
  // Only browser one's messages up to its "focusDone" count. A first value that is not a bool
  // records "?", so a malformed notice fails the comparison.
  for (const Received& r : client->received) {
    if (r.browser != one->GetIdentifier()) continue;
    if (r.name == "ClientRenderer.FocusedNodeChanged")
      focus.push_back(r.args->GetType(0) == VTYPE_BOOL ? (r.args->GetBool(0) ? "editable" : "not editable") : "?");
    if (r.name == "focusDone") break;
  }
  // Moving from input a to input b, both editable, brings no new notice; moving to the button
  // brings "not editable".
  EXPECT_EQ(focus, (std::vector<std::string>{"editable", "not editable"}));
}

// cefQuery: a success and a failure reach their callbacks; a cancelled
// query is withdrawn and answers nothing.
class QueryHandler : public CefMessageRouterBrowserSide::Handler {
 public:
  // Every request counts as handled. "held" keeps its callback, which leaves that query pending
  // until it is cancelled.
  bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64_t id, const std::string& request, bool,
               CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override {
    if (request == "good") callback->Success("it's \"fine\"");
    if (request == "bad") callback->Failure(42, "no such thing");
    if (request == "held") held[id] = callback;
    return true;
  }
  void OnQueryCanceled(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64_t id) override {
    // True only if the cancelled id belonged to one of the held queries.
    cancelled = held.erase(id) == 1;
  }
  std::map<int64_t, CefRefPtr<CefMessageRouterBrowserSide::Callback>> held;
  bool cancelled = false;
};

TEST_F(PageBridgeTest, QueriesGetTheirRepliesAndCanBeCancelled) {
  Initialise();
  CefRefPtr<PageClient> client = new PageClient();
  // The router set here takes cefQuery traffic in OnProcessMessageReceived before it could be
  // recorded.
  client->router = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
  QueryHandler handler;
  // false: the handler is added after any handlers already there.
  client->router->AddHandler(&handler, false);
  // The page cancels the held query straight away and sends "done" once the two answers it expects
  // have come.
  client->Serve("http://tests/query.html", R"(<!doctype html><script>
var replies = 0;
function reply(what, args) { app.sendMessage(what, args); if (++replies == 2) app.sendMessage('done'); }
var held = cefQuery({request: 'held', persistent: true, onSuccess: function() { app.sendMessage('wrong', ['held']); }});
cefQueryCancel(held);
cefQuery({request: 'good', onSuccess: function(r) { reply('querySuccess', [r]); },
          onFailure: function(c, m) { app.sendMessage('wrong', [c, m]); }});
cefQuery({request: 'bad', onSuccess: function(r) { app.sendMessage('wrong', [r]); },
          onFailure: function(c, m) { reply('queryFailure', [c, m]); }});
</script>)");
  ASSERT_TRUE(Open(client, "http://tests/query.html"));
  Run(client);
  // The handler lives on the stack, so it is removed before it goes out of scope.
  client->router->RemoveHandler(&handler);
  ASSERT_EQ(client->Named("querySuccess").size(), 1u);
  EXPECT_EQ(client->Named("querySuccess")[0].args->GetString(0), "it's \"fine\"");
  ASSERT_EQ(client->Named("queryFailure").size(), 1u);
  EXPECT_EQ(Describe(client->Named("queryFailure")[0].args), "int 42, string no such thing");
  EXPECT_TRUE(handler.cancelled) << "the cancelled query was not withdrawn";
  // No callback that should not run did run, the held query's onSuccess included.
  EXPECT_TRUE(client->Named("wrong").empty());
}

// A frame of another origin inside one of our pages (a data: document) and a
// page of another origin in the main frame: app is there, but only the main
// frame's "HostControl" (the message the program opens to every page)
// reaches the program; every other call throws, and the query functions are
// missing.
const char kOtherOriginProbe[] =
    "var results = [];"
    "function attempt(what, f) {"
    "  try { results.push(what + ' returned ' + String(f())); }"
    "  catch (e) { results.push(what + ' threw ' + String(e.message || e)); }"
    "}"
    "attempt('HostControl', function() { return app.sendMessage('HostControl', ['{\\\"id\\\": \\\"probe\\\"}']); });"
    "attempt('main', function() { return app.sendMessage('main', ['x']); });"
    "attempt('setMessageCallback', function() { return app.setMessageCallback('main', function() {}); });"
    "attempt('removeMessageCallback', function() { return app.removeMessageCallback('main'); });"
    "attempt('urlDivertCallback', function() { return app.urlDivertCallback('http://tests/x'); });"
    "attempt('bad arguments', function() { return app.sendMessage('', []); });"
    "results.push('cefQuery ' + typeof window.cefQuery);";

// What the probe finds in a main frame of another origin: only HostControl may be sent. Bad
// arguments are still rejected as such rather than as "Not allowed", and cefQuery is absent.
const std::vector<std::string> kMainFrameResults = {
    "HostControl returned undefined",
    "main threw Not allowed for this page",
    "setMessageCallback threw Not allowed for this page",
    "removeMessageCallback threw Not allowed for this page",
    "urlDivertCallback threw Not allowed for this page",
    "bad arguments threw Invalid method arguments",
    "cefQuery undefined",
};

// A null list counts as empty, and each entry is read as a string.
std::vector<std::string> Strings(const CefRefPtr<CefListValue>& list) {
  std::vector<std::string> out;
  for (size_t i = 0; list && i < list->GetSize(); ++i) out.push_back(list->GetString(i));
  return out;
}

TEST_F(PageBridgeTest, FramesOfOtherOriginsReachOnlyTheOpenMessage) {
  Initialise();
  CefRefPtr<PageClient> client = new PageClient();
  // The data: frame reports to its parent, which reports to the program.
  const std::string frame_html =
      std::string("<script>") + kOtherOriginProbe + "parent.postMessage(results, '*');</script>";
  // The frame's HTML is percent-escaped so it can sit in the data: URL of the src attribute. No
  // characters are left reserved, and non-ASCII is escaped too.
  gchar* escaped = g_uri_escape_string(frame_html.c_str(), nullptr, FALSE);
  // The outer page forwards every posted message except the inner frame's "inner sent". It sends
  // "done" at the second post, so both frames must have reported.
  client->Serve("http://tests/outer.html",
                std::string("<!doctype html><script>addEventListener('message', function(e) {"
                            "  if (e.data != 'inner sent') app.sendMessage('frameResults', [e.data]);"
                            "  if (++reports == 2) app.sendMessage('done'); }); var reports = 0;</script>"
                            "<iframe src=\"http://tests/inner.html\"></iframe>"
                            "<iframe src=\"data:text/html,") +
                    escaped + "\"></iframe>");
  // The escaped string is a GLib allocation and is released with g_free.
  g_free(escaped);
  // A frame of our own origin inside it has the whole bridge and names itself.
  client->Serve("http://tests/inner.html",
                "<script>app.sendMessage('inner', [1, 'x']); parent.postMessage('inner sent', '*');</script>");
  ASSERT_TRUE(Open(client, "http://tests/outer.html"));
  Run(client);
  ASSERT_EQ(client->Named("frameResults").size(), 1u);
  std::vector<std::string> expected = kMainFrameResults;
  // A sub-frame differs from a main frame only for HostControl, which it is refused as well.
  expected[0] = "HostControl threw Not allowed for this page";  // a sub-frame may not send even that
  EXPECT_EQ(Strings(client->Named("frameResults")[0].args->GetList(0)), expected);
  ASSERT_EQ(client->Named("inner").size(), 1u);
  const Received inner = client->Named("inner")[0];
  EXPECT_EQ(Describe(inner.args), "int 1, string x");
  // The inner frame, of the test origin, reached the program, but as a sub-frame with its own URL.
  EXPECT_FALSE(inner.main_frame);
  EXPECT_EQ(inner.frame_url, "http://tests/inner.html");
  // Nothing else the probe tried reached the program.
  for (const Received& r : client->received)
    EXPECT_TRUE(r.name == "inner" || r.name == "frameResults" || r.name == "done")
        << r.name << " reached the program from " << r.frame_url;
}

TEST_F(PageBridgeTest, MainFrameOfAnotherOriginSendsOnlyTheOpenMessage) {
  // A kept session: its pages' console lines reach the program, and carry
  // the page's own findings here.
  testsupport::TempDir cache;
  // A cache directory makes this a kept session, so the page's console lines arrive.
  Initialise(cache.path());
  CefRefPtr<PageClient> client = new PageClient();
  CefRefPtr<CefBrowser> browser = Open(client, "about:blank");
  ASSERT_TRUE(browser);
  // The probe's page is loaded from a string under another origin's URL. It reports through the
  // console, because sending its results with sendMessage would be refused.
  browser->GetMainFrame()->LoadString(std::string("<!doctype html><script>") + kOtherOriginProbe +
                                          "console.log(JSON.stringify(results)); console.log('done');</script>",
                                      "http://other.test/page.html");
  Run(client);
  ASSERT_EQ(client->console.size(), 2u);
  std::string expected = "[";
  // Builds what JSON.stringify gives for the expected strings: each quoted, joined by commas, with
  // no spaces. None of the strings holds a character that JSON would escape.
  for (const std::string& line : kMainFrameResults) expected += (expected.size() > 1 ? ",\"" : "\"") + line + "\"";
  EXPECT_EQ(client->console[0], expected + "]");
  // The probe's single HostControl call is the only message that reached the program.
  ASSERT_EQ(client->received.size(), 1u) << "only the open message reaches the program";
  const Received& r = client->received[0];
  EXPECT_EQ(r.name, "HostControl");
  EXPECT_EQ(Describe(r.args), "string {\"id\": \"probe\"}");
  EXPECT_TRUE(r.main_frame);
  EXPECT_EQ(r.frame_url, "http://other.test/page.html");
}

// The whiteboard page: it registers with the proxy once each load has
// completed (its sub-frame's object is never called), cannot replace the
// proxy, and a call of endOvBoard from its sub-frame takes the browser back
// to the main page, which registers in turn.
const char kBoardPage[] = R"(<!doctype html><title>board</title><script>
var OvBoardJSObject = { registerProxy: function(proxy) {
  app.sendMessage('registered', [location.pathname, document.readyState, proxy === OvBoardAppProxy,
                                 typeof proxy.endOvBoard]);
  frames[0].postMessage('end', '*');
}};
OvBoardAppProxy = 1;
OvBoardAppProxy.endOvBoard = 2;
try { Object.defineProperty(window, 'OvBoardAppProxy', {value: 3}); } catch (e) {}
app.sendMessage('proxyKept', [typeof OvBoardAppProxy, typeof OvBoardAppProxy.endOvBoard]);
addEventListener('message', function(e) { app.sendMessage('fromFrame', [String(e.data)]); });
</script><iframe srcdoc="<script>
var OvBoardJSObject = { registerProxy: function() { parent.postMessage('sub-frame registered', '*'); } };
parent.postMessage('sub-frame has ' + typeof OvBoardAppProxy.endOvBoard, '*');
addEventListener('message', function(e) { if (e.data == 'end') OvBoardAppProxy.endOvBoard(1, 'ignored'); });
</script>"></iframe>)";

// The main page reports its own registration and sends "done". That ends the run once endOvBoard
// has brought the browser here.
const char kMainPage[] = R"(<!doctype html><title>main</title><script>
var OvBoardJSObject = { registerProxy: function(proxy) {
  app.sendMessage('registered', [location.pathname, document.readyState, proxy === OvBoardAppProxy,
                                 typeof proxy.endOvBoard]);
  app.sendMessage('done');
}};
</script>)";

TEST_F(PageBridgeTest, WhiteboardRegistersAfterEachLoadAndEndsOnTheMainPage) {
  Initialise();
  CefRefPtr<PageClient> client = new PageClient();
  client->Serve("http://tests/board.html", kBoardPage);
  client->Serve("http://tests/main.html", kMainPage);
  CefRefPtr<CefBrowser> browser = Open(client, "http://tests/board.html");
  ASSERT_TRUE(browser);
  Run(client);

  // One line per registration: the path, the readyState, whether the proxy argument is the global
  // OvBoardAppProxy, and the type of its endOvBoard.
  std::vector<std::string> registered;
  for (const Received& r : client->Named("registered"))
    registered.push_back(r.args->GetString(0) + " " + r.args->GetString(1) + " " +
                         (r.args->GetBool(2) ? "proxy" : "other") + " " + r.args->GetString(3));
  // Two registrations, each after its own load completed: first the board, then the main page.
  EXPECT_EQ(registered,
            (std::vector<std::string>{"/board.html complete proxy function", "/main.html complete proxy function"}));
  ASSERT_EQ(client->Named("proxyKept").size(), 1u);
  EXPECT_EQ(Strings(client->Named("proxyKept")[0].args), (std::vector<std::string>{"object", "function"}))
      << "page script replaced the read-only proxy";
  std::vector<std::string> from_frame;
  for (const Received& r : client->Named("fromFrame")) from_frame.push_back(r.args->GetString(0));
  // Only the sub-frame's typeof report arrived; "sub-frame registered" would mean its own object
  // had been called.
  EXPECT_EQ(from_frame, (std::vector<std::string>{"sub-frame has function"}))
      << "the sub-frame's object must not be called";
  // endOvBoard, called from the sub-frame, took the main frame to the main page.
  EXPECT_EQ(browser->GetMainFrame()->GetURL(), "http://tests/main.html");
}

// app.urlDivertCallback against a local web server, from a sandboxed web
// process (which has no network of its own: the program fetches for it).
TEST_F(PageBridgeTest, UrlDivertFetchesHttpWithoutRedirectsWithinLimits) {
  testsupport::PeerProcess server;
  ASSERT_TRUE(server.Start({"python3", testsupport::PeersDir() + "/http_peer.py"}, "READY"));
  // Everything after the first six characters of the ready line is taken as the server's port.
  const std::string base = "http://127.0.0.1:" + server.ready_line().substr(6);
  Initialise();
  CefRefPtr<PageClient> client = new PageClient();
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("local.txt"), "local file");
  // 16 MiB. The big request asks for 1 MiB more than this.
  const size_t cap = 16u << 20;
  // The page fetches six URLs in turn and sends all the results in one message; mib and big are
  // body lengths, not bodies.
  client->Serve("http://tests/divert.html",
                "<!doctype html><script>"
                "var echo = app.urlDivertCallback('" +
                    base +
                    "/echo');"
                    "var moved = app.urlDivertCallback('" +
                    base +
                    "/redirect?to=/echo');"
                    "var file = app.urlDivertCallback('file://" +
                    dir.File("local.txt") +
                    "');"
                    "var mib = app.urlDivertCallback('" +
                    base +
                    "/bytes?n=1048576').length;"
                    "var big = app.urlDivertCallback('" +
                    base + "/bytes?n=" + std::to_string(cap + (1u << 20)) +
                    "').length;"
                    "var silent = app.urlDivertCallback('" +
                    base +
                    "/silent');"
                    "app.sendMessage('diverted', [echo, moved, file, mib, big, silent]); app.sendMessage('done');"
                    "</script>");
  ASSERT_TRUE(Open(client, "http://tests/divert.html"));
  Run(client);

  ASSERT_EQ(client->Named("diverted").size(), 1u);
  CefRefPtr<CefListValue> got = client->Named("diverted")[0].args;
  // The echo path answers with a description of the request that includes its path and method.
  EXPECT_NE(got->GetString(0).find("\"path\": \"/echo\""), std::string::npos) << got->GetString(0);
  EXPECT_NE(got->GetString(0).find("\"method\": \"GET\""), std::string::npos) << got->GetString(0);
  EXPECT_EQ(got->GetString(1), "redirect body") << "a redirect answers with its own body";
  EXPECT_EQ(got->GetString(2), "") << "only http and https are fetched";
  // The pattern repeats every 256 bytes, so 16 MiB of it makes sixteen times
  // the characters of one MiB: the body stops at the cap (or earlier, when a
  // slow machine spends the whole time-out on it).
  ASSERT_GT(got->GetInt(3), 0);
  EXPECT_LE(got->GetInt(4), 16 * got->GetInt(3));
  EXPECT_EQ(got->GetString(5), "") << "a silent server gives nothing, after the time-out";
  // The server saw the five requests in order: no second request after the
  // redirect, and nothing of the file.
  std::vector<std::string> paths;
  // Waits for five request lines, one per http fetch. The path is cut out after the `"path": "`
  // marker, which is 9 characters long. A line without the marker is kept whole, so the mismatch
  // shows in the comparison.
  for (int i = 0; i < 5; ++i) {
    const std::string line = server.WaitForLine("REQ ");
    const size_t at = line.find("\"path\": \"");
    paths.push_back(at == std::string::npos ? line : line.substr(at + 9, line.find('"', at + 9) - at - 9));
  }
  // The file URL never reached the server.
  EXPECT_EQ(paths, (std::vector<std::string>{"/echo", "/redirect?to=/echo", "/bytes?n=1048576",
                                             "/bytes?n=" + std::to_string(cap + (1u << 20)), "/silent"}));
}

}  // namespace
