#pragma once
// Keeps internet traffic off a receiver attached by USB cable: the receiver
// shows up as a USB network link of the RNDIS kind whose default gateway is
// the receiver itself.
#include <string>
#include <vector>

#include "platform/net_interfaces.h"
#include "platform/process_launcher.h"

namespace NetworkUtil {

// The gateway of a receiver on a direct link.
inline constexpr const char kReceiverGateway[] = "192.168.203.1";
// Kernel driver of USB RNDIS links.
inline constexpr const char kRndisDriver[] = "rndis_host";

// Gives the default route of every running RNDIS link a new metric: 9999
// (least preferred) through the receiver's gateway, 10 through any other.
// On Linux the metric is part of a route's key, so each change adds the new
// route and then deletes the old one, both through the elevation helper.
// Returns false only when the interface table cannot be read; the started
// programs are not waited for.
bool SetAllRNDISMetricLow();
bool SetAllRNDISMetricLow(platform::ProcessLauncher& launcher);

// The commands for the given tables: per qualifying interface, in table
// order, the "add" command and then the "delete" command. An interface whose
// gateway is not an IPv4 address, or whose route has the metric already, gets
// none.
std::vector<std::vector<platform::CommandLine>> PlanRouteChanges(const std::vector<platform::NetInterface>& interfaces,
                                                                 const std::vector<platform::Ipv4Route>& routes);

}  // namespace NetworkUtil
