/*
 * Tests MFEncoder and MFEncoderDescriptor against Media Foundation transforms: descriptor
 * attributes built from activation flags and class ids, the quantiser-to-quality and profile maps,
 * and real encodes through the software transform. Encoded streams are written to a temporary
 * directory, probed and decoded by ffprobe and ffmpeg, then compared by PSNR with their source
 * pictures or with libswscale's scaling of them. The last test checks three cases: encoding before
 * initialisation writes nothing, and a failed initialisation logs the failing call and leaves the
 * encoder uninitialised.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>

#include "encoder_test_support.h"
#include "encoders/MFEncoder.h"
#include "mf_test_support.h"
#include "test_support.h"

using encodertest::Encode;
using encodertest::I420;
using encodertest::Output;

namespace {

// H.264 NAL unit types looked for in each output: an IDR slice, a sequence parameter set and a
// picture parameter set.
constexpr int kNalIdr = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

}  // namespace

TEST(MFEncoderDescriptor, AttributesOfEachListedTransform) {
  // Each row gives an activation's flags and class id and the descriptor expected from them; made
  // is false where Create must return null.
  struct Case {
    std::optional<uint32_t> flags;
    const char* classId;
    bool made, isAsync, isHardware;
    int kind;
    const char* id;
    const char* name;
  } cases[] = {
      {1, "{6CA50344-051A-4DED-9779-A43305165E35}", true, false, false, 0, "MF.H264.EncoderSWMicrosoft",
       "mf_h264_software"},
      {6, "{ADC9BC80-0F41-46C6-AB75-D693D793597D}", true, true, true, 3, "MF.H264.EncoderHWAMD", "mf_h264_vce"},
      {6, "{4BE8D3C0-0515-4A37-AD55-E4BAE19AF471}", true, true, true, 1, "MF.H264.EncoderHWIntel", "mf_h264_qsv"},
      {3, "{60F44560-5A20-4857-BFEF-D29773CB8040}", true, true, false, 2, "MF.H264.EncoderHWNVIDIA", "mf_h264_nvenc"},
      {0, "{6CA50344-051A-4DED-9779-A43305165E35}", true, true, false, 0, "MF.H264.EncoderSWMicrosoft",
       "mf_h264_software"},
      {5, "{00000001-0002-0003-0405-060708090A0B}", true, false, true, -1, nullptr, nullptr},
      {std::nullopt, "{6CA50344-051A-4DED-9779-A43305165E35}", false, false, false, 0, nullptr, nullptr},
      {1, nullptr, false, false, false, 0, nullptr, nullptr},
  };
  // A missing flags value or a missing class id gives no descriptor. An unlisted class id still
  // gives one, with kind -1 and a null id and name. The same class id is synchronous with flags 1
  // and asynchronous with flags 0, so isAsync depends on the flags as well as the class.
  for (const auto& c : cases) {
    auto activation = std::make_shared<platform::TransformActivation>();
    activation->flags = c.flags;
    if (c.classId) activation->classId = platform::ClassId::FromText(c.classId);
    auto d = MFEncoderDescriptor::Create(activation);
    const std::string name =
        std::string(c.classId ? c.classId : "no class") + " flags " + (c.flags ? std::to_string(*c.flags) : "none");
    ASSERT_EQ(d != nullptr, c.made) << name;
    if (!d) continue;
    EXPECT_EQ(d->isAsync, c.isAsync) << name;
    EXPECT_EQ(d->isHardware, c.isHardware) << name;
    EXPECT_EQ(d->kind, c.kind) << name;
    EXPECT_STREQ(d->id, c.id) << name;
    EXPECT_STREQ(d->name, c.name) << name;
    // clsidText must match the text the class id was parsed from, and Guid() must return that same
    // class id.
    EXPECT_EQ(d->clsidText, c.classId) << name;
    EXPECT_EQ(d->Guid(), *activation->classId) << name;
  }

  // This machine: the software transform, last, synchronous.
  auto listed = MFEncoderDescriptor::Enumerate();
  // Asserted first because back() on an empty list would be undefined.
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.back()->kind, Software);
  EXPECT_FALSE(listed.back()->isAsync);
  EXPECT_FALSE(listed.back()->isHardware);
}

TEST(MFEncoder, QuantiserToQualityAndProfiles) {
  // Each qps entry pairs with the qualities entry at the same position. Every 5 steps of QP lower
  // the quality by 10 (13 gives 75, 18 gives 65, 28 gives 45), QP 0 gives 100 and QP 51 gives 0.
  const uint16_t qps[] = {18, 23, 28, 38, 13, 0, 51};
  const uint32_t qualities[] = {65, 55, 45, 25, 75, 100, 0};
  for (size_t i = 0; i < std::size(qps); ++i) EXPECT_EQ(MFEncoder::MapQpToQuality(qps[i]), qualities[i]) << qps[i];
  // Selectors 0, 1 and 2 give distinct profiles; 3 and the out-of-range -1 and 100 give the same
  // value as 0.
  const int32_t selectors[] = {0, 1, 2, 3, -1, 100};
  const uint32_t profiles[] = {66, 77, 100, 66, 66, 66};
  for (size_t i = 0; i < std::size(selectors); ++i) {
    EXPECT_EQ(MFEncoder::MapProfile(selectors[i]), profiles[i]) << selectors[i];
  }
}

// Capture's I420 through the software transform: a stream ffprobe reads as
// H.264 with SPS and PPS in front of each key frame, that decodes close to
// its source.
TEST(MFEncoder, SoftwareTransformEncodesCapturedFrames) {
  const int width = 1280;
  const int height = 720;
  MFEncoder encoder;
  EXPECT_EQ(encoder.GetEncoderType(), MF);
  // The descriptor stays null until InitEncodeH264 chooses a transform, which here must be the
  // software one.
  EXPECT_FALSE(encoder.Descriptor()) << "nothing is chosen before the first use";
  ASSERT_EQ(encoder.InitEncodeH264(width, height, 0, 0, 30, 23, 38), 0);
  ASSERT_TRUE(encoder.Descriptor());
  EXPECT_EQ(encoder.Descriptor()->clsid, platform::SoftwareH264TransformClassId());
  EXPECT_TRUE(encoder.IsInitialized());

  std::vector<I420> pictures;
  std::string stream;
  int keyFrames = 0;
  for (int i = 0; i < 60; ++i) {
    pictures.push_back(encodertest::MovingPattern(width, height, i));
    Output o = Encode(encoder, pictures.back());
    // A 0 result fails the test at once, since every call here must return a picture.
    ASSERT_GT(o.result, 0) << "frame " << i << ": a synchronous transform gives one picture per frame";
    auto types = encodertest::NalTypes(o.bytes.data(), o.bytes.size());
    // Frames holding an IDR slice must open with SPS and then PPS; all other frames must carry no
    // SPS.
    if (std::count(types.begin(), types.end(), kNalIdr) > 0) {
      ++keyFrames;
      ASSERT_GE(types.size(), 3u);
      EXPECT_EQ(types[0], kNalSps) << "frame " << i;
      EXPECT_EQ(types[1], kNalPps) << "frame " << i;
    } else {
      EXPECT_EQ(std::count(types.begin(), types.end(), kNalSps), 0) << "frame " << i;
    }
    stream.append(o.bytes.begin(), o.bytes.end());
  }
  EXPECT_GE(keyFrames, 1);
  std::vector<uint8_t> extra{1};
  EXPECT_TRUE(encoder.GetExtraData(extra).empty()) << "the parameter sets travel in the stream";
  EXPECT_EQ(encoder.FinalizeH264(), 1);
  EXPECT_TRUE(encoder.IsInitialized()) << "finalising only drains";

  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("mf.h264"), stream);
  auto probe =
      testsupport::RunProcess({"ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-show_entries",
                               "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", dir.File("mf.h264")});
  // ffprobe must count 60 frames at 1280 by 720, one for each Encode call.
  EXPECT_EQ(probe.out, "h264,1280,720,60\n") << probe.err;
  auto decoded = testsupport::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "h264", "-i", dir.File("mf.h264"),
                                          "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y", dir.File("mf.yuv")});
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  EXPECT_EQ(decoded.err, "") << "the decoder complained";
  const std::string yuv = testsupport::ReadFile(dir.File("mf.yuv"));
  // The decoded file holds the frames back to back at I420 size, so frame i starts at i *
  // frameSize.
  const size_t frameSize = I420::SizeFor(width, height);
  ASSERT_EQ(yuv.size(), 60 * frameSize);
  // worst starts above any PSNR expected here and keeps the lowest value over all 60 frames.
  double worst = 99;
  for (size_t i = 0; i < 60; ++i) {
    worst = std::min(worst, encodertest::Psnr(pictures[i].bytes.data(),
                                              reinterpret_cast<const uint8_t*>(yuv.data()) + i * frameSize, frameSize));
  }
  EXPECT_GE(worst, 35.0) << "worst picture's PSNR against its source";
}

// The transmitter rounds the width up to a multiple of 16 and sends frames of
// their real width; capture sizes change later. Both are scaled to the
// initialised size, never copied past the frame.
TEST(MFEncoder, OtherSizedFramesAreScaledToTheInitialisedSize) {
  MFEncoder encoder;
  // Two 1366 by 768 frames and two 800 by 600 frames go into an encoder initialised for 1376 by
  // 768; each must decode at the initialised size.
  ASSERT_EQ(encoder.InitEncodeH264(1376, 768, 1, 0, 30, 23, 38), 0);
  std::string stream;
  std::vector<I420> pictures;
  for (int i = 0; i < 4; ++i) pictures.push_back(encodertest::MovingPattern(i < 2 ? 1366 : 800, i < 2 ? 768 : 600, i));
  for (const I420& p : pictures) {
    Output o = Encode(encoder, p);
    ASSERT_GT(o.result, 0) << p.width << "x" << p.height;
    stream.append(o.bytes.begin(), o.bytes.end());
  }
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("scaled.h264"), stream);
  auto decoded =
      testsupport::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "h264", "-i", dir.File("scaled.h264"), "-f",
                               "rawvideo", "-pix_fmt", "yuv420p", "-y", dir.File("scaled.yuv")});
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  const std::string yuv = testsupport::ReadFile(dir.File("scaled.yuv"));
  const size_t frameSize = I420::SizeFor(1376, 768);
  ASSERT_EQ(yuv.size(), 4 * frameSize) << "every picture at the initialised size";

  // Against the same frames scaled by libswscale directly.
  std::vector<uint8_t> scaled(frameSize);
  for (size_t i = 0; i < pictures.size(); ++i) {
    const I420& p = pictures[i];
    // A context is made for each picture because the source sizes differ, and it is freed right
    // after use.
    SwsContext* sws = sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, 1376, 768, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
    uint8_t* src[4];
    int srcStride[4];
    uint8_t* dst[4];
    int dstStride[4];
    // Alignment 1 lays out the Y, U and V planes back to back, as they sit in the contiguous I420
    // buffers.
    av_image_fill_arrays(src, srcStride, p.bytes.data(), AV_PIX_FMT_YUV420P, p.width, p.height, 1);
    av_image_fill_arrays(dst, dstStride, scaled.data(), AV_PIX_FMT_YUV420P, 1376, 768, 1);
    sws_scale(sws, src, srcStride, 0, p.height, dst, dstStride);
    sws_freeContext(sws);
    // Bicubic scaling by libswscale is the reference; the decoded picture must reach at least 32
    // dB PSNR against it.
    EXPECT_GE(encodertest::Psnr(scaled.data(), reinterpret_cast<const uint8_t*>(yuv.data()) + i * frameSize, frameSize),
              32.0)
        << "picture " << i;
  }
}

TEST(MFEncoder, FailedInitialisationsAndEncodesBeforeIt) {
  {
    MFEncoder encoder;
    // The 0xab fill shows that an encode before initialisation leaves the output buffer untouched.
    std::vector<uint8_t> out(64, 0xab);
    bool key = false;
    I420 picture = encodertest::MovingPattern(64, 48, 0);
    EXPECT_EQ(encoder.EncodeH264(&key, picture.bytes.data(), out.data(), 64, 48), 0) << "never initialised";
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xab));
  }
  {
    SCOPED_TRACE("odd height");
    MFEncoder encoder;
    testsupport::LogCapture log;
    // A height of 481 makes SetOutputType fail, so initialisation returns -1; the first log line
    // is printed if the expectation fails.
    EXPECT_EQ(encoder.InitEncodeH264(640, 481, 1, 0, 30, 23, 38), -1);
    EXPECT_TRUE(
        log.Contains("[JL_INFO]m_transformH264->SetOutputType(0, outputType.Get(), 0) failed, Error: The data "
                     "specified for the media type is invalid, inconsistent, or not supported by this "
                     "object.(0xc00d36b4)\r\n - [MFEncoder::InitEncodeH264] MFEncoder.cpp ("))
        << (log.Lines().empty() ? "" : log.Lines().front());
    EXPECT_FALSE(encoder.IsInitialized());
  }
  {
    SCOPED_TRACE("no transform made");
    auto activation = std::make_shared<platform::TransformActivation>();
    activation->flags = platform::kTransformSync;
    activation->classId = platform::SoftwareH264TransformClassId();
    // Registered as the synchronous software transform but creating no object, so the
    // CoCreateInstance step fails and InitEncodeH264 returns -1.
    activation->create = [] { return std::shared_ptr<platform::IMediaTransform>(); };
    platform::TransformRegistration registration(activation);
    MFEncoder encoder;
    testsupport::LogCapture log;
    EXPECT_EQ(encoder.InitEncodeH264(640, 480, 1, 0, 30, 23, 38), -1);
    EXPECT_TRUE(
        log.Contains("[JL_INFO]CoCreateInstance(m_descriptor->Guid(), NULL, CLSCTX_INPROC_SERVER, "
                     "IID_PPV_ARGS(&m_transformH264)) failed, Error: Unspecified error(0x80004005)"));
    EXPECT_FALSE(encoder.IsInitialized());
  }
}
