#pragma once
// Video walls of the indirect-display driver: one large virtual monitor
// plugged once at a chosen mode, whose picture is shared by several monitor
// instances, each shown its own region through a monitor thread of its own
// (ALThreadMonitorApi).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "capture/vdkit/ALDeviceControlIddCx.h"
#include "capture/vdkit/ALMonitorIddCx.h"
#include "capture/vdkit/ALThreadBase.h"
#include "capture/vdkit/ALThreadMonitorApi.h"
#include "capture/vdkit/Iv3DDKApi.h"
#include "platform/event.h"
#include "platform/wait.h"

class ALListVideoWalls;

// The instances attached to one wall and their monitor threads.
class ALListMonitorApiInstances {
 public:
  virtual ~ALListMonitorApiInstances();

  // Adds a record with an empty placement (and no thread yet).
  void InsertRecord(Iv3DDKApiDisplayMonitorInstance* instance);
  bool InstanceMonitorInfoUpdate(Iv3DDKApiDisplayMonitorInstance* instance, const ALMonitorPlacement& placement);
  // Finds the instance; with remove, takes it off the wall and ends its thread.
  Iv3DDKApiDisplayMonitorInstance* InstanceRemove(Iv3DDKApiDisplayMonitorInstance* instance, bool remove);
  Iv3DDKApiDisplayMonitorInstance* InstanceEnumerate(uint32_t index, bool remove);
  // The instance with this identity, or null.
  Iv3DDKApiDisplayMonitorInstance* FindIdentity(const std::wstring& identity);
  bool FrameBufferAssign(platform::KernelHandle frameBuffer, platform::KernelHandle mutex, uint64_t renderAdapterId);
  void FrameBufferUnassign();
  void ThreadsStart();
  void FrameBufferUpdate();
  void TimeoutNotify();
  void InactivityNotify(uint32_t value);
  bool IsAssigned();

 private:
  struct Record {
    ALMonitorPlacement placement;
    std::unique_ptr<ALThreadMonitorApi> thread;
  };
  // Makes and starts the instance's thread; with the lock held.
  bool Insert(Iv3DDKApiDisplayMonitorInstance* instance, const ALMonitorPlacement& placement);
  // Ends the threads outside the lock.
  static void StopThreads(std::vector<std::unique_ptr<ALThreadMonitorApi>>* threads);
  std::vector<Iv3DDKApiDisplayMonitorInstance*> Instances();

  std::mutex m_Lock;
  std::map<Iv3DDKApiDisplayMonitorInstance*, Record> m_MapMonitorApiInstances;
  bool m_Assigned = false;
  uint64_t m_RenderAdapterId = 0;
  platform::KernelHandle m_FrameBuffer = 0;
  ALResourceSyncGate m_ResourceSyncGate;
};

class ALVideoWall;

// Plugs a wall and follows its swap chain.
class ALThreadMonitorSys : public ALThreadBase {
 public:
  ALThreadMonitorSys(ALDeviceControlIddCx* device, ALListMonitorApiInstances* instances,
                     platform::WaitClock& clock = platform::SteadyWaitClock());
  ~ALThreadMonitorSys() override;

  using ALThreadBase::Start;
  bool Start(int32_t adapterConnectorIndex, uint32_t width, uint32_t height, uint32_t refreshRate);
  void RequestExit(int32_t exitMode);
  int32_t AdapterIndexGet() const { return 0; }
  int32_t AdapterConnectorIndexGet() const { return m_AdapterConnectorIndex.load(); }
  uint32_t MonitorIdGet() const { return m_MonitorId.load(); }
  uint64_t AdapterIdGet() const { return m_AdapterId.load(); }
  bool ResolutionMatches(uint32_t width, uint32_t height, uint32_t refreshRate) const;

 protected:
  void Run() override;

 private:
  bool PrivateMonitorIddPlug();
  void PrivateMonitorIddUnplug();
  bool PrivateOnEventSwapchainAssign(uint64_t renderAdapterId);

  ALDeviceControlIddCx* m_Device;
  ALListMonitorApiInstances* m_Instances;
  platform::WaitClock& m_Clock;
  ALMonitorIddCx m_Monitor;
  std::atomic<int32_t> m_AdapterConnectorIndex{-1};
  std::atomic<uint32_t> m_MonitorId{0};
  std::atomic<uint64_t> m_AdapterId{0};
  platform::Event m_ExitEvent{false, false};
  std::atomic<int32_t> m_ExitMode{0};
  std::atomic<uint32_t> m_Width{0};
  std::atomic<uint32_t> m_Height{0};
  std::atomic<uint32_t> m_RefreshRate{0};
};

class ALVideoWall : public Iv3DDKApiVideoWall {
 public:
  ALVideoWall(int32_t adapterConnectorIndex, uint32_t value, ALDeviceControlIddCx* device, ALListVideoWalls* walls,
              platform::WaitClock& clock = platform::SteadyWaitClock());
  // Disconnects a wall still connected, so no thread outlives it.
  ~ALVideoWall() override;

  bool Connect(uint32_t width, uint32_t height, uint32_t refreshRate, uint32_t* monitorId,
               uint64_t* adapterId) override;
  void Disconnect(int32_t exitMode) override;
  bool MonitorAttach(Iv3DDKApiDisplayMonitorInstance* instance, const ALMonitorPlacement& placement,
                     bool refuseIfPresent) override;
  bool MonitorDetach(Iv3DDKApiDisplayMonitorInstance* instance) override;
  bool HasMonitors() override;
  Iv3DDKApiDisplayMonitorInstance* MonitorEnumerate(uint32_t index, bool remove) override;
  bool Reconnect(uint32_t width, uint32_t height, uint32_t refreshRate) override;

  int32_t AdapterConnectorIndex() const { return m_AdapterConnectorIndex; }
  uint32_t Value() const { return m_Value; }
  uint32_t MonitorIdGet() const { return m_ThreadMonitorSys.MonitorIdGet(); }
  uint64_t AdapterIdGet() const { return m_ThreadMonitorSys.AdapterIdGet(); }
  ALListMonitorApiInstances& Instances() { return m_Instances; }

 private:
  const int32_t m_AdapterConnectorIndex;
  const uint32_t m_Value;
  std::atomic<bool> m_Connected{false};
  // Declared before the monitor thread that uses it.
  ALListMonitorApiInstances m_Instances;
  ALThreadMonitorSys m_ThreadMonitorSys;
  ALListVideoWalls* m_Walls;
};

class ALListVideoWalls {
 public:
  ALListVideoWalls(platform::WaitClock& clock = platform::SteadyWaitClock()) : m_Clock(clock) {}
  ALVideoWall* Insert(int32_t adapterConnectorIndex, uint32_t value, ALDeviceControlIddCx* device);
  ALVideoWall* Find(int32_t adapterConnectorIndex);
  ALVideoWall* Enumerate(uint32_t index);
  bool Delete(Iv3DDKApiVideoWall* wall);
  // The n-th instance over all walls in ascending connector order.
  Iv3DDKApiDisplayMonitorInstance* MonitorEnumerate(uint32_t index, int32_t* adapterConnectorIndex, uint32_t* value,
                                                    uint32_t* monitorId, uint64_t* adapterId);
  // The wall holding an instance of this identity, or null.
  ALVideoWall* FindIdentity(const std::wstring& identity, Iv3DDKApiDisplayMonitorInstance** instance);
  void Clear();

 private:
  platform::WaitClock& m_Clock;
  std::mutex m_Lock;
  std::map<int32_t, std::unique_ptr<ALVideoWall>> m_Walls;
};
