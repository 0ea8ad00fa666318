/*
 * Encodes a picture as a baseline JPEG with three components, luma sampled 2x2 and each chroma
 * 1x1, so each MCU covers 16x16 pixels. EncoderInit builds, once per context, the quantizer
 * reciprocals, the Huffman code tables, per-row output buffers and the complete header. That
 * header sets the restart interval to one MCU row. Because of that, EncoderEncode can code every
 * MCU row independently, serially or on the thread team with one coder state per worker. It then
 * joins the header, the rows separated by cycling RST markers, and EOI.
 */
#include "pixolt/jpeg/JpegEncoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "pixolt/jpeg/JpegKernelSet.h"
#include "pixolt/jpeg/JpegTables.h"

namespace pixolt::jpeg {

namespace {

// Turns division by eight times each quantizer into a multiply by recip, with corr and scale as
// the rounding term and shift. Example: q=10 gives divisor 80 and r=22; 2^22/80 leaves remainder
// 64, above 40, so recip rounds up to 52429, corr is 40 and scale is 2^10.
void BuildFwdTable(const uint8_t natural[64], QuantFwdTable& t) {
  for (int i = 0; i < 64; ++i) {
    const uint32_t divisor = 8u * natural[i];
    // r = 16 + floor(log2 divisor), which puts 2^r/divisor in (2^15, 2^16].
    int r = 16 + (31 - __builtin_clz(divisor));
    uint32_t recip = (1u << r) / divisor;
    const uint32_t rem = (1u << r) % divisor;
    uint32_t corr = divisor / 2;
    if (rem == 0) {  // a power of two: halve to stay in 16 bits
      // Example: q=16 gives divisor 128 and r=23; the quotient 65536 would not fit, so recip
      // becomes 32768 and r becomes 22.
      recip >>= 1;
      --r;
    } else if (rem <= divisor / 2) {
      ++corr;  // a reciprocal rounded down needs the numerator one higher
    } else {
      ++recip;
    }
    t.recip[i] = static_cast<uint16_t>(recip);
    t.corr[i] = static_cast<uint16_t>(corr);
    t.scale[i] = static_cast<uint16_t>(1u << (32 - r));
  }
}

bool BuildEncTable(const HuffmanSpec& spec, HuffEncTable& t) {
  uint16_t code[256];
  uint8_t length[256];
  if (!BuildHuffmanCodes(spec.counts, spec.values, spec.valueCount, code, length)) return false;
  for (int i = 0; i < 256; ++i) {
    // A symbol's low nibble is the count of magnitude bits that follow its code. Pre-shifting the
    // code and adding that count to its size lets the coder OR the magnitude bits in and emit both
    // at once.
    t.code[i] = static_cast<uint32_t>(code[i]) << (i & 15);
    t.size[i] = static_cast<uint8_t>(length[i] + (i & 15));
  }
  return true;
}

uint8_t* Put16(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
  return p + 2;
}

uint8_t* PutDht(uint8_t* p, int tcth, const HuffmanSpec& spec) {
  *p++ = kMarkerPrefix;
  *p++ = kMarkerDht;
  p = Put16(p, 2 + 1 + 16 + spec.valueCount);
  *p++ = static_cast<uint8_t>(tcth);
  std::memcpy(p, spec.counts, 16);
  p += 16;
  std::memcpy(p, spec.values, spec.valueCount);
  return p + spec.valueCount;
}

// Moves the accumulator's last bits out, padded with ones to a byte boundary.
void FinishRow(HuffEncState& s) {
  int valid = 64 - s.freeBits;
  // Example: 13 valid bits get 3 one-bits, giving two whole bytes.
  const int pad = (8 - valid % 8) % 8;
  if (pad) {
    s.acc = (s.acc << pad) | ((1u << pad) - 1);
    valid += pad;
  }
  for (int shift = valid - 8; shift >= 0; shift -= 8) {
    const uint8_t b = static_cast<uint8_t>(s.acc >> shift);
    *s.pos++ = b;
    // A 0xFF data byte is followed by a stuffed zero so it is not read as a marker.
    if (b == 0xFF) *s.pos++ = 0;
  }
  s.acc = 0;
  s.freeBits = 64;
}

}  // namespace

// Returns the header length. The output needs room for SOI, APP0, two DQT segments, SOF0, DRI,
// four DHT segments and SOS.
int32_t WriteHeader(const EncoderContext& ctx, uint8_t* out) {
  static const uint8_t kApp0[18] = {kMarkerPrefix, kMarkerApp0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                                    0x01,          0x01,        0x02, 0x00, 0x46, 0x00, 0x46, 0x00, 0x00};
  uint8_t* p = out;
  *p++ = kMarkerPrefix;
  *p++ = kMarkerSoi;
  std::memcpy(p, kApp0, sizeof kApp0);
  p += sizeof kApp0;
  for (int t = 0; t < 2; ++t) {
    *p++ = kMarkerPrefix;
    *p++ = kMarkerDqt;
    p = Put16(p, 0x43);
    *p++ = static_cast<uint8_t>(t);
    std::memcpy(p, t == 0 ? ctx.lumaQuant : ctx.chromaQuant, 64);
    p += 64;
  }
  static const uint8_t kSofTail[10] = {0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
  *p++ = kMarkerPrefix;
  *p++ = kMarkerSof0;
  p = Put16(p, 0x11);
  *p++ = 8;
  // EncoderInit limits sizes to 65535, so the masks only fit the 16-bit fields.
  p = Put16(p, ctx.height & 0xFFFF);
  p = Put16(p, ctx.width & 0xFFFF);
  std::memcpy(p, kSofTail, sizeof kSofTail);
  p += sizeof kSofTail;
  *p++ = kMarkerPrefix;
  *p++ = kMarkerDri;
  p = Put16(p, 4);
  // A restart interval of one MCU row is what lets each row be coded on its own and joined with
  // RST markers.
  p = Put16(p, ctx.mcusPerRow & 0xFFFF);
  p = PutDht(p, 0x00, kLumaDc);
  p = PutDht(p, 0x10, kLumaAc);
  p = PutDht(p, 0x01, kChromaDc);
  p = PutDht(p, 0x11, kChromaAc);
  static const uint8_t kSos[14] = {kMarkerPrefix, kMarkerSos, 0x00, 0x0C, 0x03, 0x01, 0x00,
                                   0x02,          0x11,       0x03, 0x11, 0x00, 0x3F, 0x00};
  std::memcpy(p, kSos, sizeof kSos);
  p += sizeof kSos;
  return static_cast<int32_t>(p - out);
}

int32_t EncoderInit(EncoderContext** handle, int32_t width, int32_t height, int32_t kind, int32_t quality) {
  if (handle == nullptr || kind != 1) return -1;
  // Sizes travel as 16-bit fields of the frame header.
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return -1;
  std::unique_ptr<EncoderContext> ctx(new (std::nothrow) EncoderContext);
  if (ctx == nullptr) return -1;
  try {
    ctx->width = width;
    ctx->height = height;
    // Rounds up to whole 16-pixel MCUs, e.g. width 100 gives 7.
    ctx->mcusPerRow = (width + 15) / 16;
    ctx->mcuRows = (height + 15) / 16;
    EncodeTables& t = ctx->tables;
    if (!BuildEncTable(kLumaDc, t.dc[0]) || !BuildEncTable(kChromaDc, t.dc[1]) || !BuildEncTable(kLumaAc, t.ac[0]) ||
        !BuildEncTable(kChromaAc, t.ac[1])) {
      return -1;
    }
    EncoderSetProcessorCount(ctx.get(), ProcessorCount());
    ctx->rowCapacity = kRowBytesPerMcu * ctx->mcusPerRow;
    // The kHuffSlack bytes past rowCapacity leave room for output beyond s.limit. CodeRow then
    // records such a row as failed.
    const size_t stride = static_cast<size_t>(ctx->rowCapacity) + kHuffSlack;
    // One contiguous allocation; each row buffer starts at its own stride offset.
    ctx->rowStorage.resize(stride * ctx->mcuRows);
    ctx->rowBuffers.resize(ctx->mcuRows);
    for (int32_t r = 0; r < ctx->mcuRows; ++r) ctx->rowBuffers[r] = ctx->rowStorage.data() + stride * r;
    ctx->rowLengths.assign(ctx->mcuRows, 0);
    uint8_t luma[64], chroma[64];
    ScaleQuantTable(kLumaQuant, quality, luma);
    ScaleQuantTable(kChromaQuant, quality, chroma);
    // DQT carries zigzag order, while BuildFwdTable takes the tables in natural order.
    for (int k = 0; k < 64; ++k) {
      ctx->lumaQuant[k] = luma[kZigzagToNatural[k]];
      ctx->chromaQuant[k] = chroma[kZigzagToNatural[k]];
    }
    BuildFwdTable(luma, t.quant[0]);
    BuildFwdTable(chroma, t.quant[1]);
    ctx->headerLength = WriteHeader(*ctx, ctx->header);
  } catch (const std::bad_alloc&) {
    return -1;
  } catch (const std::length_error&) {
    return -1;
  }
  *handle = ctx.release();
  return 0;
}

namespace {

// Codes every row with the calling thread and up to n - 1 row threads
// (worker k codes with coder state k).
void CodeRowsOnThreads(EncoderContext* ctx, const EncodeSource& src) {
  ctx->team.Run(ctx->processorCount, ctx->mcuRows,
                [ctx, &src](int32_t row, int32_t worker) { CodeRow(*ctx, src, row, worker); });
}

}  // namespace

void EncoderRelease(EncoderContext* ctx) {
  if (ctx == nullptr) return;
  // The team is stopped before the context it works on is deleted.
  ctx->team.Stop();
  delete ctx;
}

void EncoderSetProcessorCount(EncoderContext* ctx, int32_t count) {
  // Stopping first ensures no worker holds a coder state while coderStates is reassigned; a count
  // of zero or less becomes 1.
  ctx->team.Stop();
  ctx->processorCount = count > 0 ? count : 1;
  ctx->coderStates.assign(ctx->processorCount, HuffEncState{});
}

void CodeRow(EncoderContext& ctx, const EncodeSource& src, int32_t r, int32_t k) {
  const KernelSet kern = CurrentKernels();
  // Work on a copy: the states of the row threads share cache lines.
  HuffEncState s = ctx.coderStates[k];
  uint8_t* const start = ctx.rowBuffers[r];
  // Each row is its own restart interval, so the bit accumulator and output pointer restart at the
  // row's buffer.
  s.acc = 0;
  s.freeBits = 64;
  s.pos = start;
  s.limit = start + ctx.rowCapacity;
  EncodeRowSource row{};
  if (src.bgr) {
    row.plane[0] = src.plane[0] + static_cast<intptr_t>(src.step[0]) * 16 * r;
    row.step[0] = src.step[0];
  } else {
    for (int c = 0; c < 3; ++c) {
      // Luma advances 16 lines per MCU row and chroma 8, since chroma has half the height.
      row.plane[c] = src.plane[c] + static_cast<intptr_t>(src.step[c]) * (c == 0 ? 16 : 8) * r;
      row.step[c] = src.step[c];
    }
  }
  row.mcus = ctx.mcusPerRow;
  row.bgr = src.bgr ? 1 : 0;
  if (kern.encodeRow(&row, &ctx.tables, &s) == 0) {
    // A zero length marks the row as failed, and EncoderEncode then returns 0.
    ctx.rowLengths[r] = 0;
    return;
  }
  FinishRow(s);
  ctx.rowLengths[r] = s.pos > s.limit ? 0 : static_cast<int32_t>(s.pos - start);
  ctx.coderStates[k] = s;
}

int32_t EncoderEncode(EncoderContext* ctx, const EncodeSource& src, uint8_t* out, int32_t capacity) {
  if (ctx == nullptr || out == nullptr || src.plane[0] == nullptr) return 0;
  if (!src.bgr && (src.plane[1] == nullptr || src.plane[2] == nullptr)) return 0;
  const int32_t n = ctx->processorCount;
  const int32_t rows = ctx->mcuRows;
  // A row nobody coded must not pass with the last picture's bytes.
  std::fill(ctx->rowLengths.begin(), ctx->rowLengths.end(), 0);
  // Runs serially unless there are at least four MCU rows per thread.
  if (n <= 1 || rows < 4 * n) {
    for (int32_t r = 0; r < rows; ++r) CodeRow(*ctx, src, r, 0);
  } else {
    CodeRowsOnThreads(ctx, src);
  }

  // The 2 counts EOI; each row but the last adds 2 bytes for its RST marker.
  int64_t total = ctx->headerLength + 2;
  for (int32_t r = 0; r < rows; ++r) {
    if (ctx->rowLengths[r] == 0) return 0;
    total += ctx->rowLengths[r] + (r + 1 < rows ? 2 : 0);
  }
  // Nothing is written to out unless the whole image fits.
  if (total > capacity) return 0;
  uint8_t* p = out;
  std::memcpy(p, ctx->header, ctx->headerLength);
  p += ctx->headerLength;
  for (int32_t r = 0; r < rows; ++r) {
    std::memcpy(p, ctx->rowBuffers[r], ctx->rowLengths[r]);
    p += ctx->rowLengths[r];
    if (r + 1 < rows) {
      *p++ = kMarkerPrefix;
      *p++ = static_cast<uint8_t>(kMarkerRst0 + (r % 8));
    }
  }
  *p++ = kMarkerPrefix;
  *p++ = kMarkerEoi;
  return static_cast<int32_t>(p - out);
}

}  // namespace pixolt::jpeg
