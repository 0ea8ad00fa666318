// The flat facade: fixed answers without a hub, the hub's own with one.
#include <gtest/gtest.h>

#include "session/DisplayCoreApi.h"
#include "session/OvDisplayCore.h"

TEST(DisplayCoreApi, DefaultsWithoutAHubAndForwardingWithOne) {
  ASSERT_EQ(g_displayCore, nullptr);
  struct Answers {
    bool dwm, audio, qualityOff, connected;
    int kind, mode, width, height, volume;
  };
  auto read = [] {
    return Answers{DisplayCoreApi::GetDwmCompositionWanted(), DisplayCoreApi::IsAudioEnabled(),
                   DisplayCoreApi::IsHighQualityOff(),        DisplayCoreApi::IsTransmitterConnected(),
                   DisplayCoreApi::GetSessionKind(),          DisplayCoreApi::GetCaptureMode(),
                   DisplayCoreApi::GetCaptureWidth(),         DisplayCoreApi::GetCaptureHeight(),
                   DisplayCoreApi::VolumeUp()};
  };
  // Setters without a hub do nothing, and the answers are the fixed ones.
  DisplayCoreApi::SetSessionKind(1);
  DisplayCoreApi::OnMirror();
  EXPECT_FALSE(DisplayCoreApi::Init(0));
  int x = 5, y = 6;
  DisplayCoreApi::MapCursorPosition(&x, &y, true);
  float sx = 0, sy = 0;
  DisplayCoreApi::GetEncoderScale(&sx, &sy);
  Answers none = read();
  EXPECT_FALSE(none.dwm);
  EXPECT_TRUE(none.audio);
  EXPECT_FALSE(none.qualityOff);
  EXPECT_FALSE(none.connected);
  EXPECT_EQ(none.kind, 0);
  EXPECT_EQ(none.mode, 0);
  EXPECT_EQ(none.width, 1024);
  EXPECT_EQ(none.height, 768);
  EXPECT_EQ(none.volume, 0);
  EXPECT_EQ(x * 10 + y, 56);
  EXPECT_EQ(sx, 1.0f);

  OvDisplayCore::Options options;
  options.link.port = 1;
  OvDisplayCore hub(options);
  g_displayCore = &hub;
  DisplayCoreApi::SetSessionKind(1);
  DisplayCoreApi::SetAudioEnabled(true);
  DisplayCoreApi::SetDwmCompositionWanted(true);
  unsigned char key[16] = {1, 2, 3};
  DisplayCoreApi::SetTransmitEncryption(true, key, sizeof key);
  DisplayCoreApi::SetTransmitEncryption(true, key, 8);
  Answers with = read();
  EXPECT_TRUE(with.dwm);
  EXPECT_TRUE(with.audio);
  EXPECT_EQ(with.kind, 1);
  EXPECT_EQ(hub.m_transmitter.m_rawOutput.load(), 1);
  EXPECT_EQ(with.volume, -1) << "no screen-share client";
  EXPECT_EQ(hub.m_transmitter.GetKey().size(), 8u) << "a key replaces the earlier one";
  DisplayCoreApi::SetAudioEnabled(false);
  EXPECT_FALSE(DisplayCoreApi::IsAudioEnabled());
  g_displayCore = nullptr;
}
