#pragma once
// The machine's network interfaces, their IPv4 addresses and the IPv4
// routes, as the kernel reports them to the calling thread's network
// namespace.
#include <cstdint>
#include <string>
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

struct NetInterface {
  std::string name;    // kernel name ("eth0", "usb0")
  unsigned index = 0;  // kernel interface index
  std::string driver;  // kernel driver ("rndis_host", "virtio_net"); "" when none
  // Readable description: the driver and the name ("rndis_host usb0").
  std::string description;
  bool loopback = false;
  bool running = false;                   // operationally up
  std::vector<Ipv4Interface> ipv4;        // in the kernel's order
  std::vector<uint8_t> hardware_address;  // empty when the kind has none
};

// Every interface in index order (getifaddrs, drivers from /sys/class/net).
// False with errno set when the list cannot be obtained.
bool ListNetInterfaces(std::vector<NetInterface>* out);

struct Ipv4Route {
  unsigned interface_index = 0;
  uint32_t destination = 0;  // host byte order
  int prefix_length = 0;
  std::string gateway;  // dotted decimal; "" when the route has none
  uint32_t metric = 0;
};

// The unicast routes of the main table, in the kernel's order (netlink).
// False with errno set when the table cannot be read.
bool ListIpv4Routes(std::vector<Ipv4Route>* out);

}  // namespace platform
