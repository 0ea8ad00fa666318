/*
 * Reads the interface table through getifaddrs and the IPv4 main routing table through a netlink
 * route dump. getifaddrs yields one entry per interface and address, so ListNetInterfaces folds
 * entries by name and keeps the first-seen order. It then adds each driver from the sysfs device
 * link and finally orders the list by interface index. The route reader sends one dump request,
 * then reads replies until the kernel's done message, an error or end of data, picking attributes
 * out of each unicast IPv4 route.
 */
#include "platform/net_interfaces.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <limits.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace platform {
namespace {

// The driver is the last path component of the device/driver symlink's target; an interface
// without that link gets an empty string.
std::string DriverOf(const std::string& name) {
  char target[PATH_MAX + 1];
  const std::string link = "/sys/class/net/" + name + "/device/driver";
  // readlink does not null-terminate, so the string is built from the returned length n.
  const ssize_t n = readlink(link.c_str(), target, PATH_MAX);
  if (n <= 0) return "";
  const std::string path(target, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  // For example a target ending in "/drivers/virtio_net" gives "virtio_net".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool GetIpv4Interfaces(std::vector<Ipv4Interface>* out) {
  out->clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    // Interfaces that are down are skipped; an address without a netmask keeps mask 0.
    if ((it->ifa_flags & IFF_UP) == 0) continue;
    Ipv4Interface row;
    row.address = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
    if (it->ifa_netmask != nullptr) {
      row.mask = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr);
    }
    out->push_back(row);
  }
  freeifaddrs(list);
  return true;
}

bool ListNetInterfaces(std::vector<NetInterface>* out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  // by_name gathers every entry of one interface; order records first appearance so the output
  // does not follow the map's alphabetical order.
  std::map<std::string, NetInterface> by_name;
  std::vector<std::string> order;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    auto found = by_name.find(entry->ifa_name);
    if (found == by_name.end()) {
      NetInterface item;
      item.name = entry->ifa_name;
      // if_nametoindex gives 0 on failure; the packet entry below then supplies the index.
      item.index = if_nametoindex(entry->ifa_name);
      found = by_name.emplace(item.name, item).first;
      order.push_back(item.name);
    }
    NetInterface& item = found->second;
    // The last entry seen for a name sets these two flags.
    item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    item.running = (entry->ifa_flags & IFF_RUNNING) != 0;
    // An entry without an address still creates the interface, so an interface with no address is
    // listed.
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      Ipv4Interface assignment;
      assignment.address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
      if (entry->ifa_netmask != nullptr) {
        assignment.mask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
      }
      item.ipv4.push_back(assignment);
    } else if (entry->ifa_addr->sa_family == AF_PACKET) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      // sll_halen is clamped to the 8-byte sll_addr array; a 6-byte Ethernet address gives six
      // bytes.
      const size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
      item.hardware_address.assign(link->sll_addr, link->sll_addr + length);
      if (item.index == 0) item.index = static_cast<unsigned>(link->sll_ifindex);
    }
  }
  freeifaddrs(list);

  out->clear();
  for (const std::string& name : order) {
    // operator[] always finds an existing entry here, since every name in order was inserted
    // above.
    NetInterface item = by_name[name];
    item.driver = DriverOf(name);
    // Driver "rndis_host" and name "usb0" give "rndis_host usb0"; without a driver the description
    // is just the name.
    item.description = item.driver.empty() ? name : item.driver + " " + name;
    out->push_back(std::move(item));
  }
  // stable_sort keeps first-seen order among equal indices, such as several interfaces left at
  // index 0.
  std::stable_sort(out->begin(), out->end(),
                   [](const NetInterface& a, const NetInterface& b) { return a.index < b.index; });
  return true;
}

bool ListIpv4Routes(std::vector<Ipv4Route>* out) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  struct {
    nlmsghdr header;
    rtmsg message;
  } request{};
  // The request carries only the rtmsg header; NLM_F_DUMP asks for every route, and rtm_family
  // limits the dump to IPv4.
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.message.rtm_family = AF_INET;
  if (send(fd, &request, request.header.nlmsg_len, 0) < 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }

  std::vector<Ipv4Route> routes;
  std::vector<char> buffer(1 << 16);
  bool done = false;
  bool failed = false;
  while (!done && !failed) {
    const ssize_t received = recv(fd, buffer.data(), buffer.size(), 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    // End of data without a done message still ends the read and returns the routes gathered so
    // far.
    if (received == 0) break;
    int remaining = static_cast<int>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
      if (header->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        // The kernel reports a negated errno; a code that is not negative becomes EIO.
        errno = error->error < 0 ? -error->error : EIO;
        failed = true;
        break;
      }
      if (header->nlmsg_type != RTM_NEWROUTE) continue;
      const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(header));
      if (message->rtm_family != AF_INET || message->rtm_type != RTN_UNICAST) continue;
      // rtm_table holds only eight bits; an RTA_TABLE attribute, when present, replaces it with
      // the full 32-bit table id.
      unsigned table = message->rtm_table;
      Ipv4Route route;
      route.prefix_length = message->rtm_dst_len;
      int length = static_cast<int>(RTM_PAYLOAD(header));
      for (auto* attribute = RTM_RTA(message); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        const void* data = RTA_DATA(attribute);
        const size_t size = RTA_PAYLOAD(attribute);
        switch (attribute->rta_type) {
          case RTA_TABLE:
            if (size >= 4) std::memcpy(&table, data, 4);
            break;
          case RTA_DST:
            if (size >= 4) {
              uint32_t value;
              std::memcpy(&value, data, 4);
              route.destination = ntohl(value);
            }
            break;
          case RTA_GATEWAY:
            if (size >= 4) {
              char text[INET_ADDRSTRLEN] = {};
              inet_ntop(AF_INET, data, text, sizeof text);
              route.gateway = text;
            }
            break;
          case RTA_OIF:
            if (size >= 4) std::memcpy(&route.interface_index, data, 4);
            break;
          case RTA_PRIORITY:
            if (size >= 4) std::memcpy(&route.metric, data, 4);
            break;
          default:
            break;
        }
      }
      // Only routes of the main table are kept; local and other tables are dropped.
      if (table == RT_TABLE_MAIN) routes.push_back(route);
    }
  }
  // errno is captured before close, which may change it, so a failure reports the code set inside
  // the loop.
  const int error = errno;
  close(fd);
  if (failed) {
    errno = error;
    return false;
  }
  *out = std::move(routes);
  return true;
}

}  // namespace platform
