// The JPEG encoder, checked against libjpeg-turbo: its header and tables, its
// entropy-coded rows, and the decodability of everything it writes.
#include <gtest/gtest.h>
#include <stdio.h>

#include <jpeglib.h>

#include <algorithm>
#include <vector>

#include "jpeg_support.h"
#include "pixolt/Pixolt.h"
#include "pixolt/jpeg/JpegEncoder.h"
#include "pixolt/primitives/waterfall.h"

using namespace jpegtest;

namespace {

// Zigzag order derived here by walking the anti-diagonals, independently of the codec.
std::vector<int> Zigzag() {
  // Walks the anti-diagonals s = row + column, from 0 to 14. On odd s the row rises with i, and on
  // even s it falls. For example, s = 1 gives indices 1 and 8, and s = 2 gives 16, 9 and 2. The
  // bounds check drops cells outside the block on the longer diagonals, which leaves exactly 64
  // indices.
  std::vector<int> order;
  for (int s = 0; s < 15; ++s) {
    for (int i = 0; i <= s; ++i) {
      const int r = (s % 2) ? i : s - i, c = s - r;
      if (r < 8 && c < 8) order.push_back(r * 8 + c);
    }
  }
  return order;
}

// Always passes kind 1 to JpegEncInit, and checks that initialisation succeeds.
struct Encoder {
  void* handle = nullptr;
  Encoder(int w, int h, int quality) { EXPECT_EQ(0, JpegEncInit(&handle, w, h, 1, quality)); }
  ~Encoder() { JpegEncRelease(handle); }
  pixolt::jpeg::EncoderContext* ctx() const { return static_cast<pixolt::jpeg::EncoderContext*>(handle); }
  std::vector<uint8_t> Encode(const I420& p) const {
    // Allocates four bytes per luma step-sample plus 4096 bytes. The vector is then cut to the
    // returned length, so an encode that reports 0 gives an empty vector.
    std::vector<uint8_t> out(4 * static_cast<size_t>(p.y.step) * p.y.height + 4096);
    const int n = JpegEncEncodeYCbCr420Planar(handle, p.y.data.data(), p.y.step, p.cb.data.data(), p.cb.step,
                                              p.cr.data.data(), p.cr.step, out.data(), static_cast<int>(out.size()));
    out.resize(n);
    return out;
  }
  std::vector<uint8_t> Encode(const Plane& bgr) const {
    // Allocates twice the input bytes plus 4096 for the blue-green-red entry point.
    std::vector<uint8_t> out(2 * bgr.data.size() + 4096);
    const int n = JpegEncEncodeRGB888(handle, bgr.data.data(), bgr.step, out.data(), static_cast<int>(out.size()));
    out.resize(n);
    return out;
  }
};

// The header as the encoder must write it, with the tables taken from libjpeg-turbo.
std::vector<uint8_t> ExpectedHeader(int w, int h, int quality) {
  // Builds the expected header for the 4:2:0 YCbCr layout that the encoder writes, from libjpeg's
  // defaults at the given quality. For the standard tables the sizes add up to 629 bytes. That is
  // 20 bytes of start and APP0, two quantisation segments of 69, 25 bytes of frame and restart
  // interval, two DC Huffman segments of 33 (12 values each), two AC segments of 183 (162 values
  // each), and a 14-byte scan header.
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.in_color_space = JCS_YCbCr;
  c.input_components = 3;
  jpeg_set_defaults(&c);
  // Quality is clamped to the range 1 to 100, so -3 and 150 must give the tables of 1 and 100.
  // Forcing baseline keeps every value within one byte, which is how the values are pushed below.
  jpeg_set_quality(&c, std::min(100, std::max(1, quality)), TRUE);
  const std::vector<int> zz = Zigzag();
  std::vector<uint8_t> h8 = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                             0x00, 0x01, 0x01, 0x02, 0x00, 0x46, 0x00, 0x46, 0x00, 0x00};
  for (int t = 0; t < 2; ++t) {
    h8.insert(h8.end(), {0xFF, 0xDB, 0x00, 0x43, static_cast<uint8_t>(t)});
    // quantval is in natural order, and the header stores the values in zigzag order.
    for (int k = 0; k < 64; ++k) h8.push_back(static_cast<uint8_t>(c.quant_tbl_ptrs[t]->quantval[zz[k]]));
  }
  // One restart interval per MCU row of 16 pixels. For example, a width of 40 gives (40 + 15) / 16
  // = 3 MCUs.
  const int mcus = (w + 15) / 16;
  h8.insert(h8.end(), {0xFF,
                       0xC0,
                       0x00,
                       0x11,
                       0x08,
                       static_cast<uint8_t>(h >> 8),
                       static_cast<uint8_t>(h),
                       static_cast<uint8_t>(w >> 8),
                       static_cast<uint8_t>(w),
                       0x03,
                       0x01,
                       0x22,
                       0x00,
                       0x02,
                       0x11,
                       0x01,
                       0x03,
                       0x11,
                       0x01,
                       0xFF,
                       0xDD,
                       0x00,
                       0x04,
                       static_cast<uint8_t>(mcus >> 8),
                       static_cast<uint8_t>(mcus)});
  const std::pair<int, JHUFF_TBL*> tables[4] = {{0x00, c.dc_huff_tbl_ptrs[0]},
                                                {0x10, c.ac_huff_tbl_ptrs[0]},
                                                {0x01, c.dc_huff_tbl_ptrs[1]},
                                                {0x11, c.ac_huff_tbl_ptrs[1]}};
  for (const auto& [tcth, t] : tables) {
    int n = 0;
    // bits[i] counts the codes of length i for i from 1 to 16, so n is the number of symbol values
    // that follow.
    for (int i = 1; i <= 16; ++i) n += t->bits[i];
    const int len = 2 + 1 + 16 + n;
    h8.insert(h8.end(),
              {0xFF, 0xC4, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), static_cast<uint8_t>(tcth)});
    for (int i = 1; i <= 16; ++i) h8.push_back(t->bits[i]);
    for (int i = 0; i < n; ++i) h8.push_back(t->huffval[i]);
  }
  h8.insert(h8.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
  jpeg_destroy_compress(&c);
  return h8;
}

