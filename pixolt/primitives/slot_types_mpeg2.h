#pragma once
// Types named by the rows of slots_mpeg2.def.
#include <stdint.h>

namespace pixolt {
namespace prim {

// The three planes of one 16x16 macroblock (8x8 of Cb and of Cr), read only.
struct Mpeg2MbSource {
  const uint8_t* y;
  int yStep;
  const uint8_t* cb;
  int cbStep;
  const uint8_t* cr;
  int crStep;
};

// The same, written.
struct Mpeg2MbTarget {
  uint8_t* y;
  int yStep;
  uint8_t* cb;
  int cbStep;
  uint8_t* cr;
  int crStep;
};

}  // namespace prim
}  // namespace pixolt
