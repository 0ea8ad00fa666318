// The main page in the real program, driven through WebKit's WebDriver.
#include <gtest/gtest.h>

#include "program_fixture.h"
#include "wait_for.h"

namespace programtest {
namespace {

using MainPage = DrivenProgram;

TEST_F(MainPage, ShowsTheListAndItsButtonsInTheInterfaceLanguage) {
  if (!InPrivateNetwork()) return;
  ASSERT_TRUE(StartProgram());
  ASSERT_TRUE(WaitShown("#deviceList"));
  ASSERT_TRUE(WaitShown("#scan"));
  EXPECT_EQ(driver_.Execute("return location.href;").asString(), "http://tests/main.html");
  // The texts come from the translations beside the program.
  ASSERT_TRUE(testsupport::WaitFor([&] { return driver_.VisibleText("#scan") == "Scan"; }));
  EXPECT_EQ(driver_.VisibleText("#emptyList"), "Looking for receivers…");
  // The preference panel folds out at a click, with its three buttons.
  EXPECT_FALSE(driver_.Execute("return document.getElementById('quality').getClientRects().length > 0;").asBool());
  ASSERT_TRUE(driver_.Click("#prefToggle"));
  ASSERT_TRUE(WaitShown("#quality"));
  for (const char* id : {"#quality", "#upgrade", "#privacy"}) EXPECT_NE(driver_.VisibleText(id), "") << id;
  // The window is the main window's size.
  Json::Value rect = driver_.Call("GET", "/session/" + driver_.session() + "/window/rect", Json::Value());
  EXPECT_EQ(rect["width"].asInt(), 450);
}

}  // namespace
}  // namespace programtest
