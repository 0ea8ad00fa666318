// The extension monitor: the driver chosen by the Windows version code, one
// virtual monitor with the product's seven modes, listeners told when the
// extension display can be used.
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/ExtensionKit.h"
#include "capture/vdkit/ALApiHighLevel.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "platform/byte_order.h"
#include "platform/key_store.h"
#include "platform/vdd_model.h"
#include "test_support.h"
#include "vdkit_test_support.h"

namespace {

using platform::VddDriver;
using platform::VddModel;

// Counts only ready calls; OnExtensionClosed is left empty, so the tests check nothing about
// closing.
class CountingListener : public IExtensionKitListener {
 public:
  void OnExtensionReady() override { ++ready; }
  void OnExtensionClosed() override {}
  int ready = 0;
};

// Sets the Windows version code for one test and puts the newest back.
class WindowsVersion {
 public:
  explicit WindowsVersion(const std::wstring& code) { Set(code); }
  // Runs at scope exit, so the code is set back to L"10" even when an ASSERT ends the test early.
  ~WindowsVersion() { Set(L"10"); }
  void Set(const std::wstring& code) { Preferences::GetInstance()->Set(false, kWindowsVersionSetting, code); }
};

class ExtensionKitTest : public vdkit_test::PrivateModelTest {
 protected:
  // Reads the shared VddModel singleton, so tests can see what Connect plugged and Uninitial
  // removed for one driver.
  static std::vector<platform::VddMonitorView> Plugged(VddDriver driver) {
    return VddModel::Instance().Monitors(driver);
  }
};

}  // namespace

// A freshly built kit and the singleton both start uninitialised, and GetInstance returns the same
// pointer on every call.
TEST(ExtensionKit, ANewKitIsNotInitialised) {
  ExtensionKit kit;
  EXPECT_FALSE(kit.IsInitialized());
  EXPECT_FALSE(ExtensionKit::GetInstance()->IsInitialized());
  EXPECT_EQ(ExtensionKit::GetInstance(), ExtensionKit::GetInstance());
}

// Duplicates are kept in insertion order, so calling every returned listener reaches first twice
// and second once.
TEST(ExtensionKit, AListenerAddedTwiceIsCalledTwice) {
  ExtensionKit kit;
  CountingListener first, second;
  kit.AddListener(&first);
  kit.AddListener(&second);
  kit.AddListener(&first);
  const auto listeners = kit.Listeners();
  ASSERT_EQ(listeners, (std::vector<IExtensionKitListener*>{&first, &second, &first}));
  for (auto* l : listeners) l->OnExtensionReady();
  EXPECT_EQ(first.ready, 2);
  EXPECT_EQ(second.ready, 1);
}

// Checks the description layout: the mode count as a little-endian word at byte 16, then one
// 16-byte record per mode from byte 20 (width, height, zero, refresh 60). With seven modes that is
// 20 + 7 × 16 = 132 bytes.
TEST(ExtensionKit, TheMonitorDescriptionHoldsSevenModes) {
  SampleDisplayInstance monitor;
  uint8_t* description = nullptr;
  uint32_t size = 0;
  // The EDID pointer is aimed at a known address and its size is set to 77, so the checks below
  // show that GetMonitorDescription writes neither.
  uint8_t* edid = reinterpret_cast<uint8_t*>(&size);  // left alone
  uint32_t edidSize = 77;
  ASSERT_TRUE(monitor.GetMonitorDescription(&description, &size, &edid, &edidSize));
  ASSERT_EQ(size, 132u);
  EXPECT_EQ(edidSize, 77u);
  EXPECT_EQ(edid, reinterpret_cast<uint8_t*>(&size));
  EXPECT_EQ(platform::LoadLE32(description + 16), 7u);
  const uint32_t modes[7][2] = {{1280, 720},  {1024, 768},  {1280, 800}, {1280, 1024},
                                {1600, 1200}, {1920, 1080}, {1920, 1200}};
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(platform::LoadLE32(description + 20 + 16 * k), modes[k][0]) << k;
    EXPECT_EQ(platform::LoadLE32(description + 24 + 16 * k), modes[k][1]) << k;
    EXPECT_EQ(platform::LoadLE32(description + 28 + 16 * k), 0u) << k;
    EXPECT_EQ(platform::LoadLE32(description + 32 + 16 * k), 60u) << k;
  }
  EXPECT_EQ(monitor.MonitorIdentityGet(), L"{CE4D2BD2-B9AD-43BE-B498-F3B601B92D5E}");
  EXPECT_FALSE(monitor.Reserved4(0));
  EXPECT_TRUE(monitor.Reserved3().empty());
}

