#pragma once
// A wait for a condition that the suites share.
#include <chrono>
#include <thread>

namespace testsupport {

// Polls until the condition holds; false when it did not within the limit,
// which is generous: a busy machine can keep a thread from a core for long.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testsupport
