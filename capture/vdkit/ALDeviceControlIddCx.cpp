/*
 * Wraps each indirect-display control request in a fixed little-endian byte layout, sends it
 * through the base class's Control, and unpacks the fixed-size answer into the header's structs by
 * byte offset. Create must succeed first: it opens the device, then registers this process ID with
 * the driver. Public plug and unplug calls trace the connector and then delegate to private
 * helpers shared by the ordinary and video-wall variants. Two notification registrations live in
 * members where a nonzero value means registered; Destroy drops the removal one, and the
 * destructor drops whichever remain.
 */
#include "capture/vdkit/ALDeviceControlIddCx.h"

#include <unistd.h>

#include "platform/byte_order.h"

using platform::LoadLE32;
using platform::LoadLE64;
using platform::StoreLE32;

namespace {

// Logs at the I/O-control level only; the connector is reported, never checked.
void Trace(const wchar_t* name, int32_t connector) {
  ALUtilDebugPrint(AL_LEVEL_IOCTL, L"%s AdapterConnectorIndex %d\n", name, connector);
}

}  // namespace

// Unregisters the arrival registration, which Destroy leaves in place, and any removal
// registration that Destroy has not already cleared; a failed removal unregistration is not logged
// here.
ALDeviceControlIddCx::~ALDeviceControlIddCx() {
  if (m_ArrivalNotification && !platform::VddUnregisterNotification(m_ArrivalNotification)) {
    ALUtilDebugPrint(
        AL_LEVEL_ERROR,
        L"ALDeviceControlIddCx::~ALDeviceControlIddCx UnregisterDeviceNotification failed! GetLastError: %d\n",
        int(platform::vdd_error::kInvalidHandle));
  }
  if (m_RemovalNotification) platform::VddUnregisterNotification(m_RemovalNotification);
}

bool ALDeviceControlIddCx::Create(const wchar_t* path) {
  // The process-ID request goes over the device the base Create has just opened, so it cannot come
  // first.
  if (!ALDeviceBase::Create(path)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L" ALDeviceControlIddCx::Create failed! IddCx driver not available");
    return false;
  }
  // The driver learns which process it serves. Unlike the Windows client,
  // nothing is opened up for it: the model lives in this process, and the
  // process keeps its owner-only rights.
  if (!PrivateIoctlProcessApplicationHandleSet(uint32_t(getpid()))) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDeviceControlIddCx::Create PrivateIoctlProcessApplicationHandleSet failed!\n");
    return false;
  }
  return true;
}

bool ALDeviceControlIddCx::Destroy() {
  if (m_RemovalNotification) {
    if (!platform::VddUnregisterNotification(m_RemovalNotification)) {
      ALUtilDebugPrint(AL_LEVEL_ERROR,
                       L"ALDeviceControlIddCx::Destroy UnregisterDeviceNotification failed! GetLastError: %d\n",
                       int(platform::vdd_error::kInvalidHandle));
    }
    m_RemovalNotification = 0;
  }
  if (!ALDeviceBase::Destroy()) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L" ALDeviceControlIddCx::Destroy failed!");
    return false;
  }
  return true;
}

bool ALDeviceControlIddCx::PrivateIoctlProcessApplicationHandleSet(uint32_t processId) {
  uint8_t in[4];
  // The process ID travels as 4 little-endian bytes, and no answer buffer is given.
  StoreLE32(in, processId);
  return Control(L"ALDeviceControlIddCx::PrivateIoctlProcessApplicationHandleSet", AL_IOCTL_IDDCX_PROCESS_HANDLE_SET,
                 in, sizeof in, nullptr, 0);
}

