// The receiver's theme against a fake theme server on loopback: what is
// fetched and saved, when nothing is fetched, and what stays when the server
// fails.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "brovix/Tovana/ThemeUtil.h"
#include "brovix/browser/page_resource_providers.h"
#include "brovix/browser/test_runner.h"
#include "core/Preferences.h"
#include "platform/atomic_file.h"
#include "receiver/RemoteControl.h"
#include "resource_body.h"
#include "route_peer.h"
#include "silent_server.h"
#include "test_support.h"

namespace {

using hosttest::RoutePeer;
using tovana::ThemeUtil;
using Targets = std::vector<std::string>;

const char kThemeV1[] = R"({
  "md5": "m1",
  "main_background": {"image": {"landscape": "img/bg_land.png", "default": "img/bg_def.png"}},
  "left_background": {"image": {"default": "img/side.png"}},
  "left_top_rect_image": {"image": {"landscape": "image url"}},
  "discovery_icon": {
    "DEV.1": {"tv": "img/tv.png", "tovana": "img/wifi_t.png", "virazazov": "img/wifi_v.png"},
    "OTHER": {"car": "img/car.png"}
  },
  "app_functions": {
    "music": {"image": "img/music.png"}, "web": {"image": ""},
    "ovnote": {"image": "img/missing.png"}, "video": {"image": "img/moved.png"}
  }
})";

// The pictures the first theme names, in the order they are fetched (key
// order of each table), and the files they become.
const Targets kV1Requests = {"/theme",
                             "/web/img/side.png",
                             "/web/img/bg_land.png",
                             "/web/img/tv.png",
                             "/web/img/wifi_v.png",
                             "/web/img/music.png",
                             "/web/img/missing.png",
                             "/web/img/moved.png"};

class Theme : public ::testing::Test {
 protected:
  void SetUp() override {
    Preferences::GetInstance()->SetUtf8(false, L"Tovana.Family", "VIRAZAZOV");
    ASSERT_TRUE(peer_.Start());
    ServeTheme(kThemeV1, "v1");
    ConnectReceiver(0x7F000001u, peer_.Url("/web/"));
  }
  void TearDown() override {
    g_remoteControl = nullptr;
    engine_.reset();
  }
  // The current receiver, as a connection sets it.
  void ConnectReceiver(uint32_t ip, const std::string& webroot) {
    engine_ = std::make_unique<RemoteControl>();
    g_remoteControl = engine_.get();
    ProjectorInfo receiver;
    receiver.m_ip = ip;
    receiver.m_webroot = webroot;
    receiver.m_deviceId = "DEV.1";
    receiver.m_family = "VIRAZAZOV";
    engine_->GetProjectorManager().SetCurrentRecord(receiver);
    engine_->GetProjectorManager().UseCurrentRecord();
  }
  // The theme description at /theme and its pictures, each picture's bytes
  // naming the picture and the version.
  void ServeTheme(const std::string& theme, const std::string& version, int theme_status = 200) {
    std::string routes = "{\"/theme\": {\"status\": " + std::to_string(theme_status) +
                         ", \"type\": \"application/json\", \"body\": " + RoutePeer::Quote(theme) + "}";
    for (const char* name : {"bg_land", "bg_def", "side", "tv", "wifi_t", "wifi_v", "car", "music"})
      routes += ", \"/web/img/" + std::string(name) + ".png\": {\"body\": \"" + Picture(name, version) + "\"}";
    routes += ", \"/web/img/moved.png\": {\"status\": 302, \"location\": \"/web/img/music.png\"}}";
    peer_.SetRoutes(routes);
  }
  static std::string Picture(const std::string& name, const std::string& version) {
    return "PNG " + name + " " + version;
  }
  std::string ThemeFile(ThemeUtil& theme, const std::string& name) {
    std::string data;
    return theme.GetThemeFile(name, &data) ? data : "<none>";
  }
  // Requests since the last call.
  Targets NewRequests() {
    Targets all = peer_.Requests();
    Targets fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
  }
  std::string Folder() const { return dir_.File("FWTheme"); }

  testsupport::TempDir dir_;
  RoutePeer peer_;
  std::unique_ptr<RemoteControl> engine_;
  size_t seen_ = 0;
};

