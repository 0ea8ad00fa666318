/*
 * Drives one hook-driver monitor through plug, map, unmap and unplug with ioctls on
 * ALDeviceControlHook, and reads two rings in memory shared with the driver. Plug must succeed
 * first: it stores the adapter and connector indices that the later calls send, and the
 * subscription whose ring address CircularBufferMonitorEventsRetrieve reads. The producer word is
 * read and the consumer word written through the shared load and store helpers. Map hands back the
 * frame-buffer answer whose dirty ring DirtyRegionGet drains.
 */
#include "capture/vdkit/ALMonitorHook.h"

#include "platform/byte_order.h"

using platform::LoadLE32;
using platform::LoadShared32;
using platform::StoreLE32;
using platform::StoreShared32;

namespace {

// Ring header words.
constexpr uint32_t kProducer = 0;
constexpr uint32_t kConsumer = 4;
constexpr uint32_t kCount = 8;
constexpr uint32_t kElementSize = 12;
constexpr uint32_t kOverflow = 16;
// Elements start after the five header words; a dirty-region element is 36 bytes, with flags at
// byte 0 and left, top, right and bottom at bytes 20 to 32.
constexpr uint32_t kElements = 20;
constexpr uint32_t kDirtyElementSize = 36;

uint8_t* RingAt(uint64_t address) { return reinterpret_cast<uint8_t*>(uintptr_t(address)); }

}  // namespace

// The four events and their kernel handles are made together; the handles go to the driver at
// subscribe and map time and are closed in the destructor.
ALMonitorHook::ALMonitorHook()
    : m_EventMonitor(std::make_shared<platform::Event>(true)),
      m_EventFrameBufferChanged(std::make_shared<platform::Event>(true)),
      m_EventPointerPosition(std::make_shared<platform::Event>(true)),
      m_EventPointerShape(std::make_shared<platform::Event>(false)),
      m_hEventMonitor(platform::HandleForEvent(m_EventMonitor)),
      m_hEventFrameBufferChanged(platform::HandleForEvent(m_EventFrameBufferChanged)),
      m_hEventPointerPosition(platform::HandleForEvent(m_EventPointerPosition)),
      m_hEventPointerShape(platform::HandleForEvent(m_EventPointerShape)) {}

ALMonitorHook::~ALMonitorHook() {
  platform::CloseKernelHandle(m_hEventMonitor);
  platform::CloseKernelHandle(m_hEventFrameBufferChanged);
  platform::CloseKernelHandle(m_hEventPointerPosition);
  platform::CloseKernelHandle(m_hEventPointerShape);
}

bool ALMonitorHook::Plug(ALDeviceControlHook* device, int32_t adapterIndex, int32_t adapterConnectorIndex,
                         uint32_t descriptionSize, uint8_t* description, uint32_t edidSize, uint8_t* edid,
                         bool* alreadyPlugged) {
  if (!device->IoctlMonitorEventsSubscribe(adapterIndex, adapterConnectorIndex, m_hEventMonitor,
                                           m_hEventPointerPosition, m_hEventPointerShape, &m_SubscribeAnswer)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALMonitorHook::Plug DeviceControl.IoctlMonitorEventsSubscribe failed!\n");
    return false;
  }
  // The first eight bytes of the EDID and of the description are overwritten with the adapter and
  // connector indices, little-endian; a null or shorter EDID is not sent at all, and a failed EDID
  // set only logs.
  if (edid && edidSize >= 8) {
    StoreLE32(edid, uint32_t(adapterIndex));
    StoreLE32(edid + 4, uint32_t(adapterConnectorIndex));
    if (!device->IoctlMonitorEdidSet(edid, edidSize)) {
      ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALMonitorHook::Plug DeviceControl.IoctlMonitorEdidSet failed!\n");
    }
  }
  StoreLE32(description, uint32_t(adapterIndex));
  StoreLE32(description + 4, uint32_t(adapterConnectorIndex));
  // The indices are kept only when the plug succeeds, so later calls address this monitor; on
  // failure the subscription made above is undone.
  if (device->IoctlMonitorPlug(description, descriptionSize, alreadyPlugged)) {
    m_AdapterIndex = adapterIndex;
    m_AdapterConnectorIndex = adapterConnectorIndex;
    return true;
  }
  device->IoctlMonitorEventUnsubscribe(adapterIndex, adapterConnectorIndex, m_hEventMonitor, m_hEventPointerPosition,
                                       m_hEventPointerShape, m_SubscribeAnswer.eventRing);
  return false;
}

