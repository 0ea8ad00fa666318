/*
 * Runs the indirect-display frame-buffer thread and the copy thread it owns. Run waits on exit,
 * swap-chain changes, copied frames and inactivity. A swap-chain assignment subscribes to
 * frame-buffer events and starts the copy thread. That thread copies each acquired frame into one
 * of three system-memory textures, queues it under m_QueueLock and signals Run, whose Extract pops
 * the slot handed over last and gives the new front to the instance. At exit the copy thread
 * stops, the instance is deleted and the monitor unplugged or persisted by exit mode.
 */
#include <chrono>

#include "capture/vdkit/ALThreadFrameBuffer.h"

namespace {

// After 10000 ms with no event the instance's OnTimeout runs and the loop waits again.
constexpr std::chrono::milliseconds kWaitTimeout{10000};
// Re-armed on each copied frame, so OnInactivity fires once, 150 ms after the last one.
constexpr std::chrono::milliseconds kInactivity{150};

// Indices into Run's wait list, in its order, as returned by WaitAny.
enum IddWait { kExit, kSwapchainChanged, kFrameBufferApi, kInactivity_ };

// Split a 64-bit adapter id into its low 32 bits and its high 32 bits as signed:
// 0x0000000100000002 gives low 2 and high 1.
uint32_t LuidLow(uint64_t id) { return uint32_t(id); }
int32_t LuidHigh(uint64_t id) { return int32_t(uint32_t(id >> 32)); }

// Empty only when all four edges are 0.
bool RectEmpty(const ALRect& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// The copy thread.

ALThreadFrameBufferIddCxSwapChain::ALThreadFrameBufferIddCxSwapChain(ALMonitorIddCx* monitor,
                                                                     ALDeviceControlIddCx* device)
    : m_Monitor(monitor), m_Device(device) {}

// The copy thread writes into the textures, so it is joined before they are released.
ALThreadFrameBufferIddCxSwapChain::~ALThreadFrameBufferIddCxSwapChain() {
  Stop();
  PrivateResourcesRelease();
}

// Each start rebuilds everything on the render adapter given with the swap chain: three textures
// of width by height. Creation stops at the first failure, and any failure releases what was made,
// so false leaves no textures and no thread.
bool ALThreadFrameBufferIddCxSwapChain::Start(uint32_t width, uint32_t height, uint64_t renderAdapterId) {
  // A copy thread that ended on a failure is joined, and its textures go,
  // before new ones are made.
  Stop();
  PrivateResourcesRelease();
  // Cleared because the Stop just above set it; left set, it would end the new copy thread at
  // once.
  m_ExitEvent.Reset();
  if (!m_ResourceManager.Initialize(LuidLow(renderAdapterId), LuidHigh(renderAdapterId))) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALThreadFrameBufferIddCxSwapChain::Start m_ResourceManager.Initialize failed!\n");
    return false;
  }
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) {
    m_Slots[i].width = width;
    m_Slots[i].height = height;
    if (!m_ResourceManager.CreateResourceInSystemMemory(&m_Slots[i])) {
      ALUtilDebugPrint(AL_LEVEL_ERROR,
                       L"ALThreadFrameBufferIddCxSwapChain::Start m_ResourceManager.CreateResourceInSystemMemory (%d) "
                       L"failed!\n",
                       i + 1);
      ok = false;
    }
  }
  if (ok && !ALThreadBase::Start()) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadFrameBufferIddCxSwapChain::Start ALThreadBase::Start() failed!\n");
    ok = false;
  }
  if (!ok) PrivateResourcesRelease();
  return ok;
}

void ALThreadFrameBufferIddCxSwapChain::Stop() {
  m_ExitEvent.Set();
  WaitForExit();
}

// Empties the queue and forgets m_Extracted under the lock, so the next Extract starts empty
// instead of popping a slot of released textures.
void ALThreadFrameBufferIddCxSwapChain::PrivateResourcesRelease() {
  std::lock_guard<std::mutex> lock(m_QueueLock);
  m_ScreenUpdateQueue.Clear();
  m_Extracted = nullptr;
  for (ALDx11Resource& slot : m_Slots) m_ResourceManager.ResourceRelease(&slot);
  m_ResourceManager.Uninitialize();
}

