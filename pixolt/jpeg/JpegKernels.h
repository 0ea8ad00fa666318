// The kernels of the JPEG codec: the coding of one MCU row (colour conversion,
// forward DCT, quantisation and Huffman coding), Huffman block decoding, and
// dequantisation with the inverse DCT at four output sizes. Each CPU build
// compiles JpegKernels.inl once; callers reach them through the primitive slots.
#pragma once

#include <cstdint>

namespace pixolt::jpeg {

// Forward quantisation for one table, natural order. The DCT output is eight
// times the true coefficient, so the divisor d is eight times the table entry.
// Rounded division (|x| + d/2) / d is done as ((|x| + corr) * recip) >> r with
// 16-bit high multiplies, the second one by scale = 2^(32 - r); corr, recip
// and r are chosen so that the quotient is exact for every 16-bit |x|.
struct QuantFwdTable {
  alignas(16) uint16_t recip[64];
  alignas(16) uint16_t corr[64];
  alignas(16) uint16_t scale[64];
};

// Dequantisation table, natural order; `zigzag` holds the same entries in
// zigzag order, for dequantising each coefficient as it is decoded.
struct QuantInvTable {
  alignas(32) int32_t q[64];
  alignas(32) int16_t zigzag[64];
};

// Huffman encoding table. A symbol's low four bits are the number of value
// bits that follow its code (the magnitude category; 0 for EOB and ZRL), so
// the table holds the code already shifted left by them, and their sum with
// the code length (a symbol without a code has length 0).
struct HuffEncTable {
  uint32_t code[256];
  uint8_t size[256];
};

// What coding a row needs besides its samples: quantisation and Huffman
// tables, [0] luminance and [1] chrominance.
struct EncodeTables {
  QuantFwdTable quant[2];
  HuffEncTable dc[2];
  HuffEncTable ac[2];
};

// The samples of one MCU row: Y, Cb and Cr at the row's top left, or
// blue-green-red pixels in plane[0] when bgr is set; mcus MCUs from left to right.
struct EncodeRowSource {
  const uint8_t* plane[3];
  int32_t step[3];
  int32_t mcus;
  int32_t bgr;
};

// Bit sink of one coded row: a 64-bit accumulator emptied eight bytes at a
// time with 0xFF stuffing. `limit` is the nominal end of the buffer; the buffer
// itself carries kHuffSlack spare bytes so that two blocks (at most 2 x 416
// bytes: 1660 bits each, doubled by stuffing) can be written between checks.
struct HuffEncState {
  uint64_t acc;
  int32_t freeBits;
  uint8_t* pos;
  uint8_t* limit;
};
constexpr int kHuffSlack = 1024;

// Huffman decoding table.
constexpr int kHuffLookBits = 10;
struct HuffDecTable {
  uint16_t fast[1 << kHuffLookBits];  // length << 8 | value, 0 when longer than kHuffLookBits
  // Code and value together when both fit the lookahead: value << 16 |
  // run << 8 | bits taken; 0 when they do not. In AC tables an end of block
  // has the run kHuffEndOfBlock and a run of sixteen zeros the run 15, value 0.
  int32_t valueFast[1 << kHuffLookBits];
  int32_t maxcode[18];    // largest code of each length, -1 when none; [17] sentinel
  int32_t valoffset[18];  // index of the value of code c of length l: c + valoffset[l]
  uint8_t values[256];
};

constexpr int32_t kHuffEndOfBlock = 0x80;

// Bit source over entropy-coded data. Reading stops before a marker (`atMarker`,
// `pos` on its 0xFF) or at the end; zero bits are supplied past that point and
// counted in `phantom`, so consuming them shows up as bits < phantom.
struct HuffDecState {
  const uint8_t* pos;
  const uint8_t* end;
  uint64_t acc;
  int32_t bits;
  int32_t phantom;
  bool atMarker;
};

// Kernel signatures.
// Codes one MCU row (DC predictors from 0) into the state's buffer, leaving
// the last bits in the accumulator; 0 when the buffer's limit was passed, else 1.
using EncodeRow420Fn = int32_t (*)(const EncodeRowSource* src, const EncodeTables* t, HuffEncState* state);
using DecodeHuffman8x8Fn = int32_t (*)(HuffDecState* state, int16_t* coef, int32_t* lastDc, const HuffDecTable* dc,
                                       const HuffDecTable* ac);
using DequantInv8x8LSFn = void (*)(const int16_t* coef, const QuantInvTable* q, uint8_t* dst, int32_t step);

// Where the blocks of one MCU go at full size: per block its component and
// the byte offset of its top-left pixel from the MCU's origin in that
// component's plane; per component its tables, plane step and the bytes from
// one MCU to the next along a row.
struct McuPlan {
  int32_t componentCount;
  int32_t blockCount;
  int32_t comp[6];
  int32_t offset[6];
  int32_t advance[3];
  int32_t step[3];
  const HuffDecTable* dc[3];
  const HuffDecTable* ac[3];
  const QuantInvTable* q[3];
};
// Decodes `count` MCUs of one row and writes their pixels from origin[c]
// onwards; `pred` holds the DC predictors. 0, or -1 as DecodeHuffman8x8Fn.
using DecodeInverseMcusFn = int32_t (*)(HuffDecState* state, int32_t* pred, const McuPlan* plan, uint8_t* const* origin,
                                        int32_t count);

}  // namespace pixolt::jpeg
