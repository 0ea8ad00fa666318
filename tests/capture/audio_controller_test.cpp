// The audio controller's buffer and thresholds, fed directly and drained
// into a sink that can hold the send thread; the manager keeping the sound
// off the speakers, read back from a private PulseAudio server.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "capture/AudioCapture.h"
#include "captured_sound.h"
#include "fake_loopback.h"
#include "pulse_server.h"
#include "test_support.h"

namespace {

using testsupport::FakeLoopbackSource;
using testsupport::FakeLoopbackState;
using testsupport::FakePacket;
using testsupport::PcmCollector;
using testsupport::PulseServer;
using testsupport::WaitFor;

// Records what the send thread forwards; while closed, the first call waits
// inside, which holds the send thread so that PCM piles up in the controller.
class GatedSink : public IAudioReceiver {
 public:
  // The arguments of one forwarded call: the byte count and the encoded flag, as the controller
  // passed them.
  struct Call {
    int size;
    int encoded;
  };
  // The call is recorded and announced before the wait, so WaitForCalls sees it even while the
  // sink stays closed and this call stays held.
  void ReceiveAudioBuffer(const uint8_t*, int size, int, int, int encoded) override {
    std::unique_lock<std::mutex> lock(lock_);
    calls_.push_back({size, encoded});
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Wakes any call held in ReceiveAudioBuffer. Close does not notify, because nothing waits for
  // open_ to become false.
  void Open() {
    std::lock_guard<std::mutex> lock(lock_);
    open_ = true;
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(lock_);
    open_ = false;
  }
  // Bounded at 30 seconds and returns false on timeout, so a failing ASSERT ends the test instead
  // of hanging it.
  bool WaitForCalls(size_t n) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_.size() >= n; });
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(lock_);
    return calls_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  // Starts open, so a sink that is never closed passes every call straight through.
  bool open_ = true;
  std::vector<Call> calls_;
};

// sink_ is declared before controller_, so the controller is destroyed first and never outlives
// the sink it forwards to.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { controller_.SetReceiver(&sink_); }
  // Opening the sink first releases any call held inside it before Stop runs.
  void TearDown() override {
    sink_.Open();
    controller_.Stop();
  }
  // Starts the controller with its send thread held inside the sink by a
  // first 4-byte batch; from then on PCM stays pending.
  void StartHeld() {
    sink_.Close();
    ASSERT_TRUE(controller_.Start());
    Push(4);
    ASSERT_TRUE(sink_.WaitForCalls(1));
    ASSERT_EQ(controller_.PendingBytes(), 0u);
  }
  void Push(size_t size) {
    // The buffer only grows. Its 0x11 content does not matter; only the sizes are checked.
    if (pcm_.size() < size) pcm_.resize(size, 0x11);
    controller_.ReceiveAudioBuffer(pcm_.data(), static_cast<int>(size), 0, 0, 0);
  }

  std::vector<uint8_t> pcm_;
  GatedSink sink_;
  AudioController controller_;
};

// At 44,100 Hz, two channels and two bytes a sample, five seconds is 882,000 bytes. A batch of
// that size or more is refused, and 881,999 is taken. The first Push runs before Start and is not
// taken.
TEST_F(ControllerTest, RefusesWhatTheBufferCannotHold) {
  std::vector<uint8_t> big(AudioController::kPendingLimit);
  Push(1000);
  EXPECT_EQ(controller_.PendingBytes(), 0u) << "taken while stopped";
  StartHeld();
  struct Case {
    const char* name;
    const uint8_t* data;
    int size;
    uint64_t pending;
  };
  const Case cases[] = {
      {"null data", nullptr, 1000, 0},
      {"empty", big.data(), 0, 0},
      {"5 s", big.data(), 882000, 0},
      {"negative size", big.data(), -1, 0},
      {"just below 5 s", big.data(), 881999, 881999},
  };
  // The cases run in order against the same controller. Each refused case leaves nothing pending,
  // so only the last one adds to the count.
  for (const Case& c : cases) {
    controller_.ReceiveAudioBuffer(c.data, c.size, 0, 0, 0);
    EXPECT_EQ(controller_.PendingBytes(), c.pending) << c.name;
  }
}

