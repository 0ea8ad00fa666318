// The desktop's displays and pointer, read from a private X server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/cursor.h"
#include "platform/displays.h"
#include "xvfb_display.h"

// The first use without an X server finds nothing; the failure is not kept,
// so once a server answers the next use reads it.
TEST(Desktop, NoServerThenAServer) {
  setenv("DISPLAY", ":65000", 1);  // -displayfd never goes past 59535
  auto pointer = platform::CreateCursorSource();
  platform::PointerState state;
  int width = 0, height = 0;
  EXPECT_TRUE(platform::ListDisplays().empty());
  EXPECT_FALSE(platform::PrimaryDisplaySize(&width, &height));
  EXPECT_FALSE(pointer->GetPointer(&state));
  EXPECT_EQ(platform::DesktopDpiScale(), 1.0f);

  testsupport::XvfbDisplay xvfb(800, 600);
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  ASSERT_TRUE(platform::PrimaryDisplaySize(&width, &height));
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  ASSERT_TRUE(pointer->GetPointer(&state));
  EXPECT_EQ(state.x, 400);
  EXPECT_EQ(state.y, 300);
}
