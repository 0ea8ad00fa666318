// The host-control side against the fake receiver speaking JSON-RPC, with
// the program's engines: guests queued and answered in order, the guest path
// from waiting to starting what was allowed, and the dialogs in a real page,
// where another sender's name is only ever text.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "app/Engines.h"
#include "brovix/Tovana/TovanaClientHandler.h"
#include "brovix/Tovana/pages/HostControlPage.h"
#include "cef/cef_app.h"
#include "cef/cef_task.h"
#include "connected_engines.h"
#include "core/JsonRpcWords.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "fake_browser.h"
#include "main_window_context.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"
#include "test_support.h"
#include "wait_for.h"
#include "xvfb_display.h"

namespace {

using namespace std::chrono_literals;
using tovanatest::ConnectedEngines;
using tovanatest::FakeBrowser;

void SetPreference(const wchar_t* key, const std::string& value) {
  Preferences::GetInstance()->SetUtf8(false, key, value);
}
std::string Preference(const wchar_t* key) { return WideToUtf8(Preferences::GetInstance()->Get(key)); }

CefRefPtr<CefProcessMessage> PageMessage(const std::string& name, const std::string& json) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  message->GetArgumentList()->SetString(0, json);
  return message;
}

bool EndsWith(const std::vector<std::string>& scripts, const std::string& tail) {
  return !scripts.empty() && scripts.back().size() >= tail.size() &&
         scripts.back().compare(scripts.back().size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The user's two choices answer at once; otherwise the guest waits for a
// dialog, which needs a main window.
TEST(HostControlListener, ChoicesAnswerAtOnceAndWithoutAWindowTheGuestHearsNo) {
  const struct {
    const char* noDisturb;
    const char* allowAll;
    bool window;
    int answer;
  } cases[] = {
      {"1", "1", true, kStreamDeny}, {"1", "0", true, kStreamDeny},  {"0", "1", true, kStreamAllow},
      {"0", "0", true, kStreamWait}, {"0", "0", false, kStreamDeny}, {"true", "0", true, kStreamWait},
  };
  tovanatest::ParkedLoop loop;
  for (const auto& c : cases) {
    SetPreference(L"TOVANA_PREFER.NO_DISTURB", c.noDisturb);
    SetPreference(L"TOVANA_PREFER.ALLOW_REQUEST", c.allowAll);
    CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/main.html");
    std::unique_ptr<tovanatest::Context> window;
    if (c.window) window = std::make_unique<tovanatest::Context>(browser.get());
    HostControl::TovanaMessageListener listener;
    int answer = -1;
    listener.OnAskRequestStream("10.0.0.5", &answer);
    const std::string label = std::string(c.noDisturb) + "/" + c.allowAll + (c.window ? " window" : " no window");
    EXPECT_EQ(answer, c.answer) << label;
    EXPECT_EQ(listener.DialogShown(), c.answer == kStreamWait) << label;
    EXPECT_EQ(browser->frame()->scripts().size(), c.answer == kStreamWait ? 1u : 0u) << label;
  }
}

// Three guests ask at once: the first is shown, the others wait in order;
// answering shows the next; a guest that withdraws while shown is closed
// unanswered and the next one comes.
TEST(HostControlPage, GuestsAreShownInOrderAndHearTheAnswers) {
  SetPreference(L"TOVANA_PREFER.NO_DISTURB", "0");
  SetPreference(L"TOVANA_PREFER.ALLOW_REQUEST", "0");
  tovanatest::ParkedLoop loop;
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/main.html");
  tovanatest::Context window(browser.get());
  ConnectedEngines engines;
  ASSERT_NO_FATAL_FAILURE(engines.Connect("host"));
  CefRefPtr<HostControl::ProcessMessageDelegate> page = new HostControl::ProcessMessageDelegate();
  HostControl::TovanaMessageListener& listener = page->listener();

  engines.GuestAsks(2, "Guest A", "10.0.0.1");
  engines.GuestAsks(3, "Guest B", "10.0.0.2");
  engines.GuestAsks(4, "Guest C", "10.0.0.3");
  for (const char* id : {"\\\"id\\\":2,", "\\\"id\\\":3,", "\\\"id\\\":4,"})
    EXPECT_NE(engines.fake.WaitFor({"JSON 7", id, "\\\"result\\\":\\\"wait\\\""}), "") << "reply " << id;
  ASSERT_TRUE(testsupport::WaitFor([&] { return listener.PendingGuests().size() == 2; }));
  EXPECT_EQ(listener.PendingGuests(), (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
  EXPECT_TRUE(EndsWith(browser->frame()->scripts(), "openGuestRequestDialogV2(\"Guest A\", \"10.0.0.1\");"));

  auto click = [&](const char* id) {
    EXPECT_TRUE(page->OnProcessMessageReceived(nullptr, browser.get(), PID_RENDERER,
                                               PageMessage("HostControl", std::string("{\"id\": \"") + id + "\"}")));
  };
  click("AllowGuest");
  EXPECT_NE(engines.AnswerFor("10.0.0.1", "allow"), "");
  EXPECT_TRUE(EndsWith(browser->frame()->scripts(), "openGuestRequestDialogV2(\"Guest B\", \"10.0.0.2\");"));
  EXPECT_EQ(listener.PendingGuests(), std::vector<std::string>{"10.0.0.3"});

  // Guest B withdraws while its dialog is open.
  engines.fake.Command(
      "rpc "
      "{\"id\":5,\"jsonrpc\":\"2.0\",\"method\":\"common.cancel_request_stream\",\"params\":{\"ip_address\":\"10.0.0."
      "2\"}}");
  ASSERT_TRUE(testsupport::WaitFor(
      [&] { return EndsWith(browser->frame()->scripts(), "openGuestRequestDialogV2(\"Guest C\", \"10.0.0.3\");"); }));
  const std::vector<std::string> scripts = browser->frame()->scripts();
  EXPECT_TRUE(EndsWith({scripts[scripts.size() - 2]}, "closeGuestRequestDialog();"));
  click("DenyGuest");
  EXPECT_NE(engines.AnswerFor("10.0.0.3", "deny"), "");
  EXPECT_EQ(engines.fake.Count("answer_request_stream"), 2u) << "the guest that withdrew got an answer";
  EXPECT_FALSE(listener.DialogShown());
  // A click in a dialog already answered answers nobody.
  click("AllowGuest");
  EXPECT_EQ(engines.AnswerFor("", "allow", 1s), "");
}

// As guest: the receiver says wait (a wait dialog), then the host allows, and
// the main page is told to mirror to the current receiver, allowed. On a
// version-2 receiver a video asks for the whole screen; a refusal shows the
// denied dialog.
TEST(HostControlPage, GuestWaitsThenMirrorsOnceAllowed) {
  tovanatest::ParkedLoop loop;
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/main.html");
  tovanatest::Context window(browser.get());
  ConnectedEngines engines;
  ASSERT_NO_FATAL_FAILURE(engines.Connect("guest"));
  CefRefPtr<HostControl::ProcessMessageDelegate> page = new HostControl::ProcessMessageDelegate();
  SetPreference(L"TOVANA_FLOW.IS_JSONDEV", "1");
  engines.fake.Command("reply common.request_stream {\"result\":\"wait\"}");

  EXPECT_TRUE(
      page->OnProcessMessageReceived(nullptr, browser.get(), PID_RENDERER,
                                     PageMessage("hostcontrol", R"({"id": "RequestStream", "method": "Mirror"})")));
  EXPECT_NE(engines.fake.WaitFor({"JSON 7", "\\\"method\\\":\\\"common.request_stream\\\""}), "");
  ASSERT_TRUE(testsupport::WaitFor([&] { return EndsWith(browser->frame()->scripts(), "openWaitHostDialog();"); }));
  EXPECT_EQ(Preference(L"TOVANA_FLOW.REQFUNC"), "Mirror");

  engines.fake.Command(
      "rpc "
      "{\"id\":7,\"jsonrpc\":\"2.0\",\"method\":\"common.answer_request_stream\",\"params\":{\"result\":\"allow\"}}");
  const std::string mirror =
      "app.sendMessage('main', [JSON.stringify({id: 'mirror', ip: \"127.0.0.1\", ssid: \"Fake TV\", deviceType: "
      "\"lite\", allowed: true})]);";
  ASSERT_TRUE(testsupport::WaitFor([&] { return EndsWith(browser->frame()->scripts(), mirror); }));
  const std::vector<std::string> scripts = browser->frame()->scripts();
  EXPECT_TRUE(EndsWith({scripts[scripts.size() - 2]}, "closeWaitHostDialog();"));
  // The request is marked over once the start has gone to the page.
  EXPECT_TRUE(testsupport::WaitFor([&] { return Preference(L"TOVANA_FLOW.REQFUNC") == "none"; }));
  EXPECT_EQ(Preference(L"TOVANA_FLOW.ALLOW_WEB"), "0");

  // A video asks for the whole screen; the host refuses.
  EXPECT_TRUE(
      page->OnProcessMessageReceived(nullptr, browser.get(), PID_RENDERER,
                                     PageMessage("HostControl", R"({"id": "RequestStream", "method": "video"})")));
  EXPECT_NE(engines.fake.WaitFor({"JSON 7", "\\\"method\\\":\\\"common.request_stream_fullscreen\\\""}), "");
  engines.fake.Command(
      "rpc "
      "{\"id\":8,\"jsonrpc\":\"2.0\",\"method\":\"common.answer_request_stream\",\"params\":{\"result\":\"deny\"}}");
  ASSERT_TRUE(
      testsupport::WaitFor([&] { return EndsWith(browser->frame()->scripts(), "openDeniedRequestDialog();"); }));
  EXPECT_EQ(Preference(L"TOVANA_FLOW.REQFUNC"), "none");
  EXPECT_EQ(engines.fake.Count("\\\"method\\\":\\\"common.request_stream\\\""), 1u) << "mirror asked once, not in full";
}

// Allowed with no receiver current: nothing is started on a receiver that is
// not there, and the request is over.
TEST(HostControlListener, AllowedWithoutACurrentReceiverStartsNothing) {
  tovanatest::ParkedLoop loop;
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/main.html");
  tovanatest::Context window(browser.get());
  SetPreference(L"TOVANA_FLOW.IS_JSONDEV", "0");  // a receiver without JSON-RPC: no asking
  HostControl::TovanaMessageListener listener;
  listener.RequestStream("mirror");
  for (const std::string& script : browser->frame()->scripts())
    EXPECT_EQ(script.find("app.sendMessage('main'"), std::string::npos) << script;
  EXPECT_EQ(Preference(L"TOVANA_FLOW.REQFUNC"), "none");
}

// ---- The dialogs in a real page ----------------------------------------------

namespace {

std::mutex g_probeLock;
std::vector<std::string>* g_probes = nullptr;

// Takes the page's "probe" messages: what the test's scripts read.
class Probe : public TovanaClientHandler::ProcessMessageDelegate {
 public:
  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>, CefRefPtr<CefBrowser>, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() != "probe") return false;
    std::lock_guard<std::mutex> lock(g_probeLock);
    g_probes->push_back(message->GetArgumentList()->GetString(0));
    return true;
  }
};

void HostControlAndProbe(TovanaClientHandler::ProcessMessageDelegateSet& set) {
  HostControl::CreateProcessMessageDelegates(set);
  set.insert(new Probe());
}

// The page's own alert marks that a script of the guest's name ran.
const char kPage[] = R"(<!doctype html><html><body><p>main</p><script>
window.alert = function () { window.alerted = true; };
app.sendMessage('probe', ['loaded']);
</script></body></html>)";

// What the dialogs show: the open ones, the guest name's text, and the
// pictures anywhere in the page and its dialogs.
const char kReadDialogs[] = R"((function () {
  var host = document.getElementById('tovana-hostcontrol');
  var root = host && host.shadowRoot;
  var open = root ? Array.prototype.filter.call(root.querySelectorAll('.tovana-overlay'), function (o) { return !o.hidden; }) : [];
  var name = open.length ? open[0].querySelector('.tovana-guest-name').textContent : '';
  var pictures = document.querySelectorAll('img').length + (root ? root.querySelectorAll('img').length : 0);
  app.sendMessage('probe', ['open=' + open.length + ' pictures=' + pictures + ' alerted=' + !!window.alerted + ' name=' + name]);
})();)";

