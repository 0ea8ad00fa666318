/*
 * Lets the monitor threads of one wall read the wall's shared frame buffer in rounds while a
 * separate mutex-manager thread holds the wall's mutex. Each monitor thread registers with the
 * gate and then enters it for a frame. The last of the registered threads to enter asks the
 * manager to wait for the mutex, and every entrant blocks until the manager signals that the mutex
 * is held. After rendering, the threads leave the gate, and the last one out has the mutex
 * released. Then each thread waits for the release before it copies its pixels to system memory
 * and hands them to its monitor instance.
 */
#include "capture/vdkit/ALThreadMonitorApi.h"

#include <chrono>
#include <thread>

namespace {

// A mask bit of its own for the gate traces; ALUtilDebugPrint prints them only when this bit is
// set in DebugLevelAL.
constexpr uint32_t AL_LEVEL_GATE = 128;

// Blocks with no timeout; every caller depends on the event being set eventually by the manager
// thread.
void WaitFor(platform::Event& event) { platform::WaitAny({&event}, platform::kWaitForever); }

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// ---------------------------------------------------------------------------
// Mutex manager.

ALThreadMutexManager::~ALThreadMutexManager() {
  // The exit event makes Run leave its loop, and Run closes the mutex handle on its way out, so
  // the join must follow.
  m_ExitEvent.Set();
  WaitForExit();
}

bool ALThreadMutexManager::Start(platform::KernelHandle mutex) {
  if (!mutex) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadMutexManager::Start failed! NULL == hMutexShared\n");
    return false;
  }
  // Clears the signals an earlier run may have left, because the gate can be initialised again
  // after Terminate, and a stale acquired or released signal would let waiters through early.
  m_ExitEvent.Reset();
  m_AcquireRequestEvent.Reset();
  m_ReleaseRequestEvent.Reset();
  m_AcquiredEvent.Reset();
  m_ReleasedEvent.Reset();
  // The raw handle is kept only so that Run can close it; the wrapped mutex is what the wait list
  // and the releases use.
  m_hMutexShared = mutex;
  m_Mutex = platform::MutexFromHandle(mutex);
  if (!ALThreadBase::Start()) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadMutexManager::Start ALThreadBase::Start failed!\n");
    return false;
  }
  return true;
}

void ALThreadMutexManager::Run() {
  ALUtilDebugPrint(AL_LEVEL_GATE, L"ALThreadMutexManager::Run Mutex:0x%x\n", unsigned(m_hMutexShared));
  platform::LocalMutex* mutex = m_Mutex.get();
  bool held = false;
  bool acquiring = false;
  for (;;) {
    // The mutex is only waited on while an acquire is pending, so index 3 always means the wait
    // just took ownership of the mutex.
    std::vector<platform::Waitable*> waits = {&m_ExitEvent, &m_AcquireRequestEvent, &m_ReleaseRequestEvent};
    if (acquiring) waits.push_back(mutex);
    const int which = platform::WaitAny(waits, platform::kWaitForever);
    if (which == 0) break;
    if (which == 1) {
      ALUtilDebugPrint(AL_LEVEL_GATE, L"ALThreadMutexManager::Run ACQUIRE\n");
      m_AcquireRequestEvent.Reset();
      // A second acquire request while the mutex is already held is answered at once, so the
      // gate's waiters are not left blocked.
      if (held) {
        ALUtilDebugPrint(AL_LEVEL_GATE, L"ALThreadMutexManager::Run Acquire failed! Mutex already acquired\n");
        m_AcquiredEvent.Set();
      } else {
        acquiring = mutex != nullptr;
      }
    } else if (which == 2) {
      ALUtilDebugPrint(AL_LEVEL_GATE, L"ALThreadMutexManager::Run RELEASE\n");
      m_ReleaseRequestEvent.Reset();
      // The acquired or released signal for the waiting threads is set whether or not the release
      // call succeeds.
      if (!mutex || !mutex->Release()) {
        ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadMutexManager::Run ReleaseMutex (2) failed! %d\n", 288);
      }
      m_ReleasedEvent.Set();
      held = false;
    } else if (which == 3) {
      ALUtilDebugPrint(AL_LEVEL_GATE, L"ALThreadMutexManager::Run ACQUIRED!\n");
      // Clearing this drops the mutex from the next wait list, so a held mutex is not waited on
      // again.
      acquiring = false;
      m_AcquiredEvent.Set();
      held = true;
    } else {
      // Any other result of the wait, such as an error value, is only logged; the loop then waits
      // again.
      ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadMutexManager::Run WaitForMultipleObjects failed! %d\n", which);
    }
  }
  ALUtilDebugPrint(AL_LEVEL_GATE, L"ALThreadMutexManager::Run request exit...\n");
  m_ExitEvent.Reset();
  // The mutex is given back only when this thread holds it.
  if (held && mutex && !mutex->Release()) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadMutexManager::Run ReleaseMutex (1) failed! %d\n", 288);
  }
  // The handle taken over in Start is closed here, so after the thread ends the manager holds
  // neither the handle nor the wrapper.
  platform::CloseKernelHandle(m_hMutexShared);
  m_hMutexShared = 0;
  m_Mutex.reset();
}

