#pragma once
// Keeps the system and the display awake while the program runs: a logind
// inhibitor of idle and sleep, which lasts as long as its descriptor is open.
#include <string>

namespace platform {

class KeepAwake {
 public:
  enum class Result {
    kHeld,         // the inhibitor is held
    kNoSystemBus,  // the system bus cannot be reached
    kRefused,      // logind is absent or refused the request
  };

  KeepAwake() = default;
  ~KeepAwake() { Release(); }
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  // Asks logind for an "idle:sleep" inhibitor in block mode; the reason of a
  // failure goes to `detail`. Holding one already answers kHeld.
  Result Acquire(std::string* detail = nullptr);
  // Withdraws the request (closes the descriptor); nothing when none is held.
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
