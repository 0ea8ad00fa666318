#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "HttpServer/header.h"

namespace http {
namespace server {

struct request {
  std::string method;
  std::string uri;  // as received, still percent-encoded
  std::string body;
  int32_t content_length = 0;
  int32_t http_version_major = 0;
  int32_t http_version_minor = 0;
  std::vector<header> headers;

  void reset() {
    method.clear();
    uri.clear();
    body.clear();
    content_length = 0;
    http_version_major = 0;
    http_version_minor = 0;
    headers.clear();
  }
};

// ASCII comparison without regard to case.
bool equals_no_case(const std::string& a, const std::string& b);

// The value of the first header of that name (ASCII case ignored), or "0"
// when there is none: every lookup of the server reads a missing header so.
std::string find_header(const std::vector<header>& headers, const std::string& name);

}  // namespace server
}  // namespace http