// ---------------------------------------------------------------------------
// Sync gate.

bool ALResourceSyncGate::Initialize(platform::KernelHandle mutex) {
  // The gate keeps no state of its own beyond its counters, so a failed start leaves it unusable
  // until Initialize succeeds.
  if (m_ThreadMutexManager.Start(mutex)) return true;
  ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALResourceSyncGate::Initialize m_ThreadMutexManager.Start failed!\n");
  return false;
}

void ALResourceSyncGate::Acquire() {
  // Counts entrants for this round. With 3 registered threads, the calls see 1, 2 and 3, and only
  // the third one, where n equals the registered count, asks for the mutex.
  const int32_t n = ++m_Acquired;
  const int32_t registered = m_Registered.load();
  if (registered == n) m_ThreadMutexManager.m_AcquireRequestEvent.Set();
  ALUtilDebugPrint(AL_LEVEL_GATE, L"ALResourceSyncGate::Acquire >>> %d/%d\n", n, registered);
  // Every entrant, including the one that sent the request, waits here until the manager has the
  // mutex.
  WaitFor(m_ThreadMutexManager.m_AcquiredEvent);
  // Re-arms the released signal for this round, so that ReleaseWait waits for this round's release
  // and not for the previous one's.
  m_ThreadMutexManager.m_ReleasedEvent.Reset();
  ALUtilDebugPrint(AL_LEVEL_GATE, L"ALResourceSyncGate::Acquire <<<\n");
}

void ALResourceSyncGate::Release() {
  int32_t n = 0;
  int32_t current = m_Acquired.load();
  // Decrements without going below zero; on a failed exchange, current is reloaded and the loop
  // tries again. From 2 it moves to 1 and nothing happens; from 1 it moves to 0 and the release is
  // requested.
  while (current > 0 && !m_Acquired.compare_exchange_weak(current, current - 1)) {
  }
  if (current > 0) n = current - 1;
  ALUtilDebugPrint(AL_LEVEL_GATE, L"ALResourceSyncGate::Release %d/%d\n", n, m_Registered.load());
  // When the count was already 0, n stays 0 and a release request is still sent.
  if (n == 0) m_ThreadMutexManager.m_ReleaseRequestEvent.Set();
}

void ALResourceSyncGate::ReleaseWait() {
  WaitFor(m_ThreadMutexManager.m_ReleasedEvent);
  // Re-arms the acquired signal, so that the next round's Acquire blocks until a new acquisition.
  m_ThreadMutexManager.m_AcquiredEvent.Reset();
}

void ALResourceSyncGate::Recheck() {
  const int32_t acquired = m_Acquired.load();
  // Example: 3 registered threads, 2 of them already waiting in Acquire, and the third
  // unregisters; registered drops to 2, which equals acquired, so the mutex is requested for the
  // two waiters. A count of zero entrants never triggers a request.
  if (acquired != 0 && acquired == m_Registered.load()) m_ThreadMutexManager.m_AcquireRequestEvent.Set();
}

void ALResourceSyncGate::Unregister() {
  int32_t current = m_Registered.load();
  // Same floor-at-zero decrement as Release, so extra unregister calls leave the count at 0.
  while (current > 0 && !m_Registered.compare_exchange_weak(current, current - 1)) {
  }
}

void ALResourceSyncGate::Terminate() {
  // Joins the manager, which releases the mutex if it holds it and closes the handle.
  m_ThreadMutexManager.m_ExitEvent.Set();
  m_ThreadMutexManager.WaitForExit();
}

// ---------------------------------------------------------------------------
// Monitor thread.

ALThreadMonitorApi::ALThreadMonitorApi(ALResourceSyncGate* gate) : m_SyncGate(gate) {}

ALThreadMonitorApi::~ALThreadMonitorApi() {
  // Leaving the gate before joining keeps the other threads of the wall from waiting on this one.
  if (IsRunning()) RequestExit();
  WaitForExit();
  // Run already released the resources if it ran; this covers the case where the thread never
  // started.
  PrivateResourcesRelease();
}

