// The session hub's screen-share steps, against the fake receiver.
#include <gtest/gtest.h>

#include "OvScreen/OvScreenService.h"
#include "core/Preferences.h"
#include "screen_peer.h"
#include "session/OvDisplayCore.h"

namespace {

using namespace std::chrono_literals;
using screentest::ScreenPeer;

TEST(HubScreenShare, HubDrivesTheScreenShareClient) {
  ScreenPeer peer;
  // The fake receiver runs without H.264, and the display connect below picks MJPEG for it.
  ASSERT_TRUE(peer.Start({"--h264", "false"}));
  OvScreenService* service = OvScreenService::GetInstance();
  {
    OvDisplayCore::Options options;
    // A free UDP port keeps the hub's link from clashing with other listeners.
    options.link.port = static_cast<uint16_t>(testsupport::FreeUdpPort());
    options.primaryResolution = [](int* w, int* h) { *w = 1280, *h = 720; };
    OvDisplayCore hub(options);
    screentest::DisplayEvents page;
    hub.AddListener(&page);
    ASSERT_TRUE(hub.Init(0));
    hub.SetSessionKind(OvDisplayCore::kScreenShareSession);

    // The device ID D1 returns as the dongle parameter of the app-info request. Connect's first
    // request is getStreamInfo with id 0.
    service->GetScreenTX()->SetDevice(peer.Record({{"srcvers", "20151019"}, {"deviceid", "D1"}}));
    ASSERT_EQ(service->GetScreenTX()->Connect(), 0);
    EXPECT_EQ(peer.NextOf("getStreamInfo").json["id"], 0);

    // The display connect picks MJPEG for this receiver and reports it.
    Preferences::GetInstance()->SetUtf8(false, ScreenTX::kAppInfoUrlSetting,
                                        "http://127.0.0.5:" + std::to_string(peer.port()) + "/appinfo_rx.php?dongle=");
    hub.ConnectDisplay(ScreenPeer::kAddressValue);
    EXPECT_EQ(hub.GetVideoMode(), OvDisplayCore::kJpeg);
    EXPECT_EQ(peer.Next().path, "/appinfo_rx.php?dongle=D1&type=android");

    // Streaming starts with the display request; the hub hears the start.
    hub.StartStreaming();
    EXPECT_EQ(peer.Next().json["method"], "display");
    EXPECT_TRUE(page.log.WaitFor("started"));
    EXPECT_TRUE(service->IsStreaming());

    EXPECT_EQ(hub.VolumeUp(), 0);
    EXPECT_EQ(peer.Next().json["method"], "increase_volume");
    EXPECT_EQ(hub.VolumeDown(), 0);
    EXPECT_EQ(peer.Next().json["method"], "decrease_volume");

    // Media play stops the display, then asks the player.
    EXPECT_EQ(hub.MediaPlay(L"/srv/media/clip one.mp4", 1, L""), 0);
    EXPECT_EQ(peer.Next().json["method"], "stop_display");
    Json::Value play = peer.Next().json;
    EXPECT_EQ(play["method"], "play");
    EXPECT_EQ(play["params"]["url"].asString(),
              "http://127.0.0.1:" + service->GetScreenTX()->HttpPort() + "/SendMediaFile/clip%20one.mp4");
    hub.MediaSeek(42);
    // The seek of 42 seconds arrives as params.time.
    EXPECT_EQ(peer.Next().json["params"]["time"], 42);
    hub.MediaPause();
    EXPECT_EQ(peer.Next().json["method"], "pause");
    hub.MediaResume();
    EXPECT_EQ(peer.Next().json["method"], "resume");

    // The hub's end closes the screen-share link.
    hub.Disconnect();
    EXPECT_FALSE(peer.NextOf("disconnect").path.empty());
    // After Disconnect the JSON-RPC URL is empty.
    EXPECT_EQ(service->GetScreenTX()->GetJsonRpcUrl(), "");
  }
  // The service is destroyed only after the block, once the hub has gone out of scope.
  OvScreenService::DestroyInstance();
}

}  // namespace