TEST_F(Theme, FirstFetchSavesThePicturesTheSameMd5NothingANewMd5Again) {
  ThemeUtil theme(Folder());
  EXPECT_FALSE(theme.IsThemeUsable());
  ASSERT_TRUE(theme.FoundThemeServer(peer_.Url("/theme")));
  EXPECT_EQ(NewRequests(), kV1Requests);
  EXPECT_TRUE(theme.IsThemeUsable());
  const struct {
    const char* file;
    std::string data;
  } files[] = {
      {"main_background.png", Picture("bg_land", "v1")},  // landscape before default
      {"main_background_sidebar.png", Picture("side", "v1")},
      {"device_tv.png", Picture("tv", "v1")},
      {"device_wifi.png", Picture("wifi_v", "v1")},  // the professional family's own icon
      {"main_music.png", Picture("music", "v1")},
      {"main_blank.png", "<none>"},   // the placeholder names no picture
      {"main_ovnote.png", "<none>"},  // 404: nothing saved
      {"main_video.png", "<none>"},   // a redirect is not followed
      {"device_car.png", "<none>"},   // another receiver's icon
      {"Theme.json", kThemeV1},       // the reply byte for byte
  };
  for (const auto& f : files) EXPECT_EQ(ThemeFile(theme, f.file), f.data) << f.file;

  EXPECT_FALSE(theme.FoundThemeServer(peer_.Url("/theme")));
  EXPECT_EQ(NewRequests(), Targets{"/theme"});
  EXPECT_TRUE(theme.IsThemeUsable());

  std::string v2 = kThemeV1;
  v2.replace(v2.find("\"m1\""), 4, "\"m2\"");
  ServeTheme(v2, "v2");
  EXPECT_TRUE(theme.FoundThemeServer(peer_.Url("/theme")));
  EXPECT_EQ(NewRequests(), kV1Requests);
  EXPECT_EQ(ThemeFile(theme, "main_music.png"), Picture("music", "v2"));
  EXPECT_EQ(ThemeFile(theme, "Theme.json"), v2);
}

TEST_F(Theme, PagesGetTheThemesPicturesInPlaceOfTheirOwn) {
  ThemeUtil theme(Folder());
  ASSERT_TRUE(theme.FoundThemeServer(peer_.Url("/theme")));
  client::SetThemeFileLookup(
      [&theme](const std::string& name, std::string* data) { return theme.GetThemeFile(name, data); });
  CefRefPtr<CefResourceManager> manager = new CefResourceManager();
  client::test_runner::SetupResourceManager(manager);
  auto page = [&](const char* url) { return testsupport::ResourceBody(manager->HandleRequest(url, "GET")); };
  EXPECT_EQ(page("http://tests/main_music.png"), Picture("music", "v1"));
  EXPECT_EQ(page("https://tests/device_tv.png"), Picture("tv", "v1"));
  // Otherwise the program's own pictures answer.
  const auto own = [](const char* name) { return testsupport::ReadFile(testsupport::SourceDir() + "/static/" + name); };
  EXPECT_EQ(page("http://tests/main_video.png"), own("main_video.png"));
  Preferences::GetInstance()->SetUtf8(false, L"Tovana.Family", "TOVANA");
  EXPECT_EQ(page("http://tests/main_music.png"), own("main_music.png"));
  client::SetThemeFileLookup(nullptr);
}

TEST_F(Theme, ServerThatFailsKeepsTheInstalledTheme) {
  {
    ThemeUtil theme(Folder());
    ASSERT_TRUE(theme.FoundThemeServer(peer_.Url("/theme")));
  }
  NewRequests();
  const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::FreeTcpPort()) + "/theme";
  const struct {
    const char* what;
    std::string url;
    int status;
  } cases[] = {
      {"nothing listening", closed, 200},
      {"server error", peer_.Url("/theme"), 500},
      {"another address than the receiver's", "http://127.0.0.2:1/theme", 200},
  };
  for (const auto& c : cases) {
    std::string changed = kThemeV1;
    changed.replace(changed.find("\"m1\""), 4, "\"m9\"");
    ServeTheme(changed, "v9", c.status);
    ThemeUtil theme(Folder());  // as at a new start: the theme on disk is loaded
    EXPECT_TRUE(theme.IsThemeUsable()) << c.what;
    EXPECT_FALSE(theme.FoundThemeServer(c.url)) << c.what;
    EXPECT_TRUE(theme.IsThemeUsable()) << c.what;
    EXPECT_EQ(ThemeFile(theme, "main_music.png"), Picture("music", "v1")) << c.what;
    EXPECT_EQ(ThemeFile(theme, "Theme.json"), kThemeV1) << c.what;
  }
  // No picture was asked for.
  for (const std::string& target : NewRequests()) EXPECT_EQ(target, "/theme");
}

TEST_F(Theme, ThemeUrlOnAnotherAddressIsNotFetched) {
  ConnectReceiver(0x7F000002u, "http://127.0.0.2/");
  ThemeUtil theme(Folder());
  EXPECT_FALSE(theme.FoundThemeServer(peer_.Url("/theme")));
  EXPECT_EQ(NewRequests(), Targets{});
  EXPECT_FALSE(theme.IsThemeUsable());
}

