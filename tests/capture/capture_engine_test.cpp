// The capture engine over a scripted desktop and a virtual clock: frames
// equal Pixolt's conversion of the grabbed picture in the layout the encoder
// family takes, the first rounds after a start or resume deliver nothing,
// rounds sleep out their interval, size and mode changes, failure counts,
// retired outputs, frames larger than the buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "capture/CaptureScreen.h"
#include "fake_capture_source.h"
#include "test_support.h"

namespace {

using capturetest::FakeCaptureSource;
using capturetest::FakeClock;
using capturetest::FakeDesktopState;
using capturetest::RecordingReceiver;

// This chooses which grab the fake desktop allows. Only kDuplication sets duplicationCapable, so
// kGdi leaves the engine the 3-byte-per-pixel grab that PictureBytes models.
enum class Path { kDuplication, kGdi };

// Wires a CaptureScreen to a fake source and a fake clock that share one FakeDesktopState with the
// test. The test can then count grabs, sleeps and reinits, and change the desktop under a running
// engine. The destructor body releases any hold before the members go, engine first, so the engine
// is never torn down with a round parked.
struct Rig {
  // Shared because the source and the clock keep it too. It is declared first, so it is destroyed
  // last, after the engine that uses it.
  std::shared_ptr<FakeDesktopState> state = std::make_shared<FakeDesktopState>();
  RecordingReceiver receiver;
  std::unique_ptr<CaptureScreen> engine;

  explicit Rig(Path path, int width = 64, int height = 48) {
    state->duplicationCapable = path == Path::kDuplication;
    state->Pattern(width, height);
    CaptureScreen::Dependencies d;
    d.source = std::make_unique<FakeCaptureSource>(state);
    d.clock = std::make_unique<FakeClock>(state);
    // From here on the source and the clock belong to the engine, and only state stays with the
    // rig.
    engine = std::make_unique<CaptureScreen>(std::move(d));
  }
  // Starts with video on, so no round waits idle.
  void Start(EncoderFamily family = EncoderFamily::kX264, int fps = 30, VideoMode mode = VideoMode::kH264) {
    engine->SetVideoMode(mode);
    engine->SetRunning(true);
    // A fatal failure here ends only this helper, not the test that called it.
    ASSERT_TRUE(engine->Start(&receiver, 0, family, fps));
  }
  int Grabs() {
    // grabs is written from the capture thread through the fake source, so it is read under the
    // same lock.
    std::lock_guard<std::mutex> guard(state->lock);
    return state->grabs;
  }
  bool WaitForGrabs(int n) {
    return state->WaitUntil([&] { return state->grabs >= n; });
  }
  bool WaitForSleeps(size_t n) {
    return state->WaitUntil([&] { return state->sleeps.size() >= n; });
  }
  std::vector<int64_t> Sleeps() {
    std::lock_guard<std::mutex> guard(state->lock);
    // Returns a copy taken under the lock, so the caller can walk it while the capture thread
    // keeps appending.
    return state->sleeps;
  }
  // Held rigs run round by round: the engine is parked between rounds, so
  // the test changes the desktop or the engine at a known round, however
  // long it waits for a core.
  void StartHeld(EncoderFamily family = EncoderFamily::kX264) {
    // Hold comes before Start, so even the first round parks until the test calls Step.
    state->Hold();
    Start(family);
  }
  // Runs rounds one at a time until `n` frames have come.
  bool RunUntilFrames(size_t n) {
    // Each Step lets one parked round run, and the dropped rounds after a start count as steps
    // too. The loop gives up after 1000 steps, or when Step reports false, so an engine that stops
    // delivering fails the test instead of hanging it.
    for (int steps = 0; receiver.count() < n; ++steps)
      if (steps == 1000 || !state->Step()) return false;
    return true;
  }
  void Stop() {
    // Released before Stop so that no round is left parked when the engine is stopped.
    state->Release();
    engine->Stop();
  }
  ~Rig() { state->Release(); }
};

// The fake desktop's picture as 4-byte pixels (duplication) or 3-byte
// pixels (the GDI-style grab, once turned top row first).
std::vector<uint8_t> PictureBytes(const FakeDesktopState& state, int pixelBytes) {
  // Sized from width and height rather than from the picture, so a cleared picture gives an
  // all-black buffer of full size.
  std::vector<uint8_t> out(static_cast<size_t>(state.width) * state.height * pixelBytes, 0);
  for (size_t i = 0; i < state.picture.size(); ++i) {
    // A pixel 0x00RRGGBB goes in as blue, green, red. For example, 0x00112233 gives 33 22 11,
    // followed by a zero byte when pixelBytes is 4.
    out[i * pixelBytes] = state.picture[i] & 0xff;
    out[i * pixelBytes + 1] = (state.picture[i] >> 8) & 0xff;
    out[i * pixelBytes + 2] = (state.picture[i] >> 16) & 0xff;
  }
  return out;
}

// Pixolt's own I420 conversion of the picture, as the source hands it over.
std::vector<uint8_t> ExpectedI420(const FakeDesktopState& state, Path path) {
  PixoltLibrary pixolt;
  EXPECT_EQ(pixolt.Load(), 0);
  const int w = state.width, h = state.height;
  // Allocated at twice the luma size, then cut to I420's w*h*3/2 below. For 64x48 the luma plane
  // is 3072 bytes, Cb is 768 bytes at offset 3072 and Cr is 768 bytes at offset 3840, 4608 bytes
  // in all.
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 2, 0);
  uint8_t* y = out.data();
  uint8_t* cb = y + w * h;
  uint8_t* cr = y + 5 * w * h / 4;
  if (path == Path::kDuplication) {
    std::vector<uint8_t> src = PictureBytes(state, 4);
    EXPECT_EQ(pixolt.RGB32ToYCbCr420Planar(src.data(), 4 * w, y, w, cb, w / 2, cr, w / 2, w, h), 0);
  } else {
    // Rows here are packed at 3*w bytes, which is 198 for a width of 66, while the grab pads its
    // rows to 200. A frame therefore matches only if the engine leaves that padding out.
    std::vector<uint8_t> src = PictureBytes(state, 3);
    EXPECT_EQ(pixolt.RGB888ToYCbCr420Planar(src.data(), 3 * w, y, w, cb, w / 2, cr, w / 2, w, h), 0);
  }
  out.resize(static_cast<size_t>(w) * h * 3 / 2);
  return out;
}

