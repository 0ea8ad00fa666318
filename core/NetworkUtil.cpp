/*
 * Turns each running RNDIS link's default route into a pair of pkexec "ip route" commands: add the
 * route again with the wanted metric, then delete the old one. PlanRouteChanges works only on the
 * tables passed in. SetAllRNDISMetricLow reads the live tables and hands each plan to the launcher
 * as one sequence.
 */
#include "core/NetworkUtil.h"

#include <arpa/inet.h>

#include "core/Logger.h"

namespace NetworkUtil {
namespace {

// Fixed text for the log line, because TOVANA_LOG_AS prints it in place of the enclosing
// function's name.
constexpr const char kFunctionName[] = "NetworkUtil::SetAllRNDISMetricLow";

bool IsIpv4Address(const std::string& text) {
  in_addr address{};
  // inet_pton gives 1 only for a valid dotted IPv4 address; 0 and -1 both count as not one.
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// The first default route of the interface that has a gateway.
const platform::Ipv4Route* DefaultRouteOf(unsigned index, const std::vector<platform::Ipv4Route>& routes) {
  for (const platform::Ipv4Route& route : routes) {
    // A default route has destination 0 and prefix length 0. One without a gateway is passed over,
    // and the first match wins.
    if (route.interface_index == index && route.prefix_length == 0 && route.destination == 0 &&
        !route.gateway.empty()) {
      return &route;
    }
  }
  return nullptr;
}

platform::CommandLine RouteCommand(const char* verb, const std::string& gateway, const std::string& device,
                                   uint32_t metric) {
  return {"pkexec", "ip", "route", verb, "default", "via", gateway, "dev", device, "metric", std::to_string(metric)};
}

}  // namespace

std::vector<std::vector<platform::CommandLine>> PlanRouteChanges(const std::vector<platform::NetInterface>& interfaces,
                                                                 const std::vector<platform::Ipv4Route>& routes) {
  std::vector<std::vector<platform::CommandLine>> plans;
  for (const platform::NetInterface& link : interfaces) {
    if (link.driver != kRndisDriver || !link.running) continue;
    if (link.ipv4.empty() || link.ipv4[0].address == 0) continue;
    const platform::Ipv4Route* route = DefaultRouteOf(link.index, routes);
    if (route == nullptr || !IsIpv4Address(route->gateway)) continue;
    const uint32_t metric = route->gateway == kReceiverGateway ? 9999 : 10;
    if (route->metric == metric) continue;
    plans.push_back({RouteCommand("add", route->gateway, link.name, metric),
                     RouteCommand("del", route->gateway, link.name, route->metric)});
  }
  return plans;
}

bool SetAllRNDISMetricLow() { return SetAllRNDISMetricLow(platform::DefaultProcessLauncher()); }

bool SetAllRNDISMetricLow(platform::ProcessLauncher& launcher) {
  std::vector<platform::NetInterface> interfaces;
  if (!platform::ListNetInterfaces(&interfaces)) {
    TOVANA_LOG_AS("[JL_WARN]", kFunctionName, "GetIfTable failed");
    return false;
  }
  // Without a route table no interface has a gateway, and nothing changes.
  std::vector<platform::Ipv4Route> routes;
  if (!platform::ListIpv4Routes(&routes)) return true;
  for (const std::vector<platform::CommandLine>& plan : PlanRouteChanges(interfaces, routes)) {
    launcher.StartSequence(plan);
  }
  return true;
}

}  // namespace NetworkUtil
