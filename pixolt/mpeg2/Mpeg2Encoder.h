#pragma once
// The MPEG-2 frame encoder: Main profile, progressive 4:2:0, I and P
// pictures without motion search, one slice per macroblock row, slices coded
// in parallel.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pixolt/Pixolt.h"
#include "pixolt/mpeg2/Mpeg2Tables.h"
#include "pixolt/primitives/aligned_buffer.h"
#include "pixolt/primitives/slot_types_mpeg2.h"

namespace pixolt::mpeg2 {

class Encoder {
 public:
  // width and height 1..2048; `processors` is the number of slice threads
  // (1: the caller codes every slice). nullptr on a bad size or a failed
  // allocation.
  static std::unique_ptr<Encoder> Create(int width, int height, int processors);
  ~Encoder() = default;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Quantiser codes 0..31 and a GOP length above 0; false changes nothing.
  bool SetParam(int intraCode, int interCode, int gopLength);

  // Codes the next picture; false when a slice thread could not be started
  // or a slice did not fit its area (the frame counter then stays).
  bool Encode(const PixoltMpegFrame& source, PixoltMpegResult* result);

  int paddedWidth() const { return paddedWidth_; }
  int paddedHeight() const { return paddedHeight_; }
  int level() const { return level_; }
  uint32_t frameCounter() const { return frameCounter_; }

 private:
  Encoder() = default;
  bool Build(int width, int height, int processors);
  bool CodeRows(int begin, int end);
  bool CodeSlice(int row);
  bool RunSlices();
  static void* WorkerMain(void* arg);

  struct SliceState;
  // The source and the reconstructed frame at a macroblock.
  prim::Mpeg2MbSource SourceAt(int mbx, int row) const;
  prim::Mpeg2MbTarget ReconAt(int mbx, int row) const;
  // Asks for the cache lines of a macroblock (and of its reference) ahead of
  // their use; every fourth macroblock does it for the next three.
  void Prefetch(int mbx, int row, bool reference) const;
  void CodeIntraMacroblock(SliceState& s, int mbx, int row);
  // Codes a macroblock of a P picture from its residual, preceded by the
  // address increment; false (nothing written) when no block has a
  // coefficient left. A macroblock that `mustCode` (first or last of its
  // slice) keeps a coefficient where it has one.
  bool CodeInterMacroblock(SliceState& s, int mbx, int row, int increment, bool mustCode);

  int width_ = 0, height_ = 0, paddedWidth_ = 0, paddedHeight_ = 0;
  int mbw_ = 0, mbh_ = 0;
  int profile_ = 4, level_ = 0;
  int pictureType_ = 1;
  int quantiserCode_ = 0, quantiserScale_ = 0;
  int interScale_ = 0;  // of the P pictures
  int intraCode_ = 5, interCode_ = 8, gopLength_ = 15;
  bool needIntra_ = false;  // a failed picture left the reference unusable

  AlignedArray<uint8_t, 32> frame_;  // reconstructed Y, Cb, Cr
  uint8_t* reconY_ = nullptr;
  uint8_t* reconCb_ = nullptr;
  uint8_t* reconCr_ = nullptr;
  AlignedArray<uint8_t, 32> output_;
  size_t outputSize_ = 0;
  std::vector<uint8_t*> sliceStart_;  // per macroblock row: where its slice is coded
  std::vector<int32_t> sliceLength_;

  uint8_t storedHeaders_[256] = {};
  int storedHeadersLength_ = 0;

  PixoltMpegFrame input_ = {};

  // Matrices and reciprocals in the coefficient order of the kernels
  // (column-major).
  alignas(32) float intraReciprocal_[64] = {};
  alignas(32) float nonIntraReciprocal_[64] = {};
  alignas(16) int16_t intraMatrix_[64] = {};
  alignas(16) int16_t nonIntraMatrix_[64] = {};
  RunLevelTable tableZero_ = {};
  RunLevelTable tableOne_ = {};

  uint32_t frameCounter_ = 0;
  int processors_ = 1;
};

// Thread i of n codes rows [i*H/n, (i+1)*H/n).
inline int FirstRowOfThread(int i, int n, int rows) { return static_cast<int>(static_cast<int64_t>(i) * rows / n); }

}  // namespace pixolt::mpeg2
