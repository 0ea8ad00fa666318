// Request heads of any bytes, cut into reads at places the input chooses,
// through the parser as the connection feeds it; heads it accepts are read
// back through the header lookup the connection uses next.
#include <cstddef>
#include <cstdint>
#include <string>

#include "HttpServer/request_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cut = data[0];
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  http::server::request req;
  http::server::request_parser parser;
  size_t offset = 0;
  while (offset < length) {
    const size_t piece = cut == 0 ? length - offset : std::min(cut, length - offset);
    size_t used = 0;
    const auto result = parser.parse(req, bytes + offset, bytes + offset + piece, used);
    if (used > piece) __builtin_trap();
    offset += used;
    if (result == http::server::request_parser::bad) break;
    if (result == http::server::request_parser::good) {
      if (req.http_version_major > 999 || req.http_version_minor > 999) __builtin_trap();
      (void)http::server::find_header(req.headers, "Content-Length");
      req.reset();
      parser.reset();
    }
  }
  return 0;
}
