/*
 * Drives MFEncoder against a ScriptedTransform that is registered in place of the software
 * transform, so each test decides what the transform does: which setting it refuses, when it fails
 * input or output, when its output type changes, and whether a worker thread delivers pictures
 * late. Each test builds a script, registers the transform before constructing the encoder, and
 * initialises the encoder. It then checks the returned bytes, the logged messages, the encoder's
 * counters and what the transform recorded. Pictures are identified by the frame index that
 * ScriptedTransform::IndexOf reads back, so order, loss and repetition can be compared against
 * Sequence.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "encoder_test_support.h"
#include "encoders/MFEncoder.h"
#include "mf_test_support.h"
#include "scripted_transform.h"
#include "test_support.h"

using encodertest::Encode;
using encodertest::I420;
using encodertest::Output;
using encodertest::ScriptedTransform;
using platform::CodecProperty;
using platform::MediaStatus;

namespace {

// The returned pointer is shared between the registration and the test, so the test can read the
// transform's Record after the encoder has used it.
std::shared_ptr<ScriptedTransform> Scripted(ScriptedTransform::Script script = {}) {
  return std::make_shared<ScriptedTransform>(std::move(script));
}

// Encodes frames until the pictures of frames 0..count-1 came out (or a
// limit); returns the frame indexes in the order they came out.
std::vector<int> CollectIndexes(MFEncoder& encoder, int count, std::vector<Output>* outputs = nullptr) {
  std::vector<int> indexes;
  I420 picture = encodertest::MovingPattern(64, 48, 0);
  // The loop stops after count + 10 calls even if pictures are missing, so a test that loses
  // frames fails on the comparison instead of looping for ever; with count 16, at most 26 calls
  // are made.
  for (int call = 0; call < count + 10 && static_cast<int>(indexes.size()) < count; ++call) {
    Output o = Encode(encoder, picture);
    // Only a positive result adds an index, since a result of 0 means no picture came out of this
    // call; such calls still go into outputs so callers can count them.
    if (o.result > 0) indexes.push_back(ScriptedTransform::IndexOf(o.bytes.data(), o.bytes.size()));
    if (outputs) outputs->push_back(std::move(o));
  }
  return indexes;
}

// Builds the order in which every frame's picture should come out, 0 to count - 1; Sequence(3) is
// {0, 1, 2}.
std::vector<int> Sequence(int count) {
  std::vector<int> v(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = i;
  return v;
}

// True when bytes begin with prefix; an empty prefix always matches, and bytes shorter than the
// prefix never do.
bool StartsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// A scripted transform listed as the software encoder, and an encoder
// initialised over it for 64 by 48 frames.
struct ScriptedSetup {
  // Members are constructed in declaration order, so the registration exists before the encoder is
  // built and initialised, and the encoder is destroyed before the registration.
  explicit ScriptedSetup(ScriptedTransform::Script script)
      : transform(Scripted(std::move(script))), registration(transform) {
    EXPECT_EQ(encoder.InitEncodeH264(64, 48, 1, 0, 30, 23, 38), 0);
  }
  std::shared_ptr<ScriptedTransform> transform;
  encodertest::ScriptedRegistration registration;
  MFEncoder encoder;
};

// Sets the Windows version preference for the object's lifetime; the destructor always writes
// "10", whatever the preference held before, so each case in a loop starts from its own value.
class WindowsVersion {
 public:
  explicit WindowsVersion(const wchar_t* code) { Preferences::GetInstance()->Set(false, kWindowsVersionSetting, code); }
  ~WindowsVersion() { Preferences::GetInstance()->Set(false, kWindowsVersionSetting, L"10"); }
};

}  // namespace

// A refused RateControlMode makes InitEncodeH264 return -1; the refused setting is not recorded,
// and no output type is set because the types come only after all settings.
TEST(MFEncoder, RefusedSettingEndsTheInitialisation) {
  ScriptedTransform::Script script;
  // refuse takes the CodecProperty as an int.
  script.refuse = static_cast<int>(CodecProperty::RateControlMode);
  auto transform = Scripted(script);
  encodertest::ScriptedRegistration registration(transform);
  MFEncoder encoder;
  testsupport::LogCapture log;
  EXPECT_EQ(encoder.InitEncodeH264(640, 480, 1, 0, 30, 23, 38), -1);
  EXPECT_TRUE(
      log.Contains("[JL_INFO]SetCodecProperty(m_codecApi, CODECAPI_AVEncCommonRateControlMode, "
                   "UINT32(MapRateControl(rateControl))) failed, Error: The parameter is "
                   "incorrect.(0x80070057)\r\n - [MFEncoder::SetRateControl]"));
  EXPECT_TRUE(
      log.Contains("[JL_INFO]Failed setting custom properties failed, Error: The operation completed "
                   "successfully.(0x0)\r\n - [MFEncoder::InitEncodeH264]"));
  EXPECT_TRUE(transform->Record().settings.empty()) << "nothing after the refused setting";
  EXPECT_TRUE(transform->Record().outputTypes.empty()) << "the types come after the settings";
}

// What the transform is told: settings in order, then the output and input
// types, for both bitrates and on a system older than Windows 8.
TEST(MFEncoder, SettingsAndMediaTypesTheTransformGets) {
  // Each case pairs a Windows version and the InitEncodeH264 arguments with the settings expected,
  // in order. Quality equals MapQpToQuality of maxQP when lowBitrate is 1 (38 gives 25) and of
  // minQP when it is 0 (23 gives 55, 18 gives 65). On "6" only rate control and quality are set,
  // and fps 300 is expected as a frame rate of 44 in both types.
  struct Case {
    const wchar_t* windows;
    int32_t lowBitrate, fps, minQP, maxQP;
    std::vector<std::pair<CodecProperty, uint32_t>> settings;
    uint32_t bitrate, frameRate;
  } cases[] = {
      {L"10",
       1,
       30,
       23,
       38,
       {{CodecProperty::RateControlMode, 3},
        {CodecProperty::Quality, 25},
        {CodecProperty::BPictureCount, 0},
        {CodecProperty::MeanBitRate, 131072}},
       131072,
       30},
      {L"7",
       0,
       60,
       23,
       38,
       {{CodecProperty::RateControlMode, 3},
        {CodecProperty::Quality, 55},
        {CodecProperty::BPictureCount, 0},
        {CodecProperty::MeanBitRate, 196608}},
       196608,
       60},
      {L"6", 0, 300, 18, 28, {{CodecProperty::RateControlMode, 3}, {CodecProperty::Quality, 65}}, 196608, 44},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lowBitrate) + " " + std::to_string(c.fps));
    // Declared before the encoder, so the version is in place for InitEncodeH264 and is reset
    // after each case.
    WindowsVersion windows(c.windows);
    auto transform = Scripted();
    encodertest::ScriptedRegistration registration(transform);
    MFEncoder encoder;
    ASSERT_EQ(encoder.InitEncodeH264(1920, 1080, c.lowBitrate, 0, c.fps, c.minQP, c.maxQP), 0);
    ScriptedTransform::Recorded r = transform->Record();
    EXPECT_EQ(r.settings, c.settings);
    EXPECT_EQ(r.unlocks, 1) << "an asynchronous transform is unlocked";
    ASSERT_EQ(r.outputTypes.size(), 1u);
    ASSERT_EQ(r.inputTypes.size(), 1u);
    const platform::MediaType& out = r.outputTypes[0];
    const platform::MediaType& in = r.inputTypes[0];
    EXPECT_EQ(out.subtype, platform::MediaSubtype::H264);
    EXPECT_EQ(in.subtype, platform::MediaSubtype::NV12);
    // Both types must carry the same frame size, frame rate, progressive flag and square pixel
    // aspect; only the subtypes differ.
    for (const platform::MediaType* t : {&out, &in}) {
      EXPECT_EQ(t->width, 1920u);
      EXPECT_EQ(t->height, 1080u);
      EXPECT_EQ(t->frameRateNumerator, c.frameRate);
      EXPECT_EQ(t->frameRateDenominator, 1u);
      EXPECT_TRUE(t->progressive);
      EXPECT_EQ(t->pixelAspectNumerator, 1u);
      EXPECT_EQ(t->pixelAspectDenominator, 1u);
    }
    // Bitrate, profile, level and independent samples are checked on the output type only.
    EXPECT_EQ(out.averageBitrate, c.bitrate);
    EXPECT_EQ(out.profile, 77u);
    EXPECT_EQ(out.level, 0xFFFFFFFFu);
    EXPECT_TRUE(out.allSamplesIndependent);
  }
}

// Events taken on the caller's thread: every frame answers a need-input and
// its picture comes out in the same call; events that failed or that are of
// no interest are dropped; key frames carry the sequence header.
TEST(MFEncoder, AsynchronousTransformCountersAndPictures) {
  ScriptedTransform::Script script;
  // Two asks are queued before any frame arrives. Each frame answers one ask and a new one
  // follows, so needInput is expected to stay at 2 after every call. The failed need-input, the
  // marker and the failed have-output at the start must not shift these counters.
  script.initialAsks = 2;
  script.startEvents = {{platform::kEventTransformNeedInput, MediaStatus::Fail},
                        {platform::kEventTransformMarker, MediaStatus::Ok},
                        {platform::kEventTransformHaveOutput, MediaStatus::Fail}};
  ScriptedSetup setup(script);
  MFEncoder& encoder = setup.encoder;
  I420 picture = encodertest::MovingPattern(64, 48, 0);
  for (int i = 0; i < 12; ++i) {
    Output o = Encode(encoder, picture);
    ASSERT_GT(o.result, 0) << "frame " << i;
    EXPECT_EQ(ScriptedTransform::IndexOf(o.bytes.data(), o.bytes.size()), i);
    // Every fifth frame, starting at 0, is expected to be a key frame with the 'A' header in front
    // of its picture.
    const bool key = i % 5 == 0;
    std::vector<uint8_t> expected = key ? ScriptedTransform::Header('A') : std::vector<uint8_t>{};
    auto body = ScriptedTransform::Picture(i, key);
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(o.bytes, expected) << "frame " << i;
    MFEncoder::Counters c = encoder.GetCounters();
    EXPECT_EQ(c.needInput, 2) << "frame " << i << ": the asks not yet answered";
    EXPECT_EQ(c.haveOutput, 0) << "frame " << i;
    EXPECT_EQ(c.framesInFlight, 0) << "frame " << i;
    EXPECT_EQ(c.inputQueue, 0u) << "frame " << i;
    EXPECT_EQ(c.outputQueue, 0u) << "frame " << i;
  }
  std::vector<int64_t> times = setup.transform->Record().inputTimes;
  ASSERT_EQ(times.size(), 12u);
  // Input timestamps advance by 333333 per frame from 0, so the twelfth frame, index 11, is
  // stamped 3666663.
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], static_cast<int64_t>(i) * 333333);
}

// The output type changes in the middle: the new type is set, no picture is
// lost or repeated, and key frames from then on carry the new parameter sets.
TEST(MFEncoder, StreamChangeMidRun) {
  ScriptedTransform::Script script;
  // The transform changes its output type at frame 6. The call where this happens returns 0 bytes,
  // and that picture comes out on a later call, which the extra calls in CollectIndexes allow for.
  script.streamChangeAt = 6;
  ScriptedSetup setup(script);
  MFEncoder& encoder = setup.encoder;
  std::vector<Output> outputs;
  EXPECT_EQ(CollectIndexes(encoder, 16, &outputs), Sequence(16));
  EXPECT_EQ(std::count_if(outputs.begin(), outputs.end(), [](const Output& o) { return o.result == 0; }), 1)
      << "one call without a picture, where the type changed";
  EXPECT_EQ(setup.transform->Record().outputTypes.size(), 2u) << "the output type is set again";
  for (const Output& o : outputs) {
    const int index = ScriptedTransform::IndexOf(o.bytes.data(), o.bytes.size());
    // A negative index means the call gave no picture. Only key frames (every fifth index) are
    // checked: 0 and 5 must carry 'A', and 10 and 15 must carry 'B'.
    if (index < 0 || index % 5 != 0) continue;
    EXPECT_TRUE(StartsWith(o.bytes, ScriptedTransform::Header(index < 6 ? 'A' : 'B'))) << "key frame " << index;
  }
}

TEST(MFEncoder, TransformErrors) {
  I420 picture = encodertest::MovingPattern(64, 48, 0);
  {
    SCOPED_TRACE("input refused");
    ScriptedTransform::Script script;
    // Input fails on the fourth frame (index 3): that call returns 0 and logs both failures. The
    // next call gives index 4, so the refused frame's picture never comes out.
    script.failInputAt = 3;
    ScriptedSetup setup(script);
    MFEncoder& encoder = setup.encoder;
    for (int i = 0; i < 3; ++i) EXPECT_GT(Encode(encoder, picture).result, 0);
    testsupport::LogCapture log;
    EXPECT_EQ(Encode(encoder, picture).result, 0);
    EXPECT_TRUE(
        log.Contains("[JL_INFO]ProcessInput(sample) failed, Error: Unspecified error(0x80004005)\r\n - "
                     "[MFEncoder::ProcessInputH264]"));
    EXPECT_TRUE(log.Contains("[JL_INFO]MFEncoder encode H264 failed - [MFEncoder::EncodeH264] MFEncoder.cpp ("));
    Output next = Encode(encoder, picture);
    ASSERT_GT(next.result, 0) << "the next frame goes through";
    EXPECT_EQ(ScriptedTransform::IndexOf(next.bytes.data(), next.bytes.size()), 4);
  }
  {
    SCOPED_TRACE("output failed");
    ScriptedTransform::Script script;
    // The third output fails: that call returns 0, and the fourth call must still give a picture.
    script.failOutputAt = 2;
    ScriptedSetup setup(script);
    MFEncoder& encoder = setup.encoder;
    testsupport::LogCapture log;
    std::vector<Output> outputs;
    for (int i = 0; i < 5; ++i) outputs.push_back(Encode(encoder, picture));
    EXPECT_EQ(outputs[2].result, 0);
    EXPECT_TRUE(
        log.Contains("[JL_INFO]transform->ProcessOutput() failed, Error: Unspecified error(0x80004005)\r\n - "
                     "[MFEncoder::ProcessOutput]"));
    EXPECT_GT(outputs[3].result, 0) << "the encoder goes on";
  }
  {
    SCOPED_TRACE("never asks for input");
    ScriptedTransform::Script script;
    // With no asks, Encode must give up after a wait; the result of 0 and the log line show that
    // it returned.
    script.initialAsks = 0;
    ScriptedSetup setup(script);
    MFEncoder& encoder = setup.encoder;
    testsupport::LogCapture log;
    EXPECT_EQ(Encode(encoder, picture).result, 0) << "the capture thread is not held for ever";
    EXPECT_TRUE(log.Contains("the transform gave no need-input event within"));
  }
}

// Pictures still inside the transform when streaming stops are collected by
// FinalizeH264 and handed out first by the next calls.
TEST(MFEncoder, FinalizeDrainsTheAsynchronousTransform) {
  ScriptedTransform::Script script;
  // A worker thread produces each picture 5 ms after its input, so some calls return before their
  // frame's picture exists.
  script.threaded = true;
  script.workTime = std::chrono::milliseconds(5);
  ScriptedSetup setup(script);
  MFEncoder& encoder = setup.encoder;
  I420 picture = encodertest::MovingPattern(64, 48, 0);
  std::vector<int> indexes;
  for (int i = 0; i < 10; ++i) {
    Output o = Encode(encoder, picture);
    if (o.result > 0) indexes.push_back(ScriptedTransform::IndexOf(o.bytes.data(), o.bytes.size()));
  }
  ASSERT_LT(indexes.size(), 10u) << "the worker's pictures come later than their frames";
  // FinalizeH264 returns 1 and queues the finished pictures without closing the encoder.
  // framesInFlight must equal the queued pictures plus the have-output events not yet taken.
  EXPECT_EQ(encoder.FinalizeH264(), 1);
  MFEncoder::Counters c = encoder.GetCounters();
  EXPECT_GT(c.outputQueue, 0u) << "collected on finalising";
  EXPECT_EQ(c.framesInFlight, static_cast<int32_t>(c.outputQueue) + c.haveOutput) << "all accepted frames accounted";
  EXPECT_TRUE(encoder.IsInitialized());
  // The remaining pictures, queued ones included, must continue the order from where the first
  // loop stopped, with no gap.
  std::vector<int> rest = CollectIndexes(encoder, 10 - static_cast<int>(indexes.size()));
  indexes.insert(indexes.end(), rest.begin(), rest.end());
  EXPECT_EQ(indexes, Sequence(10)) << "in order, none lost, none repeated";
}

// Streaming stops on another thread while the capture thread encodes: the
// encoder's lock keeps FinalizeH264 off the queues and counters EncodeH264 uses.
TEST(MFEncoder, FinalizeRacingEncode) {
  ScriptedTransform::Script script;
  script.threaded = true;
  ScriptedSetup setup(script);
  MFEncoder& encoder = setup.encoder;
  // done is atomic because the main thread polls it while the capture thread sets it; indexes is
  // read only after join.
  std::atomic<bool> done{false};
  std::vector<int> indexes;
  std::thread capture([&] {
    indexes = CollectIndexes(encoder, 150);
    done = true;
  });
  int finals = 0;
  // FinalizeH264, GetWidth and GetCounters run again and again between encodes, yet the capture
  // thread must still get every index from 0 to 149 in order.
  while (!done) {
    encoder.FinalizeH264();
    (void)encoder.GetWidth();
    (void)encoder.GetCounters();
    ++finals;
    // The pause lets encodes make progress between finalisations.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  capture.join();
  EXPECT_GT(finals, 0);
  EXPECT_EQ(indexes, Sequence(150));
}
