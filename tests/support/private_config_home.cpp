// Every test of a suite built with this file runs with its own configuration
// folder, so the program's store never touches the real user's settings.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>

#include "test_support.h"

namespace {

class PrivateConfigHome : public ::testing::Environment {
 public:
  void SetUp() override {
    // A child started by a test chooses its own folders.
    if (getenv("TOVANA_STORE_CHILD") != nullptr) return;
    folder_ = std::make_unique<testsupport::TempDir>();
    setenv("XDG_CONFIG_HOME", folder_->path().c_str(), 1);
  }
  void TearDown() override { folder_.reset(); }

 private:
  std::unique_ptr<testsupport::TempDir> folder_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateConfigHome);

}  // namespace
