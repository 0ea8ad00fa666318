/*
 * Runs the hook driver's frame-buffer thread and holds the start and stop steps both frame-buffer
 * kinds share. Start finds the first active adapter and plugs the monitor from the instance's
 * description, retrying, then starts Run. Run waits in one call on exit, monitor, pointer,
 * inactivity and frame-buffer events. Visibility events map or unmap the frame buffer; each
 * frame-buffer event hands the dirty region of the frame, or its zero-copy replacement, to the
 * instance. At exit Run deletes the instance, unmaps, and unplugs unless RequestExit asked to keep
 * the monitor.
 */
#include <chrono>
#include <thread>

#include "capture/vdkit/ALThreadFrameBuffer.h"

namespace {

// With no event for 10000 ms the wait times out, the instance's OnTimeout runs, and the loop waits
// again.
constexpr std::chrono::milliseconds kWaitTimeout{10000};
// The one-shot timer is re-armed on every frame-buffer event, so frames at 0 and 100 ms give one
// OnInactivity at 250 ms.
constexpr std::chrono::milliseconds kInactivity{150};

// The wait list's order.
enum HookWait { kExit, kMonitor, kPointerShape, kInactivity_, kPointerPosition, kFrameBuffer };

}  // namespace

// The instance is stored before any plug because PrivateInitialize reads it through m_pHardware.
// The exit event is cleared so a RequestExit left from an earlier run does not end the new thread
// at its first wait.
void ALThreadFrameBufferBase::StartPrepare(const wchar_t* name, Iv3DDKApiDisplayMonitorInstance* instance,
                                           int32_t adapterConnectorIndex) {
  ALUtilDebugPrint(AL_LEVEL_THREAD, L"%s::Start m_AdapterConnectorIndex:%d\n", name, adapterConnectorIndex);
  m_ExitEvent.Reset();
  m_pHardware = instance;
  m_AdapterConnectorIndex = adapterConnectorIndex;
}

// Run deletes the instance and releases the monitor before it returns, so once this joins, that
// cleanup is done; with no thread recorded only the event is set.
void ALThreadFrameBufferBase::StopAndJoin() {
  m_ExitEvent.Set();
  WaitForExit();
}

ALThreadFrameBufferHook::ALThreadFrameBufferHook(ALDeviceControlHook* device, platform::WaitClock& clock)
    : ALThreadFrameBufferBase(clock), m_Device(device) {}

ALThreadFrameBufferHook::~ALThreadFrameBufferHook() { StopAndJoin(); }

// Each start resets the exit choice to unplug and the adapter index to -1. A failed plug sleeps
// kInitializeRetryMs and retries, so 100 failures take about 100 × 100 ms = 10 s; a plug that
// succeeds but whose thread fails to start is not retried.
bool ALThreadFrameBufferHook::Start(Iv3DDKApiDisplayMonitorInstance* instance, int32_t adapterConnectorIndex) {
  StartPrepare(L"ALThreadFrameBufferHook", instance, adapterConnectorIndex);
  m_UnplugOnExit = true;
  m_AdapterIndex = -1;
  for (int attempt = 0; attempt < kInitializeAttempts; ++attempt) {
    if (PrivateInitialize()) {
      if (ALThreadBase::Start()) return true;
      break;
    }
    ALUtilDebugPrint(AL_LEVEL_THREAD,
                     L"ALThreadFrameBufferHook::Start PrivateInitialize failed! m_AdapterConnectorIndex:%d\n",
                     adapterConnectorIndex);
    std::this_thread::sleep_for(std::chrono::milliseconds(kInitializeRetryMs));
  }
  // The instance stays the caller's.
  m_pHardware = nullptr;
  return false;
}

// Probes adapters from 0 upward until one reports active, e.g. 0 inactive and 1 active gives 1;
// the loop ends only on an active adapter or a failed query. The monitor is then plugged there,
// and m_AlreadyPlugged tells Run whether the driver had it plugged before.
bool ALThreadFrameBufferHook::PrivateInitialize() {
  int32_t active = -1;
  for (int32_t adapter = 0; active < 0; ++adapter) {
    bool isActive = false;
    if (!m_Device->IoctlHookDriverAdapterIsActive(adapter, &isActive)) {
      ALUtilDebugPrint(AL_LEVEL_ERROR,
                       L"ALThreadFrameBufferHook::PrivateInitialize IoctlHookDriverAdapterIsActive failed! No active "
                       L"adapter found\n");
      return false;
    }
    if (isActive) active = adapter;
  }
  m_AlreadyPlugged = false;
  uint8_t* description = nullptr;
  uint8_t* edid = nullptr;
  uint32_t descriptionSize = 0, edidSize = 0;
  Iv3DDKApiDisplayMonitorInstance* hardware = m_pHardware.load();
  // A null description fails the plug even when the call itself succeeds.
  if (!hardware->GetMonitorDescription(&description, &descriptionSize, &edid, &edidSize) || !description) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALThreadFrameBufferHook::PrivateInitialize m_pHardware->GetMonitorDescription failed!\n");
    return false;
  }
  if (!m_Monitor.Plug(m_Device, active, m_AdapterConnectorIndex, descriptionSize, description, edidSize, edid,
                      &m_AlreadyPlugged)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadFrameBufferHook::PrivateInitialize FrameBuffer.DesktopAttach failed!\n");
    return false;
  }
  // Stored only after a successful plug, so AdapterIndexGet gives -1 until then.
  m_AdapterIndex = active;
  return true;
}

