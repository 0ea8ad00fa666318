// A custom scheme named by the application reaches WebKit: a page at a
// "tovana://" address loads from the factory registered for it, with its
// scripts, and an address the factory does not know fails to load.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "cef/cef_scheme.h"
#include "cef/cef_stream.h"
#include "cef/cef_task.h"
#include "xvfb_display.h"

namespace {

const char kPage[] = R"(<!doctype html><title>loading</title>
<script src="tovana://app/script.js"></script>
<script>var outcome = 'served:' + window.fromScript;</script>
<script src="tovana://app/missing.js" onerror="outcome += ':missing'"></script>
<script>window.onload = function() { document.title = outcome; };</script>)";

class App : public CefApp {
 public:
  void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override {
    EXPECT_TRUE(registrar->AddCustomScheme("tovana", CEF_SCHEME_OPTION_STANDARD));
    EXPECT_FALSE(registrar->AddCustomScheme("Tovana", 0)) << "a scheme is registered once";
    EXPECT_FALSE(registrar->AddCustomScheme("https", 0)) << "WebKit keeps https for itself";
  }
};

class Factory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, const std::string& scheme,
                                       CefRefPtr<CefRequest> request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_TRUE(CefCurrentlyOn(TID_IO)) << "factories answer on the IO thread";
    EXPECT_EQ(scheme, "tovana");
    seen_.insert(request->GetURL());
    if (browser) with_browser_ = true;
    const std::string url = request->GetURL();
    std::string body, type;
    if (url == "tovana://app/page.html") {
      body = kPage;
      type = "text/html";
    } else if (url == "tovana://app/script.js") {
      body = "window.fromScript = 42;";
      type = "application/javascript";
    } else {
      return nullptr;
    }
    return new CefStreamResourceHandler(type, CefStreamReader::CreateForData(body.data(), body.size()));
  }
  std::set<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  bool with_browser() {
    std::lock_guard<std::mutex> lock(mutex_);
    return with_browser_;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> seen_;
  bool with_browser_ = false;
};

class Client : public CefClient, public CefDisplayHandler, public CefLoadHandler {
 public:
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  void OnTitleChange(CefRefPtr<CefBrowser>, const std::string& title) override {
    if (title.rfind("served", 0) != 0) return;
    this->title = title;
    if (!failed_url.empty()) CefQuitMessageLoop();
  }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int, const std::string&,
                   const std::string& url) override {
    failed_url = url;
    if (!title.empty()) CefQuitMessageLoop();
  }
  std::string title, failed_url;
};

TEST(CustomScheme, PagesLoadFromTheRegisteredFactory) {
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  EXPECT_FALSE(CefRegisterSchemeHandlerFactory("tovana", "", new Factory())) << "no layer yet";
  CefSettings settings;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  CefRefPtr<App> app = new App();
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, app.get(), nullptr));
  {
    CefRefPtr<Factory> factory = new Factory();
    EXPECT_FALSE(CefRegisterSchemeHandlerFactory("other", "", factory.get())) << "not a registered scheme";
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("tovana", "app", factory.get()));
    CefRefPtr<Client> client = new Client();
    CefRefPtr<CefBrowser> page = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), client.get(),
                                                                   "tovana://app/page.html", CefBrowserSettings());
    CefRefPtr<CefBrowser> elsewhere = CefBrowserHost::CreateBrowserSync(
        CefWindowInfo(), client.get(), "tovana://nobody/page.html", CefBrowserSettings());
    ASSERT_TRUE(page && elsewhere);
    CefPostDelayedTask(TID_UI, CefCreateClosureTask([] { CefQuitMessageLoop(); }), 60000);
    CefRunMessageLoop();

    EXPECT_EQ(client->title, "served:42:missing") << "the page, its script, and the failed one";
    EXPECT_EQ(client->failed_url, "tovana://nobody/page.html") << "a host without a factory fails";
    const std::set<std::string> seen = factory->seen();
    EXPECT_TRUE(seen.count("tovana://app/page.html") && seen.count("tovana://app/script.js") &&
                seen.count("tovana://app/missing.js"));
    EXPECT_FALSE(seen.count("tovana://nobody/page.html")) << "the factory of another host was asked";
    EXPECT_TRUE(factory->with_browser()) << "the factory learns the browser";
    EXPECT_TRUE(CefClearSchemeHandlerFactories());
  }
  CefShutdown();
}

}  // namespace
