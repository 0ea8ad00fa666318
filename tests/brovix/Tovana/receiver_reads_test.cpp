// The main page's listener lets the program's pages read the connected
// receiver's web root (a loopback web service that sends no CORS headers),
// as a real WebKit page of http://tests/ under a private Xvfb finds: not
// before a receiver connects, while it is connected, and no longer once the
// connection ends, whether the receiver ends it or the user does.
#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "brovix/Tovana/pages/MainPage.h"
#include "cef/cef_app.h"
#include "cef/cef_resource_manager.h"
#include "core/Preferences.h"
#include "fake_browser.h"
#include "gtk_test_util.h"
#include "main_window_context.h"
#include "route_peer.h"
#include "web_view_script.h"
#include "xvfb_display.h"

namespace {

// Serves the page of http://tests/ the reads are made from.
class PageClient : public CefClient, public CefRequestHandler, public CefLoadHandler {
 public:
  PageClient() : manager_(new CefResourceManager()) {
    manager_->AddContentProvider("http://tests/main.html", "<!doctype html><title>main</title>", "text/html", 0, "");
  }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest> request) override {
    return manager_->HandleRequest(request);
  }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int) override { loaded = true; }

  bool loaded = false;

 private:
  CefRefPtr<CefResourceManager> manager_;
};

TEST(ReceiverReads, TheProgramsPagesReadTheConnectedReceiversWebRoot) {
  // The desktop's settings store would start a session bus on the test's
  // display, which ends the process when the display goes.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  Preferences::GetInstance()->SetUtf8(false, L"TOVANA_PREFER.GA_FOR_APP", "0");
  hosttest::RoutePeer receiver_web;
  ASSERT_TRUE(receiver_web.Start());
  receiver_web.SetRoutes(R"({"/index.txt": {"type": "text/plain", "body": "receiver-root"}})");
  const std::string resource = receiver_web.Url("/index.txt");
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  CefSettings settings;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  {
    // The page's messages go to a main browser that records them.
    tovanatest::ParkedLoop loop;
    CefRefPtr<tovanatest::FakeBrowser> main_browser = new tovanatest::FakeBrowser("http://tests/main.html");
    tovanatest::Context context(main_browser.get());
    CefRefPtr<main::ProcessMessageDelegate> page = new main::ProcessMessageDelegate();

    CefRefPtr<PageClient> client = new PageClient();
    CefRefPtr<CefBrowser> browser = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), client.get(),
                                                                      "http://tests/main.html", CefBrowserSettings());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(testsupport::RunMainContextUntil([&] { return client->loaded; }));
    WebKitWebView* view = WEBKIT_WEB_VIEW(browser->GetHost()->GetViewHandle());
    auto connect = [&] {
      auto receiver = std::make_shared<ProjectorInfo>();
      receiver->m_ip = 0x7F000001;  // 127.0.0.1
      receiver->m_hostname = "room1";
      page->listener().OnConnected(receiver);
    };

    EXPECT_EQ(testsupport::FetchInView(view, resource), "blocked") << "no receiver connected";
    connect();
    EXPECT_EQ(testsupport::FetchInView(view, resource), "receiver-root");
    page->listener().OnDisconnect("disconnect");
    EXPECT_EQ(testsupport::FetchInView(view, resource), "blocked") << "after the receiver ended the connection";

    connect();
    EXPECT_EQ(testsupport::FetchInView(view, resource), "receiver-root");
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("main");
    message->GetArgumentList()->SetString(0, R"({"id": "disconnect"})");
    ASSERT_TRUE(page->OnProcessMessageReceived(nullptr, main_browser.get(), PID_RENDERER, message));
    EXPECT_EQ(testsupport::FetchInView(view, resource), "blocked") << "after the user ended the connection";

    browser->GetHost()->CloseBrowser(true);
    page = nullptr;
  }
  CefShutdown();
}

}  // namespace
