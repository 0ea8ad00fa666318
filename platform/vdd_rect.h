#pragma once
// A rectangle of a virtual monitor's frame, in the drivers' 32-bit fields.
#include <cstdint>

namespace platform {

struct VddRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

}  // namespace platform
