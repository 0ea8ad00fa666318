// The kit's monitor classes on the user-space driver model: plug, events,
// frame buffers, dirty regions, swap-chain frames and their copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/vdkit/ALDeviceControlHook.h"
#include "capture/vdkit/ALDeviceControlIddCx.h"
#include "capture/vdkit/ALDriverDeviceEnumerator.h"
#include "capture/vdkit/ALDx11ResourceManager.h"
#include "capture/vdkit/ALMonitorHook.h"
#include "capture/vdkit/ALMonitorIddCx.h"
#include "platform/byte_order.h"
#include "platform/vdd_model.h"
#include "test_support.h"
#include "vdkit_test_support.h"

namespace {

// Tests drive the monitor classes against the process-wide driver model. Each test that plugs a
// monitor does so by opening a device control through one of these paths and plugging with a
// record from PlugRecord. It then reads the monitor's events, maps or subscribes to its frame
// buffer, pushes images through VddModel::Instance().Present and checks the dirty rectangle and
// the copied pixels. It ends by unplugging, because a monitor left in the shared model would be
// seen by later tests. The DriverModel fixture clears DISPLAY for each test and puts it back
// afterwards.
const wchar_t kHookPath[] = L"\\\\.\\v3DDKHookCtrlextension";
const wchar_t kIddPath[] = L"\\\\.\\v3DDKIndirectCtrlextension";

using vdkit_test::PlugRecord;

using vdkit_test::Pattern;

// These tests keep the model's monitors off any X desktop.
class DriverModel : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    // An unset DISPLAY is saved as the empty string, which TearDown treats as "leave unset".
    saved_ = display ? display : "";
    unsetenv("DISPLAY");
  }
  void TearDown() override {
    // Restores only a non-empty saved value, so an unset or empty DISPLAY stays unset after the
    // test.
    if (!saved_.empty()) setenv("DISPLAY", saved_.c_str(), 1);
  }
  std::string saved_;
};

// A dirty-region ring laid out by hand, as a driver fills it.
struct DirtyRing {
  // Layout used here: word 0 is the write index, word 1 the read index, word 2 the element count
  // and word 4 the overflow flag, followed from byte 20 by 36-byte elements.
  std::vector<uint32_t> words;
  // For count 4 this is (20 + 4 * 36) / 4 = 41 zeroed words.
  explicit DirtyRing(uint32_t count) : words((20 + count * 36) / 4, 0) { words[2] = count; }
  void Put(uint32_t flags, ALRect r) {
    uint8_t* base = reinterpret_cast<uint8_t*>(words.data());
    // Flags go at element offset 0 and the rectangle at offsets 20 to 35, while bytes 4 to 19 of
    // each element stay zero.
    uint8_t* e = base + 20 + words[0] * 36;
    platform::StoreLE32(e, flags);
    platform::StoreLE32(e + 20, uint32_t(r.left));
    platform::StoreLE32(e + 24, uint32_t(r.top));
    platform::StoreLE32(e + 28, uint32_t(r.right));
    platform::StoreLE32(e + 32, uint32_t(r.bottom));
    // The write index wraps modulo the count: starting at 3 with count 4, the first Put fills slot
    // 3 and the next fills slot 0.
    words[0] = (words[0] + 1) % words[2];
  }
};

TEST_F(DriverModel, DirtyRegionsAgainstTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, ALRect>> elements;
    bool overflow;
    ALRect expected;
    uint32_t bits;
  };
  // Union case: {10,10,20,20} joined with {-5,15,5000,30} gives {-5,10,5000,30}, which is clamped
  // to the 1920 x 1080 screen as {0,10,1920,30}. In the overflow case the flag wins over the
  // single queued region.
  const std::vector<Case> cases = {
      {"empty ring: whole screen", {}, false, {0, 0, 1920, 1080}, 0},
      {"one region", {{0, {10, 10, 20, 20}}}, false, {10, 10, 20, 20}, 0},
      {"union kept on screen", {{0, {10, 10, 20, 20}}, {0, {-5, 15, 5000, 30}}}, false, {0, 10, 1920, 30}, 0},
      {"zero-copy bits", {{2, {0, 0, 1, 1}}, {4, {0, 0, 2, 2}}, {6, {0, 0, 3, 3}}}, false, {0, 0, 3, 3}, 8},
      {"overflow: whole screen", {{0, {10, 10, 20, 20}}}, true, {0, 0, 1920, 1080}, 0},
  };
  for (const Case& c : cases) {
    DirtyRing ring(4);
    // With both indices at 3, the three-element case writes slots 3, 0 and 1, so the reader must
    // wrap past the end of the four-slot ring.
    ring.words[1] = 3;  // the consumer wraps with the producer
    ring.words[0] = 3;
    for (const auto& e : c.elements) ring.Put(e.first, e.second);
    if (c.overflow) ring.words[4] = 1;
    ALHookMapAnswer answer;
    answer.width = 1920;
    answer.height = 1080;
    // The ring's address travels as an integer in the answer, so DirtyRegionGet reads the test's
    // vector directly.
    answer.dirtyRing = reinterpret_cast<uintptr_t>(ring.words.data());
    ALMonitorHook monitor;
    ALRect r;
    // Preset to a non-zero value so that cases expecting 0 prove the call writes bits.
    uint32_t bits = 99;
    monitor.DirtyRegionGet(answer, &r, &bits);
    EXPECT_EQ(r.left, c.expected.left) << c.name;
    EXPECT_EQ(r.top, c.expected.top) << c.name;
    EXPECT_EQ(r.right, c.expected.right) << c.name;
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.name;
    EXPECT_EQ(bits, c.bits) << c.name;
    // After any case the reader has caught up with the writer and the overflow flag is cleared.
    EXPECT_EQ(ring.words[1], ring.words[0]) << c.name << ": every element taken";
    EXPECT_EQ(ring.words[4], 0u) << c.name << ": overflow cleared";
  }
}