// NV12 from I420, interleaved by hand: the layout the hardware encoders read.
std::vector<uint8_t> ToNv12(const std::vector<uint8_t>& i420, int w, int h) {
  // Luma is copied unchanged. The w*h/4 Cb, Cr pairs that follow keep the size equal to the I420
  // input, which holds only for even width and height.
  std::vector<uint8_t> out(i420.begin(), i420.begin() + w * h);
  const uint8_t* cb = i420.data() + w * h;
  const uint8_t* cr = i420.data() + 5 * w * h / 4;
  for (int i = 0; i < w * h / 4; ++i) {
    out.push_back(cb[i]);
    out.push_back(cr[i]);
  }
  return out;
}

// Returns an empty string on a match, so an EXPECT_EQ against "" prints the first differing byte
// instead of both vectors.
std::string FirstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& got) {
  if (expected.size() != got.size())
    return "size " + std::to_string(got.size()) + " != " + std::to_string(expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != got[i]) {
      return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " != " + std::to_string(expected[i]);
    }
  }
  return "";
}

TEST(CaptureEngine, FramesArePixoltsConversionInTheFamilysLayoutAfterFiveDroppedRounds) {
  struct Case {
    Path path;
    EncoderFamily family;
    int width, height;
  } cases[] = {
      {Path::kDuplication, EncoderFamily::kMediaFoundation, 64, 48},
      {Path::kDuplication, EncoderFamily::kHardware, 64, 48},
      {Path::kGdi, EncoderFamily::kX264, 64, 48},
      {Path::kGdi, EncoderFamily::kHardware, 96, 32},
      // Rows of 3 x 66 = 198 bytes: the grab pads them to 200.
      {Path::kGdi, EncoderFamily::kX264, 66, 50},
  };
  // Each case builds a new rig, so pictures, counts and engine state never carry over from one
  // case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.path == Path::kGdi ? "gdi" : "duplication") << " family "
                                    << static_cast<int>(c.family) << " " << c.width << "x" << c.height);
    Rig rig(c.path, c.width, c.height);
    rig.Start(c.family);
    ASSERT_TRUE(rig.receiver.WaitForFrames(3));
    // Stopped before Grabs is read, so no grab can land between that count and the frame list.
    rig.engine->Stop();
    std::vector<uint8_t> expected = ExpectedI420(*rig.state, c.path);
    // Only the hardware family takes NV12; the other families take I420.
    if (c.family == EncoderFamily::kHardware) expected = ToNv12(expected, c.width, c.height);
    std::vector<RecordingReceiver::Frame> frames = rig.receiver.frames();
    // Every grab after the first kDropRounds delivers exactly one frame.
    EXPECT_EQ(static_cast<int>(frames.size()), rig.Grabs() - CaptureScreen::kDropRounds);
    for (const auto& f : frames) {
      EXPECT_EQ(f.width, c.width);
      EXPECT_EQ(f.height, c.height);
      EXPECT_EQ(f.capacity, kVideoFrameCapacity);
      EXPECT_EQ(f.format, kVideoFrameFormat);
      // Frames recorded without bytes are checked for size and format only.
      if (!f.bytes.empty()) {
        EXPECT_EQ(FirstDifference(expected, f.bytes), "");
      }
    }
  }
}

