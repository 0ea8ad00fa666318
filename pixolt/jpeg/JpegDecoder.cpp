/*
 * Parses the headers of an 8-bit SOF0 JPEG (frame, Huffman, quantisation, restart and scan
 * segments) into a DecoderContext, then entropy-decodes and inverse-transforms the scan into Y, Cb
 * and Cr planes held in the context, optionally reduced by a power-of-two scale. DecoderDecode
 * runs DecoderParse, then Prepare, which builds the dequantisation and Huffman tables and sizes
 * the output buffer and the thread ring. It then takes one of three paths: restart segments spread
 * over the row-thread team, a two-thread pipeline in which this thread decodes MCU rows into the
 * ring while a worker transforms them, or DecodeMcus on this thread alone. Every path reads
 * through a ScanState whose bit reader and DC predictors AfterMcus resets at each restart marker.
 */
#include "pixolt/jpeg/JpegDecoder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "pixolt/jpeg/JpegKernelSet.h"
#include "pixolt/jpeg/JpegTables.h"
#include "pixolt/primitives/work_team.h"

namespace pixolt::jpeg {

constexpr int kRingSlots = 16;

// Entropy decoding hands rows of coefficients to the transform worker through
// a ring of kRingSlots rows; the two counts say how many slots each side may
// take.
//
// Row threads decoding restart segments stay from one decode to the next as a
// team, so a decode does not wait for threads to start and end: each decode
// hands out numbered runs of segments, taken by whichever thread comes first;
// the caller waits for the runs, not for the threads.
struct DecoderThreads {
  // Row r always uses slot r % kRingSlots, so the decoding side can run at most kRingSlots rows
  // ahead of the transform worker.
  std::vector<int16_t> ring;
  size_t slotBlocks = 0;  // blocks in one slot (one MCU row)
  std::mutex lock;
  std::condition_variable signal;
  // freeSlots starts at kRingSlots and is the decoder's allowance; filledSlots is the worker's.
  // Both change only under `lock`, and each change is followed by notify_all.
  int32_t freeSlots = 0, filledSlots = 0;
  // errorFlag is set by the decoding side when a row fails. stopFlag is set only from errorFlag at
  // the end, so after a successful decode the worker leaves once it has taken every row.
  bool errorFlag = false, stopFlag = false;

