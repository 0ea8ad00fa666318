#pragma once
// State and call sequences of one virtual monitor on the indirect-display
// driver.
#include <atomic>
#include <cstdint>
#include <memory>

#include "capture/vdkit/ALDeviceControlIddCx.h"
#include "platform/event.h"
#include "platform/kernel_handles.h"

constexpr int AL_MONITOR_KIND_MONITOR = 1;
// Swap-chain event types.
constexpr uint32_t AL_SWAPCHAIN_ASSIGNED = 0;
constexpr uint32_t AL_SWAPCHAIN_UNASSIGNED = 1;

class ALMonitorIddCx {
 public:
  ALMonitorIddCx();
  ~ALMonitorIddCx();
  ALMonitorIddCx(const ALMonitorIddCx&) = delete;
  ALMonitorIddCx& operator=(const ALMonitorIddCx&) = delete;

  // kind AL_MONITOR_KIND_MONITOR plugs a monitor, any other a video-wall monitor.
  bool Plug(ALDeviceControlIddCx* device, int32_t adapterConnectorIndex, uint32_t descriptionSize, uint8_t* description,
            uint32_t edidSize, uint8_t* edid, int kind, uint32_t* monitorId, uint64_t* adapterId);
  bool Unplug(ALDeviceControlIddCx* device);
  bool Persist(ALDeviceControlIddCx* device, uint32_t flag);
  bool FrameBufferEventsSubscribe(ALDeviceControlIddCx* device, ALIddCxFrameBufferAnswer* answer);
  bool FrameBufferEventsSubscribe(ALDeviceControlIddCx* device, ALIddCxWallFrameBufferAnswer* answer);
  void FrameBufferEventsUnsubscribe();
  // `empty` tells that the driver had no new frame.
  bool FrameBufferResourceAcquire(ALDeviceControlIddCx* device, ALRect* rect, platform::KernelHandle* handle,
                                  bool* empty);
  // The monitor's next swap-chain event; false when none is left (or the
  // driver could not be asked).
  bool SwapchainEventRetrieve(ALDeviceControlIddCx* device, ALIddCxSwapchainEvent* event);
  void EventSwapchainChangedReset();
  void EventFramebufferChangedApiReset();

  int32_t AdapterIndex() const { return m_AdapterIndex.load(); }
  int32_t AdapterConnectorIndex() const { return m_AdapterConnectorIndex.load(); }
  bool IsSubscribed() const { return m_Subscribed.load(); }
  platform::KernelHandle EventSwapchainChanged() const { return m_hEventSwapchainChanged.load(); }
  platform::KernelHandle EventFrameBuffer() const { return m_hEventFrameBuffer.load(); }
  std::shared_ptr<platform::Event> EventFrameBufferApi() const { return m_EventFrameBufferApi; }

 private:
  std::atomic<int32_t> m_AdapterIndex{-1};
  std::atomic<int32_t> m_AdapterConnectorIndex{-1};
  std::atomic<platform::KernelHandle> m_hEventSwapchainChanged{0};
  std::atomic<platform::KernelHandle> m_hEventFrameBuffer{0};
  std::shared_ptr<platform::Event> m_EventFrameBufferApi;
  std::atomic<bool> m_Subscribed{false};
};