// Walks one hook monitor through plug, the visibility event, map, a present, the dirty region,
// zero copy, a second client's plug, unmap and unplug.
TEST_F(DriverModel, HookMonitorPlugMapFramesUnplug) {
  ALDeviceControlHook device;
  ASSERT_TRUE(device.Create(kHookPath));
  bool active = false;
  ASSERT_TRUE(device.IoctlHookDriverAdapterIsActive(0, &active));
  EXPECT_TRUE(active);

  const uint32_t W = 64, H = 48;
  std::vector<uint8_t> record = PlugRecord(W, H, 60);
  std::vector<uint8_t> edid(128, 0);
  ALMonitorHook monitor;
  bool already = false;
  // Plugs on adapter 0 at connector 6; the first plug of this connector reports already as false.
  ASSERT_TRUE(monitor.Plug(&device, 0, 6, uint32_t(record.size()), record.data(), uint32_t(edid.size()), edid.data(),
                           &already));
  EXPECT_FALSE(already);
  EXPECT_EQ(monitor.AdapterConnectorIndex(), 6);
  // The plug wrote the connector index into bytes 4 to 7 of the EDID buffer, which started all
  // zero.
  EXPECT_EQ(platform::LoadLE32(&edid[4]), 6u);

  // The driver announces the new monitor as visible.
  EXPECT_TRUE(monitor.EventMonitor()->IsSet());
  ALMonitorEvent event;
  ASSERT_TRUE(monitor.CircularBufferMonitorEventsRetrieve(&event));
  EXPECT_EQ(event.type, AL_MONITOR_EVENT_VIDPN_VISIBILITY);
  EXPECT_EQ(event.value, 1u);
  // Only one event was queued, so once it is drained the retrieve returns false.
  EXPECT_FALSE(monitor.CircularBufferMonitorEventsRetrieve(&event));

  ALHookMapAnswer map;
  ASSERT_TRUE(monitor.Map(&device, &map));
  EXPECT_EQ(map.width, W);
  EXPECT_EQ(map.height, H);
  // For a 64-pixel-wide buffer this is 256 bytes per row.
  EXPECT_EQ(map.pitch, W * 4);
  ASSERT_NE(map.frameBuffer, 0u);
  // The monitor is already mapped, so a second Map is refused.
  EXPECT_FALSE(monitor.Map(&device, &map));

  const std::vector<uint8_t> image = Pattern(W, H);
  // Reset first, so that IsSet afterwards can only come from this present.
  monitor.EventFramebufferChangedReset();
  ASSERT_TRUE(
      platform::VddModel::Instance().Present(platform::VddDriver::kHook, 6, image.data(), W * 4, {8, 4, 40, 20}));
  EXPECT_TRUE(monitor.EventFrameBufferChanged()->IsSet());
  ALRect r;
  uint32_t bits = 0;
  monitor.DirtyRegionGet(map, &r, &bits);
  EXPECT_EQ(r.left, 8);
  EXPECT_EQ(r.top, 4);
  EXPECT_EQ(r.right, 40);
  EXPECT_EQ(r.bottom, 20);
  const uint8_t* frame = reinterpret_cast<const uint8_t*>(uintptr_t(map.frameBuffer));
  // Compares row 10 from column 8 for 32 pixels, the region's width of 40 - 8, against the same
  // pixels of the source pattern.
  EXPECT_EQ(std::memcmp(frame + 10 * map.pitch + 8 * 4, &image[(10 * W + 8) * 4], 32 * 4), 0);
  // Row 3 lies above the region's top edge of 4, so its bytes keep their initial zero.
  EXPECT_EQ(frame[3 * map.pitch + 3], 0u) << "outside the region nothing was drawn";

  uint64_t zeroCopyFrame = 0;
  uint32_t pitch = 0;
  ASSERT_TRUE(monitor.ZeroCopyUpdate(&device, &zeroCopyFrame, &pitch, nullptr, nullptr));
  // Zero copy hands back the same buffer and pitch that Map returned.
  EXPECT_EQ(zeroCopyFrame, map.frameBuffer);
  EXPECT_EQ(pitch, map.pitch);

  // A second client finds the monitor already plugged.
  {
    ALDeviceControlHook second;
    ASSERT_TRUE(second.Create(kHookPath));
    ALMonitorHook again;
    std::vector<uint8_t> copy = PlugRecord(W, H, 60);
    bool survived = false;
    // Plugs from a separate device handle with no EDID; the model reports the connector as already
    // plugged through survived.
    EXPECT_TRUE(again.Plug(&second, 0, 6, uint32_t(copy.size()), copy.data(), 0, nullptr, &survived));
    EXPECT_TRUE(survived);
  }

  EXPECT_TRUE(monitor.Unmap(&device, map, false));
  // The mapping was released by the first Unmap, so a second one fails.
  EXPECT_FALSE(monitor.Unmap(&device, map, true));
  EXPECT_TRUE(monitor.Unplug(&device));
  // After Unplug no hook monitor remains at connector 6.
  for (const auto& m : platform::VddModel::Instance().Monitors(platform::VddDriver::kHook)) {
    EXPECT_NE(m.connectorIndex, 6);
  }
}