// Code 6 leaves the kit uninitialised. Codes 7 and 9 choose the hook driver in hook mode. Code 10
// chooses the indirect driver without hook mode.
TEST_F(ExtensionKitTest, VersionCodesChooseTheirDrivers) {
  const struct {
    const wchar_t* code;
    bool kit;          // the kit is initialised
    VddDriver driver;  // whose monitor Connect plugs
    bool hookMode;
  } cases[] = {
      {L"6", false, VddDriver::kHook, false},
      {L"7", true, VddDriver::kHook, true},
      {L"9", true, VddDriver::kHook, true},
      {L"10", true, VddDriver::kIndirect, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.code));
    WindowsVersion version(c.code);
    // A new api and kit for each case, so no driver choice carries over from the previous version
    // code.
    ALApiHighLevel api;
    ExtensionKit kit(&api);
    CountingListener listener;
    kit.AddListener(&listener);
    ASSERT_TRUE(kit.Initial(0));
    EXPECT_EQ(kit.IsInitialized(), c.kit);
    EXPECT_EQ(listener.ready, c.kit ? 0 : 1) << "without the kit the listeners are told at once";
    if (!c.kit) {
      EXPECT_FALSE(kit.Connect()) << "no kit, no monitor";
      EXPECT_TRUE(Plugged(VddDriver::kHook).empty());
      EXPECT_TRUE(Plugged(VddDriver::kIndirect).empty());
      continue;
    }
    EXPECT_EQ(kit.HookMode(), c.hookMode);
    // The api's type shows which driver Initial opened for this version code.
    EXPECT_EQ(api.ApiType(), c.driver == VddDriver::kHook ? AL_API_TYPE_HOOK : AL_API_TYPE_IDDCX);
    // A second Initial tells the listeners and keeps the kit as it is.
    ASSERT_TRUE(kit.Initial(0));
    EXPECT_EQ(listener.ready, 1);

    // Connecting twice keeps one monitor: the product's, in its first mode.
    ASSERT_TRUE(kit.Connect());
    ASSERT_TRUE(kit.Connect());
    // Only one monitor remains after two Connects. Its mode count and first mode, 1280 × 720, come
    // from the seven-mode description, and it carries no EDID.
    const auto monitors = Plugged(c.driver);
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].modeCount, 7u);
    EXPECT_EQ(monitors[0].width, 1280u);
    EXPECT_EQ(monitors[0].height, 720u);
    EXPECT_EQ(monitors[0].edidSize, 0u);
    // The driver that was not chosen must have nothing plugged.
    const VddDriver other = c.driver == VddDriver::kHook ? VddDriver::kIndirect : VddDriver::kHook;
    EXPECT_TRUE(Plugged(other).empty());

    kit.Uninitial();
    EXPECT_FALSE(kit.IsInitialized());
    EXPECT_TRUE(Plugged(c.driver).empty()) << "Uninitial unplugs the monitor";
    EXPECT_FALSE(kit.Connect()) << "after Uninitial";
  }
}

// Setting MonitorCount to 0 under the driver's service key makes DisplayPlug refuse. Connect still
// returns true but logs a warning, and no monitor appears.
TEST_F(ExtensionKitTest, ARefusedPlugStillAnswersTrue) {
  WindowsVersion version(L"10");
  // A driver that offers no monitor at all.
  ASSERT_EQ(
      platform::KeyStore().SetNumber(
          "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WUDF\\Services\\extensionDisplayUmode", "MonitorCount", 0),
      0u);
  // The capture starts before Initial and Connect, so the warning they log is recorded.
  testsupport::LogCapture log;
  ALApiHighLevel api;
  ExtensionKit kit(&api);
  ASSERT_TRUE(kit.Initial(0));
  EXPECT_TRUE(kit.Connect());
  EXPECT_TRUE(log.Contains("[JL_WARN]m_pApiHighLevel->DisplayPlug failed! - [ExtensionKit::Connect] ExtensionKit.cpp"))
      << (log.Lines().empty() ? "no line" : log.Lines().back());
  EXPECT_TRUE(Plugged(VddDriver::kIndirect).empty());
  // The refused monitor is freed by the next Connect or by Uninitial.
  EXPECT_TRUE(kit.Connect());
  kit.Uninitial();
}

TEST_F(ExtensionKitTest, AMissingDriverFailsInitial) {
  WindowsVersion version(L"10");
  testsupport::LogCapture log;
  // The injected opener returns kFileNotFound for every device name, so Initialize fails. Initial
  // then answers false, tells no listener, and logs the error.
  ALApiHighLevel api(platform::SteadyWaitClock(),
                     [](const std::wstring&, std::unique_ptr<platform::VddControlDevice>*) {
                       return platform::vdd_error::kFileNotFound;
                     });
  ExtensionKit kit(&api);
  CountingListener listener;
  kit.AddListener(&listener);
  EXPECT_FALSE(kit.Initial(0));
  EXPECT_FALSE(kit.IsInitialized());
  EXPECT_EQ(listener.ready, 0);
  EXPECT_TRUE(log.Contains("[JL_ERROR]ExtensionKit::Initial failed! pApiHighLevel->Initialize"));
}
