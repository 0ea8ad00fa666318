#pragma once
#include <string>

namespace http {
namespace server {

struct header {
  std::string name;   // as received or to be sent, case kept
  std::string value;  // without the leading blank and the line end
};

}  // namespace server
}  // namespace http
