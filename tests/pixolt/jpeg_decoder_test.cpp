// The JPEG decoder, checked against libjpeg-turbo: it decodes what cjpeg
// writes, in every sampling and at every scale, to libjpeg-turbo's own samples
// at full size and within one level of them when scaled, and refuses damaged
// or unsupported input with its result codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "jpeg_support.h"
#include "pixolt/Pixolt.h"
#include "pixolt/jpeg/JpegDecoder.h"
#include "pixolt/primitives/waterfall.h"
#include "test_support.h"

using namespace jpegtest;

namespace {

std::vector<uint8_t> Cjpeg(const Plane& picture, bool colour, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"cjpeg", "-quality", "85"};
  argv.insert(argv.end(), options.begin(), options.end());
  const auto r = testsupport::RunProcess(argv, ToPnm(picture, colour));
  EXPECT_EQ(0, r.exit_code) << r.err;
  return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

struct Decoder {
  void* handle = nullptr;
  Decoder() { EXPECT_EQ(0, JpegDecInit(&handle)); }
  ~Decoder() { JpegDecRelease(handle); }
  pixolt::jpeg::DecoderContext* ctx() const { return static_cast<pixolt::jpeg::DecoderContext*>(handle); }
  int Decode(const std::vector<uint8_t>& s, int scale, PixoltJpegOutput* out) const {
    const PixoltJpegInput in{s.data(), static_cast<int32_t>(s.size())};
    *out = PixoltJpegOutput{};
    out->scale = scale;
    return JpegDecDecode(handle, &in, out);
  }
};

// Largest difference between our plane and libjpeg's over libjpeg's size; a
// reference block size twice ours is averaged 2x2 first.
int MaxDifference(const uint8_t* ours, int step, const Plane& ref, int refBlock, int ourBlock) {
  int worst = 0;
  const int f = refBlock / ourBlock;
  for (int y = 0; y < ref.height / f; ++y) {
    for (int x = 0; x < ref.width / f; ++x) {
      int sum = 0;
      for (int j = 0; j < f; ++j)
        for (int i = 0; i < f; ++i) sum += ref.at(f * x + i, f * y + j);
      const int expected = (sum + f * f / 2) / (f * f);
      worst = std::max(worst, std::abs(expected - ours[static_cast<size_t>(y) * step + x]));
    }
  }
  return worst;
}

}  // namespace

TEST(JpegDecoder, DecodesCjpegOutputAsLibjpegAtFullSizeAndWithinOneScaled) {
  struct Case {
    const char* sampling;  // nullptr: grey
    int format, w, h;
    const char* restart;
    bool optimise;  // tables fitted to the picture: longer codes
  } cases[] = {{nullptr, 1, 99, 61, nullptr, false},        {"2x2,1x1,1x1", 2, 99, 61, "5B", false},
               {"2x1,1x1,1x1", 3, 100, 60, nullptr, false}, {"1x2,1x1,1x1", 4, 83, 70, "1", false},
               {"1x1,1x1,1x1", 5, 64, 40, "7B", false},     {"2x2,1x1,1x1", 2, 320, 240, nullptr, false},
               {"2x2,1x1,1x1", 2, 130, 96, "2", true},      {nullptr, 1, 40, 40, nullptr, true}};
  for (const Case& c : cases) {
    std::vector<std::string> options;
    if (c.sampling)
      options = {"-sample", c.sampling};
    else
      options = {"-grayscale"};
    if (c.restart) options.insert(options.end(), {"-restart", c.restart});
    if (c.optimise) options.push_back("-optimize");
    const std::vector<uint8_t> s = c.sampling ? Cjpeg(NaturalBGR(c.w, c.h, c.format), true, options)
                                              : Cjpeg(NaturalGrey(c.w, c.h, 4), false, options);
    ASSERT_FALSE(s.empty());
    RawDecode ref[5];
    for (int scale = 0; scale < 4; ++scale) ASSERT_TRUE(LibjpegDecodeRaw(s.data(), s.size(), 1 << scale, &ref[scale]));
    Decoder dec;
    for (int scale = 0; scale < 4; ++scale) {
      SCOPED_TRACE(testing::Message() << (c.sampling ? c.sampling : "grey") << " " << c.w << "x" << c.h << " scale "
                                      << scale);
      PixoltJpegOutput out;
      ASSERT_EQ(0, dec.Decode(s, scale, &out));
      EXPECT_EQ(c.w >> scale, out.width);
      EXPECT_EQ(c.h >> scale, out.height);
      EXPECT_EQ(c.format, out.format);
      uint8_t* planes[3] = {out.y, out.cb, out.cr};
      const int steps[3] = {out.yStep, out.cbStep, out.crStep};
      const int ourBlock = 8 >> scale;
      for (int comp = 0; comp < ref[scale].components; ++comp) {
        // libjpeg may decode subsampled chroma at a larger block size; the
        // next smaller scale then has the block size we want.
        const RawDecode* r = &ref[scale];
        if (r->dctSize[comp] != ourBlock && scale < 3 && ref[scale + 1].dctSize[comp] == ourBlock) r = &ref[scale + 1];
        EXPECT_LE(MaxDifference(planes[comp], steps[comp], r->plane[comp], r->dctSize[comp], ourBlock),
                  scale == 0 ? 0 : 1)
            << "component " << comp;
      }
    }
  }
}

