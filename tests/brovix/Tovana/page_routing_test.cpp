// Page messages in the browser process: each page's delegate takes its own
// page name and no other, the handler walks its set until a delegate takes a
// message and hands the rest to the shell, and pages of other origins reach
// the delegates only with their main frame's "HostControl" messages.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "brovix/Tovana/TovanaClientHandler.h"
#include "brovix/Tovana/pages/PageDelegates.h"
#include "cef/bridge_protocol.h"
#include "fake_browser.h"
#include "test_support.h"

namespace {

using tovanatest::FakeBrowser;
using tovanatest::FakeFrame;
using DelegateSet = TovanaClientHandler::ProcessMessageDelegateSet;

// Builds a process message named `name` with `json` as argument 0; an empty `json` leaves the
// argument list empty, which is how the malformed-message test sends a request with no argument at
// all.
CefRefPtr<CefProcessMessage> PageMessage(const std::string& name, const std::string& json) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  if (!json.empty()) message->GetArgumentList()->SetString(0, json);
  return message;
}

// Each page's delegate set is built fresh and offered every case name, and a delegate must take
// exactly the names whose page column names it. Only HostControl's name matches without regard to
// case ("hostcontrol" and "HOSTCONTROL" are taken), while "Main", "MediaStreaming" and "main " go
// to nobody, and "setting.keycode" goes to the setting page.
TEST(PageDelegates, EachPageTakesItsOwnNamesOnly) {
  using Create = void (*)(DelegateSet&);
  const std::map<std::string, Create> pages = {
      {"main", &main::CreateProcessMessageDelegates},
      {"privacy", &privacy::CreateProcessMessageDelegates},
      {"HostControl", &HostControl::CreateProcessMessageDelegates},
      {"localmedia", &localmedia::CreateProcessMessageDelegates},
      {"setting", &setting::CreateProcessMessageDelegates},
      {"guide", &guide::CreateProcessMessageDelegates},
      {"mediastreaming", &mediastreaming::CreateProcessMessageDelegates},
      {"splitscreen", &SplitScreen::CreateProcessMessageDelegates},
  };
  // Message name -> the page whose delegate takes it ("" for none).
  const struct {
    const char* name;
    const char* page;
  } cases[] = {
      {"main", "main"},
      {"Main", ""},
      {"privacy", "privacy"},
      {"HostControl", "HostControl"},
      {"hostcontrol", "HostControl"},
      {"HOSTCONTROL", "HostControl"},
      {"localmedia", "localmedia"},
      {"setting", "setting"},
      {"setting.keycode", "setting"},
      {"guide", "guide"},
      {"splitscreen", "splitscreen"},
      {"mediastreaming", "mediastreaming"},
      {"MediaStreaming", ""},
      {"main ", ""},
      {"", ""},
  };
  // An id no table knows: every page answers its own message as handled.
  const std::string unknown_id = R"({"id": "noSuchRequest"})";
  // Every case is offered to every page: 15 names times 8 pages gives 120 checks.
  for (const auto& c : cases) {
    for (const auto& [page, create] : pages) {
      DelegateSet set;
      create(set);
      // A page adds exactly one delegate, so *set.begin() is that page's delegate.
      ASSERT_EQ(set.size(), 1u) << page;
      CefRefPtr<CefProcessMessage> message = PageMessage(c.name, unknown_id);
      // For "setting.keycode", argument 0 is replaced by the integer 65, so that message carries a
      // number rather than the JSON text.
      if (std::string(c.name) == "setting.keycode") message->GetArgumentList()->SetInt(0, 65);
      // The handler and browser are null here, so this checks only whether the name is taken. A
      // taken name with an unknown id counts as handled.
      const bool taken = (*set.begin())->OnProcessMessageReceived(nullptr, nullptr, PID_RENDERER, message);
      EXPECT_EQ(taken, page == c.page) << "message \"" << c.name << "\" offered to the " << page << " delegate";
    }
  }
}

