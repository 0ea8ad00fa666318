/*
 * Drives one indirect-display monitor with ioctls on ALDeviceControlIddCx: Plug stores the
 * connector index that every later call sends, then frame-buffer events are subscribed, frames are
 * acquired as shared handles with their dirty rectangles, and swap-chain events are read until
 * none is left. Plug stores 0 as the adapter index. The frame-buffer event handle comes from the
 * driver and is closed on unsubscribe, which the destructor also runs.
 */
#include "capture/vdkit/ALMonitorIddCx.h"

#include "platform/byte_order.h"

using platform::LoadLE32;
using platform::StoreLE32;

// The API-side frame event is made here; the driver's own event handles arrive through Plug and
// the subscribe calls.
ALMonitorIddCx::ALMonitorIddCx() : m_EventFrameBufferApi(std::make_shared<platform::Event>(true)) {}

ALMonitorIddCx::~ALMonitorIddCx() { FrameBufferEventsUnsubscribe(); }

bool ALMonitorIddCx::Plug(ALDeviceControlIddCx* device, int32_t adapterConnectorIndex, uint32_t descriptionSize,
                          uint8_t* description, uint32_t edidSize, uint8_t* edid, int kind, uint32_t* monitorId,
                          uint64_t* adapterId) {
  // The EDID and the description start with adapter index 0 and the connector index; an EDID
  // shorter than eight bytes is skipped, and a failed EDID set only logs.
  if (edid && edidSize >= 8) {
    StoreLE32(edid, 0);
    StoreLE32(edid + 4, uint32_t(adapterConnectorIndex));
    if (!device->IoctlMonitorEdidSet(edid, edidSize)) {
      ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALMonitorIddCx::Plug DeviceControl.IoctlMonitorEdidSet failed!\n");
    }
  }
  StoreLE32(description, 0);
  StoreLE32(description + 4, uint32_t(adapterConnectorIndex));
  ALIddCxPlugAnswer answer;
  const bool plugged = kind == AL_MONITOR_KIND_MONITOR
                           ? device->IoctlMonitorPlug(description, descriptionSize, &answer)
                           : device->IoctlMonitorVideoWallPlug(description, descriptionSize, &answer);
  if (!plugged) {
    // The resolution count at byte 16 is logged only when the description holds at least 20 bytes.
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALMonitorIddCx::Plug DeviceControl.IoctlMonitorPlug failed! AdapterConnectorIndex:%d "
                     L"CountResolutions:%d\n",
                     adapterConnectorIndex, int(descriptionSize >= 20 ? LoadLE32(description + 16) : 0));
    return false;
  }
  // The indices and the swap-chain event handle are stored only after a successful plug.
  m_AdapterIndex = 0;
  m_AdapterConnectorIndex = adapterConnectorIndex;
  m_hEventSwapchainChanged = answer.eventSwapchainChanged;
  *monitorId = answer.monitorId;
  *adapterId = answer.adapterId;
  return true;
}

bool ALMonitorIddCx::Unplug(ALDeviceControlIddCx* device) {
  // Unplugging leaves the stored indices as they were.
  if (device->IoctlMonitorUnplug(m_AdapterConnectorIndex)) return true;
  ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALMonitorIddCx::Unplug DeviceControl.IoctlMonitorUnplug failed!\n");
  return false;
}

bool ALMonitorIddCx::Persist(ALDeviceControlIddCx* device, uint32_t flag) {
  if (device->IoctlMonitorPersistOnUnplug(m_AdapterConnectorIndex, flag)) return true;
  ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALMonitorIddCx::Persist DeviceControl.IoctlMonitorPersistOnUnplug failed!\n");
  return false;
}

