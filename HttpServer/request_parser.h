#pragma once
#include <cstddef>

#include "HttpServer/request.h"

namespace http {
namespace server {

// Reads a request head byte by byte: the request line (version word "HTTP"
// or "RTSP"), header lines with continuations, the blank line.
class request_parser {
 public:
  enum result_type { bad = 0, good = 1, indeterminate = 2 };

  void reset() { state_ = method_start; }

  // Feeds [begin, end) until the head is complete or wrong; `consumed` is the
  // number of bytes used (the head's last byte included when good).
  result_type parse(request& req, const char* begin, const char* end, size_t& consumed);

 private:
  result_type consume(request& req, char input);

  enum state {
    method_start = 0,
    method = 1,
    uri = 2,
    version_word = 3,
    version_h = 4,
    version_t_1 = 5,
    version_t_2 = 6,
    version_r = 8,
    version_rt = 9,
    version_rts = 10,
    version_slash = 11,
    version_major_start = 12,
    version_major = 13,
    version_minor_start = 14,
    version_minor = 15,
    expecting_newline_1 = 16,
    header_line_start = 17,
    header_lws = 18,
    header_name = 19,
    space_before_header_value = 20,
    header_value = 21,
    expecting_newline_2 = 22,
    expecting_newline_3 = 23,
  } state_ = method_start;
};

}  // namespace server
}  // namespace http
