/*
 * Exercises the x264-backed H264Encoder directly: the parameters the library reports after
 * InitEncodeH264 and the NAL structure of each access unit. Whole streams are decoded and probed
 * with the ffmpeg and ffprobe programs and measured by PSNR against their source pictures. The
 * remaining tests cover frames of another size being scaled, refusals and error returns, a picture
 * too big for the output buffer, and finalising from another thread. Each encoder runs
 * InitEncodeH264, a series of EncodeH264 calls, then FinalizeH264; the helpers collect the access
 * units into a Stream, write it into a TempDir and run the external tools on the file.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include "encoder_test_support.h"
#include "encoders/H264Encoder.h"
#include "test_support.h"

using encodertest::I420;

namespace {

// H.264 NAL unit type numbers for a non-IDR slice, an IDR slice, the SPS and the PPS.
constexpr int kNalSlice = 1;
constexpr int kNalIdr = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

struct Stream {
  std::string bytes;                        // the access units back to back
  // One entry per EncodeH264 call, in stream order.
  std::vector<std::vector<int>> unitTypes;  // NAL types per access unit
};

// Encodes the pictures one by one; every call must give one access unit.
void EncodeInto(H264Encoder& encoder, const std::vector<I420>& pictures, Stream* stream) {
  std::vector<uint8_t> out(kH264OutputBufferSize);
  for (size_t i = 0; i < pictures.size(); ++i) {
    bool key = false;
    int32_t n = encoder.EncodeH264(&key, pictures[i].bytes.data(), out.data(), pictures[i].width, pictures[i].height);
    // A fatal assertion leaves only this helper, so callers check the unit count afterwards.
    ASSERT_GT(n, 0) << "picture " << i << " gave no access unit";
    stream->bytes.append(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
    stream->unitTypes.push_back(encodertest::NalTypes(out.data(), static_cast<size_t>(n)));
  }
}

std::vector<I420> MovingPictures(int width, int height, int first, int count) {
  std::vector<I420> pictures;
  for (int i = first; i < first + count; ++i) pictures.push_back(encodertest::MovingPattern(width, height, i));
  return pictures;
}

// Decodes an Annex-B file with ffmpeg into packed I420; fails the test on any
// complaint of the decoder.
std::string Decode(const testsupport::TempDir& dir, const std::string& file) {
  // -v error limits stderr to real errors, so empty stderr means a clean decode; -f h264 reads the
  // raw Annex-B stream.
  auto decoded = testsupport::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "h264", "-i", dir.File(file), "-f",
                                          "rawvideo", "-pix_fmt", "yuv420p", "-y", dir.File("decoded.yuv")});
  EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
  EXPECT_EQ(decoded.err, "") << "the decoder complained";
  // yuv420p rawvideo is packed like I420 for the even sizes used here, so picture i starts at i ×
  // I420::SizeFor.
  return testsupport::ReadFile(dir.File("decoded.yuv"));
}

// codec_name, width, height and nb_read_frames as ffprobe reports them.
std::string Probe(const testsupport::TempDir& dir, const std::string& file) {
  // -count_frames makes ffprobe decode the stream to fill nb_read_frames, and csv=p=0 prints just
  // the values, such as "h264,1280,720,60".
  auto probe = testsupport::RunProcess({"ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-select_streams",
                                        "v:0", "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
                                        "csv=p=0", dir.File(file)});
  EXPECT_EQ(probe.exit_code, 0) << probe.err;
  std::string text = probe.out;
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

std::string Join(const std::vector<int>& types) {
  std::ostringstream out;
  // Each type is followed by a space, for failure messages only.
  for (int t : types) out << t << ' ';
  return out.str();
}

}  // namespace

// What the library runs with, as it reports it after opening: our table over
// the ultrafast preset with the zero-latency tune.
TEST(H264Encoder, ParameterTableAsTheLibraryReportsIt) {
  // Each expected kbps in these rows is width × height / 1024 with lowBitrate 1, and 2.5 times
  // that with 0, truncated: 1366×768 gives 1 049 088 / 1024 = 1024, and 1920×1080 gives 2025 × 2.5
  // = 5062.
  struct Case {
    int32_t width, height, lowBitrate, fps, minQP, maxQP, kbps;
  } cases[] = {
      {1920, 1080, 1, 30, 23, 38, 2025}, {1920, 1080, 0, 30, 23, 38, 5062}, {1280, 720, 1, 30, 18, 28, 900},
      {1280, 720, 0, 60, 18, 28, 2250},  {1366, 768, 1, 25, 23, 38, 1024},  {3840, 2160, 0, 30, 23, 38, 20250},
  };
  for (const auto& c : cases) {
    const std::string name =
        std::to_string(c.width) + "x" + std::to_string(c.height) + " low " + std::to_string(c.lowBitrate);
    H264Encoder encoder;
    testsupport::LogCapture log;
    ASSERT_EQ(encoder.InitEncodeH264(c.width, c.height, c.lowBitrate, 0, c.fps, c.minQP, c.maxQP), 0) << name;
    // This line is expected on every row, whatever the size.
    EXPECT_TRUE(log.Contains("[JL_INFO]AWARE!! X264 encoder can only work below 1080P - [H264Encoder::InitEncodeH264]"))
        << name;
    x264_param_t p;
    ASSERT_TRUE(encoder.GetEncoderParameters(&p)) << name;
    // The mask strips flag bits so only the colour space is compared.
    EXPECT_EQ(p.i_csp & X264_CSP_MASK, X264_CSP_I420) << name;
    EXPECT_EQ(p.i_threads, 1) << name;
    EXPECT_EQ(p.i_width, c.width) << name;
    EXPECT_EQ(p.i_height, c.height) << name;
    EXPECT_EQ(p.i_fps_num, static_cast<uint32_t>(c.fps)) << name;
    EXPECT_EQ(p.i_fps_den, 1u) << name;
    EXPECT_EQ(p.rc.i_rc_method, X264_RC_CRF) << name << ": the preset's rate control";
    // Constant-quality rate control has no use for a bitrate: the library drops it.
    EXPECT_EQ(H264Encoder::BitrateFor(c.width, c.height, c.lowBitrate), c.kbps) << name;
    EXPECT_EQ(p.rc.i_bitrate, 0) << name;
    EXPECT_EQ(p.rc.i_qp_min, c.minQP) << name;
    EXPECT_EQ(p.rc.i_qp_max, c.maxQP) << name;
    // The VBV cap is 20480 on every row, independent of BitrateFor.
    EXPECT_EQ(p.rc.i_vbv_max_bitrate, 20480) << name;
    EXPECT_EQ(p.rc.i_vbv_buffer_size, 20480) << name;
    EXPECT_EQ(p.i_keyint_max, 250) << name << ": the library's key-frame interval";
    EXPECT_EQ(p.b_annexb, 1) << name;
    EXPECT_EQ(p.b_repeat_headers, 1) << name << ": SPS and PPS in front of every key frame";
    EXPECT_EQ(p.i_bframe, 0) << name << ": no picture held back";
    EXPECT_EQ(p.rc.i_lookahead, 0) << name;
    EXPECT_EQ(p.b_cabac, 0) << name << ": ultrafast";
    EXPECT_EQ(encoder.GetWidth(), c.width);
    EXPECT_EQ(encoder.GetHeight(), c.height);
  }
}

// A 720p moving pattern in two groups of pictures (the transmitter
// re-initialises when the wanted picture changes): the stream decodes cleanly,
// close to its source, and each group opens with SPS, PPS and an IDR picture.
TEST(H264Encoder, MovingPatternStreamDecodesAndEachGroupOpensWithParameterSets) {
  const int width = 1280;
  const int height = 720;
  H264Encoder encoder;
  // Pictures 0–29 and 30–59, so the motion continues across the two groups.
  std::vector<I420> first = MovingPictures(width, height, 0, 30);
  std::vector<I420> second = MovingPictures(width, height, 30, 30);
  Stream stream;
  ASSERT_EQ(encoder.InitEncodeH264(width, height, 1, 0, 30, 23, 38), 0);
  EncodeInto(encoder, first, &stream);
  // Finalising and initialising again must make the second group open with its own parameter sets.
  encoder.FinalizeH264();
  ASSERT_EQ(encoder.InitEncodeH264(width, height, 1, 0, 30, 23, 38), 0);
  EncodeInto(encoder, second, &stream);
  ASSERT_EQ(stream.unitTypes.size(), 60u);

  for (size_t i = 0; i < stream.unitTypes.size(); ++i) {
    const auto& types = stream.unitTypes[i];
    const bool opensGroup = i == 0 || i == 30;
    if (opensGroup) {
      ASSERT_GE(types.size(), 3u) << "unit " << i << ": " << Join(types);
      EXPECT_EQ(types[0], kNalSps) << "unit " << i << ": " << Join(types);
      EXPECT_EQ(types[1], kNalPps) << "unit " << i << ": " << Join(types);
      EXPECT_EQ(std::count(types.begin(), types.end(), kNalIdr), 1) << "unit " << i << ": " << Join(types);
    } else {
      EXPECT_EQ(std::count(types.begin(), types.end(), kNalSlice), 1) << "unit " << i << ": " << Join(types);
      EXPECT_EQ(std::count(types.begin(), types.end(), kNalIdr), 0) << "unit " << i << ": " << Join(types);
      EXPECT_EQ(std::count(types.begin(), types.end(), kNalSps), 0) << "unit " << i << ": " << Join(types);
    }
  }

  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("stream.h264"), stream.bytes);
  EXPECT_EQ(Probe(dir, "stream.h264"), "h264,1280,720,60");
  std::string decoded = Decode(dir, "stream.h264");
  const size_t frameSize = I420::SizeFor(width, height);
  ASSERT_EQ(decoded.size(), 60 * frameSize);
  // Starts at the 99 dB cap that Psnr reports for identical buffers.
  double worst = 99;
  for (size_t i = 0; i < 60; ++i) {
    const I420& source = i < 30 ? first[i] : second[i - 30];
    worst =
        std::min(worst, encodertest::Psnr(source.bytes.data(),
                                          reinterpret_cast<const uint8_t*>(decoded.data()) + i * frameSize, frameSize));
  }
  EXPECT_GE(worst, 35.0) << "worst picture's PSNR against its source";
}

// The transmitter keeps the first size until it finalises; a picture of
// another size is scaled to it.
TEST(H264Encoder, OtherSizedFramesAreScaledToTheEncodeSize) {
  H264Encoder encoder;
  ASSERT_EQ(encoder.InitEncodeH264(640, 360, 1, 0, 30, 23, 38), 0);
  EXPECT_EQ(encoder.InitEncodeH264(1366, 768, 1, 0, 30, 23, 38), 0) << "initialised already: no change";
  EXPECT_EQ(encoder.GetWidth(), 640);
  EXPECT_EQ(encoder.GetHeight(), 360);

  // 1366×768 pictures fed to an encoder opened at 640×360.
  std::vector<I420> pictures = MovingPictures(1366, 768, 0, 5);
  Stream stream;
  EncodeInto(encoder, pictures, &stream);
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("scaled.h264"), stream.bytes);
  EXPECT_EQ(Probe(dir, "scaled.h264"), "h264,640,360,5");

  // Against the same pictures scaled by libswscale directly.
  std::string decoded = Decode(dir, "scaled.h264");
  const size_t frameSize = I420::SizeFor(640, 360);
  ASSERT_EQ(decoded.size(), 5 * frameSize);
  // The bicubic scaler of libswscale is the reference; the encoder's scaled and encoded output
  // must come within 35 dB of it.
  SwsContext* sws = sws_getContext(1366, 768, AV_PIX_FMT_YUV420P, 640, 360, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                   nullptr, nullptr);
  std::vector<uint8_t> scaled(frameSize);
  for (size_t i = 0; i < 5; ++i) {
    uint8_t* src[4];
    int srcStride[4];
    uint8_t* dst[4];
    int dstStride[4];
    // Alignment 1 gives plane pointers and strides for a packed buffer, matching I420 (a chroma
    // stride of 683 for a width of 1366).
    av_image_fill_arrays(src, srcStride, pictures[i].bytes.data(), AV_PIX_FMT_YUV420P, 1366, 768, 1);
    av_image_fill_arrays(dst, dstStride, scaled.data(), AV_PIX_FMT_YUV420P, 640, 360, 1);
    sws_scale(sws, src, srcStride, 0, 768, dst, dstStride);
    EXPECT_GE(
        encodertest::Psnr(scaled.data(), reinterpret_cast<const uint8_t*>(decoded.data()) + i * frameSize, frameSize),
        35.0)
        << "picture " << i;
  }
  sws_freeContext(sws);
}

TEST(H264Encoder, RefusesOddSizesAndReportsEveryFailure) {
  // Each size has an odd width or height, which the library will not open for I420.
  const int32_t sizes[][2] = {{1281, 720}, {1280, 721}, {683, 384}};
  for (const auto& s : sizes) {
    H264Encoder encoder;
    testsupport::LogCapture log;
    EXPECT_EQ(encoder.InitEncodeH264(s[0], s[1], 1, 0, 30, 23, 38), 1) << s[0] << "x" << s[1];
    EXPECT_TRUE(log.Contains("[JL_ERROR]x264 encoder open failed - [H264Encoder::InitEncodeH264]"));
    EXPECT_FALSE(encoder.IsInitialized());
    EXPECT_EQ(encoder.GetWidth(), s[0]) << "a failed initialisation keeps the size it was given";
    // A later good size opens: nothing of the failure is kept.
    EXPECT_EQ(encoder.InitEncodeH264(s[0] & ~1, s[1] & ~1, 1, 0, 30, 23, 38), 0);
  }

  H264Encoder encoder;
  std::vector<uint8_t> out(64, 0xab);
  bool key = false;
  I420 picture = encodertest::MovingPattern(320, 240, 0);
  {
    testsupport::LogCapture log;
    EXPECT_EQ(encoder.EncodeH264(&key, picture.bytes.data(), out.data(), 320, 240), 0) << "never initialised";
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xab)) << "wrote to the output while not initialised";
  }
  ASSERT_EQ(encoder.InitEncodeH264(320, 240, 1, 0, 30, 23, 38), 0);
  {
    testsupport::LogCapture log;
    // A width of 0 makes the scaler setup fail, which returns -1, logs the error and leaves the
    // output alone.
    EXPECT_EQ(encoder.EncodeH264(&key, picture.bytes.data(), out.data(), 0, 240), -1) << "a frame without width";
    EXPECT_TRUE(log.Contains("[JL_ERROR]ffmpeg sws_getContext error! - [H264Encoder::EncodeH264]"));
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xab));
  }
  EXPECT_FALSE(key) << "the software encoder never sets the key-frame flag";
  encoder.FinalizeH264();
  EXPECT_FALSE(encoder.IsInitialized());
  // Finalising resets the reported size to zero, unlike a failed initialisation.
  EXPECT_EQ(encoder.GetWidth(), 0);
  EXPECT_EQ(encoder.GetHeight(), 0);
  EXPECT_EQ(encoder.EncodeH264(&key, picture.bytes.data(), out.data(), 320, 240), 0);
}

// A picture whose access unit would not fit the transmitter's buffer is
// dropped, never written past it, and the next picture restarts with a key
// frame so the receiver does not decode against the missing one.
TEST(H264Encoder, AccessUnitLargerThanTheBufferIsDroppedAndTheNextIsAKeyFrame) {
  const int width = 3840;
  const int height = 2160;
  H264Encoder encoder;
  // The finest quantiser on noise: far more than 4 MiB per picture.
  ASSERT_EQ(encoder.InitEncodeH264(width, height, 0, 0, 30, 0, 0), 0);
  // A picture encoded before the noise means that, if the drop were ignored, the third picture
  // would come out as a predicted slice, given the 250-picture key-frame interval.
  I420 flat = encodertest::MovingPattern(width, height, 0);
  I420 noise = encodertest::Noise(width, height, 7);
  std::vector<uint8_t> out(kH264OutputBufferSize);  // exactly the buffer: any overrun is caught
  bool key = false;
  ASSERT_GT(encoder.EncodeH264(&key, flat.bytes.data(), out.data(), width, height), 0);
  {
    testsupport::LogCapture log;
    // The oversized picture yields 0 bytes and an error line instead of a partial access unit.
    EXPECT_EQ(encoder.EncodeH264(&key, noise.bytes.data(), out.data(), width, height), 0);
    EXPECT_TRUE(log.Contains("exceeds the output buffer, picture dropped")) << "no error for the dropped picture";
  }
  int32_t n = encoder.EncodeH264(&key, flat.bytes.data(), out.data(), width, height);
  ASSERT_GT(n, 0);
  auto types = encodertest::NalTypes(out.data(), static_cast<size_t>(n));
  EXPECT_EQ(std::count(types.begin(), types.end(), kNalIdr), 1) << Join(types);
  // Parameter sets repeat before every key frame, so the restart opens with an SPS.
  EXPECT_EQ(types.front(), kNalSps) << Join(types);
}

// Streaming stops on another thread while the capture thread encodes: the
// encoder's own lock keeps the two apart.
TEST(H264Encoder, FinalizeFromAnotherThreadWhileEncoding) {
  H264Encoder encoder;
  ASSERT_EQ(encoder.InitEncodeH264(320, 240, 1, 0, 30, 23, 38), 0);
  std::atomic<bool> done{false};
  std::thread capture([&] {
    std::vector<uint8_t> out(kH264OutputBufferSize);
    I420 picture = encodertest::MovingPattern(320, 240, 1);
    for (int i = 0; i < 200; ++i) {
      bool key = false;
      // While finalised under it the encoder returns 0, never an error, for the whole race.
      EXPECT_GE(encoder.EncodeH264(&key, picture.bytes.data(), out.data(), 320, 240), 0);
      // Re-initialises whenever the main thread has finalised it, so encodes alternate between
      // working and returning 0.
      if (!encoder.IsInitialized()) encoder.InitEncodeH264(320, 240, 1, 0, 30, 23, 38);
    }
    done = true;
  });
  int finals = 0;
  while (!done) {
    // Finalises about every millisecond for as long as the capture loop runs, reading the size in
    // between.
    encoder.FinalizeH264();
    (void)encoder.GetWidth();
    ++finals;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  capture.join();
  EXPECT_GT(finals, 0);
}