// The choice is stored before the event is set, so Run, woken by the event, reads it in
// PrivateMonitorRelease; any mode but AL_EXIT_UNPLUG keeps the monitor plugged.
void ALThreadFrameBufferHook::RequestExit(int32_t exitMode) {
  ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadFrameBufferHook::RequestExit m_AdapterConnectorIndex:%d\n",
                   m_AdapterConnectorIndex.load());
  m_UnplugOnExit = exitMode == AL_EXIT_UNPLUG;
  m_ExitEvent.Set();
}

void ALThreadFrameBufferHook::Run() {
  const int32_t connector = m_AdapterConnectorIndex;
  ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadFrameBufferHook::Run m_AdapterConnectorIndex:%d\n", connector);
  Iv3DDKApiDisplayMonitorInstance* hardware = m_pHardware.load();
  ALHookMapAnswer map;
  // A monitor the driver had plugged already is visible: its frames can be
  // read at once.
  if (m_AlreadyPlugged && m_Monitor.Map(m_Device, &map)) m_Monitor.EventFrameBufferChanged()->Set();
  // The order must match HookWait: WaitAny returns the signaled entry's index, e.g. 5 for the
  // frame-buffer event.
  const std::vector<platform::Waitable*> waits = {
      &m_ExitEvent,       m_Monitor.EventMonitor().get(),         m_Monitor.EventPointerShape().get(),
      &m_InactivityTimer, m_Monitor.EventPointerPosition().get(), m_Monitor.EventFrameBufferChanged().get()};
  bool running = true;
  while (running) {
    const int which = platform::WaitAny(waits, kWaitTimeout, m_Clock);
    switch (which) {
      case kExit:
        running = false;
        break;
      case kMonitor: {
        ALUtilDebugPrint(AL_LEVEL_THREAD,
                         L"ALThreadFrameBufferHook::Run V3DK_MONITOR_EVENT m_AdapterConnectorIndex:%d\n", connector);
        // Reset before the buffer is drained, so an event queued during the drain signals it again
        // instead of being lost.
        m_Monitor.EventMonitorReset();
        ALMonitorEvent event;
        while (m_Monitor.CircularBufferMonitorEventsRetrieve(&event)) {
          if (event.type == AL_MONITOR_EVENT_VIDPN_VISIBILITY && event.value != 0) {
            ALUtilDebugPrint(AL_LEVEL_THREAD,
                             L"ALThreadFrameBufferHook::Run V3DK_MONITOR_EVENT_TYPE_VIDPN_VISIBILITY TRUE "
                             L"m_AdapterConnectorIndex:%d\n",
                             connector);
            // Signaling the frame-buffer event makes the next wait deliver a first frame of the
            // now visible monitor.
            if (m_Monitor.Map(m_Device, &map)) m_Monitor.EventFrameBufferChanged()->Set();
            hardware->OnDisplayStateChanged(true);
          } else if (event.type == AL_MONITOR_EVENT_VIDPN_VISIBILITY) {
            ALUtilDebugPrint(AL_LEVEL_THREAD,
                             L"ALThreadFrameBufferHook::Run V3DK_MONITOR_EVENT_TYPE_VIDPN_VISIBILITY FALSE "
                             L"m_AdapterConnectorIndex:%d\n",
                             connector);
            // Once unmapped, PrivateOnEventFrameBufferChanged returns at once until a later
            // visibility event maps again.
            m_Monitor.Unmap(m_Device, map, false);
            hardware->OnDisplayStateChanged(false);
          } else if (event.type == AL_MONITOR_EVENT_POWER) {
            ALUtilDebugPrint(AL_LEVEL_THREAD,
                             L"ALThreadFrameBufferHook::Run V3DK_MONITOR_EVENT_TYPE_POWER AdapterConnectorIndex:%d "
                             L"PowerState:%d PowerAction:%d\n",
                             connector, int(event.value), int(event.extra));
          } else {
            ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadFrameBufferHook::Run unexpected event type %d\n",
                             int(event.type));
          }
        }
        break;
      }
      case kPointerShape:
        ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadFrameBufferHook::Run POINTER SHAPE m_AdapterConnectorIndex:%d\n",
                         connector);
        m_Monitor.EventPointerShapeChangedReset();
        break;
      case kInactivity_:
        hardware->OnInactivity(1);
        break;
      case kPointerPosition:
        ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadFrameBufferHook::Run POINTER POSITION m_AdapterConnectorIndex:%d\n",
                         connector);
        m_Monitor.EventPointerPositionChangedReset();
        break;
      case kFrameBuffer:
        ALUtilDebugPrint(AL_LEVEL_THREAD,
                         L"ALThreadFrameBufferHook::Run FRAMEBUFFER UPDATE m_AdapterConnectorIndex:%d\n", connector);
        m_Monitor.EventFramebufferChangedReset();
        PrivateOnEventFrameBufferChanged(map);
        m_InactivityTimer.Arm(kInactivity);
        break;
      case platform::kWaitTimedOut:
        ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadFrameBufferHook::Run WAIT_TIMEOUT m_AdapterConnectorIndex:%d\n",
                         connector);
        hardware->OnTimeout();
        break;
      default:
        ALUtilDebugPrint(AL_LEVEL_WAIT, L"ALThreadFrameBufferHook::Run WaitForMultipleObjects unexpected result\n");
        break;
    }
  }
  ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadFrameBufferHook::Run request exit... m_AdapterConnectorIndex:%d\n",
                   connector);
  // m_pHardware is cleared before the delete so HardwareGet gives null once the instance is gone;
  // the monitor is released last.
  m_InactivityTimer.Cancel();
  hardware->OnTerminate();
  m_pHardware = nullptr;
  delete hardware;
  PrivateMonitorRelease(map);
  ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadFrameBufferHook::Run exit... AdapterConnectorIndex:%d\n", connector);
}