bool ALDeviceControlIddCx::PrivateMonitorPlug(uint32_t code, uint8_t* record, uint32_t size,
                                              ALIddCxPlugAnswer* answer) {
  // 24-byte answer: monitorId at bytes 0 to 3, adapterId at 4 to 11, the swap-chain event at 16 to
  // 23; bytes 12 to 15 are not read.
  uint8_t out[24] = {};
  uint32_t error = 0;
  // A failed Control is not final: when the driver reports kAlreadyExists the answer is still
  // unpacked and true returned, so plugging a connector that is already plugged succeeds.
  if (!Control(L"ALDeviceControlIddCx::PrivateMonitorPlug", code, record, size, out, sizeof out, nullptr, &error,
               false) &&
      error != platform::vdd_error::kAlreadyExists) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALDeviceControlIddCx::PrivateMonitorPlug DeviceIoControl failed! GetLastErrorReturned: %d\n",
                     int(error));
    return false;
  }
  // answer must be non-null; it is written both on success and on "already exists".
  answer->monitorId = LoadLE32(out);
  answer->adapterId = LoadLE64(out + 4);
  answer->eventSwapchainChanged = LoadLE64(out + 16);
  return true;
}

bool ALDeviceControlIddCx::IoctlMonitorPlug(uint8_t* record, uint32_t size, ALIddCxPlugAnswer* answer) {
  // The trace reads the connector from bytes 4 to 7 of the record, so record must hold at least 8
  // bytes whatever size says.
  Trace(L"ALDeviceControlIddCx::IoctlMonitorPlug", int32_t(LoadLE32(record + 4)));
  if (PrivateMonitorPlug(AL_IOCTL_IDDCX_MONITOR_PLUG, record, size, answer)) return true;
  ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDeviceControlIddCx::IoctlMonitorPlug PrivateMonitorPlug failed!\n");
  return false;
}

bool ALDeviceControlIddCx::IoctlMonitorVideoWallPlug(uint8_t* record, uint32_t size, ALIddCxPlugAnswer* answer) {
  Trace(L"ALDeviceControlIddCx::IoctlMonitorVideoWallPlug", int32_t(LoadLE32(record + 4)));
  if (PrivateMonitorPlug(AL_IOCTL_IDDCX_VIDEOWALL_PLUG, record, size, answer)) return true;
  ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDeviceControlIddCx::IoctlMonitorPlug PrivateMonitorPlug failed!\n");
  return false;
}

bool ALDeviceControlIddCx::PrivateMonitorUnplug(int32_t connector) {
  uint8_t in[4];
  // The connector is sent as its 32-bit pattern, so an index of -1 goes out as 0xFFFFFFFF.
  StoreLE32(in, uint32_t(connector));
  return Control(L"ALDeviceControlIddCx::PrivateMonitorUnplug", AL_IOCTL_IDDCX_MONITOR_UNPLUG, in, sizeof in, nullptr,
                 0);
}

bool ALDeviceControlIddCx::IoctlMonitorUnplug(int32_t connector) {
  Trace(L"ALDeviceControlIddCx::IoctlMonitorUnplug", connector);
  if (PrivateMonitorUnplug(connector)) return true;
  ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDeviceControlIddCx::IoctlMonitorUnplug PrivateMonitorUnplug failed!\n");
  return false;
}

// Sends the same request as IoctlMonitorUnplug; only the log text differs.
bool ALDeviceControlIddCx::IoctlMonitorVideoWallUnplug(int32_t connector) {
  Trace(L"ALDeviceControlIddCx::IoctlMonitorVideoWallUnplug", connector);
  if (PrivateMonitorUnplug(connector)) return true;
  ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDeviceControlIddCx::IoctlMonitorVideoWallUnplug PrivateMonitorUnplug failed!\n");
  return false;
}

bool ALDeviceControlIddCx::IoctlMonitorEdidSet(uint8_t* edid, uint32_t size) {
  const wchar_t* name = L"ALDeviceControlIddCx::IoctlMonitorEdidSet";
  // As with plug records, bytes 4 to 7 are traced as the connector, so the EDID buffer must hold
  // at least 8 bytes.
  Trace(name, int32_t(LoadLE32(edid + 4)));
  return Control(name, AL_IOCTL_IDDCX_EDID_SET, edid, size, nullptr, 0);
}

