// The local media page in the real program, driven through WebKit's WebDriver.
#include <gtest/gtest.h>

#include "program_fixture.h"
#include "wait_for.h"

namespace programtest {
namespace {

using LocalMediaPage = DrivenProgram;

// Starts the program, waits for the main page, then points the page itself at the local media page
// with function=video and checks its texts and layout.
TEST_F(LocalMediaPage, ShowsItsControlsInTheInterfaceLanguageWithinTheWindow) {
  // Outside the private network the test returns at once and passes without checking anything.
  if (!InPrivateNetwork()) return;
  ASSERT_TRUE(StartProgram());
  ASSERT_TRUE(WaitShown("#deviceList"));
  driver_.Execute("location.href = 'http://tests/localmedia.html?function=video';");
  ASSERT_TRUE(WaitShown("#playlist"));
  // Polls the empty-playlist text, since the translated words may arrive after #playlist shows.
  ASSERT_TRUE(testsupport::WaitFor([&] { return driver_.VisibleText("#empty") == "No files yet. Add one with +."; }));
  EXPECT_EQ(driver_.VisibleText("#subtitle"), "Subtitles");
  EXPECT_EQ(driver_.Execute("return document.getElementById('play').title;").asString(), "Play or pause");
  for (const char* id : {"#back", "#choose-file", "#shuffle", "#playprevious", "#play", "#stop", "#playnext", "#repeat",
                         "#audio", "#volume-down", "#volume-up", "#time-slider"}) {
    // A control counts as shown when its box has width and lies between the window's left edge and
    // the document's client width.
    EXPECT_TRUE(driver_
                    .Execute(std::string("var r = document.querySelector('") + id +
                             "').getBoundingClientRect(); return r.width > 0 && r.left >= 0 && r.right <= "
                             "document.documentElement.clientWidth;")
                    .asBool())
        << id << " is not shown within the window";
  }
  // A scroll width above the client width means something overflows sideways, even when every
  // listed control fits.
  EXPECT_LE(driver_.Execute("return document.documentElement.scrollWidth;").asInt(),
            driver_.Execute("return document.documentElement.clientWidth;").asInt())
      << "the page scrolls sideways";
}

}  // namespace
}  // namespace programtest
