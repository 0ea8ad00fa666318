#pragma once
// What a capture handed on: a receiver that keeps every PCM packet and when
// it came, and a measure of the tone in it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "capture/IAudioReceiver.h"

namespace testsupport {

class PcmCollector : public IAudioReceiver {
 public:
  void ReceiveAudioBuffer(const uint8_t* data, int size, int, int, int encoded) override {
    std::lock_guard<std::mutex> guard(lock_);
    const int16_t* samples = reinterpret_cast<const int16_t*>(data);
    pcm_.insert(pcm_.end(), samples, samples + size / 2);
    calls_.push_back({std::chrono::steady_clock::now(), static_cast<size_t>(size / 4)});
    if (encoded != 0) ++encoded_;
  }
  struct Call {
    std::chrono::steady_clock::time_point when;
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
  size_t frames = 0;           // of the trimmed tone
  size_t longestZeroRun = 0;   // frames where both channels are 0
  int crossings = 0;           // upward zero crossings
  double frequency = 0;        // Hz, from the first and last crossing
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
  double firstCrossing = -1, lastCrossing = -1;
  for (size_t i = first; i < last; ++i) {
    const bool silent = pcm[2 * i] == 0 && pcm[2 * i + 1] == 0;
    zeroRun = silent ? zeroRun + 1 : 0;
    m.longestZeroRun = std::max(m.longestZeroRun, zeroRun);
    if (left[i - 1] < 0 && left[i] >= 0) {
      const double at = (i - 1) + static_cast<double>(-left[i - 1]) / (left[i] - left[i - 1]);
      if (firstCrossing < 0) firstCrossing = at;
      lastCrossing = at;
      ++m.crossings;
    }
  }
  if (m.crossings > 1) m.frequency = (m.crossings - 1) * 44100.0 / (lastCrossing - firstCrossing);
  return m;
}

}  // namespace testsupport