TEST(CaptureEngine, EncoderFamilyChangeTurnsTheNextFramesToNv12) {
  Rig rig(Path::kDuplication);
  rig.StartHeld(EncoderFamily::kX264);
  ASSERT_TRUE(rig.RunUntilFrames(2));
  // The engine is parked, so no round runs between this switch and reading the count. Frames
  // before `switched` stay I420, and each later one must be NV12.
  rig.engine->SetEncoderFamily(EncoderFamily::kHardware);
  const size_t switched = rig.receiver.count();
  ASSERT_TRUE(rig.RunUntilFrames(switched + 2));
  rig.Stop();
  const std::vector<uint8_t> i420 = ExpectedI420(*rig.state, Path::kDuplication);
  const auto frames = rig.receiver.frames();
  for (size_t i = 0; i < switched + 2; ++i)
    EXPECT_EQ(FirstDifference(i < switched ? i420 : ToNv12(i420, 64, 48), frames[i].bytes), "") << "frame " << i;
}

TEST(CaptureEngine, RoundsSleepOutTheRestOfTheirInterval) {
  struct Case {
    int fps;
    int64_t work;
    int64_t sleep;
  } cases[] = {
      {30, 2000, 31333}, {30, 333, 33000},   // early rounds sleep the whole rest, not 1 ms
      {60, 0, 16666},    {30, 40000, 1000},  // a late round still yields 1 ms
      {1, 500, 999500},
  };
  // The sleep is the interval less the round's work, but never under 1000 us. At 30 fps, 2000 us
  // of work gives 33333 - 2000 = 31333, while 40000 us of work leaves nothing, so the round sleeps
  // 1000.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " fps, " << c.work << " us of work");
    Rig rig(Path::kDuplication);
    // This is the work each round costs on the fake clock in this case.
    rig.state->grabMicros = c.work;
    rig.Start(EncoderFamily::kX264, c.fps);
    ASSERT_TRUE(rig.WaitForSleeps(12));
    rig.engine->Stop();
    // Every recorded sleep must match, including those of the dropped rounds.
    for (int64_t s : rig.Sleeps()) EXPECT_EQ(s, c.sleep);
    EXPECT_EQ(rig.engine->GetFrameInterval(), 1000000 / c.fps);
  }
}

TEST(CaptureEngine, RatesOfZeroOrLessAreRefused) {
  Rig rig(Path::kGdi);
  // These refusals, and the refused SetFrameRate(0), leave the default interval in place. 60 fps
  // then gives 1000000/60, truncated to 16666.
  EXPECT_FALSE(rig.engine->Start(&rig.receiver, 0, EncoderFamily::kX264, 0));
  EXPECT_FALSE(rig.engine->Start(&rig.receiver, 0, EncoderFamily::kX264, -30));
  EXPECT_FALSE(rig.engine->SetFrameRate(0));
  EXPECT_EQ(rig.engine->GetFrameInterval(), CaptureScreen::kDefaultInterval);
  EXPECT_TRUE(rig.engine->SetFrameRate(60));
  EXPECT_EQ(rig.engine->GetFrameInterval(), 16666);
}