// Decodes at full scale. Any libjpeg warning fails the test, as well as a failed decode.
RawDecode DecodeWithLibjpeg(const std::vector<uint8_t>& s) {
  RawDecode d;
  EXPECT_TRUE(LibjpegDecodeRaw(s.data(), s.size(), 1, &d)) << d.error;
  EXPECT_EQ(0, d.warnings) << d.error;
  return d;
}

}  // namespace

// The qualities outside the range 1 to 100 check the clamping. Each encode's first 629 bytes must
// equal the expected header.
TEST(JpegEncoder, HeaderMatchesLibjpegTablesAtEveryQuality) {
  const I420 pic = NaturalI420(40, 24, 1);
  for (int q : {-3, 0, 1, 2, 10, 24, 25, 49, 50, 51, 75, 90, 99, 100, 101, 150}) {
    Encoder enc(40, 24, q);
    const std::vector<uint8_t> s = enc.Encode(pic);
    ASSERT_GE(s.size(), 629u) << "quality " << q;
    const std::vector<uint8_t> expected = ExpectedHeader(40, 24, q);
    ASSERT_EQ(629u, expected.size());
    EXPECT_EQ(expected, std::vector<uint8_t>(s.begin(), s.begin() + 629)) << "quality " << q;
  }
  // Every quality in between, tables only.
  for (int q = 1; q <= 100; ++q) {
    Encoder enc(40, 24, q);
    const std::vector<uint8_t> expected = ExpectedHeader(40, 24, q);
    EXPECT_EQ(0, memcmp(expected.data(), enc.ctx()->header, 629)) << "quality " << q;
  }
}