// A frame that is there puts its shared handle, which the slot then holds, and its dirty rectangle
// into the slot; an empty result leaves the slot as it was. False only when the acquire call
// fails.
bool ALThreadFrameBufferIddCxSwapChain::PrivateResourceAcquire(ALDx11Resource* slot, bool* empty) {
  ALRect rect;
  platform::KernelHandle handle = 0;
  if (!m_Monitor->FrameBufferResourceAcquire(m_Device, &rect, &handle, empty)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALThreadFrameBufferIddCxSwapChain::PrivateResourceAcquire "
                     L"m_MonitorIddCx.FrameBufferResourceAcquire failed!\n");
    return false;
  }
  if (!*empty) {
    slot->sharedHandle = handle;
    slot->updateRect = rect;
  }
  return true;
}

// The handle is closed and zeroed whatever the copy's result, so the slot keeps no stale handle.
// result starts at AL_E_FAIL, so a copy that never assigns it counts as failed.
int32_t ALThreadFrameBufferIddCxSwapChain::PrivateResourceCopy(ALDx11Resource* slot, platform::KernelHandle shared) {
  int32_t result = AL_E_FAIL;
  ALUtilGuardedRun("ALThreadFrameBufferIddCxSwapChain::PrivateResourceCopy",
                   [&] { result = m_ResourceManager.CopyFromSharedResource(slot, shared); });
  platform::CloseKernelHandle(shared);
  slot->sharedHandle = 0;
  if (result < 0) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALThreadFrameBufferIddCxSwapChain::PrivateResourceCopy "
                     L"m_ResourceManager.CopyFromSharedResource failed! 0x%x\n",
                     unsigned(result));
  }
  return result;
}

// Acquires into the current slot, copies, queues the slot and signals Run, then moves to the next
// slot. Any failed acquire or copy, or an unexpected wait result, ends the thread until the next
// Start.
void ALThreadFrameBufferIddCxSwapChain::Run() {
  ALDx11Resource* current = &m_Slots[0];
  for (;;) {
    bool empty = true;
    if (!PrivateResourceAcquire(current, &empty)) {
      ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadFrameBufferIddCxSwapChain::Run PrivateResourceAcquire failed!\n");
      return;
    }
    // No frame yet: wait without limit for exit (index 0) or the monitor's frame event (index 1),
    // then acquire again.
    if (empty) {
      std::shared_ptr<platform::Event> frameEvent = platform::EventFromHandle(m_Monitor->EventFrameBuffer());
      const int which = platform::WaitAny({&m_ExitEvent, frameEvent.get()}, platform::kWaitForever);
      if (which == 0) {
        ALUtilDebugPrint(AL_LEVEL_SWAPCHAIN, L"ALThreadFrameBufferIddCxSwapChain::Run request exit...(2)\n");
        m_ExitEvent.Reset();
        return;
      }
      if (which != 1) {
        ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadFrameBufferIddCxSwapChain::Run failed! unexpected:%d\n", which);
        return;
      }
      continue;
    }
    ALUtilDebugPrint(AL_LEVEL_SWAPCHAIN, L"ALThreadFrameBufferIddCxSwapChain::Run FRAMEBUFFER ACQUIRE\n");
    // An exit asked for while a frame is held closes its handle without copying it.
    if (m_ExitEvent.IsSet()) {
      ALUtilDebugPrint(AL_LEVEL_SWAPCHAIN, L"ALThreadFrameBufferIddCxSwapChain::Run request exit...(1)\n");
      m_ExitEvent.Reset();
      platform::CloseKernelHandle(current->sharedHandle);
      current->sharedHandle = 0;
      return;
    }
    if (PrivateResourceCopy(current, current->sharedHandle) < 0) {
      ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadFrameBufferIddCxSwapChain::Run PrivateResourceCopy failed!\n");
      return;
    }
    ALDx11Resource* front = nullptr;
    int frontBefore = -1;
    {
      std::lock_guard<std::mutex> lock(m_QueueLock);
      if (ALDx11Resource* f = m_ScreenUpdateQueue.Front()) frontBefore = int(f - m_Slots);
      m_ScreenUpdateQueue.PushBack(current, &front);
    }
    current = &m_Slots[ALScreenUpdateNextSlot(frontBefore, int(current - m_Slots))];
    m_Monitor->EventFrameBufferApi()->Set();
  }
}

