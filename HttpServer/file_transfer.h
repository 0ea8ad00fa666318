#pragma once
// A media file going out after a reply's head on one connection. Each
// connection keeps its own, so two clients' transfers never share a position.
#include <cstdint>
#include <memory>

namespace http {
namespace server {

// The media file, opened when the request is answered (its size read from
// the same descriptor) and kept open until the transfer ends.
struct open_file {
  explicit open_file(int descriptor) : fd(descriptor) {}
  ~open_file();
  open_file(const open_file&) = delete;
  open_file& operator=(const open_file&) = delete;
  const int fd;
};

struct file_transfer {
  bool armed = false;     // the connection still has to send the bytes
  uint64_t position = 0;  // next byte to send
  uint64_t end = 0;       // last byte of the transfer (inclusive)
  std::shared_ptr<open_file> file;
};

// The kernel copies the bytes from the file to the socket (sendfile), never
// through a buffer of ours. One turn of a transfer sends at most this many
// bytes before the connection lets the other connections of the io thread
// have theirs.
constexpr uint64_t kFileTurnBytes = 2u << 20;

}  // namespace server
}  // namespace http
