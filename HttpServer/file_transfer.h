#pragma once
// A media file going out in parts on one connection. Each connection keeps
// its own, so two clients' transfers never share a position.
#include <cstdint>
#include <memory>
#include <string>

namespace http {
namespace server {

// The media file, opened at the first part and kept open for the rest of the
// transfer: opening it again for every part cost more than reading it.
struct open_file {
  explicit open_file(int descriptor) : fd(descriptor) {}
  ~open_file();
  open_file(const open_file&) = delete;
  open_file& operator=(const open_file&) = delete;
  const int fd;
};

struct file_transfer {
  bool armed = false;      // the connection still has to write the parts
  std::wstring path;       // file the parts are read from
  uint64_t position = 0;   // next byte to send
  uint64_t end = 0;        // last byte of the transfer (inclusive)
  uint64_t last_part_length = 0;
  std::shared_ptr<open_file> file;  // empty until the first part is read
};

// Bytes [position, end] go out in parts of at most this many bytes, each read
// just before it is written.
constexpr uint64_t kFilePartSize = 131072;

}  // namespace server
}  // namespace http
