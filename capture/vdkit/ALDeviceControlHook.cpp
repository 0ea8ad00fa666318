/*
 * Wraps the hook driver's I/O controls. Each method packs its arguments into a fixed little-endian
 * byte record, sends it through Control and unpacks answer fields at fixed offsets. Most records
 * start with a 16-byte header of adapter index, connector index and a zeroed reserved word.
 * Subscribe and map answers return a ring or frame-buffer address, which the matching unsubscribe
 * and unmap calls hand back at the same offset.
 */
#include "capture/vdkit/ALDeviceControlHook.h"

#include <cstring>

#include "capture/vdkit/ALUtil.h"
#include "platform/byte_order.h"

using platform::LoadLE32;
using platform::LoadLE64;
using platform::StoreLE32;
using platform::StoreLE64;

namespace {

// Logs the call at the ioctl level with its connector index.
void Trace(const wchar_t* name, int32_t connector) {
  ALUtilDebugPrint(AL_LEVEL_IOCTL, L"%s m_AdapterConnectorIndex %d\n", name, connector);
}

// adapter (4), connector (4), reserved (8), then up to three 64-bit words.
void Header(uint8_t* record, int32_t adapter, int32_t connector) {
  // Fields are stored explicitly little-endian, so the layout does not depend on host byte order.
  StoreLE32(record, uint32_t(adapter));
  StoreLE32(record + 4, uint32_t(connector));
  StoreLE64(record + 8, 0);
}

// The 40-byte record of the events subscription and its undoing.
void EventsRecord(uint8_t* record, int32_t adapter, int32_t connector, platform::KernelHandle monitor,
                  platform::KernelHandle pointerPosition, platform::KernelHandle pointerShape) {
  // The layout is the header at bytes 0–15 and the three event handles at 16, 24 and 32, filling
  // 40 bytes.
  Header(record, adapter, connector);
  StoreLE64(record + 16, monitor);
  StoreLE64(record + 24, pointerPosition);
  StoreLE64(record + 32, pointerShape);
}

}  // namespace

// The caller's record is sent as the output buffer with no input buffer. Its connector for the
// trace is read from offset 4, where Header puts it, so the record needs at least 8 bytes.
bool ALDeviceControlHook::IoctlMonitorPlug(uint8_t* record, uint32_t size, bool* alreadyPlugged) {
  const wchar_t* name = L"ALDeviceControlHook::IoctlMonitorPlug";
  Trace(name, int32_t(LoadLE32(record + 4)));
  uint32_t error = 0;
  // Logging is off here so that an already-exists error can be taken as success without a failure
  // line.
  if (Control(name, AL_IOCTL_MONITOR_PLUG, nullptr, 0, record, size, nullptr, &error, false)) return true;
  // An already-plugged monitor counts as success. alreadyPlugged is set only in this case and is
  // otherwise left untouched, so the caller must initialise it.
  if (error == platform::vdd_error::kAlreadyExists) {
    if (alreadyPlugged) *alreadyPlugged = true;
    return true;
  }
  ALUtilDebugPrint(AL_LEVEL_ERROR, L"%s DeviceIoControl failed! GetLastErrorReturned: %d\n", name, int(error));
  return false;
}

bool ALDeviceControlHook::IoctlMonitorUnplug(int32_t adapter, int32_t connector) {
  const wchar_t* name = L"ALDeviceControlHook::IoctlMonitorUnplug";
  Trace(name, connector);
  // This 12-byte record holds adapter, connector and one zeroed 32-bit word, without Header's
  // 8-byte reserved field.
  uint8_t out[12];
  StoreLE32(out, uint32_t(adapter));
  StoreLE32(out + 4, uint32_t(connector));
  StoreLE32(out + 8, 0);
  return Control(name, AL_IOCTL_MONITOR_UNPLUG, nullptr, 0, out, sizeof out);
}

bool ALDeviceControlHook::IoctlMonitorEdidSet(uint8_t* edid, uint32_t size) {
  const wchar_t* name = L"ALDeviceControlHook::IoctlMonitorEdidSet";
  // The EDID record also carries its connector at offset 4.
  Trace(name, int32_t(LoadLE32(edid + 4)));
  return Control(name, AL_IOCTL_MONITOR_EDID_SET, nullptr, 0, edid, size);
}

