#pragma once
// State and call sequences of one virtual monitor on the hook driver: its
// events, the event ring and the frame-buffer mapping with its dirty-region
// ring.
#include <atomic>
#include <cstdint>
#include <memory>

#include "capture/vdkit/ALDeviceControlHook.h"
#include "capture/vdkit/ALUtil.h"
#include "platform/event.h"
#include "platform/kernel_handles.h"

// One element of the monitor-event ring.
struct ALMonitorEvent {
  uint32_t type = 0;  // 0 visibility, 1 power
  uint32_t value = 0;
  uint32_t extra = 0;
};
constexpr uint32_t AL_MONITOR_EVENT_VIDPN_VISIBILITY = 0;
constexpr uint32_t AL_MONITOR_EVENT_POWER = 1;

class ALMonitorHook {
 public:
  ALMonitorHook();
  ~ALMonitorHook();
  ALMonitorHook(const ALMonitorHook&) = delete;
  ALMonitorHook& operator=(const ALMonitorHook&) = delete;

  bool Plug(ALDeviceControlHook* device, int32_t adapterIndex, int32_t adapterConnectorIndex, uint32_t descriptionSize,
            uint8_t* description, uint32_t edidSize, uint8_t* edid, bool* alreadyPlugged);
  bool Map(ALDeviceControlHook* device, ALHookMapAnswer* answer);
  bool Unmap(ALDeviceControlHook* device, const ALHookMapAnswer& answer, bool quiet);
  bool Unplug(ALDeviceControlHook* device);
  // Takes the next element of the event ring; false when it is empty.
  bool CircularBufferMonitorEventsRetrieve(ALMonitorEvent* element);
  // The union of the pending dirty regions (the whole screen after an
  // overflow or when none is pending) and the zero-copy bits 0, 2 or 4.
  void DirtyRegionGet(const ALHookMapAnswer& answer, ALRect* rect, uint32_t* bits);
  bool ZeroCopyUpdate(ALDeviceControlHook* device, uint64_t* frameBuffer, uint32_t* pitch, uint64_t* zeroCopy,
                      uint32_t* zeroCopyExtra);
  bool ZeroCopyUnmap(ALDeviceControlHook* device, uint64_t zeroCopy);

  void EventMonitorReset();
  void EventFramebufferChangedReset();
  void EventPointerPositionChangedReset();
  void EventPointerShapeChangedReset();

  int32_t AdapterIndex() const { return m_AdapterIndex.load(); }
  int32_t AdapterConnectorIndex() const { return m_AdapterConnectorIndex.load(); }
  bool IsMapped() const { return m_Mapped.load(); }
  // The events a monitor thread waits on.
  std::shared_ptr<platform::Event> EventMonitor() const { return m_EventMonitor; }
  std::shared_ptr<platform::Event> EventFrameBufferChanged() const { return m_EventFrameBufferChanged; }
  std::shared_ptr<platform::Event> EventPointerPosition() const { return m_EventPointerPosition; }
  std::shared_ptr<platform::Event> EventPointerShape() const { return m_EventPointerShape; }

 private:
  bool CircularBufferFrameBufferEventsRetrieve(const ALHookMapAnswer& answer, ALRect* rect, uint32_t* bits);

  // Written by the thread that plugs, read by the API's enumeration.
  std::atomic<int32_t> m_AdapterIndex{-1};
  std::atomic<int32_t> m_AdapterConnectorIndex{-1};
  ALHookSubscribeAnswer m_SubscribeAnswer;
  std::shared_ptr<platform::Event> m_EventMonitor;
  std::shared_ptr<platform::Event> m_EventFrameBufferChanged;
  std::shared_ptr<platform::Event> m_EventPointerPosition;
  std::shared_ptr<platform::Event> m_EventPointerShape;
  platform::KernelHandle m_hEventMonitor;
  platform::KernelHandle m_hEventFrameBufferChanged;
  platform::KernelHandle m_hEventPointerPosition;
  platform::KernelHandle m_hEventPointerShape;
  std::atomic<bool> m_Mapped{false};
};