TEST(JpegDecoder, PlaneGeometryFollowsTheScale) {
  const std::vector<uint8_t> s = Cjpeg(NaturalBGR(100, 60, 1), true, {"-sample", "2x1,1x1,1x1"});
  Decoder dec;
  PixoltJpegOutput out;
  ASSERT_EQ(0, dec.Decode(s, 1, &out));
  EXPECT_EQ(50, out.width);
  EXPECT_EQ(30, out.height);
  EXPECT_EQ(80, out.yStep);
  EXPECT_EQ(40, out.cbStep);
  EXPECT_EQ(40, out.crStep);
  EXPECT_EQ(3, out.format);

  const std::vector<uint8_t> grey = Cjpeg(NaturalGrey(40, 24, 1), false, {"-grayscale"});
  ASSERT_EQ(0, dec.Decode(grey, 0, &out));
  EXPECT_EQ(nullptr, out.cb);
  EXPECT_EQ(nullptr, out.cr);
  EXPECT_EQ(0, out.cbStep);
  EXPECT_EQ(0, out.crStep);
  EXPECT_EQ(48, out.yStep);

  PixoltJpegImageInfo info{};
  const PixoltJpegInput in{s.data(), static_cast<int32_t>(s.size())};
  ASSERT_EQ(0, JpegDecGetImageInfo(dec.handle, &in, &info));
  EXPECT_EQ(100, info.width);
  EXPECT_EQ(60, info.height);
  EXPECT_EQ(3, info.format);
}

namespace {

// The visible samples of every plane of a decode, row after row.
std::vector<uint8_t> Visible(const PixoltJpegOutput& o) {
  std::vector<uint8_t> v;
  const uint8_t* planes[3] = {o.y, o.cb, o.cr};
  const int steps[3] = {o.yStep, o.cbStep, o.crStep};
  const int sx = (o.format == 2 || o.format == 3) ? 2 : 1, sy = (o.format == 2 || o.format == 4) ? 2 : 1;
  for (int c = 0; c < 3 && planes[c]; ++c) {
    const int w = c ? (o.width + sx - 1) / sx : o.width, h = c ? (o.height + sy - 1) / sy : o.height;
    for (int y = 0; y < h; ++y)
      v.insert(v.end(), planes[c] + static_cast<size_t>(y) * steps[c],
               planes[c] + static_cast<size_t>(y) * steps[c] + w);
  }
  return v;
}

std::vector<uint8_t> OurEncoding(int w, int h, int quality) {
  const I420 pic = NaturalI420(w, h, 11);
  void* enc = nullptr;
  EXPECT_EQ(0, JpegEncInit(&enc, w, h, 1, quality));
  std::vector<uint8_t> out(4 * static_cast<size_t>(pic.y.step) * pic.y.height + 4096);
  const int n = JpegEncEncodeYCbCr420Planar(enc, pic.y.data.data(), pic.y.step, pic.cb.data.data(), pic.cb.step,
                                            pic.cr.data.data(), pic.cr.step, out.data(), static_cast<int>(out.size()));
  JpegEncRelease(enc);
  out.resize(n > 0 ? n : 0);
  return out;
}

// Index of the first marker FF m.
size_t FindMarker(const std::vector<uint8_t>& s, uint8_t m) {
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == 0xFF && s[i + 1] == m) return i;
  ADD_FAILURE() << "no marker " << static_cast<int>(m);
  return 0;
}