// Runs on the frame-buffer thread. The slot handed over last is popped only if still at the front;
// otherwise false and nothing popped. The new front becomes m_Extracted; an empty queue clears it,
// so the next call pops nothing.
bool ALThreadFrameBufferIddCxSwapChain::Extract(uint32_t width, uint32_t height, uint32_t value1, uint32_t value2,
                                                Iv3DDKApiDisplayMonitorInstance* instance) {
  ALUtilDebugPrint(AL_LEVEL_SWAPCHAIN, L"ALThreadFrameBufferIddCxSwapChain::Extract FRAMEBUFFER UPDATE\n");
  ALDx11Resource* slot = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_QueueLock);
    if (m_Extracted) {
      if (m_Extracted != m_ScreenUpdateQueue.Front()) {
        ALUtilDebugPrint(AL_LEVEL_ERROR,
                         L"ALThreadFrameBufferIddCxSwapChain::Extract m_ScreenUpdateQueue.PopFront failed!\n");
        return false;
      }
      m_ScreenUpdateQueue.PopFront();
    }
    if (!m_ScreenUpdateQueue.Peek(&slot)) {
      ALUtilDebugPrint(AL_LEVEL_ERROR,
                       L"ALThreadFrameBufferIddCxSwapChain::Extract m_ScreenUpdateQueue.Peek failed!\n");
      m_Extracted = nullptr;
      return false;
    }
    m_Extracted = slot;
  }
  // The front is out of the copy thread's reach until the next Extract.
  if (!m_ResourceManager.ResourceMap(slot)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadFrameBufferIddCxSwapChain::Extract PrivateMap failed!\n");
    return false;
  }
  bool result = true;
  // The instance gets the mapped address, row pitch, dirty rectangle and bits 2; a null address or
  // empty rectangle skips the update yet still returns true.
  if (slot->mappedData && !RectEmpty(slot->updateRect)) {
    const int32_t dirty[4] = {slot->updateRect.left, slot->updateRect.top, slot->updateRect.right,
                              slot->updateRect.bottom};
    result = instance->FrameBufferUpdate(width, height, value1, value2, uint64_t(uintptr_t(slot->mappedData)),
                                         slot->rowPitch, 0, 0, dirty, 2, 0);
    if (!result) {
      ALUtilDebugPrint(AL_LEVEL_ERROR,
                       L"ALThreadFrameBufferIddCxSwapChain::Extract pHardware->FrameBufferUpdate failed!\n");
    }
  }
  m_ResourceManager.ResourceUnmap(slot);
  return result;
}

// ---------------------------------------------------------------------------
// The frame-buffer thread.

ALThreadFrameBufferIddCxApi::ALThreadFrameBufferIddCxApi(ALDeviceControlIddCx* device, platform::WaitClock& clock)
    : ALThreadFrameBufferBase(clock), m_Device(device) {}

// Run stops the copy thread and unplugs or persists the monitor before returning, so this join
// waits for both.
ALThreadFrameBufferIddCxApi::~ALThreadFrameBufferIddCxApi() { StopAndJoin(); }

// Unlike the hook kind the plug is tried once. On failure m_pHardware is cleared and the instance
// stays the caller's.
bool ALThreadFrameBufferIddCxApi::Start(Iv3DDKApiDisplayMonitorInstance* instance, int32_t adapterConnectorIndex) {
  StartPrepare(L"ALThreadFrameBufferIddCxApi", instance, adapterConnectorIndex);
  m_ExitMode = AL_EXIT_UNPLUG;
  if (PrivateInitialize() && ALThreadBase::Start()) return true;
  ALUtilDebugPrint(AL_LEVEL_ERROR,
                   L"ALThreadFrameBufferIddCxApi::Start PrivateInitialize failed! m_AdapterConnectorIndex:%d\n",
                   adapterConnectorIndex);
  m_pHardware = nullptr;
  return false;
}