const char kClickAllow[] = R"((function () {
  var root = document.getElementById('tovana-hostcontrol').shadowRoot;
  root.querySelector('.tovana-overlay:not([hidden]) [data-send="AllowGuest"]').click();
})();)";

// Runs `page` in a real browser as the main window, with the host-control
// delegates and the probe; `steps` run beside the page's loop, which ends when
// they return. `probed` says whether the page sent a probe of that text.
void RunInPage(
    const char* page,
    const std::function<void(CefRefPtr<CefBrowser>, const std::function<bool(const std::string&)>&)>& steps) {
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  CefSettings settings;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  std::vector<std::string> probes;
  g_probes = &probes;
  auto probed = [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(g_probeLock);
    for (const std::string& p : probes)
      if (p == text) return true;
    return false;
  };
  {
    tovanatest::ParkedLoop loop;
    CefRefPtr<TovanaClientHandler> handler = new TovanaClientHandler(nullptr, "about:blank", &HostControlAndProbe);
    CefRefPtr<CefBrowser> browser =
        CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler.get(), "about:blank", CefBrowserSettings());
    ASSERT_TRUE(browser);
    tovanatest::Context window(browser);
    browser->GetMainFrame()->LoadString(page, "http://tests/blank.html");
    std::thread stepper([&] {
      steps(browser, probed);
      CefPostTask(TID_UI, CefCreateClosureTask([] { CefQuitMessageLoop(); }));
    });
    CefRunMessageLoop();
    stepper.join();
    browser->GetHost()->CloseBrowser(true);
  }
  CefShutdown();
  g_probes = nullptr;
  std::lock_guard<std::mutex> lock(g_probeLock);
  EXPECT_FALSE(probes.empty());
}

}  // namespace