// Every restart marker renumbered RST0: the numbers are not checked.
std::vector<uint8_t> AllRst0(std::vector<uint8_t> s) {
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == 0xFF && s[i + 1] >= 0xD1 && s[i + 1] <= 0xD7) s[i + 1] = 0xD0;
  return s;
}

}  // namespace

// One thread, the transform thread, row threads over restart segments (more
// or fewer threads than segments) and the three processor builds all give the
// picture of the plain decode.
TEST(JpegDecoder, ThreadsAndProcessorBuildsDoNotChangeThePicture) {
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
  } cases[] = {
      {"4:2:0, restart every 5 MCUs, all RST0",
       AllRst0(Cjpeg(NaturalBGR(400, 300, 9), true, {"-sample", "2x2,1x1,1x1", "-restart", "5B"}))},
      {"4:2:2, restart every row, optimised tables",
       Cjpeg(NaturalBGR(203, 77, 4), true, {"-sample", "2x1,1x1,1x1", "-restart", "1", "-optimize"})},
      {"4:4:0, restart every 3 MCUs", Cjpeg(NaturalBGR(90, 70, 5), true, {"-sample", "1x2,1x1,1x1", "-restart", "3B"})},
      {"4:4:4, no restarts", Cjpeg(NaturalBGR(100, 52, 6), true, {"-sample", "1x1,1x1,1x1"})},
      {"grey, restart every 2 rows", Cjpeg(NaturalGrey(75, 83, 2), false, {"-grayscale", "-restart", "2"})},
      {"our encoder, restart every row", OurEncoding(328, 200, 90)},
  };
  // One decoder through every case too: its threads outlive a decode.
  Decoder shared;
  for (const Case& c : cases) {
    ASSERT_FALSE(c.stream.empty()) << c.what;
    for (int scale : {0, 2}) {
      Decoder ref;
      ref.ctx()->processorCount = 1;
      PixoltJpegOutput a;
      ASSERT_EQ(0, ref.Decode(c.stream, scale, &a)) << c.what;
      const std::vector<uint8_t> expected = Visible(a);
      for (int column = 0; column < 3; ++column) {
        ASSERT_EQ(1, pixolt::prim::PixoltApplyVariant(column));
        for (int processors : {1, 2, 3, 8, 200}) {
          Decoder dec;
          dec.ctx()->processorCount = processors;
          PixoltJpegOutput b;
          ASSERT_EQ(0, dec.Decode(c.stream, scale, &b));
          EXPECT_TRUE(expected == Visible(b))
              << c.what << ", scale " << scale << ", build " << column << ", " << processors << " processors";
          shared.ctx()->processorCount = processors;
          ASSERT_EQ(0, shared.Decode(c.stream, scale, &b));
          EXPECT_TRUE(expected == Visible(b)) << c.what << ", scale " << scale << ", build " << column << ", "
                                              << processors << " processors, decoder used before";
        }
      }
      pixolt::prim::PixoltApplyVariant(0);
    }
  }
}

