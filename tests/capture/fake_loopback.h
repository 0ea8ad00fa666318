#pragma once
// Test doubles of the loopback platform layer: a source that plays a script
// of packets and a mute switch that records what was asked of it. Their
// state is shared with the test, which keeps it after the device took them.
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_mute.h"
#include "platform/event.h"
#include "platform/loopback_capture.h"

namespace testsupport {

// Polls until the condition holds; false when it did not within the limit.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct FakePacket {
  std::vector<uint8_t> data;  // frames x the format's frame size
  bool discontinuity = false;
  bool error = false;         // Peek fails instead
};

struct FakeLoopbackState {
  std::mutex lock;
  platform::LoopbackFormat format;
  int opensToFail = 0;  // the first Opens that fail
  int opens = 0;
  int starts = 0;
  int releases = 0;
  std::deque<FakePacket> packets;
  platform::Event* dataReady = nullptr;

  void Push(FakePacket packet) {
    std::lock_guard<std::mutex> guard(lock);
    packets.push_back(std::move(packet));
    if (dataReady) dataReady->Set();
  }
  int Releases() {
    std::lock_guard<std::mutex> guard(lock);
    return releases;
  }
};

class FakeLoopbackSource : public platform::ILoopbackSource {
 public:
  explicit FakeLoopbackSource(std::shared_ptr<FakeLoopbackState> state) : state_(std::move(state)) {}
  bool Open(platform::LoopbackFormat* format) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->opens;
    if (state_->opensToFail > 0) {
      --state_->opensToFail;
      return false;
    }
    *format = state_->format;
    return true;
  }
  bool Start(platform::Event* dataReady) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->starts;
    state_->dataReady = dataReady;
    return true;
  }
  platform::LoopbackRead Peek(platform::LoopbackPacket* packet) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->packets.empty()) return platform::LoopbackRead::kEmpty;
    current_ = std::move(state_->packets.front());
    state_->packets.pop_front();
    if (current_.error) return platform::LoopbackRead::kError;
    const unsigned frameBytes = state_->format.channels * state_->format.bitsPerSample / 8;
    packet->data = current_.data.data();
    packet->frames = static_cast<uint32_t>(current_.data.size() / frameBytes);
    packet->discontinuity = current_.discontinuity;
    return platform::LoopbackRead::kPacket;
  }
  bool Release() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->releases;
    return true;
  }
  void Stop() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->dataReady = nullptr;
  }
  void Close() override { Stop(); }

 private:
  std::shared_ptr<FakeLoopbackState> state_;
  FakePacket current_;
};

struct FakeMuteState {
  std::mutex lock;
  bool muted = false;      // the output's state
  std::vector<bool> sets;  // every SetMute asked
  bool Muted() {
    std::lock_guard<std::mutex> guard(lock);
    return muted;
  }
};

class FakeOutputMute : public platform::IOutputMute {
 public:
  explicit FakeOutputMute(std::shared_ptr<FakeMuteState> state) : state_(std::move(state)) {}
  bool Open(const std::string&, bool* muted) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    *muted = state_->muted;
    return true;
  }
  bool SetMute(bool muted) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->muted = muted;
    state_->sets.push_back(muted);
    return true;
  }

 private:
  std::shared_ptr<FakeMuteState> state_;
};

// 44,100 Hz 16-bit stereo, as a wave-extensible PCM format.
inline platform::LoopbackFormat Stereo16(uint32_t rate = 44100) {
  platform::LoopbackFormat f;
  f.tag = platform::LoopbackFormat::kExtensible;
  f.subFormat = platform::LoopbackFormat::SubFormat::kPcm;
  f.channels = 2;
  f.bitsPerSample = 16;
  f.channelMask = 0x3;
  f.sampleRate = rate;
  f.output = "tovana_null";
  return f;
}

}  // namespace testsupport