TEST_F(Theme, ReplyWithoutMd5LeavesTheThemeUnloadedUntilALaterFetch) {
  ThemeUtil theme(Folder());
  ASSERT_TRUE(theme.FoundThemeServer(peer_.Url("/theme")));
  NewRequests();
  ServeTheme(R"({"main_background": {"image": {"default": "img/bg_def.png"}}})", "v3");
  EXPECT_FALSE(theme.FoundThemeServer(peer_.Url("/theme")));
  EXPECT_FALSE(theme.IsThemeUsable());
  EXPECT_EQ(ThemeFile(theme, "main_music.png"), "<none>");
  std::string on_disk;
  ASSERT_TRUE(platform::ReadWholeFile(Folder() + "/Theme.json", &on_disk));
  EXPECT_EQ(on_disk, kThemeV1);

  ServeTheme(kThemeV1, "v1");
  EXPECT_FALSE(theme.FoundThemeServer(peer_.Url("/theme")));  // the same md5: nothing to fetch
  EXPECT_TRUE(theme.IsThemeUsable());
  EXPECT_EQ(ThemeFile(theme, "main_music.png"), Picture("music", "v1"));
  EXPECT_EQ(NewRequests(), (Targets{"/theme", "/theme"}));
}

TEST_F(Theme, FirstReplyThatIsNotAThemeWritesNothing) {
  for (const std::string& reply :
       {std::string(R"({"name": "x"})"), std::string("not json"),
        R"({"md5": "m5", "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}"}) {
    ServeTheme(reply, "v1");
    ThemeUtil theme(Folder());
    EXPECT_FALSE(theme.FoundThemeServer(peer_.Url("/theme"))) << reply.substr(0, 40);
    EXPECT_FALSE(theme.IsThemeUsable()) << reply.substr(0, 40);
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/Theme.json")) << reply.substr(0, 40);
  }
  EXPECT_EQ(NewRequests(), (Targets{"/theme", "/theme", "/theme"}));
}

// A Theme.json nested a hundred thousand deep is not loaded at the start, and
// is left as it was.
TEST_F(Theme, ThemeFileNestedTooDeepIsNotLoaded) {
  const std::string deep = R"({"md5": "m1", "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::filesystem::create_directories(Folder());
  testsupport::WriteFile(Folder() + "/Theme.json", deep);
  testsupport::LogCapture log;
  ThemeUtil theme(Folder());
  EXPECT_FALSE(theme.IsThemeUsable());
  EXPECT_TRUE(log.Contains("JSON nested too deep"));
  std::string on_disk;
  ASSERT_TRUE(platform::ReadWholeFile(Folder() + "/Theme.json", &on_disk));
  EXPECT_EQ(on_disk, deep);
}

TEST_F(Theme, EmptyUrlDeletesTheTheme) {
  ThemeUtil theme(Folder());
  ASSERT_TRUE(theme.FoundThemeServer(peer_.Url("/theme")));
  EXPECT_FALSE(theme.FoundThemeServer(""));
  EXPECT_FALSE(theme.IsThemeUsable());
  EXPECT_FALSE(std::filesystem::exists(Folder()));
  EXPECT_EQ(ThemeFile(theme, "main_music.png"), "<none>");
}

TEST_F(Theme, ReceiverOverHttpsWithItsOwnCertificate) {
  hosttest::ThrowawayCa ca;  // not trusted: the receiver's address is exempt, no other
  std::string error;
  ASSERT_TRUE(ca.Make(&error)) << error;
  RoutePeer secure;
  ASSERT_TRUE(secure.Start(&ca));
  secure.SetRoutes(R"({"/theme": {"body": "{\"md5\": \"s1\", \"app_functions\": {\"web\": {\"image\": \"w.png\"}}}"},
                       "/root/w.png": {"body": "PNG web"}})");
  ConnectReceiver(0x7F000001u, secure.Url("/root/"));
  ThemeUtil theme(Folder());
  ASSERT_TRUE(theme.FoundThemeServer(secure.Url("/theme")));
  EXPECT_EQ(ThemeFile(theme, "main_browser.png"), "PNG web");
}

TEST_F(Theme, UsableOnlyForTheProfessionalFamily) {
  ThemeUtil theme(Folder());
  ASSERT_TRUE(theme.FoundThemeServer(peer_.Url("/theme")));
  const struct {
    const char* family;
    bool usable;
  } cases[] = {{"VIRAZAZOV", true}, {"virazazov", true}, {"ViraZazov", true}, {"TOVANA", false}, {"", false}};
  for (const auto& c : cases) {
    Preferences::GetInstance()->SetUtf8(false, L"Tovana.Family", c.family);
    EXPECT_EQ(theme.IsThemeUsable(), c.usable) << c.family;
    EXPECT_EQ(ThemeFile(theme, "main_music.png") != "<none>", c.usable) << c.family;
  }
}