TEST_F(ControllerTest, PendingAboveTheLimitStartsOver) {
  StartHeld();
  Push(441000);
  Push(441000);
  // 441,000 + 441,000 = 882,000 bytes pending, which is not above the limit, so these 100 bytes
  // are still appended.
  Push(100);  // 882,000 pending is not above the limit: appended
  EXPECT_EQ(controller_.PendingBytes(), 882100u);
  Push(1);  // above it: everything pending goes, this buffer too
  EXPECT_EQ(controller_.PendingBytes(), 0u);
  // Once the sink opens, only this batch reaches it. Mode 0 forwards it as 4,000 bytes with
  // encoded 0.
  Push(4000);
  sink_.Open();
  ASSERT_TRUE(sink_.WaitForCalls(2));
  const auto calls = sink_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].size, 4000);
  EXPECT_EQ(calls[1].encoded, 0);
}

TEST_F(ControllerTest, BatchesOfHalfASecondOrMoreAreDroppedAsLagged) {
  struct Case {
    size_t batch;
    bool forwarded;
  };
  // 117,599 bytes is the largest batch still forwarded; 117,600 is dropped and logged.
  for (const Case c : {Case{117599, true}, Case{117600, false}}) {
    testsupport::LogCapture log;
    AudioController controller;
    GatedSink sink;
    controller.SetReceiver(&sink);
    sink.Close();
    ASSERT_TRUE(controller.Start());
    std::vector<uint8_t> pcm(c.batch, 1);
    // The 4-byte batch holds the send thread inside the closed sink, so the next batch is pending
    // as a single batch when the sink opens.
    controller.ReceiveAudioBuffer(pcm.data(), 4, 0, 0, 0);
    ASSERT_TRUE(sink.WaitForCalls(1));
    controller.ReceiveAudioBuffer(pcm.data(), static_cast<int>(c.batch), 0, 0, 0);
    sink.Open();
    ASSERT_TRUE(WaitFor([&] { return controller.PendingBytes() == 0; }));
    // Stopping before reading the calls means no late call can race the checks below.
    controller.Stop();
    const auto calls = sink.Calls();
    EXPECT_EQ(calls.size(), c.forwarded ? 2u : 1u) << c.batch;
    if (c.forwarded && calls.size() == 2) {
      EXPECT_EQ(calls[1].size, static_cast<int>(c.batch));
    }
    EXPECT_EQ(log.Contains("Drop lagged 500ms audio data\r\n"), !c.forwarded) << c.batch;
  }
}

// 100 × 1,764 = 176,400 bytes. 176,400 / 1,920 = 91.875, so 91 frames are encoded and 1,680 bytes
// stay queued in the encoder. Waiting after each Push hands every batch over on its own.
TEST_F(ControllerTest, AacModeForwardsEachAccessUnitAloneAndKeepsPartialFrames) {
  controller_.SetAudioMode(1);
  ASSERT_TRUE(controller_.Start());
  // 100 batches of 441 frames, each taken before the next comes: 176,400
  // bytes, 91 whole 1,920-byte frames.
  for (int i = 0; i < 100; ++i) {
    Push(1764);
    ASSERT_TRUE(WaitFor([&] { return controller_.PendingBytes() == 0; }));
  }
  controller_.Stop();
  const auto calls = sink_.Calls();
  // The encoder's first frames may come out empty (its start-up delay).
  EXPECT_LE(calls.size(), 91u);
  // The lower bound allows up to three frames that the encoder returns empty.
  EXPECT_GE(calls.size(), 88u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.encoded, 1);
    EXPECT_GT(call.size, 0);
    EXPECT_LE(call.size, 512);
  }
}

TEST_F(ControllerTest, OtherModesForwardAndKeepNothing) {
  // A batch in mode 2 yields no call. The single call expected below comes from the mode-0 batch
  // that follows.
  controller_.SetAudioMode(2);
  ASSERT_TRUE(controller_.Start());
  Push(1764);
  ASSERT_TRUE(WaitFor([&] { return controller_.PendingBytes() == 0; }));
  controller_.SetAudioMode(0);  // the next batch follows the new mode
  Push(1764);
  ASSERT_TRUE(sink_.WaitForCalls(1));
  EXPECT_EQ(sink_.Calls().size(), 1u);
}

TEST_F(ControllerTest, StopForgetsPendingAndStartRunsAgain) {
  StartHeld();
  Push(5000);
  sink_.Open();
  // The 5,000 bytes may or may not be forwarded before Stop, so the call count is taken afterwards
  // as the baseline.
  controller_.Stop();
  EXPECT_TRUE(controller_.IsStopped());
  EXPECT_EQ(controller_.PendingBytes(), 0u);
  const size_t before = sink_.Calls().size();
  ASSERT_TRUE(controller_.Start());
  Push(3000);
  ASSERT_TRUE(sink_.WaitForCalls(before + 1));
  EXPECT_EQ(sink_.Calls().back().size, 3000);
}

