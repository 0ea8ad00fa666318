/*
 * Reads CLOCK_MONOTONIC and folds seconds and nanoseconds into microseconds.
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {

int64_t MonotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace platform
