// The capture engine and its facade on a real desktop (a private Xvfb) and
// a real sound server (a private PulseAudio): frames no faster than the
// rate, every frame equal to Pixolt's conversion of the screen, and the
// facade's lifecycle from start to a stop that joins every thread.
#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/CaptureScreen.h"
#include "capture/IAudioReceiver.h"
#include "capture/OvCapture.h"
#include "capture/PixoltLibrary.h"
#include "capture_test_support.h"
#include "pulse_server.h"
#include "xvfb_display.h"

namespace {

using namespace std::chrono_literals;

std::vector<uint32_t> Pattern(int width, int height) {
  std::vector<uint32_t> rgb(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      rgb[static_cast<size_t>(y) * width + x] =
          static_cast<uint32_t>(((x * 3 + y) & 0xff) << 16 | ((y * 5) & 0xff) << 8 | ((x ^ (y * 7)) & 0xff));
  return rgb;
}

// Pixolt's I420 conversion of the screen as the X server gives it.
std::vector<uint8_t> ScreenAsI420(const std::string& displayName, int width, int height) {
  std::vector<uint8_t> out;
  Display* display = XOpenDisplay(displayName.c_str());
  if (display == nullptr) return out;
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  PixoltLibrary pixolt;
  if (image != nullptr && pixolt.Load() == 0) {
    out.resize(static_cast<size_t>(width) * height * 3 / 2);
    uint8_t* y = out.data();
    pixolt.RGB32ToYCbCr420Planar(reinterpret_cast<const uint8_t*>(image->data), image->bytes_per_line, y, width,
                                 y + width * height, width / 2, y + 5 * width * height / 4, width / 2, width, height);
  }
  if (image != nullptr) XDestroyImage(image);
  XCloseDisplay(display);
  return out;
}

int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

// The hub's part: counts frames (checking each against the expected bytes)
// and sound packets by kind; asks the facade for its mode from the capture
// thread, as the hub does.
class Sink final : public IVideoReceiver, public IAudioReceiver {
 public:
  explicit Sink(ICaptureControl* facade = nullptr) : facade_(facade) {}
  void Expect(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    expected_ = std::move(bytes);
  }
  void ReceiveVideoBuffer(const uint8_t* frame, int, int width, int height, int, int, int) override {
    if (facade_ != nullptr) facade_->GetCaptureMode();
    std::lock_guard<std::mutex> guard(lock_);
    ++frames_;
    if (expected_.empty() || width * height * 3 / 2 != static_cast<int>(expected_.size()) ||
        std::memcmp(frame, expected_.data(), expected_.size()) != 0) {
      ++mismatches_;
    }
    changed_.notify_all();
  }
  void OnVideoFormatChanged() override { ++formatChanges_; }
  void ReceiveAudioBuffer(const uint8_t* data, int size, int, int, int encoded) override {
    if (data == nullptr || size <= 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    ++(encoded == 1 ? aac_ : pcm_);
    changed_.notify_all();
  }
  template <typename Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return pred(*this); });
  }
  int frames() {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_;
  }
  int mismatches() {
    std::lock_guard<std::mutex> guard(lock_);
    return mismatches_;
  }

  int frames_ = 0, mismatches_ = 0, pcm_ = 0, aac_ = 0;
  std::atomic<int> formatChanges_{0};

 private:
  ICaptureControl* facade_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<uint8_t> expected_;
};

// A slow receiver takes the engine back to 30 frames a second from its
// next round, whatever rate capture was started at.
TEST(CaptureFacade, FrameRate30ResetsTheEnginesInterval) {
  OvCapture facade([] { return std::make_unique<CaptureScreen>(); });
  ASSERT_TRUE(facade.Engine()->SetFrameRate(60));
  facade.SetFrameRate30();
  EXPECT_EQ(facade.Engine()->GetFrameInterval(), 1000000 / 30);
}