bool ALDeviceControlIddCx::IoctlMonitorSwapchainEventsRetrieve(int32_t connector, ALIddCxSwapchainEvent* event) {
  ALUtilDebugPrint(AL_LEVEL_IOCTL,
                   L"ALDeviceControlIddCx::IoctlMonitorSwpachainEventRetrieve AdapterConnectorIndex %d\n", connector);
  uint8_t in[4];
  StoreLE32(in, uint32_t(connector));
  // 16-byte answer: type at 0, present at 4, render adapter ID at 8 to 15. On failure event is
  // left untouched.
  uint8_t out[16] = {};
  if (!Control(L"ALDeviceControlIddCx::IoctlMonitorSwapchainEventsRetrieve", AL_IOCTL_IDDCX_SWAPCHAIN_EVENT, in,
               sizeof in, out, sizeof out)) {
    return false;
  }
  event->type = LoadLE32(out);
  event->present = LoadLE32(out + 4);
  event->renderAdapterId = LoadLE64(out + 8);
  return true;
}

bool ALDeviceControlIddCx::IoctlMonitorFrameBufferEventsSubscribe(int32_t connector, ALIddCxFrameBufferAnswer* answer) {
  const wchar_t* name = L"ALDeviceControlIddCx::IoctlMonitorFrameBufferEventsSubscribe";
  Trace(name, connector);
  uint8_t in[4];
  StoreLE32(in, uint32_t(connector));
  // 24-byte answer: width, height and two driver values at 0, 4, 8 and 12, then the frame-buffer
  // event at 16 to 23.
  uint8_t out[24] = {};
  if (!Control(name, AL_IOCTL_IDDCX_FRAMEBUFFER_SUBSCRIBE, in, sizeof in, out, sizeof out)) return false;
  answer->width = LoadLE32(out);
  answer->height = LoadLE32(out + 4);
  answer->value1 = LoadLE32(out + 8);
  answer->value2 = LoadLE32(out + 12);
  answer->eventFrameBuffer = LoadLE64(out + 16);
  return true;
}

bool ALDeviceControlIddCx::IoctlMonitorVideoWallFrameBufferEventsSubscribe(int32_t connector,
                                                                           ALIddCxWallFrameBufferAnswer* answer) {
  const wchar_t* name = L"ALDeviceControlIddCx::IoctlMonitorVideoWallFrameBufferEventsSubscribe";
  Trace(name, connector);
  uint8_t in[4];
  StoreLE32(in, uint32_t(connector));
  // 40-byte answer with width and height at 0 and 4; bytes 8 to 15 are skipped.
  uint8_t out[40] = {};
  if (!Control(name, AL_IOCTL_IDDCX_VIDEOWALL_FRAMEBUFFER_SUBSCRIBE, in, sizeof in, out, sizeof out)) return false;
  answer->width = LoadLE32(out);
  answer->height = LoadLE32(out + 4);
  answer->eventFrameBuffer = LoadLE64(out + 16);
  // Only the low four bytes of the 8-byte slots at 24 and 32 are read and passed to
  // HandleFromLow32; bytes 28 to 31 and 36 to 39 are ignored.
  answer->sharedFrameBuffer = platform::HandleFromLow32(LoadLE32(out + 24));
  answer->mutex = platform::HandleFromLow32(LoadLE32(out + 32));
  return true;
}

bool ALDeviceControlIddCx::IoctlMonitorFrameBufferDirectXAcquire(int32_t connector, ALIddCxAcquireAnswer* answer) {
  const wchar_t* name = L"ALDeviceControlIddCx::IoctlMonitorFrameBufferDirectXAcquire";
  Trace(name, connector);
  uint8_t in[4];
  StoreLE32(in, uint32_t(connector));
  // out starts zeroed, so any bytes the driver leaves unwritten unpack as 0.
  uint8_t out[24] = {};
  uint32_t returned = 0;
  if (!Control(name, AL_IOCTL_IDDCX_DIRECTX_ACQUIRE, in, sizeof in, out, sizeof out, &returned)) return false;
  // Copied from the count Control reports, whatever it is; the fields below are unpacked
  // regardless.
  answer->returned = returned;
  answer->sharedResource = platform::HandleFromLow32(LoadLE32(out));
  // Dirty rectangle at 8 to 23 as signed left, top, right, bottom; bytes 4 to 7 are skipped.
  answer->dirty.left = int32_t(LoadLE32(out + 8));
  answer->dirty.top = int32_t(LoadLE32(out + 12));
  answer->dirty.right = int32_t(LoadLE32(out + 16));
  answer->dirty.bottom = int32_t(LoadLE32(out + 20));
  return true;
}

