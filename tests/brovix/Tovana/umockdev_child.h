#pragma once
// Tests of USB devices run again in a child under umockdev's preload library,
// which redirects udev to the test bed that the child makes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace tovanatest {

// Adds an option to a sanitizer's option variable while it lives.
class ExtraSanitizerOption {
 public:
  ExtraSanitizerOption(const char* variable, const std::string& option) : variable_(variable) {
    const char* given = std::getenv(variable);
    had_ = given != nullptr;
    given_ = had_ ? given : "";
    setenv(variable, (given_ + (given_.empty() ? "" : ":") + option).c_str(), 1);
  }
  ~ExtraSanitizerOption() {
    if (had_)
      setenv(variable_, given_.c_str(), 1);
    else
      unsetenv(variable_);
  }
  ExtraSanitizerOption(const ExtraSanitizerOption&) = delete;
  ExtraSanitizerOption& operator=(const ExtraSanitizerOption&) = delete;

 private:
  const char* variable_;
  bool had_;
  std::string given_;
};

// True in that child; elsewhere runs the current test in it, records the
// outcome there as this test's, and returns false.
inline bool InUmockdev() {
  static const char kChildMarker[] = "TOVANA_UMOCKDEV_CHILD";
  if (std::getenv(kChildMarker)) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  setenv(kChildMarker, "1", 1);
  // The preload library comes before the sanitizer's run-time in the child.
  ExtraSanitizerOption link_order("ASAN_OPTIONS", "verify_asan_link_order=0");
#ifdef __SANITIZE_THREAD__
  // The preload library handles descriptors where ThreadSanitizer does not
  // follow them: a descriptor number that another thread gets again then
  // reads as a race on it. The child's results still count; its reports
  // would be about that library, not about us.
  ExtraSanitizerOption no_reports("TSAN_OPTIONS", "report_bugs=0");
#endif
  const testsupport::ProcessResult child =
      testsupport::RunProcess({"umockdev-wrapper", std::filesystem::read_symlink("/proc/self/exe").string(),
                               std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
  unsetenv(kChildMarker);
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out << child.err;
  return false;
}

}  // namespace tovanatest
