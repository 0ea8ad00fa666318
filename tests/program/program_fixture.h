#pragma once
// The program started by WebKit's WebDriver under a private Xvfb, with
// settings, caches and its single-instance lock in a folder of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "web_driver.h"
#include "xvfb_display.h"

namespace programtest {

class DrivenProgram : public ::testing::Test {
 protected:
  // Starts the program; false (with a failure) when it could not be driven.
  bool StartProgram();
  // The program's log so far.
  std::string Log() const { return testsupport::ReadFile(home_.File("program.log")); }
  // Waits until the page shows the selector's element.
  bool WaitShown(const std::string& css);

  testsupport::TempDir home_;
  std::unique_ptr<testsupport::XvfbDisplay> display_;
  WebDriver driver_;
};

}  // namespace programtest