TEST(CaptureEngine, SizeChangeReinitialisesDuplicationButOnlyResizesTheGdiPath) {
  for (Path path : {Path::kDuplication, Path::kGdi}) {
    SCOPED_TRACE(path == Path::kGdi ? "gdi" : "duplication");
    Rig rig(path);
    rig.StartHeld();
    ASSERT_TRUE(rig.RunUntilFrames(2));
    EXPECT_EQ(rig.engine->GetCaptureWidth(), 64);
    const int changesBefore = rig.receiver.formatChanges();
    {
      std::lock_guard<std::mutex> guard(rig.state->lock);
      // A new 80x60 picture, set between two rounds under the lock the fake reads with.
      rig.state->Pattern(80, 60, 9);
    }
    const size_t before = rig.receiver.count();
    ASSERT_TRUE(rig.RunUntilFrames(before + 3));
    rig.Stop();
    // Either path makes exactly one format change for the resize.
    EXPECT_EQ(rig.receiver.formatChanges() - changesBefore, 1);
    const auto frames = rig.receiver.frames();
    const std::vector<uint8_t> expected = ExpectedI420(*rig.state, path);
    for (size_t i = before; i < before + 3; ++i) {
      EXPECT_EQ(frames[i].width, 80) << "frame " << i;
      EXPECT_EQ(FirstDifference(expected, frames[i].bytes), "") << "frame " << i;
    }
    const auto sleeps = rig.Sleeps();
    // A resize makes duplication again, which costs two half-second sleeps; the GDI path takes the
    // new size with none.
    const auto halfSeconds = std::count(sleeps.begin(), sleeps.end(), 500000);
    if (path == Path::kDuplication) {
      EXPECT_EQ(halfSeconds, 2);
      EXPECT_EQ(rig.engine->GetCaptureWidth(), 80);
      EXPECT_EQ(rig.engine->GetCaptureHeight(), 60);
    } else {
      EXPECT_EQ(halfSeconds, 0);
      EXPECT_EQ(rig.engine->GetCaptureWidth(), 64);  // the GDI path leaves the capture size alone
    }
  }
}

TEST(CaptureEngine, FailureIsReportedOncePastNinetyNetFailingRounds) {
  struct Case {
    std::vector<std::pair<int, bool>> runs;  // (rounds, marked)
    int reports;
  } cases[] = {
      {{{90, true}}, 0},
      {{{91, true}}, 1},
      {{{45, true}, {1, false}, {46, true}}, 0},  // net 90
      {{{45, true}, {1, false}, {47, true}}, 1},
      {{{182, true}}, 2},
  };
  for (const Case& c : cases) {
    Rig rig(Path::kDuplication);
    // Each round uses up one queued mark: a marked round adds to the count and a clean one takes
    // one off. The 91st net mark reports and resets the count. So 45 marked, 1 clean and 46 marked
    // net 90 and report nothing, while 182 marked report twice.
    for (auto [rounds, marked] : c.runs)
      for (int i = 0; i < rounds; ++i) rig.state->failureMarks.push_back(marked);
    rig.Start();
    // Waits until every queued mark is used, so all rounds of the case have run before the reports
    // are counted.
    ASSERT_TRUE(rig.state->WaitUntil([&] { return rig.state->failureMarks.empty(); }));
    rig.engine->Stop();
    EXPECT_EQ(rig.receiver.failures(), c.reports) << "case with " << c.runs.size() << " runs";
  }
}