bool ALMonitorHook::Map(ALDeviceControlHook* device, ALHookMapAnswer* answer) {
  if (m_Mapped) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALMonitorHook::Map failed! Already mapped\n");
    return false;
  }
  if (!device->IoctlMonitorFrameBufferMap(m_AdapterIndex, m_AdapterConnectorIndex, m_hEventFrameBufferChanged,
                                          answer)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALMonitorHook::Map IoctlMonitorFrameBufferMap failed!\n");
    return false;
  }
  m_Mapped = true;
  return true;
}

bool ALMonitorHook::Unmap(ALDeviceControlHook* device, const ALHookMapAnswer& answer, bool quiet) {
  if (!m_Mapped) {
    if (!quiet) ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALMonitorHook::Unmap failed! Already unmapped\n");
    return false;
  }
  // The flag is cleared before the ioctl, so a failed unmap still leaves the monitor counted as
  // unmapped and a second Unmap returns false.
  m_Mapped = false;
  if (!device->IoctlMonitorFrameBufferUnmap(m_AdapterIndex, m_AdapterConnectorIndex, m_hEventFrameBufferChanged,
                                            answer.frameBuffer)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALMonitorHook::Unmap IoctlMonitorFrameBufferUnmap failed!\n");
    return false;
  }
  return true;
}

bool ALMonitorHook::Unplug(ALDeviceControlHook* device) {
  // The unsubscribe result is not checked; only the unplug's result is returned.
  device->IoctlMonitorEventUnsubscribe(m_AdapterIndex, m_AdapterConnectorIndex, m_hEventMonitor,
                                       m_hEventPointerPosition, m_hEventPointerShape, m_SubscribeAnswer.eventRing);
  return device->IoctlMonitorUnplug(m_AdapterIndex, m_AdapterConnectorIndex);
}

bool ALMonitorHook::CircularBufferMonitorEventsRetrieve(ALMonitorEvent* element) {
  uint8_t* ring = RingAt(m_SubscribeAnswer.eventRing);
  if (!ring) return false;
  const uint32_t producer = LoadShared32(ring + kProducer);
  const uint32_t consumer = LoadLE32(ring + kConsumer);
  const uint32_t count = LoadLE32(ring + kCount);
  const uint32_t size = LoadLE32(ring + kElementSize);
  ALUtilDebugPrint(AL_LEVEL_EVENT_RING, L"ALMonitorHook::CircularBufferMonitorEventsRetrieve\n");
  ALUtilDebugPrint(AL_LEVEL_EVENT_RING, L"EVT Producer:%d Consumer:%d    CountElements:%d CountByteElement:%d\n",
                   int(producer), int(consumer), int(count), int(size));
  // Equal consumer and producer mean the ring is empty; a zero count or an out-of-range consumer
  // also gives false, so no read goes past the elements.
  if (consumer == producer || count == 0 || consumer >= count) return false;
  const uint8_t* e = ring + kElements + size_t(consumer) * size;
  element->type = LoadLE32(e);
  element->value = LoadLE32(e + 4);
  element->extra = LoadLE32(e + 8);
  // The consumer wraps: with 64 elements, consumer 63 becomes 0.
  StoreShared32(ring + kConsumer, (consumer + 1) % count);
  return true;
}

