/*
 * File helpers that refuse to block the UI and IO threads, plus string-only path joining and
 * extension lookup.
 */
#include "brovix/browser/file_util.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "cef/cef_task.h"

namespace client {
namespace file_util {

// True only off the UI and IO threads. Elsewhere both file calls fail at once, leaving contents
// untouched.
bool AllowFileIO() { return !CefCurrentlyOn(TID_UI) && !CefCurrentlyOn(TID_IO); }

bool ReadFileToString(const std::string& path, std::string* contents, size_t max_size) {
  if (!AllowFileIO()) return false;
  if (contents) contents->clear();
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  constexpr size_t kChunk = 1 << 16;
  std::vector<char> buffer(kChunk);
  size_t total = 0;
  size_t n;
  bool ok = true;
  while ((n = std::fread(buffer.data(), 1, kChunk, file.get())) > 0) {
    // Bytes beyond max_size are cut: the allowed part stays in contents and the read reports
    // false. For example, max_size 10 and a 15-byte file leave 10 bytes and return false.
    const size_t room = max_size - total;
    if (contents) contents->append(buffer.data(), std::min(n, room));
    if (room < n) {
      ok = false;
      break;
    }
    total += n;
  }
  return ok && !std::ferror(file.get());
}

int WriteFile(const std::string& path, const char* data, int size) {
  if (!AllowFileIO() || size < 0) return -1;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return -1;
  int written = 0;
  do {
    // Loops because fwrite may write less than asked. A zero write stops it, and the count so far,
    // possibly below size, is returned.
    const size_t n = std::fwrite(data + written, 1, static_cast<size_t>(size - written), file.get());
    if (n == 0) break;
    written += static_cast<int>(n);
  } while (written < size);
  return written;
}

std::string JoinPath(const std::string& path1, const std::string& path2) {
  if (path1.empty()) return path2;
  if (path2.empty()) return path1;
  std::string out = path1;
  if (out.back() != '/') out += '/';
  // One leading "/" of path2 is dropped and one separator added, so "a" and "/b" give "a/b".
  out += path2[0] == '/' ? path2.substr(1) : path2;
  return out;
}

std::string GetFileExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  // The text after the last dot, so "x.tar.gz" gives "gz", and no dot gives "".
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

}  // namespace file_util
}  // namespace client
