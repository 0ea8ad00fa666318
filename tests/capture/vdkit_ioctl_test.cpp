// The driver controls' records, byte for byte: every control's code, input
// and output buffer, and how each answer is read back.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/vdkit/ALDeviceControlHook.h"
#include "capture/vdkit/ALDeviceControlIddCx.h"
#include "test_support.h"
#include "vdkit_test_support.h"

namespace {

// Renders a 32-bit value as the hex text of its four bytes, lowest byte first, so 0x104 becomes
// the bytes 04 01 00 00 as the driver would see them.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = char(v >> (8 * i));
  return testsupport::HexText(s);
}
// Low word first, then high word, which gives the eight bytes of a little-endian 64-bit field.
std::string Le64(uint64_t v) { return Le32(uint32_t(v)) + Le32(uint32_t(v >> 32)); }
// Two hex digits per byte, so Zeros(8) stands for eight zero bytes of padding or of an untouched
// field.
std::string Zeros(size_t bytes) { return std::string(bytes * 2, '0'); }

// Turns hex text back into raw bytes for a driver answer; a trailing odd digit is dropped because
// each step needs a full pair.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// What a driver saw of one control, and what it answers next.
struct Wire {
  uint32_t code = 0;
  std::string in;  // hex
  uint32_t outSize = 0;
  std::string outSent;  // hex of the output buffer as handed over
  std::string answer;   // bytes written to the output buffer
  uint32_t error = 0;
  int32_t returned = -1;  // -1: the answer's size
  // Counts Ioctl calls since the last reset; GoldenRecords expects exactly one per control.
  int calls = 0;
};