// Each row's restart interval equals libjpeg-turbo's raw-data encoding of the
// same planes, except where libjpeg codes its own dummy blocks past the picture
// (an odd number of 8-pixel columns or rows).
TEST(JpegEncoder, PlanarRowsEqualLibjpegByteForByte) {
  // For example, 250x122 has 32 by 16 eight-pixel blocks, so every interval is compared. 100x60
  // has 13 columns, so no interval is compared. 1920x1080 has 135 block rows, so its last interval
  // is skipped.
  struct Case {
    int w, h, quality;
  } cases[] = {{16, 16, 75},   {64, 48, 50}, {250, 122, 85}, {320, 240, 90},
               {128, 64, 100}, {96, 32, 5},  {100, 60, 75},  {1920, 1080, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " q" << c.quality);
    const I420 pic = NaturalI420(c.w, c.h, c.w);
    Encoder enc(c.w, c.h, c.quality);
    const std::vector<uint8_t> ours = enc.Encode(pic);
    ASSERT_FALSE(ours.empty());
    std::vector<uint8_t> theirs;
    std::string error;
    ASSERT_TRUE(LibjpegEncodeRaw420(pic, c.w, c.h, c.quality, &theirs, &error)) << error;
    const RawDecode d = DecodeWithLibjpeg(ours);
    EXPECT_EQ(c.w, d.plane[0].width);
    EXPECT_EQ(c.h, d.plane[0].height);
    const auto a = EntropySegments(ours), b = EntropySegments(theirs);
    // Expects one entropy segment per MCU row, which is (h + 15) / 16.
    ASSERT_EQ(static_cast<size_t>((c.h + 15) / 16), a.size());
    ASSERT_EQ(a.size(), b.size());
    const bool oddColumns = ((c.w + 7) / 8) % 2 == 1, oddRows = ((c.h + 7) / 8) % 2 == 1;
    const size_t comparable = oddColumns ? 0 : a.size() - (oddRows ? 1 : 0);
    for (size_t i = 0; i < comparable; ++i) EXPECT_EQ(a[i], b[i]) << "restart interval " << i;
    // For the intervals that cannot be compared byte for byte, the luma must still decode to at
    // least 30 dB of PSNR against the source.
    if (comparable < a.size()) {
      EXPECT_GE(Psnr(d.plane[0], pic.y), 30.0);
    }
  }
}

TEST(JpegEncoder, RestartMarkersCycleThroughTheEightNumbers) {
  const I420 pic = NaturalI420(1920, 1080, 3);
  Encoder enc(1920, 1080, 75);
  // 1920 / 16 gives 120 MCUs per row, and (1080 + 15) / 16 gives 68 MCU rows.
  EXPECT_EQ(120, enc.ctx()->mcusPerRow);
  EXPECT_EQ(68, enc.ctx()->mcuRows);
  const std::vector<uint8_t> s = enc.Encode(pic);
  std::vector<int> markers;
  // Scans after the 629-byte header. FF followed by 00 is a stuffed data byte, so only FF followed
  // by a nonzero byte counts as a marker.
  for (size_t i = 629; i + 1 < s.size(); ++i)
    if (s[i] == 0xFF && s[i + 1] != 0) markers.push_back(s[i + 1]);
  ASSERT_EQ(68u, markers.size());  // 67 restarts and the end marker
  // Restart i carries D0 + i % 8, so the ninth restart wraps back to D0.
  for (size_t i = 0; i < 67; ++i) EXPECT_EQ(0xD0 + static_cast<int>(i % 8), markers[i]);
  EXPECT_EQ(0xD9, markers.back());
}

