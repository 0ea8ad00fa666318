#pragma once
// Tests of USB devices run again in a child under umockdev's preload library,
// which redirects udev to the test bed that the child makes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace tovanatest {

// True in that child; elsewhere runs the current test in it, records the
// outcome there as this test's, and returns false.
inline bool InUmockdev() {
  static const char kChildMarker[] = "TOVANA_UMOCKDEV_CHILD";
  if (std::getenv(kChildMarker)) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  setenv(kChildMarker, "1", 1);
  // The preload library comes before the sanitizer's run-time in the child.
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::string asan = given ? given : "";
  setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
  const testsupport::ProcessResult child = testsupport::RunProcess(
      {"umockdev-wrapper", std::filesystem::read_symlink("/proc/self/exe").string(),
       std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
  unsetenv(kChildMarker);
  if (given)
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out << child.err;
  return false;
}

}  // namespace tovanatest