// The driver's monitor and adapter ids are stored only on a successful plug, for MonitorIdGet and
// AdapterIdGet.
bool ALThreadFrameBufferIddCxApi::PrivateInitialize() {
  uint8_t* description = nullptr;
  uint8_t* edid = nullptr;
  uint32_t descriptionSize = 0, edidSize = 0;
  if (!m_pHardware.load()->GetMonitorDescription(&description, &descriptionSize, &edid, &edidSize) || !description) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALThreadFrameBufferIddCxApi::PrivateInitialize m_pHardware->GetMonitorDescription failed!\n");
    return false;
  }
  uint32_t monitorId = 0;
  uint64_t adapterId = 0;
  if (!m_Monitor.Plug(m_Device, m_AdapterConnectorIndex, descriptionSize, description, edidSize, edid,
                      AL_MONITOR_KIND_MONITOR, &monitorId, &adapterId)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadFrameBufferIddCxApi::PrivateInitialize Monitor.Plug failed!\n");
    return false;
  }
  m_MonitorId = monitorId;
  m_AdapterId = adapterId;
  return true;
}

// Stored before the event is set, so Run reads this mode in PrivateMonitorUnplug after waking.
void ALThreadFrameBufferIddCxApi::RequestExit(int32_t exitMode) {
  ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadFrameBufferIddCxApi::RequestExit m_AdapterConnectorIndex:%d\n",
                   m_AdapterConnectorIndex.load());
  m_ExitMode = exitMode;
  m_ExitEvent.Set();
}

// The subscribe fills answer, whose width and height size the copy thread's textures; a failed
// subscribe starts no copy thread.
void ALThreadFrameBufferIddCxApi::PrivateOnEventSwapchainAssign(uint64_t renderAdapterId,
                                                                ALIddCxFrameBufferAnswer* answer,
                                                                ALThreadFrameBufferIddCxSwapChain* swapChain) {
  if (!m_Monitor.FrameBufferEventsSubscribe(m_Device, answer)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALThreadFrameBufferIddCxApi::PrivateOnEventSwapchainAssign Monitor.FrameBufferEventsSubscribe "
                     L"failed!\n");
    return;
  }
  if (!swapChain->Start(answer->width, answer->height, renderAdapterId)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALThreadFrameBufferIddCxApi::PrivateOnEventSwapchainAssign ThreadDxResource.Start failed!\n");
  }
}

// extracted starts true, so only an Extract that returns false is logged.
void ALThreadFrameBufferIddCxApi::PrivateOnEventFrameBufferChanged(const ALIddCxFrameBufferAnswer& answer,
                                                                   ALThreadFrameBufferIddCxSwapChain* swapChain) {
  Iv3DDKApiDisplayMonitorInstance* hardware = m_pHardware.load();
  bool extracted = true;
  ALUtilGuardedRun("ALThreadFrameBufferIddCxApi::PrivateOnEventFrameBufferChanged", [&] {
    extracted = swapChain->Extract(answer.width, answer.height, answer.value1, answer.value2, hardware);
  });
  if (!extracted) {
    ALUtilDebugPrint(
        AL_LEVEL_ERROR,
        L"ALThreadFrameBufferIddCxApi::PrivateOnEventFrameBufferChanged ThreadDxResource.Extract failed!\n");
  }
}

