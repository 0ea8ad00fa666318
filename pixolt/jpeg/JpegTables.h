// Fixed tables of baseline JPEG: the example quantisation and Huffman tables,
// the zigzag order, the quality scaling and the derived coding tables.
#pragma once

#include <cstdint>

#include "pixolt/primitives/zigzag.h"

namespace pixolt::jpeg {

using ::pixolt::kZigzagToNatural;

// Marker codes: the byte after 0xFF that names a segment.
enum Marker : uint8_t {
  kMarkerSof0 = 0xC0,  // baseline frame header
  kMarkerSof1 = 0xC1,  // C1..CF other than DHT, JPG and DAC: the coding processes we do not read
  kMarkerDht = 0xC4,   // Huffman table
  kMarkerJpg = 0xC8,
  kMarkerDac = 0xCC,  // arithmetic conditioning
  kMarkerSof15 = 0xCF,
  kMarkerRst0 = 0xD0,  // restart markers RST0..RST7
  kMarkerSoi = 0xD8,   // start of image
  kMarkerEoi = 0xD9,   // end of image
  kMarkerSos = 0xDA,   // start of scan
  kMarkerDqt = 0xDB,   // quantisation table
  kMarkerDnl = 0xDC,
  kMarkerDri = 0xDD,  // restart interval
  kMarkerDhp = 0xDE,
  kMarkerApp0 = 0xE0,  // application segments APP0..APP15
  kMarkerApp15 = 0xEF,
  kMarkerCom = 0xFE,  // comment
  kMarkerTem = 0x01,
  kMarkerPrefix = 0xFF,
};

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
bool BuildHuffmanCodes(const uint8_t counts[16], const uint8_t* values, int valueCount, uint16_t code[256],
                       uint8_t length[256]);

}  // namespace pixolt::jpeg
