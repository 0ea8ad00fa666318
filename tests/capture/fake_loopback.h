/*
 * Scripts the loopback capture layer for tests through shared state that both the test and the
 * capture thread reach, each access under that state's mutex. Start hands the source the device's
 * event, and Push queues a packet and sets that event, so the capture wakes and calls Peek, which
 * moves the front packet into the source and describes it. Open fails while opensToFail is
 * positive and otherwise gives the scripted format, and Release only counts. FakeOutputDiversion
 * keeps in its own shared state whether sound is diverted and how many Divert calls changed that.
 */
#pragma once
// Test doubles of the loopback platform layer: a source that plays a script
// of packets and a diversion that records what was asked of it. Their
// state is shared with the test, which keeps it after the device took them.
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/loopback_capture.h"
#include "platform/output_diversion.h"
#include "wait_for.h"

namespace testsupport {

struct FakePacket {
  // Peek divides the size by channels x bitsPerSample / 8 and drops any remainder; with Stereo16 a
  // frame is 4 bytes, so 1764 bytes make 441 frames.
  std::vector<uint8_t> data;  // frames x the format's frame size
  bool discontinuity = false;
  bool error = false;  // Peek fails instead
};

struct FakeLoopbackState {
  std::mutex lock;
  platform::LoopbackFormat format;
  int opensToFail = 0;  // the first Opens that fail
  int opens = 0;
  int starts = 0;
  int releases = 0;
  std::deque<FakePacket> packets;
  // Set by Start and cleared by Stop and Close; while it is null, Push queues packets without
  // signalling anyone.
  platform::Event* dataReady = nullptr;
  std::string following;  // what Follow named last

  void Push(FakePacket packet) {
    std::lock_guard<std::mutex> guard(lock);
    packets.push_back(std::move(packet));
    // A packet pushed before Start is queued but signals nothing.
    if (dataReady) dataReady->Set();
  }
  int Releases() {
    std::lock_guard<std::mutex> guard(lock);
    return releases;
  }
  std::string Following() {
    std::lock_guard<std::mutex> guard(lock);
    return following;
  }
};

class FakeLoopbackSource : public platform::ILoopbackSource {
 public:
  explicit FakeLoopbackSource(std::shared_ptr<FakeLoopbackState> state) : state_(std::move(state)) {}
  bool Open(platform::LoopbackFormat* format) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Every call counts, failed or not, so the tests can compare opens with the number of starts.
    ++state_->opens;
    // Failing calls use up opensToFail: with 1, the first Open fails and the second returns the
    // scripted format.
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
    // current_ keeps the packet's bytes alive after the lock is released, because packet->data
    // points into them until the next Peek that finds a packet replaces current_.
    current_ = std::move(state_->packets.front());
    state_->packets.pop_front();
    // An error packet is still taken off the queue, so a later Peek moves on to the packet behind
    // it.
    if (current_.error) return platform::LoopbackRead::kError;
    const unsigned frameBytes = state_->format.channels * state_->format.bitsPerSample / 8;
    packet->data = current_.data.data();
    packet->frames = static_cast<uint32_t>(current_.data.size() / frameBytes);
    packet->discontinuity = current_.discontinuity;
    return platform::LoopbackRead::kPacket;
  }
  bool Release() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Only counts; the tests wait on this count to learn how many packets the device has finished
    // with.
    ++state_->releases;
    return true;
  }
  bool Follow(const std::string& source) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->following = source;
    return true;
  }
  void Stop() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->dataReady = nullptr;
  }
  // Shares Stop's clearing of the event, so Push no longer signals a closed source.
  void Close() override { Stop(); }

 private:
  std::shared_ptr<FakeLoopbackState> state_;
  FakePacket current_;
};

struct FakeDiversionState {
  std::mutex lock;
  bool diverted = false;
  int diverts = 0;  // Diverts that changed something
  bool Diverted() {
    std::lock_guard<std::mutex> guard(lock);
    return diverted;
  }
};

class FakeOutputDiversion : public platform::IOutputDiversion {
 public:
  static constexpr const char* kMonitor = "fake_cast.monitor";
  explicit FakeOutputDiversion(std::shared_ptr<FakeDiversionState> state) : state_(std::move(state)) {}
  bool Open(const std::string&) override { return true; }
  bool Divert(std::string* monitor) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Only a change from not diverted to diverted counts, so repeated Diverts count once until
    // Restore clears the flag.
    if (!state_->diverted) ++state_->diverts;
    state_->diverted = true;
    *monitor = kMonitor;
    return true;
  }
  // Clears the flag without counting, so a later Divert counts again.
  bool Restore() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->diverted = false;
    return true;
  }

 private:
  std::shared_ptr<FakeDiversionState> state_;
};

// 44,100 Hz 16-bit stereo, as a wave-extensible PCM format.
inline platform::LoopbackFormat Stereo16(uint32_t rate = 44100) {
  platform::LoopbackFormat f;
  f.tag = platform::LoopbackFormat::kExtensible;
  f.subFormat = platform::LoopbackFormat::SubFormat::kPcm;
  f.channels = 2;
  f.bitsPerSample = 16;
  // The resampler test expects the same 0x3 pattern back as the stereo layout.
  f.channelMask = 0x3;
  f.sampleRate = rate;
  f.output = "tovana_null";
  return f;
}

}  // namespace testsupport
