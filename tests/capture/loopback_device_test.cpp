// The loopback device: formats it takes, a tone through a private sound
// server, and its behaviour on lost samples, failed opens and capture errors.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "capture/IAudioReceiver.h"
#include "capture/LoopbackDevice.h"
#include "captured_sound.h"
#include "fake_loopback.h"
#include "pulse_server.h"
#include "test_support.h"

namespace {

using platform::LoopbackFormat;
using testsupport::FakeDiversionState;
using testsupport::FakeLoopbackSource;
using testsupport::FakeLoopbackState;
using testsupport::FakeOutputDiversion;
using testsupport::FakePacket;
using testsupport::PcmCollector;
using testsupport::WaitFor;

// Runs ChooseResamplerInput over a table of mix formats; each row gives tag, sub-format, channels,
// bits and mask, whether the function accepts it, and when it does, the sample format and channel
// layout it should report.
TEST(LoopbackFormats, ResamplerReadsEachMixFormat) {
  using Sub = LoopbackFormat::SubFormat;
  struct Case {
    const char* name;
    uint16_t tag;
    Sub sub;
    uint16_t channels;
    uint16_t bits;
    uint32_t mask;
    bool ok;
    AVSampleFormat format;
    uint64_t layout;
  };
  // Plain PCM is chosen by width and 24 bits is refused. Extensible masks pass straight through as
  // the layout, except for 0x603 with four channels, which falls back to the default 4.0 layout.
  // Another sub-format and tag 2 are refused.
  const Case cases[] = {
      {"pcm 8", LoopbackFormat::kPcm, Sub::kPcm, 2, 8, 0, true, AV_SAMPLE_FMT_U8, AV_CH_LAYOUT_STEREO},
      {"pcm 16 mono", LoopbackFormat::kPcm, Sub::kPcm, 1, 16, 0, true, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_MONO},
      {"pcm 32", LoopbackFormat::kPcm, Sub::kPcm, 2, 32, 0, true, AV_SAMPLE_FMT_S32, AV_CH_LAYOUT_STEREO},
      {"pcm 24", LoopbackFormat::kPcm, Sub::kPcm, 2, 24, 0, false, AV_SAMPLE_FMT_NONE, 0},
      {"float", LoopbackFormat::kIeeeFloat, Sub::kPcm, 2, 32, 0, true, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO},
      {"ext float 0x3", LoopbackFormat::kExtensible, Sub::kIeeeFloat, 2, 32, 0x3, true, AV_SAMPLE_FMT_FLT, 0x3},
      {"ext pcm 5.1 0x3F", LoopbackFormat::kExtensible, Sub::kPcm, 6, 16, 0x3F, true, AV_SAMPLE_FMT_S16, 0x3F},
      {"ext pcm 7.1 0x63F", LoopbackFormat::kExtensible, Sub::kPcm, 8, 32, 0x63F, true, AV_SAMPLE_FMT_S32, 0x63F},
      {"ext odd mask: default 4.0", LoopbackFormat::kExtensible, Sub::kIeeeFloat, 4, 32, 0x603, true, AV_SAMPLE_FMT_FLT,
       AV_CH_LAYOUT_4POINT0},
      {"ext pcm 24", LoopbackFormat::kExtensible, Sub::kPcm, 2, 24, 0x3, false, AV_SAMPLE_FMT_NONE, 0},
      {"ext other", LoopbackFormat::kExtensible, Sub::kOther, 2, 16, 0x3, false, AV_SAMPLE_FMT_NONE, 0},
      {"unknown tag", 2, Sub::kPcm, 2, 16, 0, false, AV_SAMPLE_FMT_NONE, 0},
  };
  for (const Case& c : cases) {
    LoopbackFormat f;
    f.tag = c.tag;
    f.subFormat = c.sub;
    f.channels = c.channels;
    f.bitsPerSample = c.bits;
    f.channelMask = c.mask;
    // The rate is the same for every row; only the sample format and layout are under test.
    f.sampleRate = 48000;
    int format = -1;
    uint64_t layout = 0;
    const bool ok = ChooseResamplerInput(f, &format, &layout);
    EXPECT_EQ(ok, c.ok) << c.name;
    // Format and layout are compared only when both the call and the row accept; a mismatch in ok
    // alone already fails one line above.
    if (ok && c.ok) {
      EXPECT_EQ(format, c.format) << c.name;
      EXPECT_EQ(layout, c.layout) << c.name << ": layout 0x" << std::hex << layout;
    }
  }
}

TEST(LoopbackDevice, ToneFromTheOutputComesBackAt44100HzStereo) {
  testsupport::PulseServer server;
  // A 48 kHz float output, so the device resamples.
  ASSERT_TRUE(server.Start(48000, "float32le")) << server.error();

  PcmCollector collector;
  {
    // The device lives in its own scope, so its capture has ended before the collected sound is
    // measured.
    CLoopbackDevice device;
    ASSERT_TRUE(device.SetReceiver(&collector));
    device.StartCaptureThread();
    ASSERT_TRUE(device.IsCapturing());
    // The server's own tone generator plays into the output: a player client
    // starved of time on a busy machine would insert its own gaps. 1033 Hz
    // runs no whole number of periods in a packet of 10 ms.
    ASSERT_TRUE(server.PlayTone(testsupport::PulseServer::kSink, 1033));
    // Four seconds at 44,100 frames a second is 176,400 frames of tone.
    ASSERT_TRUE(testsupport::WaitForTone(collector, 44100u * 4)) << "less than 4 s of tone came back";
    device.StopCaptureThread();
  }

  // The tone's own clock: its frequency says the frames come at 44,100 a
  // second, and its phase running on without a jump that every packet came
  // back once, in order, with nothing inserted.
  const testsupport::ToneMeasure tone = testsupport::MeasureTone(collector.Pcm());
  ASSERT_GT(tone.peak, 1000) << "no tone came back";
  EXPECT_LT(tone.longestZeroRun, 3u) << "silence inserted into the tone";
  // A floor on zero crossings so that the frequency estimate rests on many periods.
  ASSERT_GT(tone.crossings, 4000);
  // 0.1 Hz of 1033 Hz is under 0.01%: frames arriving at 44,095 a second instead of 44,100 would
  // read about 1033.12 Hz and fail.
  EXPECT_NEAR(tone.frequency, 1033.0, 0.1);
  EXPECT_LT(tone.largestGapError, 0.25) << "the tone's phase jumped: samples lost or repeated";
}

// The factories capture the shared states, so every source or diversion the device asks for
// reports into the state the test reads.
struct FakeDevice {
  std::shared_ptr<FakeLoopbackState> source = std::make_shared<FakeLoopbackState>();
  std::shared_ptr<FakeDiversionState> diversion = std::make_shared<FakeDiversionState>();
  std::unique_ptr<CLoopbackDevice> Make() {
    // Copies of the shared pointers are captured, not this, so the factories stay valid even if
    // the FakeDevice goes away first.
    auto s = source;
    auto d = diversion;
    return std::make_unique<CLoopbackDevice>([s] { return std::make_unique<FakeLoopbackSource>(s); },
                                             [d] { return std::make_unique<FakeOutputDiversion>(d); });
  }
};

// One 10 ms packet at 44,100 Hz: 441 Stereo16 frames of 4 bytes, 1764 bytes, all set to 1.
FakePacket Packet441(bool discontinuity = false) {
  FakePacket p;
  p.data.assign(441 * 4, 1);
  p.discontinuity = discontinuity;
  return p;
}

TEST(LoopbackDevice, TooManyGlitchesIsReportedOnce) {
  FakeDevice fake;
  fake.source->format = testsupport::Stereo16();
  testsupport::LogCapture log;
  auto device = fake.Make();
  device->StartCaptureThread();
  ASSERT_TRUE(device->IsCapturing());
  // Ten flagged packets reach the limit; one clean packet steps back to nine
  // and one more flagged returns to ten without a second report.
  for (int i = 0; i < 10; ++i) fake.source->Push(Packet441(true));
  fake.source->Push(Packet441(false));
  fake.source->Push(Packet441(true));
  // Twelve packets were pushed, so waiting for twelve releases means every one has been judged
  // before the log is read.
  ASSERT_TRUE(WaitFor([&] { return fake.source->Releases() == 12; }));
  device->StopCaptureThread();
  int reports = 0;
  for (const std::string& line : log.Lines())
    if (line.find("too many glitches") != std::string::npos) {
      ++reports;
      EXPECT_NE(line.find("[JL_INFO]too many glitches - [DetectPoorAudioQuality]"), std::string::npos) << line;
    }
  EXPECT_EQ(reports, 1);
}

TEST(LoopbackDevice, PacketsAreTakenWithoutAReceiver) {
  FakeDevice fake;
  fake.source->format = testsupport::Stereo16();
  auto device = fake.Make();
  device->StartCaptureThread();
  for (int i = 0; i < 5; ++i) fake.source->Push(Packet441());
  // Five releases for five pushes show that packets go back to the source even with nowhere to
  // deliver them.
  EXPECT_TRUE(WaitFor([&] { return fake.source->Releases() == 5; }));
}

TEST(LoopbackDevice, UnsupportedFormatStartsNoCapture) {
  FakeDevice fake;
  fake.source->format = testsupport::Stereo16();
  // Plain PCM at 24 bits, a row the format table above refuses, so setup fails before any capture
  // starts.
  fake.source->format.tag = LoopbackFormat::kPcm;
  fake.source->format.bitsPerSample = 24;
  testsupport::LogCapture log;
  auto device = fake.Make();
  device->StartCaptureThread();
  EXPECT_FALSE(device->IsCapturing());
  EXPECT_TRUE(log.Contains("[JL_ERROR]InitMixFormat fail"));
}

TEST(LoopbackDevice, FailedOpenIsTriedAgainAtTheNextStart) {
  FakeDevice fake;
  fake.source->format = testsupport::Stereo16();
  // Only the first Open fails, so the second start must open again instead of keeping the earlier
  // failure.
  fake.source->opensToFail = 1;
  testsupport::LogCapture log;
  auto device = fake.Make();
  device->StartCaptureThread();
  EXPECT_FALSE(device->IsCapturing());
  EXPECT_TRUE(log.Contains("[JL_ERROR]InitDevice fail"));
  device->StartCaptureThread();
  EXPECT_TRUE(device->IsCapturing());
  // One failed open and one successful one, with no extra attempts.
  EXPECT_EQ(fake.source->opens, 2);
}

TEST(LoopbackDevice, CaptureFollowsTheDiversionAndAnErrorGivesTheSoundBack) {
  FakeDevice fake;
  fake.source->format = testsupport::Stereo16();
  PcmCollector collector;
  auto device = fake.Make();
  device->SetReceiver(&collector);
  device->StartCaptureThread();
  ASSERT_TRUE(device->CanDivertSound());
  device->DivertFromSpeakers();
  device->DivertFromSpeakers();  // once is enough
  EXPECT_TRUE(fake.diversion->Diverted());
  // The diversion counts only changes, so the second call must not divert again.
  EXPECT_EQ(fake.diversion->diverts, 1);
  EXPECT_EQ(fake.source->Following(), FakeOutputDiversion::kMonitor) << "the capture stays on the silent output";
  fake.source->Push(Packet441());
  FakePacket broken;
  broken.error = true;
  fake.source->Push(broken);
  // The clean packet is taken first; the error packet then ends capture with no stop call from the
  // test.
  ASSERT_TRUE(WaitFor([&] { return !device->IsCapturing(); }));
  EXPECT_FALSE(fake.diversion->Diverted()) << "the speakers stay silent after capture failed";
  // When capture ends, Follow is last given an empty name.
  EXPECT_EQ(fake.source->Following(), "");
  // With no capture running, a divert request must leave the speakers alone.
  device->DivertFromSpeakers();
  EXPECT_FALSE(fake.diversion->Diverted()) << "diverted with no capture running";

  // The next start opens the output again and captures.
  device->StartCaptureThread();
  EXPECT_TRUE(device->IsCapturing());
  // The failed run's open plus this restart's.
  EXPECT_EQ(fake.source->opens, 2);
  fake.source->Push(Packet441());
  // Two releases across both runs, the clean packet before the error and this one; the test
  // expects the errored packet not to be released.
  EXPECT_TRUE(WaitFor([&] { return fake.source->Releases() == 2; }));
}

// Destroying a device that is still capturing and diverting must restore the output, with no
// StopCaptureThread call first.
TEST(LoopbackDevice, DestructionGivesTheSoundBack) {
  FakeDevice fake;
  fake.source->format = testsupport::Stereo16();
  {
    auto device = fake.Make();
    device->StartCaptureThread();
    device->DivertFromSpeakers();
    ASSERT_TRUE(fake.diversion->Diverted());
  }
  EXPECT_FALSE(fake.diversion->Diverted());
}

}  // namespace

