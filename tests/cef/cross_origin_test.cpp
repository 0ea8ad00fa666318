// Cross-origin allowances: which hosts an entry opens to which origin, and
// in real WebKit views under a private Xvfb, through the program's proxy: a
// page of http://tests/ reads a loopback server that sends no CORS headers
// once an entry allows it, and no longer once the entry goes; a page of
// another site in the same view never does, whether it replaced the page or
// is framed by it.
#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "cef/cef_internal.h"
#include "cef/cef_origin_whitelist.h"
#include "gtk_test_util.h"
#include "web_peers.h"
#include "web_view_script.h"
#include "xvfb_display.h"

namespace {

using webpeers::QueryValue;

// A page of another site: it reads `target` as soon as it runs, and names
// what it read in its title and to the page that frames it.
std::string OutsidePage(const std::string& target) {
  return "<!doctype html><title>loading</title><script>fetch('" + target +
         "', {cache: 'no-store'}).then(r => r.text(), () => 'blocked').then(t => {"
         " document.title = 'outside ' + t; if (parent !== window) parent.postMessage(t, '*'); });</script>";
}

class Client : public CefClient, public CefDisplayHandler, public CefRequestHandler {
 public:
  explicit Client(const std::string& framed_url) : manager_(new CefResourceManager()) {
    manager_->AddContentProvider("http://tests/main.html", "<!doctype html><title>main</title>", "text/html", 0, "");
    manager_->AddContentProvider("http://tests/framed.html",
                                 "<!doctype html><title>framing</title><script>"
                                 "onmessage = e => { document.title = 'framed ' + e.data; };</script>"
                                 "<iframe src=\"" +
                                     framed_url + "\"></iframe>",
                                 "text/html", 0, "");
  }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest> request) override {
    return manager_->HandleRequest(request);
  }
  void OnTitleChange(CefRefPtr<CefBrowser>, const std::string& text) override { title = text; }

  std::string title;

 private:
  CefRefPtr<CefResourceManager> manager_;
};

TEST(CrossOrigin, EntriesNameAnOriginAndAHost) {
  // Each entry alone, and the hosts whose answers pages of http://tests/
  // (and of no other origin) may then read.
  const struct {
    const char *source, *protocol, *domain;
    bool subdomains, added;
    std::vector<std::string> readable, unreadable;
  } cases[] = {
      {"http://tests/", "http", "192.168.1.5", false, true, {"192.168.1.5"}, {"192.168.1.50", "x.192.168.1.5"}},
      {"HTTP://Tests",
       "HTTP",
       "Maker.Example",
       true,
       true,
       {"maker.example", "a.B.maker.example"},
       {"evilmaker.example", "maker.example.evil", "example"}},
      {"http://tests/", "http", "maker.example", false, true, {"maker.example"}, {"www.maker.example"}},
      // What the proxy cannot grant, and what names no host.
      {"http://tests/", "https", "192.168.1.5", false, false, {}, {"192.168.1.5"}},
      {"http://tests/", "http", "", false, false, {}, {""}},
      {"http://tests/", "http", "*", true, false, {}, {"a.example"}},
      {"http://tests/", "http", "1.2.3.4/x", false, false, {}, {"1.2.3.4"}},
      {"http://tests/", "http", "1.2.3.4:80", false, false, {}, {"1.2.3.4"}},
      {"http://tests/", "http", "a..example", false, false, {}, {"a..example"}},
      {"http://tests/", "http", "a.example\r\nX: y", false, false, {}, {"a.example"}},
      {"tests", "http", "a.example", false, false, {}, {"a.example"}},
      {"http://tests/main.html", "http", "a.example", false, false, {}, {"a.example"}},
      {"about:blank", "http", "a.example", false, false, {}, {"a.example"}},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.source) + " " + c.protocol + " " + c.domain;
    EXPECT_EQ(CefAddCrossOriginWhitelistEntry(c.source, c.protocol, c.domain, c.subdomains), c.added) << label;
    for (const std::string& host : c.readable) {
      EXPECT_TRUE(cef_internal::CrossOriginAllowed("http://tests", "http", host)) << label << ": " << host;
      EXPECT_FALSE(cef_internal::CrossOriginAllowed("http://tests:8080", "http", host)) << label << ": " << host;
      EXPECT_FALSE(cef_internal::CrossOriginAllowed("null", "http", host)) << label << ": " << host;
      EXPECT_FALSE(cef_internal::CrossOriginAllowed("http://tests", "https", host)) << label << ": " << host;
    }
    for (const std::string& host : c.unreadable)
      EXPECT_FALSE(cef_internal::CrossOriginAllowed("http://tests", "http", host)) << label << ": " << host;
    EXPECT_EQ(CefRemoveCrossOriginWhitelistEntry(c.source, c.protocol, c.domain, c.subdomains), c.added) << label;
    for (const std::string& host : c.readable)
      EXPECT_FALSE(cef_internal::CrossOriginAllowed("http://tests", "http", host)) << label << " removed: " << host;
  }
}

