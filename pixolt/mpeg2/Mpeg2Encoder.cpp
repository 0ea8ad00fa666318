#include "pixolt/mpeg2/Mpeg2Encoder.h"

#include <pthread.h>
#include <cstring>
#include <new>
#include <vector>

#include "pixolt/mpeg2/Mpeg2BitWriter.h"
#include "pixolt/mpeg2/Mpeg2Headers.h"
#include "pixolt/primitives/primitives.h"

namespace pixolt::mpeg2 {
namespace {

using prim::Mpeg2MbSource;
using prim::Mpeg2MbTarget;

constexpr int kHeaderAreaBytes = 1024;
constexpr int kBytesPerMacroblock = 768;
constexpr int kDcReset = 512;  // intra_dc_precision 10 bits
// How many macroblocks ahead the pixels are asked for. A macroblock reads 16
// rows of luma and 16 of chroma far apart, from the source and the
// reference: more streams than the processor's own prefetcher follows.
constexpr int kPrefetchAhead = 8;
// Squared error one bit is worth, per squared quantiser scale, when levels of
// 1 are weighed against their codes; measured on moving noisy pictures
// against sizes and PSNR (bench/pixolt_mpeg2.cpp).
constexpr float kLambdaPerSquaredScale = 0.1f;

// Natural index n of an 8x8 block -> index in the kernels' column-major order.
inline int ColumnMajor(int n) { return (n & 7) * 8 + (n >> 3); }

// Scan position -> column-major index, and, for each byte k of a column-major
// non-zero mask, the scan-order bits that its set bits stand for.
struct ScanTables {
  uint8_t scan[64];
  uint64_t byteToScan[8][256];
  ScanTables() {
    uint8_t scanOf[64];
    for (int i = 0; i < 64; ++i) {
      scan[i] = static_cast<uint8_t>(ColumnMajor(kZigzagToNatural[i]));
      scanOf[scan[i]] = static_cast<uint8_t>(i);
    }
    for (int k = 0; k < 8; ++k) {
      for (int v = 0; v < 256; ++v) {
        uint64_t m = 0;
        for (int b = 0; b < 8; ++b) {
          if (v & (1 << b)) m |= uint64_t{1} << scanOf[8 * k + b];
        }
        byteToScan[k][v] = m;
      }
    }
  }
};

const ScanTables& Scan() {
  static const ScanTables tables;
  return tables;
}

// A block's non-zero mask in kernel order as bits in scan order.
inline uint64_t ScanMask(uint64_t natural, const ScanTables& t) {
  uint64_t m = 0;
  for (int k = 0; k < 8; ++k) m |= t.byteToScan[k][(natural >> (8 * k)) & 0xFF];
  return m;
}

inline void PutRunLevel(BitWriter& w, const RunLevelTable& table, int run, int level) {
  if (static_cast<unsigned>(run) < kMaxRun && static_cast<unsigned>(level + kMaxLevel) <= 2 * kMaxLevel) {
    const VlcCode c = table.entry[run][level + kMaxLevel];
    if (c.length != 0) {
      w.Put(c.code, c.length);
      return;
    }
  }
  // Escape: 000001, the run in 6 bits, the level in 12-bit two's complement.
  w.Put((uint32_t{1} << 18) | (static_cast<uint32_t>(run) << 12) | (static_cast<uint32_t>(level) & 0xFFF), 24);
}

// The coefficients whose scan positions are set in `bits` (all after
// `previous`) as run-level pairs, then end_of_block.
inline void PutCoefficients(BitWriter& w, const RunLevelTable& table, VlcCode endOfBlock, const ScanTables& scan,
                            const int16_t* blk, uint64_t bits, int previous) {
  while (bits != 0) {
    const int pos = __builtin_ctzll(bits);
    bits &= bits - 1;
    PutRunLevel(w, table, pos - previous - 1, blk[scan.scan[pos]]);
    previous = pos;
  }
  w.Put(endOfBlock.code, endOfBlock.length);
}

inline void PutIncrement(BitWriter& w, int increment) {
  while (increment > 33) {
    w.Put(kMacroblockEscape.code, kMacroblockEscape.length);
    increment -= 33;
  }
  w.Put(kAddressIncrement[increment].code, kAddressIncrement[increment].length);
}

inline void PutDcDifferential(BitWriter& w, int diff, const VlcCode* sizes) {
  const int a = diff < 0 ? -diff : diff;
  const int size = a == 0 ? 0 : 32 - __builtin_clz(static_cast<unsigned>(a));
  const VlcCode c = sizes[size];
  if (size == 0) {
    w.Put(c.code, c.length);
    return;
  }
  const uint32_t bits = static_cast<uint32_t>(diff > 0 ? diff : diff - 1) & ((1u << size) - 1);
  w.Put((static_cast<uint32_t>(c.code) << size) | bits, c.length + size);
}

// Bits of a run-level pair (with its sign) in `table`; `first` marks the
// first coefficient of a non-intra block, whose run 0, level 1 has a code of
// its own.
inline int PairBits(const RunLevelTable& table, int run, int level, bool first) {
  if (first && run == 0 && (level == 1 || level == -1)) return 2;
  if (static_cast<unsigned>(run) < kMaxRun && static_cast<unsigned>(level + kMaxLevel) <= 2 * kMaxLevel) {
    const int length = table.entry[run][level + kMaxLevel].length;
    if (length != 0) return length;
  }
  return 24;
}

// Rate-distortion pass over the end of a quantised block: its last
// coefficient, while it has a level of +-1, is dropped when the bits of its
// run-level code are worth more at `lambda` (squared error per bit) than the
// error it removes. Such lone levels after a long run are where noise costs
// the most bits for the least gain; looking at the tail only keeps the pass
// to a step or two per block. `coefficients` is the block before
// quantisation and `step` the quantiser step of each coefficient (kernel
// order); a decoder puts a level of 1 at 1 step in intra blocks, at 1.5 steps
// in non-intra ones. Intra blocks keep their DC term (scan bit 0 is not in
// `bits`); a non-intra block may become empty, which also saves its
// end_of_block and its share of the coded_block_pattern, unless `keepOne`.
// Returns the coefficients left, as scan bits.
uint64_t DropCostlyTail(int16_t* blk, const int16_t* coefficients, const float* step, uint64_t bits, bool intra,
                        float lambda, bool keepOne, const RunLevelTable& table, const ScanTables& scan) {
  const float reconstruction = intra ? 1.0f : 1.5f;
  const int none = intra ? 0 : -1;  // where the runs of an intra block's AC terms start counting
  while (bits != 0) {
    const int pos = 63 - __builtin_clzll(bits);
    const int c = scan.scan[pos];
    const int level = blk[c];
    if (level != 1 && level != -1) break;
    const uint64_t below = bits & ~(uint64_t{1} << pos);
    const int previous = below == 0 ? none : 63 - __builtin_clzll(below);
    int saved = PairBits(table, pos - previous - 1, level, !intra && previous < 0);
    if (!intra && previous < 0) {
      if (keepOne) break;
      saved += 2 + 3;  // end_of_block and about what the block adds to the pattern's code
    }
    const float r = reconstruction * step[c];
    const float a = static_cast<float>(coefficients[c] < 0 ? -coefficients[c] : coefficients[c]);
    if (r * (2.0f * a - r) >= lambda * static_cast<float>(saved)) break;
    blk[c] = 0;
    bits = below;
  }
  return bits;
}

// Levels of `blk` (non-zero mask in kernel order) whose coefficient is
// smaller than `minimum` are cleared; returns the mask left.
uint64_t DropBelow(int16_t* blk, const int16_t* coefficients, const float* minimum, uint64_t mask) {
  for (uint64_t m = mask; m != 0; m &= m - 1) {
    const int c = __builtin_ctzll(m);
    const int a = coefficients[c] < 0 ? -coefficients[c] : coefficients[c];
    if (static_cast<float>(a) < minimum[c]) {
      blk[c] = 0;
      mask &= ~(uint64_t{1} << c);
    }
  }
  return mask;
}

}  // namespace

struct Encoder::SliceState {
  BitWriter* writer;
  int dcPredictor[3];
  float lambda;  // squared error per bit
  // In an I picture followed by P pictures of a coarser quantiser: AC
  // coefficients below one step of that quantiser (kernel order) get no level.
  bool intraDeadZone;
  alignas(32) float coarserStep[64];
  alignas(32) float intraStep[64];
  alignas(32) float interStep[64];
  alignas(32) int16_t blocks[6 * 64];
  alignas(32) int16_t coefficients[6 * 64];
};

std::unique_ptr<Encoder> Encoder::Create(int width, int height, int processors) {
  if (width < 1 || width > 2048 || height < 1 || height > 2048) return nullptr;
  std::unique_ptr<Encoder> e(new (std::nothrow) Encoder());
  if (e == nullptr || !e->Build(width, height, processors)) return nullptr;
  return e;
}

bool Encoder::Build(int width, int height, int processors) {
  width_ = width;
  height_ = height;
  mbw_ = (width + 15) / 16;
  mbh_ = (height + 15) / 16;
  paddedWidth_ = mbw_ * 16;
  paddedHeight_ = mbh_ * 16;
  level_ = LevelFor(paddedWidth_, paddedHeight_);
  processors_ = processors < 1 ? 1 : processors;

  const size_t lumaBytes = static_cast<size_t>(paddedWidth_) * paddedHeight_;
  const size_t frameBytes = lumaBytes + lumaBytes / 2;
  frame_ = AllocateAligned<uint8_t, 32>(frameBytes);
  outputSize_ = 2 * frameBytes + kHeaderAreaBytes;
  output_ = AllocateAligned<uint8_t, 32>(outputSize_);
  if (frame_ == nullptr || output_ == nullptr) return false;
  std::memset(frame_.get(), 0, frameBytes);
  reconY_ = frame_.get();
  reconCb_ = reconY_ + lumaBytes;
  reconCr_ = reconCb_ + lumaBytes / 4;

  const size_t sliceBytes = static_cast<size_t>(kBytesPerMacroblock) * mbw_;
  try {
    sliceStart_.resize(static_cast<size_t>(mbh_));
    sliceLength_.assign(static_cast<size_t>(mbh_), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int r = 0; r < mbh_; ++r) {
    sliceStart_[r] = r == 0 ? output_.get() : output_.get() + kHeaderAreaBytes + sliceBytes * r;
  }

  for (int n = 0; n < 64; ++n) {
    const int c = ColumnMajor(n);
    intraMatrix_[c] = kIntraMatrix[n];
    nonIntraMatrix_[c] = kNonIntraMatrix[n];
    intraReciprocal_[c] = 1.0f / static_cast<float>(kIntraMatrix[n]);
    nonIntraReciprocal_[c] = 1.0f / static_cast<float>(kNonIntraMatrix[n]);
  }
  BuildRunLevelTable(kDctTableZero, &tableZero_);
  RunLevelEntry one[kRunLevelEntries];
  DctTableOne(one);
  BuildRunLevelTable(one, &tableOne_);
  Scan();

  BitWriter w(storedHeaders_, storedHeaders_ + sizeof(storedHeaders_));
  WriteSequenceHeader(w, width_, height_);
  w.Flush();
  WriteSequenceExtension(w, profile_, level_);
  w.Flush();
  WriteSequenceDisplayExtension(w, width_, height_);
  storedHeadersLength_ = static_cast<int>(w.Flush() - storedHeaders_);
  return !w.overflowed();
}

bool Encoder::SetParam(int intraCode, int interCode, int gopLength) {
  if (intraCode < 0 || intraCode > 31 || interCode < 0 || interCode > 31 || gopLength <= 0) return false;
  intraCode_ = intraCode;
  interCode_ = interCode;
  gopLength_ = gopLength;
  return true;
}

Mpeg2MbSource Encoder::SourceAt(int mbx, int row) const {
  return {input_.y + static_cast<ptrdiff_t>(row) * 16 * input_.yStep + mbx * 16, input_.yStep,
          input_.cb + static_cast<ptrdiff_t>(row) * 8 * input_.cbStep + mbx * 8, input_.cbStep,
          input_.cr + static_cast<ptrdiff_t>(row) * 8 * input_.crStep + mbx * 8, input_.crStep};
}

Mpeg2MbTarget Encoder::ReconAt(int mbx, int row) const {
  const size_t luma = static_cast<size_t>(row) * 16 * paddedWidth_ + mbx * 16;
  const size_t chroma = static_cast<size_t>(row) * 8 * (paddedWidth_ / 2) + mbx * 8;
  return {reconY_ + luma, paddedWidth_, reconCb_ + chroma, paddedWidth_ / 2, reconCr_ + chroma, paddedWidth_ / 2};
}

// Inlined into the slice loops: called out of line, the prefetches bought
// nothing measurable.
__attribute__((always_inline)) inline void Encoder::Prefetch(int mbx, int row, bool reference) const {
  if ((mbx & 3) != 0 || mbx >= mbw_) return;  // a cache line holds the rows of four macroblocks
  const bool chroma = (mbx & 7) == 0;         // and of eight in the chroma planes
  const Mpeg2MbSource src = SourceAt(mbx, row);
  const Mpeg2MbTarget ref = ReconAt(mbx, row);
  for (int k = 0; k < 16; ++k) {
    __builtin_prefetch(src.y + k * src.yStep);
    if (reference) __builtin_prefetch(ref.y + k * ref.yStep);
  }
  if (!chroma) return;
  for (int k = 0; k < 8; ++k) {
    __builtin_prefetch(src.cb + k * src.cbStep);
    __builtin_prefetch(src.cr + k * src.crStep);
    if (reference) {
      __builtin_prefetch(ref.cb + k * ref.cbStep);
      __builtin_prefetch(ref.cr + k * ref.crStep);
    }
  }
}

void Encoder::CodeIntraMacroblock(SliceState& s, int mbx, int row) {
  const ScanTables& scan = Scan();
  BitWriter& w = *s.writer;
  const Mpeg2MbSource src = SourceAt(mbx, row);
  int16_t* blocks = s.blocks;
  uint64_t masks[6];
  PIXOLT_CALL(Mpeg2FwdDctMb)(&src, s.coefficients);
  PIXOLT_CALL(Mpeg2QuantIntraMb)(s.coefficients, blocks, quantiserScale_, intraReciprocal_, masks);

  for (int b = 0; b < 6; ++b) {
    int16_t* blk = blocks + 64 * b;
    const int dc = blk[0] >> 1;  // quantisation of the DC term at 10-bit precision
    int& predictor = s.dcPredictor[b < 4 ? 0 : b - 3];
    PutDcDifferential(w, dc - predictor, b < 4 ? kDcSizeLuma : kDcSizeChroma);
    predictor = dc;
    blk[0] = static_cast<int16_t>(dc);
    if (s.intraDeadZone) masks[b] = DropBelow(blk, s.coefficients + 64 * b, s.coarserStep, masks[b]);
    uint64_t bits = 0;
    if (masks[b] != 0) {
      bits = DropCostlyTail(blk, s.coefficients + 64 * b, s.intraStep, ScanMask(masks[b], scan), true, s.lambda, false,
                            tableOne_, scan);
    }
    PutCoefficients(w, tableOne_, kEndOfBlockOne, scan, blk, bits, 0);
  }

  // Reconstruction as a decoder does it: every intra block is inverse
  // quantised (mismatch control applies even to a lone DC term).
  for (int b = 0; b < 6; ++b) {
    int16_t* blk = blocks + 64 * b;
    blk[0] = static_cast<int16_t>(blk[0] * 2);
    PIXOLT_CALL(Mpeg2QuantInvIntra)(blk, quantiserScale_, intraMatrix_);
  }
  const Mpeg2MbTarget dst = ReconAt(mbx, row);
  PIXOLT_CALL(Mpeg2IdctPutMb)(blocks, &dst);
}

bool Encoder::CodeInterMacroblock(SliceState& s, int mbx, int row, int increment, bool mustCode) {
  const ScanTables& scan = Scan();
  const Mpeg2MbSource src = SourceAt(mbx, row);
  const Mpeg2MbTarget dst = ReconAt(mbx, row);
  const Mpeg2MbSource ref = {dst.y, dst.yStep, dst.cb, dst.cbStep, dst.cr, dst.crStep};
  int16_t* blocks = s.blocks;
  uint64_t masks[6];
  PIXOLT_CALL(Mpeg2FwdDctResidualMb)(&src, &ref, s.coefficients);
  PIXOLT_CALL(Mpeg2QuantInterMb)(s.coefficients, blocks, quantiserScale_, nonIntraReciprocal_, masks);
  int pattern = 0;
  int coded = 0;
  for (int b = 0; b < 6; ++b) {
    if (masks[b] != 0) masks[b] = ScanMask(masks[b], scan);
    coded += masks[b] != 0;
  }
  for (int b = 0; b < 6; ++b) {
    if (masks[b] == 0) continue;
    // A macroblock that must be coded keeps one coefficient: without any it
    // would be coded as an intra macroblock, which costs far more.
    const bool keepOne = mustCode && coded == 1;
    masks[b] = DropCostlyTail(blocks + 64 * b, s.coefficients + 64 * b, s.interStep, masks[b], false, s.lambda, keepOne,
                              tableZero_, scan);
    if (masks[b] == 0) {
      --coded;
    } else {
      pattern |= 0x20 >> b;
    }
  }
  if (pattern == 0) return false;

  BitWriter& w = *s.writer;
  PutIncrement(w, increment);
  w.Put(1, 2);  // macroblock_type: pattern, no motion compensation
  w.Put(kCodedBlockPattern[pattern].code, kCodedBlockPattern[pattern].length);
  for (int b = 0; b < 6; ++b) {
    if (masks[b] == 0) continue;
    int16_t* blk = blocks + 64 * b;
    uint64_t bits = masks[b];
    // The first coefficient has a short code of its own for run 0, level 1.
    int previous = __builtin_ctzll(bits);
    bits &= bits - 1;
    const int first = blk[scan.scan[previous]];
    if (previous == 0 && (first == 1 || first == -1)) {
      w.Put(first < 0 ? 3u : 2u, 2);
    } else {
      PutRunLevel(w, tableZero_, previous, first);
    }
    PutCoefficients(w, tableZero_, kEndOfBlockZero, scan, blk, bits, previous);
    PIXOLT_CALL(Mpeg2QuantInvInter)(blk, quantiserScale_, nonIntraMatrix_);
  }
  PIXOLT_CALL(Mpeg2IdctAddMb)(blocks, pattern, &dst);
  return true;
}

bool Encoder::CodeSlice(int row) {
  uint8_t* area = sliceStart_[row];
  const size_t areaBytes = static_cast<size_t>(kBytesPerMacroblock) * mbw_ + (row == 0 ? kHeaderAreaBytes : 0);
  uint8_t* begin = area;
  if (row == 0 && pictureType_ == kPictureI) {
    std::memcpy(area, storedHeaders_, storedHeadersLength_);
    begin += storedHeadersLength_;
  }
  BitWriter w(begin, area + areaBytes);
  if (row == 0) {
    if (pictureType_ == kPictureI) WriteGopHeader(w, frameCounter_);
    WritePictureHeader(w, frameCounter_, pictureType_);
    WritePictureCodingExtension(w, pictureType_);
  }
  WriteSliceHeader(w, row, quantiserCode_);

  SliceState s;
  s.writer = &w;
  s.lambda = kLambdaPerSquaredScale * static_cast<float>(quantiserScale_ * quantiserScale_);
  // Detail of an I picture finer than what its P pictures keep is mostly
  // noise: they neither remove it from the reference nor afford to follow
  // the next picture's noise, so it stays as stale noise that costs bits in
  // every P picture of the group and lowers their PSNR.
  s.intraDeadZone = pictureType_ == kPictureI && interScale_ > quantiserScale_;
  for (int c = 0; c < 64; ++c) {
    s.intraStep[c] = static_cast<float>(intraMatrix_[c] * quantiserScale_) / 16.0f;
    s.interStep[c] = static_cast<float>(nonIntraMatrix_[c] * quantiserScale_) / 16.0f;
    s.coarserStep[c] = static_cast<float>(intraMatrix_[c] * interScale_) / 16.0f;
  }
  s.dcPredictor[0] = s.dcPredictor[1] = s.dcPredictor[2] = kDcReset;
  if (pictureType_ == kPictureI) {
    for (int m = 0; m < mbw_; ++m) {
      Prefetch(m + kPrefetchAhead, row, false);
      w.Put(3, 2);  // macroblock_address_increment 1, macroblock_type intra
      CodeIntraMacroblock(s, m, row);
    }
  } else {
    int pending = 1;
    bool previousIntra = false;
    for (int m = 0; m < mbw_; ++m) {
      Prefetch(m + kPrefetchAhead, row, true);
      if (CodeInterMacroblock(s, m, row, pending, m == 0 || m == mbw_ - 1)) {
        pending = 1;
        previousIntra = false;
      } else if (m != 0 && m != mbw_ - 1) {
        ++pending;  // skipped: the reference keeps the previous picture
        previousIntra = false;
      } else {
        // The first and last macroblocks of a slice must be coded. A decoder
        // resets the DC predictors after a non-intra or skipped macroblock,
        // not between two intra macroblocks.
        if (!previousIntra) s.dcPredictor[0] = s.dcPredictor[1] = s.dcPredictor[2] = kDcReset;
        PutIncrement(w, pending);
        pending = 1;
        w.Put(3, 5);  // macroblock_type intra (00011)
        CodeIntraMacroblock(s, m, row);
        previousIntra = true;
      }
    }
  }
  const uint8_t* end = w.Flush();
  if (w.overflowed()) return false;
  sliceLength_[row] = static_cast<int32_t>(end - area);
  return true;
}

bool Encoder::CodeRows(int begin, int end) {
  bool ok = true;
  for (int r = begin; r < end; ++r) ok = CodeSlice(r) && ok;
  return ok;
}

namespace {

// One worker: the rows it codes and what came of them.
struct Worker {
  Encoder* encoder;
  int first, end;
  bool ok;
  pthread_t thread;
};

// Workers need little stack; a small one keeps glibc's cache of thread
// stacks warm, so starting the team for every picture maps no memory.
constexpr size_t kWorkerStack = 256 * 1024;

}  // namespace

void* Encoder::WorkerMain(void* arg) {
  Worker* w = static_cast<Worker*>(arg);
  w->ok = w->encoder->CodeRows(w->first, w->end);
  return nullptr;
}

bool Encoder::RunSlices() {
  const int n = processors_;
  if (n <= 1 || mbh_ < n) return CodeRows(0, mbh_);
  std::vector<Worker> workers(static_cast<size_t>(n));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStack);
  int started = 0;
  for (; started < n; ++started) {
    Worker& w = workers[static_cast<size_t>(started)];
    w = {this, FirstRowOfThread(started, n, mbh_), FirstRowOfThread(started + 1, n, mbh_), false, {}};
    if (pthread_create(&w.thread, &attr, &Encoder::WorkerMain, &w) != 0) break;
  }
  pthread_attr_destroy(&attr);
  bool ok = started == n;
  for (int i = 0; i < started; ++i) {
    pthread_join(workers[static_cast<size_t>(i)].thread, nullptr);
    ok = ok && workers[static_cast<size_t>(i)].ok;
  }
  return ok;
}

bool Encoder::Encode(const PixoltMpegFrame& source, PixoltMpegResult* result) {
  input_ = source;
  const bool intra = needIntra_ || frameCounter_ % static_cast<uint32_t>(gopLength_) == 0;
  pictureType_ = intra ? kPictureI : kPictureP;
  quantiserCode_ = EffectiveScaleCode(intra ? intraCode_ : interCode_);
  quantiserScale_ = kNonLinearScale[quantiserCode_];
  interScale_ = QuantiserScale(interCode_);
  if (!RunSlices()) {
    // Some macroblocks of the reference may have been rewritten; only an
    // intra picture brings it back in step with a decoder.
    needIntra_ = true;
    return false;
  }
  needIntra_ = false;

  uint8_t* const stream = output_.get();
  uint8_t* p = stream + sliceLength_[0];
  for (int r = 1; r < mbh_; ++r) {
    std::memmove(p, sliceStart_[r], static_cast<size_t>(sliceLength_[r]));
    p += sliceLength_[r];
  }
  ++frameCounter_;

  *result = {stream,       static_cast<int32_t>(p - stream),
             paddedWidth_, height_,
             reconY_,      paddedWidth_,
             reconCb_,     paddedWidth_ / 2,
             reconCr_,     paddedWidth_ / 2};
  return true;
}

}  // namespace pixolt::mpeg2
