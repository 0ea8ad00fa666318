#pragma once
// The local IPv4 addresses of this machine with their network masks.
#include <cstdint>
#include <vector>

namespace platform {

struct Ipv4Interface {
  uint32_t address = 0;  // host byte order
  uint32_t mask = 0;     // host byte order
};

// Every IPv4 address of every interface that is up, with its mask, in the
// order the system lists them. False when the table cannot be read; the list
// is then empty.
bool GetIpv4Interfaces(std::vector<Ipv4Interface>* out);

}  // namespace platform
