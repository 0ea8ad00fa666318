#pragma once
// The hook driver's I/O controls, on the device "\\.\v3DDKHookCtrlextension".
// Event handles and addresses travel as 64-bit values.
#include <cstdint>

#include "capture/vdkit/ALDeviceBase.h"
#include "platform/kernel_handles.h"

// Control codes: device type 0x22, out-direct method, read access.
enum ALHookIoctl : uint32_t {
  AL_IOCTL_MONITOR_PLUG = 0x224082,
  AL_IOCTL_MONITOR_UNPLUG = 0x224086,
  AL_IOCTL_MONITOR_EDID_SET = 0x22408a,
  AL_IOCTL_HOOK_EVENTS_SUBSCRIBE = 0x224142,
  AL_IOCTL_HOOK_EVENTS_UNSUBSCRIBE = 0x224146,
  AL_IOCTL_HOOK_FRAMEBUFFER_MAP = 0x22414a,
  AL_IOCTL_HOOK_FRAMEBUFFER_UNMAP = 0x22414e,
  AL_IOCTL_HOOK_ZEROCOPY_UNMAP = 0x224156,
  AL_IOCTL_HOOK_ZEROCOPY_UPDATE = 0x22415a,
  AL_IOCTL_HOOK_ADAPTER_IS_ACTIVE = 0x224202,
  AL_IOCTL_HOOK_PERSIST_ON_CLOSE = 0x22604e,
};

// Answer of the events subscription (16 bytes).
struct ALHookSubscribeAnswer {
  uint64_t unused = 0;
  uint64_t eventRing = 0;  // address of the monitor-event ring in this process
};
constexpr uint32_t kALHookSubscribeAnswerSize = 16;

// Answer of the frame-buffer map (56 bytes).
struct ALHookMapAnswer {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t value1 = 0;  // two driver values handed on unchanged
  uint32_t value2 = 0;
  uint32_t pitch = 0;
  uint64_t frameBuffer = 0;  // address in this process
  uint64_t dirtyRing = 0;    // address of the dirty-region ring
  uint32_t composition = 0;  // nonzero: desktop composition on
};
constexpr uint32_t kALHookMapAnswerSize = 56;

class ALDeviceControlHook : public ALDeviceBase {
 public:
  explicit ALDeviceControlHook(ALDeviceOpener opener = platform::VddOpen) : ALDeviceBase(std::move(opener)) {}

  // `record` is the plug record (its first 8 bytes already name adapter and
  // connector). The driver's "already exists" counts as success and sets
  // `alreadyPlugged`.
  bool IoctlMonitorPlug(uint8_t* record, uint32_t size, bool* alreadyPlugged);
  bool IoctlMonitorUnplug(int32_t adapter, int32_t connector);
  bool IoctlMonitorEdidSet(uint8_t* edid, uint32_t size);
  // `answer` may be null: no answer buffer is passed then.
  bool IoctlMonitorEventsSubscribe(int32_t adapter, int32_t connector, platform::KernelHandle eventMonitor,
                                   platform::KernelHandle eventPointerPosition,
                                   platform::KernelHandle eventPointerShape, ALHookSubscribeAnswer* answer);
  bool IoctlMonitorEventUnsubscribe(int32_t adapter, int32_t connector, platform::KernelHandle eventMonitor,
                                    platform::KernelHandle eventPointerPosition,
                                    platform::KernelHandle eventPointerShape, uint64_t eventRing);
  bool IoctlMonitorFrameBufferMap(int32_t adapter, int32_t connector, platform::KernelHandle eventFrameBufferChanged,
                                  ALHookMapAnswer* answer);
  bool IoctlMonitorFrameBufferUnmap(int32_t adapter, int32_t connector, platform::KernelHandle eventFrameBufferChanged,
                                    uint64_t frameBuffer);
  bool IoctlMonitorFrameBufferZeroCopyUnmap(int32_t adapter, int32_t connector, uint64_t zeroCopy);
  // Each answer field goes to its out-parameter when given; with none given
  // no answer buffer is passed.
  bool IoctlMonitorFrameBufferZeroCopyUpdate(int32_t adapter, int32_t connector, uint64_t* frameBuffer, uint32_t* pitch,
                                             uint64_t* zeroCopy, uint32_t* zeroCopyExtra);
  bool IoctlHookDriverAdapterIsActive(int32_t adapter, bool* active);
  bool IoctlMonitorPersistOnClose(uint32_t flag);
};
