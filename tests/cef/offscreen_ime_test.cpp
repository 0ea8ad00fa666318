// The input method of a browser drawn off-screen, under a private Xvfb: a
// composition set through the host shows in a real page's focused input as
// a composition (its events and its text), a commit leaves the committed
// text, a cancel leaves none, and while composing the render handler hears
// the composition's range with one rectangle per character at the caret.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "gtk_test_util.h"
#include "web_view_script.h"
#include "xvfb_display.h"

namespace {

const int kWidth = 320, kHeight = 120;

// The input keeps "ab" before the caret; the page notes every composition
// event with its data, and every input event's type.
const char kPage[] = R"(<!doctype html><html><body style="margin:0">
<input id="field" value="ab" style="position:absolute;left:20px;top:30px;width:200px;font:16px monospace">
<script>
var seen = [];
var field = document.getElementById('field');
['compositionstart', 'compositionupdate', 'compositionend'].forEach(function (type) {
  field.addEventListener(type, function (e) { seen.push(type + ':' + e.data); });
});
field.focus();
field.setSelectionRange(2, 2);
</script></body></html>)";

class Client : public CefClient, public CefRenderHandler {
 public:
  struct Range {
    CefRange range;
    RectList bounds;
  };
  std::vector<Range> ranges;
  bool painted = false;

  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = {0, 0, kWidth, kHeight}; }
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&, const void*, int, int) override {
    painted = true;
  }
  void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser>, const CefRange& range, const RectList& bounds) override {
    ranges.push_back({range, bounds});
  }
};

CefCompositionUnderline Underline(int from, int to, int thick) {
  CefCompositionUnderline u;
  u.range = {from, to};
  u.color = 0xFF000000;
  u.thick = thick;
  return u;
}

class OffscreenIme : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    CefSettings settings;
    settings.web_extensions_path = TOVANA_WEBEXT_DIR;
    settings.windowless_rendering_enabled = true;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
    client_ = new Client();
    CefWindowInfo info;
    info.SetAsWindowless(nullptr);
    browser_ = CefBrowserHost::CreateBrowserSync(info, client_.get(), "about:blank", CefBrowserSettings());
    ASSERT_TRUE(browser_);
    browser_->GetMainFrame()->LoadString(kPage, "http://tests/ime.html");
    ASSERT_TRUE(testsupport::RunMainContextUntil([&] { return Eval("typeof seen") == "object" && client_->painted; }));
    browser_->GetHost()->SetFocus(true);
    ASSERT_TRUE(testsupport::RunMainContextUntil([&] { return Eval("document.activeElement.id") == "field"; }));
  }
  void TearDown() override {
    if (browser_) browser_->GetHost()->CloseBrowser(true);
    browser_ = nullptr;
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    client_ = nullptr;
    CefShutdown();
  }

  std::string Eval(const std::string& script) {
    GtkWidget* view = browser_ ? browser_->GetHost()->GetViewHandle() : nullptr;
    return view ? testsupport::EvaluateInView(WEBKIT_WEB_VIEW(view), script) : std::string();
  }
  // The page's composition events so far, and the field's value.
  std::string Seen() { return Eval("seen.join(' ')"); }
  std::string Value() { return Eval("field.value"); }
  bool WaitFor(const std::function<bool()>& done) { return testsupport::RunMainContextUntil(done); }

  testsupport::XvfbDisplay display_{kWidth * 2, kHeight * 2};
  CefRefPtr<Client> client_;
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(OffscreenIme, ACompositionShowsInTheFieldAndItsCommitStays) {
  CefRefPtr<CefBrowserHost> host = browser_->GetHost();
  host->ImeSetComposition("k", {Underline(0, 1, 0)}, CefRange::InvalidRange(), {1, 1});
  ASSERT_TRUE(WaitFor([&] { return Value() == "abk"; })) << Value() << " / " << Seen();
  host->ImeSetComposition("かな", {Underline(0, 2, 1)}, CefRange::InvalidRange(), {2, 2});
  ASSERT_TRUE(WaitFor([&] { return Value() == "abかな"; })) << Value() << " / " << Seen();
  // The handler hears where the composition is: two characters after "ab".
  ASSERT_TRUE(WaitFor([&] {
    return !client_->ranges.empty() && client_->ranges.back().range == CefRange{2, 4} &&
           client_->ranges.back().bounds.size() == 2;
  })) << (client_->ranges.empty() ? std::string("no range")
                                  : std::to_string(client_->ranges.back().range.from) + "," +
                                        std::to_string(client_->ranges.back().range.to));
  const CefRect caret = client_->ranges.back().bounds[0];
  // The caret sits after the composition, inside the field.
  EXPECT_GT(caret.x, 20 + 16) << caret.x;
  EXPECT_LT(caret.x, 220);
  EXPECT_GE(caret.y, 28);
  EXPECT_LE(caret.y, 60);
  EXPECT_GT(caret.height, 0);

  host->ImeCommitText("仮名", CefRange::InvalidRange(), 0);
  ASSERT_TRUE(WaitFor([&] { return Seen().find("compositionend") != std::string::npos; })) << Seen();
  EXPECT_EQ(Value(), "ab仮名");
  EXPECT_EQ(Seen(), "compositionstart: compositionupdate:k compositionupdate:かな compositionend:仮名");
  EXPECT_EQ(Eval("field.selectionStart"), "4");
}