TEST_F(Theme, OnlyListedNonEmptyFilesAreHandedOut) {
  {
    ThemeUtil theme(Folder());
    ASSERT_TRUE(theme.FoundThemeServer(peer_.Url("/theme")));
  }
  testsupport::WriteFile(Folder() + "/empty.png", "");
  testsupport::WriteFile(dir_.File("outside.png"), "outside");
  ThemeUtil theme(Folder());
  for (const char* name : {"empty.png", "../outside.png", "", "img/music.png", "main_music.png/", "nothing.png"})
    EXPECT_EQ(ThemeFile(theme, name), "<none>") << "'" << name << "'";
  EXPECT_EQ(ThemeFile(theme, "main_music.png"), Picture("music", "v1"));
}

// Runs the download on a thread of its own; true when it returned within a
// wait that is generous, yet shorter than the requests' own limits (a stop
// ends it otherwise, so the test never waits those out).
bool ReturnsWhileHeld(ThemeUtil& theme, const std::string& url, testsupport::SilentServer& silent,
                      const std::function<void(HttpCancel&)>& meanwhile = nullptr, bool* fetched = nullptr) {
  HttpCancel stop;
  auto download = std::async(std::launch::async, [&] { return theme.FoundThemeServer(url, &stop); });
  const bool asked = silent.TakeRequest();
  if (asked && meanwhile) meanwhile(stop);
  const bool returned = asked && download.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  stop.Cancel();
  const bool result = download.get();
  if (fetched) *fetched = result;
  return returned;
}

// The receiver's web root takes the picture requests and never answers: the
// download as a whole ends at its limit, the first picture's request the
// only one sent, while the description it got is in use. The pictures come
// at the next connection, although the description is the same.
TEST_F(Theme, ASilentPictureServerHoldsTheDownloadOnlyUpToItsLimit) {
  testsupport::SilentServer silent;
  testsupport::LogCapture log;
  ConnectReceiver(0x7F000001u, silent.Url("/web/"));
  ThemeUtil theme(Folder());
  bool fetched = true;
  ASSERT_TRUE(ReturnsWhileHeld(theme, peer_.Url("/theme"), silent, nullptr, &fetched))
      << "the download went on past its limit";
  EXPECT_FALSE(fetched);
  EXPECT_FALSE(silent.TakeWaitingRequest()) << "a picture was asked for after the limit";
  EXPECT_TRUE(log.Contains("theme download ended at its limit")) << ::testing::PrintToString(log.Lines());
  EXPECT_TRUE(theme.IsThemeUsable());
  EXPECT_EQ(ThemeFile(theme, "main_music.png"), "<none>");

  ConnectReceiver(0x7F000001u, peer_.Url("/web/"));
  NewRequests();
  EXPECT_TRUE(theme.FoundThemeServer(peer_.Url("/theme")));
  EXPECT_EQ(NewRequests(), kV1Requests);
  EXPECT_EQ(ThemeFile(theme, "main_music.png"), Picture("music", "v1"));
}

// A stop ends the download at once, whatever its limit (an hour here): the
// description's request, which the server holds, and everything after it.
TEST_F(Theme, AStoppedDownloadEndsAtOnce) {
  testsupport::SilentServer silent;
  testsupport::LogCapture log;
  ThemeUtil theme(Folder(), std::chrono::hours(1));
  ASSERT_TRUE(ReturnsWhileHeld(theme, silent.Url("/theme"), silent, [](HttpCancel& stop) { stop.Cancel(); }))
      << "the stop did not end the download";
  EXPECT_TRUE(log.Contains("theme download stopped")) << ::testing::PrintToString(log.Lines());
  EXPECT_FALSE(theme.IsThemeUsable());
}

// Pages read theme pictures while a new theme replaces them: every read sees
// one whole version.
TEST_F(Theme, PicturesReadDuringADownloadAreWhole) {
  ThemeUtil theme(Folder());
  ASSERT_TRUE(theme.FoundThemeServer(peer_.Url("/theme")));
  std::string v2 = kThemeV1;
  v2.replace(v2.find("\"m1\""), 4, "\"m2\"");
  ServeTheme(v2, "v2");
  std::atomic<bool> done{false};
  std::vector<std::string> odd;
  std::thread reader([&] {
    while (!done.load()) {
      std::string data;
      if (theme.GetThemeFile("main_music.png", &data) && data != Picture("music", "v1") &&
          data != Picture("music", "v2"))
        odd.push_back(data);
    }
  });
  const bool downloaded = theme.FoundThemeServer(peer_.Url("/theme"));
  done = true;
  reader.join();
  EXPECT_TRUE(downloaded);
  EXPECT_EQ(odd, std::vector<std::string>{});
  EXPECT_EQ(ThemeFile(theme, "main_music.png"), Picture("music", "v2"));
}

}  // namespace
