#pragma once
// Test doubles of the capture engine's desktop and clock. The clock is
// virtual: sleeping moves it on and is written down, and a grab costs the
// work time the test sets. The desktop holds one picture (4-byte pixels,
// top row first) that both sources hand out in their own layout. State is
// shared with the test under one lock, since the capture thread and the
// test read and write it together.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureRaster.h"
#include "capture/CaptureRound.h"
#include "capture/CaptureSource.h"
#include "capture/IVideoReceiver.h"
#include "wait_for.h"

namespace capturetest {

struct FakeDesktopState {
  std::mutex lock;
  std::condition_variable changed;

  // Virtual time.
  int64_t now = 0;
  std::vector<int64_t> sleeps;  // every sleep, in order

  // The desktop.
  bool duplicationCapable = true;
  bool duplicationInitOk = true;
  bool reinitOk = true;
  bool reinitNamed = false;  // the display the last re-initialisation was for
  int reinits = 0;
  int primaryX = 0, primaryY = 0, width = 64, height = 48;
  int windowWidth = 0, windowHeight = 0;  // the capture window's client size
  bool haveExtension = false;
  int extensionX = 0, extensionY = 0, extensionWidth = 0, extensionHeight = 0;
  std::vector<uint32_t> picture;  // width x height, 0x00RRGGBB, top row first
  int64_t grabMicros = 2000;      // work time of one grab
  std::deque<bool> failureMarks;  // one a round, then none
  int grabThrows = 0;             // duplication grabs that throw, from the next one
  bool reinitThrows = false;      // every duplication re-initialisation throws
  int grabs = 0;                  // grabs of either source
  int gdiInits = 0, gdiReleases = 0, duplicationUninits = 0;

  // A picture whose every byte differs from its neighbours.
  void Pattern(int w, int h, int seed = 0) {
    width = w;
    height = h;
    picture.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        picture[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>(
            ((x * 7 + y * 3 + seed) & 0xff) << 16 | ((x * 5 + y * 11) & 0xff) << 8 | ((x ^ y ^ seed) & 0xff));
  }
  // Waits (really) until the condition holds; false after 30 seconds.
  template <typename Pred>
  bool WaitUntil(Pred pred) {
    std::unique_lock<std::mutex> guard(lock);
    // Generous: under ThreadSanitizer on a busy machine the capture thread can
    // wait seconds for a core.
    return changed.wait_for(guard, std::chrono::seconds(30), [&] { return pred(); });
  }

  // Rounds the test lets run, so that what it reads does not depend on how
  // many rounds ran while it waited for a core: -1 lets every round run; at
  // 0 the next round waits (parked) when it asks for its failure mark, before
  // it reads the desktop, until the test lets it go on.
  int roundsAllowed = -1;
  bool parked = false;

  void Hold() {
    std::lock_guard<std::mutex> guard(lock);
    roundsAllowed = 0;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> guard(lock);
      roundsAllowed = -1;
    }
    changed.notify_all();
  }
  // Lets one round run, once one is parked, and waits until the next parks.
  bool Step() {
    std::unique_lock<std::mutex> guard(lock);
    const auto limit = std::chrono::seconds(30);
    if (!changed.wait_for(guard, limit, [&] { return parked; })) return false;
    roundsAllowed = 1;
    parked = false;
    changed.notify_all();
    return changed.wait_for(guard, limit, [&] { return parked; });
  }
  // The capture thread, at the start of a round's look at the desktop.
  void EnterRound() {
    std::unique_lock<std::mutex> guard(lock);
    if (roundsAllowed == 0) {
      parked = true;
      changed.notify_all();
      changed.wait(guard, [&] { return roundsAllowed != 0; });
      parked = false;
    }
    if (roundsAllowed > 0) --roundsAllowed;
  }
};

class FakeClock final : public ICaptureClock {
 public:
  explicit FakeClock(std::shared_ptr<FakeDesktopState> state) : state_(std::move(state)) {}
  int64_t NowMicros() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->now;
  }
  void SleepMicros(int64_t micros) override {
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->now += micros;
      state_->sleeps.push_back(micros);
    }
    state_->changed.notify_all();
    // A breath of real time, so the thread does not spin while tests watch.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

 private:
  std::shared_ptr<FakeDesktopState> state_;
};

class FakeCaptureSource final : public ICaptureSource {
 public:
  explicit FakeCaptureSource(std::shared_ptr<FakeDesktopState> state) : state_(std::move(state)) {}

  bool DuplicationCapable() override {
    return Locked([&] { return state_->duplicationCapable; });
  }
  bool PrimaryRect(int* x, int* y, int* width, int* height) override {
    return Locked([&] {
      *x = state_->primaryX;
      *y = state_->primaryY;
      *width = state_->width;
      *height = state_->height;
      return true;
    });
  }
  bool ClientSize(WindowHandle, int* width, int* height) override {
    return Locked([&] {
      *width = state_->windowWidth;
      *height = state_->windowHeight;
      return true;
    });
  }
  bool FindExtensionDisplay(wchar_t* name) override {
    return Locked([&] {
      if (!state_->haveExtension) return false;
      std::wcscpy(name, L"DUMMY1");
      return true;
    });
  }
  void GetDisplayRect(const wchar_t* name, int* width, int* height, int* x, int* y) override {
    Locked([&] {
      if (!state_->haveExtension || std::wstring(name) != L"DUMMY1") return false;
      *width = state_->extensionWidth;
      *height = state_->extensionHeight;
      *x = state_->extensionX;
      *y = state_->extensionY;
      return true;
    });
  }

