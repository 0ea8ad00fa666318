// The MPEG-2 encoder through its exports and its encoder object, checked by
// FFmpeg as the reference decoder and by reading our own headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mpeg2_support.h"
#include "pixolt/Pixolt.h"
#include "test_support.h"

using mpeg2test::Encoded;
using mpeg2test::Picture;

namespace {

std::string Probe(const std::string& stream, const std::vector<std::string>& entries) {
  testsupport::TempDir dir;
  const std::string in = mpeg2test::WriteTemp(dir.path(), "in.m2v", stream);
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  argv.insert(argv.end(), entries.begin(), entries.end());
  argv.push_back(in);
  const auto r = testsupport::RunProcess(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Codes pictures through the four exports.
struct ExportEncoder {
  void* handle = nullptr;
  ExportEncoder(int w, int h) { EXPECT_EQ(OvEncodeEncInit(&handle, w, h), 0); }
  ~ExportEncoder() { OvEncodeEncRelease(handle); }
  int Encode(const Picture& p, PixoltMpegResult* r) {
    const PixoltMpegFrame f = {p.y.data(),        p.paddedWidth, p.cb.data(),
                               p.paddedWidth / 2, p.cr.data(),   p.paddedWidth / 2};
    return OvEncodeEncEncode(handle, &f, r);
  }
};

std::string PictureTypes(const std::string& stream) {
  std::string types;
  for (const auto& p : mpeg2test::ParseStream(stream)) types += p.codingType == 1 ? 'I' : p.codingType == 2 ? 'P' : '?';
  return types;
}

}  // namespace

TEST(Mpeg2Encoder, FfprobeReportsMainProfileLevelSizeAndRate) {
  struct Case {
    int width, height;
    const char* level;  // FFmpeg's level code
  };
  const Case cases[] = {{352, 288, "10"}, {353, 288, "8"}, {720, 576, "8"}, {721, 576, "4"}, {1920, 1080, "4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ExportEncoder enc(c.width, c.height);
    PixoltMpegResult r{};
    ASSERT_EQ(enc.Encode(mpeg2test::MakeScene(c.width, c.height, 0), &r), 0);
    EXPECT_EQ(r.paddedWidth, (c.width + 15) / 16 * 16);
    EXPECT_EQ(r.height, c.height);
    const std::string stream(reinterpret_cast<const char*>(r.stream), static_cast<size_t>(r.length));
    const std::string out = Probe(
        stream, {"-show_entries", "stream=codec_name,profile,level,width,height,r_frame_rate", "-of", "default=nw=1"});
    EXPECT_NE(out.find("codec_name=mpeg2video\n"), std::string::npos) << out;
    EXPECT_NE(out.find("profile=Main\n"), std::string::npos) << out;
    EXPECT_NE(out.find("level=" + std::string(c.level) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("width=" + std::to_string(c.width) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("height=" + std::to_string(c.height) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("r_frame_rate=30/1\n"), std::string::npos) << out;
  }
}

TEST(Mpeg2Encoder, GroupsFollowTheGopLengthAndKeepCounting) {
  ExportEncoder enc(48, 32);
  Encoded all;
  const PixoltMpegParam param = {4, 6, 15};
  ASSERT_EQ(OvEncodeEncSetParam(&enc.handle, &param), 0);
  const int kPictures = 1030;
  for (int i = 0; i < kPictures; ++i) {
    if (i == 20) {  // a new GOP length takes effect through the counter
      const PixoltMpegParam four = {4, 6, 4};
      ASSERT_EQ(OvEncodeEncSetParam(&enc.handle, &four), 0);
    }
    PixoltMpegResult r{};
    ASSERT_EQ(enc.Encode(mpeg2test::MakeScene(48, 32, i % 7, 0), &r), 0) << i;
    all.stream.append(reinterpret_cast<const char*>(r.stream), static_cast<size_t>(r.length));
  }
  const auto pictures = mpeg2test::ParseStream(all.stream);
  ASSERT_EQ(pictures.size(), static_cast<size_t>(kPictures));
  for (int i = 0; i < kPictures; ++i) {
    const bool intra = i < 20 ? i % 15 == 0 : i % 4 == 0;
    SCOPED_TRACE("picture " + std::to_string(i));
    ASSERT_EQ(pictures[i].codingType, intra ? 1 : 2);
    ASSERT_EQ(pictures[i].hasGop, intra);
    ASSERT_EQ(pictures[i].hasSequenceHeader, intra);
    ASSERT_EQ(pictures[i].temporalReference, i % 1024);  // not reset by a group
    ASSERT_EQ(pictures[i].quantiserScaleCode, intra ? 4 : 6);
  }
  // Picture 44 (an I picture at GOP 4): 1 second and 14 pictures.
  const uint32_t tc = pictures[44].timeCode;
  EXPECT_EQ((tc >> 19) & 31, 0u);  // hours
  EXPECT_EQ((tc >> 13) & 63, 0u);  // minutes
  EXPECT_EQ((tc >> 12) & 1, 1u);   // marker
  EXPECT_EQ((tc >> 6) & 63, 1u);   // seconds
  EXPECT_EQ(tc & 63, 14u);         // pictures

  // FFmpeg sees the same picture types.
  std::string probed;
  for (char ch : Probe(all.stream, {"-show_entries", "frame=pict_type", "-of", "csv=p=0"})) {
    if (ch == 'I' || ch == 'P' || ch == 'B') probed += ch;
  }
  EXPECT_EQ(probed, PictureTypes(all.stream));
}

TEST(Mpeg2Encoder, BadArgumentsAreRefusedAndChangeNothing) {
  void* handle = nullptr;
  for (auto size : {std::pair<int, int>{0, 16}, {2049, 16}, {16, 0}, {16, 2049}, {-5, 16}}) {
    EXPECT_EQ(OvEncodeEncInit(&handle, size.first, size.second), -1) << size.first << "x" << size.second;
  }
  EXPECT_EQ(OvEncodeEncInit(nullptr, 16, 16), -1);
  EXPECT_EQ(OvEncodeEncRelease(nullptr), 0);

  ExportEncoder enc(32, 32);
  const PixoltMpegParam good = {3, 9, 3};
  ASSERT_EQ(OvEncodeEncSetParam(&enc.handle, &good), 0);
  const PixoltMpegParam bad[] = {{32, 9, 3}, {-1, 9, 3}, {3, 32, 3}, {3, -1, 3}, {3, 9, 0}, {3, 9, -2}};
  for (const PixoltMpegParam& p : bad) {
    EXPECT_EQ(OvEncodeEncSetParam(&enc.handle, &p), -1) << p.intraQuant << " " << p.interQuant << " " << p.gopLength;
  }
  EXPECT_EQ(OvEncodeEncSetParam(&enc.handle, nullptr), -1);
  EXPECT_EQ(OvEncodeEncSetParam(nullptr, &good), -1);

  PixoltMpegResult r{};
  const Picture p = mpeg2test::MakeScene(32, 32, 0);
  const PixoltMpegFrame f = {p.y.data(), 32, p.cb.data(), 16, p.cr.data(), 16};
  EXPECT_EQ(OvEncodeEncEncode(nullptr, &f, &r), -1);
  EXPECT_EQ(OvEncodeEncEncode(enc.handle, nullptr, &r), -1);
  EXPECT_EQ(OvEncodeEncEncode(enc.handle, &f, nullptr), -1);
  // A missing plane, or a step too long for the rows of a macroblock to be
  // addressed: the frame is refused and the encoder stays as it was.
  const PixoltMpegFrame refused[] = {
      {nullptr, 32, p.cb.data(), 16, p.cr.data(), 16},
      {p.y.data(), 32, nullptr, 16, p.cr.data(), 16},
      {p.y.data(), 32, p.cb.data(), 16, nullptr, 16},
      {p.y.data(), 1 << 28, p.cb.data(), 16, p.cr.data(), 16},
      {p.y.data(), 32, p.cb.data(), INT32_MAX, p.cr.data(), 16},
      {p.y.data(), 32, p.cb.data(), 16, p.cr.data(), INT32_MIN},
  };
  for (const PixoltMpegFrame& bad : refused) {
    EXPECT_EQ(OvEncodeEncEncode(enc.handle, &bad, &r), -1)
        << (bad.y != nullptr) << (bad.cb != nullptr) << (bad.cr != nullptr) << " steps " << bad.yStep << " "
        << bad.cbStep << " " << bad.crStep;
  }

  // The good parameters still hold: GOP 3, codes 3 and 9.
  std::string stream;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(enc.Encode(mpeg2test::MakeScene(32, 32, i), &r), 0);
    stream.append(reinterpret_cast<const char*>(r.stream), static_cast<size_t>(r.length));
  }
  EXPECT_EQ(PictureTypes(stream), "IPPI");
  const auto pictures = mpeg2test::ParseStream(stream);
  EXPECT_EQ(pictures[0].quantiserScaleCode, 3);
  EXPECT_EQ(pictures[1].quantiserScaleCode, 9);
}

TEST(Mpeg2Encoder, MovingPicturesDecodeAsReconstructedAndThreadsChangeNothing) {
  ASSERT_EQ(ImgLibInitStatic(), 1);  // the builds this processor gets
  const int w = 352, h = 288, kFrames = 60;
  std::vector<Picture> scene;
  for (int i = 0; i < kFrames; ++i) scene.push_back(mpeg2test::MakeScene(w, h, i));
  const Encoded threaded = mpeg2test::EncodeAll(scene, 4);
  ASSERT_EQ(threaded.recon.size(), static_cast<size_t>(kFrames));

  std::vector<std::string> decoded;
  std::string error;
  ASSERT_TRUE(mpeg2test::DecodeWithFfmpeg(threaded.stream, w, h, &decoded, &error)) << error;
  ASSERT_EQ(decoded.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_GE(mpeg2test::Psnr(decoded[i], threaded.recon[i]), 48.0) << "picture " << i << " differs from the decoder's";
    EXPECT_GE(mpeg2test::Psnr(mpeg2test::VisibleI420(scene[i]), threaded.recon[i]), 36.0) << "picture " << i;
  }

  const Encoded single = mpeg2test::EncodeAll(scene, 1);
  EXPECT_TRUE(single.stream == threaded.stream) << "threaded stream differs";
  EXPECT_TRUE(single.recon == threaded.recon) << "threaded reconstruction differs";
}

// The finest quantisers on noisy pictures, and a jump from black to white,
// reach escapes, long runs and levels beyond the coded range (clamped); a
// quantiser code of 0 is coded as 1.
TEST(Mpeg2Encoder, FineQuantisersDecodeAsReconstructed) {
  const int w = 96, h = 48;
  struct Case {
    int intra, inter;
  };
  for (const Case c : {Case{1, 1}, Case{0, 0}, Case{31, 2}}) {
    SCOPED_TRACE("codes " + std::to_string(c.intra) + "/" + std::to_string(c.inter));
    std::vector<Picture> pictures = {mpeg2test::MakeFlat(w, h, 0), mpeg2test::MakeFlat(w, h, 255, 16)};
    for (int i = 0; i < 6; ++i) pictures.push_back(mpeg2test::MakeScene(w, h, 3 * i, i * 12));
    const Encoded e = mpeg2test::EncodeAll(pictures, 1, c.intra, c.inter, 5);
    ASSERT_EQ(e.recon.size(), pictures.size());
    const auto info = mpeg2test::ParseStream(e.stream);
    ASSERT_EQ(info.size(), pictures.size());
    EXPECT_EQ(info[0].quantiserScaleCode, c.intra == 0 ? 1 : c.intra);
    EXPECT_EQ(info[1].quantiserScaleCode, c.inter == 0 ? 1 : c.inter);
    std::vector<std::string> decoded;
    std::string error;
    ASSERT_TRUE(mpeg2test::DecodeWithFfmpeg(e.stream, w, h, &decoded, &error)) << error;
    ASSERT_EQ(decoded.size(), pictures.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
      EXPECT_GE(mpeg2test::Psnr(decoded[i], e.recon[i]), 48.0) << "picture " << i;
    }
  }
}

// Unchanged macroblocks of P pictures are skipped, except the first and last
// of each row, which are coded intra; with two macroblocks per row the
// second intra macroblock predicts its DC terms from the first. Flat
// pictures are reconstructed exactly, so their residuals are zero whatever
// the quantiser's rounding.
TEST(Mpeg2Encoder, StaticAreasAreSkipped) {
  struct Case {
    int width, height;
    bool moveFirst;   // only the first macroblock column changes
    const char* row;  // FFmpeg's letters of a P picture row
  };
  const Case cases[] = {
      {96, 32, false, "iSSSSi"},
      {32, 16, false, "ii"},
      {16, 16, false, "i"},
      {640, 16, true, nullptr},  // the last macroblock's increment is 39
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<Picture> pictures;
    for (int i = 0; i < 4; ++i) {
      Picture p = mpeg2test::MakeFlat(c.width, c.height, 90, 110);
      if (c.moveFirst) {
        for (int j = 0; j < 16; ++j) {
          for (int x = 0; x < 16; ++x)
            p.y[static_cast<size_t>(j) * p.paddedWidth + x] = static_cast<uint8_t>(40 * i + 3 * x);
        }
      }
      pictures.push_back(std::move(p));
    }
    const Encoded e = mpeg2test::EncodeAll(pictures, 1);
    const auto maps = mpeg2test::FfmpegMacroblockTypes(e.stream);
    ASSERT_EQ(maps.size(), pictures.size());
    for (size_t i = 1; i < maps.size(); ++i) {
      ASSERT_EQ(maps[i].type, 'P');
      for (const std::string& row : maps[i].rows) {
        if (c.row != nullptr) {
          EXPECT_EQ(row, c.row) << "picture " << i;
        } else {
          ASSERT_EQ(row.size(), static_cast<size_t>(c.width / 16));
          EXPECT_NE(row.front(), 'S');
          EXPECT_NE(row.front(), 'i');
          EXPECT_EQ(row.substr(1, row.size() - 2), std::string(row.size() - 2, 'S'));
          EXPECT_EQ(row.back(), 'i');
        }
      }
    }
    std::vector<std::string> decoded;
    std::string error;
    ASSERT_TRUE(mpeg2test::DecodeWithFfmpeg(e.stream, c.width, c.height, &decoded, &error)) << error;
    ASSERT_EQ(decoded.size(), pictures.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
      EXPECT_GE(mpeg2test::Psnr(decoded[i], e.recon[i]), 48.0) << "picture " << i;
    }
  }
}

// A lone level of 1 at the end of the scan costs an escape code for little
// error, so a macroblock whose only change is that is skipped; the first
// macroblock of a row keeps it and stays predicted rather than turning
// intra; a stronger change of the same pattern is coded. The change is the
// highest-frequency pattern over one luma block, on a flat picture.
TEST(Mpeg2Encoder, LoneFineDetailIsDroppedUnlessItPays) {
  struct Case {
    int mbx;
    double amplitude;  // of the pattern in pixels: coefficient about 4x, level 1 at 2.6 (quantiser scale 8)
    char letter;       // FFmpeg's letter for that macroblock in the P picture
  };
  const Case cases[] = {{2, 2.6, 'S'}, {0, 2.6, '>'}, {2, 8.0, '>'}};
  const double kPi = 3.14159265358979323846;
  for (const Case& c : cases) {
    SCOPED_TRACE("macroblock " + std::to_string(c.mbx) + ", amplitude " + std::to_string(c.amplitude));
    const Picture flat = mpeg2test::MakeFlat(96, 16, 90, 110);
    Picture changed = flat;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const double v = c.amplitude * std::cos((2 * x + 1) * 7 * kPi / 16) * std::cos((2 * y + 1) * 7 * kPi / 16);
        changed.y[static_cast<size_t>(y) * changed.paddedWidth + 16 * c.mbx + x] =
            static_cast<uint8_t>(90 + std::lround(v));
      }
    }
    const Encoded e = mpeg2test::EncodeAll({flat, changed}, 1);
    const auto maps = mpeg2test::FfmpegMacroblockTypes(e.stream);
    ASSERT_EQ(maps.size(), 2u);
    ASSERT_EQ(maps[1].rows.size(), 1u);
    EXPECT_EQ(maps[1].rows[0][static_cast<size_t>(c.mbx)], c.letter) << maps[1].rows[0];
    std::vector<std::string> decoded;
    std::string error;
    ASSERT_TRUE(mpeg2test::DecodeWithFfmpeg(e.stream, 96, 16, &decoded, &error)) << error;
    ASSERT_EQ(decoded.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_GE(mpeg2test::Psnr(decoded[i], e.recon[i]), 48.0) << "picture " << i;
  }
}

// A picture too noisy for its slice areas fails without writing past them,
// whether the caller or workers code the slices; the counter stays and the
// next picture is intra (the reference was partly rewritten).
TEST(Mpeg2Encoder, IntraPictureKeepsOnlyDetailItsPPicturesWouldKeep) {
  struct Case {
    int intra, inter;
    double amplitude;  // of the pattern in pixels; its coefficient is about 4x
    bool kept;
  };
  // The pattern's weight is 41: one step is 12.8 at code 5, 20.5 at code 8.
  const Case cases[] = {
      {5, 8, 3.6, false},  // above a step of the I picture, below one of its P pictures
      {5, 5, 3.6, true},   // the same detail where the P pictures keep it too
      {5, 8, 7.5, true},   // above a step of the P pictures
      {8, 5, 7.5, true},   // P pictures finer than the I picture change nothing
  };
  const double kPi = 3.14159265358979323846;
  for (const Case& c : cases) {
    SCOPED_TRACE("codes " + std::to_string(c.intra) + "/" + std::to_string(c.inter) + ", amplitude " +
                 std::to_string(c.amplitude));
    Picture p = mpeg2test::MakeFlat(48, 16, 100, 128);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const double v = c.amplitude * std::cos((2 * x + 1) * 7 * kPi / 16) * std::cos((2 * y + 1) * 7 * kPi / 16);
        p.y[static_cast<size_t>(y) * p.paddedWidth + 16 + x] = static_cast<uint8_t>(100 + std::lround(v));
      }
    }
    const Encoded e = mpeg2test::EncodeAll({p}, 1, c.intra, c.inter);
    int deviation = 0;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x)
        deviation = std::max(deviation, std::abs(e.recon[0][static_cast<size_t>(y) * 48 + 16 + x] - 100));
    }
    EXPECT_EQ(deviation > 0, c.kept) << "largest deviation " << deviation;
    std::vector<std::string> decoded;
    std::string error;
    ASSERT_TRUE(mpeg2test::DecodeWithFfmpeg(e.stream, 48, 16, &decoded, &error)) << error;
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_GE(mpeg2test::Psnr(decoded[0], e.recon[0]), 48.0);
  }
}