// Damage inside a restart segment, or a marker where a restart should be,
// gives every thread count the result of the decode in order.
TEST(JpegDecoder, DamagedRestartSegmentsGiveTheSameResultOnEveryThreadCount) {
  const std::vector<uint8_t> base = OurEncoding(320, 240, 75);  // 15 rows, 14 restart markers
  std::vector<size_t> markers;
  for (size_t i = FindMarker(base, 0xDA); i + 1 < base.size(); ++i)
    if (base[i] == 0xFF && base[i + 1] >= 0xD0 && base[i + 1] <= 0xD7) markers.push_back(i);
  ASSERT_EQ(14u, markers.size());
  std::vector<uint8_t> cut(base.begin(), base.begin() + markers[9] - 40);
  std::vector<uint8_t> junk = base;
  for (size_t i = markers[4] + 20; i < markers[4] + 60; ++i) junk[i] = static_cast<uint8_t>(i * 37);
  std::vector<uint8_t> endMarker = base;
  endMarker[markers[6] + 1] = 0xD9;
  std::vector<uint8_t> lostMarker = base;
  lostMarker.erase(lostMarker.begin() + markers[3], lostMarker.begin() + markers[3] + 2);
  std::vector<uint8_t> fillBytes = base;
  fillBytes.insert(fillBytes.begin() + markers[8], 0xFF);
  const std::vector<uint8_t>* streams[] = {&cut, &junk, &endMarker, &lostMarker, &fillBytes};
  for (const std::vector<uint8_t>* s : streams) {
    Decoder ref;
    ref.ctx()->processorCount = 1;
    PixoltJpegOutput a;
    const int expected = ref.Decode(*s, 0, &a);
    const std::vector<uint8_t> picture = expected == 0 ? Visible(a) : std::vector<uint8_t>();
    for (int processors : {2, 4, 15}) {
      Decoder dec;
      dec.ctx()->processorCount = processors;
      PixoltJpegOutput b;
      ASSERT_EQ(expected, dec.Decode(*s, 0, &b)) << "stream " << (s - streams[0]) << ", " << processors;
      if (expected == 0) {
        EXPECT_TRUE(picture == Visible(b));
      }
    }
  }
  Decoder dec;
  PixoltJpegOutput out;
  EXPECT_EQ(-1, dec.Decode(cut, 0, &out));
}

// Without a second thread the decode runs on the calling thread alone, with
// restart segments and without.
TEST(JpegDecoder, DecodesOnTheCallingThreadWhenNoThreadStarts) {
  for (const std::vector<uint8_t>& s : {Cjpeg(NaturalBGR(160, 128, 3), true, {}), OurEncoding(160, 128, 75)}) {
    Decoder one, two;
    one.ctx()->processorCount = 1;
    two.ctx()->processorCount = 4;
    PixoltJpegOutput a;
    ASSERT_EQ(0, one.Decode(s, 0, &a));
    const std::vector<uint8_t> expected = Visible(a);
    EXPECT_EQ(0, RunWithoutThreads([&] {
                PixoltJpegOutput b;
                if (two.Decode(s, 0, &b) != 0) return 1;
                return expected == Visible(b) ? 0 : 2;
              }));
  }
}

