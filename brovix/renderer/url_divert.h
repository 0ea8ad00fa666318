#pragma once
// The synchronous GET behind app.urlDivertCallback, made from the web process
// itself: http and https only, redirects not followed (a 3xx answer gives its
// own body), at most kUrlDivertTimeoutSeconds for the whole transfer and at
// most kUrlDivertMaxBody bytes of body. Whatever arrived is the answer; a
// refused, failed or timed-out request gives what arrived before (often
// nothing).
#include <cstddef>
#include <string>

namespace client {

inline constexpr int kUrlDivertTimeoutSeconds = 10;
inline constexpr size_t kUrlDivertMaxBody = 16u << 20;

std::string UrlDivertGet(const std::string& url);

}  // namespace client
