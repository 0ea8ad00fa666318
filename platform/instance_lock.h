#pragma once
// Named locks that keep a second copy of a program out: an flock on
// <runtime folder>/<name>.lock, held until released or the process ends.
#include <string>

namespace platform {

class InstanceLock {
 public:
  enum class Result { kAcquired, kHeldElsewhere, kFailed };

  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // `name` is a bare name ([A-Za-z0-9._-]+). The folder is $XDG_RUNTIME_DIR,
  // or a private folder under the temporary folder when that is not set.
  Result Acquire(const std::string& name);
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace platform
