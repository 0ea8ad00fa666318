#pragma once
// Records the kit's tests hand to the drivers.
#include <cstdint>
#include <vector>

#include "platform/byte_order.h"

namespace vdkit_test {

// A plug record of one mode: adapter 0, the connector, two zero words, one
// mode of width x height at hz.
inline std::vector<uint8_t> PlugRecord(uint32_t width, uint32_t height, uint32_t hz, uint32_t connector = 0) {
  std::vector<uint8_t> record(36, 0);
  platform::StoreLE32(&record[4], connector);
  platform::StoreLE32(&record[16], 1);
  platform::StoreLE32(&record[20], width);
  platform::StoreLE32(&record[24], height);
  platform::StoreLE32(&record[32], hz);
  return record;
}

}  // namespace vdkit_test
