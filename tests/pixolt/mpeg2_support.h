#pragma once
// Helpers of the MPEG-2 encoder tests: made-up moving pictures, running the
// encoder over them, FFmpeg as the reference decoder, and a reader of the
// few header fields the tests look at in our own stream.
#include <cstdint>
#include <string>
#include <vector>

#include "pixolt/mpeg2/Mpeg2Encoder.h"

namespace mpeg2test {

// A planar 4:2:0 picture over the padded size (what the encoder reads).
struct Picture {
  int width = 0, height = 0;              // as given
  int paddedWidth = 0, paddedHeight = 0;  // multiples of 16
  std::vector<uint8_t> y, cb, cr;
  Picture(int w, int h);
  PixoltMpegFrame Planes() const;
};

// Natural-looking content: smooth gradients, hard edges, a moving block,
// film-like noise; `frame` moves it.
Picture MakeScene(int width, int height, int frame, int noise = 3);
// A flat picture.
Picture MakeFlat(int width, int height, uint8_t luma, uint8_t chroma = 128);

// The stream and the visible part of every reconstructed picture, in the
// I420 layout FFmpeg writes (w x h luma, then (w+1)/2 x (h+1)/2 Cb and Cr).
struct Encoded {
  std::string stream;
  std::vector<std::string> recon;
};

void AppendPicture(Encoded* out, const PixoltMpegResult& r, int width, int height);
std::string VisibleI420(const Picture& p);

// Codes the pictures with an encoder of `processors` slice threads.
Encoded EncodeAll(const std::vector<Picture>& pictures, int processors, int intra = 5, int inter = 8, int gop = 15);

// Decodes a stream with FFmpeg (-xerror); false and `error` when it failed.
bool DecodeWithFfmpeg(const std::string& stream, int width, int height, std::vector<std::string>* frames,
                      std::string* error);

// PSNR of two I420 pictures of the same size (99 when identical).
double Psnr(const std::string& a, const std::string& b);

// FFmpeg's map of macroblock types per picture: for each picture its type
// letter and the rows of macroblock letters ("i" intra, "S" skipped ...).
struct MacroblockMap {
  char type;
  std::vector<std::string> rows;
};
std::vector<MacroblockMap> FfmpegMacroblockTypes(const std::string& stream);

// Header fields of our stream, in stream order.
struct PictureInfo {
  int temporalReference;
  int codingType;
  bool hasGop;
  uint32_t timeCode;  // the 25 bits of the preceding group header
  bool hasSequenceHeader;
  int quantiserScaleCode;  // of the first slice
};
std::vector<PictureInfo> ParseStream(const std::string& stream);

std::string WriteTemp(const std::string& dir, const std::string& name, const std::string& data);

}  // namespace mpeg2test
