/*
 * Checks the platform layer's interface and IPv4 route lists against what the `ip` command prints
 * for the same machine. Each test parses the command's one-line-per-entry output into text keys,
 * builds the same keys from the library's structs, and compares the two collections whole, so a
 * missing, extra or differing entry fails. The two helpers format library values the way `ip`
 * prints them.
 */
#include "platform/net_interfaces.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "test_support.h"

namespace {

// Joins the bytes as lowercase two-digit hex with colons, e.g. {0x02, 0xfc} gives "02:fc"; an
// empty address gives "", matching the empty text stored for interfaces without one. part holds
// ":xx" plus its terminator.
std::string MacText(const std::vector<uint8_t>& bytes) {
  std::string text;
  char part[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    snprintf(part, sizeof part, i ? ":%02x" : "%02x", bytes[i]);
    text += part;
  }
  return text;
}

std::string Dotted(uint32_t host_order) {
  in_addr address{htonl(host_order)};
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

TEST(NetInterfaces, MatchIpLink) {
  const testsupport::ProcessResult shown = testsupport::RunProcess({"ip", "-o", "link", "show"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  // "4: eth0: <...> ... link/ether 02:fc:00:00:00:01 brd ..."; veth names carry "@peer".
  std::map<std::string, std::string> expected;  // "index name" -> hardware address
  std::istringstream lines(shown.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index, name;
    fields >> index >> name;
    // Cuts the name at '@' or ':', so "eth0:" gives "eth0" and "veth1@if5:" gives "veth1".
    name = name.substr(0, name.find_first_of("@:"));
    const size_t link = line.find("link/");
    std::string mac;
    // "link/none" interfaces have no address. For the others the word after the link type is the
    // address, unless the line goes straight on to "brd".
    if (link != std::string::npos && line.compare(link, 9, "link/none") != 0) {
      std::istringstream rest(line.substr(line.find(' ', link) + 1));
      rest >> mac;
      if (mac == "brd") mac.clear();
    }
    // The index is printed with a trailing colon, e.g. "4:" becomes "4".
    expected[index.substr(0, index.size() - 1) + " " + name] = mac;
  }

  std::vector<platform::NetInterface> interfaces;
  ASSERT_TRUE(platform::ListNetInterfaces(&interfaces));
  std::map<std::string, std::string> listed;
  for (const platform::NetInterface& item : interfaces) {
    listed[std::to_string(item.index) + " " + item.name] = MacText(item.hardware_address);
    // The loopback flag must be set for "lo" and only for it.
    EXPECT_EQ(item.loopback, item.name == "lo") << item.name;
  }
  EXPECT_EQ(listed, expected);
}

TEST(NetInterfaces, Ipv4RoutesMatchIpRoute) {
  const testsupport::ProcessResult shown =
      testsupport::RunProcess({"ip", "-4", "-o", "route", "show", "table", "main"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  std::vector<platform::NetInterface> interfaces;
  ASSERT_TRUE(platform::ListNetInterfaces(&interfaces));
  std::map<std::string, unsigned> index_of;
  for (const auto& item : interfaces) index_of[item.name] = item.index;

  // "default via 192.0.2.1 dev eth0 metric 5" / "192.0.2.0/24 dev eth0 proto kernel scope link src ..."
  std::multiset<std::string> expected;
  std::istringstream lines(shown.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string destination, word, gateway, device, metric = "0";
    fields >> destination;
    // These route types carry no device and are left out of the comparison.
    if (destination == "unreachable" || destination == "blackhole" || destination == "prohibit") continue;
    while (fields >> word) {
      if (word == "via") fields >> gateway;
      if (word == "dev") fields >> device;
      if (word == "metric") fields >> metric;
    }
    if (destination == "default") destination = "0.0.0.0/0";
    if (destination.find('/') == std::string::npos) destination += "/32";
    // A route with no "via" keeps an empty gateway, and one with no "metric" keeps 0. A multiset
    // keeps any routes that give the same key.
    expected.insert(destination + " " + gateway + " " + std::to_string(index_of[device]) + " " + metric);
  }

  std::vector<platform::Ipv4Route> routes;
  ASSERT_TRUE(platform::ListIpv4Routes(&routes));
  std::multiset<std::string> listed;
  for (const auto& route : routes) {
    listed.insert(Dotted(route.destination) + "/" + std::to_string(route.prefix_length) + " " + route.gateway + " " +
                  std::to_string(route.interface_index) + " " + std::to_string(route.metric));
  }
  EXPECT_EQ(listed, expected);
}

}  // namespace
