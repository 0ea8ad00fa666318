#pragma once
// Readers over bytes: resource bodies are read through these without a copy
// where the bytes outlive the reader (embedded resources).
#include <cstddef>
#include <cstdint>
#include <string>

#include "cef/cef_ref.h"

class CefReadHandler : public CefBaseRefCounted {
 public:
  virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
  virtual int Seek(int64_t offset, int whence) = 0;
  virtual int64_t Tell() = 0;
  virtual int Eof() = 0;
};

// Reads `size` bytes at `data` in place; `source` (may be null) is kept alive
// for as long as the handler.
class CefByteReadHandler : public CefReadHandler {
 public:
  CefByteReadHandler(const unsigned char* data, size_t size, CefRefPtr<CefBaseRefCounted> source);
  size_t Read(void* ptr, size_t size, size_t n) override;
  int Seek(int64_t offset, int whence) override;
  int64_t Tell() override { return static_cast<int64_t>(offset_); }
  int Eof() override { return offset_ >= size_; }

 private:
  const unsigned char* data_;
  size_t size_;
  size_t offset_ = 0;
  CefRefPtr<CefBaseRefCounted> source_;
};

class CefStreamReader : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefStreamReader> CreateForHandler(CefRefPtr<CefReadHandler> handler);
  // A reader over its own copy of the bytes.
  static CefRefPtr<CefStreamReader> CreateForData(const void* data, size_t size);
  // Null when the file cannot be read.
  static CefRefPtr<CefStreamReader> CreateForFile(const std::string& path);

  size_t Read(void* ptr, size_t size, size_t n) { return handler_->Read(ptr, size, n); }
  int Seek(int64_t offset, int whence) { return handler_->Seek(offset, whence); }
  int64_t Tell() { return handler_->Tell(); }
  int Eof() { return handler_->Eof(); }

 private:
  explicit CefStreamReader(CefRefPtr<CefReadHandler> handler) : handler_(std::move(handler)) {}
  CefRefPtr<CefReadHandler> handler_;
};
