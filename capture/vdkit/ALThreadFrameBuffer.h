#pragma once
// The frame-buffer threads of the virtual-display kit, one per connected
// virtual monitor: plug the monitor, follow its driver's events, hand each
// changed frame to the monitor's callbacks, and unplug (or keep) the monitor
// and delete its instance at the end. One kind per driver; the
// indirect-display kind runs a copy thread of its own that takes the frames
// of the monitor's swap chain into memory.
//
// Each thread waits on its events and its one-shot inactivity timer in one
// wait (platform/wait.h), on the clock it was given.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "capture/vdkit/ALDeviceControlHook.h"
#include "capture/vdkit/ALDeviceControlIddCx.h"
#include "capture/vdkit/ALDx11ResourceManager.h"
#include "capture/vdkit/ALIScreenUpdateQueue.h"
#include "capture/vdkit/ALMonitorHook.h"
#include "capture/vdkit/ALMonitorIddCx.h"
#include "capture/vdkit/ALThreadBase.h"
#include "capture/vdkit/Iv3DDKApi.h"
#include "platform/event.h"
#include "platform/wait.h"

// Exit modes: 0 unplug the monitor; 1 leave it plugged (on the indirect
// display: persist 0); 2 (indirect display) keep it after the unplug.
constexpr int32_t AL_EXIT_UNPLUG = 0;
constexpr int32_t AL_EXIT_KEEP = 1;
constexpr int32_t AL_EXIT_PERSIST = 2;

// Monitor ids of hook monitors: the connector index plus this.
constexpr uint32_t AL_HOOK_MONITOR_ID_BASE = 18193;

class ALThreadFrameBufferBase : public ALThreadBase {
 public:
  explicit ALThreadFrameBufferBase(platform::WaitClock& clock) : m_Clock(clock), m_InactivityTimer(clock) {}
  using ALThreadBase::Start;
  // Plugs the monitor and starts the thread; the instance is the thread's
  // from a successful start until it deletes it at the end.
  virtual bool Start(Iv3DDKApiDisplayMonitorInstance* instance, int32_t adapterConnectorIndex) = 0;
  // Asks the thread to end; any thread may ask.
  virtual void RequestExit(int32_t exitMode) = 0;
  // The instance served; null once the thread deleted it. Only for
  // comparing: the pointer is not the caller's to use.
  virtual Iv3DDKApiDisplayMonitorInstance* HardwareGet() { return m_pHardware.load(); }
  virtual int32_t AdapterIndexGet() = 0;
  virtual int32_t AdapterConnectorIndexGet() { return m_AdapterConnectorIndex.load(); }
  virtual uint32_t MonitorIdGet() = 0;
  virtual uint64_t AdapterIdGet() { return 0; }

 protected:
  // What every start does first: note the monitor and clear an old exit request.
  void StartPrepare(const wchar_t* name, Iv3DDKApiDisplayMonitorInstance* instance, int32_t adapterConnectorIndex);
  // For the destructors: the thread uses every member, so it ends before they go.
  void StopAndJoin();

  platform::WaitClock& m_Clock;
  platform::Event m_ExitEvent{false, false};
  platform::WaitableTimer m_InactivityTimer;
  std::atomic<Iv3DDKApiDisplayMonitorInstance*> m_pHardware{nullptr};
  std::atomic<int32_t> m_AdapterConnectorIndex{-1};
};

class ALThreadFrameBufferHook : public ALThreadFrameBufferBase {
 public:
  // Hook monitors retry their plug this often, this far apart.
  static constexpr int kInitializeAttempts = 100;
  static constexpr int kInitializeRetryMs = 100;

  explicit ALThreadFrameBufferHook(ALDeviceControlHook* device,
                                   platform::WaitClock& clock = platform::SteadyWaitClock());
  ~ALThreadFrameBufferHook() override;