// Frame and pitch come from the map unless the dirty bits include 2 or 4 (e.g. bits 6). Then a
// successful ZeroCopyUpdate replaces them and gives the zero-copy value, unmapped again at the
// end; a failed one keeps the map's frame with a zero-copy value of 0.
void ALThreadFrameBufferHook::PrivateOnEventFrameBufferChanged(const ALHookMapAnswer& map) {
  if (!m_Monitor.IsMapped()) return;
  Iv3DDKApiDisplayMonitorInstance* hardware = m_pHardware.load();
  ALUtilGuardedRun("ALThreadFrameBufferHook::PrivateOnEventFrameBufferChanged", [&] {
    ALRect rect;
    uint32_t bits = 0;
    m_Monitor.DirtyRegionGet(map, &rect, &bits);
    ALUtilDebugPrint(AL_LEVEL_SWAPCHAIN,
                     L"ALThreadFrameBufferHook::PrivateOnEventFrameBufferChanged %d %d %d %d AERO:%s\n", rect.left,
                     rect.top, rect.right, rect.bottom, map.composition ? L"ON" : L"OFF");
    uint64_t frame = map.frameBuffer;
    uint32_t pitch = map.pitch;
    uint64_t zeroCopy = 0;
    uint32_t zeroCopyExtra = 0;
    const bool zeroCopied = (bits & (2 | 4)) != 0;
    if (zeroCopied) {
      uint64_t zcFrame = 0, zc = 0;
      uint32_t zcPitch = 0, zcExtra = 0;
      if (m_Monitor.ZeroCopyUpdate(m_Device, &zcFrame, &zcPitch, &zc, &zcExtra)) {
        frame = zcFrame;
        pitch = zcPitch;
        zeroCopy = zc;
        zeroCopyExtra = zcExtra;
      }
    }
    // An all-zero rectangle or a null frame address means nothing to hand over.
    const bool empty = rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0;
    if (frame != 0 && !empty) {
      const int32_t dirty[4] = {rect.left, rect.top, rect.right, rect.bottom};
      if (!hardware->FrameBufferUpdate(map.width, map.height, map.value1, map.value2, frame, pitch, zeroCopy,
                                       zeroCopyExtra, dirty, bits, 0)) {
        ALUtilDebugPrint(AL_LEVEL_ERROR,
                         L"ALThreadFrameBufferHook::PrivateOnEventFrameBufferChanged FrameBufferUpdate failed!\n");
      }
    }
    if (zeroCopied && !m_Monitor.ZeroCopyUnmap(m_Device, zeroCopy)) {
      ALUtilDebugPrint(
          AL_LEVEL_ERROR,
          L"ALThreadFrameBufferHook::PrivateOnEventFrameBufferChanged FrameBuffer.ZeroCopyUnmap failed!\n");
    }
  });
}

// Unplugs only when the last exit request was AL_EXIT_UNPLUG, or none came since Start.
void ALThreadFrameBufferHook::PrivateMonitorRelease(const ALHookMapAnswer& map) {
  if (m_Monitor.IsMapped()) m_Monitor.Unmap(m_Device, map, true);
  if (m_UnplugOnExit) m_Monitor.Unplug(m_Device);
}