namespace {

void Put16(std::vector<uint8_t>& v, int x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}

// A grey 8x8 picture with a quantisation table of ones, a DC table whose only
// code is "0" for magnitude 0, and an AC table with "0" for a run of 16 zeros,
// "10" for run 0 size 1, "110" for end of block and "111" for run 15 size 1;
// `bits` is the entropy-coded data.
std::vector<uint8_t> TinyGrey(const std::vector<uint8_t>& bits, int width = 8, int height = 8) {
  std::vector<uint8_t> s = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  s.insert(s.end(), 64, 1);
  s.insert(s.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08});
  Put16(s, height);
  Put16(s, width);
  s.insert(s.end(), {0x01, 0x01, 0x11, 0x00});
  s.insert(s.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
  s.insert(s.end(),
           {0xFF, 0xC4, 0x00, 0x17, 0x10, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x01, 0x00, 0xF1});
  s.insert(s.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  s.insert(s.end(), bits.begin(), bits.end());
  s.insert(s.end(), {0xFF, 0xD9});
  return s;
}

}  // namespace

TEST(JpegDecoder, DamagedAndUnsupportedInputGiveTheirCodes) {
  const Plane grey = NaturalGrey(48, 32, 5);
  const std::vector<uint8_t> base = Cjpeg(grey, false, {"-grayscale"});
  ASSERT_GT(base.size(), 300u);
  // The quantisation table segment moved behind the scan header.
  std::vector<uint8_t> dqtLate;
  {
    const size_t at = FindMarker(base, 0xDB), len = 2 + ((base[at + 2] << 8) | base[at + 3]);
    dqtLate.assign(base.begin(), base.begin() + at);
    dqtLate.insert(dqtLate.end(), base.begin() + at + len, base.end());
    const size_t sosEnd = FindMarker(dqtLate, 0xDA) + 2 + 8;
    dqtLate.insert(dqtLate.begin() + sosEnd, base.begin() + at, base.begin() + at + len);
  }
  std::vector<uint8_t> app1Long = {0xFF, 0xD8, 0xFF, 0xE1, 0x10, 0x00, 'E', 'x', 'i', 'f', 0, 0};
  std::vector<uint8_t> sixteenBit = base;
  sixteenBit[FindMarker(sixteenBit, 0xDB) + 4] |= 0x10;
  std::vector<uint8_t> hugeFrame = base;
  {
    const size_t sof = FindMarker(hugeFrame, 0xC0);
    hugeFrame[sof + 5] = hugeFrame[sof + 6] = hugeFrame[sof + 7] = hugeFrame[sof + 8] = 0xFF;  // 65535 by 65535
  }
  std::vector<uint8_t> missingAc = base;
  missingAc[FindMarker(missingAc, 0xDA) + 6] = 0x01;  // AC table 1 was never defined
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int expected;
  } cases[] = {
      {"progressive", Cjpeg(grey, false, {"-grayscale", "-progressive"}), PIXOLT_JPEG_UNSUPPORTED},
      {"arithmetic coding", Cjpeg(grey, false, {"-grayscale", "-arithmetic"}), PIXOLT_JPEG_UNSUPPORTED},
      {"16-bit quantisation table", sixteenBit, PIXOLT_JPEG_UNSUPPORTED},
      {"quantisation table after the scan header", dqtLate, PIXOLT_JPEG_MISSING_TABLE},
      {"scan names a missing Huffman table", missingAc, PIXOLT_JPEG_MISSING_TABLE},
      {"APP1 longer than the input", app1Long, PIXOLT_JPEG_BAD_DATA},
      {"headers cut short", std::vector<uint8_t>(base.begin(), base.begin() + 200), PIXOLT_JPEG_BAD_DATA},
      {"start marker alone", {0xFF, 0xD8}, PIXOLT_JPEG_BAD_DATA},
      {"end marker before the scan", {0xFF, 0xD8, 0xFF, 0xD9}, PIXOLT_JPEG_BAD_DATA},
      {"entropy data cut short", std::vector<uint8_t>(base.begin(), base.end() - 120), -1},
      {"frame too large for the output cap", hugeFrame, -1},
      {"zero runs past the last coefficient", TinyGrey({0x00}), -1},        // DC, then four runs of 16
      {"run of 15 and a coefficient past the last", TinyGrey({0x0F}), -1},  // DC, three runs of 16, run 15 size 1
  };
  Decoder dec;
  for (const Case& c : cases) {
    PixoltJpegOutput out;
    EXPECT_EQ(c.expected, dec.Decode(c.data, 0, &out)) << c.what;
  }
  // The hand-made stream is sound with sound data: DC, one coefficient, end of block, padding.
  PixoltJpegOutput out;
  EXPECT_EQ(0, dec.Decode(TinyGrey({0x5D}), 0, &out));
}