bool ALMonitorHook::CircularBufferFrameBufferEventsRetrieve(const ALHookMapAnswer& answer, ALRect* rect,
                                                            uint32_t* bits) {
  uint8_t* ring = RingAt(answer.dirtyRing);
  const uint32_t count = LoadLE32(ring + kCount);
  const int32_t width = int32_t(answer.width), height = int32_t(answer.height);
  bool any = false;
  uint32_t consumer = LoadLE32(ring + kConsumer);
  // The producer is read again on each pass, so regions the driver adds during the loop are taken
  // too.
  while (count != 0 && consumer < count && consumer != LoadShared32(ring + kProducer)) {
    const uint8_t* e = ring + kElements + size_t(consumer) * kDirtyElementSize;
    const uint32_t flags = LoadLE32(e);
    ALRect r;
    r.left = int32_t(LoadLE32(e + 20));
    r.top = int32_t(LoadLE32(e + 24));
    r.right = int32_t(LoadLE32(e + 28));
    r.bottom = int32_t(LoadLE32(e + 32));
    if (!any)
      *rect = r;
    else
      ALUtilRectUnion(rect, r, width, height);
    any = true;
    // Each element adds 2 or 4 to bits, with 2 winning when both flags are set; two elements
    // flagged 2 give 4.
    if (flags & 2)
      *bits += 2;
    else if (flags & 4)
      *bits += 4;
    consumer = (consumer + 1) % count;
    // The consumer is published after every element, so the driver gets each slot back at once.
    StoreShared32(ring + kConsumer, consumer);
  }
  return any;
}

void ALMonitorHook::DirtyRegionGet(const ALHookMapAnswer& answer, ALRect* rect, uint32_t* bits) {
  *bits = 0;
  const ALRect whole{0, 0, int32_t(answer.width), int32_t(answer.height)};
  uint8_t* ring = RingAt(answer.dirtyRing);
  if (!ring) {
    *rect = whole;
    return;
  }
  // An overflow value of 1 skips all queued regions by moving the consumer to the producer, and
  // the whole screen is reported.
  if (LoadShared32(ring + kOverflow) == 1) {
    // The driver lost regions: everything may have changed.
    StoreShared32(ring + kOverflow, 0);
    StoreShared32(ring + kConsumer, LoadShared32(ring + kProducer));
    *rect = whole;
    return;
  }
  // An empty ring also reports the whole screen.
  if (!CircularBufferFrameBufferEventsRetrieve(answer, rect, bits)) *rect = whole;
}

bool ALMonitorHook::ZeroCopyUpdate(ALDeviceControlHook* device, uint64_t* frameBuffer, uint32_t* pitch,
                                   uint64_t* zeroCopy, uint32_t* zeroCopyExtra) {
  // Sends the stored indices; the outputs are filled by the device call.
  return device->IoctlMonitorFrameBufferZeroCopyUpdate(m_AdapterIndex, m_AdapterConnectorIndex, frameBuffer, pitch,
                                                       zeroCopy, zeroCopyExtra);
}

bool ALMonitorHook::ZeroCopyUnmap(ALDeviceControlHook* device, uint64_t zeroCopy) {
  return device->IoctlMonitorFrameBufferZeroCopyUnmap(m_AdapterIndex, m_AdapterConnectorIndex, zeroCopy);
}

void ALMonitorHook::EventMonitorReset() {
  ALUtilDebugPrint(AL_LEVEL_IOCTL, L"ALMonitorHook::EventMonitorReset\n");
  m_EventMonitor->Reset();
}

void ALMonitorHook::EventFramebufferChangedReset() {
  ALUtilDebugPrint(AL_LEVEL_IOCTL, L"ALMonitorHook::EventFramebufferChangedReset\n");
  m_EventFrameBufferChanged->Reset();
}

void ALMonitorHook::EventPointerPositionChangedReset() {
  ALUtilDebugPrint(AL_LEVEL_IOCTL, L"ALMonitorHook::EventPointerPositionChangedReset\n");
  m_EventPointerPosition->Reset();
}

void ALMonitorHook::EventPointerShapeChangedReset() {
  ALUtilDebugPrint(AL_LEVEL_IOCTL, L"ALMonitorHook::EventPointerShapeChangedReset\n");
  m_EventPointerShape->Reset();
}
