// Baseline JPEG encoder of 4:2:0 pictures: one restart interval per MCU row so
// that rows are coded independently, on all processors for larger pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "pixolt/jpeg/JpegKernels.h"
#include "pixolt/primitives/work_team.h"

namespace pixolt::jpeg {

constexpr int32_t kJpegHeaderLength = 629;
constexpr int32_t kRowBytesPerMcu = 384;  // six blocks of 64 bytes

struct EncodeSource;

struct EncoderContext {
  int32_t kind = 1;
  int32_t width = 0;
  int32_t height = 0;
  int32_t mcusPerRow = 0;
  int32_t mcuRows = 0;
  uint8_t lumaQuant[64] = {};    // zigzag order, as sent
  uint8_t chromaQuant[64] = {};  // zigzag order, as sent
  EncodeTables tables{};         // [0] luminance, [1] chrominance
  int32_t processorCount = 1;
  std::vector<HuffEncState> coderStates;  // one per processor
  uint8_t header[kJpegHeaderLength] = {};
  int32_t headerLength = 0;
  std::vector<uint8_t> rowStorage;  // all row buffers, each with its slack
  std::vector<uint8_t*> rowBuffers;
  int32_t rowCapacity = 0;
  std::vector<int32_t> rowLengths;  // 0 when the row failed

  // The row threads (worker k codes with coder state k). They start with
  // the first picture that is split, wait between pictures, and are stopped
  // and joined by EncoderSetProcessorCount and EncoderRelease: starting a
  // thread per picture costs more than coding a row.
  WorkTeam team;
};

// Where the rows of one picture come from.
struct EncodeSource {
  const uint8_t* plane[3];
  int32_t step[3];
  bool bgr;  // plane[0] holds blue-green-red pixels
};

// Builds the tables and header and the row buffers; 0 or -1.
int32_t EncoderInit(EncoderContext** handle, int32_t width, int32_t height, int32_t kind, int32_t quality);
void EncoderRelease(EncoderContext* ctx);
// Stops the row threads and sizes the coder states for `count` processors (at Init: the system's).
void EncoderSetProcessorCount(EncoderContext* ctx, int32_t count);
// Codes a picture into out; its length, or 0 when a row failed or it does not fit.
int32_t EncoderEncode(EncoderContext* ctx, const EncodeSource& src, uint8_t* out, int32_t capacity);

// Writes the header (SOI to the end of the SOS header) for the context's size and tables.
int32_t WriteHeader(const EncoderContext& ctx, uint8_t* out);
// Codes MCU row r with coder state k into the row's buffer.
void CodeRow(EncoderContext& ctx, const EncodeSource& src, int32_t r, int32_t k);

}  // namespace pixolt::jpeg
