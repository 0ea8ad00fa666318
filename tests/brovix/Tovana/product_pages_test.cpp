// Real pages under a private Xvfb, with the product's client handler: a page
// of another origin reaches the page delegates with its HostControl message
// and nothing else, one of our own origin with every page message.
//
// The page of another origin makes the local proxy look its host up, so the
// test runs in a private network namespace: the lookup stays on the machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brovix/Tovana/TovanaClientHandler.h"
#include "cef/cef_app.h"
#include "cef/cef_task.h"
#include "private_network.h"
#include "xvfb_display.h"

namespace {

struct Arrival {
  std::string page_url, name;
};
std::vector<Arrival>* g_arrivals = nullptr;
int g_host_control_left = 0;

// Takes "main" and "HostControl" and notes from which page they came.
class Recorder : public TovanaClientHandler::ProcessMessageDelegate {
 public:
  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>, CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    const std::string& name = message->GetName();
    if (name != "main" && name != "HostControl") return false;
    g_arrivals->push_back({browser->GetMainFrame()->GetURL(), name});
    if (name == "HostControl" && --g_host_control_left == 0) CefQuitMessageLoop();
    return true;
  }
};

void OneRecorder(TovanaClientHandler::ProcessMessageDelegateSet& set) { set.insert(new Recorder()); }

// Tries "main" first (which a page of another origin may not send), then
// "HostControl": once that arrives, an earlier message would have too.
const char kPage[] = R"(<!doctype html><script>
try { app.sendMessage('main', ['{"id": "loadend"}']); } catch (e) {}
app.sendMessage('HostControl', ['{"id": "CheckAutoMirror"}']);
</script>)";

TEST(ProductPages, OtherOriginsReachTheDelegatesWithHostControlOnly) {
  if (!testsupport::InPrivateNetwork()) return;
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  CefSettings settings;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  settings.open_page_messages = {"HostControl"};
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  std::vector<Arrival> arrivals;
  g_arrivals = &arrivals;
  g_host_control_left = 2;
  {
    CefRefPtr<TovanaClientHandler> handler = new TovanaClientHandler(nullptr, "about:blank", &OneRecorder);
    std::vector<CefRefPtr<CefBrowser>> browsers;
    for (const char* url : {"http://other.test/page.html", "http://tests/page.html"}) {
      browsers.push_back(
          CefBrowserHost::CreateBrowserSync(CefWindowInfo(), handler.get(), "about:blank", CefBrowserSettings()));
      ASSERT_TRUE(browsers.back());
      browsers.back()->GetMainFrame()->LoadString(kPage, url);
    }
    CefPostDelayedTask(TID_UI, CefCreateClosureTask([] { CefQuitMessageLoop(); }), 150000);
    CefRunMessageLoop();
    for (const auto& browser : browsers) browser->GetHost()->CloseBrowser(true);
  }
  CefShutdown();
  g_arrivals = nullptr;

  std::vector<std::string> from_other, from_own;
  for (const Arrival& a : arrivals)
    (a.page_url.find("other.test") != std::string::npos ? from_other : from_own).push_back(a.name);
  EXPECT_EQ(from_other, std::vector<std::string>{"HostControl"});
  EXPECT_EQ(from_own, (std::vector<std::string>{"main", "HostControl"}));
}

}  // namespace
