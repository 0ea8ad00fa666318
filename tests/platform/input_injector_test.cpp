#include "platform/input_injector.h"

#include <gtest/gtest.h>

#include "xvfb_display.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;
// No server holds this number: -displayfd never goes past 59535.
constexpr const char* kNoServer = ":65000";

}  // namespace

// The pointer lands where absolute units and relative moves say, as the X
// server itself reports it.
TEST(InputInjector, PointerMovesOnTheXServer) {
  testsupport::XvfbDisplay xvfb(kWidth, kHeight);
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  auto injector = platform::CreateInputInjector();

  struct Case {
    bool absolute;
    int a, b;
    int want_x, want_y;
  } cases[] = {
      {true, 0, 0, 0, 0},
      {true, 65535, 65535, kWidth - 1, kHeight - 1},
      {true, 32768, 16384, 640, 256},  // 32768*1279/65535 = 639.5 -> 640; 16384*1023/65535 = 255.8 -> 256
      {false, 10, -6, 650, 250},
      {false, -700, 0, 0, 250},           // the server clamps at the screen edge
      {true, -5, 70000, 0, kHeight - 1},  // out-of-range units are clamped
  };
  for (const Case& c : cases) {
    if (c.absolute) {
      injector->MoveAbsolute(c.a, c.b);
    } else {
      injector->MoveRelative(c.a, c.b);
    }
    int x = -1, y = -1;
    ASSERT_TRUE(xvfb.PointerPosition(&x, &y));
    EXPECT_EQ(x, c.want_x) << (c.absolute ? "absolute " : "relative ") << c.a << "," << c.b;
    EXPECT_EQ(y, c.want_y) << (c.absolute ? "absolute " : "relative ") << c.a << "," << c.b;
    int own_x = -1, own_y = -1;
    ASSERT_TRUE(injector->GetCursorPos(&own_x, &own_y));
    EXPECT_EQ(own_x, x);
    EXPECT_EQ(own_y, y);
  }
}

// Without a display nothing is injected and nothing crashes; the failed open
// is not kept, so the same injector works once a server answers.
TEST(InputInjector, NoDisplayThenADisplay) {
  setenv("DISPLAY", kNoServer, 1);
  auto injector = platform::CreateInputInjector();
  injector->MoveAbsolute(100, 100);
  injector->Button(platform::MouseButton::kLeft, true);
  injector->Button(platform::MouseButton::kLeft, false);
  injector->Wheel(-120);
  int x = 0, y = 0;
  EXPECT_FALSE(injector->GetCursorPos(&x, &y));

  testsupport::XvfbDisplay xvfb(kWidth, kHeight);
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  injector->MoveAbsolute(0, 65535);
  ASSERT_TRUE(xvfb.PointerPosition(&x, &y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, kHeight - 1);
  EXPECT_TRUE(injector->GetCursorPos(&x, &y));
  injector.reset();  // closing a connection needs its server
}

// An injector made for a display drives that one, whatever DISPLAY says.
TEST(InputInjector, UsesTheDisplayItIsGiven) {
  testsupport::XvfbDisplay given(kWidth, kHeight);
  ASSERT_TRUE(given.ok()) << "Xvfb did not start";
  testsupport::XvfbDisplay current(kWidth, kHeight);  // DISPLAY now names this one
  ASSERT_TRUE(current.ok()) << "Xvfb did not start";
  auto injector = platform::CreateInputInjector(given.name());
  injector->MoveAbsolute(0, 0);
  int x = -1, y = -1;
  ASSERT_TRUE(given.PointerPosition(&x, &y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  ASSERT_TRUE(current.PointerPosition(&x, &y));
  EXPECT_EQ(x, kWidth / 2) << "the pointer of DISPLAY's server stays where it started";
  EXPECT_EQ(y, kHeight / 2);
}

// Touch is prepared without opening anything: with no display a batch is
// refused rather than lost silently.
TEST(InputInjector, TouchOpensNothingUntilUsed) {
  auto injector = platform::CreateInputInjector(kNoServer);
  EXPECT_FALSE(injector->InitTouch(0));
  EXPECT_EQ(injector->InitTouch(16), injector->HasTouchInjection());
  platform::TouchContact contact;
  contact.phase = platform::TouchContact::Phase::kDown;
  EXPECT_FALSE(injector->InjectTouch(&contact, 1));
}