void ALThreadFrameBufferIddCxApi::Run() {
  const int32_t connector = m_AdapterConnectorIndex;
  ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadFrameBufferIddCxApi::Run m_AdapterConnectorIndex:%d\n", connector);
  Iv3DDKApiDisplayMonitorInstance* hardware = m_pHardware.load();
  // Lives on this thread's stack: stopped at exit here and again by its destructor.
  ALThreadFrameBufferIddCxSwapChain swapChain(&m_Monitor, m_Device);
  // Filled by each swap-chain assignment and read on every copied-frame event.
  ALIddCxFrameBufferAnswer answer;
  // The event the driver gave with the plug; held here so it outlives any
  // close of its handle.
  std::shared_ptr<platform::Event> swapchainChanged = platform::EventFromHandle(m_Monitor.EventSwapchainChanged());
  const std::vector<platform::Waitable*> waits = {&m_ExitEvent, swapchainChanged.get(),
                                                  m_Monitor.EventFrameBufferApi().get(), &m_InactivityTimer};
  bool running = true;
  while (running) {
    const int which = platform::WaitAny(waits, kWaitTimeout, m_Clock);
    switch (which) {
      case kExit:
        running = false;
        break;
      case kSwapchainChanged: {
        ALUtilDebugPrint(AL_LEVEL_THREAD,
                         L"ALThreadFrameBufferIddCxApi::Run V3DK_MONITOR_EVENT AdapterConnectorIndex:%d\n", connector);
        // Reset before draining, so an event queued during the drain signals the wait again.
        m_Monitor.EventSwapchainChangedReset();
        ALIddCxSwapchainEvent event;
        while (m_Monitor.SwapchainEventRetrieve(m_Device, &event)) {
          if (event.type == AL_SWAPCHAIN_ASSIGNED) {
            PrivateOnEventSwapchainAssign(event.renderAdapterId, &answer, &swapChain);
            hardware->OnDisplayStateChanged(true);
          } else if (event.type == AL_SWAPCHAIN_UNASSIGNED) {
            swapChain.Stop();
            m_Monitor.FrameBufferEventsUnsubscribe();
            hardware->OnDisplayStateChanged(false);
          }
        }
        break;
      }
      case kFrameBufferApi:
        ALUtilDebugPrint(AL_LEVEL_THREAD,
                         L"ALThreadFrameBufferIddCxApi::Run FRAMEBUFFER UPDATE AdapterConnectorIndex:%d\n", connector);
        m_Monitor.EventFramebufferChangedApiReset();
        PrivateOnEventFrameBufferChanged(answer, &swapChain);
        m_InactivityTimer.Arm(kInactivity);
        break;
      case kInactivity_:
        ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadFrameBufferIddCxApi::Run INACTIVITY AdapterConnectorIndex:%d\n",
                         connector);
        hardware->OnInactivity(1);
        break;
      case platform::kWaitTimedOut:
        ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadFrameBufferIddCxApi::Run WAIT_TIMEOUT AdapterConnectorIndex:%d\n",
                         connector);
        hardware->OnTimeout();
        break;
      default:
        ALUtilDebugPrint(AL_LEVEL_WAIT,
                         L"ALThreadFrameBufferIddCxApi::Run WaitForMultipleObjects unexpected result:%d. "
                         L"AdapterConnectorIndex:%d\n",
                         which, connector);
        break;
    }
  }
  ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadFrameBufferIddCxApi::Run request exit... AdapterConnectorIndex:%d\n",
                   connector);
  // The copy thread is joined first so it no longer queues frames or signals while the instance is
  // deleted and the monitor goes.
  swapChain.Stop();
  m_InactivityTimer.Cancel();
  hardware->OnTerminate();
  m_pHardware = nullptr;
  delete hardware;
  PrivateMonitorUnplug();
  ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadFrameBufferIddCxApi::Run exit... AdapterConnectorIndex:%d\n", connector);
}

// AL_EXIT_UNPLUG unplugs; AL_EXIT_PERSIST calls Persist with 1; AL_EXIT_KEEP or any other value
// calls it with 0.
void ALThreadFrameBufferIddCxApi::PrivateMonitorUnplug() {
  m_Monitor.FrameBufferEventsUnsubscribe();
  const int32_t mode = m_ExitMode;
  if (mode == AL_EXIT_UNPLUG)
    m_Monitor.Unplug(m_Device);
  else
    m_Monitor.Persist(m_Device, mode == AL_EXIT_PERSIST ? 1 : 0);
}
