// Who a site is and who the user is to it, through the layer to a client,
// with real pages under a private Xvfb and loopback servers: the icon a page
// names reaches the client by its URL and as a picture; a secure site that
// asks for a client certificate gets the one the client picks from the
// store's folder, and none when the client refuses or lets the choice go.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "gtk_test_util.h"
#include "test_support.h"
#include "web_peers.h"
#include "xvfb_display.h"

namespace {

using testsupport::RunMainContextUntil;

std::string Escaped(const std::string& text) {
  gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

// What the client picks when a site asks for a certificate.
enum class Pick { kByName, kNone, kNoAnswer, kDefault };

class Client : public CefClient, public CefDisplayHandler, public CefLoadHandler, public CefRequestHandler {
 public:
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  void OnTitleChange(CefRefPtr<CefBrowser>, const std::string& text) override { title = text; }
  void OnFaviconURLChange(CefRefPtr<CefBrowser>, const std::vector<std::string>& urls) override {
    icons.insert(icons.end(), urls.begin(), urls.end());
  }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int, const std::string&,
                   const std::string& url) override {
    errors.push_back(url);
  }
  bool OnSelectClientCertificate(CefRefPtr<CefBrowser>, bool is_proxy, const std::string& host, int port,
                                 const std::vector<CefRefPtr<CefX509Certificate>>& certificates,
                                 CefRefPtr<CefSelectClientCertificateCallback> callback) override {
    std::string names;
    for (const auto& c : certificates) names += c->GetSubject()->GetDisplayName() + ";";
    asked.push_back((is_proxy ? "proxy " : "") + host + ":" + std::to_string(port) + " " + names);
    switch (pick) {
      case Pick::kByName:
        for (const auto& c : certificates)
          if (c->GetSubject()->GetDisplayName() == wanted) callback->Select(c);
        return true;
      case Pick::kNone:
        callback->Select(nullptr);
        return true;
      case Pick::kNoAnswer:
        return true;
      case Pick::kDefault:
        return false;
    }
    return false;
  }

  std::string title;
  std::vector<std::string> icons, errors, asked;
  Pick pick = Pick::kDefault;
  std::string wanted;
};

class ImageWaiter : public CefDownloadImageCallback {
 public:
  void OnDownloadImageFinished(const std::string& url, int, CefRefPtr<CefImage> got) override {
    done = true;
    image = got;
    image_url = url;
  }
  bool done = false;
  CefRefPtr<CefImage> image;
  std::string image_url;
};

class SiteIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    ASSERT_TRUE(peers_.Start());
  }
  void Start(const std::string& certificates_folder) {
    CefSettings settings;
    settings.web_extensions_path = TOVANA_WEBEXT_DIR;
    settings.cache_path = dir_.File("cache");
    settings.client_certificates_path = certificates_folder;
    // The servers' own certificates come from the test CA.
    settings.ignore_certificate_errors = true;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
    started_ = true;
    client_ = new Client();
    browser_ = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), client_.get(), "about:blank", CefBrowserSettings());
    ASSERT_TRUE(browser_);
  }
  void TearDown() override {
    if (browser_) browser_->GetHost()->CloseBrowser(true);
    browser_ = nullptr;
    if (started_) CefShutdown();
  }
  // Loads the page and waits until it has the title, or failed.
  bool Load(const std::string& url, const std::string& title) {
    client_->title.clear();
    const size_t errors = client_->errors.size();
    browser_->GetMainFrame()->LoadURL(url);
    return RunMainContextUntil([&] { return client_->title == title || client_->errors.size() > errors; }) &&
           client_->title == title;
  }

  webpeers::ProxyEnvironment environment_;
  testsupport::XvfbDisplay display_;
  testsupport::TempDir dir_;
  webpeers::WebPeers peers_;
  bool started_ = false;
  CefRefPtr<Client> client_;
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(SiteIdentity, ThePagesIconReachesTheClientByItsUrlAndAsAPicture) {
  Start("");
  // A page naming no icon, on a server without /favicon.ico, gives none; the
  // next page's own icon is the only one heard.
  ASSERT_TRUE(Load(peers_.HttpUrl("/html?text=" + Escaped("<title>plain</title>")), "plain"));
  const std::string icon = peers_.HttpUrl("/png?size=32&rgb=ff0000");
  ASSERT_TRUE(Load(peers_.HttpUrl("/html?text=" + Escaped("<link rel=\"icon\" href=\"/png?size=32&rgb=ff0000\">"
                                                          "<title>with icon</title>")),
                   "with icon"));
  ASSERT_TRUE(RunMainContextUntil([&] { return !client_->icons.empty(); }));
  EXPECT_EQ(client_->icons, std::vector<std::string>{icon});

  const struct {
    std::string url;
    bool is_favicon;
    uint32_t max_size;
    int side;  // 0: no image
  } cases[] = {
      {icon, true, 16, 16},
      {icon, true, 0, 32},
      {icon, false, 16, 0},                                     // not asked as the page's icon
      {peers_.HttpUrl("/png?size=8&rgb=00ff00"), true, 16, 0},  // not the page's icon
  };
  for (const auto& c : cases) {
    CefRefPtr<ImageWaiter> waiter = new ImageWaiter();
    browser_->GetHost()->DownloadImage(c.url, c.is_favicon, c.max_size, false, waiter.get());
    ASSERT_TRUE(RunMainContextUntil([&] { return waiter->done; })) << c.url;
    EXPECT_EQ(waiter->image_url, c.url);
    if (c.side == 0) {
      EXPECT_FALSE(waiter->image) << c.url << " " << c.is_favicon;
      continue;
    }
    ASSERT_TRUE(waiter->image) << c.url << " " << c.max_size;
    EXPECT_EQ(waiter->image->GetWidth(), c.side);
    EXPECT_EQ(waiter->image->GetHeight(), c.side);
    GdkPixbuf* pixbuf = waiter->image->GetPixbuf(1.0f, nullptr, nullptr, nullptr);
    ASSERT_TRUE(pixbuf);
    const guchar* pixel = gdk_pixbuf_get_pixels(pixbuf) + (c.side / 2) * gdk_pixbuf_get_rowstride(pixbuf);
    EXPECT_GT(pixel[0], 240) << "red";
    EXPECT_LT(pixel[1], 15) << "green";
    EXPECT_LT(pixel[2], 15) << "blue";
    g_object_unref(pixbuf);
  }
}

