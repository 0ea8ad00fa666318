// JPEG pictures of captured frames through the real libPixolt.so beside the
// test program, read back with libjpeg-turbo.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>

#include "capture/MjpegPictureEncoder.h"

namespace {

// Width and height come from the header, and there is one luma byte per pixel; gray is left empty
// when decoding fails.
struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> gray;
};

Decoded Decode(const std::vector<uint8_t>& jpeg) {
  Decoded d;
  tjhandle tj = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  // When the header cannot be read, the sizes stay 0 and gray stays empty, which the caller's size
  // assertions catch.
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &d.width, &d.height, &subsampling, &colorspace) == 0) {
    d.gray.resize(static_cast<size_t>(d.width) * d.height);
    // A pitch of 0 makes turbojpeg use width x 1 byte for TJPF_GRAY, which matches the row-major
    // buffer.
    if (tjDecompress2(tj, jpeg.data(), jpeg.size(), d.gray.data(), d.width, 0, d.height, TJPF_GRAY, 0) != 0) {
      d.gray.clear();
    }
  }
  tjDestroy(tj);
  return d;
}

}  // namespace

// The same frame in I420 and in NV12 codes to the same picture, of the
// frame's size and close to its luma; odd sizes included.
TEST(MjpegPictureEncoder, I420AndNv12FramesCodeToTheSamePicture) {
  MjpegPictureEncoder encoder;
  for (auto [width, height] : {std::pair{320, 240}, std::pair{101, 37}}) {
    // Odd sizes round the chroma planes up: 101 x 37 gives 51 x 19 chroma samples, so the I420
    // buffer is 3737 + 2 x 969 = 5675 bytes.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::vector<uint8_t> i420(static_cast<size_t>(width) * height + 2 * cw * ch);
    for (int y = 0; y < height; ++y) {
      // A horizontal luma ramp from 16 to at most 215, compared pixel by pixel against the decoded
      // gray.
      for (int x = 0; x < width; ++x) i420[y * width + x] = static_cast<uint8_t>(16 + (x * 200) / width);
    }
    uint8_t* cb = i420.data() + width * height;
    uint8_t* cr = cb + cw * ch;
    for (int i = 0; i < cw * ch; ++i) {
      cb[i] = static_cast<uint8_t>(90 + i % 7);
      cr[i] = static_cast<uint8_t>(160 - i % 5);
    }
    // NV12 keeps the same luma plane and follows it with interleaved Cb, Cr pairs, so both buffers
    // hold identical samples.
    std::vector<uint8_t> nv12(i420.begin(), i420.begin() + width * height);
    for (int i = 0; i < cw * ch; ++i) {
      nv12.push_back(cb[i]);
      nv12.push_back(cr[i]);
    }
    const std::vector<uint8_t> a = encoder.Encode420(i420.data(), width, height);
    const std::vector<uint8_t> b = encoder.Encode420(nv12.data(), width, height, true);
    ASSERT_FALSE(a.empty()) << width << "x" << height;
    // The two layouts must give byte-identical files, not merely similar pictures.
    EXPECT_EQ(a, b) << width << "x" << height;
    const Decoded d = Decode(a);
    ASSERT_EQ(d.width, width);
    ASSERT_EQ(d.height, height);
    ASSERT_FALSE(d.gray.empty());
    int worst = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) worst = std::max(worst, std::abs(d.gray[y * width + x] - i420[y * width + x]));
    }
    // Coding is lossy, so every pixel may differ by up to 12 levels.
    EXPECT_LE(worst, 12) << width << "x" << height;
  }
}

TEST(MjpegPictureEncoder, WithoutTheLibraryOrAFrameNothingIsCoded) {
  MjpegPictureEncoder missing("/nonexistent/libPixolt.so");
  // 64 x 48 I420 is 3072 luma plus 2 x 768 chroma bytes, 4608 in all, each 128.
  const std::vector<uint8_t> frame(64 * 48 * 3 / 2, 128);
  EXPECT_TRUE(missing.Encode420(frame.data(), 64, 48).empty());
  // A second identical call checks that a failed load keeps answering empty.
  EXPECT_TRUE(missing.Encode420(frame.data(), 64, 48).empty());
  MjpegPictureEncoder encoder;
  EXPECT_TRUE(encoder.Encode420(nullptr, 64, 48).empty());
  EXPECT_TRUE(encoder.Encode420(frame.data(), 0, 48).empty());
  // The same frame at its true size codes, so the two refusals above come from their arguments.
  EXPECT_FALSE(encoder.Encode420(frame.data(), 64, 48).empty());
}
