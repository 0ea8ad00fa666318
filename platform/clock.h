#pragma once
#include <cstdint>

namespace platform {

// Microseconds on a monotonic clock; only differences are meaningful.
int64_t MonotonicMicros();

}  // namespace platform
