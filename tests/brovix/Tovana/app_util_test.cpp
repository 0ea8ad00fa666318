// The application utilities: the main browser (none while the window
// closes), the analytics scripts and their setting, the receiver event's
// name rule and its request to a local web service, and folder deletion
// that never leaves the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "brovix/Tovana/AppUtil.h"
#include "brovix/browser/main_context.h"
#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/root_window_manager.h"
#include "cef/cef_task.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "fake_browser.h"
#include "main_window_context.h"
#include "test_support.h"

namespace {

using tovanatest::Context;
using tovanatest::FakeBrowser;
using tovanatest::ParkedLoop;

void SetPreference(const wchar_t* key, const std::string& value) {
  Preferences::GetInstance()->SetUtf8(false, key, value);
}

// Runs first in this file's order and last sets the closing flag, which
// never clears: the analytics cases come before it.
TEST(MainBrowser, AnalyticsScriptsFollowTheSettingAndStopWhileClosing) {
  ASSERT_FALSE(tovana::IsMainWindowClosing());
  ParkedLoop loop;
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/main.html");
  {
    Context context(browser.get());
    ASSERT_TRUE(tovana::GetMainBrowser().get() == static_cast<CefBrowser*>(browser.get()));
    EXPECT_TRUE(tovana::GetMainWindowHandle() == nullptr) << "the frame is never built here";
    SetPreference(L"Tovana.GATrackingID", "UA-1-2");
    SetPreference(L"Tovana.AppTitle", "Tova'na");

    // Only "1" turns page analytics on.
    for (const char* off : {"0", "", "2", "1 ", "true", "yes"}) {
      SetPreference(L"TOVANA_PREFER.GA_FOR_APP", off);
      tovana::GACreate();
      tovana::GASendScreenView("main");
      tovana::GASendEvent("Main", "Connect");
      EXPECT_TRUE(browser->frame()->scripts().empty()) << "a script ran with the setting \"" << off << "\"";
    }
    SetPreference(L"TOVANA_PREFER.GA_FOR_APP", "1");
    tovana::GACreate();
    tovana::GASendEvent("Main", "it's</script>");
    tovana::GASendScreenView("main");
    const std::vector<std::string> scripts = browser->frame()->scripts();
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[0], "ga('create', \"UA-1-2\", 'auto');");
    EXPECT_EQ(scripts[1], "ga('send', 'event', \"Main\", \"it's\\u003c/script>\");")
        << "texts are quoted for the script";
    EXPECT_EQ(scripts[2].rfind(
                  "ga('send', 'screenview', {'screenName': \"main\", 'appName': \"Tova'na\", 'appVersion': \"", 0),
              0u)
        << scripts[2];

    // Engine threads ask while the main thread learns of a new browser.
    {
      CefRefPtr<FakeBrowser> next = new FakeBrowser("http://tests/main.html");
      std::atomic<bool> stop{false};
      std::thread asker([&] {
        while (!stop) EXPECT_TRUE(tovana::GetMainBrowser());
      });
      for (int i = 0; i < 200; ++i)
        context.GetRootWindowManager()->OnBrowserCreated(context.GetRootWindowManager()->GetActiveRootWindow().get(),
                                                         i % 2 ? browser.get() : next.get());
      stop = true;
      asker.join();
    }

    tovana::SetMainWindowClosing();
    EXPECT_FALSE(tovana::GetMainBrowser()) << "the main browser is none once the window closes";
    tovana::GACreate();
    tovana::GASendEvent("Main", "Connect");
    EXPECT_EQ(browser->frame()->scripts().size(), 3u) << "a script ran in the closing page";
    EXPECT_TRUE(tovana::IsMainWindowClosing());
  }
  EXPECT_FALSE(tovana::GetMainBrowser()) << "no main context";
}

