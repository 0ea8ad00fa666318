// The kit's API object on the driver model: connector indexes remembered in
// the key store across a restart, index conflicts, a monitor connected again,
// the monitor limit of each driver, enumeration and notifications.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "capture/vdkit/ALApiHighLevel.h"
#include "capture/vdkit/ALUtil.h"
#include "core/string_util.h"
#include "platform/key_store.h"
#include "platform/vdd_model.h"
#include "test_support.h"
#include "vdkit_test_support.h"

namespace {

using platform::VddDriver;
using platform::VddModel;
using vdkit_test::MonitorJournal;
using vdkit_test::RecordingMonitor;

const wchar_t kHookPath[] = L"\\\\.\\v3DDKHookCtrlextension";
const wchar_t kIddPath[] = L"\\\\.\\v3DDKIndirectCtrlextension";

// The kit's failure lines are printed.
class KitApi : public vdkit_test::PrivateModelTest {
 protected:
  void SetUp() override {
    PrivateModelTest::SetUp();
    DebugLevelAL = AL_LEVEL_ERROR;
  }
  void TearDown() override { DebugLevelAL = 0; }

  RecordingMonitor* Monitor(const std::wstring& identity) {
    auto& journal = journals_[identity];
    if (!journal) journal = std::make_shared<MonitorJournal>();
    return new RecordingMonitor(journal, identity);
  }
  std::shared_ptr<MonitorJournal> Journal(const std::wstring& identity) { return journals_[identity]; }

  // Connector index of every monitor the API serves, by identity.
  static std::map<std::wstring, int32_t> Assignments(ALApiHighLevel& api) {
    std::map<std::wstring, int32_t> out;
    for (uint32_t i = 0;; ++i) {
      int32_t connector = -1;
      Iv3DDKApiDisplayMonitorInstance* instance =
          api.DisplayMonitorAssignmentEnumerate(i, &connector, nullptr, nullptr);
      if (!instance) break;
      out[instance->MonitorIdentityGet()] = connector;
    }
    return out;
  }
  static uint32_t Stored(const std::wstring& identity) {
    uint32_t value = 99;
    platform::KeyStore().GetNumber(WideToUtf8(std::wstring(kALMonitorAssignmentKey) + L"\\" + identity),
                                   "MonitorAssignment", &value);
    return value;
  }
  static size_t PluggedCount(VddDriver driver) { return VddModel::Instance().Monitors(driver).size(); }