bool ALDeviceControlIddCx::IoctlMonitorPersistOnUnplug(int32_t connector, uint32_t persist) {
  const wchar_t* name = L"ALDeviceControlIddCx::IoctlMonitorPersistOnUnplug";
  Trace(name, connector);
  uint8_t in[8];
  StoreLE32(in, uint32_t(connector));
  // Only exactly 1 turns persistence on: persist 2 or any other value sends 0.
  StoreLE32(in + 4, persist == 1 ? 1 : 0);
  return Control(name, AL_IOCTL_IDDCX_PERSIST_ON_UNPLUG, in, sizeof in, nullptr, 0);
}

bool ALDeviceControlIddCx::IoctlMonitorPersistenceSettingClear() {
  // The request carries no input, so the trace always prints 0.
  ALUtilDebugPrint(AL_LEVEL_IOCTL,
                   L"ALDeviceControlIddCx::IoctlMonitorPersistenceSettingClear AdapterConnectorIndex %d\n", 0);
  return Control(L"ALDeviceControlIddCx::IoctlMonitorPersistenceSettingClear", AL_IOCTL_IDDCX_PERSISTENCE_CLEAR,
                 nullptr, 0, nullptr, 0);
}

bool ALDeviceControlIddCx::IoctlMonitorEnumerate(uint32_t index, ALIddCxEnumerateAnswer* answer) {
  ALUtilDebugPrint(AL_LEVEL_IOCTL, L"ALDeviceControlIddCx::IoctlMonitorEnumerate EnumIdx %d\n", int(index));
  uint8_t in[4];
  StoreLE32(in, index);
  uint8_t out[16] = {};
  if (!Control(L"ALDeviceControlIddCx::IoctlMonitorEnumerate", AL_IOCTL_IDDCX_MONITOR_ENUMERATE, in, sizeof in, out,
               sizeof out)) {
    return false;
  }
  // 16-byte answer: two 32-bit values at 0 and 4, a 64-bit value at 8. On failure answer is
  // untouched.
  answer->value1 = LoadLE32(out);
  answer->value2 = LoadLE32(out + 4);
  answer->value3 = LoadLE64(out + 8);
  return true;
}

// The second parameter is ignored. While a registration is held, a new one is refused; only the
// destructor releases it.
bool ALDeviceControlIddCx::PnPNotificationArrivalSubscribe(platform::VddNotificationRecipient* recipient, bool) {
  if (m_ArrivalNotification) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDeviceControlIddCx::PnPNotificationArrivalSubscribe already subscribed!");
    return false;
  }
  uint32_t error = 0;
  // No device handle is passed, unlike the removal registration; error is used only for the log.
  m_ArrivalNotification = platform::VddRegisterNotification(recipient, nullptr, &error);
  if (!m_ArrivalNotification) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALDeviceControlIddCx::PnPNotificationArrivalSubscribe RegisterDeviceNotification failed! %d\n",
                     int(error));
    return false;
  }
  return true;
}

bool ALDeviceControlIddCx::PnPNotificationRemovalSubscribe(platform::VddNotificationRecipient* recipient, bool) {
  if (m_RemovalNotification) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDeviceControlIddCx::PnPNotificationRemovalSubscribe already subscribed!");
    return false;
  }
  uint32_t error = 0;
  // Registering against Handle() ties removal notices to this open device, so this belongs after
  // Create.
  m_RemovalNotification = platform::VddRegisterNotification(recipient, Handle(), &error);
  if (!m_RemovalNotification) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALDeviceControlIddCx::PnPNotificationRemovalSubscribe RegisterDeviceNotification failed %d",
                     int(error));
    return false;
  }
  return true;
}

// Returns true only for this object's own device handle; any other device's removal is logged and
// reported as false.
bool ALDeviceControlIddCx::OnPnPNotificationDeviceRemoval(const platform::VddControlDevice* handle) {
  if (handle == Handle()) return true;
  ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDeviceControlIddCx::OnPnPNotificationDeviceRemoval failed! 0x%x != 0x%x (own)",
                   unsigned(reinterpret_cast<uintptr_t>(handle)), unsigned(reinterpret_cast<uintptr_t>(Handle())));
  return false;
}
