#pragma once
// A wait for a condition that the suites share, and a call on a thread of
// its own whose return a test can wait for.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// How long a wait for something that must come may last before the test
// counts it as never coming. Such a wait ends as soon as it comes, so the
// limit costs nothing when all is well; it has to hold for a sanitizer
// build on a machine loaded many times over (CI runs beside other builds
// and their tests), where a thread may wait seconds for a core.
inline constexpr std::chrono::seconds kEventLimit{60};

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

// Runs a call on a thread of its own, so that a test can tell whether it
// returns while a peer still holds what it waits for. Joined on destruction.
class BackgroundCall {
 public:
  explicit BackgroundCall(std::function<void()> call)
      : thread_([this, call] {
          call();
          returned_ = true;
        }) {}
  ~BackgroundCall() { thread_.join(); }
  BackgroundCall(const BackgroundCall&) = delete;
  BackgroundCall& operator=(const BackgroundCall&) = delete;

  // Waits (with WaitFor's generous limit) until the call has returned.
  bool Returned(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return WaitFor([this] { return returned_.load(); }, limit);
  }
  bool ReturnedNow() const { return returned_.load(); }

 private:
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

}  // namespace testsupport
