#pragma once
// Code tables and matrices of the MPEG-2 frame encoder.
#include <cstdint>

#include "pixolt/primitives/zigzag.h"

namespace pixolt::mpeg2 {

struct VlcCode {
  uint16_t code;   // right-aligned bits
  uint8_t length;  // 0: no code
};

// Scan position -> natural (row-major) index, alternate_scan 0.
using ::pixolt::kZigzagToNatural;

// Quantiser matrices in natural order.
extern const uint8_t kIntraMatrix[64];
extern const uint8_t kNonIntraMatrix[64];

// quantiser_scale_code -> quantiser scale for q_scale_type 1.
extern const uint8_t kNonLinearScale[32];

// macroblock_address_increment 1..33 (index 0 unused) and macroblock_escape.
extern const VlcCode kAddressIncrement[34];
constexpr VlcCode kMacroblockEscape = {0x08, 11};

// coded_block_pattern 0..63 (4:2:0).
extern const VlcCode kCodedBlockPattern[64];

// dct_dc_size 0..11 for luminance and chrominance.
extern const VlcCode kDcSizeLuma[12];
extern const VlcCode kDcSizeChroma[12];

// One run-level entry of a DCT coefficient table (code without the sign bit).
struct RunLevelEntry {
  uint8_t run;
  uint8_t level;
  uint16_t code;
  uint8_t length;
};
constexpr int kRunLevelEntries = 111;
// DCT coefficients table zero (non-intra blocks, and intra with intra_vlc_format 0).
extern const RunLevelEntry kDctTableZero[kRunLevelEntries];
// DCT coefficients table one (intra blocks with intra_vlc_format 1): the
// entries of table zero with the short codes of table one in their place.
constexpr int kDctTableOneShortCount = 39;
extern const RunLevelEntry kDctTableOneShortCodes[kDctTableOneShortCount];
void DctTableOne(RunLevelEntry* entries /* kRunLevelEntries */);

constexpr VlcCode kEndOfBlockZero = {0x2, 2};
constexpr VlcCode kEndOfBlockOne = {0x6, 4};
constexpr VlcCode kEscape = {0x1, 6};

constexpr int kMaxRun = 32;    // runs 0..31 have codes
constexpr int kMaxLevel = 40;  // levels 1..40 have codes

// Run-level look-up built from one of the tables, indexed by run and by
// signed level + kMaxLevel: the code followed by its sign bit, and the length
// including the sign bit; length 0 means the pair has no code and must be
// escaped.
struct RunLevelTable {
  VlcCode entry[kMaxRun][2 * kMaxLevel + 1];
};
void BuildRunLevelTable(const RunLevelEntry* entries, RunLevelTable* table);

// Quantiser scale for a quantiser_scale_code of q_scale_type 1. Code 0 is not
// a legal code in a slice; it is treated as code 1.
inline int EffectiveScaleCode(int code) { return code < 1 ? 1 : (code > 31 ? 31 : code); }
inline int QuantiserScale(int code) { return kNonLinearScale[EffectiveScaleCode(code)]; }

}  // namespace pixolt::mpeg2