// Every processor build converts the colours exactly as libjpeg does.
TEST(JpegEncoder, BlueGreenRedRowsEqualLibjpegByteForByte) {
  // The same encoder is reused for every build column. The libjpeg reference is encoded once per
  // quality.
  for (int q : {50, 85}) {
    const Plane bgr = NaturalBGR(320, 176, q);
    Encoder enc(320, 176, q);
    std::vector<uint8_t> theirs;
    std::string error;
    ASSERT_TRUE(LibjpegEncodeBGR(bgr, q, &theirs, &error)) << error;
    const auto b = EntropySegments(theirs);
    for (int column = 0; column < 3; ++column) {
      ASSERT_EQ(1, pixolt::prim::PixoltApplyVariant(column));
      const std::vector<uint8_t> ours = enc.Encode(bgr);
      ASSERT_FALSE(ours.empty());
      DecodeWithLibjpeg(ours);
      const auto a = EntropySegments(ours);
      ASSERT_EQ(a.size(), b.size());
      for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i], b[i]) << "quality " << q << " column " << column << " restart interval " << i;
    }
  }
  // Restores column 0 for the tests that follow.
  pixolt::prim::PixoltApplyVariant(0);
}

TEST(JpegEncoder, RowThreadsAndProcessorBuildsGiveTheSameBytes) {
  const I420 pic = NaturalI420(1280, 720, 7);  // 45 MCU rows
  Encoder enc(1280, 720, 90);
  // The single-thread output is the reference for every thread count and for every build.
  pixolt::jpeg::EncoderSetProcessorCount(enc.ctx(), 1);
  const std::vector<uint8_t> single = enc.Encode(pic);
  ASSERT_FALSE(single.empty());
  for (int n : {2, 3, 4, 8, 11, 12}) {  // 12 leaves it to the calling thread (45 < 48)
    pixolt::jpeg::EncoderSetProcessorCount(enc.ctx(), n);
    EXPECT_EQ(single, enc.Encode(pic)) << n << " processors";
  }
  pixolt::jpeg::EncoderSetProcessorCount(enc.ctx(), 4);
  for (int column = 0; column < 3; ++column) {
    ASSERT_EQ(1, pixolt::prim::PixoltApplyVariant(column));
    EXPECT_EQ(single, enc.Encode(pic)) << "column " << column;
  }
  pixolt::prim::PixoltApplyVariant(0);
}

// The row threads wait between pictures: each picture must be coded from its
// own planes only, however late a thread wakes, and a new processor count
// stops them and starts others.
TEST(JpegEncoder, RowThreadsCodeEveryPictureFromItsOwnPlanes) {
  // 512 / 16 gives 32 MCU rows. Alternating two different pictures 40 times would show any row
  // coded from the previous picture's planes. Switching from 8 threads to 3 makes the encoder stop
  // its threads and start others.
  const I420 pics[2] = {NaturalI420(640, 512, 21), NaturalI420(640, 512, 22)};  // 32 MCU rows
  Encoder enc(640, 512, 75);
  pixolt::jpeg::EncoderSetProcessorCount(enc.ctx(), 1);
  const std::vector<uint8_t> expected[2] = {enc.Encode(pics[0]), enc.Encode(pics[1])};
  ASSERT_FALSE(expected[0].empty());
  ASSERT_NE(expected[0], expected[1]);
  for (int n : {8, 3}) {
    pixolt::jpeg::EncoderSetProcessorCount(enc.ctx(), n);
    for (int i = 0; i < 40; ++i)
      ASSERT_EQ(expected[i % 2], enc.Encode(pics[i % 2])) << n << " processors, picture " << i;
  }
}

