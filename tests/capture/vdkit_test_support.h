#pragma once
// Records and monitor instances the kit's tests hand to the drivers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/vdkit/Iv3DDKApi.h"
#include "platform/byte_order.h"
#include "test_support.h"
#include "wait_for.h"

namespace vdkit_test {

// A plug record of one mode: adapter 0, the connector, two zero words, one
// mode of width x height at hz.
inline std::vector<uint8_t> PlugRecord(uint32_t width, uint32_t height, uint32_t hz, uint32_t connector = 0) {
  std::vector<uint8_t> record(36, 0);
  platform::StoreLE32(&record[4], connector);
  platform::StoreLE32(&record[16], 1);
  platform::StoreLE32(&record[20], width);
  platform::StoreLE32(&record[24], height);
  platform::StoreLE32(&record[32], hz);
  return record;
}

// A frame whose every pixel tells its position.
inline std::vector<uint8_t> Pattern(uint32_t width, uint32_t height) {
  std::vector<uint8_t> image(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &image[(size_t(y) * width + x) * 4];
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = uint8_t(x ^ y);
      p[3] = 0xFF;
    }
  }
  return image;
}

// Keeps the driver model's monitors off any X desktop and the key store in a
// folder of the test's own.
class PrivateModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }
  testsupport::TempDir config_;
};

// What a monitor instance was told, in order, shared with the test after
// the kit deleted the instance.
struct MonitorJournal {
  struct Frame {
    uint32_t width = 0, height = 0, pitch = 0, kind = 0;
    int32_t dirty[4] = {};
    std::vector<uint8_t> pixels;  // the frame's rows, tight
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;  // "state:1", "frame", "timeout", "inactivity:1", "terminate", "deleted"
  std::vector<Frame> frames;
  // Called inside FrameBufferUpdate before it records (the test may block there).
  std::function<void()> duringFrame;

  void Add(const std::string& call) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(call);
    }
    changed.notify_all();
  }
  size_t Count(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const auto& c : calls) n += c == call;
    return n;
  }
  // Waits until `call` was recorded `times` times.
  bool WaitFor(const std::string& call, size_t times = 1, std::chrono::seconds limit = testsupport::kEventLimit) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] {
      size_t n = 0;
      for (const auto& c : calls) n += c == call;
      return n >= times;
    });
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  Frame LastFrame() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.empty() ? Frame() : frames.back();
  }
};

class RecordingMonitor : public Iv3DDKApiDisplayMonitorInstance {
 public:
  RecordingMonitor(std::shared_ptr<MonitorJournal> journal, std::wstring identity, uint32_t width = 640,
                   uint32_t height = 480)
      : journal_(std::move(journal)), identity_(std::move(identity)), record_(PlugRecord(width, height, 60)) {}
  ~RecordingMonitor() override { journal_->Add("deleted"); }

  void OnTerminate() override { journal_->Add("terminate"); }
  void OnDisplayStateChanged(bool active) override { journal_->Add(active ? "state:1" : "state:0"); }
  bool FrameBufferUpdate(uint32_t width, uint32_t height, uint32_t, uint32_t, uint64_t frame, uint32_t pitch, uint64_t,
                         uint32_t, const int32_t* dirty, uint32_t kind, uint32_t) override {
    if (journal_->duringFrame) journal_->duringFrame();
    MonitorJournal::Frame f;
    f.width = width;
    f.height = height;
    f.pitch = pitch;
    f.kind = kind;
    for (int i = 0; i < 4; ++i) f.dirty[i] = dirty[i];
    const uint8_t* p = reinterpret_cast<const uint8_t*>(uintptr_t(frame));
    for (uint32_t y = 0; y < height; ++y)
      f.pixels.insert(f.pixels.end(), p + size_t(y) * pitch, p + size_t(y) * pitch + width * 4);
    {
      std::lock_guard<std::mutex> lock(journal_->mutex);
      journal_->frames.push_back(std::move(f));
    }
    journal_->Add("frame");
    return true;
  }
  bool Reserved1(uint32_t, uint32_t, uint32_t) override { return true; }
  bool Reserved2(uint32_t) override { return true; }
  void OnTimeout() override { journal_->Add("timeout"); }
  void OnInactivity(uint32_t value) override { journal_->Add("inactivity:" + std::to_string(value)); }
  std::wstring MonitorIdentityGet() override { return identity_; }
  std::wstring Reserved3() override { return std::wstring(); }
  bool GetMonitorDescription(uint8_t** description, uint32_t* size, uint8_t**, uint32_t*) override {
    *description = record_.data();
    *size = uint32_t(record_.size());
    return true;
  }
  bool Reserved4(uint32_t) override { return false; }

 private:
  std::shared_ptr<MonitorJournal> journal_;
  std::wstring identity_;
  std::vector<uint8_t> record_;
};

}  // namespace vdkit_test
