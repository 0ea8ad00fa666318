#pragma once
// A media file going out in parts on one connection. Each connection keeps
// its own, so two clients' transfers never share a position.
#include <cstdint>
#include <string>

namespace http {
namespace server {

struct file_transfer {
  bool armed = false;      // the connection still has to write the parts
  std::wstring path;       // file the parts are read from
  uint64_t position = 0;   // next byte to send
  uint64_t end = 0;        // last byte of the transfer (inclusive)
  uint64_t last_part_length = 0;
};

// Bytes [position, end] go out in parts of at most this many bytes, each read
// just before it is written.
constexpr uint64_t kFilePartSize = 131072;

}  // namespace server
}  // namespace http
