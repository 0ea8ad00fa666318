#pragma once
// Collects written bytes in a buffer of its own that grows as needed. Any
// thread; every operation takes the handler's lock.
#include <cstdint>
#include <mutex>

#include "cef/cef_write_handler.h"

namespace client {

class BytesWriteHandler : public CefWriteHandler {
 public:
  // The buffer starts at `grow` bytes and grows by at least that much.
  explicit BytesWriteHandler(size_t grow);
  ~BytesWriteHandler() override;

  // 0 (nothing written) when the buffer cannot grow.
  size_t Write(const void* ptr, size_t size, size_t n) override;
  // SEEK_SET, SEEK_CUR and SEEK_END, within the allocated size.
  int Seek(int64_t offset, int whence) override;
  int64_t Tell() override;
  int Flush() override { return 0; }
  bool MayBlock() override { return false; }

  // The buffer (its first Tell() bytes were written last, when nothing seeked).
  const void* GetData() const { return data_; }

 private:
  // New allocated size, 0 when the buffer could not grow.
  size_t Grow(size_t size);

  const size_t grow_;
  void* data_;
  int64_t datasize_;
  int64_t offset_ = 0;
  std::mutex lock_;
};

}  // namespace client