TEST(DongleEvent, TheReceiverNameGivesTheApplicationName) {
  const struct {
    const char* name;
    const char* app;
  } cases[] = {
      {"Model-0123abCD", "Model-"},
      {"Model_89ABCDEF", "Model_"},
      {"My Room 12345678", "My Room "},
      {"Cast#DEADBEEF", "Cast#"},
      {"x-00000000", "x-"},
      {"-00000000", ""},
      {"Model-0123abC", ""},
      {"Model-0123abCDE", ""},
      {"Model0123abCD", ""},
      {"Model-0123abCG", ""},
      {"Model:0123abCD", ""},
      {"", ""},
      {"a-b-12345678", "a-b-"},
      {"old\nModel-12345678", "Model-"},
      {"old\n-12345678", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tovana::DongleAppName(c.name), c.app) << "receiver name \"" << c.name << "\"";
}

TEST(DongleEvent, TheEventReachesTheCollectEndpointOnlyWhenOn) {
  testsupport::PeerProcess peer;
  ASSERT_TRUE(peer.Start({"python3", testsupport::PeersDir() + "/http_peer.py"}, "READY"));
  const std::string port = peer.ready_line().substr(peer.ready_line().find(' ') + 1);
  SetPreference(L"Tovana.GACollectUrl", "http://127.0.0.1:" + port + "/echo");
  SetPreference(L"Tovana.GADongleTrackingID", "UA-9-9");

  // Off, or a name without the digits: nothing is sent. The on-case that
  // follows is the first request the service sees.
  SetPreference(L"TOVANA_PREFER.GA_FOR_DONGLE", "0");
  tovana::GASendDongleEvent("Model-0123abCD", "off", "1.0", "x");
  SetPreference(L"TOVANA_PREFER.GA_FOR_DONGLE", "1");
  tovana::GASendDongleEvent("NoDigits", "nodigits", "1.0", "x");
  tovana::GASendDongleEvent("My Room 0123abCD", "client&id=1", "2.0 beta", "k=v");
  const std::string line = peer.WaitForLine("REQ ");
  ASSERT_FALSE(line.empty()) << "no request reached the service";
  EXPECT_NE(line.find("/echo?v=1&t=event&tid=UA-9-9&ec=Dongle-Connected&ea=UploadRecord&el=windows&an=My%20Room%20"
                      "&cid=client%26id%3D1&av=2.0%20beta&cd1=client%26id%3D1&cd2=k%3Dv"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find("cid=off"), std::string::npos);
  EXPECT_EQ(line.find("nodigits"), std::string::npos);
  SetPreference(L"Tovana.GACollectUrl", "");
}

TEST(DeleteFolder, RemovesTheTreeButNothingALinkPointsTo) {
  testsupport::TempDir temp;
  const std::string outside = temp.File("outside");
  const std::string folder = temp.File("folder");
  std::filesystem::create_directories(outside + "/deep");
  testsupport::WriteFile(outside + "/keep.txt", "keep");
  testsupport::WriteFile(outside + "/deep/keep.txt", "keep");
  std::filesystem::create_directories(folder + "/sub/subsub");
  testsupport::WriteFile(folder + "/a.txt", "a");
  testsupport::WriteFile(folder + "/sub/subsub/b.txt", "b");
  std::filesystem::create_directory_symlink(outside, folder + "/link-to-folder");
  std::filesystem::create_directory_symlink(outside, folder + "/sub/link-to-folder");
  std::filesystem::create_symlink(outside + "/keep.txt", folder + "/link-to-file");
  std::filesystem::create_symlink(temp.File("missing"), folder + "/dangling");
  ::mkfifo((folder + "/sub/fifo").c_str(), 0600);

  EXPECT_TRUE(tovana::DeleteFolder(Utf8ToWide(folder)));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder)));
  EXPECT_EQ(testsupport::ReadFile(outside + "/keep.txt"), "keep");
  EXPECT_EQ(testsupport::ReadFile(outside + "/deep/keep.txt"), "keep");

  // A link given as the folder is refused and stays, with what it names.
  std::filesystem::create_directory_symlink(outside, temp.File("link"));
  EXPECT_FALSE(tovana::DeleteFolder(Utf8ToWide(temp.File("link"))));
  EXPECT_TRUE(std::filesystem::exists(outside + "/deep/keep.txt"));
  EXPECT_FALSE(tovana::DeleteFolder(Utf8ToWide(temp.File("no-such-folder"))));
  EXPECT_FALSE(tovana::DeleteFolder(L""));
}

TEST(Uninstall, WithoutASettingsPathOnlyTheCacheGoes) {
  testsupport::TempDir temp;
  const std::string cache = temp.File("cache/Tovana");
  const std::string settings = temp.File("config/Tovana");
  std::filesystem::create_directories(cache + "/WebKit");
  std::filesystem::create_directories(settings + "/Vendor_Model");
  testsupport::WriteFile(settings + "/Vendor_Model/setup.ini", "[Tovana]\n");

  tovana::UninstallFolders(cache, "");
  EXPECT_FALSE(std::filesystem::exists(cache));
  EXPECT_TRUE(std::filesystem::exists(settings + "/Vendor_Model/setup.ini"));

  // With both, a missing cache does not keep the settings folder.
  tovana::UninstallFolders(cache, settings);
  EXPECT_FALSE(std::filesystem::exists(settings));
}

}  // namespace