namespace {

TEST(LoopbackDevice, NoSoundServerIsAFailedOpenAndALaterServerIsFound) {
  testsupport::PulseServer server;
  ASSERT_TRUE(server.Start(44100, "s16le")) << server.error();
  PcmCollector collector;
  CLoopbackDevice device;
  device.SetReceiver(&collector);
  device.StartCaptureThread();
  ASSERT_TRUE(device.IsCapturing());
  ASSERT_TRUE(WaitFor([&] { return !collector.Calls().empty(); }));

  // The server goes away: capture ends on its own and a start finds nothing.
  server.Stop();
  EXPECT_TRUE(WaitFor([&] { return !device.IsCapturing(); }));
  testsupport::LogCapture log;
  // A socket path under TMPDIR, or /tmp when it is unset, that no server listens on.
  const std::string socket = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/no-such-pulse-socket";
  // The 1 overwrites any PULSE_SERVER already set, so the start below looks only at the empty
  // socket.
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  device.StartCaptureThread();
  EXPECT_FALSE(device.IsCapturing());
  EXPECT_TRUE(log.Contains("[JL_ERROR]InitDevice fail"));

  // A server again: the next start opens it and sound flows.
  testsupport::PulseServer again;
  ASSERT_TRUE(again.Start(44100, "s16le")) << again.error();
  // Receiver calls are counted before the restart, so the wait below needs new sound rather than
  // calls already made.
  const size_t before = collector.Calls().size();
  device.StartCaptureThread();
  EXPECT_TRUE(device.IsCapturing());
  EXPECT_TRUE(WaitFor([&] { return collector.Calls().size() > before; }));
  device.StopCaptureThread();
}

}  // namespace