TEST(CrossOrigin, OnlyPagesOfTheSourceOriginReadTheTarget) {
  webpeers::ProxyEnvironment environment;  // the machine's proxy settings do not count here
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  // The target (a receiver's web root) and another site, both on 127.0.0.1.
  webpeers::Peer receiver, other_site;
  ASSERT_TRUE(receiver.Start("http_peer.py", {}));
  ASSERT_TRUE(other_site.Start("http_peer.py", {}));
  const std::string target = "http://" + receiver.Address() + "/html?text=receiver-root";
  const std::string outside = "http://" + other_site.Address() + "/html?text=" + QueryValue(OutsidePage(target));
  CefSettings settings;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  {
    CefRefPtr<Client> client = new Client(outside);
    CefRefPtr<CefBrowser> browser =
        CefBrowserHost::CreateBrowserSync(CefWindowInfo(), client.get(), "about:blank", CefBrowserSettings());
    ASSERT_TRUE(browser);
    WebKitWebView* view = WEBKIT_WEB_VIEW(browser->GetHost()->GetViewHandle());
    // Loads the page and waits for a title that starts with `shown`.
    auto show = [&](const std::string& url, const std::string& shown) {
      client->title.clear();
      browser->GetMainFrame()->LoadURL(url);
      EXPECT_TRUE(testsupport::RunMainContextUntil([&] { return client->title.rfind(shown, 0) == 0; }))
          << url << " shows " << client->title;
    };

    show("http://tests/main.html", "main");
    EXPECT_EQ(testsupport::FetchInView(view, target), "blocked") << "no entry yet";
    ASSERT_TRUE(CefAddCrossOriginWhitelistEntry("http://tests/", "http", "127.0.0.1", false));
    EXPECT_EQ(testsupport::FetchInView(view, target), "receiver-root");
    // A request that needs a preflight (which the target would refuse), with
    // an interim answer before the final one.
    EXPECT_EQ(testsupport::FetchInView(view, "http://" + receiver.Address() + "/interim",
                                       R"({"method": "PUT", "headers": {"X-Probe": "1"}, "body": "x"})"),
              "final");

    // Another site in the same view, from its first script on and later.
    show(outside, "outside ");
    EXPECT_EQ(client->title, "outside blocked");
    EXPECT_EQ(testsupport::FetchInView(view, target), "blocked");
    show("http://tests/main.html", "main");
    EXPECT_EQ(testsupport::FetchInView(view, target), "receiver-root") << "the program's page again";
    // ... or framed by a page of the program.
    show("http://tests/framed.html", "framed ");
    EXPECT_EQ(client->title, "framed blocked");

    show("http://tests/main.html", "main");
    ASSERT_TRUE(CefRemoveCrossOriginWhitelistEntry("http://tests/", "http", "127.0.0.1", false));
    EXPECT_EQ(testsupport::FetchInView(view, target), "blocked") << "the entry is gone";
    browser->GetHost()->CloseBrowser(true);
  }
  CefShutdown();
}

}  // namespace
