// The Quick Sync encoder over a scripted run time (fake_mfx): what it asks of
// the Media SDK, what it makes of the answers, and that on a machine without
// an Intel adapter the transmitter falls back to x264.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "QSV/QSVEncoder.h"
#include "encoders/H264Encoder.h"
#include "encoders/H264EncoderDriver.h"
#include "tests/QSV/fake_mfx.h"
#include "tests/support/test_support.h"

namespace {

using fakemfx::Fake;

// Every test starts from the fake's default script and, on teardown, insists that no shared device
// outlives the test.
class QsvTest : public ::testing::Test {
 protected:
  void SetUp() override { fakemfx::Reset(); }
  void TearDown() override { EXPECT_EQ(QsvSharedDeviceHandle(), nullptr) << "a test left the shared device open"; }
};

// A tightly packed NV12 frame (pitch equal to width) with a uniform luma plane and chroma at 128;
// 64×48 gives 4608 bytes.
std::vector<uint8_t> Nv12(int width, int height, uint8_t luma) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2, 128);
  std::memset(frame.data(), luma, static_cast<size_t>(width) * height);
  return frame;
}

// Each rate-control field gets a distinct value, so a test can tell which one the encoder copied
// into an overlaid slot of the parameter record.
QsvEncodeSettings DefaultSettings() {
  QsvEncodeSettings s;
  s.targetUsage = 7;
  s.width = 1280;
  s.height = 720;
  s.asyncDepth = 1;
  s.frameRateNumerator = 30;
  s.frameRateDenominator = 1;
  s.targetKbps = 900;
  s.maxKbps = 1200;
  s.profile = 77;
  s.accuracy = 1000;
  s.convergence = 1;
  s.qpI = 21;
  s.qpP = 22;
  s.qpB = 23;
  s.lookAheadDepth = 10;
  s.icqQuality = 25;
  return s;
}

// The error_code overload makes a missing /dev/dri end the loop quietly, so such a machine counts
// as having no render node.
bool HasRenderNode() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

// Runs against the real dispatcher and device, so it is skipped where hardware could answer;
// elsewhere the probe fails, the driver keeps the x264 instance, and initialisation returns 3 with
// an error logged.
TEST(QsvMachine, WithoutAnIntelAdapterTheTransmitterChoosesX264) {
  if (HasRenderNode()) GTEST_SKIP() << "this machine has a render node; the probe may find hardware";
  QSVEncoder qsv;  // the Media SDK dispatcher and a VA-API device
  EXPECT_FALSE(qsv.IsSupport());
  EXPECT_EQ(H264EncoderDriver::Choose({&qsv}, H264Encoder::GetInstance()), H264Encoder::GetInstance());

  testsupport::LogCapture log;
  EXPECT_EQ(qsv.InitEncodeH264(1920, 1088, 1, 0, 30, 23, 38), 3);
  EXPECT_TRUE(log.Contains("[JL_ERROR]Could not use QSV - [QSVEncoder::InitEncodeH264]"));
  EXPECT_FALSE(qsv.IsInitialized());
}

TEST_F(QsvTest, ProbeAsksForHardwareThroughVaapiAtVersionOne) {
  QSVEncoder qsv(fakemfx::Runtime());
  testsupport::LogCapture log;
  EXPECT_TRUE(qsv.IsSupport());
  ASSERT_EQ(Fake().initImplementations.size(), 1u);
  EXPECT_EQ(Fake().initImplementations[0], 0x404);
  EXPECT_EQ(Fake().initVersions[0].Major, 1);
  EXPECT_EQ(Fake().initVersions[0].Minor, 0);
  EXPECT_EQ(Fake().sessionsOpen, 0) << "the probe session stays open";
  EXPECT_TRUE(log.Contains("[JL_INFO]QSV support with VA-API - [QSVEncoder::IsSupport]"));

  // With Init scripted to fail, the probe returns false without logging anything.
  Fake().initStatus = MFX_ERR_UNSUPPORTED;
  log.Clear();
  EXPECT_FALSE(qsv.IsSupport());
  EXPECT_TRUE(log.Lines().empty());
}

// The second encoder's probe must ask for the version the first one read back from the run time,
// kept after the first encoder is destroyed.
TEST_F(QsvTest, EncoderProbeRemembersTheRunTimesVersionForLaterProbes) {
  { QSV_Encoder_Internal first(fakemfx::Runtime()); }
  QSV_Encoder_Internal second(fakemfx::Runtime());
  ASSERT_EQ(Fake().initVersions.size(), 2u);
  EXPECT_EQ(Fake().initVersions[1].Version, Fake().runtimeVersion.Version);
  EXPECT_EQ(second.Implementation(), 0x404);
  EXPECT_EQ(second.Version().Version, Fake().runtimeVersion.Version);

  // A failing probe leaves both implementation and version at 0.
  Fake().initStatus = MFX_ERR_UNSUPPORTED;
  QSV_Encoder_Internal none(fakemfx::Runtime());
  EXPECT_EQ(none.Implementation(), 0);
  EXPECT_EQ(none.Version().Version, 0u);
}

