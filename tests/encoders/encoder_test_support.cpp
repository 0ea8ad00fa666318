/*
 * Builds the pictures and measurements the encoder tests share: packed I420 buffers sized by
 * SizeFor and filled either with a deterministic moving pattern or with seeded noise, a PSNR
 * measure over raw samples, and a scanner that lists NAL unit types in an Annex-B stream.
 */
#include "encoder_test_support.h"

#include <cmath>
#include <random>

namespace encodertest {

// Luma w × h plus two chroma planes of ceil(w/2) × ceil(h/2): 1366×768 gives 1 049 088 + 2 × 683 ×
// 384 = 1 573 632 bytes.
size_t I420::SizeFor(int width, int height) {
  size_t chroma = static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((height + 1) / 2);
  return static_cast<size_t>(width) * static_cast<size_t>(height) + 2 * chroma;
}

I420 MovingPattern(int width, int height, int index) {
  I420 picture{width, height, std::vector<uint8_t>(I420::SizeFor(width, height))};
  uint8_t* y = picture.bytes.data();
  // The square is a quarter of the height on a side. It moves 8 pixels per frame, wrapping within
  // width - square, and cycles 3 rows per frame through the middle third. This needs width greater
  // than height / 4 and a height of at least 3, or the modulo divides by zero.
  const int square = height / 4;
  const int squareX = (index * 8) % (width - square);
  const int squareY = height / 3 + (index * 3) % (height / 3);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      bool inSquare = col >= squareX && col < squareX + square && row >= squareY && row < squareY + square;
      // The gradient starts at 40 and rises by about 128 across the diagonal, drifting 4 steps per
      // frame.
      int value = inSquare ? 220 : 40 + ((col + row + index * 4) * 128) / (width + height);
      y[row * width + col] = static_cast<uint8_t>(value);
    }
  }
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  for (int row = 0; row < ch; ++row) {
    for (int col = 0; col < cw; ++col) {
      // U ramps left to right from 96, and V falls from 160 down the picture, shifting one row per
      // frame.
      u[row * cw + col] = static_cast<uint8_t>(96 + (col * 64) / cw);
      v[row * cw + col] = static_cast<uint8_t>(160 - ((row + index) % ch * 64) / ch);
    }
  }
  return picture;
}

I420 Noise(int width, int height, uint32_t seed) {
  I420 picture{width, height, std::vector<uint8_t>(I420::SizeFor(width, height))};
  std::mt19937 random(seed);
  // Every byte of all three planes takes the low 8 bits of the generator, so the same seed always
  // gives the same picture.
  for (uint8_t& sample : picture.bytes) sample = static_cast<uint8_t>(random());
  return picture;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t size) {
  double squares = 0;
  for (size_t i = 0; i < size; ++i) {
    double d = static_cast<double>(a[i]) - b[i];
    squares += d * d;
  }
  // Identical buffers would divide by zero, so they report a 99 dB cap instead.
  if (squares == 0) return 99.0;
  // 10·log10(255² · N / squared error): with every sample off by 1 the error equals N, giving
  // 10·log10(65025) ≈ 48.1 dB.
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(size) / squares);
}

std::vector<int> NalTypes(const uint8_t* data, size_t size) {
  std::vector<int> types;
  // i + 3 < size keeps the header byte after a start code in range. A four-byte start code is
  // found as well, since its last three bytes are 00 00 01.
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      types.push_back(data[i + 3] & 0x1f);
      // Skips past the start code so the header byte is not scanned as part of another one.
      i += 3;
    }
  }
  return types;
}

}  // namespace encodertest