  // Room for the largest frame at once, so the buffers never move.
  bool GdiInit() override {
    gdi_.reserve(capture_round::kFrameBufferBytes);
    return Locked([&] { return ++state_->gdiInits > 0; });
  }
  bool GdiCapture(WindowHandle, int width, int height, int x, int y) override {
    if (!capture_round::FrameFits(width, height, 3)) return false;
    std::vector<uint8_t> bgrx = Grab(width, height, x, y);
    gdi_.resize(std::max(gdi_.size(), capture_raster::BottomUpPitch(width) * height));
    capture_raster::PackBottomUp(bgrx.data(), static_cast<size_t>(width) * 4, width, height, gdi_.data());
    return true;
  }
  const uint8_t* GdiBuffer() override { return gdi_.data(); }
  void GdiRelease() override {
    std::vector<uint8_t>().swap(gdi_);
    Locked([&] { return ++state_->gdiReleases > 0; });
  }

  bool DuplicationInit(WindowHandle) override {
    duplication_.reserve(capture_round::kFrameBufferBytes);
    return Locked([&] { return state_->duplicationInitOk; });
  }
  bool DuplicationReInit(bool named, int) override {
    return Locked([&] {
      ++state_->reinits;
      if (state_->reinitThrows) throw std::runtime_error("the duplication cannot be made");
      state_->reinitNamed = named;
      return state_->reinitOk;
    });
  }
  platform::GrabOutcome DuplicationGrab(const uint8_t** source, int* pitch, int* kind, bool* bottomUp,
                                        uint8_t*) override {
    int w = 0, h = 0;
    Locked([&] {
      if (state_->grabThrows > 0) {
        --state_->grabThrows;
        throw std::runtime_error("the duplicated output is gone");
      }
      w = state_->width;
      h = state_->height;
      return true;
    });
    // A desktop too large for the helper's 64 MiB buffer: the pitch it
    // would claim, over a buffer that holds less (the engine must not read).
    if (capture_round::FrameFits(w, h, 4)) {
      std::vector<uint8_t> bgrx = Grab(w, h, 0, 0);
      duplication_.resize(std::max(duplication_.size(), bgrx.size()));
      std::memcpy(duplication_.data(), bgrx.data(), bgrx.size());
    } else {
      Locked([&] { return ++state_->grabs > 0; });
    }
    *source = duplication_.data();
    *pitch = w * 4;
    *kind = 1;
    *bottomUp = false;
    return platform::GrabOutcome::ok;
  }
  void DuplicationUninit() override {
    Locked([&] { return ++state_->duplicationUninits > 0; });
  }
  bool DuplicationNamed() override {
    return Locked([&] { return state_->reinitNamed; });
  }
  bool TakeDuplicationFailureMark() override {
    // Every round, idle or not, asks once, from the capture thread alone.
    state_->EnterRound();
    bool mark = Locked([&] {
      if (state_->failureMarks.empty()) return false;
      bool m = state_->failureMarks.front();
      state_->failureMarks.pop_front();
      return m;
    });
    state_->changed.notify_all();
    return mark;
  }

 private:
  template <typename F>
  bool Locked(F f) {
    std::lock_guard<std::mutex> guard(state_->lock);
    return f();
  }
  // The picture's rectangle as 4-byte pixels; outside the picture black.
  std::vector<uint8_t> Grab(int width, int height, int x, int y) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4, 0);
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
          int px = x + col, py = y + row;
          if (px < 0 || py < 0 || px >= state_->width || py >= state_->height) continue;
          if (state_->picture.empty()) continue;
          uint32_t p = state_->picture[static_cast<size_t>(py) * state_->width + px];
          uint8_t* o = &out[(static_cast<size_t>(row) * width + col) * 4];
          o[0] = p & 0xff;
          o[1] = (p >> 8) & 0xff;
          o[2] = (p >> 16) & 0xff;
        }
      state_->now += state_->grabMicros;
      ++state_->grabs;
    }
    state_->changed.notify_all();
    return out;
  }

  std::shared_ptr<FakeDesktopState> state_;
  std::vector<uint8_t> gdi_;
  std::vector<uint8_t> duplication_;
};

// A video receiver that keeps every frame's size and bytes (up to a limit)
// and counts the other calls.
class RecordingReceiver final : public IVideoReceiver {
 public:
  struct Frame {
    int width = 0, height = 0, capacity = 0, format = 0;
    std::vector<uint8_t> bytes;  // width x height x 3 / 2
  };
  // Frames past the first kKeep are counted with their size only.
  static constexpr size_t kKeep = 64;

  void ReceiveVideoBuffer(const uint8_t* frame, int capacity, int width, int height, int format, int, int) override {
    Frame f;
    f.width = width;
    f.height = height;
    f.capacity = capacity;
    f.format = format;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (frames_.size() < kKeep) f.bytes.assign(frame, frame + static_cast<size_t>(width) * height * 3 / 2);
      frames_.push_back(std::move(f));
      ++count_;
    }
    changed_.notify_all();
  }
  void OnVideoFormatChanged() override {
    std::lock_guard<std::mutex> guard(lock_);
    ++formatChanges_;
  }
  void OnCaptureFailed() override {
    std::lock_guard<std::mutex> guard(lock_);
    ++failures_;
  }

  size_t count() {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
  }
  int formatChanges() {
    std::lock_guard<std::mutex> guard(lock_);
    return formatChanges_;
  }
  int failures() {
    std::lock_guard<std::mutex> guard(lock_);
    return failures_;
  }
  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_;
  }
  bool WaitForFrames(size_t n, std::chrono::milliseconds limit = testsupport::kEventLimit) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return count_ >= n; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  size_t count_ = 0;
  int formatChanges_ = 0;
  int failures_ = 0;
};

}  // namespace capturetest
