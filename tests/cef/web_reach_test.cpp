// Real WebKit views under a private Xvfb reach the web as a browser does:
// pages of a loopback http server and of a loopback https server (whose
// certificate, from a test CA, the program's certificate handler accepts)
// load and run; http://tests/ still comes from the program with its page
// bridge, and the program's other https host from its scheme handler
// factory; an outside page loads scripts of both https hosts but cannot
// message the program.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "cef/cef_scheme.h"
#include "cef/cef_stream.h"
#include "cef/cef_task.h"
#include "web_peers.h"
#include "xvfb_display.h"

namespace {

using webpeers::QueryValue;

// Names the page's scheme, whether the page bridge let it message the
// program, and whether the scripts of https://tests/ and of the program's
// other https host ran before it.
const char kOutsidePage[] = R"(<!doctype html><title>loading</title>
<script src="https://tests/probe.js"></script>
<script src="https://own.example/own.js"></script>
<script>
var bridge = 'closed';
try { app.sendMessage('probe', []); bridge = 'open'; } catch (e) {}
document.title = 'outside ' + location.protocol + ' ' + bridge + ' ' + (window.probe || 'no-probe') + ' ' +
                 (window.own || 'no-own');
</script>
<p>outside</p>)";

class Client : public CefClient, public CefRequestHandler, public CefDisplayHandler, public CefLoadHandler {
 public:
  Client() : manager_(new CefResourceManager()) {
    manager_->AddContentProvider("http://tests/main.html",
                                 "<!doctype html><script>document.title = 'main ' + typeof app;</script>", "text/html",
                                 0, "");
    manager_->AddContentProvider("https://tests/probe.js", "window.probe = 'probe-of-https-tests';", "text/javascript",
                                 0, "");
  }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest> request) override {
    return manager_->HandleRequest(request);
  }
  // The test CA's certificates only, as a product handler accepts its
  // receiver's: the page's TLS reaches the web server itself.
  bool OnCertificateError(CefRefPtr<CefBrowser>, int cert_error, const std::string& url, CefRefPtr<CefSSLInfo> info,
                          CefRefPtr<CefCallback> callback) override {
    const std::string issuer =
        info->GetX509Certificate() ? info->GetX509Certificate()->GetIssuer()->GetDisplayName() : "";
    certificate_errors.push_back(url + " " + std::to_string(cert_error) + " " + issuer);
    if (cert_error != ERR_CERT_AUTHORITY_INVALID || issuer != "Tovana Test CA") return false;
    callback->Continue();
    return true;
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    messages.push_back(message->GetName());
    return true;
  }
  void OnTitleChange(CefRefPtr<CefBrowser>, const std::string& text) override { title = text; }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int, const std::string& text,
                   const std::string& url) override {
    load_errors.push_back(url + ": " + text);
  }

  std::string title;
  std::vector<std::string> certificate_errors, load_errors, messages;

 private:
  CefRefPtr<CefResourceManager> manager_;
};

// The program's other https host, as the scheme handlers of the
// application host answer it.
class OwnHostFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const std::string&,
                                       CefRefPtr<CefRequest> request) override {
    const std::string url = request->GetURL();
    std::string body, type = "text/javascript";
    if (url == "https://own.example/?action=callback") {
      body = "<!doctype html><script>document.title = 'own ' + location.href;</script>";
      type = "text/html";
    } else if (url == "https://own.example/own.js") {
      body = "window.own = 'own-script';";
    } else {
      return nullptr;
    }
    return new CefStreamResourceHandler(type, CefStreamReader::CreateForData(body.data(), body.size()));
  }
};

TEST(WebReach, OutsidePagesLoadBesideTheProgramsOwn) {
  webpeers::ProxyEnvironment environment;  // the machine's proxy settings do not count here
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  webpeers::WebPeers peers;
  ASSERT_TRUE(peers.Start());
  CefSettings settings;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  {
    CefRefPtr<OwnHostFactory> own = new OwnHostFactory();
    EXPECT_FALSE(CefRegisterSchemeHandlerFactory("https", "", own.get())) << "https is the program's for a host only";
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("https", "own.example", own.get()));
    CefRefPtr<Client> client = new Client();
    const std::string page = "/html?text=" + QueryValue(kOutsidePage);
    const struct {
      std::string url, title;
    } cases[] = {
        {"http://tests/main.html", "main object"},
        {peers.HttpUrl(page), "outside http: closed probe-of-https-tests own-script"},
        {peers.HttpsUrl(page), "outside https: closed probe-of-https-tests own-script"},
        {"https://own.example/?action=callback", "own https://own.example/?action=callback"},
    };
    CefRefPtr<CefBrowser> browser =
        CefBrowserHost::CreateBrowserSync(CefWindowInfo(), client.get(), "about:blank", CefBrowserSettings());
    ASSERT_TRUE(browser);
    for (const auto& c : cases) {
      client->title.clear();
      browser->GetMainFrame()->LoadURL(c.url);
      // The page's script names it before its load has ended, and the next
      // case's load would cancel the rest of this one: the wait is for both.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while ((client->title != c.title || browser->IsLoading()) && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
      EXPECT_EQ(client->title, c.title) << c.url;
      EXPECT_FALSE(browser->IsLoading()) << c.url;
    }
    for (const std::string& e : client->load_errors) ADD_FAILURE() << "load error " << e;
    for (const std::string& name : client->messages) ADD_FAILURE() << name << " reached the program";
    // The https page's own certificate reached the browser, and only it.
    ASSERT_EQ(client->certificate_errors.size(), 1u);
    EXPECT_NE(client->certificate_errors[0].find(peers.https.Address()), std::string::npos)
        << client->certificate_errors[0];
    browser->GetHost()->CloseBrowser(true);
  }
  CefShutdown();
}

}  // namespace