bool ALDeviceControlHook::IoctlMonitorEventsSubscribe(int32_t adapter, int32_t connector,
                                                      platform::KernelHandle eventMonitor,
                                                      platform::KernelHandle eventPointerPosition,
                                                      platform::KernelHandle eventPointerShape,
                                                      ALHookSubscribeAnswer* answer) {
  const wchar_t* name = L"ALDeviceControlHook::IoctlMonitorEventsSubscribe";
  Trace(name, connector);
  uint8_t in[40];
  EventsRecord(in, adapter, connector, eventMonitor, eventPointerPosition, eventPointerShape);
  // The answer buffer is passed only when the caller wants the answer; otherwise the control is
  // made with no output buffer.
  uint8_t out[kALHookSubscribeAnswerSize] = {};
  if (!Control(name, AL_IOCTL_HOOK_EVENTS_SUBSCRIBE, in, sizeof in, answer ? out : nullptr, answer ? sizeof out : 0)) {
    return false;
  }
  if (answer) {
    // The first 64-bit word of the answer is kept as unused, and the event ring is read from
    // offset 8.
    answer->unused = LoadLE64(out);
    answer->eventRing = LoadLE64(out + 8);
  }
  return true;
}

bool ALDeviceControlHook::IoctlMonitorEventUnsubscribe(int32_t adapter, int32_t connector,
                                                       platform::KernelHandle eventMonitor,
                                                       platform::KernelHandle eventPointerPosition,
                                                       platform::KernelHandle eventPointerShape, uint64_t eventRing) {
  const wchar_t* name = L"ALDeviceControlHook::IoctlMonitorEventUnsubscribe";
  Trace(name, connector);
  uint8_t in[40];
  EventsRecord(in, adapter, connector, eventMonitor, eventPointerPosition, eventPointerShape);
  uint8_t out[16] = {};
  // The ring from the subscribe answer goes back at offset 8, the same place it was read from.
  // With a zero ring, no output buffer is sent at all.
  StoreLE64(out + 8, eventRing);
  return Control(name, AL_IOCTL_HOOK_EVENTS_UNSUBSCRIBE, in, sizeof in, eventRing ? out : nullptr,
                 eventRing ? sizeof out : 0);
}

bool ALDeviceControlHook::IoctlMonitorFrameBufferMap(int32_t adapter, int32_t connector,
                                                     platform::KernelHandle eventFrameBufferChanged,
                                                     ALHookMapAnswer* answer) {
  const wchar_t* name = L"ALDeviceControlHook::IoctlMonitorFrameBufferMap";
  Trace(name, connector);
  uint8_t in[24];
  Header(in, adapter, connector);
  StoreLE64(in + 16, eventFrameBufferChanged);
  uint8_t out[kALHookMapAnswerSize] = {};
  // Unlike subscribe, the map answer is always requested, so answer must not be null.
  if (!Control(name, AL_IOCTL_HOOK_FRAMEBUFFER_MAP, in, sizeof in, out, sizeof out)) return false;
  // The 32-bit fields are read at offsets 0, 4, 8, 12 and 16. The frame buffer is at 24, the dirty
  // ring at 32 and composition at 52; bytes 20–23 and 40–51 are not read.
  answer->width = LoadLE32(out);
  answer->height = LoadLE32(out + 4);
  answer->value1 = LoadLE32(out + 8);
  answer->value2 = LoadLE32(out + 12);
  answer->pitch = LoadLE32(out + 16);
  answer->frameBuffer = LoadLE64(out + 24);
  answer->dirtyRing = LoadLE64(out + 32);
  answer->composition = LoadLE32(out + 52);
  return true;
}