void ALThreadMonitorApi::PlacementSet(const ALMonitorPlacement& placement) {
  std::lock_guard<std::mutex> lock(m_PlacementLock);
  m_Placement = placement;
}

bool ALThreadMonitorApi::PrivateResourcesCreate(uint32_t width, uint32_t height) {
  m_ResourceSystem.width = width;
  m_ResourceSystem.height = height;
  // The system-memory copy is the one later mapped and handed to the instance; the video-memory
  // resource is the render target.
  if (!m_ResourceManager.CreateResourceInSystemMemory(&m_ResourceSystem)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALThreadMonitorApi::PrivateResourcesCreate m_ResourceManager.CreateResourceInSystemMemory "
                     L"failed! %dx%d\n",
                     int(width), int(height));
    return false;
  }
  m_ResourceRender.width = width;
  m_ResourceRender.height = height;
  if (!m_ResourceManager.CreateResourceInVideoMemory(&m_ResourceRender)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALThreadMonitorApi::PrivateResourcesCreate m_ResourceManager.CreateResourceInVideoMemory "
                     L"failed! %dx%d\n",
                     int(width), int(height));
    // Only the first resource exists at this point, so only that one is given back.
    m_ResourceManager.ResourceRelease(&m_ResourceSystem);
    return false;
  }
  // The frame counter passed to FrameBufferUpdate starts over with each new set of resources.
  m_FrameInfo = 0;
  return true;
}

void ALThreadMonitorApi::PrivateResourcesRelease() {
  m_ResourceManager.ResourceRelease(&m_ResourceScreenUpdate);
  m_ResourceManager.ResourceRelease(&m_ResourceRender);
  m_ResourceManager.ResourceRelease(&m_ResourceSystem);
  // Uninitializes the manager too, so any failure after Initialize can use this one call to undo
  // everything.
  m_ResourceManager.Uninitialize();
}

bool ALThreadMonitorApi::Start(Iv3DDKApiDisplayMonitorInstance* instance, const ALMonitorPlacement& placement,
                               platform::KernelHandle sharedFrameBuffer, uint32_t luidLow, int32_t luidHigh) {
  if (!instance) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadMonitorApi::Start failed! invalid parameter 0x%p\n",
                     static_cast<void*>(instance));
    return false;
  }
  ALUtilDebugPrint(AL_LEVEL_RENDER, L"ALThreadMonitorApi::Start Resource Create %d x %d\n", int(placement.width),
                   int(placement.height));
  // The adapter identifier selects the device the resources are created on; it arrives split into
  // its two halves.
  if (!m_ResourceManager.Initialize(luidLow, luidHigh)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALThreadMonitorApiFrameBufferALThreadMonitorApiFrameBuffer::Start m_ResourceManager.Initialize "
                     L"failed!\n");
    return false;
  }
  if (!PrivateResourcesCreate(placement.width, placement.height)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALThreadMonitorApiFrameBufferALThreadMonitorApiFrameBuffer::Start PrivateResourcesCreate "
                     L"failed!\n");
    m_ResourceManager.Uninitialize();
    return false;
  }
  if (!m_ResourceManager.OpenSharedResource(&m_ResourceScreenUpdate, sharedFrameBuffer, true)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALThreadMonitorApiFrameBufferALThreadMonitorApiFrameBuffer::Start OpenSharedResource failed!\n");
    PrivateResourcesRelease();
    return false;
  }
  PlacementSet(placement);
  Iv3DDKApiDisplayMonitorInstance* expected = nullptr;
  // Only an object with no instance yet can take this one; the exchange makes the check and the
  // store one step.
  if (m_pHardware.compare_exchange_strong(expected, instance)) {
    // Registered before the thread runs, so that an exit asked for at once
    // leaves the gate's count right.
    m_SyncGate->Register();
    m_Registered = true;
    if (ALThreadBase::Start()) return true;
    // The exchange gives the gate back its count only once, even if RequestExit also runs.
    if (m_Registered.exchange(false)) m_SyncGate->Unregister();
  }
  ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadMonitorApi::Start start failed! 0x%p\n", static_cast<void*>(instance));
  PrivateResourcesRelease();
  // Cleared so HardwareGet reports no instance after a failed start.
  m_pHardware = nullptr;
  return false;
}

void ALThreadMonitorApi::RequestExit() {
  // Leaves the gate before the exit signal, and Recheck then lets the threads already waiting in
  // Acquire proceed without this one.
  if (m_Registered.exchange(false)) m_SyncGate->Unregister();
  m_SyncGate->Recheck();
  m_ExitEvent.Set();
}