TEST_F(DriverModel, IndirectMonitorSwapchainFramesAndPersistence) {
  ALDeviceControlIddCx device;
  ASSERT_TRUE(device.Create(kIddPath));
  const uint32_t W = 48, H = 32;
  std::vector<uint8_t> record = PlugRecord(W, H, 30);
  ALMonitorIddCx monitor;
  uint32_t monitorId = 0;
  uint64_t adapterId = 0;
  // Plugs connector 7 on the indirect device as a plain monitor; the call fills in the monitor id
  // and render adapter id.
  ASSERT_TRUE(monitor.Plug(&device, 7, uint32_t(record.size()), record.data(), 0, nullptr, AL_MONITOR_KIND_MONITOR,
                           &monitorId, &adapterId));
  // The returned id follows the connector index, 7 here.
  EXPECT_EQ(monitorId, 18193u + 7);
  ASSERT_EQ(platform::VddRenderAdapterIds().size(), 1u);
  EXPECT_EQ(adapterId, platform::VddRenderAdapterIds()[0]);
  auto swapchainChanged = platform::EventFromHandle(monitor.EventSwapchainChanged());
  ASSERT_TRUE(swapchainChanged);
  EXPECT_TRUE(swapchainChanged->IsSet());
  // Resetting the monitor's event clears the same kernel event the wrapper sees.
  monitor.EventSwapchainChangedReset();
  EXPECT_FALSE(swapchainChanged->IsSet());

  ALIddCxSwapchainEvent event;
  // The first swapchain event carries present 1 and the adapter id; the next one retrieved reports
  // present 0.
  ASSERT_TRUE(device.IoctlMonitorSwapchainEventsRetrieve(7, &event));
  EXPECT_EQ(event.type, 0u);
  EXPECT_EQ(event.present, 1u);
  EXPECT_EQ(event.renderAdapterId, adapterId);
  ASSERT_TRUE(device.IoctlMonitorSwapchainEventsRetrieve(7, &event));
  EXPECT_EQ(event.present, 0u);

  ALIddCxFrameBufferAnswer fb;
  ASSERT_TRUE(monitor.FrameBufferEventsSubscribe(&device, &fb));
  EXPECT_EQ(fb.width, W);
  EXPECT_EQ(fb.height, H);
  // A second subscription on the same monitor is refused.
  EXPECT_FALSE(monitor.FrameBufferEventsSubscribe(&device, &fb));

  ALDx11ResourceManager manager;
  // Passes the 64-bit adapter id split into its low 32 bits and its high 32 bits.
  ASSERT_TRUE(manager.Initialize(uint32_t(adapterId), int32_t(adapterId >> 32)));
  ALDx11Resource slot;
  slot.width = W;
  slot.height = H;
  // A system-memory slot the monitor's size, used as the destination for copies.
  ASSERT_TRUE(manager.CreateResourceInSystemMemory(&slot));

  // The first frame is the whole monitor.
  ALRect rect;
  platform::KernelHandle shared = 0;
  bool empty = true;
  ASSERT_TRUE(monitor.FrameBufferResourceAcquire(&device, &rect, &shared, &empty));
  ASSERT_FALSE(empty);
  EXPECT_EQ(rect.right, int32_t(W));
  EXPECT_EQ(rect.bottom, int32_t(H));
  EXPECT_EQ(manager.CopyFromSharedResource(&slot, shared), AL_S_OK);
  // The shared handle from each acquire is closed once it has been copied.
  EXPECT_TRUE(platform::CloseKernelHandle(shared));
  // Nothing new: success without a frame.
  ASSERT_TRUE(monitor.FrameBufferResourceAcquire(&device, &rect, &shared, &empty));
  EXPECT_TRUE(empty);

  const std::vector<uint8_t> image = Pattern(W, H);
  // Two presents before one acquire: {2,3,10,9} joined with {20,1,30,5} gives the {2,1,30,9}
  // checked below.
  ASSERT_TRUE(
      platform::VddModel::Instance().Present(platform::VddDriver::kIndirect, 7, image.data(), W * 4, {2, 3, 10, 9}));
  ASSERT_TRUE(
      platform::VddModel::Instance().Present(platform::VddDriver::kIndirect, 7, image.data(), W * 4, {20, 1, 30, 5}));
  ASSERT_TRUE(monitor.FrameBufferResourceAcquire(&device, &rect, &shared, &empty));
  ASSERT_FALSE(empty);
  EXPECT_EQ(rect.left, 2);
  EXPECT_EQ(rect.top, 1);
  EXPECT_EQ(rect.right, 30);
  EXPECT_EQ(rect.bottom, 9);
  EXPECT_EQ(manager.CopyFromSharedResource(&slot, shared), AL_S_OK);
  platform::CloseKernelHandle(shared);
  ASSERT_TRUE(manager.ResourceMap(&slot));
  EXPECT_EQ(slot.rowPitch, W * 4);
  // Compares row 4 from column 2 for 8 pixels, which lies inside the first present's region.
  EXPECT_EQ(std::memcmp(slot.mappedData + 4 * slot.rowPitch + 2 * 4, &image[(4 * W + 2) * 4], 8 * 4), 0);
  // Pixel (0,0) is outside both regions, so it is still zero.
  EXPECT_EQ(slot.mappedData[0], 0u);
  ASSERT_TRUE(manager.ResourceUnmap(&slot));
  EXPECT_EQ(slot.mappedData, nullptr);
  manager.ResourceRelease(&slot);
  EXPECT_EQ(slot.texture, nullptr);
  // Once the slot is released, copying into it fails.
  EXPECT_EQ(manager.CopyFromSharedResource(&slot, shared), AL_E_FAIL);

  ALIddCxEnumerateAnswer listed;
  ASSERT_TRUE(device.IoctlMonitorEnumerate(0, &listed));
  // The listing's first entry names connector 7.
  EXPECT_EQ(listed.value1, 7u);

  // Kept plugged when the client leaves; a new client takes it over.
  monitor.FrameBufferEventsUnsubscribe();
  // Persist after unsubscribing leaves the monitor in the model marked persisted. A new object's
  // plug then takes it over, and that object's Unplug removes it, so a second Unplug fails.
  EXPECT_TRUE(monitor.Persist(&device, 0));
  auto views = platform::VddModel::Instance().Monitors(platform::VddDriver::kIndirect);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_TRUE(views[0].persisted);
  ALMonitorIddCx next;
  std::vector<uint8_t> again = PlugRecord(W, H, 30);
  EXPECT_TRUE(next.Plug(&device, 7, uint32_t(again.size()), again.data(), 0, nullptr, AL_MONITOR_KIND_MONITOR,
                        &monitorId, &adapterId));
  EXPECT_TRUE(next.Unplug(&device));
  EXPECT_TRUE(platform::VddModel::Instance().Monitors(platform::VddDriver::kIndirect).empty());
  EXPECT_FALSE(next.Unplug(&device));
}

TEST_F(DriverModel, EnumeratorListsTheDriverInterface) {
  // Debug level 1 makes the enumerator log its messages so that LogCapture sees them; the old
  // level is restored at the end.
  const uint32_t saved = DebugLevelAL.exchange(1);
  testsupport::LogCapture log;
  ALDriverDeviceEnumerator enumerator;
  bool started = false;
  ASSERT_TRUE(enumerator.Enumerate(0, &started));
  EXPECT_TRUE(started);
  // Only one interface is listed: index 1 fails and logs the "no more items" line.
  EXPECT_FALSE(enumerator.Enumerate(1, &started));
  EXPECT_TRUE(log.Contains("]:ALDriverDeviceEnumerator::Enumerate no more items... 1\n"));
  std::wstring path;
  ASSERT_TRUE(enumerator.SymbolicLinkNameGet(0, &path));
  EXPECT_FALSE(enumerator.SymbolicLinkNameGet(1, &path));
  ALDeviceControlIddCx device;
  // The listed symbolic link opens as an indirect device control.
  EXPECT_TRUE(device.Create(path.c_str()));
  DebugLevelAL = saved;
}

}  // namespace
