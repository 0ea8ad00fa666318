#pragma once
// Driving the Media Foundation encoder in tests: one call and what it gave.
#include <gtest/gtest.h>

#include <vector>

#include "encoder_test_support.h"
#include "encoders/MFEncoder.h"

namespace encodertest {

// What one EncodeH264 gave: the bytes of its picture, if any.
struct Output {
  int32_t result = 0;
  std::vector<uint8_t> bytes;
};

inline Output Encode(MFEncoder& encoder, const I420& picture) {
  // One buffer of the transmitter's size per thread: any overrun is caught.
  thread_local std::vector<uint8_t> out(kH264OutputBufferSize);
  bool key = false;
  Output o;
  o.result = encoder.EncodeH264(&key, picture.bytes.data(), out.data(), picture.width, picture.height);
  EXPECT_FALSE(key) << "the encoder never sets the key-frame flag";
  if (o.result > 0) o.bytes.assign(out.begin(), out.begin() + o.result);
  return o;
}

}  // namespace encodertest