  // The row-thread team.
  WorkTeam team;
  std::atomic<bool> failed{false};
};

namespace {

// Big-endian 16-bit read, e.g. bytes 0x01 0x2C give 300.
int32_t Be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// Blocks of each component in one MCU, and the MCU size in pixels, by format.
struct FormatInfo {
  int32_t mcuW, mcuH, blocks;
};
// Example: 4:2:0 holds four luma blocks plus one Cb and one Cr block in a 16x16 MCU, 6 in all. The
// default covers 4:4:4 with three single blocks in an 8x8 MCU.
FormatInfo InfoOf(int32_t format) {
  switch (format) {
    case kFormatGrey:
      return {8, 8, 1};
    case kFormat420:
      return {16, 16, 6};
    case kFormat422:
      return {16, 8, 4};
    case kFormat440:
      return {8, 16, 4};
    default:
      return {8, 8, 3};
  }
}

// Opens the segment whose length field is at ctx->pos: its body and end, or -4
// when the length is below `minimum` or runs past the input.
int32_t OpenSegment(DecoderContext* ctx, int32_t minimum, const uint8_t** body, size_t* end) {
  // Two bytes are needed just for the length field.
  if (ctx->pos + 2 > ctx->size) return kDecBadData;
  const int32_t length = Be16(ctx->data + ctx->pos);
  // The length counts its own two bytes, so a length of 2 is an empty body and end = pos + length.
  if (length < minimum || ctx->pos + static_cast<size_t>(length) > ctx->size) return kDecBadData;
  *body = ctx->data + ctx->pos + 2;
  *end = ctx->pos + static_cast<size_t>(length);
  return 0;
}

// The frame body is precision, height, width and component count, then three bytes per component:
// id, h<<4|v and the quantisation table id. Only 8-bit data with one or three components is
// accepted. Both chroma components must be 1x1, and the luma factors choose the format.
int32_t ParseFrame(DecoderContext* ctx) {
  const uint8_t* p;
  size_t end;
  if (int32_t r = OpenSegment(ctx, 8, &p, &end)) return r;
  const int32_t length = static_cast<int32_t>(end - ctx->pos);
  const int32_t precision = p[0], height = Be16(p + 1), width = Be16(p + 3), count = p[5];
  if (precision != 8 || height == 0 || width == 0 || (count != 1 && count != 3)) return kDecUnsupported;
  // E.g. three components need 8 + 9 = 17 bytes.
  if (length < 8 + 3 * count) return kDecBadData;
  DecoderContext::FrameComponent comp[3] = {};
  for (int32_t i = 0; i < count; ++i) {
    comp[i] = {p[6 + 3 * i], p[7 + 3 * i] >> 4, p[7 + 3 * i] & 15, p[8 + 3 * i]};
  }
  int32_t format;
  if (count == 1) {
    if (comp[0].h != 1 || comp[0].v != 1) return kDecUnsupported;
    format = kFormatGrey;
  } else {
    for (int i = 1; i < 3; ++i)
      if (comp[i].h != 1 || comp[i].v != 1) return kDecUnsupported;
    if (comp[0].h == 2 && comp[0].v == 2)
      format = kFormat420;
    else if (comp[0].h == 2 && comp[0].v == 1)
      format = kFormat422;
    else if (comp[0].h == 1 && comp[0].v == 2)
      format = kFormat440;
    else if (comp[0].h == 1 && comp[0].v == 1)
      format = kFormat444;
    else
      return kDecUnsupported;
  }
  ctx->precision = precision;
  ctx->height = height;
  ctx->width = width;
  // Both sizes are rounded up to 16 whatever the format, e.g. 100 becomes 112.
  ctx->paddedHeight = (height + 15) & ~15;
  ctx->paddedWidth = (width + 15) & ~15;
  ctx->componentCount = count;
  std::memcpy(ctx->comp, comp, sizeof comp);
  ctx->format = format;
  const FormatInfo info = InfoOf(format);
  // Rounds up, e.g. width 100 with a 16-pixel MCU gives 7 MCUs per row.
  ctx->mcusPerRow = (width + info.mcuW - 1) / info.mcuW;
  ctx->mcuRows = (height + info.mcuH - 1) / info.mcuH;
  ctx->frameSeen = true;
  ctx->pos = end;
  return 0;
}

// Each table is one class/id byte, 16 code counts, then `sum` values. The loop runs while more
// than 16 bytes remain, so a shorter tail is ignored. At most six tables are kept per parse,
// counted across every DHT segment, and class and id keep only their low bit.
int32_t ParseHuffman(DecoderContext* ctx) {
  const uint8_t* p;
  size_t end;
  if (int32_t r = OpenSegment(ctx, 2, &p, &end)) return r;
  size_t remaining = end - ctx->pos - 2;
  while (remaining > 16) {
    if (ctx->huffCount == 6) return kDecBadData;
    int32_t sum = 0;
    for (int i = 0; i < 16; ++i) sum += p[1 + i];
    // Bounding sum by 256 and by the bytes left keeps the copy of values inside the segment.
    if (sum > 256 || static_cast<size_t>(17 + sum) > remaining) return kDecBadData;
    DecoderContext::HuffTable& t = ctx->huff[ctx->huffCount++];
    t.cls = (p[0] >> 4) & 1;
    t.id = p[0] & 1;
    std::memcpy(t.counts, p + 1, 16);
    std::memcpy(t.values, p + 17, sum);
    t.valueCount = sum;
    p += 17 + sum;
    remaining -= 17 + sum;
  }
  ctx->dhtSeen = true;
  ctx->pos = end;
  return 0;
}

// Each table takes 65 bytes: a precision/id byte and 64 entries in zigzag order. At most three
// tables are kept per parse.
int32_t ParseQuant(DecoderContext* ctx) {
  const uint8_t* p;
  size_t end;
  if (int32_t r = OpenSegment(ctx, 2, &p, &end)) return r;
  size_t remaining = end - ctx->pos - 2;
  while (remaining > 64) {
    if (ctx->quantCount == 3) return kDecBadData;
    if ((p[0] >> 4) != 0) return kDecUnsupported;  // 16-bit entries
    DecoderContext::QuantTable& t = ctx->quant[ctx->quantCount++];
    t.id = p[0] & 15;
    std::memcpy(t.values, p + 1, 64);
    p += 65;
    remaining -= 65;
  }
  ctx->dqtSeen = true;
  ctx->pos = end;
  return 0;
}

int32_t ParseRestart(DecoderContext* ctx) {
  const uint8_t* p;
  size_t end;
  if (int32_t r = OpenSegment(ctx, 4, &p, &end)) return r;
  // An interval of 0 is stored but HasRestarts treats it as no restarts.
  ctx->restartInterval = Be16(p);
  ctx->restartSeen = true;
  ctx->pos = end;
  return 0;
}

int32_t ParseScan(DecoderContext* ctx) {
  const uint8_t* p;
  size_t end;
  if (int32_t r = OpenSegment(ctx, 3, &p, &end)) return r;
  const int32_t length = static_cast<int32_t>(end - ctx->pos);
  const int32_t count = p[0];
  // 2 length bytes, the count, 2 bytes per component and 3 trailing bytes, e.g. 12 bytes for three
  // components.
  if (count < 1 || count > 3 || length < 6 + 2 * count) return kDecBadData;
  ctx->scanCount = count;
  for (int32_t i = 0; i < count; ++i) ctx->scan[i] = {p[1 + 2 * i], p[2 + 2 * i] >> 4, p[2 + 2 * i] & 15};
  const uint8_t* tail = p + 1 + 2 * count;
  ctx->ss = tail[0];
  ctx->se = tail[1];
  ctx->ah = tail[2] >> 4;
  ctx->al = tail[2] & 15;
  // The scan fields are stored first; table lookup then needs a frame, DQT and DHT seen earlier in
  // this parse.
  if (!ctx->frameSeen || !ctx->dqtSeen || !ctx->dhtSeen) return kDecMissingTable;
  for (int32_t c = 0; c < ctx->componentCount; ++c) {
    const auto& fc = ctx->comp[c];
    int32_t q = -1, dc = -1, ac = -1;
    // Searching from the last table back lets a later table with the same id override an earlier
    // one; the Huffman search below does the same.
    for (int32_t i = ctx->quantCount - 1; i >= 0 && q < 0; --i)
      if (ctx->quant[i].id == fc.tq) q = i;
    const DecoderContext::ScanComponent* sc = nullptr;
    for (int32_t i = 0; i < count && !sc; ++i)
      if (ctx->scan[i].id == fc.id) sc = &ctx->scan[i];
    // A frame component missing from the scan keeps dc and ac at -1 and fails with
    // kDecMissingTable.
    if (sc) {
      for (int32_t i = ctx->huffCount - 1; i >= 0; --i) {
        const auto& t = ctx->huff[i];
        if (t.cls == 0 && t.id == sc->td && dc < 0) dc = i;
        if (t.cls == 1 && t.id == sc->ta && ac < 0) ac = i;
      }
    }
    if (q < 0 || dc < 0 || ac < 0) return kDecMissingTable;
    ctx->quantIndex[c] = q;
    ctx->dcIndex[c] = dc;
    ctx->acIndex[c] = ac;
  }
  ctx->sosSeen = true;
  // pos now points at the first byte of entropy-coded data, where decoding starts.
  ctx->pos = end;
  return 0;
}

int32_t SkipSegment(DecoderContext* ctx) {
  const uint8_t* p;
  size_t end;
  if (int32_t r = OpenSegment(ctx, 2, &p, &end)) return r;
  ctx->pos = end;
  return 0;
}

// ---- Scan decoding ----

struct ScanState {
  // Bit reader over the entropy-coded data; pred holds the DC predictor of each component;
  // restartLeft counts the MCUs left before the next restart marker.
  HuffDecState bits;
  int32_t pred[3];
  int32_t restartLeft;
};

int32_t DecodeMcu(DecoderContext* ctx, const KernelSet& k, ScanState& s, int16_t* blocks) {
  // Clears every coefficient block of the MCU before decoding. Blocks then follow in component
  // order, h*v per component, which is the order InverseMcu reads them.
  std::memset(blocks, 0, static_cast<size_t>(InfoOf(ctx->format).blocks) * 64 * sizeof(int16_t));
  for (int32_t c = 0; c < ctx->componentCount; ++c) {
    const int32_t n = ctx->comp[c].h * ctx->comp[c].v;
    for (int32_t b = 0; b < n; ++b) {
      if (k.decodeBlock(&s.bits, blocks, &s.pred[c], &ctx->dcTable[c], &ctx->acTable[c]) != 0) return -1;
      blocks += 64;
    }
  }
  return 0;
}

// A DRI segment with interval 0 counts as no restarts.
bool HasRestarts(const DecoderContext* ctx) { return ctx->restartSeen && ctx->restartInterval != 0; }

// Counts `count` MCUs (at most what is left of the interval) against the
// restart interval and, when it runs out before the picture's last MCU, moves
// past the restart marker and resets the predictors.
int32_t AfterMcus(DecoderContext* ctx, ScanState& s, int32_t count, bool last) {
  if (!HasRestarts(ctx)) return 0;
  s.restartLeft -= count;
  // E.g. interval 4 and count 1: 4 becomes 3 and nothing else happens; at 0 the counter refills
  // and a marker is expected.
  if (s.restartLeft > 0) return 0;
  s.restartLeft = ctx->restartInterval;
  // No marker follows the picture's last MCU.
  if (last) return 0;
  HuffDecState& b = s.bits;
  // When the bit reader has already stopped at a marker, it is taken to be at b.pos; otherwise the
  // loop searches for 0xFF followed by a byte that is neither a stuffed 0x00 nor another 0xFF.
  if (b.atMarker) {
    b.pos += 2;
  } else {
    for (;;) {
      if (b.pos + 1 >= b.end) return -1;
      if (b.pos[0] == 0xFF && b.pos[1] != 0 && b.pos[1] != 0xFF) break;
      ++b.pos;
    }
    b.pos += 2;
  }
  // A restart segment starts on a byte boundary with every DC predictor at zero, so buffered bits
  // and predictors are cleared.
  b.acc = 0;
  b.bits = 0;
  b.phantom = 0;
  b.atMarker = false;
  s.pred[0] = s.pred[1] = s.pred[2] = 0;
  return 0;
}

void InverseMcu(DecoderContext* ctx, DequantInv8x8LSFn inverse, int32_t scale, const int16_t* blocks, int32_t row,
                int32_t m) {
  for (int32_t c = 0; c < ctx->componentCount; ++c) {
    const int32_t h = ctx->comp[c].h, v = ctx->comp[c].v;
    uint8_t* plane = ctx->out.plane[c];
    const int32_t step = ctx->out.step[c];
    for (int32_t by = 0; by < v; ++by) {
      for (int32_t bx = 0; bx < h; ++bx) {
        // Full-size pixel position of the block, shifted by scale into the reduced plane. E.g.
        // 4:2:0 luma, m=2, bx=1: x=(4+1)*8=40, which is 20 at scale 1.
        const int32_t x = (m * h + bx) * 8, y = (row * v + by) * 8;
        inverse(blocks, &ctx->dequant[c], plane + static_cast<intptr_t>(y >> scale) * step + (x >> scale), step);
        blocks += 64;
      }
    }
  }
}

// Where the fused kernel puts the blocks of an MCU at full size.
McuPlan MakePlan(const DecoderContext* ctx) {
  // Offsets are relative to the MCU's top-left in each plane, e.g. the fourth 4:2:0 luma block
  // (bx=1, by=1) sits at 8*step+8; advance[c] is the MCU width in that plane.
  McuPlan plan{};
  plan.componentCount = ctx->componentCount;
  for (int32_t c = 0; c < ctx->componentCount; ++c) {
    const int32_t h = ctx->comp[c].h, v = ctx->comp[c].v, step = ctx->out.step[c];
    for (int32_t by = 0; by < v; ++by) {
      for (int32_t bx = 0; bx < h; ++bx) {
        plan.comp[plan.blockCount] = c;
        plan.offset[plan.blockCount] = 8 * by * step + 8 * bx;
        ++plan.blockCount;
      }
    }
    plan.advance[c] = 8 * h;
    plan.step[c] = step;
    plan.dc[c] = &ctx->dcTable[c];
    plan.ac[c] = &ctx->acTable[c];
    plan.q[c] = &ctx->dequant[c];
  }
  return plan;
}

// Decodes and transforms MCUs [first, end) in picture order from the state's
// position, restarts included.
int32_t DecodeMcus(DecoderContext* ctx, const KernelSet& k, ScanState& s, int32_t first, int32_t end) {
  const int32_t total = ctx->mcusPerRow * ctx->mcuRows;
  // Reduced output decodes and transforms one MCU at a time; full size goes through the fused
  // kernel in runs.
  if (ctx->scale != 0) {
    // Six blocks is the largest MCU (4:2:0).
    alignas(32) int16_t blocks[6 * 64];
    const DequantInv8x8LSFn inverse = k.inverse[ctx->scale];
    for (int32_t i = first; i < end; ++i) {
      const int32_t row = i / ctx->mcusPerRow, m = i % ctx->mcusPerRow;
      if (DecodeMcu(ctx, k, s, blocks) != 0) return -1;
      InverseMcu(ctx, inverse, ctx->scale, blocks, row, m);
      if (AfterMcus(ctx, s, 1, i == total - 1) != 0) return -1;
    }
    return 0;
  }
  const McuPlan plan = MakePlan(ctx);
  for (int32_t i = first; i < end;) {
    const int32_t row = i / ctx->mcusPerRow, m = i % ctx->mcusPerRow;
    // A run stops at the row end, so one origin per plane serves it, and at the restart count, so
    // no marker falls inside it. E.g. 40 MCUs per row, i=75: m=35, run at most 5, or 3 if
    // restartLeft is 3.
    int32_t run = std::min(end - i, ctx->mcusPerRow - m);
    if (HasRestarts(ctx)) run = std::min(run, s.restartLeft);
    uint8_t* origin[3] = {};
    for (int32_t c = 0; c < ctx->componentCount; ++c) {
      origin[c] = ctx->out.plane[c] + static_cast<intptr_t>(8 * ctx->comp[c].v * row) * ctx->out.step[c] +
                  8 * ctx->comp[c].h * m;
    }
    if (k.decodeInverse(&s.bits, s.pred, &plan, origin, run) != 0) return -1;
    i += run;
    // `last` is true once the run ends on the picture's final MCU.
    if (AfterMcus(ctx, s, run, i == total) != 0) return -1;
  }
  return 0;
}

// The start of each restart segment's data, when every restart marker stands
// where a decode in order would meet it: the markers are the first ones in the
// scan and nothing else that looks like a marker comes before them. Empty
// otherwise (the decode in order then sorts the stream out).
std::vector<const uint8_t*> SegmentStarts(const DecoderContext* ctx) {
  std::vector<const uint8_t*> starts;
  const int64_t total = static_cast<int64_t>(ctx->mcusPerRow) * ctx->mcuRows;
  // Rounds up, e.g. 100 MCUs at interval 8 give 13 segments.
  const int64_t segments = (total + ctx->restartInterval - 1) / ctx->restartInterval;
  starts.reserve(static_cast<size_t>(segments));
  const uint8_t* p = ctx->data + ctx->pos;
  const uint8_t* const end = ctx->data + ctx->size;
  starts.push_back(p);
  while (static_cast<int64_t>(starts.size()) < segments) {
    p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)));
    if (p == nullptr || end - p < 2) return {};
    // 0xFF 0x00 is a stuffed data byte, not a marker.
    if (p[1] == 0) {
      p += 2;
      continue;
    }
    // Any other marker, or 0xFF followed by 0xFF, gives up on the parallel path.
    if (p[1] < 0xD0 || p[1] > 0xD7) return {};
    p += 2;
    starts.push_back(p);
  }
  return starts;
}

