#pragma once
// Writes fields most significant bit first into a bounded byte area. The
// writer never stores past its end: a field that does not fit marks the
// writer as overflowed and later fields are dropped, so the caller can fail
// the picture instead of corrupting memory behind the area.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pixolt::mpeg2 {

class BitWriter {
 public:
  BitWriter(uint8_t* begin, uint8_t* end) : pos_(begin), end_(end) {}

  // v has no bits above n; 1 <= n <= 32.
  void Put(uint32_t v, int n) {
    acc_ = (acc_ << n) | v;
    bits_ += n;  // at most 7 + 32
    if (end_ - pos_ >= 8) {
      // Store the pending bits as a whole big-endian word; only the complete
      // bytes count, the rest is written again with the next field.
      const uint64_t word = __builtin_bswap64(acc_ << (64 - bits_));
      std::memcpy(pos_, &word, 8);
      pos_ += bits_ >> 3;
      bits_ &= 7;
    } else {
      StoreBytesNearEnd();
    }
  }

  // Zero bits up to the next byte boundary.
  void AlignToByte() {
    const int rem = bits_ & 7;
    if (rem != 0) Put(0, 8 - rem);
  }

  // Stores the pending bits (the last byte padded with zero bits) and
  // returns the position behind them.
  uint8_t* Flush() {
    if (bits_ > 0) AlignToByte();
    return pos_;
  }

  bool overflowed() const { return overflow_; }
  uint8_t* position() const { return pos_; }

 private:
  void StoreBytesNearEnd() {
    while (bits_ >= 8) {
      if (pos_ == end_) {
        overflow_ = true;
        bits_ = 0;
        return;
      }
      bits_ -= 8;
      *pos_++ = static_cast<uint8_t>(acc_ >> bits_);
    }
  }

  uint8_t* pos_;
  uint8_t* end_;
  uint64_t acc_ = 0;
  int bits_ = 0;  // pending bits, below 8 between fields
  bool overflow_ = false;
};

}  // namespace pixolt::mpeg2
