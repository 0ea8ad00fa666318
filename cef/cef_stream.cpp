/*
 * Serves stream readers over bytes in memory: CefByteReadHandler moves a cursor over a pointer and
 * size, and CefStreamReader passes each call on to its handler. CreateForData copies the bytes
 * into a reference-counted holder that the handler keeps as its source, so the pointer stays valid
 * while the handler lives; CreateForFile reads the whole file and goes through CreateForData.
 */
#include "cef/cef_stream.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Holds the copied bytes; being const, the string is never changed, so the pointer taken from it
// stays valid.
class OwnedBytes : public CefBaseRefCounted {
 public:
  explicit OwnedBytes(std::string bytes) : bytes(std::move(bytes)) {}
  const std::string bytes;
};

}  // namespace

// A null pointer forces the size to 0, so Read and Seek never touch it.
CefByteReadHandler::CefByteReadHandler(const unsigned char* data, size_t size, CefRefPtr<CefBaseRefCounted> source)
    : data_(data), size_(data ? size : 0), source_(std::move(source)) {}

size_t CefByteReadHandler::Read(void* ptr, size_t size, size_t n) {
  if (size == 0 || offset_ >= size_) return 0;
  // Only whole items are copied: with 10 bytes left, size 4 and n 3, two items (8 bytes) are read
  // and the last 2 bytes stay unread.
  const size_t items = std::min(n, (size_ - offset_) / size);
  std::memcpy(ptr, data_ + offset_, items * size);
  offset_ += items * size;
  return items;
}

int CefByteReadHandler::Seek(int64_t offset, int whence) {
  int64_t base = whence == SEEK_SET   ? 0
                 : whence == SEEK_CUR ? static_cast<int64_t>(offset_)
                                      : static_cast<int64_t>(size_);
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  const int64_t target = base + offset;
  // Seeking to exactly the end is allowed; a target before 0 or past the end fails and leaves the
  // cursor unchanged.
  if (target < 0 || target > static_cast<int64_t>(size_)) return -1;
  offset_ = static_cast<size_t>(target);
  return 0;
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForHandler(CefRefPtr<CefReadHandler> handler) {
  if (!handler) return nullptr;
  return new CefStreamReader(std::move(handler));
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForData(const void* data, size_t size) {
  // A null data pointer gives an empty copy whatever the size.
  CefRefPtr<OwnedBytes> owned = new OwnedBytes(std::string(static_cast<const char*>(data), data ? size : 0));
  const auto* start = reinterpret_cast<const unsigned char*>(owned->bytes.data());
  return CreateForHandler(new CefByteReadHandler(start, owned->bytes.size(), owned));
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() marks a failed read, which is not the same as reaching end of file.
  if (in.bad()) return nullptr;
  return CreateForData(bytes.data(), bytes.size());
}
