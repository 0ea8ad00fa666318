/*
 * Tests NetworkUtil::PlanRouteChanges, which reads an interface table and an IPv4 route table and
 * returns one command sequence per qualifying link. Each sequence adds the link's default route
 * again with a new metric and then deletes the old one, with both commands running "ip route"
 * through pkexec. Table-driven cases cover which links qualify, and a separate test rejects
 * gateway strings that are not plain dotted IPv4. RecordingLauncher stands in for process
 * starting, so SetAllRNDISMetricLow can be checked without running anything. A root-only test then
 * runs the planned commands on veth links inside a private network namespace and reads back the
 * kernel's table.
 */
#include "core/NetworkUtil.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/string_util.h"
#include "test_support.h"

namespace {

using platform::CommandLine;

// Records every sequence it is given instead of running it. The mutex lets the launcher be called
// from any thread, and started() returns a copy taken under the lock.
class RecordingLauncher : public platform::ProcessLauncher {
 public:
  bool StartSequence(const std::vector<CommandLine>& commands) override {
    std::lock_guard<std::mutex> lock(mutex_);
    started_.push_back(commands);
    return true;
  }
  std::vector<std::vector<CommandLine>> started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<CommandLine>> started_;
};

// Builds a table entry with at most one IPv4 address, always with a /24 mask. Passing a null ip
// gives a link with no address at all.
platform::NetInterface Link(const std::string& name, unsigned index, const std::string& driver, bool running,
                            const char* ip) {
  platform::NetInterface link;
  link.name = name;
  link.index = index;
  link.driver = driver;
  link.running = running;
  if (ip != nullptr) link.ipv4.push_back({StringToIp(ip), StringToIp("255.255.255.0")});
  return link;
}

// Leaves the destination and prefix at their defaults, which these tests treat as a default route.
// The subnet route in the first test differs from it only by its destination and prefix.
platform::Ipv4Route DefaultRoute(unsigned index, const std::string& gateway, uint32_t metric) {
  platform::Ipv4Route route;
  route.interface_index = index;
  route.gateway = gateway;
  route.metric = metric;
  return route;
}

// The exact argv a planned step must have, with the metric given as text.
CommandLine Command(const char* verb, const std::string& gateway, const std::string& device, const char* metric) {
  return {"pkexec", "ip", "route", verb, "default", "via", gateway, "dev", device, "metric", metric};
}

TEST(NetworkUtil, RouteChangesForInterfaceTables) {
  // A non-default /24 route on link 17 with no gateway. On its own, as in "no gateway", it yields
  // no plan.
  platform::Ipv4Route subnet = DefaultRoute(17, "", 0);
  subnet.destination = StringToIp("192.168.203.0");
  subnet.prefix_length = 24;
  const struct {
    const char* what;
    std::vector<platform::NetInterface> interfaces;
    std::vector<platform::Ipv4Route> routes;
    std::vector<std::vector<CommandLine>> expected;
  } kCases[] = {
      {"receiver link gets the least preferred metric",
       {Link("usb0", 17, "rndis_host", true, "192.168.203.2")},
       {subnet, DefaultRoute(17, "192.168.203.1", 100)},
       {{Command("add", "192.168.203.1", "usb0", "9999"), Command("del", "192.168.203.1", "usb0", "100")}}},
      {"phone link gets metric 10",
       {Link("usb1", 5, "rndis_host", true, "192.168.42.20")},
       {DefaultRoute(5, "192.168.42.129", 0)},
       {{Command("add", "192.168.42.129", "usb1", "10"), Command("del", "192.168.42.129", "usb1", "0")}}},
      {"every qualifying link in table order, others left alone",
       {Link("eth0", 2, "e1000e", true, "10.0.0.5"), Link("usb1", 5, "rndis_host", true, "192.168.42.20"),
        Link("usb0", 17, "rndis_host", true, "192.168.203.2")},
       {DefaultRoute(2, "10.0.0.1", 100), DefaultRoute(17, "192.168.203.1", 700),
        DefaultRoute(5, "192.168.42.129", 600)},
       {{Command("add", "192.168.42.129", "usb1", "10"), Command("del", "192.168.42.129", "usb1", "600")},
        {Command("add", "192.168.203.1", "usb0", "9999"), Command("del", "192.168.203.1", "usb0", "700")}}},
      {"no RNDIS link", {Link("eth0", 2, "e1000e", true, "10.0.0.5")}, {DefaultRoute(2, "10.0.0.1", 100)}, {}},
      {"cdc_ether is not RNDIS",
       {Link("usb0", 17, "cdc_ether", true, "192.168.203.2")},
       {DefaultRoute(17, "192.168.203.1", 100)},
       {}},
      {"link down",
       {Link("usb0", 17, "rndis_host", false, "192.168.203.2")},
       {DefaultRoute(17, "192.168.203.1", 100)},
       {}},
      {"no address", {Link("usb0", 17, "rndis_host", true, nullptr)}, {DefaultRoute(17, "192.168.203.1", 100)}, {}},
      {"no gateway", {Link("usb0", 17, "rndis_host", true, "192.168.203.2")}, {subnet}, {}},
      {"default route of another interface",
       {Link("usb0", 17, "rndis_host", true, "192.168.203.2")},
       {DefaultRoute(18, "192.168.203.1", 100)},
       {}},
      {"metric already set",
       {Link("usb0", 17, "rndis_host", true, "192.168.203.2")},
       {DefaultRoute(17, "192.168.203.1", 9999)},
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NetworkUtil::PlanRouteChanges(c.interfaces, c.routes), c.expected);
  }
}

TEST(NetworkUtil, NothingRunsForAGatewayThatIsNotAnIpv4Address) {
  const std::vector<platform::NetInterface> link = {Link("usb0", 17, "rndis_host", true, "192.168.203.2")};
  // Each of these strings would otherwise land in the command line as the "via" argument. Anything
  // that is not four decimal octets, each 0 to 255 with no extra characters, must give an empty
  // plan.
  for (const char* gateway :
       {"192.168.203.1; reboot", "fe80::1", "192.168.203", "192.168.203.256", " 192.168.203.1", "-h", "0x7f.1.1.1"}) {
    SCOPED_TRACE(gateway);
    EXPECT_TRUE(NetworkUtil::PlanRouteChanges(link, {DefaultRoute(17, gateway, 100)}).empty());
  }
}

TEST(NetworkUtil, ThisMachineHasNoRndisLinkSoNothingStarts) {
  RecordingLauncher launcher;
  // Depends on the machine running the tests having no RNDIS link. True is expected even though
  // nothing was started.
  EXPECT_TRUE(NetworkUtil::SetAllRNDISMetricLow(launcher));
  EXPECT_TRUE(launcher.started().empty());
}

// Runs the route commands for real, as root, inside a network namespace that
// only this test's thread lives in. The links are veth pairs standing in for
// USB links, marked as RNDIS in the interface table.
TEST(NetworkUtil, RealRouteCommandsInANetworkNamespace) {
  // Creating a network namespace needs root. Without it the test is reported as skipped, not
  // failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  std::string skipped;
  // unshare(CLONE_NEWNET) moves only the calling thread into the new namespace, so a separate
  // thread keeps the test runner's own networking untouched. The ip processes started from this
  // thread inherit the namespace. The skip reason is stored and reported after join, because
  // GTEST_SKIP and ASSERT inside the lambda only return from the lambda.
  std::thread worker([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      skipped = "unshare(CLONE_NEWNET) failed";
      return;
    }
    auto ip = [](std::vector<std::string> args) {
      args.insert(args.begin(), "ip");
      const testsupport::ProcessResult result = testsupport::RunProcess(args);
      EXPECT_EQ(result.exit_code, 0) << result.err;
    };
    const struct {
      const char* name;
      const char* cidr;
      const char* gateway;
    } kLinks[] = {{"rcv0", "192.168.203.2/24", "192.168.203.1"},
                  {"phone0", "192.168.42.20/24", "192.168.42.129"},
                  {"lan0", "10.9.0.5/24", "10.9.0.1"}};
    // The three links start with metrics 100, 200 and 300 (rcv0, phone0, lan0).
    int metric = 100;
    for (const auto& link : kLinks) {
      // Each veth needs its peer brought up as well, or the link does not count as running and the
      // kernel refuses the gateway route.
      const std::string peer = std::string(link.name) + "p";
      ip({"link", "add", link.name, "type", "veth", "peer", "name", peer});
      ip({"addr", "add", link.cidr, "dev", link.name});
      ip({"link", "set", peer, "up"});
      ip({"link", "set", link.name, "up"});
      ip({"route", "add", "default", "via", link.gateway, "dev", link.name, "metric", std::to_string(metric)});
      metric += 100;
    }

    std::vector<platform::NetInterface> interfaces;
    std::vector<platform::Ipv4Route> routes;
    ASSERT_TRUE(platform::ListNetInterfaces(&interfaces));
    ASSERT_TRUE(platform::ListIpv4Routes(&routes));
    // veth links report their own driver, so two of them are relabelled as RNDIS for the planner.
    // lan0 keeps its driver, which is why exactly two plans are expected.
    for (platform::NetInterface& link : interfaces) {
      if (link.name == "rcv0" || link.name == "phone0") link.driver = NetworkUtil::kRndisDriver;
    }
    const auto plans = NetworkUtil::PlanRouteChanges(interfaces, routes);
    ASSERT_EQ(plans.size(), 2u);

    // Already root here: the commands run without their elevation helper.
    platform::SpawnLauncher launcher;
    // The plan is copied by value so that stripping "pkexec" does not change plans. The process is
    // already root, so the elevation step is not needed.
    for (std::vector<CommandLine> plan : plans) {
      for (CommandLine& command : plan) {
        ASSERT_EQ(command.front(), "pkexec");
        command.erase(command.begin());
      }
      EXPECT_TRUE(launcher.StartSequence(plan));
    }
    // The route table is read only after the launcher reports idle, so that both sequences have
    // finished first.
    launcher.WaitIdle();

    const testsupport::ProcessResult shown = testsupport::RunProcess({"ip", "-4", "route", "show", "default"});
    // The table lists the defaults in metric order: phone0 moved from 200 to 10, rcv0 moved from
    // 100 to 9999, and lan0 kept its 300.
    EXPECT_EQ(shown.out,
              "default via 192.168.42.129 dev phone0 metric 10 \n"
              "default via 10.9.0.1 dev lan0 metric 300 \n"
              "default via 192.168.203.1 dev rcv0 metric 9999 \n")
        << shown.err;
  });
  worker.join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