void ALThreadMonitorApi::PrivateFrame() {
  Iv3DDKApiDisplayMonitorInstance* hardware = m_pHardware.load();
  ALMonitorPlacement placement;
  {
    std::lock_guard<std::mutex> lock(m_PlacementLock);
    // A copy taken under the lock, so PlacementSet from the list can run while this frame renders.
    placement = m_Placement;
  }
  m_SyncGate->Acquire();
  platform::SharedImage* keyed = m_ResourceScreenUpdate.keyedMutex.get();
  // The keyed mutex orders access to the shared image between this renderer and the image's other
  // users.
  if (keyed) keyed->AcquireSync();
  // The keyed mutex goes back even when the render throws.
  struct KeyedRelease {
    platform::SharedImage* keyed;
    ~KeyedRelease() {
      if (keyed) keyed->ReleaseSync();
    }
  } keyedRelease{keyed};
  // Renders this monitor's region of the shared frame buffer, as given by the placement, into the
  // video-memory resource.
  const bool rendered = m_ResourceManager.Render(&m_ResourceRender, m_ResourceScreenUpdate, placement);
  if (!rendered) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadMonitorApi::Run m_ResourceManager.Render failed!\n");
    // After a render failure, the half-second pause keeps a persistent error from spinning; the
    // thread still leaves the gate so the round can finish for the others.
    Pause(500);
    if (keyedRelease.keyed) keyedRelease.keyed->ReleaseSync();
    // Cleared after the manual release, so the guard's destructor does not release a second time.
    keyedRelease.keyed = nullptr;
    m_SyncGate->Release();
    return;
  }
  if (keyedRelease.keyed) keyedRelease.keyed->ReleaseSync();
  keyedRelease.keyed = nullptr;
  m_SyncGate->Release();
  // Waits until the last thread of the round has left the gate and the wall's mutex is released,
  // before the slower copy and hand-off.
  m_SyncGate->ReleaseWait();
  if (m_ResourceManager.CopyFromResource(&m_ResourceSystem, m_ResourceRender) < 0) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadMonitorApi::Run CopyFromResource failed!\n");
    Pause(500);
    return;
  }
  if (!m_ResourceManager.ResourceMap(&m_ResourceSystem)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadMonitorApi::Run ResourceMap failed!\n");
    return;
  }
  if (hardware) {
    // The dirty rectangle always covers the whole resource, for example {0, 0, 1920, 1080} for a
    // 1920 by 1080 region.
    const int32_t dirty[4] = {0, 0, int32_t(m_ResourceSystem.width), int32_t(m_ResourceSystem.height)};
    if (!hardware->FrameBufferUpdate(m_ResourceSystem.width, m_ResourceSystem.height, 0, m_FrameInfo,
                                     uint64_t(uintptr_t(m_ResourceSystem.mappedData)), m_ResourceSystem.rowPitch, 0, 0,
                                     dirty, 2, 0)) {
      ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadMonitorApi::Run pHardware->FrameBufferUpdate failed!\n");
    }
  }
  // Unmapped also when FrameBufferUpdate reports failure.
  m_ResourceManager.ResourceUnmap(&m_ResourceSystem);
}

void ALThreadMonitorApi::Run() {
  ALUtilDebugPrint(AL_LEVEL_SWAPCHAIN, L"ALThreadMonitorApi::Run starting...\n");
  Iv3DDKApiDisplayMonitorInstance* hardware = m_pHardware.load();
  // Safe to dereference only because Start stores the instance before it starts the thread.
  hardware->OnDisplayStateChanged(true);
  for (;;) {
    const int which = platform::WaitAny({&m_ExitEvent, &m_UpdateEvent}, platform::kWaitForever);
    if (which == 0) break;
    ALUtilDebugPrint(AL_LEVEL_SWAPCHAIN, L"ALThreadMonitorApi::Run  frame buffer update\n");
    // Reset before the frame, so an update signalled during rendering triggers another frame on
    // the next pass.
    m_UpdateEvent.Reset();
    // A fault in the frame is printed and followed by a 750 ms pause, after which the loop keeps
    // waiting for updates.
    ALUtilGuardedRun("ALThreadMonitorApi::Run", [this] { PrivateFrame(); });
  }
  ALUtilDebugPrint(AL_LEVEL_SWAPCHAIN, L"ALThreadMonitorApi::Run request exit...\n");
  m_ExitEvent.Reset();
  hardware->OnDisplayStateChanged(false);
  PrivateResourcesRelease();
  // Cleared last, so HardwareGet returns null once the display is reported off and the resources
  // are gone.
  m_pHardware = nullptr;
}