// Restart segments shared out to the row-thread team and the calling thread,
// each decoding and transforming runs of segments straight into the planes;
// a thread the system leaves waiting holds up no more than the run it took.
// False (nothing decoded) when the stream's markers do not allow it.
bool DecodeRowThreads(DecoderContext* ctx, const KernelSet& k, int32_t* result) {
  std::vector<const uint8_t*> starts;
  try {
    starts = SegmentStarts(ctx);
  } catch (const std::bad_alloc&) {
    // Without the start list the caller falls back to a decode in order.
    return false;
  }
  // With a single segment there is nothing to share out.
  if (starts.size() < 2) return false;
  const int32_t segments = static_cast<int32_t>(starts.size());
  const int32_t n = std::min(ctx->processorCount, segments);
  // E.g. 100 segments and 4 processors: n=4, perRun=max(1, 100/16)=6, runs=17.
  const int32_t perRun = std::max(1, segments / (4 * n));  // about four runs per thread
  const int32_t runs = (segments + perRun - 1) / perRun;
  const int32_t interval = ctx->restartInterval, total = ctx->mcusPerRow * ctx->mcuRows;
  // A run after a failure is only counted.
  std::atomic<bool> failed{false};
  ctx->threads->team.Run(n, runs, [&](int32_t run, int32_t) {
    if (failed.load(std::memory_order_relaxed)) return;
    // Each run starts its own reader at its first segment, with zero predictors and a full
    // interval. E.g. run 2 with perRun 6 and interval 8 covers segments 12..17, which are MCUs
    // 96..143. Runs cover different MCUs, so they write different pixels.
    const int32_t a = run * perRun, b = std::min(a + perRun, segments);
    ScanState s{};
    s.bits.pos = starts[a];
    s.bits.end = ctx->data + ctx->size;
    s.restartLeft = interval;
    if (DecodeMcus(ctx, k, s, a * interval, std::min(b * interval, total)) != 0)
      failed.store(true, std::memory_order_relaxed);
  });
  *result = failed.load() ? -1 : 0;
  // True even when a run failed, so DecoderDecode returns this result instead of decoding again.
  return true;
}