// Control device that records each request into the shared Wire and answers with Wire::answer and
// Wire::error.
class RecordingDevice : public platform::VddControlDevice {
 public:
  explicit RecordingDevice(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  uint32_t Ioctl(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                 uint32_t* returned) override {
    Wire& w = *wire_;
    ++w.calls;
    w.code = code;
    w.in = testsupport::HexText(in, inSize);
    w.outSize = outSize;
    // Taken before the answer is copied in, so it shows the output buffer as the kit filled it,
    // which is how records sent in the output buffer are checked.
    w.outSent = testsupport::HexText(out, outSize);
    // An answer longer than the buffer is cut to outSize; a shorter one leaves the rest of the
    // caller's buffer as it was.
    const size_t n = std::min<size_t>(outSize, w.answer.size());
    if (n != 0 && out != nullptr) std::memcpy(out, w.answer.data(), n);
    *returned = w.returned >= 0 ? uint32_t(w.returned) : uint32_t(n);
    // A nonzero code is the driver's error; the tests show 31 makes a control fail and 183 on a
    // plug counts as already plugged.
    return w.error;
  }

 private:
  std::shared_ptr<Wire> wire_;
};

// Every Create through this opener gets a fresh device writing into the same Wire, so hook and
// IddCx controls report to one record; returning 0 means the open succeeded.
ALDeviceOpener RecordingOpener(std::shared_ptr<Wire> wire) {
  return [wire](const std::wstring&, std::unique_ptr<platform::VddControlDevice>* device) {
    device->reset(new RecordingDevice(wire));
    return 0u;
  };
}

// A plug record of one 1280 x 720 mode at 60 Hz for connector 3.
std::vector<uint8_t> PlugRecord() { return vdkit_test::PlugRecord(1280, 720, 60, 3); }

// One control's expected record; outSent is compared only when not empty.
struct Case {
  const char* name;
  std::function<bool(ALDeviceControlHook&, ALDeviceControlIddCx&)> call;
  uint32_t code;
  std::string in;
  uint32_t outSize;
  std::string outSent;  // checked when not empty
};

TEST(DriverControls, GoldenRecords) {
  auto wire = std::make_shared<Wire>();
  ALDeviceControlHook hook(RecordingOpener(wire));
  ALDeviceControlIddCx idd(RecordingOpener(wire));
  ASSERT_TRUE(hook.Create(L"\\\\.\\v3DDKHookCtrlextension"));
  ASSERT_TRUE(idd.Create(L"\\\\.\\v3DDKIndirectCtrlextension"));
  // The wire holds the last call, the IddCx Create, which sends this code with the process id as
  // its whole input: the registration the indirect driver requires.
  EXPECT_EQ(wire->code, 0x226042u);
  EXPECT_EQ(wire->in, Le32(uint32_t(getpid())));

  // Static so the capture-less lambdas below can use these buffers; already is not static and is
  // captured by reference instead.
  static std::vector<uint8_t> record = PlugRecord();
  static std::vector<uint8_t> edid(16, 0xEE);
  const std::string events = Le64(0x104) + Le64(0x108) + Le64(0x10c);
  // The common head: 0 and connector 3 as 32-bit values, then eight zero bytes, 16 bytes in all.
  const std::string head = Le32(0) + Le32(3) + Zeros(8);
  bool already = false;
  const std::vector<Case> cases = {
      {"hook adapter active",
       [](auto& h, auto&) {
         bool a;
         // Adapter index 2 is the whole input; the answer comes back in a 4-byte output buffer.
         return h.IoctlHookDriverAdapterIsActive(2, &a);
       },
       0x224202, Le32(2), 4, ""},
      {"hook subscribe",
       [](auto& h, auto&) {
         ALHookSubscribeAnswer a;
         // The three event values follow the head; asking for an answer adds a 16-byte output
         // buffer, and passing null makes it zero-sized (next case).
         return h.IoctlMonitorEventsSubscribe(0, 3, 0x104, 0x108, 0x10c, &a);
       },
       0x224142, head + events, 16, ""},
      {"hook subscribe without answer",
       [](auto& h, auto&) { return h.IoctlMonitorEventsSubscribe(0, 3, 0x104, 0x108, 0x10c, nullptr); }, 0x224142,
       head + events, 0, ""},
      {"hook unsubscribe, no ring",
       [](auto& h, auto&) { return h.IoctlMonitorEventUnsubscribe(0, 3, 0x104, 0x108, 0x10c, 0); }, 0x224146,
       head + events, 0, ""},
      {"hook unsubscribe with ring",
       [](auto& h, auto&) { return h.IoctlMonitorEventUnsubscribe(0, 3, 0x104, 0x108, 0x10c, 0x7f0011223344ull); },
       0x224146, head + events, 16, Zeros(8) + Le64(0x7f0011223344ull)},
      {"hook map",
       [](auto& h, auto&) {
         ALHookMapAnswer a;
         // The map answer takes a 56-byte output buffer, handed over zeroed.
         return h.IoctlMonitorFrameBufferMap(0, 3, 0x110, &a);
       },
       0x22414a, head + Le64(0x110), 56, Zeros(56)},
      {"hook unmap", [](auto& h, auto&) { return h.IoctlMonitorFrameBufferUnmap(0, 3, 0x110, 0x7f00aabbccddull); },
       0x22414e, head + Le64(0x110), 56, Zeros(24) + Le64(0x7f00aabbccddull) + Zeros(24)},
      {"hook zero-copy unmap", [](auto& h, auto&) { return h.IoctlMonitorFrameBufferZeroCopyUnmap(0, 3, 0x55); },
       0x224156, head + Le64(0x55) + Zeros(8), 0, ""},
      {"hook zero-copy update",
       [](auto& h, auto&) {
         uint32_t pitch;
         // Asking for any answer field gives a 32-byte output buffer; with every pointer null the
         // buffer is zero-sized.
         return h.IoctlMonitorFrameBufferZeroCopyUpdate(0, 3, nullptr, &pitch, nullptr, nullptr);
       },
       0x22415a, Le32(0) + Le32(3) + Le32(0), 32, Zeros(32)},
      {"hook zero-copy update without answer",
       [](auto& h, auto&) { return h.IoctlMonitorFrameBufferZeroCopyUpdate(0, 3, nullptr, nullptr, nullptr, nullptr); },
       0x22415a, Le32(0) + Le32(3) + Le32(0), 0, ""},
      {"hook plug",
       [&already](auto& h, auto&) { return h.IoctlMonitorPlug(record.data(), uint32_t(record.size()), &already); },
       0x224082, "", 36, testsupport::HexText(record.data(), record.size())},
      {"hook unplug", [](auto& h, auto&) { return h.IoctlMonitorUnplug(0, 3); }, 0x224086, "", 12,
       Le32(0) + Le32(3) + Le32(0)},
      {"hook edid", [](auto& h, auto&) { return h.IoctlMonitorEdidSet(edid.data(), uint32_t(edid.size())); }, 0x22408a,
       "", 16, std::string(32, 'e')},
      {"hook persist on close 1", [](auto& h, auto&) { return h.IoctlMonitorPersistOnClose(1); }, 0x22604e, Le32(1), 0,
       ""},
      {"hook persist on close 2", [](auto& h, auto&) { return h.IoctlMonitorPersistOnClose(2); }, 0x22604e, Le32(0), 0,
       ""},
      {"idd plug",
       [](auto&, auto& d) {
         ALIddCxPlugAnswer a;
         // The IddCx plug sends the record as input, while the hook plug sends it in the output
         // buffer, whose 36-byte size is the record's length.
         return d.IoctlMonitorPlug(record.data(), uint32_t(record.size()), &a);
       },
       0x224082, testsupport::HexText(record.data(), record.size()), 24, Zeros(24)},
      {"idd wall plug",
       [](auto&, auto& d) {
         ALIddCxPlugAnswer a;
         // Same record and answer size as a plain plug, under its own control code.
         return d.IoctlMonitorVideoWallPlug(record.data(), uint32_t(record.size()), &a);
       },
       0x2260c2, testsupport::HexText(record.data(), record.size()), 24, ""},
      {"idd unplug", [](auto&, auto& d) { return d.IoctlMonitorUnplug(5); }, 0x224086, Le32(5), 0, ""},
      {"idd wall unplug", [](auto&, auto& d) { return d.IoctlMonitorVideoWallUnplug(5); }, 0x224086, Le32(5), 0, ""},
      {"idd edid", [](auto&, auto& d) { return d.IoctlMonitorEdidSet(edid.data(), uint32_t(edid.size())); }, 0x22408a,
       std::string(32, 'e'), 0, ""},
      {"idd swap-chain event",
       [](auto&, auto& d) {
         ALIddCxSwapchainEvent e;
         return d.IoctlMonitorSwapchainEventsRetrieve(5, &e);
       },
       0x226046, Le32(5), 16, ""},
      {"idd frame events",
       [](auto&, auto& d) {
         ALIddCxFrameBufferAnswer a;
         // Uses the same code as the hook map but takes only the monitor id and a 24-byte answer.
         return d.IoctlMonitorFrameBufferEventsSubscribe(5, &a);
       },
       0x22414a, Le32(5), 24, Zeros(24)},
      {"idd wall frame events",
       [](auto&, auto& d) {
         ALIddCxWallFrameBufferAnswer a;
         return d.IoctlMonitorVideoWallFrameBufferEventsSubscribe(5, &a);
       },
       0x2260c6, Le32(5), 40, Zeros(40)},
      {"idd acquire",
       [](auto&, auto& d) {
         ALIddCxAcquireAnswer a;
         return d.IoctlMonitorFrameBufferDirectXAcquire(5, &a);
       },
       0x22604a, Le32(5), 24, Zeros(24)},
      {"idd persist 1", [](auto&, auto& d) { return d.IoctlMonitorPersistOnUnplug(5, 1); }, 0x226052, Le32(5) + Le32(1),
       0, ""},
      {"idd persist 2", [](auto&, auto& d) { return d.IoctlMonitorPersistOnUnplug(5, 2); }, 0x226052, Le32(5) + Le32(0),
       0, ""},
      {"idd persistence clear", [](auto&, auto& d) { return d.IoctlMonitorPersistenceSettingClear(); }, 0x226056, "", 0,
       ""},
      {"idd enumerate",
       [](auto&, auto& d) {
         ALIddCxEnumerateAnswer a;
         return d.IoctlMonitorEnumerate(2, &a);
       },
       0x22605a, Le32(2), 16, ""},
  };
  // Resetting the Wire each time makes calls count only this case's requests.
  for (const Case& c : cases) {
    *wire = Wire();
    EXPECT_TRUE(c.call(hook, idd)) << c.name;
    EXPECT_EQ(wire->calls, 1) << c.name;
    EXPECT_EQ(wire->code, c.code) << c.name;
    EXPECT_EQ(wire->in, c.in) << c.name;
    EXPECT_EQ(wire->outSize, c.outSize) << c.name;
    if (!c.outSent.empty()) {
      EXPECT_EQ(wire->outSent, c.outSent) << c.name;
    }
  }
}

TEST(DriverControls, AnswersAreReadFieldByField) {
  auto wire = std::make_shared<Wire>();
  ALDeviceControlHook hook(RecordingOpener(wire));
  ALDeviceControlIddCx idd(RecordingOpener(wire));
  ASSERT_TRUE(hook.Create(L"hook"));
  ASSERT_TRUE(idd.Create(L"idd"));

  // Hook map layout: four 32-bit fields, pitch, 4 padding bytes, the frame buffer at offset 24,
  // the dirty ring at 32, 12 zero bytes and composition at 52, 56 bytes in all.
  wire->answer = FromHex(Le32(1280) + Le32(720) + Le32(32) + Le32(60) + Le32(5120) + Le32(0) + Le64(0x7f0000001000ull) +
                         Le64(0x7f0000002000ull) + Zeros(12) + Le32(1));
  ALHookMapAnswer map;
  ASSERT_TRUE(hook.IoctlMonitorFrameBufferMap(0, 1, 0x110, &map));
  EXPECT_EQ(map.width, 1280u);
  EXPECT_EQ(map.height, 720u);
  EXPECT_EQ(map.value1, 32u);
  EXPECT_EQ(map.value2, 60u);
  EXPECT_EQ(map.pitch, 5120u);
  EXPECT_EQ(map.frameBuffer, 0x7f0000001000ull);
  EXPECT_EQ(map.dirtyRing, 0x7f0000002000ull);
  EXPECT_EQ(map.composition, 1u);

  // Zero-copy answer: frame address, pitch, 4 padding bytes, the zero-copy value at offset 16,
  // extra at 24 and 4 padding bytes, 32 bytes matching the buffer size.
  wire->answer = FromHex(Le64(0x7f0000003000ull) + Le32(7680) + Le32(0) + Le64(0x99) + Le32(4) + Le32(0));
  uint64_t frame = 0, zeroCopy = 0;
  uint32_t pitch = 0, extra = 0;
  ASSERT_TRUE(hook.IoctlMonitorFrameBufferZeroCopyUpdate(0, 1, &frame, &pitch, &zeroCopy, &extra));
  EXPECT_EQ(frame, 0x7f0000003000ull);
  EXPECT_EQ(pitch, 7680u);
  EXPECT_EQ(zeroCopy, 0x99u);
  EXPECT_EQ(extra, 4u);

  // Plug answer: monitor id, adapter id at offset 4, 4 zero bytes, then the swap-chain event at
  // 16, 24 bytes.
  wire->answer = FromHex(Le32(0x4712) + Le64(0x100000abcull) + Zeros(4) + Le64(0x1f0));
  ALIddCxPlugAnswer plug;
  std::vector<uint8_t> record = PlugRecord();
  ASSERT_TRUE(idd.IoctlMonitorPlug(record.data(), uint32_t(record.size()), &plug));
  EXPECT_EQ(plug.monitorId, 0x4712u);
  EXPECT_EQ(plug.adapterId, 0x100000abcull);
  EXPECT_EQ(plug.eventSwapchainChanged, 0x1f0u);

  wire->answer = FromHex(Le32(1) + Le32(1) + Le64(0x100000abcull));
  ALIddCxSwapchainEvent event;
  ASSERT_TRUE(idd.IoctlMonitorSwapchainEventsRetrieve(1, &event));
  EXPECT_EQ(event.type, 1u);
  EXPECT_EQ(event.present, 1u);
  EXPECT_EQ(event.renderAdapterId, 0x100000abcull);

  // Wall answer: width, height, 8 zero bytes, frame event at 16, shared buffer at 24, 4 padding
  // bytes, mutex at 32, 40 bytes.
  wire->answer = FromHex(Le32(800) + Le32(600) + Zeros(8) + Le64(0x204) + Le32(0x208) + Zeros(4) + Le64(0x20c));
  ALIddCxWallFrameBufferAnswer wall;
  ASSERT_TRUE(idd.IoctlMonitorVideoWallFrameBufferEventsSubscribe(1, &wall));
  EXPECT_EQ(wall.width, 800u);
  EXPECT_EQ(wall.height, 600u);
  EXPECT_EQ(wall.eventFrameBuffer, 0x204u);
  EXPECT_EQ(wall.sharedFrameBuffer, 0x208u);
  EXPECT_EQ(wall.mutex, 0x20cu);

  // The dirty rectangle's fields are signed, so the bytes of uint32_t(-5) read back as -5;
  // returned reports the 24 bytes written.
  wire->answer = FromHex(Le32(0x300) + Zeros(4) + Le32(uint32_t(-5)) + Le32(15) + Le32(5000) + Le32(30));
  ALIddCxAcquireAnswer acquired;
  ASSERT_TRUE(idd.IoctlMonitorFrameBufferDirectXAcquire(1, &acquired));
  EXPECT_EQ(acquired.returned, 24u);
  EXPECT_EQ(acquired.sharedResource, 0x300u);
  EXPECT_EQ(acquired.dirty.left, -5);
  EXPECT_EQ(acquired.dirty.top, 15);
  EXPECT_EQ(acquired.dirty.right, 5000);
  EXPECT_EQ(acquired.dirty.bottom, 30);
  // Success with no bytes: no new frame, not a failure.
  wire->returned = 0;
  // Zero bytes returned with no error still succeeds and is reported through returned.
  ASSERT_TRUE(idd.IoctlMonitorFrameBufferDirectXAcquire(1, &acquired));
  EXPECT_EQ(acquired.returned, 0u);

  // Back to returning the answer's own size for the remaining controls.
  wire->returned = -1;
  wire->answer = FromHex(Le32(4) + Le32(0x4715) + Le64(0x100000abcull));
  ALIddCxEnumerateAnswer listed;
  ASSERT_TRUE(idd.IoctlMonitorEnumerate(0, &listed));
  EXPECT_EQ(listed.value1, 4u);
  EXPECT_EQ(listed.value2, 0x4715u);
  EXPECT_EQ(listed.value3, 0x100000abcull);
}

TEST(DriverControls, FailuresAndAlreadyPlugged) {
  auto wire = std::make_shared<Wire>();
  ALDeviceControlHook hook(RecordingOpener(wire));
  ALDeviceControlIddCx idd(RecordingOpener(wire));
  ASSERT_TRUE(hook.Create(L"hook"));
  ASSERT_TRUE(idd.Create(L"idd"));
  std::vector<uint8_t> record = PlugRecord();
  // Raises the kit's log level so failure lines reach the capture; restored at the end.
  const uint32_t saved = DebugLevelAL.exchange(1);
  testsupport::LogCapture log;

  // Error 183 on a plug is success: the hook call sets already, and neither plug logs anything.
  wire->error = 183;  // the monitor survived from an earlier run
  bool already = false;
  EXPECT_TRUE(hook.IoctlMonitorPlug(record.data(), uint32_t(record.size()), &already));
  EXPECT_TRUE(already);
  ALIddCxPlugAnswer plug;
  EXPECT_TRUE(idd.IoctlMonitorPlug(record.data(), uint32_t(record.size()), &plug));
  EXPECT_TRUE(log.Lines().empty());

  // Error 31 fails each control and logs the failing call and its error code; the IddCx plug logs
  // both its inner and outer step.
  wire->error = 31;
  EXPECT_FALSE(hook.IoctlMonitorUnplug(0, 3));
  EXPECT_TRUE(
      log.Contains("]:ALDeviceControlHook::IoctlMonitorUnplug DeviceIoControl failed! GetLastErrorReturned: 31\n"));
  EXPECT_FALSE(idd.IoctlMonitorPlug(record.data(), uint32_t(record.size()), &plug));
  EXPECT_TRUE(
      log.Contains("]:ALDeviceControlIddCx::PrivateMonitorPlug DeviceIoControl failed! GetLastErrorReturned: 31\n"));
  EXPECT_TRUE(log.Contains("]:ALDeviceControlIddCx::IoctlMonitorPlug PrivateMonitorPlug failed!\n"));
  EXPECT_FALSE(idd.IoctlMonitorVideoWallUnplug(2));
  EXPECT_TRUE(log.Contains("]:ALDeviceControlIddCx::IoctlMonitorVideoWallUnplug PrivateMonitorUnplug failed!\n"));
  DebugLevelAL = saved;
}

TEST(DriverControls, OpenCloseAndStatusTexts) {
  const uint32_t saved = DebugLevelAL.exchange(1);
  testsupport::LogCapture log;
  ALDeviceControlHook missing;
  EXPECT_FALSE(missing.Create(L"\\\\.\\NoSuchDevice"));
  EXPECT_FALSE(missing.IsOpen());
  // The status text comes from the open error, here 2 for a missing device.
  EXPECT_EQ(missing.StatusTextGet(), L"The system cannot find the file specified.");
  EXPECT_TRUE(log.Contains("]:ALDeviceBase::Create CreateFile failed! \\\\.\\NoSuchDevice GetLastErrorReturned: 2\n"));

  // An opener returning a code with no known text gives the generic status.
  ALDeviceBase odd([](const std::wstring&, std::unique_ptr<platform::VddControlDevice>*) { return 4711u; });
  EXPECT_FALSE(odd.Create(L"x"));
  EXPECT_EQ(odd.StatusTextGet(), L"Open error!");

  ALDeviceControlIddCx noDriver;
  EXPECT_FALSE(noDriver.Create(L"\\\\.\\NoSuchDevice"));
  EXPECT_TRUE(log.Contains("]: ALDeviceControlIddCx::Create failed! IddCx driver not available"));

  ALDeviceControlHook device;
  ASSERT_TRUE(device.Create(L"\\\\.\\v3DDKHookCtrlextension"));
  EXPECT_EQ(device.StatusTextGet(), L"Open.");
  // Creating an open device fails but leaves the open handle in place.
  EXPECT_FALSE(device.Create(L"\\\\.\\v3DDKHookCtrlextension"));  // already open: untouched
  EXPECT_TRUE(device.IsOpen());
  EXPECT_TRUE(device.Destroy());
  EXPECT_EQ(device.StatusTextGet(), L"Closed.");
  // A second Destroy fails and logs that the device was already closed.
  EXPECT_FALSE(device.Destroy());
  EXPECT_TRUE(log.Contains("]:ALDeviceBase::Destroy error already closed!\n"));
  DebugLevelAL = saved;
}

// The indirect-display driver serves only a process that named itself.
TEST(DriverControls, IndirectDisplayNeedsTheProcessRegistration) {
  std::unique_ptr<platform::VddControlDevice> raw;
  // Opened through the platform directly, so no registration is sent.
  ASSERT_EQ(platform::VddOpen(L"\\\\.\\v3DDKIndirectCtrlextension", &raw), 0u);
  uint8_t in[4] = {};
  uint8_t out[16] = {};
  uint32_t returned = 0;
  // Enumeration before any registration is refused.
  EXPECT_EQ(raw->Ioctl(0x22605a, in, 4, out, 16, &returned), platform::vdd_error::kAccessDenied);
  const uint32_t other = uint32_t(getpid()) + 1;
  std::memcpy(in, &other, 4);
  // Registering another process's id is refused as well.
  EXPECT_EQ(raw->Ioctl(0x226042, in, 4, nullptr, 0, &returned), platform::vdd_error::kAccessDenied);

  ALDeviceControlIddCx idd;
  ASSERT_TRUE(idd.Create(L"\\\\.\\v3DDKIndirectCtrlextension"));
  ALIddCxEnumerateAnswer listed;
  // Index 64 is past the end, so the control fails rather than answering.
  EXPECT_FALSE(idd.IoctlMonitorEnumerate(64, &listed));  // past the end: "no more items"
}

}  // namespace
