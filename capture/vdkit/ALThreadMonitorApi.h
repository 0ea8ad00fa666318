#pragma once
// The monitors of a video wall: one thread per attached monitor instance
// renders its region of the wall's shared frame buffer and hands the pixels
// to the instance. All threads of a wall read the same frame buffer, so they
// meet at the wall's sync gate: the gate lets them in together while its
// mutex-manager thread holds the wall's mutex (shared with the frame
// buffer's writer), and has the mutex released once they are all done.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "capture/vdkit/ALDx11ResourceManager.h"
#include "capture/vdkit/ALThreadBase.h"
#include "capture/vdkit/Iv3DDKApi.h"
#include "platform/event.h"
#include "platform/kernel_handles.h"
#include "platform/wait.h"

class ALThreadMutexManager : public ALThreadBase {
 public:
  ~ALThreadMutexManager() override;
  using ALThreadBase::Start;
  // Takes over the wall's mutex handle and starts the thread.
  bool Start(platform::KernelHandle mutex);

  platform::Event m_ExitEvent{true, false};
  platform::Event m_AcquireRequestEvent{true, false};
  platform::Event m_ReleaseRequestEvent{true, false};
  platform::Event m_AcquiredEvent{true, false};
  platform::Event m_ReleasedEvent{true, false};

 protected:
  void Run() override;

 private:
  platform::KernelHandle m_hMutexShared = 0;
  std::shared_ptr<platform::LocalMutex> m_Mutex;
};

class ALResourceSyncGate {
 public:
  bool Initialize(platform::KernelHandle mutex);
  // Enters the gate; returns once every registered thread has entered and
  // the wall's mutex is held.
  void Acquire();
  // Leaves; the last one out has the mutex released.
  void Release();
  // Waits until the mutex is released.
  void ReleaseWait();
  // Lets the waiting threads in when the ones still registered have all
  // entered (after a thread left).
  void Recheck();
  void Terminate();

  void Register() { ++m_Registered; }
  void Unregister();
  int32_t Registered() const { return m_Registered.load(); }

 private:
  std::atomic<int32_t> m_Acquired{0};
  std::atomic<int32_t> m_Registered{0};
  ALThreadMutexManager m_ThreadMutexManager;
};

class ALThreadMonitorApi : public ALThreadBase {
 public:
  explicit ALThreadMonitorApi(ALResourceSyncGate* gate);
  ~ALThreadMonitorApi() override;

  using ALThreadBase::Start;
  bool Start(Iv3DDKApiDisplayMonitorInstance* instance, const ALMonitorPlacement& placement,
             platform::KernelHandle sharedFrameBuffer, uint32_t luidLow, int32_t luidHigh);
  // The wall's frame buffer changed.
  void UpdateSignal() { m_UpdateEvent.Set(); }
  // Leaves the gate and asks the thread to end; the caller then joins it.
  void RequestExit();
  void PlacementSet(const ALMonitorPlacement& placement);
  Iv3DDKApiDisplayMonitorInstance* HardwareGet() const { return m_pHardware.load(); }

 protected:
  void Run() override;

 private:
  bool PrivateResourcesCreate(uint32_t width, uint32_t height);
  void PrivateResourcesRelease();
  void PrivateFrame();

  platform::Event m_ExitEvent{true, false};
  platform::Event m_UpdateEvent{true, false};
  ALDx11ResourceManager m_ResourceManager;
  ALDx11Resource m_ResourceScreenUpdate;
  ALDx11Resource m_ResourceRender;
  ALDx11Resource m_ResourceSystem;
  std::atomic<Iv3DDKApiDisplayMonitorInstance*> m_pHardware{nullptr};
  std::mutex m_PlacementLock;  // the list updates the placement while the thread renders
  ALMonitorPlacement m_Placement;
  uint32_t m_FrameInfo = 0;
  ALResourceSyncGate* m_SyncGate;
  std::atomic<bool> m_Registered{false};
};