// Transforms rows in picture order from the ring.
void TransformWorker(DecoderContext* ctx, DequantInv8x8LSFn inverse) {
  DecoderThreads& t = *ctx->threads;
  const int32_t bpm = InfoOf(ctx->format).blocks;
  for (int32_t row = 0; row < ctx->mcuRows; ++row) {
    {
      std::unique_lock<std::mutex> lock(t.lock);
      t.signal.wait(lock, [&t] { return t.filledSlots > 0 || t.stopFlag; });
      // Leaves only when stopping with no filled slot, so rows already published are still
      // transformed.
      if (t.filledSlots == 0) return;
      --t.filledSlots;
    }
    const int16_t* slot = t.ring.data() + (row % kRingSlots) * t.slotBlocks * 64;
    for (int32_t m = 0; m < ctx->mcusPerRow; ++m) InverseMcu(ctx, inverse, ctx->scale, slot + m * bpm * 64, row, m);
    {
      std::lock_guard<std::mutex> lock(t.lock);
      // The slot goes back to the decoder only after its coefficients have been transformed.
      ++t.freeSlots;
    }
    t.signal.notify_all();
  }
}

int32_t DecodeTwoThreads(DecoderContext* ctx, const KernelSet& k, ScanState& s, bool* started) {
  DecoderThreads& t = *ctx->threads;
  // The counters are reset on every decode because the DecoderThreads object stays in the context
  // between decodes.
  t.freeSlots = kRingSlots;
  t.filledSlots = 0;
  t.errorFlag = false;
  t.stopFlag = false;
  std::thread worker;
  try {
    worker = std::thread(TransformWorker, ctx, k.inverse[ctx->scale]);
  } catch (const std::system_error&) {
    *started = false;
    // No coefficients have been consumed yet, so the caller can decode everything on this thread
    // from the same state.
    return 0;
  }
  *started = true;
  const int32_t bpm = InfoOf(ctx->format).blocks;
  for (int32_t row = 0; row < ctx->mcuRows && !t.errorFlag; ++row) {
    {
      std::unique_lock<std::mutex> lock(t.lock);
      t.signal.wait(lock, [&t] { return t.freeSlots > 0 || t.errorFlag; });
      if (t.errorFlag) break;
      --t.freeSlots;
    }
    int16_t* slot = t.ring.data() + (row % kRingSlots) * t.slotBlocks * 64;
    bool failed = false;
    for (int32_t m = 0; m < ctx->mcusPerRow && !failed; ++m) {
      failed = DecodeMcu(ctx, k, s, slot + m * bpm * 64) != 0 ||
               AfterMcus(ctx, s, 1, row == ctx->mcuRows - 1 && m == ctx->mcusPerRow - 1) != 0;
    }
    {
      std::lock_guard<std::mutex> lock(t.lock);
      // A failed row is never published, so the worker never transforms a partly decoded row.
      if (failed)
        t.errorFlag = true;
      else
        ++t.filledSlots;
    }
    t.signal.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(t.lock);
    // Set only on error; after success the worker has already been told about every row and leaves
    // by itself.
    t.stopFlag = t.errorFlag;
  }
  t.signal.notify_all();
  worker.join();
  return t.errorFlag ? -1 : 0;
}