bool ALDeviceControlHook::IoctlMonitorFrameBufferUnmap(int32_t adapter, int32_t connector,
                                                       platform::KernelHandle eventFrameBufferChanged,
                                                       uint64_t frameBuffer) {
  const wchar_t* name = L"ALDeviceControlHook::IoctlMonitorFrameBufferUnmap";
  Trace(name, connector);
  uint8_t in[24];
  Header(in, adapter, connector);
  StoreLE64(in + 16, eventFrameBufferChanged);
  uint8_t out[kALHookMapAnswerSize] = {};
  // The mapped frame-buffer address goes back at offset 24 of a map-sized buffer, where
  // IoctlMonitorFrameBufferMap read it.
  StoreLE64(out + 24, frameBuffer);
  return Control(name, AL_IOCTL_HOOK_FRAMEBUFFER_UNMAP, in, sizeof in, out, sizeof out);
}

bool ALDeviceControlHook::IoctlMonitorFrameBufferZeroCopyUnmap(int32_t adapter, int32_t connector, uint64_t zeroCopy) {
  const wchar_t* name = L"ALDeviceControlHook::IoctlMonitorFrameBufferZeroCopyUnmap";
  Trace(name, connector);
  uint8_t in[32];
  Header(in, adapter, connector);
  // This 32-byte record is the header, the zero-copy value, then a zeroed 64-bit word.
  StoreLE64(in + 16, zeroCopy);
  StoreLE64(in + 24, 0);
  return Control(name, AL_IOCTL_HOOK_ZEROCOPY_UNMAP, in, sizeof in, nullptr, 0);
}

bool ALDeviceControlHook::IoctlMonitorFrameBufferZeroCopyUpdate(int32_t adapter, int32_t connector,
                                                                uint64_t* frameBuffer, uint32_t* pitch,
                                                                uint64_t* zeroCopy, uint32_t* zeroCopyExtra) {
  const wchar_t* name = L"ALDeviceControlHook::IoctlMonitorFrameBufferZeroCopyUpdate";
  Trace(name, connector);
  uint8_t in[12];
  StoreLE32(in, uint32_t(adapter));
  StoreLE32(in + 4, uint32_t(connector));
  StoreLE32(in + 8, 0);
  // The output buffer is requested only if at least one out-pointer is given. Each given pointer
  // is then filled from its own offset: 0, 8, 16 or 24.
  const bool wanted = frameBuffer || pitch || zeroCopy || zeroCopyExtra;
  uint8_t out[32] = {};
  if (!Control(name, AL_IOCTL_HOOK_ZEROCOPY_UPDATE, in, sizeof in, wanted ? out : nullptr, wanted ? sizeof out : 0)) {
    return false;
  }
  if (frameBuffer) *frameBuffer = LoadLE64(out);
  if (pitch) *pitch = LoadLE32(out + 8);
  if (zeroCopy) *zeroCopy = LoadLE64(out + 16);
  if (zeroCopyExtra) *zeroCopyExtra = LoadLE32(out + 24);
  return true;
}

bool ALDeviceControlHook::IoctlHookDriverAdapterIsActive(int32_t adapter, bool* active) {
  const wchar_t* name = L"ALDeviceControlHook::IoctlHookDriverAdapterIsActive";
  ALUtilDebugPrint(AL_LEVEL_IOCTL, L"ALDeviceControlHook::IoctlHookDriverAdapterIsActive AdapterIndex:%d\n", adapter);
  uint8_t in[4];
  StoreLE32(in, uint32_t(adapter));
  uint8_t out[4] = {};
  // active is written only on success and must not be null.
  if (!Control(name, AL_IOCTL_HOOK_ADAPTER_IS_ACTIVE, in, sizeof in, out, sizeof out)) return false;
  *active = LoadLE32(out) != 0;
  return true;
}

bool ALDeviceControlHook::IoctlMonitorPersistOnClose(uint32_t flag) {
  const wchar_t* name = L"ALDeviceControlHook::IoctlMonitorPersistOnClose";
  ALUtilDebugPrint(AL_LEVEL_IOCTL, L"ALDeviceControlHook::IoctlMonitorPersistOnClose\n");
  uint8_t in[4];
  // Any flag other than 1 is sent as 0, so a flag of 2 turns persistence off just like 0.
  StoreLE32(in, flag == 1 ? 1 : 0);
  return Control(name, AL_IOCTL_HOOK_PERSIST_ON_CLOSE, in, sizeof in, nullptr, 0);
}