bool ALMonitorIddCx::FrameBufferEventsSubscribe(ALDeviceControlIddCx* device, ALIddCxFrameBufferAnswer* answer) {
  // A second subscribe with no unsubscribe between is refused, whichever overload is used.
  if (m_Subscribed) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALMonitorIddCx::FrameBufferEventsSubscribe failed! Already mapped\n");
    return false;
  }
  if (!device->IoctlMonitorFrameBufferEventsSubscribe(m_AdapterConnectorIndex, answer)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALMonitorIddCx::FrameBufferEventsSubscribe IoctlMonitorFrameBufferEventsSubscribe failed!\n");
    return false;
  }
  // The handle is kept for EventFrameBuffer and for closing in FrameBufferEventsUnsubscribe.
  m_hEventFrameBuffer = answer->eventFrameBuffer;
  m_Subscribed = true;
  return true;
}

bool ALMonitorIddCx::FrameBufferEventsSubscribe(ALDeviceControlIddCx* device, ALIddCxWallFrameBufferAnswer* answer) {
  if (m_Subscribed) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALMonitorIddCx::FrameBufferEventsSubscribe failed! Already mapped\n");
    return false;
  }
  if (!device->IoctlMonitorVideoWallFrameBufferEventsSubscribe(m_AdapterConnectorIndex, answer)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALMonitorIddCx::FrameBufferEventsSubscribe "
                     L"DeviceControl.IoctlMonitorVideoWallFrameBufferEventsSubscribe failed!\n");
    return false;
  }
  m_hEventFrameBuffer = answer->eventFrameBuffer;
  m_Subscribed = true;
  return true;
}

void ALMonitorIddCx::FrameBufferEventsUnsubscribe() {
  // Exchanging in 0 closes the handle at most once, so a later call or the destructor finds
  // nothing left to close.
  const platform::KernelHandle handle = m_hEventFrameBuffer.exchange(0);
  if (handle) platform::CloseKernelHandle(handle);
  m_Subscribed = false;
}

bool ALMonitorIddCx::FrameBufferResourceAcquire(ALDeviceControlIddCx* device, ALRect* rect,
                                                platform::KernelHandle* handle, bool* empty) {
  ALIddCxAcquireAnswer answer;
  if (!device->IoctlMonitorFrameBufferDirectXAcquire(m_AdapterConnectorIndex, &answer)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALMonitorIddCx::FrameBufferResourceAcquire IoctlMonitorFrameBufferDirectXAcquire failed!\n");
    return false;
  }
  *empty = answer.returned == 0;
  // When the answer is empty, handle and rect keep the caller's values.
  if (!*empty) {
    *handle = answer.sharedResource;
    *rect = answer.dirty;
  }
  return true;
}

bool ALMonitorIddCx::SwapchainEventRetrieve(ALDeviceControlIddCx* device, ALIddCxSwapchainEvent* event) {
  // A zero present field means the driver had no event to give.
  if (!device->IoctlMonitorSwapchainEventsRetrieve(m_AdapterConnectorIndex, event) || event->present == 0) return false;
  if (event->type == AL_SWAPCHAIN_ASSIGNED) {
    ALUtilDebugPrint(AL_LEVEL_THREAD, L"   V3DK_MONITOR_EVENT_TYPE_IDDCX_SWAPCHAIN_ASSIGNED\n");
  } else if (event->type == AL_SWAPCHAIN_UNASSIGNED) {
    ALUtilDebugPrint(AL_LEVEL_THREAD, L"   V3DK_MONITOR_EVENT_TYPE_IDDCX_SWAPCHAIN_UNASSIGNED\n");
  }
  return true;
}

void ALMonitorIddCx::EventSwapchainChangedReset() {
  ALUtilDebugPrint(AL_LEVEL_IOCTL, L"ALMonitorIddCx::EventSwapchainChangedReset\n");
  // When no event is found for the driver's handle, nothing is reset.
  if (auto event = platform::EventFromHandle(m_hEventSwapchainChanged)) event->Reset();
}

void ALMonitorIddCx::EventFramebufferChangedApiReset() {
  ALUtilDebugPrint(AL_LEVEL_IOCTL, L"ALMonitorIddCx::EventFramebufferChangedApiReset\n");
  m_EventFrameBufferApi->Reset();
}
