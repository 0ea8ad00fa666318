#pragma once
// What a capture handed on: a receiver that keeps every PCM packet, and a
// measure of the tone in it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/IAudioReceiver.h"

namespace testsupport {

class PcmCollector : public IAudioReceiver {
 public:
  void ReceiveAudioBuffer(const uint8_t* data, int size, int, int, int encoded) override {
    std::lock_guard<std::mutex> guard(lock_);
    const int16_t* samples = reinterpret_cast<const int16_t*>(data);
    pcm_.insert(pcm_.end(), samples, samples + size / 2);
    calls_.push_back({static_cast<size_t>(size / 4)});
    if (encoded != 0) ++encoded_;
  }
  struct Call {
    size_t frames;
  };
  std::vector<int16_t> Pcm() {
    std::lock_guard<std::mutex> guard(lock_);
    return pcm_;
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }
  int Encoded() {
    std::lock_guard<std::mutex> guard(lock_);
    return encoded_;
  }

 private:
  std::mutex lock_;
  std::vector<int16_t> pcm_;
  std::vector<Call> calls_;
  int encoded_ = 0;
};

// The tone on the left channel of 44,100 Hz stereo PCM, trimmed to where it
// plays at half its peak or more, less 50 ms at both ends.
struct ToneMeasure {
  int peak = 0;
  size_t frames = 0;          // of the trimmed tone
  size_t longestZeroRun = 0;  // frames where both channels are 0
  int crossings = 0;          // upward zero crossings
  double frequency = 0;       // Hz, from the first and last crossing
  // The largest difference, in frames, between the gap of two neighbouring
  // crossings and their mean gap: a lost, doubled or inserted stretch of a
  // steady tone moves its phase, unless it lasts whole periods.
  double largestGapError = 0;
};

inline ToneMeasure MeasureTone(const std::vector<int16_t>& pcm) {
  ToneMeasure m;
  std::vector<int16_t> left;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) left.push_back(pcm[i]);
  for (int16_t v : left) m.peak = std::max(m.peak, std::abs(static_cast<int>(v)));
  if (m.peak == 0) return m;
  size_t first = 0, last = left.size();
  while (first < left.size() && std::abs(left[first]) < m.peak / 2) ++first;
  while (last > first && std::abs(left[last - 1]) < m.peak / 2) --last;
  first += 2205;
  last -= std::min<size_t>(last, 2205);
  if (last <= first) return m;
  m.frames = last - first;
  size_t zeroRun = 0;
  std::vector<double> crossings;
  for (size_t i = first; i < last; ++i) {
    const bool silent = pcm[2 * i] == 0 && pcm[2 * i + 1] == 0;
    zeroRun = silent ? zeroRun + 1 : 0;
    m.longestZeroRun = std::max(m.longestZeroRun, zeroRun);
    if (left[i - 1] < 0 && left[i] >= 0)
      crossings.push_back((i - 1) + static_cast<double>(-left[i - 1]) / (left[i] - left[i - 1]));
  }
  m.crossings = static_cast<int>(crossings.size());
  if (crossings.size() < 2) return m;
  const double meanGap = (crossings.back() - crossings.front()) / (crossings.size() - 1);
  m.frequency = 44100.0 / meanGap;
  for (size_t i = 1; i < crossings.size(); ++i)
    m.largestGapError = std::max(m.largestGapError, std::abs(crossings[i] - crossings[i - 1] - meanGap));
  return m;
}

// Waits until the collector holds `frames` of steady tone (its start and end
// trimmed); false past the limit. An idle sink starts its monitor only after
// a second or two, later on a busy machine.
inline bool WaitForTone(PcmCollector& collector, size_t frames,
                        std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (MeasureTone(collector.Pcm()).frames < frames) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace testsupport