// Each page gets three malformed requests: no argument, truncated JSON and JSON without an id. The
// last two share the bad_json answer. The frame's log then shows whether the page told its
// renderer the request carried nothing.
TEST(PageDelegates, MalformedMessagesAreAnsweredAsEachPageSays) {
  using Create = void (*)(DelegateSet&);
  // Per page: the answer with no argument, with bad JSON, and whether the
  // page tells its renderer that the request carried nothing.
  const struct {
    const char* page;
    Create create;
    bool no_argument, bad_json, answers_empty;
  } cases[] = {
      {"main", &main::CreateProcessMessageDelegates, true, false, false},
      {"privacy", &privacy::CreateProcessMessageDelegates, true, true, true},
      {"HostControl", &HostControl::CreateProcessMessageDelegates, true, true, false},
      {"localmedia", &localmedia::CreateProcessMessageDelegates, true, false, false},
      {"setting", &setting::CreateProcessMessageDelegates, false, false, false},
      {"guide", &guide::CreateProcessMessageDelegates, true, true, true},
      {"mediastreaming", &mediastreaming::CreateProcessMessageDelegates, true, false, false},
      {"splitscreen", &SplitScreen::CreateProcessMessageDelegates, false, true, false},
  };
  for (const auto& c : cases) {
    DelegateSet set;
    c.create(set);
    // A fake browser is passed here because a page may answer through the browser's frame, whose
    // sent() log is read after the three calls.
    CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/main.html");
    EXPECT_EQ((*set.begin())->OnProcessMessageReceived(nullptr, browser.get(), PID_RENDERER, PageMessage(c.page, "")),
              c.no_argument)
        << c.page << " without an argument";
    EXPECT_EQ((*set.begin())
                  ->OnProcessMessageReceived(nullptr, browser.get(), PID_RENDERER, PageMessage(c.page, "{\"id\": ")),
              c.bad_json)
        << c.page << " with bad JSON";
    EXPECT_EQ(
        (*set.begin())
            ->OnProcessMessageReceived(nullptr, browser.get(), PID_RENDERER, PageMessage(c.page, "{\"noid\": 1}")),
        c.bad_json)
        << c.page << " without an id";
    // The log holds all three calls together. For privacy and guide, exactly one reply is expected
    // over the three, named after the page and with no arguments.
    const std::vector<CefRefPtr<CefProcessMessage>> sent = browser->frame()->sent();
    if (c.answers_empty) {
      ASSERT_EQ(sent.size(), 1u) << c.page;
      EXPECT_EQ(sent[0]->GetName(), c.page);
      EXPECT_EQ(sent[0]->GetArgumentList()->GetSize(), 0u);
    } else {
      EXPECT_TRUE(sent.empty()) << c.page;
    }
  }
}

// The product's set holds 7 delegates for the 8 names tried. Each name but "splitscreen" must be
// taken by exactly one delegate, and "splitscreen" by none.
TEST(PageDelegates, TheProductSetHoldsItsPagesButNotSplitScreen) {
  DelegateSet set;
  TovanaClientHandler::CreateProcessMessageDelegates(set);
  ASSERT_EQ(set.size(), 7u);
  const std::string unknown_id = R"({"id": "noSuchRequest"})";
  for (const char* name :
       {"main", "privacy", "HostControl", "localmedia", "setting", "guide", "splitscreen", "mediastreaming"}) {
    int takers = 0;
    for (const auto& delegate : set)
      takers += delegate->OnProcessMessageReceived(nullptr, nullptr, PID_RENDERER, PageMessage(name, unknown_id));
    EXPECT_EQ(takers, std::string(name) != "splitscreen" ? 1 : 0) << name;
  }
}

// Delegates of the walk tests: each takes one name with a fixed answer and
// notes every call in a shared log.
std::vector<std::string>* g_calls = nullptr;

// Logs its label on every call, whatever the name, and takes a message only when the name matches
// and answer_ is true.
class Recorder : public TovanaClientHandler::ProcessMessageDelegate {
 public:
  Recorder(std::string label, std::string name, bool answer)
      : label_(std::move(label)), name_(std::move(name)), answer_(answer) {}
  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler> handler, CefRefPtr<CefBrowser>, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (g_calls) g_calls->push_back(label_);
    // The handler's walk must pass itself to each delegate, so a null handler here fails the test.
    EXPECT_TRUE(handler) << "the handler comes with the call";
    return message->GetName() == name_ && answer_;
  }

 private:
  const std::string label_, name_;
  const bool answer_;
};

// Two delegates take "page" and one takes "other", so the walk test can see that the second taker
// of "page" is never asked once the first has taken it.
void TwoTakers(DelegateSet& set) {
  set.insert(new Recorder("a", "page", true));
  set.insert(new Recorder("b", "page", true));
  set.insert(new Recorder("c", "other", true));
}

// Points g_calls at this test's own log for each test and clears it afterwards, so a Recorder
// called outside a test logs nothing.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls = &calls_; }
  void TearDown() override { g_calls = nullptr; }
  std::vector<std::string> calls_;
};