// The manager against a private sound server, with the server's own 1 kHz
// tone playing on its null sink (the speakers).
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server runs at 44,100 Hz with 16-bit little-endian samples. Its tone plays on kSink, the
    // sink the sound must be diverted from and later returned to.
    ASSERT_TRUE(server_.Start(44100, "s16le")) << server_.error();
    ASSERT_TRUE(server_.PlayTone(PulseServer::kSink, 1000));
  }
  PulseServer server_;
};

AudioCaptureManager::DeviceFactory SystemDevices() {
  // The manager calls this factory for each device it needs, and each call builds a
  // CLoopbackDevice with its defaults.
  return [] { return std::make_unique<CLoopbackDevice>(); };
}

TEST_F(ManagerTest, TheReceiverHearsWhatTheSpeakersNoLongerPlay) {
  PcmCollector receiver;
  {
    // The manager lives in its own scope, so it is destroyed before the collected PCM is measured.
    AudioCaptureManager manager(SystemDevices());
    manager.SetAudioReceiver(&receiver);
    manager.StartIfStopped();
    EXPECT_FALSE(manager.IsStopped());
    EXPECT_TRUE(server_.SoundDiverted()) << server_.Routing();
    // 44,100 × 2 frames is two seconds of tone.
    EXPECT_TRUE(testsupport::WaitForTone(receiver, 44100u * 2)) << "less than 2 s of tone came through";
    manager.StopIfRunning();
    EXPECT_TRUE(manager.IsStopped());
    EXPECT_TRUE(server_.SoundOnOwnSink()) << server_.Routing();
  }
  const testsupport::ToneMeasure tone = testsupport::MeasureTone(receiver.Pcm());
  ASSERT_GT(tone.peak, 1000) << "the receiver got silence";
  EXPECT_NEAR(tone.frequency, 1000.0, 1.0);
}

TEST_F(ManagerTest, StreamsStartedWhileSharingComeBackTooAndSharingRepeats) {
  AudioCaptureManager manager(SystemDevices());
  GatedSink receiver;
  manager.SetAudioReceiver(&receiver);
  for (int round = 0; round < 2; ++round) {
    manager.StartIfStopped();
    // A tone on the default sink, started while sharing is on, must be diverted too. The second
    // round checks that sharing can run again after a stop, with a different frequency.
    manager.StartIfStopped();                                 // already running: nothing changes
    ASSERT_TRUE(server_.PlayTone("", 440 + round)) << round;  // on the default sink
    EXPECT_TRUE(server_.SoundDiverted()) << round << ": " << server_.Routing();
    manager.StopIfRunning();
    EXPECT_TRUE(server_.SoundOnOwnSink()) << round << ": " << server_.Routing();
  }
  // Once stopped, nothing is touched.
  manager.StopIfRunning();
  EXPECT_TRUE(server_.SoundOnOwnSink()) << server_.Routing();
}

TEST_F(ManagerTest, ReleasingTheManagerGivesTheSoundBack) {
  // The singleton is started directly. ReleaseInstance must tear it down and put the routing back.
  AudioCaptureManager::GetInstance()->Start();
  EXPECT_TRUE(server_.SoundDiverted()) << server_.Routing();
  AudioCaptureManager::ReleaseInstance();
  EXPECT_TRUE(server_.SoundOnOwnSink()) << server_.Routing();
}

TEST_F(ManagerTest, ACaptureErrorGivesTheSoundBack) {
  // The fake source's state is shared with the factory lambda, so the test can push packets into
  // the running capture. Setting output to kSink makes the diversion target the server's speakers.
  auto source = std::make_shared<FakeLoopbackState>();
  source->format = testsupport::Stereo16();
  source->format.output = PulseServer::kSink;
  AudioCaptureManager manager([source] {
    return std::make_unique<CLoopbackDevice>([source] { return std::make_unique<FakeLoopbackSource>(source); },
                                             platform::MakeOutputDiversion);
  });
  manager.Start();
  EXPECT_TRUE(server_.SoundDiverted()) << server_.Routing();
  FakePacket broken;
  broken.error = true;
  source->Push(broken);
  // The error packet is handled on the capture side, so the routing is polled rather than checked
  // at once.
  EXPECT_TRUE(WaitFor([&] { return server_.SoundOnOwnSink(); })) << server_.Routing();
}

}  // namespace