TEST(CaptureEngine, PauseAndResumeDropFiveRoundsAfterAFormatChange) {
  Rig rig(Path::kGdi);
  rig.StartHeld();
  ASSERT_TRUE(rig.RunUntilFrames(2));
  // The pause comes while a round is parked inside the engine.
  rig.engine->SetRunning(false);
  // The parked round was already running; the next waits 100 ms for video
  // and passes idle.
  ASSERT_TRUE(rig.state->Step());
  ASSERT_TRUE(rig.state->Step());
  // Counts taken while paused, as the base the resume is measured from.
  const int grabsPaused = rig.Grabs();
  const size_t framesPaused = rig.receiver.count();
  const int changes = rig.receiver.formatChanges();
  rig.engine->SetRunning(true);
  ASSERT_TRUE(rig.RunUntilFrames(framesPaused + 2));
  rig.Stop();
  // Resuming brings one format change, and the first kDropRounds grabs after it deliver nothing.
  EXPECT_EQ(rig.receiver.formatChanges() - changes, 1);
  EXPECT_EQ(static_cast<int>(rig.receiver.count() - framesPaused),
            rig.Grabs() - grabsPaused - CaptureScreen::kDropRounds);
}

TEST(CaptureEngine, RetiredOutputsAndOversizedDesktopsDeliverNothing) {
  struct Case {
    const char* what;
    Path path;
    int width, height;
    VideoMode mode;
  } cases[] = {
      {"MPEG-2 pads to 16", Path::kGdi, 65, 49, VideoMode::kMpeg2},
      {"MPEG-2 from duplication", Path::kDuplication, 65, 49, VideoMode::kMpeg2},
      {"JPEG", Path::kDuplication, 64, 48, VideoMode::kJpeg},
      {"7680x4320 by duplication", Path::kDuplication, 7680, 4320, VideoMode::kH264},
      {"7680x4320 by GDI", Path::kGdi, 7680, 4320, VideoMode::kH264},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rig is built small and resized under the lock, so it never draws a full 7680x4320
    // pattern.
    Rig rig(c.path, 8, 8);
    {
      // Large desktops carry no picture: the grabs give black.
      std::lock_guard<std::mutex> guard(rig.state->lock);
      // Under 100000 pixels a pattern is drawn. 7680x4320 is 33177600 pixels, so those grabs
      // return black.
      if (c.width * c.height < 100000)
        rig.state->Pattern(c.width, c.height);
      else
        rig.state->picture.clear();
      rig.state->width = c.width;
      rig.state->height = c.height;
    }
    rig.Start(EncoderFamily::kX264, 30, c.mode);
    // Ten rounds run and sleep, so the engine keeps cycling even though no case delivers.
    ASSERT_TRUE(rig.WaitForSleeps(10));
    rig.engine->Stop();
    EXPECT_EQ(rig.receiver.count(), 0u);
  }
}

TEST(CaptureEngine, WindowWithoutAreaDeliversNothingAndStillSleeps) {
  Rig rig(Path::kGdi);
  // Window mode is set before Start, while the fake window has no width or height.
  rig.engine->SetCaptureMode(CaptureMode::kWindow);
  rig.Start();
  ASSERT_TRUE(rig.WaitForSleeps(8));
  EXPECT_EQ(rig.receiver.count(), 0u);
  // Rounds with no area still sleep the full 1000000/30 = 33333 us.
  for (int64_t s : rig.Sleeps()) EXPECT_EQ(s, 33333);
  {
    std::lock_guard<std::mutex> guard(rig.state->lock);
    // Giving the window an area lets the next rounds deliver frames of the window's 32x16, not the
    // desktop's 64x48.
    rig.state->windowWidth = 32;
    rig.state->windowHeight = 16;
  }
  ASSERT_TRUE(rig.receiver.WaitForFrames(1));
  rig.engine->Stop();
  EXPECT_EQ(rig.receiver.frames().front().width, 32);
  EXPECT_EQ(rig.receiver.frames().front().height, 16);
}

TEST(CaptureEngine, ExtensionModeFollowsTheExtensionDisplay) {
  Rig rig(Path::kDuplication);
  {
    std::lock_guard<std::mutex> guard(rig.state->lock);
    // The 128-wide picture holds both screens side by side: width 64 makes the primary the left
    // half, and the extension is the right half at x 64.
    rig.state->Pattern(128, 48);  // the primary display, then the extension beside it
    rig.state->width = 64;
    rig.state->haveExtension = true;
    rig.state->extensionX = 64;
    rig.state->extensionWidth = 64;
    rig.state->extensionHeight = 48;
  }
  rig.Start();
  ASSERT_TRUE(rig.receiver.WaitForFrames(1));
  rig.engine->SetCaptureMode(CaptureMode::kExtension);
  // Switching to extension mode must make duplication again for the named extension display, and
  // the wait ends once the fake records that.
  ASSERT_TRUE(rig.state->WaitUntil([&] { return rig.state->reinitNamed; }));
  rig.engine->Stop();
  // That reinit left duplication not marked as failed.
  EXPECT_FALSE(rig.engine->DuplicationFailed());
}

