#include "cef/cef_response_filter.h"

#include <algorithm>
#include <vector>

namespace cef_internal {

bool RunResponseFilter(CefResponseFilter& filter, const std::string& body, std::string* out, size_t max_output,
                       size_t chunk) {
  out->clear();
  std::vector<char> input(chunk), output(chunk);
  size_t at = 0;
  for (;;) {
    const size_t in_size = std::min(chunk, body.size() - at);
    std::copy_n(body.data() + at, in_size, input.data());
    size_t read = 0, written = 0;
    const CefResponseFilter::FilterStatus status =
        filter.Filter(in_size ? input.data() : nullptr, in_size, read, output.data(), chunk, written);
    if (status == CefResponseFilter::RESPONSE_FILTER_ERROR || read > in_size || written > chunk) return false;
    at += read;
    out->append(output.data(), written);
    if (out->size() > max_output) return false;
    if (at == body.size()) {
      // The body is read: done when the filter says so or has nothing left.
      if (status == CefResponseFilter::RESPONSE_FILTER_DONE || written == 0) return true;
    } else if (read == 0 && written == 0) {
      // Neither reads nor writes: it would never end.
      return false;
    }
  }
}

}  // namespace cef_internal
