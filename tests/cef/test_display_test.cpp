// The tests' own X servers beside the servers of tests in other network
// namespaces of the machine. Such a server shows here only as its socket
// file in /tmp/.X11-unix (its abstract socket is its namespace's own); a
// test server that took its number would replace that file, and the other
// test's browser, whose sandboxed web process connects through the file,
// would lose its display. A test's server takes a number of its own, and a
// browser on it shows pages.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "display_claim.h"
#include "gtk_test_util.h"
#include "xvfb_display.h"

namespace {

std::string SocketFile(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A server of another namespace as this one sees it: a listening socket
// file for a display number, and nothing behind the number's abstract name.
class ForeignServer {
 public:
  explicit ForeignServer(int number) : path_(SocketFile(number)) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    struct stat st;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd_, 1) != 0 ||
        stat(path_.c_str(), &st) != 0)
      return;
    inode_ = st.st_ino;
  }
  ~ForeignServer() {
    if (Intact()) unlink(path_.c_str());
    if (fd_ >= 0) close(fd_);
  }
  ForeignServer(const ForeignServer&) = delete;
  ForeignServer& operator=(const ForeignServer&) = delete;
  bool ok() const { return inode_ != 0; }
  // Its socket file is still the one it made.
  bool Intact() const {
    struct stat st;
    return ok() && stat(path_.c_str(), &st) == 0 && st.st_ino == inode_;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  ino_t inode_ = 0;
};

// The first display number with neither a socket file nor a server's lock
// file: the one a server that picks its own number goes for.
int FirstUnusedNumber() {
  int number = 0;
  while (Exists(SocketFile(number)) || Exists("/tmp/.X" + std::to_string(number) + "-lock")) ++number;
  return number;
}

class TitleClient : public CefClient, public CefDisplayHandler {
 public:
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  void OnTitleChange(CefRefPtr<CefBrowser>, const std::string& text) override { title = text; }
  std::string title;
};

TEST(TestDisplays, ATestsServerLeavesOtherNamespacesServersTheirDisplays) {
  // One where a server picking its own number would go, one where a claim
  // would go now.
  int claimed = -1;
  {
    testsupport::DisplayClaim probe;
    claimed = probe.number();
  }
  ASSERT_GE(claimed, 0) << "no display number free";
  ForeignServer first(FirstUnusedNumber());
  ForeignServer next_claim(claimed);
  ASSERT_TRUE(first.ok()) << first.path();
  ASSERT_TRUE(next_claim.ok()) << next_claim.path();

  testsupport::XvfbDisplay display(320, 240);
  ASSERT_TRUE(display.ok());
  EXPECT_TRUE(first.Intact()) << display.name() << " took the socket file " << first.path();
  EXPECT_TRUE(next_claim.Intact()) << display.name() << " took the socket file " << next_claim.path();

  // WebKit's web process draws on the test's display.
  CefSettings settings;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  CefRefPtr<TitleClient> client = new TitleClient();
  CefRefPtr<CefBrowser> browser = CefBrowserHost::CreateBrowserSync(
      CefWindowInfo(), client.get(), "data:text/html,<title>shown</title>", CefBrowserSettings());
  ASSERT_TRUE(browser);
  EXPECT_TRUE(testsupport::RunMainContextUntil([&] { return client->title == "shown"; })) << client->title;
  browser->GetHost()->CloseBrowser(true);
  browser = nullptr;
  CefShutdown();
}

}  // namespace