TEST_F(HandlerTest, TheFirstDelegateThatTakesAMessageEndsTheWalk) {
  // The handler fills its delegate set through the function it is given, here TwoTakers.
  CefRefPtr<TovanaClientHandler> handler = new TovanaClientHandler(nullptr, "http://tests/main.html", &TwoTakers);
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/main.html");
  EXPECT_TRUE(handler->OnProcessMessageReceived(browser.get(), browser->GetMainFrame(), PID_RENDERER,
                                                PageMessage("page", "{}")));
  // The set is ordered by address, so "c", which takes no such message, may
  // be asked before a taker; nobody is asked after the first taker.
  ASSERT_FALSE(calls_.empty());
  // The log must end in a taker with only "c" before it. For example, [c, b] and [a] pass, while
  // [a, b] and [a, c] fail.
  EXPECT_TRUE(calls_.back() == "a" || calls_.back() == "b")
      << "a delegate after the one that took the message was asked: " << ::testing::PrintToString(calls_);
  for (size_t i = 0; i + 1 < calls_.size(); ++i)
    EXPECT_EQ(calls_[i], "c") << "a delegate after the one that took the message was asked: "
                              << ::testing::PrintToString(calls_);

  // The log is cleared so the second walk is counted on its own.
  calls_.clear();
  // Nobody takes it: every delegate was asked once, and the shell's handler
  // (which knows no such message) leaves it unhandled.
  EXPECT_FALSE(handler->OnProcessMessageReceived(browser.get(), browser->GetMainFrame(), PID_RENDERER,
                                                 PageMessage("mediastreaming", "{}")));
  // Equal sets plus a size of 3 mean each delegate was asked exactly once, in whatever order.
  EXPECT_EQ(std::set<std::string>(calls_.begin(), calls_.end()), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(calls_.size(), 3u);
}

// A bridge query (int 1, an unknown request text, false) is declined by every delegate, since none
// takes its name. It then reaches the shell's router, which must answer through the frame with a
// reply message.
TEST_F(HandlerTest, AQueryPassesTheDelegatesToTheShellsRouter) {
  CefRefPtr<TovanaClientHandler> handler = new TovanaClientHandler(nullptr, "http://tests/main.html", &TwoTakers);
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/main.html");
  handler->OnAfterCreated(browser.get());  // the shell makes its query router for the first browser
  CefRefPtr<CefProcessMessage> query = CefProcessMessage::Create(cef_bridge::kQueryMessage);
  query->GetArgumentList()->SetInt(0, 1);
  query->GetArgumentList()->SetString(1, "no handler knows this request");
  query->GetArgumentList()->SetBool(2, false);
  EXPECT_TRUE(handler->OnProcessMessageReceived(browser.get(), browser->GetMainFrame(), PID_RENDERER, query));
  // Each of the three delegates is asked once before the router.
  EXPECT_EQ(calls_.size(), 3u) << "each delegate declines the query first";
  bool answered = false;
  for (const auto& sent : browser->frame()->sent()) answered |= sent->GetName() == cef_bridge::kReplyMessage;
  EXPECT_TRUE(answered) << "the router answered the query";
  // Closing the browser pairs with OnAfterCreated above.
  handler->OnBeforeClose(browser.get());
}

// Messages from the "tests" host, over http or https, from the main frame or a frame of that host,
// reach the delegates. From another host's page, only its main frame's HostControl (in any case)
// reaches them. A "tests" frame inside a foreign page, look-alike hosts, a file URL and an empty
// URL reach nothing.
TEST_F(HandlerTest, PagesOfOtherOriginsReachOnlyHostControlFromTheirMainFrame) {
  auto all_pages = [](DelegateSet& set) {
    for (const char* name : {"main", "HostControl", "hostcontrol", "localmedia"})
      set.insert(new Recorder(name, name, true));
  };
  CefRefPtr<TovanaClientHandler> handler = new TovanaClientHandler(nullptr, "http://tests/main.html", all_pages);
  const struct {
    const char* page_url;   // what the browser shows
    const char* frame_url;  // the sending frame ("" for the main frame)
    const char* name;
    bool reaches;
  } cases[] = {
      {"http://tests/main.html", "", "main", true},
      {"https://tests/main.html", "", "localmedia", true},
      {"http://tests/main.html", "http://tests/inner.html", "main", true},
      {"http://tests/main.html", "http://192.0.2.1/ad.html", "main", false},
      {"http://tests/main.html", "http://192.0.2.1/ad.html", "HostControl", false},
      {"http://192.0.2.1/", "", "HostControl", true},
      {"http://192.0.2.1/", "", "hostcontrol", true},
      {"http://192.0.2.1/", "", "main", false},
      {"http://192.0.2.1/", "http://tests/main.html", "main", false},
      {"http://192.0.2.1/", "http://tests/main.html", "HostControl", false},
      {"http://tests.example/", "", "main", false},
      {"http://testsx/", "", "main", false},
      {"file:///tmp/tests/", "", "localmedia", false},
      {"", "", "main", false},
  };
  for (const auto& c : cases) {
    calls_.clear();
    CefRefPtr<FakeBrowser> browser = new FakeBrowser(c.page_url);
    // An empty frame_url sends from the browser's main frame; otherwise a separate FakeFrame with
    // that URL sends.
    CefRefPtr<CefFrame> frame =
        *c.frame_url ? CefRefPtr<CefFrame>(new FakeFrame(c.frame_url, false)) : browser->GetMainFrame();
    // The result is read from the log, not the return value, because a message that reaches no
    // delegate still goes on to the shell.
    handler->OnProcessMessageReceived(browser.get(), frame, PID_RENDERER, PageMessage(c.name, "{}"));
    EXPECT_EQ(!calls_.empty(), c.reaches)
        << c.name << " from " << (*c.frame_url ? c.frame_url : "the main frame") << " of " << c.page_url;
  }
}

}  // namespace
