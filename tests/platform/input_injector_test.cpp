#include "platform/input_injector.h"

#include <gtest/gtest.h>

#include "xvfb_display.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;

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
      {false, -700, 0, 0, 250},        // the server clamps at the screen edge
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

// Without a display nothing is injected and nothing crashes.
TEST(InputInjector, NoDisplayDoesNothing) {
  setenv("DISPLAY", ":65000", 1);
  auto injector = platform::CreateInputInjector();
  injector->MoveAbsolute(100, 100);
  injector->Button(platform::MouseButton::kLeft, true);
  injector->Wheel(-120);
  int x = 0, y = 0;
  EXPECT_FALSE(injector->GetCursorPos(&x, &y));
  EXPECT_FALSE(injector->InitTouch(256));
}