int32_t Prepare(DecoderContext* ctx, int32_t scale) {
  for (int32_t c = 0; c < ctx->componentCount; ++c) {
    const auto& q = ctx->quant[ctx->quantIndex[c]];
    for (int i = 0; i < 64; ++i) {
      // Each table is kept both in natural order and in the zigzag order it had in the stream.
      ctx->dequant[c].q[kZigzagToNatural[i]] = q.values[i];
      ctx->dequant[c].zigzag[i] = q.values[i];
    }
    const auto& dc = ctx->huff[ctx->dcIndex[c]];
    const auto& ac = ctx->huff[ctx->acIndex[c]];
    if (!BuildDecTable(dc.counts, dc.values, dc.valueCount, false, ctx->dcTable[c]) ||
        !BuildDecTable(ac.counts, ac.values, ac.valueCount, true, ctx->acTable[c]))
      return -1;
  }
  uint64_t step, height;
  // Scaled planes shift the padded size, round up to 16 and add 16 more, e.g. padded width 112 at
  // scale 1: 56 becomes 64, plus 16 gives 80.
  if (scale == 0) {
    step = static_cast<uint64_t>(ctx->paddedWidth);
    height = static_cast<uint64_t>(ctx->paddedHeight);
  } else {
    step = ((static_cast<uint64_t>(ctx->paddedWidth >> scale) + 15) & ~15ull) + 16;
    height = ((static_cast<uint64_t>(ctx->paddedHeight >> scale) + 15) & ~15ull) + 16;
  }
  const uint64_t ySize = step * height;
  uint64_t chromaSize = 0;
  switch (ctx->format) {
    case kFormat420:
      // Per chroma plane: a quarter of luma for 4:2:0, a half for 4:2:2 and 4:4:0, the same as
      // luma for 4:4:4; greyscale has none.
      chromaSize = ySize / 2;
      break;
    case kFormat422:
    case kFormat440:
      chromaSize = ySize;
      break;
    case kFormat444:
      chromaSize = 2 * ySize;
      break;
    default:
      break;
  }
  const uint64_t total = ySize + chromaSize;
  if (total > kMaxPlaneBytes) return -1;
  // The buffer only grows, so a smaller image reuses it. The old buffer is dropped before the new
  // allocation.
  if (ctx->bufferSize < total) {
    ctx->buffer.reset();
    ctx->bufferSize = 0;
    ctx->buffer = AllocateAligned<uint8_t, 16>(total);
    if (ctx->buffer == nullptr) return -1;
    ctx->bufferSize = total;
  }
  // Chroma width halves only in 4:2:0 and 4:2:2; 4:4:0 halves only the height.
  const int32_t chromaStep =
      static_cast<int32_t>((ctx->format == kFormat420 || ctx->format == kFormat422) ? step / 2 : step);
  ctx->out = {};
  uint8_t* const buffer = ctx->buffer.get();
  ctx->out.plane[0] = buffer;
  ctx->out.step[0] = static_cast<int32_t>(step);
  if (ctx->componentCount == 3) {
    ctx->out.plane[1] = buffer + ySize;
    // Cr follows Cb, each taking half of chromaSize.
    ctx->out.plane[2] = buffer + ySize + chromaSize / 2;
    ctx->out.step[1] = ctx->out.step[2] = chromaStep;
  }
  // Truncates, e.g. width 101 at scale 2 gives 25.
  ctx->out.width = ctx->width >> scale;
  ctx->out.height = ctx->height >> scale;
  ctx->out.format = ctx->format;
  ctx->scale = scale;
  if (ctx->processorCount >= 2) {
    try {
      if (!ctx->threads) ctx->threads = std::make_unique<DecoderThreads>();
      DecoderThreads& t = *ctx->threads;
      // Each ring slot holds one MCU row of coefficients. The ring is sized whenever two or more
      // processors exist, even if the decode later runs on one thread.
      t.slotBlocks = static_cast<size_t>(InfoOf(ctx->format).blocks) * ctx->mcusPerRow;
      t.ring.resize(t.slotBlocks * 64 * kRingSlots);
    } catch (const std::bad_alloc&) {
      return -1;
    }
  }
  return 0;
}

}  // namespace

