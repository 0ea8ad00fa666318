#pragma once
// Writes fields most significant bit first into a bounded byte area. The
// writer never stores past its end: a field that does not fit marks the
// writer as overflowed and later fields are dropped, so the caller can fail
// the picture instead of corrupting memory behind the area.
#include <cstddef>
#include <cstdint>

namespace pixolt::mpeg2 {

class BitWriter {
 public:
  BitWriter(uint8_t* begin, uint8_t* end) : pos_(begin), end_(end) {}

  // v has no bits above n; 1 <= n <= 32.
  void Put(uint32_t v, int n) {
    acc_ = (acc_ << n) | v;
    bits_ += n;
    if (bits_ >= 32) {
      bits_ -= 32;
      StoreWord(static_cast<uint32_t>(acc_ >> bits_));
    }
  }

  // Zero bits up to the next byte boundary.
  void AlignToByte() {
    const int rem = (bits_ & 7);
    if (rem != 0) Put(0, 8 - rem);
  }

  // Stores the pending bits (the last byte padded with zero bits) and
  // returns the position behind them.
  uint8_t* Flush() {
    const int bytes = (bits_ + 7) / 8;
    if (bytes > 0) {
      if (end_ - pos_ < bytes) {
        overflow_ = true;
      } else {
        const uint64_t top = acc_ << (64 - bits_);  // bits_ is 1..31 here
        for (int i = 0; i < bytes; ++i) pos_[i] = static_cast<uint8_t>(top >> (56 - 8 * i));
        pos_ += bytes;
      }
    }
    acc_ = 0;
    bits_ = 0;
    return pos_;
  }

  bool overflowed() const { return overflow_; }
  uint8_t* position() const { return pos_; }

 private:
  void StoreWord(uint32_t w) {
    if (end_ - pos_ < 4) {
      overflow_ = true;
      return;
    }
    pos_[0] = static_cast<uint8_t>(w >> 24);
    pos_[1] = static_cast<uint8_t>(w >> 16);
    pos_[2] = static_cast<uint8_t>(w >> 8);
    pos_[3] = static_cast<uint8_t>(w);
    pos_ += 4;
  }

  uint8_t* pos_;
  uint8_t* end_;
  uint64_t acc_ = 0;
  int bits_ = 0;
  bool overflow_ = false;
};

}  // namespace pixolt::mpeg2
