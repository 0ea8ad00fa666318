// Fixed tables of baseline JPEG: the example quantisation and Huffman tables,
// the zigzag order, the quality scaling and the derived coding tables.
#pragma once

#include <cstdint>

#include "pixolt/primitives/zigzag.h"

namespace pixolt::jpeg {

using ::pixolt::kZigzagToNatural;

// Example quantisation tables, natural order.
extern const uint8_t kLumaQuant[64];
extern const uint8_t kChromaQuant[64];

// A Huffman table as it travels in a DHT segment: counts per code length 1..16, then the values.
struct HuffmanSpec {
  uint8_t counts[16];
  const uint8_t* values;
  int valueCount;
};
extern const HuffmanSpec kLumaDc;
extern const HuffmanSpec kLumaAc;
extern const HuffmanSpec kChromaDc;
extern const HuffmanSpec kChromaAc;

// Scales a natural-order table by quality (clamped to 1..100) with the
// usual rule: 5000 / q below 50, else 200 - 2q; entries clamped to 1..255.
void ScaleQuantTable(const uint8_t base[64], int quality, uint8_t out[64]);

// Canonical code assignment of a table: code and length per symbol (length 0: no code).
// Returns false when the counts do not describe a valid prefix code.
bool BuildHuffmanCodes(const uint8_t counts[16], const uint8_t* values, int valueCount,
                       uint16_t code[256], uint8_t length[256]);

}  // namespace pixolt::jpeg
