#pragma once
// Shared pieces of the JPEG tests: procedural pictures that look like
// photographs, and libjpeg-turbo as the outside reference.
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace jpegtest {

// A picture of one or more planes, each with its own size and step.
struct Plane {
  int width = 0, height = 0, step = 0;
  std::vector<uint8_t> data;
  uint8_t at(int x, int y) const { return data[static_cast<size_t>(y) * step + x]; }
};

// Natural-looking content: smooth shading, soft and hard edges, texture and
// a little sensor noise. `seed` varies the scene.
Plane NaturalGrey(int width, int height, int seed);
// Three planes of one size: blue-green-red pixels interleaved in one plane.
Plane NaturalBGR(int width, int height, int seed);
// Planar 4:2:0 of the given size, each plane filled out to the 16-pixel MCU grid
// by repeating its last column and row (as libjpeg pads a picture).
struct I420 {
  Plane y, cb, cr;
};
I420 NaturalI420(int width, int height, int seed);

// The binary portable pixmap / greymap text of a picture for cjpeg (red, green, blue order).
std::string ToPnm(const Plane& bgrOrGrey, bool colour);

// libjpeg-turbo encoding of 4:2:0 raw planes with the accurate integer DCT,
// restart interval = MCUs per row. Returns false with the message on error.
bool LibjpegEncodeRaw420(const I420& pic, int width, int height, int quality, std::vector<uint8_t>* out,
                         std::string* error);
// libjpeg-turbo encoding of blue-green-red pixels, 4:2:0, accurate DCT,
// restart interval = MCUs per row.
bool LibjpegEncodeBGR(const Plane& bgr, int quality, std::vector<uint8_t>* out, std::string* error);

// A decode by libjpeg-turbo to raw planes (each component in its own sampling)
// at 1/denominator scale, accurate IDCT.
struct RawDecode {
  int components = 0;
  Plane plane[3];
  int dctSize[3] = {};  // output pixels per block edge of each component
  int warnings = 0;
  std::string error;
};
bool LibjpegDecodeRaw(const uint8_t* data, size_t size, int denominator, RawDecode* out);

// The entropy-coded segments of a stream: the bytes after the scan header,
// split at the restart markers, up to the end marker.
std::vector<std::vector<uint8_t>> EntropySegments(const std::vector<uint8_t>& stream);

// Runs body in a child process that may not start threads (dropped to an
// unprivileged user when root, process limit 1) and returns body's result;
// 100 + n when the child could not be set up that way.
int RunWithoutThreads(const std::function<int()>& body);

// Peak signal-to-noise ratio of two planes of one size, in dB.
double Psnr(const Plane& a, const Plane& b);

}  // namespace jpegtest