TEST_F(QsvTest, ParametersFollowTheRateControlMethod) {
  struct Case {
    mfxU16 method;
    mfxU16 target, max, qpi, qpp, qpb, accuracy, convergence, icq;
    bool lookAhead;
  };
  const Case cases[] = {
      {MFX_RATECONTROL_CBR, 900, 0, 0, 0, 0, 0, 0, 0, false},
      {MFX_RATECONTROL_LA, 900, 0, 0, 0, 0, 0, 0, 0, true},
      {MFX_RATECONTROL_VBR, 900, 1200, 0, 0, 0, 0, 0, 0, false},
      {MFX_RATECONTROL_VCM, 900, 1200, 0, 0, 0, 0, 0, 0, false},
      {MFX_RATECONTROL_CQP, 0, 0, 21, 22, 23, 0, 0, 0, false},
      {MFX_RATECONTROL_AVBR, 900, 0, 0, 0, 0, 1000, 1, 0, false},
      {MFX_RATECONTROL_ICQ, 0, 0, 0, 0, 0, 0, 0, 25, false},
      {MFX_RATECONTROL_LA_ICQ, 0, 0, 0, 0, 0, 0, 0, 25, true},
      {5, 0, 0, 0, 0, 0, 0, 0, 0, false},
  };
  // One encoder serves every row, so each fill must start over: LA_ICQ leaves ICQQuality 25 in the
  // slot TargetKbps shares, yet the last row (method 5) expects TargetKbps 0.
  QSV_Encoder_Internal encoder(fakemfx::Runtime());
  for (const Case& c : cases) {
    QsvEncodeSettings settings = DefaultSettings();
    settings.rateControlMethod = c.method;
    encoder.FillEncodeParameters(settings);
    const mfxVideoParam& p = encoder.EncodeParameters();
    SCOPED_TRACE("method " + std::to_string(c.method));
    EXPECT_EQ(p.mfx.RateControlMethod, c.method);
    // The record overlays its fields by method (TargetKbps with QPI and
    // ICQQuality, MaxKbps with Convergence), so each method reads its own.
    if (c.method == MFX_RATECONTROL_CQP) {
      EXPECT_EQ(p.mfx.QPI, c.qpi);
      EXPECT_EQ(p.mfx.QPP, c.qpp);
      EXPECT_EQ(p.mfx.QPB, c.qpb);
    } else if (c.method == MFX_RATECONTROL_ICQ || c.method == MFX_RATECONTROL_LA_ICQ) {
      EXPECT_EQ(p.mfx.ICQQuality, c.icq);
    } else if (c.method == MFX_RATECONTROL_AVBR) {
      EXPECT_EQ(p.mfx.TargetKbps, c.target);
      EXPECT_EQ(p.mfx.Accuracy, c.accuracy);
      EXPECT_EQ(p.mfx.Convergence, c.convergence);
    } else {
      EXPECT_EQ(p.mfx.TargetKbps, c.target);
      EXPECT_EQ(p.mfx.MaxKbps, c.max);
    }
    // Every method gets the coding-option buffer; only the two look-ahead methods add a second one
    // carrying LookAheadDepth 10 from the settings.
    ASSERT_EQ(p.NumExtParam, c.lookAhead ? 2 : 1);
    EXPECT_EQ(p.ExtParam[0]->BufferId, static_cast<mfxU32>(MFX_EXTBUFF_CODING_OPTION));
    EXPECT_EQ(reinterpret_cast<mfxExtCodingOption*>(p.ExtParam[0])->MaxDecFrameBuffering, 1);
    if (c.lookAhead) {
      EXPECT_EQ(p.ExtParam[1]->BufferId, static_cast<mfxU32>(MFX_EXTBUFF_CODING_OPTION2));
      EXPECT_EQ(reinterpret_cast<mfxExtCodingOption2*>(p.ExtParam[1])->LookAheadDepth, 10);
    }
  }
}

