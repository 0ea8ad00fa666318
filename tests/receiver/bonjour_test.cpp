/*
 * Tests BonjourImp's service browsing in two ways: against a real mDNS peer, and by feeding its
 * handler directly. The MdnsPeer fixture starts a Python peer that publishes one service, then
 * points DBUS_SYSTEM_BUS_ADDRESS at the bus address taken from the peer's ready line, before any
 * BonjourImp is made. The browse callback is a plain function, so every event lands in the global
 * g_seen under its mutex, and tests block on its condition variable through WaitForEvent.
 * ResetSeen must run first because g_seen outlives each test; event 0 is a resolved instance and 1
 * a removed one.
 */
#include "receiver/BonjourImp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;

// What the user callback saw; the callback is a plain function pointer.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  // Callbacks are appended in arrival order, so a wait finds the first event of a kind even if
  // later ones followed it.
  std::vector<std::pair<int, ServiceRecord>> events;  // (event, record copy)
  // Holds the user data of the latest callback only; ResetSeen leaves it unchanged.
  int user_data = 0;
} g_seen;

// Stores a copy of the record, so the test can read it after the callback returns, then wakes all
// waiters.
void Record(int user_data, int event, ServiceRecord* record) {
  std::lock_guard<std::mutex> lock(g_seen.mutex);
  g_seen.user_data = user_data;
  g_seen.events.emplace_back(event, *record);
  g_seen.changed.notify_all();
}

// On every wake-up the predicate scans all recorded events and copies the first one with the
// wanted number into out. The function returns false only if no such event arrives within timeout,
// which defaults to 20 s.
bool WaitForEvent(int event, ServiceRecord* out, std::chrono::seconds timeout = 20s) {
  std::unique_lock<std::mutex> lock(g_seen.mutex);
  return g_seen.changed.wait_for(lock, timeout, [&] {
    for (const auto& e : g_seen.events) {
      // The comma operator assigns out and then makes the predicate yield true.
      if (e.first == event) return (*out = e.second), true;
    }
    return false;
  });
}

void ResetSeen() {
  std::lock_guard<std::mutex> lock(g_seen.mutex);
  g_seen.events.clear();
}

// The same address the peer is given with --address, as the host-order number that the records
// carry.
constexpr uint32_t kPublishedAddress = 0x7F000005;  // 127.0.0.5

class MdnsPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSeen();
    // Waits up to 240 s for the peer to print READY. The trailing items are TXT entries, and flag
    // is a key without a value.
    ASSERT_TRUE(peer_.Start({"python3", testsupport::PeersDir() + "/mdns_peer.py", "--dir", dir_.path(), "--name",
                             "Room TV \xC3\xA9", "--type", "_ovscreen._tcp", "--port", "5555", "--host", "tvhost.local",
                             "--address", "127.0.0.5", "fw=1.2", "k1=v1", "flag"},
                            "READY", 240s))
        << "the mDNS peer did not start";
    // Everything after the first space of the ready line is taken as the bus address.
    std::string bus = peer_.ready_line().substr(peer_.ready_line().find(' ') + 1);
    // Overwrites any bus address already in the environment, so the wrapper talks only to the
    // peer's bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
  }

  testsupport::TempDir dir_;
  testsupport::PeerProcess peer_;
};

}  // namespace

// A published instance is found and resolved with address, port and TXT
// items; withdrawing it removes the record with a log line.
TEST_F(MdnsPeer, StartBrowseResolvesAndLosesAnInstance) {
  BonjourImp bonjour;
  ASSERT_TRUE(bonjour.Init());
  testsupport::LogCapture log;
  ASSERT_TRUE(bonjour.StartBrowse("_ovscreen._tcp", &Record, 7));

  ServiceRecord resolved;
  // Event 0 is the resolve event, and the user data 7 given to StartBrowse must come back with it.
  ASSERT_TRUE(WaitForEvent(0, &resolved)) << "no resolve event";
  EXPECT_EQ(g_seen.user_data, 7);
  EXPECT_EQ(resolved.m_name, "Room TV \xC3\xA9");
  EXPECT_EQ(resolved.m_address, kPublishedAddress);
  EXPECT_EQ(resolved.m_port, 5555);
  EXPECT_NE(resolved.m_interface, 0u);
  EXPECT_TRUE(resolved.m_hostname.empty());
  // A key alone has an empty value.
  std::map<std::string, std::string> want_txt{{"fw", "1.2"}, {"k1", "v1"}, {"flag", ""}};
  EXPECT_EQ(resolved.m_txt, want_txt);
  auto list = bonjour.GetServiceList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].m_address, kPublishedAddress);

  // The peer withdraws its service when told so on its input. That must bring event 1 and empty
  // the list.
  ASSERT_TRUE(peer_.Send("unpublish\n"));
  ServiceRecord gone;
  ASSERT_TRUE(WaitForEvent(1, &gone)) << "no removal event";
  EXPECT_EQ(gone.m_name, "Room TV \xC3\xA9");
  EXPECT_TRUE(bonjour.GetServiceList().empty());
  EXPECT_TRUE(log.Contains("[RX Unregistration]Room TV \xC3\xA9\r\n"));

  EXPECT_TRUE(bonjour.StopBrowse());
  EXPECT_FALSE(bonjour.StopBrowse()) << "a second stop has no browse to stop";
}

