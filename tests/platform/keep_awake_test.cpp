// Keep-awake and the sleep notice against logind as python3-dbusmock's
// template on a private system bus.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/keep_awake.h"
#include "platform/sleep_notice.h"
#include "private_system_bus.h"

namespace {

using testsupport::PrivateSystemBus;
constexpr auto kLimit = std::chrono::seconds(30);

// Runs the thread's main context until `done` holds or the limit passes.
bool RunUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<PrivateSystemBus::Inhibitor> Inhibitors(const PrivateSystemBus& bus) {
  std::vector<PrivateSystemBus::Inhibitor> list;
  EXPECT_TRUE(bus.ListInhibitors(&list)) << "logind's ListInhibitors failed";
  return list;
}

class KeepAwakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.Start()) << "dbus-daemon did not start";
    ASSERT_TRUE(bus_.StartLogind()) << "the logind mock did not start";
  }
  PrivateSystemBus bus_;
};

TEST_F(KeepAwakeTest, HoldsAnIdleAndSleepBlockUntilReleased) {
  platform::KeepAwake keep_awake;
  std::string detail;
  ASSERT_EQ(keep_awake.Acquire(&detail), platform::KeepAwake::Result::kHeld) << detail;
  EXPECT_EQ(keep_awake.Acquire(), platform::KeepAwake::Result::kHeld) << "a second request while held";
  auto list = Inhibitors(bus_);
  ASSERT_EQ(list.size(), 1u) << "one inhibitor for two requests";
  EXPECT_EQ(list[0].what, "idle:sleep");
  EXPECT_EQ(list[0].who, "Tovana");
  EXPECT_EQ(list[0].mode, "block");

  keep_awake.Release();
  EXPECT_FALSE(keep_awake.held());
  EXPECT_TRUE(RunUntil([&] { return Inhibitors(bus_).empty(); })) << "logind still lists the inhibitor";
}

TEST_F(KeepAwakeTest, WithdrawnWhenItsOwnerGoes) {
  {
    platform::KeepAwake keep_awake;
    ASSERT_EQ(keep_awake.Acquire(), platform::KeepAwake::Result::kHeld);
    ASSERT_EQ(Inhibitors(bus_).size(), 1u);
  }
  EXPECT_TRUE(RunUntil([&] { return Inhibitors(bus_).empty(); })) << "logind still lists the inhibitor";
}

TEST_F(KeepAwakeTest, PrepareForSleepReachesTheListener) {
  platform::SleepNotice notice;
  std::vector<bool> heard;
  std::string error;
  ASSERT_TRUE(notice.Start([&](bool going) { heard.push_back(going); }, &error)) << error;
  // GIO adds the bus match without waiting; a signal sent before the bus has
  // it would be lost, so send again until one arrives.
  EXPECT_TRUE(RunUntil([&] {
    if (heard.empty()) bus_.EmitPrepareForSleep(true);
    return !heard.empty();
  }));
  ASSERT_FALSE(heard.empty());
  EXPECT_TRUE(heard[0]) << "PrepareForSleep(true) heard as waking";

  heard.clear();
  ASSERT_TRUE(bus_.EmitPrepareForSleep(false));
  EXPECT_TRUE(RunUntil([&] { return !heard.empty(); }));
  ASSERT_FALSE(heard.empty());
  EXPECT_FALSE(heard[0]) << "PrepareForSleep(false) heard as going to sleep";
}

TEST_F(KeepAwakeTest, NothingReachesTheListenerAfterStop) {
  platform::SleepNotice notice;
  int heard = 0;
  ASSERT_TRUE(notice.Start([&](bool) { ++heard; }));
  ASSERT_TRUE(RunUntil([&] {
    if (heard == 0) bus_.EmitPrepareForSleep(true);
    return heard > 0;
  }));
  notice.Stop();
  heard = 0;
  // A second listener on the same bus hears the next signal; the stopped one
  // must not have heard it by then.
  platform::SleepNotice witness;
  bool witnessed = false;
  ASSERT_TRUE(witness.Start([&](bool) { witnessed = true; }));
  EXPECT_TRUE(RunUntil([&] {
    if (!witnessed) bus_.EmitPrepareForSleep(true);
    return witnessed;
  }));
  EXPECT_EQ(heard, 0) << "a stopped notice still called its listener";
}

// Without logind, or without any system bus, the request fails and says why.
TEST(KeepAwakeWithoutLogind, FailsWithAReason) {
  struct Case {
    const char* label;
    bool bus;
    platform::KeepAwake::Result expected;
  };
  const Case cases[] = {
      {"bus without logind", true, platform::KeepAwake::Result::kRefused},
      {"no bus at all", false, platform::KeepAwake::Result::kNoSystemBus},
  };
  for (const Case& c : cases) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.Start()) << c.label;
    testsupport::TempDir nowhere;
    if (!c.bus) setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + nowhere.File("none")).c_str(), 1);
    platform::KeepAwake keep_awake;
    std::string detail;
    EXPECT_EQ(keep_awake.Acquire(&detail), c.expected) << c.label;
    EXPECT_FALSE(keep_awake.held()) << c.label;
    EXPECT_FALSE(detail.empty()) << c.label << ": no reason given";
    platform::SleepNotice notice;
    EXPECT_EQ(notice.Start([](bool) {}), c.bus) << c.label;
  }
}

}  // namespace
