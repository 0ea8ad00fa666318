/*
 * Tests the Direct3D 9 and 11 wrappers and their registry against a scripted adapter list. It
 * checks which adapters are listed and how their texts read, the order of device attempts and
 * their flags, and how an adapter no longer listed is rejected. It also checks which APIs each
 * system version registers. Each test builds its own FakeAdapters, so no state passes between
 * tests; the last test reads this machine's real adapters instead.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "AMF/api-d3d11.h"
#include "AMF/api-d3d9.h"
#include "amf_test_support.h"
#include "test_support.h"

using amftest::AmdAdapter;
using amftest::FakeAdapters;

namespace {

TEST(GraphicsApis, AdapterTextsAndAmdOnlyListing) {
  auto system = std::make_shared<FakeAdapters>();
  platform::GraphicsAdapterInfo other = AmdAdapter(7);
  other.vendorId = 0x10DE;
  platform::GraphicsAdapterInfo wideSub = AmdAdapter(9);
  wideSub.subSysId = 0x12340B31;
  // The same card twice (two outputs), another vendor's card, a card with a wide subsystem id.
  system->adapters = {AmdAdapter(5), AmdAdapter(5), other, wideSub};

  API::Direct3D9 d3d9(system);
  std::vector<API::Adapter> nine = d3d9.EnumerateAdapters();
  // Two of the four remain: the repeated id 5 is listed once and the other vendor's card is
  // dropped, while the card with the wide subsystem id stays.
  ASSERT_EQ(nine.size(), 2u);
  EXPECT_EQ(nine[0].id, 5);
  // The Direct3D 9 text puts the device name in brackets. Ids print as lowercase hex: the
  // subsystem is padded to at least four digits (0b31) and kept whole when wider (12340b31), and
  // revision 0xE7 prints as 00e7.
  EXPECT_EQ(nine[0].text, "GPU-A [\\\\.\\DISPLAY1] (VEN_1002/DEV_67df/SUB_0b31/REV_00e7)");
  EXPECT_EQ(nine[1].text, "GPU-A [\\\\.\\DISPLAY1] (VEN_1002/DEV_67df/SUB_12340b31/REV_00e7)");

  system->adapters = {AmdAdapter(5), other};
  API::Direct3D11 d3d11(system);
  std::vector<API::Adapter> eleven = d3d11.EnumerateAdapters();
  ASSERT_EQ(eleven.size(), 1u);
  // The Direct3D 11 text is the same, without the bracketed device name.
  EXPECT_EQ(eleven[0].text, "GPU-A (VEN_1002/DEV_67df/SUB_0b31/REV_00e7)");
  EXPECT_EQ(d3d9.GetName(), "Direct3D 9");
  EXPECT_EQ(d3d9.GetType(), 1);
  EXPECT_EQ(d3d11.GetName(), "Direct3D 11");
  EXPECT_EQ(d3d11.GetType(), 2);
}

TEST(GraphicsApis, AdapterTextIsCutAt1023Characters) {
  auto system = std::make_shared<FakeAdapters>();
  platform::GraphicsAdapterInfo longName = AmdAdapter();
  longName.description = std::string(2000, 'x');
  system->adapters = {longName};
  // The 2000-character description alone fills the limit, so none of the ids survive: exactly 1023
  // x's remain.
  EXPECT_EQ(API::Direct3D11(system).EnumerateAdapters().at(0).text, std::string(1023, 'x'));
}

TEST(GraphicsApis, Direct3D11DeviceAttempts) {
  using I = API::Direct3D11Instance;
  const std::vector<uint32_t> both = {I::kLevel11_1, I::kLevel11_0};
  const std::vector<uint32_t> only = {I::kLevel11_0};
  // The six attempts in order: both levels with each of three flag values, then level 11_0 alone
  // with the same three.
  const std::vector<std::pair<std::vector<uint32_t>, uint32_t>> table = {{both, 0x820}, {both, 0x20}, {both, 0},
                                                                         {only, 0x820}, {only, 0x20}, {only, 0}};
  for (int failing : {0, 3, 6}) {
    SCOPED_TRACE(failing);
    testsupport::LogCapture log;
    auto system = amftest::OneAmdAdapter();
    system->failingAttempts = failing;
    API::Direct3D11 api(system);
    std::shared_ptr<API::Instance> instance = api.CreateInstance(api.EnumerateAdapters().at(0));
    // Attempts stop at the first device made. Failing 0 makes one request, failing 3 makes four,
    // and failing 6 uses up all six.
    const size_t made = failing < 6 ? static_cast<size_t>(failing) + 1 : 6u;
    ASSERT_EQ(system->requests.size(), made);
    for (size_t i = 0; i < made; ++i) {
      EXPECT_EQ(system->requests[i].levels, table[i].first) << "attempt " << i + 1;
      EXPECT_EQ(system->requests[i].flags, table[i].second) << "attempt " << i + 1;
    }
    size_t lines = 0;
    for (const std::string& line : log.Lines())
      if (line.find("[JL_ERROR]Unable to create D3D11 device - [API::Direct3D11Instance::Direct3D11Instance]") !=
          std::string::npos)
        ++lines;
    // One error line for each failed attempt, plus one more when all six fail, giving seven.
    EXPECT_EQ(lines, failing < 6 ? static_cast<size_t>(failing) : 7u);
    // An instance is returned even when every attempt failed, just with a null context, and it
    // keeps the adapter's id either way.
    EXPECT_EQ(instance->GetContext() != nullptr, failing < 6);
    EXPECT_EQ(instance->GetAdapter().id, 0x1234);
  }
}

TEST(GraphicsApis, Direct3D9DeviceFlagsFollowTheCapabilities) {
  struct Case {
    bool readable;
    uint32_t caps;
    uint32_t flags;
    bool logged;
  } cases[] = {{true, platform::kCapsHardwareTransform, 0x844, false},
               {true, 0, 0x824, false},
               {false, platform::kCapsHardwareTransform, 0x824, true}};
  // Readable caps with the hardware-transform bit give flags 0x844. Caps without the bit, or caps
  // that can't be read, give 0x824, and only the unreadable case is logged.
  for (const Case& c : cases) {
    testsupport::LogCapture log;
    auto system = amftest::OneAmdAdapter();
    system->capsReadable = c.readable;
    system->caps = c.caps;
    API::Direct3D9 api(system);
    auto instance = api.CreateInstance(api.EnumerateAdapters().at(0));
    ASSERT_EQ(system->requests.size(), 1u);
    EXPECT_EQ(system->requests[0].flags, c.flags);
    EXPECT_EQ(log.Contains("[JL_ERROR]Unable to query capabilities for D3D9 adapter"), c.logged);
    EXPECT_NE(instance->GetContext(), nullptr);
  }
  testsupport::LogCapture log;
  auto system = amftest::OneAmdAdapter();
  // Direct3D 9 makes a single attempt; when it fails there is no retry, the context is null and
  // the failure is logged.
  system->failingAttempts = 1;
  API::Direct3D9 api(system);
  EXPECT_EQ(api.CreateInstance(api.EnumerateAdapters().at(0))->GetContext(), nullptr);
  EXPECT_TRUE(log.Contains("[JL_ERROR]Unable to create D3D9 device"));
}

TEST(GraphicsApis, AnAdapterGoneSinceListingCannotGetADevice) {
  auto system = amftest::OneAmdAdapter();
  API::Direct3D11 eleven(system);
  API::Direct3D9 nine(system);
  API::Adapter listed = eleven.EnumerateAdapters().at(0);
  // The adapter was listed, then removed from the system's list before CreateInstance.
  system->adapters.clear();
  try {
    eleven.CreateInstance(listed);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    // Both APIs reject it with an invalid_argument whose text is "adapter", before any device is
    // requested.
    EXPECT_STREQ(e.what(), "adapter");
  }
  EXPECT_THROW(nine.CreateInstance(listed), std::invalid_argument);
  EXPECT_TRUE(system->requests.empty());
}

TEST(GraphicsApis, RegistryFollowsTheSystemVersion) {
  struct Case {
    WindowsVersion version;
    std::vector<std::string> names;
  } cases[] = {{kWindows10Rs1, {"Direct3D 11", "Direct3D 9"}},
               {kWindows8, {"Direct3D 11", "Direct3D 9"}},
               {kWindows7, {"Direct3D 9"}},
               {kWindowsXP, {"Direct3D 9"}},
               {kWindows2000, {}}};
  // Windows 8 and later register Direct3D 11 ahead of Direct3D 9, Windows 7 and XP register only
  // Direct3D 9, and Windows 2000 registers none; the order is checked by index.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    API::Registry registry;
    registry.InitializeAPIs(c.version, amftest::OneAmdAdapter());
    ASSERT_EQ(registry.CountAPIs(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(registry.GetAPIByIndex(i)->GetName(), c.names[i]);
    try {
      // One past the end throws "Invalid API Index", even when nothing is registered.
      registry.GetAPIByIndex(c.names.size());
      ADD_FAILURE() << "no exception past the end";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Invalid API Index");
    }
  }
}

TEST(GraphicsApis, SystemAdaptersAreRenderNodes) {
  // Whatever this machine has: every listed adapter names a render node and a PCI address.
  for (const platform::GraphicsAdapterInfo& info : platform::SystemGraphicsAdapters()->List()) {
    // rfind from position 0 can only match at the start, so this checks a prefix; an empty adapter
    // list passes without any check.
    EXPECT_EQ(info.deviceName.rfind("/dev/dri/renderD", 0), 0u) << info.deviceName;
    EXPECT_NE(info.vendorId, 0u);
  }
}

}  // namespace
