/*
 * Tests the OvScreenService singleton: its instance-name rule, its behaviour when no bus daemon
 * can be reached, and an end-to-end browse, connect, display and disconnect against fake mDNS and
 * receiver peers. Each test gets the service through GetInstance and ends with DestroyInstance, so
 * the next test starts from a fresh instance. The bus to browse on is picked through
 * DBUS_SYSTEM_BUS_ADDRESS, which is set before the service is created.
 */
#include "OvScreen/OvScreenService.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "screen_peer.h"

namespace {

using namespace std::chrono_literals;
using screentest::ScreenPeer;

TEST(OvScreenService, InstanceNameRule) {
  // Going by the cases, the name is "TovanaScreen-" plus the last three characters of the id. The
  // id is the adapter with its braces removed, or the uuid when one is given. An empty adapter
  // with the two-character uuid "ab" makes no name.
  struct Case {
    std::string adapter, uuid;
    bool made;
    std::string name, id;
  } cases[] = {
      {"{2F1A3C4D-0000-1111-2222-333344445555}", "", true, "TovanaScreen-555", "2F1A3C4D-0000-1111-2222-333344445555"},
      {"eth0", "", true, "TovanaScreen-th0", "eth0"},
      {"lo", "0f8e2a9c-1b3d-4e5f-8a7b-6c5d4e3f2a1b", true, "TovanaScreen-a1b", "0f8e2a9c-1b3d-4e5f-8a7b-6c5d4e3f2a1b"},
      {"", "ab", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string name, id;
    EXPECT_EQ(OvScreenService::MakeInstanceName(c.adapter, c.uuid, &name, &id), c.made) << c.adapter;
    EXPECT_EQ(name, c.name) << c.adapter;
    EXPECT_EQ(id, c.id) << c.adapter;
  }
  OvScreenService* service = OvScreenService::GetInstance();
  EXPECT_EQ(service->InstanceName().rfind("TovanaScreen-", 0), 0u);
  // 13 characters of prefix plus a three-character suffix give 16.
  EXPECT_EQ(service->InstanceName().size(), 16u);
  OvScreenService::DestroyInstance();
}

// Without a browse result nothing connects, and without a client every
// forwarder answers -1.
TEST(OvScreenService, NothingFoundConnectsNothing) {
  testsupport::TempDir dir;
  // A socket path inside the empty temp dir, so no system bus is there to connect to.
  std::string bus = "unix:path=" + dir.File("no-bus");
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
  OvScreenService* service = OvScreenService::GetInstance();
  EXPECT_FALSE(service->StartBrowsing()) << "no daemon, no browse";
  EXPECT_EQ(service->ConnectToDevice("TV"), -1);
  EXPECT_EQ(service->ConnectToDevice(""), -1);
  EXPECT_EQ(service->Display(), -1);
  EXPECT_EQ(service->Play(2, L"http://x/y"), -1);
  EXPECT_FALSE(service->IsStreaming());
  OvScreenService::DestroyInstance();
}

// End to end: a receiver published by DNS-SD in a network namespace of its
// own is found by the service's browse and connected by its exact name.
TEST(OvScreenService, BrowsedReceiverIsConnectedByName) {
  ScreenPeer receiver;
  ASSERT_TRUE(receiver.Start());
  testsupport::TempDir dir;
  testsupport::PeerProcess mdns;
  // The mDNS peer runs in a network namespace of its own and gets a long start-up limit; its TXT
  // words ride along as trailing arguments.
  ASSERT_TRUE(
      mdns.Start({"python3", testsupport::PeersDir() + "/mdns_peer.py", "--dir", dir.path(), "--name", "Living Room",
                  "--type", "_ovscreen._tcp", "--port", std::to_string(receiver.port()), "--host", "screenrx.local",
                  "--address", ScreenPeer::kAddress, "srcvers=20151018", "deviceid=AA:BB:CC:DD:EE:FF", "deviceOS=tvos"},
                 "READY", 240s))
      << "the mDNS peer did not start";
  // The ready line carries the bus address of the peer's daemon after its first space; it must be
  // in the environment before GetInstance creates the service.
  std::string bus = mdns.ready_line().substr(mdns.ready_line().find(' ') + 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);

  OvScreenService* service = OvScreenService::GetInstance();
  // The listeners are installed before browsing and connecting so the "started" event from Display
  // is recorded.
  DisplayListenerList listeners;
  screentest::DisplayEvents events;
  listeners.Add(&events);
  service->SetDisplayListeners(&listeners);
  ASSERT_TRUE(service->StartBrowsing());
  auto deadline = std::chrono::steady_clock::now() + 60s;
  bool resolved = false;
  // Polls every 100 ms for up to 60 s until some listed record has a nonzero address, which means
  // it has been resolved and not only seen.
  while (!resolved && std::chrono::steady_clock::now() < deadline) {
    for (const ServiceRecord& record : service->GetServiceList()) resolved |= record.m_address != 0;
    if (!resolved) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(resolved) << "the browse did not resolve the receiver";

  // The browsed name is "Living Room"; a case-changed name must not match.
  EXPECT_EQ(service->ConnectToDevice("living room"), -1) << "names compare exactly";
  EXPECT_EQ(service->ConnectToDevice(""), -1);
  ASSERT_EQ(service->ConnectToDevice("Living Room"), 0);
  // The first request after connecting is the connect call, which carries no id.
  EXPECT_EQ(receiver.Next().canonical, R"({"jsonrpc":"2.0","method":"connect"})");
  ServiceRecord device = service->GetScreenTX()->GetDevice();
  EXPECT_EQ(device.m_port, receiver.port());
  EXPECT_EQ(device.m_txt["deviceOS"], "tvos");
  EXPECT_EQ(device.m_secondAddress, "127.0.0.1") << "the local address is the one on the route to the receiver";
  EXPECT_EQ(service->GetStreamSecrets().key.size(), 32u);

  // The MJPEG display goes through the service's forwarder.
  ASSERT_EQ(service->Display(), 0);
  // The display URL points at the transmitter's own HTTP server on its chosen port.
  EXPECT_EQ(receiver.Next().json["params"]["url"].asString(),
            "http://127.0.0.1:" + service->GetScreenTX()->HttpPort() + "/mJpeg");
  EXPECT_TRUE(events.log.WaitFor("started"));
  EXPECT_TRUE(service->IsStreaming());

  // The service's end says goodbye to the receiver.
  OvScreenService::DestroyInstance();
  // NextOf skips heartbeats and any other requests that arrive before the disconnect.
  EXPECT_EQ(receiver.NextOf("disconnect").body, ScreenTX::kDisconnectText);
}

}  // namespace