DecoderContext::~DecoderContext() {
  // Stops the row-thread team before the context's members go away.
  if (threads) threads->team.Stop();
}

bool BuildDecTable(const uint8_t counts[16], const uint8_t* values, int32_t valueCount, bool ac, HuffDecTable& t) {
  std::memset(&t, 0, sizeof t);
  int32_t code = 0, k = 0;
  for (int len = 1; len <= 16; ++len) {
    const int32_t n = counts[len - 1];
    // Codes of one length are consecutive, so the slow path finds a value's index as code +
    // valoffset[len].
    t.valoffset[len] = k - code;
    for (int32_t i = 0; i < n; ++i, ++k, ++code) {
      // Fails on more codes than values, or more codes than the length allows.
      if (k >= valueCount || code >= (1 << len)) return false;
      if (len <= kHuffLookBits) {
        const int32_t spread = 1 << (kHuffLookBits - len);
        // Every lookahead whose leading len bits equal the code maps to (len<<8)|value.
        for (int32_t j = 0; j < spread; ++j)
          t.fast[(code << (kHuffLookBits - len)) + j] = static_cast<uint16_t>((len << 8) | values[k]);
      }
    }
    // -1 marks a length with no codes; code <<= 1 then moves to the first code of the next length.
    t.maxcode[len] = n ? code - 1 : -1;
    code <<= 1;
  }
  // The sentinel stops the slow path's search after length 16.
  t.maxcode[17] = 0x7FFFFFFF;
  std::memcpy(t.values, values, valueCount);
  // Run and value straight from the lookahead where code and value bits fit.
  // Sizes beyond baseline's (AC above 10, DC above 11) stay on the slow path,
  // which refuses them.
  for (int32_t look = 0; look < (1 << kHuffLookBits); ++look) {
    const int32_t e = t.fast[look];
    if (e == 0) continue;
    // An AC symbol packs run<<4 | size; a DC symbol is the size alone.
    const int32_t len = e >> 8, rs = e & 0xFF, size = ac ? rs & 15 : rs;
    int32_t run = ac ? rs >> 4 : 0;
    if (size == 0) {
      // AC: a run of sixteen zeros, or (for any other run) the end of the block.
      if (ac && run != 15) run = kHuffEndOfBlock;
      t.valueFast[look] = (run << 8) | len;
      continue;
    }
    // The fast entry needs the code and its extra bits both inside the lookahead.
    if (size > (ac ? 10 : 11) || len + size > kHuffLookBits) continue;
    const int32_t bits = (look >> (kHuffLookBits - len - size)) & ((1 << size) - 1);
    // A value whose top bit is clear is negative: e.g. size 3, bits 2 gives 2-7=-5, while bits 5
    // stays 5.
    const int32_t value = bits < (1 << (size - 1)) ? bits - ((1 << size) - 1) : bits;
    // Packs value<<16, run<<8 and the total bits consumed.
    t.valueFast[look] = static_cast<int32_t>(static_cast<uint32_t>(value) << 16) | (run << 8) | (len + size);
  }
  return true;
}

