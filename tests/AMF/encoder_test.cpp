/*
 * Drives AMFEncoder through the fake run time and checks what it told the run time, in what order,
 * and what it returned. Each fixture test resets the fake's script and record, then builds an
 * encoder over one AMD adapter for a recent system. Tests script failures or outputs through
 * Script() before a call and read the recorded calls afterwards through Record(). The encoder
 * loads the fake by absolute path, so the test and the encoder share one script and record. The
 * last test uses a path with no library, plus the process-wide instance, to check the choice of
 * the software encoder.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <memory>
#include <vector>

#include "AMF/AMFEncoder.h"
#include "amf_test_support.h"
#include "encoders/H264Encoder.h"
#include "encoders/H264EncoderDriver.h"
#include "test_support.h"

using amftest::CallsStartingWith;
using amftest::IndexOfCall;
using amftest::Record;
using amftest::Script;

namespace {

// An NV12 frame without padding whose samples differ from row to row.
std::vector<uint8_t> Nv12(int width, int height) {
  // NV12 is a full-size Y plane plus a UV plane half as large, so 64x64 gives 4096 + 2048 = 6144
  // bytes.
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2);
  // i*7 alone repeats every 256 bytes, so with a width that is a multiple of 256 two rows would be
  // equal. Adding the row index i/width makes every row differ, so a row copied to the wrong place
  // changes the surface.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + i / width);
  return frame;
}

class AmfEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake library stays loaded across tests, so its script and call record are returned to
    // defaults here; liveObjects is not reset.
    amftest::ResetFake();
    Make(kWindows10Rs1);
  }
  void Make(WindowsVersion version, std::shared_ptr<amftest::FakeAdapters> adapters = amftest::OneAmdAdapter()) {
    adapters_ = adapters;
    // The encoder is handed the fake's absolute path and the adapter double, so it loads the same
    // library copy that the test scripts.
    encoder_ = std::make_unique<AMFEncoder>(amftest::FakeRuntimePath(), adapters, version);
  }
  std::vector<std::string> EncoderProperties() {
    std::vector<std::string> out;
    // substr(20) drops the 20 characters of "encoder.SetProperty ", leaving "Name=value".
    for (const std::string& call : CallsStartingWith("encoder.SetProperty ")) out.push_back(call.substr(20));
    return out;
  }

  testsupport::LogCapture log_;
  std::shared_ptr<amftest::FakeAdapters> adapters_;
  std::unique_ptr<AMFEncoder> encoder_;
  std::vector<uint8_t> out_ = std::vector<uint8_t>(kH264OutputBufferSize);
};

TEST_F(AmfEncoderTest, PropertiesInOrderWithTheirValues) {
  // Calls made while the encoder was constructed are dropped, so only InitEncodeH264's calls are
  // listed.
  Record().calls.clear();
  ASSERT_EQ(encoder_->InitEncodeH264(1920, 1088, 1, 0, 30, 23, 38), 0);
  // With low set to 1, the target and peak bitrates equal width times height (1920 x 1088 =
  // 2088960), and the VBV buffer is five times that, 10444800.
  const std::vector<std::string> expected = {"Usage=1",
                                             "BPicturesPattern=0",
                                             "QualityPreset=1",
                                             "RateControlMethod=1",
                                             "MinQP=18",
                                             "MaxQP=26",
                                             "TargetBitrate=2088960",
                                             "PeakBitrate=2088960",
                                             "RateControlPreanalysisEnable=0",
                                             "EnableVBAQ=false",
                                             "EnforceHRD=false",
                                             "FillerDataEnable=false",
                                             "DeBlockingFilter=true",
                                             "RateControlSkipFrameEnable=false",
                                             "InitialVBVBufferFullness=64",
                                             "VBVBufferSize=10444800",
                                             "HalfPixel=true",
                                             "QuarterPixel=true",
                                             "MaxNumRefFrames=2",
                                             "FrameSize=1920x1088",
                                             "FrameRate=30/1"};
  EXPECT_EQ(EncoderProperties(), expected);
  // Bound to the first API's device, then the component is made on the context and initialised.
  EXPECT_LT(IndexOfCall("context.InitDX11 device 110"), IndexOfCall("factory.CreateComponent AMFVideoEncoderVCE_AVC"));
  EXPECT_GT(IndexOfCall("encoder.Init 1 1920x1088"), IndexOfCall("encoder.SetProperty FrameRate=30/1"));
  EXPECT_TRUE(encoder_->IsInitialized());
  EXPECT_EQ(encoder_->GetWidth(), 1920);
  EXPECT_EQ(encoder_->GetHeight(), 1088);
  std::vector<uint8_t> extra;
  // GetExtraData returns the header bytes the fake stored as ExtraData during encoder.Init.
  EXPECT_EQ(encoder_->GetExtraData(extra), Script().extraData);
}

TEST_F(AmfEncoderTest, BitratesFromSizeAndChoice) {
  struct Case {
    int32_t width, height, low;
    const char* target;
    const char* vbv;
  } cases[] = {{1920, 1088, 1, "TargetBitrate=2088960", "VBVBufferSize=10444800"},
               {1920, 1088, 0, "TargetBitrate=5222400", "VBVBufferSize=26112000"},
               {1280, 720, 1, "TargetBitrate=921600", "VBVBufferSize=4608000"},
               {1280, 720, 0, "TargetBitrate=2304000", "VBVBufferSize=11520000"},
               {1280, 720, 2, "TargetBitrate=2304000", "VBVBufferSize=11520000"}};
  // Only low 1 picks the lower rate: 1280x720 gives 921600 with it, and 2.5 times that (2304000)
  // with 0 or 2. The VBV buffer is always five times the target.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " low " + std::to_string(c.low));
    Record().calls.clear();
    ASSERT_EQ(encoder_->InitEncodeH264(c.width, c.height, c.low, 0, 30, 18, 28), 0);
    EXPECT_GE(IndexOfCall(std::string("encoder.SetProperty ") + c.target), 0);
    EXPECT_GE(IndexOfCall(std::string("encoder.SetProperty ") + c.vbv), 0);
    EXPECT_GE(IndexOfCall("encoder.SetProperty MinQP=18"), 0);
    EXPECT_GE(IndexOfCall("encoder.SetProperty MaxQP=26"), 0);
    // Finalising lets the next case initialise again; a second InitEncodeH264 on a live encoder
    // changes nothing.
    EXPECT_EQ(encoder_->FinalizeH264(), 0);
  }
}

TEST_F(AmfEncoderTest, FatalAndIgnoredPropertyFailures) {
  struct Case {
    const char* property;
    const char* line;  // null: the failure is ignored
  } cases[] = {{"Usage", "SetProperty AMF_VIDEO_ENCODER_USAGE failed"},
               {"QualityPreset", "SetProperty AMF_VIDEO_ENCODER_QUALITY_PRESET failed"},
               {"RateControlMethod", "SetProperty AMF_VIDEO_ENCODER_RATE_CONTROL_METHOD failed"},
               {"TargetBitrate", "SetProperty AMF_VIDEO_ENCODER_TARGET_BITRATE failed"},
               {"FrameSize", "SetProperty AMF_VIDEO_ENCODER_FRAMESIZE failed"},
               {"FrameRate", "SetProperty AMF_VIDEO_ENCODER_FRAMERATE failed"},
               {"MinQP", nullptr},
               {"VBVBufferSize", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    // Each case gets a fresh fake and encoder, so the previous case's failing property and encoder
    // state don't carry over.
    amftest::ResetFake();
    Make(kWindows10Rs1);
    log_.Clear();
    // The named SetProperty still shows in the record but answers kFail.
    Script().failingProperty = c.property;
    const int32_t result = encoder_->InitEncodeH264(1280, 720, 1, 0, 30, 18, 28);
    if (c.line) {
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(log_.Contains(std::string("[JL_ERROR]") + c.line + " - [AMFEncoder::InitEncodeH264]"));
      EXPECT_FALSE(encoder_->IsInitialized());
      // A fatal property stops initialisation before encoder.Init is reached.
      EXPECT_EQ(IndexOfCall("encoder.Init 1 1280x720"), -1);
    } else {
      // Failures of MinQP and VBVBufferSize are passed over and initialisation completes.
      EXPECT_EQ(result, 0);
    }
  }
}

TEST_F(AmfEncoderTest, RunTimeStepFailuresGiveOne) {
  struct Case {
    const char* name;
    void (*script)(FakeAmfScript&);
    const char* line;
  } cases[] = {
      {"context", [](FakeAmfScript& s) { s.createContextResult = amf::kFail; }, "CreateContext() failed"},
      {"component", [](FakeAmfScript& s) { s.createComponentResult = amf::kFail; }, "Create encoder failed"},
      {"init", [](FakeAmfScript& s) { s.componentInitResult = amf::kFail; }, "encoder->Init failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    amftest::ResetFake();
    Make(kWindows10Rs1);
    log_.Clear();
    c.script(Script());
    EXPECT_EQ(encoder_->InitEncodeH264(1280, 720, 1, 0, 30, 18, 28), 1);
    EXPECT_TRUE(log_.Contains(std::string("[JL_ERROR]") + c.line));
    EXPECT_FALSE(encoder_->IsInitialized());
    // What a failed attempt left is replaced by the next one.
    amftest::ResetFake();
    // The same encoder object initialises after its failed attempt once the fake answers normally
    // again.
    EXPECT_EQ(encoder_->InitEncodeH264(1280, 720, 1, 0, 30, 18, 28), 0);
    EXPECT_EQ(encoder_->FinalizeH264(), 0);
  }
  encoder_.reset();
  // ResetFake never resets liveObjects, so zero here means every counted object made so far in the
  // run has been released, including those from failed attempts.
  EXPECT_EQ(Record().liveObjects, 0);
}

TEST_F(AmfEncoderTest, NoDeviceToBindGivesOne) {
  Make(kWindows2000);  // no API registered
  EXPECT_EQ(encoder_->InitEncodeH264(1280, 720, 1, 0, 30, 18, 28), 1);
  Make(kWindows10Rs1, std::make_shared<amftest::FakeAdapters>());  // no AMD adapter
  EXPECT_EQ(encoder_->InitEncodeH264(1280, 720, 1, 0, 30, 18, 28), 1);
  // Neither case leaves the encoder initialised.
  EXPECT_FALSE(encoder_->IsInitialized());
}

TEST_F(AmfEncoderTest, OlderSystemBindsTheOlderDevice) {
  Make(kWindows7);
  ASSERT_EQ(encoder_->InitEncodeH264(1280, 720, 1, 0, 30, 18, 28), 0);
  // Windows 7 registers only Direct3D 9, so the context is bound with InitDX9.
  EXPECT_GE(IndexOfCall("context.InitDX9 device"), 0);
  bool key = false;
  std::vector<uint8_t> frame = Nv12(1280, 720);
  EXPECT_GT(encoder_->EncodeH264(&key, frame.data(), out_.data(), 1280, 720), 0);
  // Here the surface is converted with memory type 2, where Direct3D 11 gives 3.
  EXPECT_GE(IndexOfCall("surface.Convert 2"), 0);
}

TEST_F(AmfEncoderTest, SecondInitKeepsTheFirstAndFinalizeKeepsExtraData) {
  ASSERT_EQ(encoder_->InitEncodeH264(1280, 720, 1, 0, 30, 18, 28), 0);
  Record().calls.clear();
  // The second call returns 0 without a single run-time call and keeps width 1280, so the first
  // settings hold.
  EXPECT_EQ(encoder_->InitEncodeH264(1920, 1088, 0, 0, 60, 18, 28), 0);
  EXPECT_TRUE(Record().calls.empty());
  EXPECT_EQ(encoder_->GetWidth(), 1280);

  log_.Clear();
  EXPECT_EQ(encoder_->FinalizeH264(), 0);
  EXPECT_TRUE(log_.Contains("[JL_INFO]AMFEncoder::FinalizeH264() - [AMFEncoder::FinalizeH264]"));
  EXPECT_TRUE(log_.Contains("[JL_INFO]AMF encoder finalized"));
  // The component is terminated before its context.
  EXPECT_LT(IndexOfCall("encoder.Terminate"), IndexOfCall("context.Terminate"));
  EXPECT_EQ(encoder_->GetWidth(), 0);
  EXPECT_EQ(encoder_->GetHeight(), 0);
  EXPECT_FALSE(encoder_->IsInitialized());
  std::vector<uint8_t> extra;
  // The extra data outlives finalisation.
  EXPECT_EQ(encoder_->GetExtraData(extra), Script().extraData);
  EXPECT_EQ(Record().liveObjects, 0);

  log_.Clear();
  EXPECT_EQ(encoder_->FinalizeH264(), 0);
  // Finalising an encoder that is not initialised logs nothing and still returns 0.
  EXPECT_TRUE(log_.Lines().empty());
  EXPECT_EQ(encoder_->GetEncoderType(), 0);
  EXPECT_EQ(encoder_->GetAdaptLevel(), 0);
}

TEST_F(AmfEncoderTest, EncodeBeforeInitialisationDoesNothing) {
  bool key = true;
  std::vector<uint8_t> frame = Nv12(64, 64);
  // A sentinel byte that must stay untouched when nothing is encoded.
  out_[0] = 0x5A;
  Record().calls.clear();
  EXPECT_EQ(encoder_->EncodeH264(&key, frame.data(), out_.data(), 64, 64), 0);
  // key came in true and is left that way.
  EXPECT_TRUE(key);
  EXPECT_EQ(out_[0], 0x5A);
  EXPECT_TRUE(CallsStartingWith("encoder.").empty());
}

TEST_F(AmfEncoderTest, FrameCopiedPlaneByPlaneAndPictureReturned) {
  ASSERT_EQ(encoder_->InitEncodeH264(320, 240, 1, 0, 30, 18, 28), 0);
  std::vector<uint8_t> frame = Nv12(320, 240);
  for (int index = 0; index < 3; ++index) {
    Record().calls.clear();
    bool key = false;
    const int32_t size = encoder_->EncodeH264(&key, frame.data(), out_.data(), 320, 240);
    // The picture's size is that of the fake's outputBytes (8 bytes by default), and its bytes are
    // copied to the start of out_.
    ASSERT_EQ(size, static_cast<int32_t>(Script().outputBytes.size()));
    EXPECT_TRUE(std::equal(Script().outputBytes.begin(), Script().outputBytes.end(), out_.begin()));
    EXPECT_GE(IndexOfCall("context.AllocSurface 1 1 320x240"), 0);
    EXPECT_GE(IndexOfCall("surface.Convert 3"), 0);
    // The timestamp counts frames from 0, giving 0, 1 and 2 for the three calls.
    EXPECT_GE(IndexOfCall("encoder.input PTS=" + std::to_string(index)), 0);
  }
  // For width 320 the fake pads surface rows to 512 bytes, so matching packed planes show the
  // encoder copied row by row at the surface's pitch. Plane 0 holds the Y bytes and plane 1 the UV
  // half.
  ASSERT_EQ(Record().lastSurface.size(), 2u);
  EXPECT_EQ(Record().lastSurface[0], std::vector<uint8_t>(frame.begin(), frame.begin() + 320 * 240));
  EXPECT_EQ(Record().lastSurface[1], std::vector<uint8_t>(frame.begin() + 320 * 240, frame.end()));
}

TEST_F(AmfEncoderTest, KeyFramesFromTheOutputDataType) {
  struct Case {
    FakeAmfScript::TypeKind kind;
    int64_t type;
    bool key;
  } cases[] = {{FakeAmfScript::kTypeInt, 0, true},   {FakeAmfScript::kTypeInt, 1, true},
               {FakeAmfScript::kTypeInt, 2, false},  {FakeAmfScript::kTypeInt, 3, false},
               {FakeAmfScript::kTypeEmpty, 0, true}, {FakeAmfScript::kTypeMissing, 0, false}};
  ASSERT_EQ(encoder_->InitEncodeH264(64, 64, 1, 0, 30, 18, 28), 0);
  std::vector<uint8_t> frame = Nv12(64, 64);
  // OutputDataType 0 and 1 mark a key frame, while 2 and 3 don't. An empty value counts as a key
  // frame and a missing one does not.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.type));
    Script().outputTypeKind = c.kind;
    Script().outputType = c.type;
    // key starts as the opposite of the expected value, so the call must write it.
    bool key = !c.key;
    EXPECT_GT(encoder_->EncodeH264(&key, frame.data(), out_.data(), 64, 64), 0);
    EXPECT_EQ(key, c.key);
  }
}

TEST_F(AmfEncoderTest, NeedMoreInputResubmitsOnce) {
  ASSERT_EQ(encoder_->InitEncodeH264(64, 64, 1, 0, 30, 18, 28), 0);
  std::vector<uint8_t> frame = Nv12(64, 64);
  Record().calls.clear();
  // One kNeedMoreInput, then kOk: the frame is submitted again and the second query yields the
  // picture.
  Script().queryResults = {amf::kNeedMoreInput};
  bool key = false;
  EXPECT_GT(encoder_->EncodeH264(&key, frame.data(), out_.data(), 64, 64), 0);
  EXPECT_EQ(CallsStartingWith("encoder.SubmitInput").size(), 2u);
  EXPECT_EQ(CallsStartingWith("encoder.QueryOutput").size(), 2u);

  // Still nothing after the second try: no picture this frame.
  Record().calls.clear();
  Script().queryResults = {amf::kNeedMoreInput, amf::kNeedMoreInput};
  log_.Clear();
  // Two in a row: there is no second resubmit, the result is 0 and an error is logged.
  EXPECT_EQ(encoder_->EncodeH264(&key, frame.data(), out_.data(), 64, 64), 0);
  EXPECT_EQ(CallsStartingWith("encoder.SubmitInput").size(), 2u);
  EXPECT_TRUE(log_.Contains("[JL_ERROR]QueryOutput no data"));
}

TEST_F(AmfEncoderTest, FailuresAndTheFrameCount) {
  ASSERT_EQ(encoder_->InitEncodeH264(64, 64, 1, 0, 30, 18, 28), 0);
  std::vector<uint8_t> frame = Nv12(64, 64);
  bool key = false;

  Script().allocSurfaceResult = amf::kFail;
  // When AllocSurface fails, the call returns 0 before anything is submitted.
  EXPECT_EQ(encoder_->EncodeH264(&key, frame.data(), out_.data(), 64, 64), 0);
  EXPECT_TRUE(log_.Contains("[JL_ERROR]AllocSurface failed - [AMFEncoder::EncodeH264]"));
  Script().allocSurfaceResult = amf::kOk;

  Script().submitResult = amf::kFail;
  // When SubmitInput fails, the call also returns 0 and logs the failure.
  EXPECT_EQ(encoder_->EncodeH264(&key, frame.data(), out_.data(), 64, 64), 0);
  EXPECT_TRUE(log_.Contains("[JL_ERROR]SubmitInput failed"));
  Script().submitResult = amf::kOk;

  // The failed allocation did not count a frame; the failed submit did.
  Record().calls.clear();
  EXPECT_GT(encoder_->EncodeH264(&key, frame.data(), out_.data(), 64, 64), 0);
  // The failed allocation used no frame number and the failed submit used PTS 0, so this third
  // call gets PTS 1.
  EXPECT_GE(IndexOfCall("encoder.input PTS=1"), 0);
}

TEST_F(AmfEncoderTest, FrameOfAnotherSizeIsScaledFirst) {
  ASSERT_EQ(encoder_->InitEncodeH264(1376, 768, 1, 0, 30, 18, 28), 0);
  std::vector<uint8_t> frame = Nv12(1366, 768);
  bool key = false;
  // The frame is 1366 wide against the encoder's 1376, so it is resized before the copy.
  ASSERT_GT(encoder_->EncodeH264(&key, frame.data(), out_.data(), 1366, 768), 0);

  // The same scaling done here, independently of the encoder's frames.
  AVFrame* source = av_frame_alloc();
  AVFrame* target = av_frame_alloc();
  av_image_fill_arrays(source->data, source->linesize, frame.data(), AV_PIX_FMT_NV12, 1366, 768, 1);
  // With alignment 16, rows of 1376 bytes need no padding (1376 = 86 x 16), so each plane is
  // contiguous and can be compared as one slice.
  ASSERT_GE(av_image_alloc(target->data, target->linesize, 1376, 768, AV_PIX_FMT_NV12, 16), 0);
  FFMpegImgUtil scaler;
  // The same resize with the same sizes and formats, so the result must match byte for byte.
  ASSERT_EQ(scaler.Resize(source, target, 1366, 768, 1376, 768, AV_PIX_FMT_NV12, AV_PIX_FMT_NV12), 0);
  ASSERT_EQ(Record().lastSurface.size(), 2u);
  EXPECT_EQ(Record().lastSurface[0], std::vector<uint8_t>(target->data[0], target->data[0] + 1376 * 768));
  // The UV plane has 768 / 2 = 384 rows of 1376 bytes.
  EXPECT_EQ(Record().lastSurface[1], std::vector<uint8_t>(target->data[1], target->data[1] + 1376 * 384));
  av_freep(&target->data[0]);
  av_frame_free(&target);
  av_frame_free(&source);
}

TEST(AmfFallback, WithoutTheRunTimeTheSoftwareEncoderIsChosen) {
  testsupport::LogCapture log;
  AMFEncoder missing("/nonexistent/amf/libamfrt64.so.1", amftest::OneAmdAdapter(), kWindows10Rs1);
  // A missing library leaves IsSupport false and logs the load failure.
  EXPECT_FALSE(missing.IsSupport());
  EXPECT_TRUE(log.Contains("Unable to load AMF_DLL_NAME"));
  // Initialisation still runs, fails at CreateContext and returns 1.
  EXPECT_EQ(missing.InitEncodeH264(1280, 720, 1, 0, 30, 18, 28), 1);
  EXPECT_TRUE(log.Contains("CreateContext() failed"));

  // This machine has no AMD run time installed.
  AMFEncoder* installed = AMFEncoder::GetInstance();
  EXPECT_FALSE(installed->IsSupport());
  // Choose returns the software encoder when the AMF one is unsupported.
  EXPECT_EQ(H264EncoderDriver::Choose({installed}, H264Encoder::GetInstance()), H264Encoder::GetInstance());
}

}  // namespace