  std::map<std::wstring, std::shared_ptr<MonitorJournal>> journals_;
};

TEST_F(KitApi, ConnectorIndexesSurviveARestart) {
  {
    ALApiHighLevel api;
    ASSERT_TRUE(api.Initialize(kIddPath, AL_API_TYPE_IDDCX));
    ASSERT_TRUE(api.DisplayMonitorConnect(Monitor(L"{A}"), true));
    ASSERT_TRUE(api.DisplayMonitorConnect(Monitor(L"{B}"), true));
    EXPECT_EQ(Assignments(api), (std::map<std::wstring, int32_t>{{L"{A}", 0}, {L"{B}", 1}}));
    EXPECT_EQ(Stored(L"{A}"), 0u);
    EXPECT_EQ(Stored(L"{B}"), 1u);
    EXPECT_EQ(PluggedCount(VddDriver::kIndirect), 2u);
    api.Terminate(AL_EXIT_UNPLUG);
    EXPECT_EQ(PluggedCount(VddDriver::kIndirect), 0u);
    EXPECT_TRUE(Journal(L"{A}")->WaitFor("deleted"));
  }
  // A second object (a restarted program) reads the indexes back: B comes
  // first now and still gets 1.
  ALApiHighLevel api;
  ASSERT_TRUE(api.Initialize(kIddPath, AL_API_TYPE_IDDCX));
  ASSERT_TRUE(api.DisplayMonitorConnect(Monitor(L"{B}"), true));
  ASSERT_TRUE(api.DisplayMonitorConnect(Monitor(L"{A}"), true));
  EXPECT_EQ(Assignments(api), (std::map<std::wstring, int32_t>{{L"{A}", 0}, {L"{B}", 1}}));

  // A stored index that is busy gives way to the lowest free one, which is
  // then remembered.
  ASSERT_TRUE(platform::KeyStore().SetNumber(WideToUtf8(std::wstring(kALMonitorAssignmentKey) + L"\\{C}"),
                                             "MonitorAssignment", 1) == 0);
  ASSERT_TRUE(api.DisplayMonitorConnect(Monitor(L"{C}"), true));
  EXPECT_EQ(Assignments(api)[L"{C}"], 2);
  EXPECT_EQ(Stored(L"{C}"), 2u);
  api.Terminate(AL_EXIT_UNPLUG);
}

TEST_F(KitApi, ASecondConnectionOfOneIdentity) {
  testsupport::LogCapture log;
  ALApiHighLevel api;
  ASSERT_TRUE(api.Initialize(kIddPath, AL_API_TYPE_IDDCX));
  ASSERT_TRUE(api.DisplayMonitorConnect(Monitor(L"{A}"), true));
  ASSERT_TRUE(Journal(L"{A}")->WaitFor("frame"));
  auto first = Journal(L"{A}");

  // Refused while the first is there; the new instance stays the caller's.
  journals_.erase(L"{A}");
  std::unique_ptr<RecordingMonitor> refused(Monitor(L"{A}"));
  EXPECT_FALSE(api.DisplayMonitorConnect(refused.get(), true));
  EXPECT_TRUE(log.Contains("ALApiHighLevel::DisplayMonitorConnect failed! Existing instance found"));
  refused.reset();

  // Taken over: the first thread ends leaving the monitor plugged, the new
  // one reuses its connector, and the monitor is no longer held as left over.
  journals_.erase(L"{A}");
  ASSERT_TRUE(api.DisplayMonitorConnect(Monitor(L"{A}"), false));
  EXPECT_TRUE(first->WaitFor("deleted"));
  EXPECT_EQ(Assignments(api), (std::map<std::wstring, int32_t>{{L"{A}", 0}}));
  EXPECT_TRUE(api.PersistedMonitors().empty());
  EXPECT_EQ(PluggedCount(VddDriver::kIndirect), 1u);
  ASSERT_TRUE(Journal(L"{A}")->WaitFor("frame"));

  // A monitor ended with mode 1 is remembered as left plugged.
  Iv3DDKApiDisplayMonitorInstance* current = api.DisplayMonitorAssignmentEnumerate(0, nullptr, nullptr, nullptr);
  api.DisplayMonitorDisconnect(current, AL_EXIT_KEEP);
  EXPECT_EQ(api.PersistedMonitors(), (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
  EXPECT_EQ(PluggedCount(VddDriver::kIndirect), 1u);
  api.MonitorUnplugMissingUponPowerResume();
  EXPECT_TRUE(api.PersistedMonitors().empty());
  EXPECT_EQ(PluggedCount(VddDriver::kIndirect), 0u);

  // An instance with no thread changes nothing.
  log.Clear();
  RecordingMonitor stranger(std::make_shared<MonitorJournal>(), L"{X}");
  api.DisplayMonitorDisconnect(&stranger, AL_EXIT_UNPLUG);
  EXPECT_TRUE(log.Contains("ALListThreadsFrameBuffer::TerminateByDeviceHandle failed! Thread not found..."));
  api.Terminate(AL_EXIT_UNPLUG);
}

TEST_F(KitApi, EachDriverOffersItsNumberOfMonitors) {
  const struct {
    const wchar_t* path;
    int32_t type;
    VddDriver driver;
    uint32_t monitors;  // without a MonitorCount value
  } cases[] = {
      {kHookPath, AL_API_TYPE_HOOK, VddDriver::kHook, 3},
      {kIddPath, AL_API_TYPE_IDDCX, VddDriver::kIndirect, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    testsupport::LogCapture log;
    ALApiHighLevel api;
    ASSERT_TRUE(api.Initialize(c.path, c.type));
    EXPECT_FALSE(api.Initialize(c.path, c.type)) << "a second initialisation finds the device open";
    for (uint32_t i = 0; i < c.monitors; ++i) {
      ASSERT_TRUE(api.DisplayMonitorConnect(Monitor(L"{M" + std::to_wstring(i) + L"}"), true)) << i;
    }
    std::unique_ptr<RecordingMonitor> extra(Monitor(L"{extra}"));
    EXPECT_FALSE(api.DisplayMonitorConnect(extra.get(), true));
    EXPECT_TRUE(log.Contains("ALApiHighLevel::DisplayMonitorConnect failed! MenuSettings.AdapterConnectorIndex (" +
                             std::to_string(c.monitors) + ") >= 3"));
    EXPECT_EQ(PluggedCount(c.driver), c.monitors);
    api.Terminate(AL_EXIT_UNPLUG);
    EXPECT_EQ(PluggedCount(c.driver), 0u);
  }
}

TEST_F(KitApi, NotificationsAndPluggedMonitors) {
  ALApiHighLevel api;
  bool removal = true, started = true;
  platform::VddBroadcast broadcast;
  ASSERT_TRUE(api.Initialize(kIddPath, AL_API_TYPE_IDDCX));
  EXPECT_TRUE(api.OnPnPNotification(0x8007, &broadcast, &removal, &started));
  EXPECT_FALSE(removal);
  EXPECT_FALSE(started);
  EXPECT_FALSE(api.OnPnPNotification(0x8000, nullptr, &removal, &started));
  broadcast.deviceType = platform::kVddBroadcastInterface;
  EXPECT_TRUE(api.OnPnPNotification(0x8000, &broadcast, &removal, &started));
  EXPECT_TRUE(started) << "the model's driver runs";
  EXPECT_FALSE(api.IsLegacyDriverInitializationNeeded());

  ASSERT_TRUE(api.DisplayMonitorConnect(Monitor(L"{A}"), true));
  uint32_t connector = 99, monitorId = 0;
  uint64_t adapter = 0;
  ASSERT_TRUE(api.DisplayMonitorPluggedEnumerate(0, &connector, &monitorId, &adapter));
  EXPECT_EQ(connector, 0u);
  EXPECT_EQ(monitorId, 18193u);
  EXPECT_FALSE(api.DisplayMonitorPluggedEnumerate(1, &connector, &monitorId, &adapter));
  api.Terminate(AL_EXIT_UNPLUG);

  ALApiHighLevel hook;
  ASSERT_TRUE(hook.Initialize(kHookPath, AL_API_TYPE_HOOK));
  EXPECT_FALSE(hook.OnPnPNotification(0x8000, &broadcast, &removal, &started)) << "hook driver: unsupported";
  EXPECT_FALSE(hook.IsLegacyDriverInitializationNeeded()) << "the model's hook adapter 0 is active";
  EXPECT_FALSE(hook.DisplayMonitorPluggedEnumerate(0, &connector, &monitorId, &adapter));
  hook.Terminate(AL_EXIT_UNPLUG);
}

// Hears the kit's device notifications as a window of the program would.
class DeviceListener final : public platform::VddNotificationRecipient {
 public:
  struct Heard {
    uint32_t type;
    uint32_t deviceType;
    std::wstring name;
    bool operator==(const Heard& o) const { return type == o.type && deviceType == o.deviceType && name == o.name; }
  };
  void OnDeviceChange(uint32_t type, const platform::VddBroadcast& data) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      heard_.push_back({type, data.deviceType, data.interfaceName});
    }
    changed_.notify_all();
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return heard_.size() >= count; });
  }
  std::vector<Heard> heard() {
    std::lock_guard<std::mutex> guard(lock_);
    return heard_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Heard> heard_;
};

TEST_F(KitApi, PlugAndUnplugAnnounceTheMonitorToTheListener) {
  const std::wstring monitor = L"\\\\?\\DISPLAY#VIRTUAL-IDD-0#{017f0ac2-a4de-4694-abad-acc3e0a159d3}";
  DeviceListener listener;
  {
    ALApiHighLevel api;
    ASSERT_TRUE(api.PnPNotificationSubscribe(&listener, true));
    ASSERT_TRUE(api.Initialize(kIddPath, AL_API_TYPE_IDDCX));
    ASSERT_TRUE(api.DisplayMonitorConnect(Monitor(L"{A}"), true));
    ASSERT_TRUE(listener.WaitFor(1)) << "the plug was not announced";
    // Handed to the API, the arrival tells that the driver runs.
    platform::VddBroadcast arrival;
    arrival.deviceType = listener.heard()[0].deviceType;
    arrival.interfaceName = listener.heard()[0].name;
    bool removal = true, started = false;
    EXPECT_TRUE(api.OnPnPNotification(listener.heard()[0].type, &arrival, &removal, &started));
    EXPECT_TRUE(started);
    EXPECT_FALSE(removal);
    api.Terminate(AL_EXIT_UNPLUG);
    ASSERT_TRUE(listener.WaitFor(2)) << "the unplug was not announced";
  }
  const std::vector<DeviceListener::Heard> expected = {
      {platform::kVddDeviceArrival, platform::kVddBroadcastInterface, monitor},
      {platform::kVddDeviceRemoveComplete, platform::kVddBroadcastInterface, monitor},
  };
  EXPECT_TRUE(listener.heard() == expected);

  // The first API took its registrations with it: another client's monitor
  // reaches that client's listener alone. Broadcasts reach the registrations
  // in the order they were made, so once the second listener heard both,
  // the first would have too.
  DeviceListener second;
  ALApiHighLevel api;
  ASSERT_TRUE(api.PnPNotificationSubscribe(&second, true));
  ASSERT_TRUE(api.Initialize(kIddPath, AL_API_TYPE_IDDCX));
  ASSERT_TRUE(api.DisplayMonitorConnect(Monitor(L"{B}"), true));
  api.Terminate(AL_EXIT_UNPLUG);
  ASSERT_TRUE(second.WaitFor(2));
  EXPECT_TRUE(second.heard() == expected);
  EXPECT_EQ(listener.heard().size(), 2u);
}

}  // namespace