TEST_F(SiteIdentity, ASiteAskingForACertificateGetsTheOneTheClientPicks) {
  // The store: two usable identities, and two files it must leave out.
  const std::string store = dir_.File("certificates");
  ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
  ASSERT_TRUE(peers_.MakeClientIdentity("Test User", store + "/b-user.pem"));
  ASSERT_TRUE(peers_.MakeClientIdentity("Second User", store + "/a-second.pem"));
  ASSERT_TRUE(peers_.MakeClientIdentity("Open User", store + "/c-open.pem"));
  ASSERT_EQ(chmod((store + "/c-open.pem").c_str(), 0644), 0);
  const std::string with_key = testsupport::ReadFile(store + "/a-second.pem");
  testsupport::WriteFile(store + "/d-no-key.pem", with_key.substr(0, with_key.find("-----BEGIN PRIVATE KEY")));
  ASSERT_EQ(chmod((store + "/d-no-key.pem").c_str(), 0600), 0);
  Start(store);

  const struct {
    Pick pick;
    std::string wanted;
    std::string client_seen;  // by the server; "" when the page must fail
  } cases[] = {
      {Pick::kNone, "", ""},
      {Pick::kByName, "Test User", "Test User"},
      {Pick::kByName, "Second User", "Second User"},
      {Pick::kNoAnswer, "", ""},
      {Pick::kDefault, "", ""},
  };
  for (const auto& c : cases) {
    // A server of its own each time: the choice is remembered for a host.
    webpeers::Peer server;
    ASSERT_TRUE(peers_.StartAskingServer(server));
    client_->pick = c.pick;
    client_->wanted = c.wanted;
    client_->asked.clear();
    const bool loaded =
        Load("https://" + server.Address() + "/html?text=" + Escaped("<title>secure</title>"), "secure");
    ASSERT_EQ(client_->asked.size(), 1u) << c.wanted;
    EXPECT_EQ(client_->asked[0], server.Address() + " Second User;Test User;") << "the store's usable identities";
    if (c.client_seen.empty()) {
      EXPECT_FALSE(loaded) << static_cast<int>(c.pick);
      continue;
    }
    ASSERT_TRUE(loaded) << c.wanted;
    const std::string request = server.NextLine("REQ ");
    EXPECT_NE(request.find("\"client\": \"" + c.client_seen + "\""), std::string::npos) << request;
  }
}

}  // namespace
