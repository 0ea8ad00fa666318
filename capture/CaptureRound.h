#pragma once
// The bookkeeping of one capture round that does not touch the desktop:
// frame pacing, the duplication failure count and the buffer limit.
#include <cstddef>
#include <cstdint>

namespace capture_round {

constexpr size_t kFrameBufferBytes = 64u * 1024u * 1024u;

// Microseconds between frames; 0 (refused) for a rate of 0 or less.
constexpr int64_t FrameIntervalMicros(int framesPerSecond) {
  return framesPerSecond > 0 ? 1000000 / framesPerSecond : 0;
}

// How long a round that took `elapsed` microseconds sleeps: the rest of the
// interval, at least 1 ms (so a late round still yields) and at most the
// interval. A round that finished early must sleep its interval out, or the
// capture runs far above the set rate.
constexpr int64_t PacingSleepMicros(int64_t interval, int64_t elapsed) {
  int64_t rest = interval - elapsed;
  if (rest > interval) rest = interval;
  return rest < 1000 ? 1000 : rest;
}

// Whether a frame of width x height with `bytesPerPixel` (rows of 3-byte
// pixels padded to 4 bytes) fits a frame buffer; checked before anything is
// written.
constexpr bool FrameFits(int width, int height, int bytesPerPixel) {
  if (width <= 0 || height <= 0) return false;
  size_t row = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel);
  if (bytesPerPixel == 3) row = (row + 3) & ~static_cast<size_t>(3);
  return row * static_cast<size_t>(height) <= kFrameBufferBytes;
}

// Net count of rounds that the duplication library marked failed: a marked
// round adds one, a clean round takes one off (not below 0). Past 90 the
// capture reports failure once and counts again from 0.
class FailureCount {
 public:
  static constexpr int kLimit = 90;
  // True when this round's mark makes the count pass the limit.
  bool Round(bool marked) {
    if (marked)
      ++count_;
    else if (count_ > 0)
      --count_;
    if (count_ > kLimit) {
      count_ = 0;
      return true;
    }
    return false;
  }
  // Video paused: the count starts again.
  void Reset() { count_ = 0; }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

}  // namespace capture_round
