/*
 * Declares the indirect-display control device and the answer structs its requests unpack into.
 * The structs hold decoded fields, not the wire layout: the implementation fills them byte by byte
 * from fixed-size buffers, so field order and padding need not match the byte sizes in the
 * comments. The two notification members record registrations and also serve as "already
 * subscribed" flags.
 */
#pragma once
// The indirect-display driver's I/O controls on the device
// "\\.\v3DDKIndirectCtrlextension", its process registration and its device
// notifications.
#include <cstdint>

#include "capture/vdkit/ALDeviceBase.h"
#include "capture/vdkit/ALUtil.h"
#include "platform/kernel_handles.h"

// The plug, unplug, EDID and frame-buffer-subscribe codes have the same values as the hook
// driver's plug, unplug, EDID and frame-buffer-map codes.
enum ALIddCxIoctl : uint32_t {
  AL_IOCTL_IDDCX_PROCESS_HANDLE_SET = 0x226042,
  AL_IOCTL_IDDCX_MONITOR_PLUG = 0x224082,
  AL_IOCTL_IDDCX_VIDEOWALL_PLUG = 0x2260c2,
  AL_IOCTL_IDDCX_MONITOR_UNPLUG = 0x224086,
  AL_IOCTL_IDDCX_EDID_SET = 0x22408a,
  AL_IOCTL_IDDCX_SWAPCHAIN_EVENT = 0x226046,
  AL_IOCTL_IDDCX_FRAMEBUFFER_SUBSCRIBE = 0x22414a,
  AL_IOCTL_IDDCX_VIDEOWALL_FRAMEBUFFER_SUBSCRIBE = 0x2260c6,
  AL_IOCTL_IDDCX_DIRECTX_ACQUIRE = 0x22604a,
  AL_IOCTL_IDDCX_PERSIST_ON_UNPLUG = 0x226052,
  AL_IOCTL_IDDCX_PERSISTENCE_CLEAR = 0x226056,
  AL_IOCTL_IDDCX_MONITOR_ENUMERATE = 0x22605a,
};

// Plug answer (24 bytes).
struct ALIddCxPlugAnswer {
  uint32_t monitorId = 0;
  uint64_t adapterId = 0;
  // Read from wire bytes 16 to 23; bytes 12 to 15 are skipped.
  platform::KernelHandle eventSwapchainChanged = 0;
};
// Swap-chain event (16 bytes): type 0 assigned, 1 unassigned.
struct ALIddCxSwapchainEvent {
  uint32_t type = 0;
  uint32_t present = 0;
  uint64_t renderAdapterId = 0;
};
// Frame-buffer answer (24 bytes).
struct ALIddCxFrameBufferAnswer {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  platform::KernelHandle eventFrameBuffer = 0;
};
// Video-wall frame-buffer answer (40 bytes).
struct ALIddCxWallFrameBufferAnswer {
  uint32_t width = 0;
  uint32_t height = 0;
  platform::KernelHandle eventFrameBuffer = 0;
  // This and mutex come from only the low 32 bits of their 8-byte wire slots.
  platform::KernelHandle sharedFrameBuffer = 0;
  platform::KernelHandle mutex = 0;
};
// Acquire answer (24 bytes); `returned` 0 means no new frame.
struct ALIddCxAcquireAnswer {
  platform::KernelHandle sharedResource = 0;
  ALRect dirty;
  // Filled from Control's returned count, not from the answer bytes.
  uint32_t returned = 0;
};
// Enumeration answer (16 bytes).
struct ALIddCxEnumerateAnswer {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint64_t value3 = 0;
};

class ALDeviceControlIddCx : public ALDeviceBase {
 public:
  explicit ALDeviceControlIddCx(ALDeviceOpener opener = platform::VddOpen) : ALDeviceBase(std::move(opener)) {}
  ~ALDeviceControlIddCx() override;

  bool Create(const wchar_t* path) override;
  virtual bool Destroy();

  // Public, but Create already calls it with the current process ID.
  bool PrivateIoctlProcessApplicationHandleSet(uint32_t processId);
  bool IoctlMonitorPlug(uint8_t* record, uint32_t size, ALIddCxPlugAnswer* answer);
  bool IoctlMonitorVideoWallPlug(uint8_t* record, uint32_t size, ALIddCxPlugAnswer* answer);
  bool IoctlMonitorUnplug(int32_t connector);
  bool IoctlMonitorVideoWallUnplug(int32_t connector);
  bool IoctlMonitorEdidSet(uint8_t* edid, uint32_t size);
  bool IoctlMonitorSwapchainEventsRetrieve(int32_t connector, ALIddCxSwapchainEvent* event);
  bool IoctlMonitorFrameBufferEventsSubscribe(int32_t connector, ALIddCxFrameBufferAnswer* answer);
  bool IoctlMonitorVideoWallFrameBufferEventsSubscribe(int32_t connector, ALIddCxWallFrameBufferAnswer* answer);
  bool IoctlMonitorFrameBufferDirectXAcquire(int32_t connector, ALIddCxAcquireAnswer* answer);
  bool IoctlMonitorPersistOnUnplug(int32_t connector, uint32_t persist);
  bool IoctlMonitorPersistenceSettingClear();
  bool IoctlMonitorEnumerate(uint32_t index, ALIddCxEnumerateAnswer* answer);

  bool PnPNotificationArrivalSubscribe(platform::VddNotificationRecipient* recipient, bool recipientIsWindow);
  bool PnPNotificationRemovalSubscribe(platform::VddNotificationRecipient* recipient, bool recipientIsWindow);
  bool OnPnPNotificationDeviceRemoval(const platform::VddControlDevice* handle);

 private:
  bool PrivateMonitorPlug(uint32_t code, uint8_t* record, uint32_t size, ALIddCxPlugAnswer* answer);
  bool PrivateMonitorUnplug(int32_t connector);

  // 0 means not registered; a nonzero value makes the matching subscribe call refuse.
  uint64_t m_RemovalNotification = 0;
  uint64_t m_ArrivalNotification = 0;
};