int32_t DecoderInit(DecoderContext** handle) {
  if (handle == nullptr) return -1;
  std::unique_ptr<DecoderContext> ctx(new (std::nothrow) DecoderContext);
  if (ctx == nullptr) return -1;
  // Two or more processors enable the threaded paths in DecoderDecode.
  ctx->processorCount = ProcessorCount();
  *handle = ctx.release();
  return 0;
}

void DecoderRelease(DecoderContext* ctx) { delete ctx; }

int32_t DecoderParse(DecoderContext* ctx, const uint8_t* data, int32_t size) {
  ctx->data = data;
  // A negative size is treated as empty input.
  ctx->size = size > 0 ? static_cast<size_t>(size) : 0;
  ctx->pos = 0;
  // Parse state is reset on every call, so one context can read image after image.
  ctx->frameSeen = ctx->dqtSeen = ctx->dhtSeen = ctx->sosSeen = false;
  ctx->quantCount = ctx->huffCount = 0;
  ctx->restartSeen = false;
  ctx->restartInterval = 0;
  for (;;) {
    while (ctx->pos < ctx->size && ctx->data[ctx->pos] != kMarkerPrefix) ++ctx->pos;
    // A marker needs its code byte after the 0xFF.
    if (ctx->pos + 1 >= ctx->size) return kDecBadData;
    const uint8_t marker = ctx->data[ctx->pos + 1];
    ctx->pos += 2;
    int32_t r = 0;
    switch (marker) {
      case kMarkerSof0:
        r = ParseFrame(ctx);
        break;
      case kMarkerDht:
        r = ParseHuffman(ctx);
        break;
      case kMarkerDqt:
        r = ParseQuant(ctx);
        break;
      case kMarkerDri:
        r = ParseRestart(ctx);
        break;
      case kMarkerSos:
        // The scan header ends parsing, with pos left at the entropy-coded data.
        return ParseScan(ctx);
      case kMarkerEoi:
        // End of image before any scan header.
        return kDecBadData;
      case kMarkerCom:
        r = SkipSegment(ctx);
        break;
      case kMarkerTem:
      case kMarkerDnl:
      case kMarkerDhp:
        return kDecUnsupported;
      default:
        if (marker >= kMarkerSof1 && marker <= kMarkerSof15) {
          return kDecUnsupported;  // every other frame type (progressive, lossless, arithmetic) and DAC
        } else if (marker >= kMarkerApp0 && marker <= kMarkerApp15) {
          r = SkipSegment(ctx);
        } else {
          // pos was advanced by 2, so this leaves it on the code byte; e.g. with 0xFF 0xFF fill,
          // the second 0xFF is read as the next prefix.
          --ctx->pos;  // not a segment: look again from the byte after the 0xFF
        }
        break;
    }
    if (r != 0) return r;
  }
}

