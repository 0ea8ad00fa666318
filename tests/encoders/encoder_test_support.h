#pragma once
// Pictures, streams and measurements shared by the encoder tests.
#include <cstdint>
#include <string>
#include <vector>

namespace encodertest {

// A packed I420 picture (Y, U, V, chroma rows of (width + 1) / 2 bytes), the
// layout capture hands to the software encoder.
struct I420 {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;
  static size_t SizeFor(int width, int height);
};

// Frame `index` of a smooth moving test pattern: a diagonal gradient that
// drifts, a bright square that travels across and a colour wash in chroma.
I420 MovingPattern(int width, int height, int index);
// Every sample drawn at random (deterministic per seed): the worst case for an encoder.
I420 Noise(int width, int height, uint32_t seed);

// Peak signal-to-noise ratio in dB over all samples of two equal-sized buffers.
double Psnr(const uint8_t* a, const uint8_t* b, size_t size);

// NAL unit types of an Annex-B byte stream, in order.
std::vector<int> NalTypes(const uint8_t* data, size_t size);

}  // namespace encodertest
