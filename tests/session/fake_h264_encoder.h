#pragma once
// An H.264 encoder the transmitter can drive without a codec: it answers
// with scripted results and copies the head of each picture into its output,
// so a test can tell which picture a sent unit came from.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "encoders/IH264VideoEncoder.h"

class FakeH264Encoder : public IH264VideoEncoder {
 public:
  explicit FakeH264Encoder(int32_t type, bool supported = true) : type_(type), supported_(supported) {}

  int32_t InitEncodeH264(int32_t width, int32_t height, int32_t lowBitrate, int32_t, int32_t fps, int32_t minQP,
                         int32_t maxQP) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++inits;
    askedWidth = width, askedHeight = height;
    lowBitrate_ = lowBitrate, fps_ = fps, minQp = minQP, maxQp = maxQP;
    if (initResult != 0) return initResult;
    width_ = width, height_ = height;
    initialized_ = true;
    extraData = parameterSets;
    return 0;
  }
  int32_t FinalizeH264() override {
    ++finalizes;
    initialized_ = false;
    return 0;
  }
  int32_t EncodeH264(bool*, const uint8_t* frame, uint8_t* out, int32_t, int32_t) override {
    ++encodes;
    if (!initialized_) return 0;
    const int32_t length = result.load();
    if (length > 0 && static_cast<size_t>(length) <= kH264OutputBufferSize) {
      std::memcpy(out, frame, static_cast<size_t>(length) < kHeadBytes ? length : kHeadBytes);
    }
    return length;
  }
  int32_t GetWidth() override { return width_.load(); }
  int32_t GetHeight() override { return height_.load(); }
  bool IsInitialized() override { return initialized_.load(); }
  bool IsSupport() override { return supported_; }
  int32_t GetEncoderType() override { return type_; }

  static constexpr size_t kHeadBytes = 16;
  // What EncodeH264 returns while initialised (bytes copied from the picture).
  std::atomic<int32_t> result{64};
  int32_t initResult = 0;
  std::vector<uint8_t> parameterSets;
  std::atomic<int> inits{0}, finalizes{0}, encodes{0};
  int32_t askedWidth = 0, askedHeight = 0, lowBitrate_ = -1, fps_ = 0, minQp = 0, maxQp = 0;

 private:
  const int32_t type_;
  const bool supported_;
  std::mutex mutex_;
  std::atomic<int32_t> width_{0}, height_{0};
  std::atomic<bool> initialized_{false};
};