int32_t DecoderDecode(DecoderContext* ctx, const uint8_t* data, int32_t size, int32_t scale) {
  if (int32_t r = DecoderParse(ctx, data, size)) return r;
  // Scale is masked again, so direct callers also stay within 0..3.
  scale &= 3;
  if (int32_t r = Prepare(ctx, scale)) return r;
  const KernelSet k = CurrentKernels();
  ScanState s{};
  s.bits.pos = ctx->data + ctx->pos;
  s.bits.end = ctx->data + ctx->size;
  s.restartLeft = ctx->restartInterval;
  // The row-thread path needs restart markers. When the markers cannot be used it returns false
  // without touching s, and decoding continues below.
  if (ctx->processorCount >= 2 && HasRestarts(ctx)) {
    int32_t r = 0;
    if (DecodeRowThreads(ctx, k, &r)) return r;
  }
  // The pipeline needs at least two MCU rows.
  if (ctx->processorCount >= 2 && ctx->mcuRows > 1) {
    bool started = false;
    const int32_t r = DecodeTwoThreads(ctx, k, s, &started);
    if (started) return r;
    // No second thread: decode everything here.
  }
  // Single-threaded path: every MCU in picture order.
  return DecodeMcus(ctx, k, s, 0, ctx->mcusPerRow * ctx->mcuRows);
}

}  // namespace pixolt::jpeg