TEST(HostControlDialogs, AGuestsNameIsTextAndAllowAnswersIt) {
  SetPreference(L"TOVANA_PREFER.NO_DISTURB", "0");
  SetPreference(L"TOVANA_PREFER.ALLOW_REQUEST", "0");
  ConnectedEngines engines;
  ASSERT_NO_FATAL_FAILURE(engines.Connect("host"));
  const std::string hostile = "\"<img src=x onerror=alert(1)>";
  RunInPage(kPage, [&](CefRefPtr<CefBrowser> browser, const std::function<bool(const std::string&)>& probed) {
    auto readUntil = [&](const std::string& expected) {
      return testsupport::WaitFor([&] {
        browser->GetMainFrame()->ExecuteJavaScript(kReadDialogs, "http://tests/blank.html", 0);
        std::this_thread::sleep_for(50ms);
        return probed(expected);
      });
    };
    EXPECT_TRUE(testsupport::WaitFor([&] { return probed("loaded"); })) << "the page did not load";
    engines.GuestAsks(2, hostile, "10.0.0.9");
    engines.GuestAsks(3, "Guest Two", "10.0.0.10");
    EXPECT_TRUE(readUntil("open=1 pictures=0 alerted=false name=" + hostile));
    browser->GetMainFrame()->ExecuteJavaScript(kClickAllow, "http://tests/blank.html", 0);
    EXPECT_NE(engines.AnswerFor("10.0.0.9", "allow"), "");
    EXPECT_TRUE(readUntil("open=1 pictures=0 alerted=false name=Guest Two"));
  });
}

// Any page in the main window may send "HostControl": one nested a hundred
// thousand arrays deep is refused, and the program goes on to take the
// page's next message.
TEST(HostControlDialogs, MessageNestedTooDeepIsRefused) {
  const char deepPage[] = R"(<!doctype html><html><body><script>
app.sendMessage('HostControl', ['['.repeat(100000) + ']'.repeat(100000)]);
app.sendMessage('HostControl', ['{"id": "' + '['.repeat(100000) + '"}']);
app.sendMessage('probe', ['after']);
</script></body></html>)";
  testsupport::LogCapture log;
  RunInPage(deepPage, [&](CefRefPtr<CefBrowser>, const std::function<bool(const std::string&)>& probed) {
    EXPECT_TRUE(testsupport::WaitFor([&] { return probed("after"); })) << "the page's next message was not taken";
  });
  size_t refused = 0;
  for (const std::string& line : log.Lines()) refused += line.find("JSON nested too deep") != std::string::npos;
  EXPECT_EQ(refused, 1u) << "only the deep message is refused; brackets inside a string are text";
}