TEST_F(QsvTest, ParametersOfTheLowLatencyStreamAndPictureSize) {
  QSV_Encoder_Internal encoder(fakemfx::Runtime());
  QsvEncodeSettings settings = DefaultSettings();
  settings.width = 1366;
  settings.height = 768;
  settings.keyFrameIntervalSeconds = 2;
  encoder.FillEncodeParameters(settings);
  const mfxVideoParam& p = encoder.EncodeParameters();
  EXPECT_EQ(p.mfx.CodecId, static_cast<mfxU32>(MFX_CODEC_AVC));
  // Width is rounded up to 1376, a multiple of 16, while CropW keeps the requested 1366; 768 is
  // already a multiple of 16, so height and CropH agree.
  EXPECT_EQ(p.mfx.FrameInfo.Width, 1376);
  EXPECT_EQ(p.mfx.FrameInfo.CropW, 1366);
  EXPECT_EQ(p.mfx.FrameInfo.Height, 768);
  EXPECT_EQ(p.mfx.FrameInfo.CropH, 768);
  EXPECT_EQ(p.mfx.FrameInfo.FourCC, static_cast<mfxU32>(MFX_FOURCC_NV12));
  // A 2 s key-frame interval at 30 fps gives 60 pictures per group.
  EXPECT_EQ(p.mfx.GopPicSize, 60);
  EXPECT_EQ(p.mfx.GopOptFlag, MFX_GOP_STRICT);
  EXPECT_EQ(p.mfx.NumRefFrame, 1);
  EXPECT_EQ(p.mfx.GopRefDist, 1);
  EXPECT_EQ(p.AsyncDepth, 1);
  EXPECT_EQ(p.IOPattern, MFX_IOPATTERN_IN_VIDEO_MEMORY);

  settings.asyncDepth = 4;
  settings.bFrames = 2;
  settings.rateControlMethod = MFX_RATECONTROL_CBR;
  encoder.FillEncodeParameters(settings);
  // Two B-frames make the reference distance 3; the CBR fill adds no extension buffer and sets no
  // reference-frame count.
  EXPECT_EQ(encoder.EncodeParameters().mfx.GopRefDist, 3);
  EXPECT_EQ(encoder.EncodeParameters().NumExtParam, 0);
  EXPECT_EQ(encoder.EncodeParameters().mfx.NumRefFrame, 0);
}