TEST(Mpeg2Encoder, PictureThatDoesNotFitFails) {
  const int w = 16, h = 128;
  Picture noisy = mpeg2test::MakeScene(w, h, 5, 0);
  uint32_t seed = 7;
  auto noise = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<uint8_t>(seed >> 24);
  };
  for (int row : {2, 6}) {  // two of the eight macroblock rows are pure noise
    for (int k = 0; k < 16 * w; ++k) noisy.y[static_cast<size_t>(16 * row * w + k)] = noise();
    for (int k = 0; k < 8 * w / 2; ++k) {
      noisy.cb[static_cast<size_t>(8 * row * w / 2 + k)] = noise();
      noisy.cr[static_cast<size_t>(8 * row * w / 2 + k)] = noise();
    }
  }
  for (int processors : {1, 4}) {
    SCOPED_TRACE(std::to_string(processors) + " processors");
    std::unique_ptr<pixolt::mpeg2::Encoder> e(pixolt::mpeg2::Encoder::Create(w, h, processors));
    ASSERT_TRUE(e->SetParam(1, 1, 100));
    mpeg2test::Encoded out;
    PixoltMpegResult r{};
    ASSERT_TRUE(e->Encode(mpeg2test::MakeScene(w, h, 0, 0).Planes(), &r));
    mpeg2test::AppendPicture(&out, r, w, h);
    EXPECT_FALSE(e->Encode(noisy.Planes(), &r));
    EXPECT_EQ(e->frameCounter(), 1u);
    for (int i = 1; i <= 2; ++i) {
      ASSERT_TRUE(e->Encode(mpeg2test::MakeScene(w, h, i, 0).Planes(), &r));
      mpeg2test::AppendPicture(&out, r, w, h);
    }
    const auto pictures = mpeg2test::ParseStream(out.stream);
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_EQ(pictures[1].temporalReference, 1);
    EXPECT_EQ(pictures[1].codingType, 1);
    EXPECT_EQ(pictures[2].temporalReference, 2);
    EXPECT_EQ(pictures[2].codingType, 2);
    std::vector<std::string> decoded;
    std::string error;
    ASSERT_TRUE(mpeg2test::DecodeWithFfmpeg(out.stream, w, h, &decoded, &error)) << error;
    ASSERT_EQ(decoded.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_GE(mpeg2test::Psnr(decoded[i], out.recon[i]), 48.0) << "picture " << i;
  }
}
