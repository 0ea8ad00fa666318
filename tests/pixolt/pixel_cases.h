#pragma once
// One runnable case per pixel export: random inputs from the generator, the
// export called, and its status and every output buffer (padding included)
// returned as bytes.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pixolt_test_util.h"

namespace pixolt_test {

struct PixelCase {
  std::string name;
  std::function<std::vector<uint8_t>(std::mt19937& rng, int w, int h)> run;
};

const std::vector<PixelCase>& AllPixelCases();

}  // namespace pixolt_test