TEST(CaptureOnDesktop, FramesAreThePixoltConversionOfTheScreenAndNeverComeFasterThanTheRate) {
  constexpr int kWidth = 320, kHeight = 240;
  testsupport::XvfbDisplay xvfb(kWidth, kHeight);
  ASSERT_TRUE(xvfb.ok());
  capturetest::PictureWindow picture(0, 0, kWidth, kHeight, Pattern(kWidth, kHeight));
  ASSERT_TRUE(picture.ok());
  Sink sink;
  sink.Expect(ScreenAsI420(xvfb.name(), kWidth, kHeight));

  CaptureScreen engine;
  engine.SetVideoMode(VideoMode::kH264);
  ASSERT_TRUE(engine.Start(&sink, 0, EncoderFamily::kX264, 30));
  engine.SetRunning(true);
  ASSERT_TRUE(sink.WaitFor([](Sink& s) { return s.frames_ >= 1; }, 30s));
  // The fault looked for is a round that does not sleep out its interval.
  // Every round lasts an interval at least, so the frames between two looks
  // are at most one more than the intervals between them; a machine that
  // starves the capture only makes them fewer.
  const auto start = std::chrono::steady_clock::now();
  const int first = sink.frames();
  ASSERT_TRUE(sink.WaitFor([&](Sink& s) { return s.frames_ >= first + 150; }, 120s));
  const int delivered = sink.frames() - first;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  engine.Stop();
  const auto interval = std::chrono::microseconds(engine.GetFrameInterval());
  EXPECT_EQ(interval, 33333us);
  EXPECT_LE(delivered, elapsed / interval + 1)
      << delivered << " frames in " << std::chrono::duration<double>(elapsed).count() << " s";
  EXPECT_EQ(sink.mismatches(), 0) << "of " << sink.frames() << " frames";
}

TEST(CaptureFacade, StartModesSoundAndAStopThatJoinsEveryThread) {
  testsupport::XvfbDisplay xvfb(160, 120);
  ASSERT_TRUE(xvfb.ok());
  testsupport::PulseServer pulse;
  ASSERT_TRUE(pulse.Start(44100, "s16le")) << pulse.error();
  ASSERT_TRUE(pulse.PlayTone(testsupport::PulseServer::kSink, 1000));
  // The sanitizers' own helper thread starts with the first thread made.
  std::thread([] {}).join();
  const int threadsBefore = ThreadCount();

  OvCapture facade([] { return std::make_unique<CaptureScreen>(); });
  Sink sink(&facade);
  // A new engine.
  EXPECT_EQ(facade.GetCaptureMode(), CaptureMode::kIdle);
  EXPECT_EQ(facade.GetHighQuality(), 1);
  EXPECT_FALSE(facade.Engine()->GetCursorFlag());
  EXPECT_EQ(facade.Engine()->GetCaptureWidth(), 160);

  // Started as the hub starts it: idle, no frames.
  ASSERT_TRUE(facade.StartCapture(0, EncoderFamily::kX264, 30, &sink, &sink));
  facade.SetHighQuality(1);
  facade.SetSplitScreen(false);
  facade.SetCaptureMode(CaptureMode::kIdle);
  facade.SetVideoMode(VideoMode::kH264);
  EXPECT_EQ(sink.formatChanges_.load(), 2);  // one each from the two settings
  bool video = true, audio = true;
  facade.GetCaptureState(&video, &audio);
  EXPECT_FALSE(video);
  EXPECT_FALSE(audio);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sink.frames(), 0);

  // Streaming: video and raw sound, then AAC-ELD.
  facade.SetCaptureMode(CaptureMode::kMirror);
  facade.SetAudioMode(AudioMode::kPcm);
  EXPECT_EQ(facade.EnableVideo(true), 1);
  facade.EnableAudio(true);
  facade.GetCaptureState(&video, &audio);
  EXPECT_TRUE(video);
  EXPECT_TRUE(audio);
  EXPECT_TRUE(pulse.SoundDiverted()) << pulse.Routing();
  EXPECT_TRUE(sink.WaitFor([](Sink& s) { return s.frames_ >= 10; }, 30s));
  EXPECT_TRUE(facade.Engine()->GetCursorFlag());
  EXPECT_TRUE(sink.WaitFor([](Sink& s) { return s.pcm_ >= 3; }, 30s)) << "no raw sound";
  facade.SetAudioMode(AudioMode::kAacEld);
  EXPECT_TRUE(sink.WaitFor([](Sink& s) { return s.aac_ >= 3; }, 30s)) << "no AAC-ELD sound";
  facade.EnableAudio(false);
  facade.GetCaptureState(&video, &audio);
  EXPECT_FALSE(audio);
  EXPECT_TRUE(pulse.SoundOnOwnSink()) << pulse.Routing();

  // Stopping: every thread of capture and sound is gone, nothing arrives.
  facade.EnableVideo(false);
  facade.StopCapture();
  const int framesAtStop = sink.frames();
  EXPECT_EQ(ThreadCount(), threadsBefore);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink.frames(), framesAtStop);
  facade.StopCapture();                                    // twice changes nothing
  EXPECT_EQ(facade.GetCaptureMode(), CaptureMode::kIdle);  // a new idle engine answers
  EXPECT_EQ(facade.GetHighQuality(), 1);
}

}  // namespace
