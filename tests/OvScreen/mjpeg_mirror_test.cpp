// Mirroring to a receiver that pulls MJPEG: the session hub asks capture for
// frames, which it codes as JPEG pictures for the stream itself.
#include <gtest/gtest.h>

#include "OvScreen/OvScreenService.h"
#include "OvScreen/ScreenTX.h"
#include "screen_peer.h"
#include "session/OvDisplayCore.h"
#include "test_support.h"
#include "tests/session/session_test_support.h"

TEST(MjpegMirroring, CaptureHandsOverFramesForTheMjpegStream) {
  screentest::ScreenPeer peer;
  ASSERT_TRUE(peer.Start());
  OvScreenService* service = OvScreenService::GetInstance();
  ScreenTX* tx = service->GetScreenTX();
  tx->SetDevice(peer.Record({}));  // no "srcvers": a receiver that pulls MJPEG
  ASSERT_EQ(tx->Connect(), 0);
  ASSERT_FALSE(service->IsH264());

  sessiontest::FakeCapture capture;
  OvDisplayCore::Options options;
  options.link.port = static_cast<uint16_t>(testsupport::FreeUdpPort());
  options.primaryResolution = [](int* w, int* h) { *w = 160, *h = 120; };
  options.supportedResolution = [](int w, int h, int* ow, int* oh) { *ow = w, *oh = h; };
  {
    OvDisplayCore hub(options);
    hub.SetCapture(&capture);
    ASSERT_TRUE(hub.Init(0));
    hub.SetSessionKind(OvDisplayCore::kScreenShareSession);
    hub.ConnectDisplay(screentest::ScreenPeer::kAddressValue);
    hub.OnMirror();
    ASSERT_NE(peer.NextOf("display").path, "");
    EXPECT_EQ(hub.GetVideoMode(), OvDisplayCore::kJpeg);
    EXPECT_EQ(capture.videoMode_.load(), OvDisplayCore::kH264) << "capture hands frames over only in its H.264 mode";

    hub.StopMirror();
  }
  service->Disconnect();
}
