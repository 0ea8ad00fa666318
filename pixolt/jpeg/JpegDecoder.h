// Baseline JPEG decoder: headers, Huffman decoding and the inverse DCT at full,
// half, quarter or eighth size into planes of the picture's own sampling. With
// more than one processor, a stream with restart markers is shared out by
// restart segments to a team of row threads and the calling thread, each
// decoding and transforming its own MCUs (the team stays with the context
// until it is released); without them the inverse transforms run on a second
// thread fed through a ring of coefficient rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pixolt/Pixolt.h"
#include "pixolt/jpeg/JpegKernels.h"
#include "pixolt/primitives/aligned_buffer.h"

namespace pixolt::jpeg {

// Result codes besides 0 and -1.
constexpr int32_t kDecUnsupported = PIXOLT_JPEG_UNSUPPORTED;
constexpr int32_t kDecMissingTable = PIXOLT_JPEG_MISSING_TABLE;
constexpr int32_t kDecBadData = PIXOLT_JPEG_BAD_DATA;

// Format codes.
enum : int32_t { kFormatGrey = 1, kFormat420 = 2, kFormat422 = 3, kFormat440 = 4, kFormat444 = 5 };

// Largest output buffer a decode may take.
constexpr uint64_t kMaxPlaneBytes = 1ull << 30;

struct DecoderPlanes {
  uint8_t* plane[3];
  int32_t step[3];
  int32_t width;
  int32_t height;
  int32_t format;
};

// The threaded paths' state (the ring and the row-thread team); private to the decoder.
struct DecoderThreads;

struct DecoderContext {
  // Byte reader over the current input.
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  // Frame header.
  int32_t precision = 0, height = 0, width = 0, paddedHeight = 0, paddedWidth = 0;
  int32_t componentCount = 0;
  struct FrameComponent {
    int32_t id, h, v, tq;
  } comp[3] = {};
  int32_t format = 0;
  int32_t mcusPerRow = 0, mcuRows = 0;
  // Tables and scan.
  struct QuantTable {
    int32_t id;
    uint8_t values[64];  // zigzag order
  } quant[3] = {};
  int32_t quantCount = 0;
  struct HuffTable {
    int32_t cls, id;
    uint8_t counts[16];
    uint8_t values[256];
    int32_t valueCount;
  } huff[6] = {};
  int32_t huffCount = 0;
  int32_t restartInterval = 0;
  bool restartSeen = false;
  struct ScanComponent {
    int32_t id, td, ta;
  } scan[3] = {};
  int32_t scanCount = 0;
  int32_t ss = 0, se = 0, ah = 0, al = 0;
  bool frameSeen = false, dqtSeen = false, dhtSeen = false, sosSeen = false;
  // Per frame component: bound tables and what is built from them.
  int32_t quantIndex[3] = {}, dcIndex[3] = {}, acIndex[3] = {};
  QuantInvTable dequant[3] = {};
  HuffDecTable dcTable[3] = {}, acTable[3] = {};
  // Output planes: one 16-byte aligned buffer, grown, never shrunk.
  AlignedArray<uint8_t, 16> buffer;
  size_t bufferSize = 0;
  DecoderPlanes out = {};
  int32_t scale = 0;
  // Two or more: row threads over restart segments, or the transforms on a second thread.
  int32_t processorCount = 1;
  // Made by the first decode that runs on two or more threads; its team is
  // stopped and joined when the context goes.
  std::unique_ptr<DecoderThreads> threads;

  DecoderContext() = default;
  DecoderContext(const DecoderContext&) = delete;
  DecoderContext& operator=(const DecoderContext&) = delete;
  ~DecoderContext();
};

int32_t DecoderInit(DecoderContext** handle);
void DecoderRelease(DecoderContext* ctx);
// Parses the headers up to the scan; 0 or -2, -3, -4.
int32_t DecoderParse(DecoderContext* ctx, const uint8_t* data, int32_t size);
// Parses and decodes; 0, -1, -2, -3 or -4. Fills ctx->out on success.
int32_t DecoderDecode(DecoderContext* ctx, const uint8_t* data, int32_t size, int32_t scale);

// Decoding table of a DC or AC Huffman table; false when its counts overflow the code space.
bool BuildDecTable(const uint8_t counts[16], const uint8_t* values, int32_t valueCount, bool ac, HuffDecTable& t);

}  // namespace pixolt::jpeg