// Whatever the duplication step throws costs that round only: duplication
// is made again, the round delivers nothing and does not sleep, and the
// rounds after deliver again; should making it again throw too, the rounds
// take the X11 path.
TEST(CaptureEngine, AnExceptionInTheDuplicationStepReinitialisesAndSkipsTheRound) {
  const struct {
    const char* what;
    bool reinitThrows;
  } cases[] = {
      {"re-initialisation works", false},
      {"re-initialisation throws as well", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::LogCapture log;
    Rig rig(Path::kDuplication);
    rig.StartHeld();
    ASSERT_TRUE(rig.RunUntilFrames(2));
    int reinits = 0;
    size_t sleeps = 0;
    {
      std::lock_guard<std::mutex> guard(rig.state->lock);
      reinits = rig.state->reinits;
      sleeps = rig.state->sleeps.size();
      // Both settings are written under the lock the parked round reads with, so the throwing grab
      // and the reinit behaviour take effect together in the next round.
      rig.state->grabThrows = 1;
      rig.state->reinitThrows = c.reinitThrows;
    }
    const size_t frames = rig.receiver.count();
    // Exactly one round runs: the one whose grab throws.
    ASSERT_TRUE(rig.state->Step());
    {
      std::lock_guard<std::mutex> guard(rig.state->lock);
      EXPECT_EQ(rig.state->grabThrows, 0) << "the throwing round did not run";
      EXPECT_EQ(rig.state->reinits, reinits + 1) << "duplication not made again";
      EXPECT_EQ(rig.state->sleeps.size(), sleeps) << "the skipped round slept";
    }
    EXPECT_EQ(rig.receiver.count(), frames) << "the skipped round delivered";
    // Frames resume in both cases, either from duplication made again or from the X11 path once
    // that throws too.
    ASSERT_TRUE(rig.RunUntilFrames(frames + 2)) << "no frames after the exception";
    rig.Stop();
    // Only a reinit that throws leaves duplication marked as failed.
    EXPECT_EQ(rig.engine->DuplicationFailed(), c.reinitThrows);
    EXPECT_TRUE(log.Contains("[JL_WARN]Duplication exception => Reinit DXGI - [CaptureScreen::capture_thread]"));
  }
}

TEST(CaptureEngine, StartFailsWithoutPixoltOrDuplicationAndStopReleasesEverything) {
  {
    auto state = std::make_shared<FakeDesktopState>();
    CaptureScreen::Dependencies d;
    d.source = std::make_unique<FakeCaptureSource>(state);
    d.clock = std::make_unique<FakeClock>(state);
    // A library path that cannot load makes Start fail.
    d.pixoltPath = "/nonexistent/libPixolt.so";
    CaptureScreen engine(std::move(d));
    RecordingReceiver receiver;
    EXPECT_FALSE(engine.Start(&receiver, 0, EncoderFamily::kX264, 30));
  }
  Rig rig(Path::kDuplication);
  // Refused duplication makes Start fail; it is then allowed, and the same engine starts.
  rig.state->duplicationInitOk = false;
  EXPECT_FALSE(rig.engine->Start(&rig.receiver, 0, EncoderFamily::kX264, 30));
  rig.state->duplicationInitOk = true;
  rig.Start();
  ASSERT_TRUE(rig.WaitForGrabs(1));
  rig.engine->Stop();
  rig.engine->Stop();  // twice changes nothing
  // One GDI init, one release and one duplication uninit across both Starts and both Stops. So the
  // refused Start and the second Stop add none.
  EXPECT_EQ(rig.state->gdiInits, 1);
  EXPECT_EQ(rig.state->gdiReleases, 1);
  EXPECT_EQ(rig.state->duplicationUninits, 1);
  EXPECT_FALSE(rig.engine->IsRunning());
}

}  // namespace