  bool Start(Iv3DDKApiDisplayMonitorInstance* instance, int32_t adapterConnectorIndex) override;
  void RequestExit(int32_t exitMode) override;
  int32_t AdapterIndexGet() override { return m_AdapterIndex.load(); }
  uint32_t MonitorIdGet() override { return uint32_t(m_AdapterConnectorIndex.load()) + AL_HOOK_MONITOR_ID_BASE; }

 protected:
  void Run() override;

 private:
  bool PrivateInitialize();
  void PrivateOnEventFrameBufferChanged(const ALHookMapAnswer& map);
  void PrivateMonitorRelease(const ALHookMapAnswer& map);

  std::atomic<int32_t> m_AdapterIndex{-1};
  std::atomic<bool> m_UnplugOnExit{true};
  bool m_AlreadyPlugged = false;
  ALDeviceControlHook* m_Device;
  ALMonitorHook m_Monitor;
};

// Copies each frame of an indirect-display monitor's swap chain into one of
// three memory textures and queues it for the monitor's frame-buffer thread.
class ALThreadFrameBufferIddCxSwapChain : public ALThreadBase {
 public:
  ALThreadFrameBufferIddCxSwapChain(ALMonitorIddCx* monitor, ALDeviceControlIddCx* device);
  ~ALThreadFrameBufferIddCxSwapChain() override;

  using ALThreadBase::Start;
  // Called by the consumer's thread only, as are Stop and Extract.
  bool Start(uint32_t width, uint32_t height, uint64_t renderAdapterId);
  void Stop();
  // Hands the queue's front to the instance (the consumer side).
  bool Extract(uint32_t width, uint32_t height, uint32_t value1, uint32_t value2,
               Iv3DDKApiDisplayMonitorInstance* instance);

 protected:
  void Run() override;

 private:
  bool PrivateResourceAcquire(ALDx11Resource* slot, bool* empty);
  int32_t PrivateResourceCopy(ALDx11Resource* slot, platform::KernelHandle shared);
  void PrivateResourcesRelease();

  platform::Event m_ExitEvent{true, false};
  ALMonitorIddCx* m_Monitor;
  ALDeviceControlIddCx* m_Device;
  ALDx11ResourceManager m_ResourceManager;
  ALDx11Resource m_Slots[3];
  // The queue and the slot last handed to the consumer, under the lock.
  std::mutex m_QueueLock;
  ALDx11Resource* m_Extracted = nullptr;
  ALIScreenUpdateQueue m_ScreenUpdateQueue;
};

class ALThreadFrameBufferIddCxApi : public ALThreadFrameBufferBase {
 public:
  explicit ALThreadFrameBufferIddCxApi(ALDeviceControlIddCx* device,
                                       platform::WaitClock& clock = platform::SteadyWaitClock());
  ~ALThreadFrameBufferIddCxApi() override;

  bool Start(Iv3DDKApiDisplayMonitorInstance* instance, int32_t adapterConnectorIndex) override;
  void RequestExit(int32_t exitMode) override;
  int32_t AdapterIndexGet() override { return 0; }
  uint32_t MonitorIdGet() override { return m_MonitorId.load(); }
  uint64_t AdapterIdGet() override { return m_AdapterId.load(); }

 protected:
  void Run() override;

 private:
  bool PrivateInitialize();
  void PrivateOnEventSwapchainAssign(uint64_t renderAdapterId, ALIddCxFrameBufferAnswer* answer,
                                     ALThreadFrameBufferIddCxSwapChain* swapChain);
  void PrivateOnEventFrameBufferChanged(const ALIddCxFrameBufferAnswer& answer,
                                        ALThreadFrameBufferIddCxSwapChain* swapChain);
  void PrivateMonitorUnplug();

  std::atomic<uint32_t> m_MonitorId{0};
  std::atomic<uint64_t> m_AdapterId{0};
  std::atomic<int32_t> m_ExitMode{AL_EXIT_UNPLUG};
  ALDeviceControlIddCx* m_Device;
  ALMonitorIddCx m_Monitor;
};