TEST_F(QsvTest, OldProcessorsEncodeAtMost1920By1200WithTheRequestedSizesRate) {
  struct Case {
    int generation;
    int width, height, lowBitrate;
    int encodedWidth, encodedHeight;
    mfxU16 kbps;
  };
  // Generations 3 and 0 clamp 2560×1440 to 1920×1200 while 4 keeps it, yet the rate follows the
  // requested size: 3600 with the low-bitrate flag, 9000 without. The 8K row expects the rate held
  // at 0xFFFF, the largest mfxU16.
  const Case cases[] = {
      {3, 2560, 1440, 1, 1920, 1200, 3600}, {3, 2560, 1440, 0, 1920, 1200, 9000},
      {0, 2560, 1440, 1, 1920, 1200, 3600}, {4, 2560, 1440, 1, 2560, 1440, 3600},
      {3, 1280, 720, 1, 1280, 720, 900},    {12, 7680, 4320, 0, 7680, 4320, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("generation " + std::to_string(c.generation) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    QSVEncoder qsv(fakemfx::Runtime(), [&] { return c.generation; });
    ASSERT_EQ(qsv.InitEncodeH264(c.width, c.height, c.lowBitrate, 0, 60, 18, 26), 0);
    EXPECT_EQ(qsv.GetWidth(), c.encodedWidth);
    EXPECT_EQ(qsv.GetHeight(), c.encodedHeight);
    const mfxVideoParam& p = Fake().initialised;
    EXPECT_EQ(p.mfx.FrameInfo.CropW, c.encodedWidth);
    EXPECT_EQ(p.mfx.FrameInfo.CropH, c.encodedHeight);
    EXPECT_EQ(p.mfx.TargetKbps, c.kbps);
    EXPECT_EQ(p.mfx.RateControlMethod, MFX_RATECONTROL_AVBR);
    EXPECT_EQ(p.mfx.CodecProfile, MFX_PROFILE_AVC_MAIN);
    EXPECT_EQ(p.mfx.TargetUsage, 7);
    EXPECT_EQ(p.mfx.FrameInfo.FrameRateExtN, 60u);
    qsv.FinalizeH264();
  }
}

TEST_F(QsvTest, ProcessorGenerationFromCpuid) {
  // Builds a CPUID leaf 1 EAX value: a family above 15 goes into the extended-family bits, the
  // model's high nibble into the extended-model bits. eax(6, 158) is 0x906E0.
  auto eax = [](unsigned family, unsigned model) {
    const unsigned extendedFamily = family > 15 ? family - 15 : 0;
    const unsigned baseFamily = family > 15 ? 15 : family;
    return (extendedFamily << 20) | ((model >> 4) << 16) | (baseFamily << 8) | ((model & 0xF) << 4);
  };
  struct Case {
    const char* vendor;
    uint32_t eax;
    int code;
  };
  // The other vendor's signature and the Intel family-15 one both give 0, even where the model
  // matches an Intel row.
  const Case cases[] = {
      {"AuthenticAMD", eax(6, 158), 0}, {"GenuineIntel", eax(6, 158), 9},  {"GenuineIntel", eax(6, 58), 3},
      {"GenuineIntel", eax(6, 28), 1},  {"GenuineIntel", eax(6, 125), 11}, {"GenuineIntel", eax(6, 1), 12},
      {"GenuineIntel", eax(15, 6), 0},  {"GenuineIntel", eax(6, 76), 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QsvCpuGenerationOf(c.vendor, c.eax), c.code) << c.vendor << " eax " << std::hex << c.eax;
  }
}

TEST_F(QsvTest, EachFrameReturnsThePreviousSubmissionAndOnlyIntraPicturesAreKeyFrames) {
  QSVEncoder qsv(fakemfx::Runtime(), [] { return 9; });
  ASSERT_EQ(qsv.InitEncodeH264(64, 48, 1, 0, 30, 23, 38), 0);
  // The extra data must be the scripted SPS followed directly by the PPS, as the read-back
  // delivered them.
  std::vector<uint8_t> expectedExtra = Fake().sps;
  expectedExtra.insert(expectedExtra.end(), Fake().pps.begin(), Fake().pps.end());
  std::vector<uint8_t> extra;
  EXPECT_EQ(qsv.GetExtraData(extra), expectedExtra);

  std::vector<uint8_t> out(kH264OutputBufferSize);
  // {luma of the frame given, submission returned, its luma, key frame}
  struct Step {
    uint8_t luma;
    uint8_t submission;
    uint8_t returnedLuma;
    bool key;
  };
  // The fake read luma 10 at both submissions 0 and 1, so every later output lags one call behind
  // the picture given; byte 5 of the unit numbers the submission, byte 6 carries its luma.
  const Step steps[] = {{10, 0, 10, true}, {20, 1, 10, false}, {30, 2, 20, false}};
  for (const Step& step : steps) {
    const std::vector<uint8_t> frame = Nv12(64, 48, step.luma);
    // Starting key opposite to the expected value proves the encoder writes the flag on every
    // call.
    bool key = !step.key;
    // Each call returns the fake's seven-byte unit, read from the bitstream's data offset rather
    // than its start.
    ASSERT_EQ(qsv.EncodeH264(&key, frame.data(), out.data(), 64, 48), static_cast<int32_t>(fakemfx::kUnitSize));
    EXPECT_EQ(out[4], 0x65);
    EXPECT_EQ(out[5], step.submission) << "frame of luma " << int(step.luma);
    EXPECT_EQ(out[6], step.returnedLuma) << "frame of luma " << int(step.luma);
    EXPECT_EQ(key, step.key) << "frame of luma " << int(step.luma);
  }
  EXPECT_EQ(qsv.FinalizeH264(), 0);
}

TEST_F(QsvTest, InitialisingTwiceKeepsTheFirstSessionAndFinaliseIsIdempotent) {
  QSVEncoder qsv(fakemfx::Runtime(), [] { return 9; });
  EXPECT_EQ(qsv.GetAdaptLevel(), 0);
  EXPECT_EQ(qsv.FinalizeH264(), 0);
  ASSERT_EQ(qsv.InitEncodeH264(1280, 720, 1, 0, 30, 23, 38), 0);
  // The probe count, kept so a second initialisation can be shown to open no session.
  const size_t probes = Fake().initImplementations.size();
  std::vector<uint8_t> extra;
  const std::vector<uint8_t> first = qsv.GetExtraData(extra);
  // A second init with another size returns success yet keeps the 1280×720 session, its width and
  // its headers.
  EXPECT_EQ(qsv.InitEncodeH264(640, 480, 0, 0, 30, 23, 38), 0);
  EXPECT_EQ(Fake().initImplementations.size(), probes) << "a second session was opened";
  EXPECT_EQ(qsv.GetWidth(), 1280);
  EXPECT_EQ(qsv.GetExtraData(extra), first);
  EXPECT_EQ(qsv.GetAdaptLevel(), 0);
  EXPECT_EQ(qsv.FinalizeH264(), 0);
  // After finalising, the size reads 0 and no session is open; a second finalise still returns 0.
  EXPECT_FALSE(qsv.IsInitialized());
  EXPECT_EQ(qsv.GetWidth(), 0);
  EXPECT_EQ(Fake().sessionsOpen, 0);
  EXPECT_EQ(qsv.FinalizeH264(), 0);
}

TEST_F(QsvTest, OtherSizesAreScaledAndTheEncodedSizeIsPassedThrough) {
  QSVEncoder qsv(fakemfx::Runtime(), [] { return 9; });
  ASSERT_EQ(qsv.InitEncodeH264(64, 48, 1, 0, 30, 23, 38), 0);
  std::vector<uint8_t> out(kH264OutputBufferSize);
  bool key = false;
  const std::vector<uint8_t> large = Nv12(128, 96, 200);
  // A 128×96 frame into the 64×48 session is scaled before submission; a uniform level of 200
  // comes back within 2.
  ASSERT_GT(qsv.EncodeH264(&key, large.data(), out.data(), 128, 96), 0);
  EXPECT_NEAR(out[6], 200, 2) << "a uniform picture keeps its level when scaled";
  const std::vector<uint8_t> exact = Nv12(64, 48, 50);
  ASSERT_GT(qsv.EncodeH264(&key, exact.data(), out.data(), 64, 48), 0);  // returns the second 200
  ASSERT_GT(qsv.EncodeH264(&key, exact.data(), out.data(), 64, 48), 0);
  // The third call gives back the first picture of level 50.
  EXPECT_EQ(out[6], 50);
  qsv.FinalizeH264();
}

TEST_F(QsvTest, FourFailedSubmissionsGiveNoOutput) {
  QSVEncoder qsv(fakemfx::Runtime(), [] { return 9; });
  ASSERT_EQ(qsv.InitEncodeH264(64, 48, 1, 0, 30, 23, 38), 0);
  // Four scripted failures use up the encoder's attempts for one frame: exactly four calls, no
  // output, an error logged.
  Fake().encodeScript.assign(4, MFX_ERR_UNDEFINED_BEHAVIOR);
  std::vector<uint8_t> out(kH264OutputBufferSize);
  const std::vector<uint8_t> frame = Nv12(64, 48, 1);
  bool key = false;
  testsupport::LogCapture log;
  EXPECT_EQ(qsv.EncodeH264(&key, frame.data(), out.data(), 64, 48), 0);
  EXPECT_EQ(Fake().asyncCalls, 4);
  EXPECT_TRUE(log.Contains("[JL_ERROR]encode failed - [QSVEncoder::EncodeH264]"));
  // The run time recovers: the next frame comes out again.
  EXPECT_GT(qsv.EncodeH264(&key, frame.data(), out.data(), 64, 48), 0);
  qsv.FinalizeH264();
}

TEST_F(QsvTest, BusyDeviceIsRetriedThenGivesUpAfterTheLimit) {
  QsvRuntime runtime = fakemfx::Runtime();
  runtime.busyLimitMs = 100;
  QSVEncoder qsv(runtime, [] { return 9; });
  ASSERT_EQ(qsv.InitEncodeH264(64, 48, 1, 0, 30, 23, 38), 0);
  std::vector<uint8_t> out(kH264OutputBufferSize);
  const std::vector<uint8_t> frame = Nv12(64, 48, 1);
  bool key = false;

  // Neither busy answer nor the warning ends the frame: the fourth call takes it. The fake then
  // took two pictures for this one frame, as with submissions 0 and 1 in the step test.
  Fake().encodeScript = {MFX_WRN_DEVICE_BUSY, MFX_WRN_DEVICE_BUSY, MFX_WRN_INCOMPATIBLE_VIDEO_PARAM};
  EXPECT_GT(qsv.EncodeH264(&key, frame.data(), out.data(), 64, 48), 0);
  EXPECT_EQ(Fake().submissions, 2);

  Fake().alwaysBusy = true;
  const auto start = std::chrono::steady_clock::now();
  // With the device busy for good, the frame is given up and 0 returned once busyLimitMs has
  // passed.
  EXPECT_EQ(qsv.EncodeH264(&key, frame.data(), out.data(), 64, 48), 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Measured on the clock the encoder reads: no sooner than the limit. Not
  // given up at this limit, the frame would wait for the default one (60 s)
  // or for ever.
  EXPECT_GE(elapsed, std::chrono::milliseconds(runtime.busyLimitMs));
  EXPECT_LT(elapsed, std::chrono::milliseconds(QsvRuntime().busyLimitMs / 2))
      << "the busy device held the frame beyond the limit given";
  Fake().alwaysBusy = false;
  qsv.FinalizeH264();
}

TEST_F(QsvTest, CopyKeepsToTheCropAndThePitches) {
  // The crop (34×6 at 2,2) sits inside a 40×8 surface of pitch 48, and the source rows are 36
  // bytes apart, so the copy must honour three different strides.
  const int width = 40, height = 8, cropW = 34, cropH = 6, cropX = 2, cropY = 2, pitch = 48;
  std::vector<uint8_t> surfaceBytes(static_cast<size_t>(pitch) * height * 3 / 2, 0xEE);
  mfxFrameSurface1 surface{};
  surface.Info.Width = width;
  surface.Info.Height = height;
  surface.Info.CropX = cropX;
  surface.Info.CropY = cropY;
  surface.Info.CropW = cropW;
  surface.Info.CropH = cropH;
  surface.Data.PitchLow = pitch;
  surface.Data.Y = surfaceBytes.data();
  surface.Data.UV = surfaceBytes.data() + pitch * height;

  const int sourcePitch = 36;
  std::vector<uint8_t> luma(static_cast<size_t>(sourcePitch) * cropH);
  std::vector<uint8_t> chroma(static_cast<size_t>(sourcePitch) * cropH / 2);
  for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<uint8_t>(200 + i);
  // Both source planes share pitch 36; chroma holds cropH/2 = 3 rows of interleaved pairs, so its
  // row width in bytes equals cropW.
  QSV_Encoder_Internal::CopyFrameToSurface(luma.data(), chroma.data(), sourcePitch, sourcePitch, &surface);

  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < pitch; ++column) {
      const bool inside = row >= cropY && row < cropY + cropH && column >= cropX && column < cropX + cropW;
      // Inside the crop, surface row r, column c takes source byte (r−2)·36 + (c−2): row 3, column
      // 2 gets luma[36]. Everything else, including columns 40–47 past the width, keeps 0xEE.
      const uint8_t expected =
          inside ? luma[static_cast<size_t>(row - cropY) * sourcePitch + static_cast<size_t>(column - cropX)] : 0xEE;
      ASSERT_EQ(surfaceBytes[static_cast<size_t>(row) * pitch + column], expected) << "luma " << row << "," << column;
    }
  }
  const uint8_t* uv = surface.Data.UV;
  for (int row = 0; row < height / 2; ++row) {
    for (int column = 0; column < pitch; ++column) {
      // Chroma rows are halved (crop rows 1–3 of 4) but columns are not, since U and V alternate
      // byte by byte across the full crop width.
      const bool inside = row >= cropY / 2 && row < cropY / 2 + cropH / 2 && column >= cropX && column < cropX + cropW;
      const uint8_t expected =
          inside ? chroma[static_cast<size_t>(row - cropY / 2) * sourcePitch + static_cast<size_t>(column - cropX)]
                 : 0xEE;
      ASSERT_EQ(uv[static_cast<size_t>(row) * pitch + column], expected) << "chroma " << row << "," << column;
    }
  }
}

TEST_F(QsvTest, OpenStatusTexts) {
  struct Case {
    mfxStatus status;
    const char* text;  // null: not logged
    int line;
  };
  // Each row pairs a status with the text QsvOpenStatusText should give and the number it writes
  // through its second argument; a null text means the status has none, and the number is then
  // unchecked.
  const Case cases[] = {
      {MFX_ERR_UNKNOWN, "Unknown QSV error", 90},
      {MFX_ERR_MEMORY_ALLOC, "Gailed to allocate memory", 102},
      {MFX_ERR_INCOMPATIBLE_VIDEO_PARAM, nullptr, 0},
      {MFX_ERR_INVALID_VIDEO_PARAM, "Incompatible video parameters detected", 109},
      {MFX_ERR_DEVICE_FAILED, "Hardware device returned unexpected errors", 133},
      {MFX_ERR_MORE_BITSTREAM, "Need more bitstream buffers at the encoding output", 129},
      {MFX_WRN_DEVICE_BUSY, "Hardware device is currently busy", 136},
      {MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, "Incompatible video parameters detected", 118},
      {MFX_WRN_FILTER_SKIPPED, "The SDK VPP has skipped one or more optional filters requested by the application",
       121},
      {static_cast<mfxStatus>(8), nullptr, 0},
      {static_cast<mfxStatus>(-30), nullptr, 0},
  };
  for (const Case& c : cases) {
    int line = 0;
    const char* text = QsvOpenStatusText(c.status, &line);
    if (!c.text) {
      EXPECT_EQ(text, nullptr) << "status " << c.status;
      continue;
    }
    ASSERT_NE(text, nullptr) << "status " << c.status;
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(line, c.line) << "status " << c.status;
  }
}

TEST_F(QsvTest, StatusReportsGoToStandardOutput) {
  struct Case {
    mfxStatus status;
    std::string printed;
  };
  // Listed statuses print a blank line, the message and, for errors, the tag and number; an
  // unlisted code prints in a tab-separated form instead.
  const Case cases[] = {
      {MFX_ERR_MEMORY_ALLOC, "\n Could not allocate memory. QSV/x 12\n"},
      {MFX_ERR_NONE, "\n No error.\n"},
      {MFX_ERR_INVALID_AUDIO_PARAM, "\n Invalid audio parameters. QSV/x 12\n"},
      {static_cast<mfxStatus>(-30), "Error code -30,\tQSV/x\t12\n\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    QsvStatusReport(c.status, "QSV/x", 12);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  }
}

TEST_F(QsvTest, FailedOpenIsLoggedAndLeavesNothingOpen) {
  struct Case {
    const char* what;
    void (*script)();
    const char* logged;  // null: opens
  };
  // A refused query and an adapter that will not open each fail with a warning logged, both
  // warnings still open, and the init error -14 fails with no log line.
  const Case cases[] = {
      {"query refuses", [] { Fake().queryStatus = MFX_ERR_UNSUPPORTED; },
       "[JL_WARN]Unsupported configurations, parameters, or features - [qsv_encoder_open] QSV_Encoder.cpp (107)"},
      {"no adapter", [] { Fake().deviceOpens = false; },
       "[JL_WARN]Hardware device returned unexpected errors - [qsv_encoder_open] QSV_Encoder.cpp (133)"},
      {"query warns", [] { Fake().queryStatus = MFX_WRN_INCOMPATIBLE_VIDEO_PARAM; }, nullptr},
      {"init warns", [] { Fake().encodeInitStatus = MFX_WRN_PARTIAL_ACCELERATION; }, nullptr},
      {"no log for -14", [] { Fake().encodeInitStatus = MFX_ERR_INCOMPATIBLE_VIDEO_PARAM; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset inside the loop, since SetUp ran only once for all rows.
    fakemfx::Reset();
    c.script();
    testsupport::LogCapture log;
    testing::internal::CaptureStdout();
    QSV_Encoder_Internal* encoder = qsv_encoder_open(DefaultSettings(), fakemfx::Runtime());
    // Output printed by the open is captured and discarded; only the log is checked.
    testing::internal::GetCapturedStdout();
    if (!c.logged) {
      EXPECT_NE(encoder, nullptr);
      qsv_encoder_release(encoder);
    } else {
      EXPECT_EQ(encoder, nullptr);
      if (*c.logged) {
        EXPECT_TRUE(log.Contains(c.logged));
      } else {
        EXPECT_TRUE(log.Lines().empty());
      }
    }
    // Whatever the outcome, the open leaves no session, device or shared handle behind.
    EXPECT_EQ(Fake().sessionsOpen, 0);
    EXPECT_EQ(Fake().devicesAlive, 0);
    EXPECT_EQ(QsvSharedDeviceHandle(), nullptr);
  }
  // A refused adapter is asked again by the next open.
  fakemfx::Reset();
  QSV_Encoder_Internal* encoder = qsv_encoder_open(DefaultSettings(), fakemfx::Runtime());
  ASSERT_NE(encoder, nullptr);
  qsv_encoder_release(encoder);
}

TEST_F(QsvTest, SessionsShareOneDeviceUntilTheLastCloses) {
  // QueryIMPL will report the third hardware adapter, which the encoder must turn into adapter
  // index 2 for the device.
  Fake().actualImplementation = MFX_IMPL_HARDWARE3 | MFX_IMPL_VIA_VAAPI;
  QSV_Encoder_Internal* first = qsv_encoder_open(DefaultSettings(), fakemfx::Runtime());
  QSV_Encoder_Internal* second = qsv_encoder_open(DefaultSettings(), fakemfx::Runtime());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Two sessions, one device: the second open reuses the first one's device and hands the same
  // display handle to its session.
  EXPECT_EQ(Fake().devicesMade, 1);
  EXPECT_EQ(Fake().openAdapter, 2);
  EXPECT_EQ(Fake().handleType, MFX_HANDLE_VA_DISPLAY);
  EXPECT_EQ(Fake().handle, QsvSharedDeviceHandle());
  EXPECT_EQ(first->TaskCount(), 1);
  qsv_encoder_release(first);
  // Releasing the first of two keeps the shared device; only the last release closes it.
  EXPECT_NE(QsvSharedDeviceHandle(), nullptr);
  qsv_encoder_release(second);
  EXPECT_EQ(QsvSharedDeviceHandle(), nullptr);
  EXPECT_EQ(Fake().devicesAlive, 0);
  EXPECT_EQ(qsv_encoder_release(nullptr), 0);
}

TEST_F(QsvTest, NullPlanesEncodeNothing) {
  QSV_Encoder_Internal* encoder = qsv_encoder_open(DefaultSettings(), fakemfx::Runtime());
  ASSERT_NE(encoder, nullptr);
  // A non-null sentinel shows that the call clears the output pointer rather than leaving it.
  mfxBitstream* bitstream = reinterpret_cast<mfxBitstream*>(1);
  EXPECT_EQ(qsv_encode_frame(encoder, nullptr, 0, nullptr, 1280, 1280, &bitstream), 0);
  EXPECT_EQ(bitstream, nullptr);
  // Missing planes return 0 before anything is submitted.
  EXPECT_EQ(Fake().asyncCalls, 0);
  Fake().encodeScript = {MFX_ERR_MORE_DATA};
  const std::vector<uint8_t> frame = Nv12(1280, 720, 3);
  // A run time asking for more data makes the call return 1.
  EXPECT_EQ(qsv_encode_frame(encoder, frame.data(), 0, frame.data() + 1280 * 720, 1280, 1280, &bitstream), 1);
  qsv_encoder_release(encoder);
}

TEST_F(QsvTest, AllocatorRefusesSystemMemoryAndSharesDecoderResponses) {
  QSV_Encoder_Internal* encoder = qsv_encoder_open(DefaultSettings(), fakemfx::Runtime());
  ASSERT_NE(encoder, nullptr);
  mfxFrameAllocator* allocator = Fake().allocator;
  mfxFrameAllocRequest request{};
  request.Info.FourCC = MFX_FOURCC_NV12;
  request.Info.Width = 64;
  request.Info.Height = 32;
  request.NumFrameSuggested = 2;
  mfxFrameAllocResponse response{};

  request.Type = MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_FROM_ENCODE;
  // Requests for system memory, or for P010 in video memory, are refused.
  EXPECT_EQ(allocator->Alloc(allocator->pthis, &request, &response), MFX_ERR_UNSUPPORTED);
  request.Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE;
  request.Info.FourCC = MFX_FOURCC_P010;
  EXPECT_EQ(allocator->Alloc(allocator->pthis, &request, &response), MFX_ERR_UNSUPPORTED);

  request.Info.FourCC = MFX_FOURCC_NV12;
  request.Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE | MFX_MEMTYPE_DXVA2_DECODER_TARGET;
  mfxFrameAllocResponse again{};
  ASSERT_EQ(allocator->Alloc(allocator->pthis, &request, &response), MFX_ERR_NONE);
  request.Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE | MFX_MEMTYPE_DXVA2_DECODER_TARGET;
  ASSERT_EQ(allocator->Alloc(allocator->pthis, &request, &again), MFX_ERR_NONE);
  // Two decoder-target requests get one shared set of memory ids, with both suggested frames.
  EXPECT_EQ(again.mids, response.mids);
  EXPECT_EQ(again.NumFrameActual, 2);

  mfxHDL handle = nullptr;
  EXPECT_EQ(allocator->GetHDL(allocator->pthis, response.mids[0], nullptr), MFX_ERR_INVALID_HANDLE);
  ASSERT_EQ(allocator->GetHDL(allocator->pthis, response.mids[1], &handle), MFX_ERR_NONE);
  EXPECT_NE(handle, nullptr);
  mfxFrameData data{};
  // Locking maps a device surface: pitch 64 + 32 = 96, chroma at Y + 96·32, V one byte after U.
  ASSERT_EQ(allocator->Lock(allocator->pthis, response.mids[0], &data), MFX_ERR_NONE);
  EXPECT_EQ(data.PitchLow, 64 + 32);
  EXPECT_EQ(data.UV, data.Y + (64 + 32) * 32);
  EXPECT_EQ(data.V, data.UV + 1);
  allocator->Unlock(allocator->pthis, response.mids[0], &data);
  // Unlock clears the pointers and pitch it filled in.
  EXPECT_EQ(data.Y, nullptr);
  EXPECT_EQ(data.PitchLow, 0);

  // Each of the two shared responses is freed once without error; freeing null is refused.
  EXPECT_EQ(allocator->Free(allocator->pthis, &again), MFX_ERR_NONE);
  EXPECT_EQ(allocator->Free(allocator->pthis, &response), MFX_ERR_NONE);
  EXPECT_EQ(allocator->Free(allocator->pthis, nullptr), MFX_ERR_NULL_PTR);
  qsv_encoder_release(encoder);
}

}  // namespace