// The timed browse keeps what it found after it has stopped.
TEST_F(MdnsPeer, TimedBrowseFillsTheList) {
  BonjourImp bonjour;
  ASSERT_TRUE(bonjour.Init());
  // The list is read straight after Browse returns, with no further waiting.
  ASSERT_TRUE(bonjour.Browse(nullptr, 3000));
  auto list = bonjour.GetServiceList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].m_name, "Room TV \xC3\xA9");
  EXPECT_EQ(list[0].m_address, kPublishedAddress);
  EXPECT_EQ(list[0].m_port, 5555);
  // Fails because the timed browse has already ended.
  EXPECT_FALSE(bonjour.StopBrowse());
}

// Without a daemon there is no browse handle: nothing starts and the timed
// browse does not wait.
TEST(BonjourImp, NoDaemon) {
  testsupport::TempDir dir;
  // A socket path inside an empty temporary directory, so no bus answers.
  std::string bus = "unix:path=" + dir.File("no-bus");
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
  BonjourImp bonjour;
  EXPECT_FALSE(bonjour.Init());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(bonjour.Browse(nullptr, 60000));
  // Ten seconds is far below the 60000 limit passed to Browse, so a browse that waited out its
  // limit fails this check.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the browse waited without a handle";
  EXPECT_FALSE(bonjour.StartBrowse("_ovscreen._tcp", &Record, 1));
  EXPECT_FALSE(bonjour.StopBrowse());
}

// The event rules of the wrapper, fed straight into its handler.
TEST(BonjourImp, EventRules) {
  // Clears events left by earlier tests, because the last assertion checks that none arrive here.
  ResetSeen();
  BonjourImp bonjour;
  ASSERT_FALSE(bonjour.StartBrowse("_ovscreen._tcp", &Record, 3)) << "no handle without Init";
  testsupport::LogCapture log;
  BonjourImp::ResolveAnswer answer;
  answer.address_type = 4;
  answer.address = 0x0A000002;
  answer.port = 7000;
  answer.second_address = 0x0A000001;
  // The TXT data is a run of items, each preceded by its length byte: 3 bytes "a=x", 5 bytes
  // "a=xyz" and 1 byte "b".
  answer.txt = {3, 'a', '=', 'x', 5, 'a', '=', 'x', 'y', 'z', 1, 'b'};

  // A second appearance with the same interface and name adds nothing, while another interface
  // adds a record.
  bonjour.BrowserCallBack(BonjourImp::kEventAppeared, 2, "tv", nullptr);
  bonjour.BrowserCallBack(BonjourImp::kEventAppeared, 2, "tv", nullptr);
  bonjour.BrowserCallBack(BonjourImp::kEventAppeared, 3, "tv", nullptr);
  ASSERT_EQ(bonjour.GetServiceList().size(), 2u) << "one record per interface and name";

  // The three answers below are all expected to be ignored: a name that differs only in case, a
  // second address equal to the first, and address type 6.
  bonjour.BrowserCallBack(BonjourImp::kEventResolved, 2, "TV", &answer);  // names compare exactly
  BonjourImp::ResolveAnswer same = answer;
  same.second_address = same.address;
  bonjour.BrowserCallBack(BonjourImp::kEventResolved, 2, "tv", &same);
  BonjourImp::ResolveAnswer v6 = answer;
  v6.address_type = 6;
  bonjour.BrowserCallBack(BonjourImp::kEventResolved, 2, "tv", &v6);
  EXPECT_EQ(bonjour.GetServiceList()[0].m_address, 0u) << "ignored answers changed the record";

  bonjour.BrowserCallBack(BonjourImp::kEventResolved, 2, "tv", &answer);
  auto list = bonjour.GetServiceList();
  EXPECT_EQ(list[0].m_address, 0x0A000002u);
  EXPECT_EQ(list[0].m_port, 7000);
  EXPECT_EQ(list[0].m_secondAddress, "10.0.0.1");
  std::map<std::string, std::string> want_txt{{"a", "xyz"}, {"b", ""}};
  EXPECT_EQ(list[0].m_txt, want_txt) << "a later item with the same key replaces the earlier one";
  EXPECT_EQ(list[1].m_address, 0u);

  // Interface 9 has no record, so this removal is dropped silently.
  bonjour.BrowserCallBack(BonjourImp::kEventGone, 9, "tv", nullptr);
  EXPECT_TRUE(log.Lines().empty()) << "a lost instance without a record logs nothing";
  // Removing the interface-3 record leaves only the interface-2 one and logs the name.
  bonjour.BrowserCallBack(BonjourImp::kEventGone, 3, "tv", nullptr);
  ASSERT_EQ(bonjour.GetServiceList().size(), 1u);
  EXPECT_EQ(bonjour.GetServiceList()[0].m_interface, 2u);
  EXPECT_TRUE(log.Contains("[RX Unregistration]tv\r\n"));
  // StartBrowse failed earlier, so no user callback was set and nothing reached g_seen.
  std::lock_guard<std::mutex> lock(g_seen.mutex);
  EXPECT_TRUE(g_seen.events.empty()) << "no callback is set";
}