TEST_F(OffscreenIme, ACancelledCompositionLeavesNoText) {
  CefRefPtr<CefBrowserHost> host = browser_->GetHost();
  host->ImeSetComposition("xyz", {Underline(0, 3, 1)}, CefRange::InvalidRange(), {3, 3});
  ASSERT_TRUE(WaitFor([&] { return Value() == "abxyz"; })) << Value() << " / " << Seen();
  host->ImeCancelComposition();
  ASSERT_TRUE(WaitFor([&] { return Seen().find("compositionend") != std::string::npos; })) << Seen();
  EXPECT_EQ(Value(), "ab");
  EXPECT_EQ(Seen(), "compositionstart: compositionupdate:xyz compositionend:");
}

TEST_F(OffscreenIme, FinishingKeepsTheCompositionAsItStands) {
  CefRefPtr<CefBrowserHost> host = browser_->GetHost();
  host->ImeSetComposition("né", {Underline(0, 2, 0)}, CefRange::InvalidRange(), {2, 2});
  ASSERT_TRUE(WaitFor([&] { return Value() == "abné"; })) << Value() << " / " << Seen();
  host->ImeFinishComposingText(false);
  ASSERT_TRUE(WaitFor([&] { return Seen().find("compositionend") != std::string::npos; })) << Seen();
  EXPECT_EQ(Value(), "abné");
  EXPECT_EQ(Seen(), "compositionstart: compositionupdate:né compositionend:né");
  // Text committed with no composition goes in as typed.
  host->ImeCommitText("!", CefRange::InvalidRange(), 0);
  EXPECT_TRUE(WaitFor([&] { return Value() == "abné!"; })) << Value();
}

TEST_F(OffscreenIme, TheHandlerHearsWhenThePageEndsTheComposition) {
  CefRefPtr<CefBrowserHost> host = browser_->GetHost();
  host->ImeSetComposition("xyz", {Underline(0, 3, 1)}, CefRange::InvalidRange(), {3, 3});
  ASSERT_TRUE(WaitFor([&] { return !client_->ranges.empty() && client_->ranges.back().range == CefRange{2, 5}; }));
  // The field loses the focus: the composition ends keeping its text, and
  // the window's input method is to drop its own.
  Eval("field.blur()");
  ASSERT_TRUE(WaitFor([&] { return client_->ranges.back().range == CefRange::InvalidRange(); }));
  EXPECT_TRUE(client_->ranges.back().bounds.empty());
  EXPECT_TRUE(WaitFor([&] { return Value() == "abxyz"; })) << Value();
  // A composition after it is a new one, where the caret is now.
  Eval("field.focus(); field.setSelectionRange(0, 0)");
  host->ImeSetComposition("q", {Underline(0, 1, 0)}, CefRange::InvalidRange(), {1, 1});
  EXPECT_TRUE(WaitFor([&] {
    return Value() == "qabxyz" && client_->ranges.back().range == CefRange{0, 1};
  })) << Value()
      << " / " << Seen();
  const std::string seen = Seen();
  EXPECT_EQ(seen.substr(seen.rfind("compositionstart")), "compositionstart: compositionupdate:q") << seen;
}

}  // namespace
