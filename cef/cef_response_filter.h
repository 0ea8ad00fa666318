#pragma once
// A client's rewrite of a response body (CefRequestHandler's
// GetResourceResponseFilter). The layer serves the bodies of the program's
// own hosts itself and passes those through a filter when the client gives
// one; responses of other hosts reach WebKit from the network and are never
// filtered.
#include <cstddef>
#include <string>

#include "cef/cef_ref.h"

class CefResponseFilter : public virtual CefBaseRefCounted {
 public:
  enum FilterStatus { RESPONSE_FILTER_NEED_MORE_DATA, RESPONSE_FILTER_DONE, RESPONSE_FILTER_ERROR };
  // Before the first Filter call; false leaves the body unfiltered.
  virtual bool InitFilter() = 0;
  // Reads up to `data_in_size` bytes of `data_in` (null when the body has
  // no more) into `data_in_read`, writes up to `data_out_size` bytes into
  // `data_out` (`data_out_written`). NEED_MORE_DATA while output is still
  // pending; called until the body is read and the filter is DONE or writes
  // nothing more. ERROR fails the response.
  virtual FilterStatus Filter(void* data_in, size_t data_in_size, size_t& data_in_read, void* data_out,
                              size_t data_out_size, size_t& data_out_written) = 0;
};

namespace cef_internal {

// Runs the whole body through the filter in chunks of `chunk` bytes, as
// above. False when the filter fails, stops reading, or writes more than
// `max_output` bytes.
bool RunResponseFilter(CefResponseFilter& filter, const std::string& body, std::string* out, size_t max_output,
                       size_t chunk = 16384);

}  // namespace cef_internal
