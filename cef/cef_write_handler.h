#pragma once
// Where a writer's bytes go.
#include <cstddef>
#include <cstdint>

#include "cef/cef_ref.h"

class CefWriteHandler : public CefBaseRefCounted {
 public:
  // Elements written.
  virtual size_t Write(const void* ptr, size_t size, size_t n) = 0;
  // 0, or -1 when refused.
  virtual int Seek(int64_t offset, int whence) = 0;
  virtual int64_t Tell() = 0;
  virtual int Flush() = 0;
  virtual bool MayBlock() = 0;
};
