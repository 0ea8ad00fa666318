#pragma once
// Process-wide handle values for the objects a device driver and its client
// share: events one side signals and the other waits on, and images one side
// draws and the other copies. A handle is a 64-bit value (never 0, never all
// ones) that can travel inside a control record; each handle keeps its object
// alive until it is closed, and several handles may name one object.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/event.h"
#include "platform/wait.h"

namespace platform {

using KernelHandle = uint64_t;
constexpr KernelHandle kNullHandle = 0;
constexpr KernelHandle kInvalidHandle = ~uint64_t(0);

// A 32-bit BGRA image several parties read and write. `lock` guards the
// pixels while one party copies; `AcquireSync`/`ReleaseSync` give ordered
// access to a producer and its consumers when the image is shared by key.
class SharedImage {
 public:
  SharedImage(uint32_t width, uint32_t height) : width_(width), height_(height), pixels_(size_t(width) * height * 4) {}
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t pitch() const { return width_ * 4; }
  uint8_t* data() { return pixels_.data(); }
  const uint8_t* data() const { return pixels_.data(); }
  std::mutex& lock() { return lock_; }

  void AcquireSync() { keyed_.lock(); }
  void ReleaseSync() { keyed_.unlock(); }

 private:
  const uint32_t width_;
  const uint32_t height_;
  std::vector<uint8_t> pixels_;
  std::mutex lock_;
  std::mutex keyed_;
};

KernelHandle HandleForEvent(std::shared_ptr<Event> event);
KernelHandle HandleForImage(std::shared_ptr<SharedImage> image);
KernelHandle HandleForMutex(std::shared_ptr<LocalMutex> mutex);

// The object a handle names; null when the handle is closed, unknown or of
// the other kind.
std::shared_ptr<Event> EventFromHandle(KernelHandle handle);
std::shared_ptr<SharedImage> ImageFromHandle(KernelHandle handle);
std::shared_ptr<LocalMutex> MutexFromHandle(KernelHandle handle);

// Forgets the handle. False when it was not open.
bool CloseKernelHandle(KernelHandle handle);

// Handle values cross 32-bit records sign-extended (so the invalid handle
// stays all ones): the low 32 bits carry the handle.
inline KernelHandle HandleFromLow32(uint32_t low) { return KernelHandle(int64_t(int32_t(low))); }

}  // namespace platform
