#pragma once
// A task loop on a clock that moves only when the test moves it: delayed
// tasks are posted into it and run, in time order, as the test advances.
#include <cstdint>
#include <functional>
#include <vector>

namespace testsupport {

struct ManualTaskLoop {
  int64_t now_us = 1000000;
  struct Posted {
    int64_t due_us;
    std::function<void()> task;
  };
  std::vector<Posted> posted;

  std::function<int64_t()> Clock() {
    return [this] { return now_us; };
  }
  std::function<void(std::function<void()>, int64_t)> Post() {
    return [this](std::function<void()> task, int64_t delay_ms) { posted.push_back({now_us + delay_ms * 1000, task}); };
  }
  // Moves the clock to `to_us`, running what falls due on the way.
  void RunUntil(int64_t to_us) {
    for (;;) {
      auto next = posted.end();
      for (auto it = posted.begin(); it != posted.end(); ++it)
        if (it->due_us <= to_us && (next == posted.end() || it->due_us < next->due_us)) next = it;
      if (next == posted.end()) break;
      if (next->due_us > now_us) now_us = next->due_us;
      auto task = next->task;
      posted.erase(next);
      task();
    }
    now_us = to_us;
  }
};

}  // namespace testsupport