// Kinds other than 1, a size of zero or less, and 65536 in either dimension are refused. Setting
// the handle to 0x1 first shows that a refused init leaves it untouched.
TEST(JpegEncoder, InitRefusesBadKindAndSizes) {
  struct Case {
    int w, h, kind;
  } cases[] = {{64, 64, 0},  {64, 64, 2}, {0, 64, 1},     {64, 0, 1},
               {-16, 64, 1}, {64, -1, 1}, {65536, 16, 1}, {16, 65536, 1}};
  for (const Case& c : cases) {
    void* handle = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(-1, JpegEncInit(&handle, c.w, c.h, c.kind, 75)) << c.w << "x" << c.h << " kind " << c.kind;
    EXPECT_EQ(reinterpret_cast<void*>(0x1), handle);
  }
  void* handle = nullptr;
  // 65535 is the largest accepted width.
  ASSERT_EQ(0, JpegEncInit(&handle, 65535, 8, 1, 75));
  JpegEncRelease(handle);
  // Releasing a null handle returns 0.
  EXPECT_EQ(0, JpegEncRelease(nullptr));
}

// Each capacity below the full length gives 0, including 628, which is one byte short of the
// header, and one byte short of the whole stream. An exactly fitting buffer then gives the full
// length and the same bytes.
TEST(JpegEncoder, OutputThatDoesNotFitGivesZero) {
  const I420 pic = NaturalI420(64, 64, 2);
  Encoder enc(64, 64, 75);
  const std::vector<uint8_t> full = enc.Encode(pic);
  ASSERT_GT(full.size(), 629u);
  std::vector<uint8_t> out(full.size());
  for (int capacity : {0, 100, 628, static_cast<int>(full.size()) - 1}) {
    EXPECT_EQ(0, JpegEncEncodeYCbCr420Planar(enc.handle, pic.y.data.data(), pic.y.step, pic.cb.data.data(), pic.cb.step,
                                             pic.cr.data.data(), pic.cr.step, out.data(), capacity))
        << "capacity " << capacity;
  }
  EXPECT_EQ(static_cast<int>(full.size()),
            JpegEncEncodeYCbCr420Planar(enc.handle, pic.y.data.data(), pic.y.step, pic.cb.data.data(), pic.cb.step,
                                        pic.cr.data.data(), pic.cr.step, out.data(), static_cast<int>(out.size())));
  EXPECT_EQ(full, out);
}

// Noise at quality 100 codes to more than the row buffers hold: the encode
// reports failure instead of writing past them.
TEST(JpegEncoder, RowLargerThanItsBufferGivesZero) {
  // The noise is 64x64 pixels at three bytes each, with a step of 192. It comes from a 32-bit
  // linear congruential generator, keeping the bits from 23 upward.
  Plane noise{64, 64, 64 * 3, std::vector<uint8_t>(64 * 64 * 3)};
  uint32_t rng = 1;
  for (auto& b : noise.data) b = static_cast<uint8_t>((rng = rng * 1103515245u + 12345u) >> 23);
  Encoder enc(64, 64, 100);
  // The 1 MiB output buffer is far larger than needed, so the 0 can only come from a row's own
  // buffer.
  std::vector<uint8_t> out(1 << 20);
  EXPECT_EQ(0,
            JpegEncEncodeRGB888(enc.handle, noise.data.data(), noise.step, out.data(), static_cast<int>(out.size())));
}

// When no worker thread can be started, the calling thread codes every row:
// a child process without the right to start threads gives the same bytes.
TEST(JpegEncoder, RowsOfWorkersThatCannotStartAreCodedByTheCaller) {
  // 480 / 16 gives 30 MCU rows. The one-thread encode is the reference for the four-thread encode
  // run in the child process.
  const I420 pic = NaturalI420(640, 480, 11);  // 30 MCU rows
  Encoder enc(640, 480, 80);
  pixolt::jpeg::EncoderSetProcessorCount(enc.ctx(), 1);
  const std::vector<uint8_t> expected = enc.Encode(pic);
  ASSERT_FALSE(expected.empty());
  pixolt::jpeg::EncoderSetProcessorCount(enc.ctx(), 4);
  EXPECT_EQ(0, RunWithoutThreads([&] { return enc.Encode(pic) == expected ? 0 : 1; }))
      << "1: different bytes, 100 and up: the child could not be kept from starting threads";
}
