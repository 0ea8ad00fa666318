/*
 * Keeps written bytes in a realloc'd buffer. offset_ is the write position and datasize_ the
 * allocated size, and Seek keeps offset_ within 0 to datasize_, so Grow, which adds to datasize_,
 * always leaves room at offset_.
 */
#include "brovix/browser/bytes_write_handler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace client {

BytesWriteHandler::BytesWriteHandler(size_t grow)
    : grow_(grow), data_(std::malloc(grow)), datasize_(data_ ? static_cast<int64_t>(grow) : 0) {}

BytesWriteHandler::~BytesWriteHandler() { std::free(data_); }

size_t BytesWriteHandler::Write(const void* ptr, size_t size, size_t n) {
  std::lock_guard<std::mutex> lock(lock_);
  // Rejects a size times count that would overflow size_t; on success the result counts items, not
  // bytes, since n is returned.
  if (size != 0 && n > std::numeric_limits<size_t>::max() / size) return 0;
  const size_t bytes = size * n;
  if (bytes > static_cast<size_t>(std::numeric_limits<int64_t>::max() - offset_)) return 0;
  // A write that exactly fills the buffer grows it too, so one free byte
  // always follows the written data.
  if (offset_ + static_cast<int64_t>(bytes) >= datasize_ && Grow(bytes) == 0) return 0;
  if (bytes) std::memcpy(static_cast<char*>(data_) + offset_, ptr, bytes);
  offset_ += static_cast<int64_t>(bytes);
  return n;
}

int BytesWriteHandler::Seek(int64_t offset, int whence) {
  std::lock_guard<std::mutex> lock(lock_);
  int64_t position;
  switch (whence) {
    case SEEK_SET:
      position = offset;
      break;
    case SEEK_CUR:
      if ((offset > 0 && offset_ > std::numeric_limits<int64_t>::max() - offset)) return -1;
      position = offset_ + offset;
      break;
    case SEEK_END: {
      if (offset == std::numeric_limits<int64_t>::min()) return -1;
      const int64_t distance = offset < 0 ? -offset : offset;
      if (distance > datasize_) return -1;
      // Measured from the allocated end, not the written end: with datasize_ 200, an offset of -50
      // lands at 150.
      position = datasize_ - distance;
      break;
    }
    default:
      return -1;
  }
  if (position < 0 || position > datasize_) return -1;
  offset_ = position;
  return 0;
}

int64_t BytesWriteHandler::Tell() {
  std::lock_guard<std::mutex> lock(lock_);
  return offset_;
}

size_t BytesWriteHandler::Grow(size_t size) {
  // Grows by the larger of the request and grow_: with grow_ 100, datasize_ 100 and offset_ 90, a
  // 10-byte write makes the buffer 200.
  const size_t step = std::max(size, grow_);
  const size_t new_size = static_cast<size_t>(datasize_) + step;
  // A wrapped sum means no size_t can hold the new buffer.
  if (new_size < step) return 0;
  void* grown = std::realloc(data_, new_size);
  if (!grown) return 0;
  data_ = grown;
  datasize_ = static_cast<int64_t>(new_size);
  return new_size;
}

}  // namespace client
