/*
 * Checks FFMpegImgUtil's Resize and ResizeBGR24ToNV12 byte for byte against libswscale called
 * directly on the same planes. Picture gives each test aligned libavutil planes filled from a
 * seeded generator, and Samples strips the row padding, so two pictures compare equal exactly when
 * their visible pixels do. Reference makes a fresh SwsContext for every call, so a mismatch points
 * at the scaler's kept context or its flags. The last tests cover a flat colour, null arguments
 * and zero sizes, together with the log lines those refusals write.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <random>
#include <string>

#include "encoders/FFMpegImgUtil.h"
#include "test_support.h"

namespace {

// A picture in libavutil's own layout (aligned rows), filled at random.
class Picture {
 public:
  Picture(AVPixelFormat format, int width, int height, uint32_t seed = 0)
      : format_(format), width_(width), height_(height) {
    frame_ = av_frame_alloc();
    // Alignment 16 lets linesize exceed the bytes a row needs, so every loop below walks rows by
    // linesize and never by width.
    av_image_alloc(frame_->data, frame_->linesize, width, height, format, 16);
    std::mt19937 random(seed);
    for (const auto& plane : Planes()) {
      for (int row = 0; row < plane.rows; ++row) {
        uint8_t* line = frame_->data[plane.index] + static_cast<ptrdiff_t>(row) * frame_->linesize[plane.index];
        // Only the visible bytes of a row are written; the padding is left as allocated and
        // Samples never reads it.
        for (int i = 0; i < plane.rowBytes; ++i) line[i] = static_cast<uint8_t>(random());
      }
    }
  }
  ~Picture() {
    // av_image_alloc makes one block whose start is data[0], so freeing it is enough; the frame
    // holds no buffer references of its own for av_frame_free to release.
    av_freep(&frame_->data[0]);
    av_frame_free(&frame_);
  }
  // A copy would free the same planes twice.
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  struct Plane {
    int index;
    int rowBytes;
    int rows;
  };
  // Rows and bytes per plane without padding: av_image_fill_linesizes gives the bytes of one row,
  // and the plane list stops at the first zero. For example, NV12 at 4x2 gives Y as 4 bytes by 2
  // rows and UV as 4 bytes by 1 row, while BGR24 gives one plane of 3 * width bytes.
  std::vector<Plane> Planes() const {
    int rowBytes[4] = {};
    av_image_fill_linesizes(rowBytes, format_, width_);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format_);
    std::vector<Plane> planes;
    for (int i = 0; i < 4 && rowBytes[i] > 0; ++i) {
      // Chroma heights round up, so 361 rows of 4:2:0 give 181 chroma rows.
      int rows = i == 0 ? height_ : AV_CEIL_RSHIFT(height_, desc->log2_chroma_h);
      planes.push_back({i, rowBytes[i], rows});
    }
    return planes;
  }
  // The visible samples of every plane, without row padding.
  std::string Samples() const {
    std::string out;
    for (const auto& plane : Planes()) {
      for (int row = 0; row < plane.rows; ++row) {
        out.append(reinterpret_cast<const char*>(frame_->data[plane.index]) +
                       static_cast<ptrdiff_t>(row) * frame_->linesize[plane.index],
                   static_cast<size_t>(plane.rowBytes));
      }
    }
    return out;
  }
  AVFrame* frame() const { return frame_; }

 private:
  AVPixelFormat format_;
  int width_;
  int height_;
  AVFrame* frame_;
};

// What libswscale gives when used directly on the same planes, with a context
// made for this one call.
std::string Reference(const uint8_t* const planes[], const int strides[], int sw, int sh, AVPixelFormat sf, int tw,
                      int th, AVPixelFormat tf, int flags) {
  Picture target(tf, tw, th);
  // Flags are the caller's; no filters or extra parameters, and the context is freed after this
  // one call, so nothing carries over between references.
  SwsContext* context = sws_getContext(sw, sh, sf, tw, th, tf, flags, nullptr, nullptr, nullptr);
  // The whole source goes through as one slice starting at row 0.
  sws_scale(context, planes, strides, 0, sh, target.frame()->data, target.frame()->linesize);
  sws_freeContext(context);
  return target.Samples();
}

std::string Reference(const Picture& source, int sw, int sh, AVPixelFormat sf, int tw, int th, AVPixelFormat tf,
                      int flags) {
  return Reference(source.frame()->data, source.frame()->linesize, sw, sh, sf, tw, th, tf, flags);
}

struct ResizeCase {
  int sw, sh;
  AVPixelFormat sf;
  int tw, th;
  AVPixelFormat tf;
};

std::string Describe(const ResizeCase& c) {
  return std::to_string(c.sw) + "x" + std::to_string(c.sh) + " " + av_get_pix_fmt_name(c.sf) + " -> " +
         std::to_string(c.tw) + "x" + std::to_string(c.th) + " " + av_get_pix_fmt_name(c.tf);
}

}  // namespace

// Sizes and layouts the encoders meet: a laptop panel into a 720p stream, an
// odd-sized window, upscaling, the hardware encoders' NV12. One scaler object
// runs the whole table twice, so both the kept context and a context rebuilt
// for a new size are compared against libswscale itself.
TEST(FFMpegImgUtil, ResizeMatchesLibswscaleByteForByte) {
  const ResizeCase cases[] = {
      {1366, 768, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_YUV420P},
      {641, 361, AV_PIX_FMT_YUV420P, 640, 360, AV_PIX_FMT_YUV420P},
      {1280, 720, AV_PIX_FMT_YUV420P, 1920, 1080, AV_PIX_FMT_YUV420P},
      {1280, 720, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_NV12},
      {1920, 1080, AV_PIX_FMT_NV12, 1280, 720, AV_PIX_FMT_NV12},
  };
  // One scaler serves every case in both rounds, so it has to notice each change of size or
  // format, including round 1's first case following round 0's last.
  FFMpegImgUtil scaler;
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      // The seed changes with width and round, so the second pass sees different content through
      // the same kept context.
      Picture source(c.sf, c.sw, c.sh, static_cast<uint32_t>(c.sw * 7 + round));
      Picture target(c.tf, c.tw, c.th);
      ASSERT_EQ(scaler.Resize(source.frame(), target.frame(), c.sw, c.sh, c.tw, c.th, c.sf, c.tf), 0) << Describe(c);
      // SWS_BICUBIC fixes the filter Resize has to match.
      EXPECT_TRUE(target.Samples() == Reference(source, c.sw, c.sh, c.sf, c.tw, c.th, c.tf, SWS_BICUBIC))
          << Describe(c) << " differs from libswscale (round " << round << ")";
    }
  }
}

TEST(FFMpegImgUtil, BGR24ToNV12MatchesLibswscaleByteForByte) {
  const int sizes[][4] = {{1366, 768, 1366, 768}, {1920, 1080, 1280, 720}, {7, 5, 7, 5}};
  FFMpegImgUtil scaler;
  for (const auto& s : sizes) {
    Picture source(AV_PIX_FMT_BGR24, s[0], s[1], 11);
    // ResizeBGR24ToNV12 gets only a pointer and sizes, with no stride, so its source must be
    // packed rows.
    std::string packed = source.Samples();  // rows of exactly 3 * width bytes
    Picture target(AV_PIX_FMT_NV12, s[2], s[3]);
    ASSERT_EQ(scaler.ResizeBGR24ToNV12(reinterpret_cast<const uint8_t*>(packed.data()), target.frame(), s[0], s[1],
                                       s[2], s[3]),
              0);
    uint8_t* planes[4] = {};
    int strides[4] = {};
    // Alignment 1 gives strides of exactly 3 * width on the same packed bytes, so the reference
    // reads precisely what the scaler read.
    av_image_fill_arrays(planes, strides, reinterpret_cast<const uint8_t*>(packed.data()), AV_PIX_FMT_BGR24, s[0], s[1],
                         1);
    EXPECT_TRUE(target.Samples() ==
                Reference(planes, strides, s[0], s[1], AV_PIX_FMT_BGR24, s[2], s[3], AV_PIX_FMT_NV12, SWS_LANCZOS))
        << s[0] << "x" << s[1] << " -> " << s[2] << "x" << s[3] << " differs from libswscale";
  }
}

TEST(FFMpegImgUtil, OneColourBGR24GivesOneColourNV12) {
  // Bytes in BGR order: blue 200, green 40, red 90.
  const uint8_t bgr[3] = {200, 40, 90};
  uint8_t pixels[4 * 2 * 3];
  for (int i = 0; i < 8; ++i) std::memcpy(pixels + 3 * i, bgr, 3);
  Picture target(AV_PIX_FMT_NV12, 4, 2);
  FFMpegImgUtil scaler;
  ASSERT_EQ(scaler.ResizeBGR24ToNV12(pixels, target.frame(), 4, 2, 4, 2), 0);
  std::string samples = target.Samples();
  // 8 Y bytes plus one chroma row of two UV pairs.
  ASSERT_EQ(samples.size(), 12u);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(samples[i], samples[0]) << "Y sample " << i;
  // Bytes 8 and 9 are the first U,V pair and bytes 10 and 11 the second.
  EXPECT_EQ(samples.substr(8, 2), samples.substr(10, 2)) << "UV pairs differ";
  // Blue-heavy magenta: U above and V above the neutral 128.
  EXPECT_GT(static_cast<uint8_t>(samples[8]), 128);
  EXPECT_GT(static_cast<uint8_t>(samples[9]), 128);
}

TEST(FFMpegImgUtil, RefusesNullFramesSilentlyAndEmptySizesWithOneLine) {
  Picture picture(AV_PIX_FMT_YUV420P, 64, 32);
  FFMpegImgUtil scaler;
  // Every line logged from here to the end of the test is read back through Lines().
  testsupport::LogCapture log;
  EXPECT_EQ(scaler.Resize(picture.frame(), nullptr, 64, 32, 32, 16, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P), -1);
  EXPECT_EQ(scaler.Resize(nullptr, picture.frame(), 64, 32, 32, 16, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P), -1);
  EXPECT_EQ(scaler.ResizeBGR24ToNV12(nullptr, picture.frame(), 4, 2, 4, 2), -1);
  EXPECT_TRUE(log.Lines().empty());

  Picture target(AV_PIX_FMT_YUV420P, 32, 16);
  // A good call first, so a refused size must not disturb the kept context.
  ASSERT_EQ(scaler.Resize(picture.frame(), target.frame(), 64, 32, 32, 16, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P), 0);
  EXPECT_EQ(scaler.Resize(picture.frame(), target.frame(), 0, 32, 32, 16, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P), -1);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind at position 0 is a starts-with check; only the text up to the opening parenthesis is
  // fixed.
  EXPECT_EQ(lines[0].rfind("[JL_ERROR]ffmpeg sws_getContext error! - [FFMpegImgUtil::Resize] FFMpegImgUtil.cpp (", 0),
            0u)
      << lines[0];
  uint8_t pixel[3] = {};
  // A 0x0 target must be refused and add exactly one more log line.
  EXPECT_EQ(scaler.ResizeBGR24ToNV12(pixel, target.frame(), 1, 1, 0, 0), -1);
  EXPECT_EQ(log.Lines().size(), 2u);
  // Nothing of the failure is kept: the next good call works.
  EXPECT_EQ(scaler.Resize(picture.frame(), target.frame(), 64, 32, 32, 16, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P), 0);
}
