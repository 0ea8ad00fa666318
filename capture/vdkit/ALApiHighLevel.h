#pragma once
// The user-mode front of the virtual-display drivers: one object that
// initialises a driver, connects and disconnects virtual monitors (each with
// a connector index remembered per monitor identity in the key store),
// serves each monitor with a frame-buffer thread, and offers video walls,
// enumeration, persistence across a close and device notifications.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "capture/vdkit/ALDeviceControlHook.h"
#include "capture/vdkit/ALDeviceControlIddCx.h"
#include "capture/vdkit/ALThreadFrameBuffer.h"
#include "capture/vdkit/ALVideoWall.h"
#include "capture/vdkit/Iv3DDKApi.h"
#include "platform/wait.h"

constexpr int32_t AL_API_TYPE_HOOK = 0;
constexpr int32_t AL_API_TYPE_IDDCX = 1;

// Where the remembered connector indexes live, one subkey per identity.
extern const wchar_t kALMonitorAssignmentKey[];

class ALListThreadsFrameBuffer {
 public:
  ALThreadFrameBufferBase* GetNextAvailable(ALDeviceControlHook* hook, ALDeviceControlIddCx* iddcx, int32_t type,
                                            platform::WaitClock& clock);
  // Forgets a thread that never ran.
  void Remove(ALThreadFrameBufferBase* thread);
  bool IsAdapterConnectorIndexFree(int32_t index);
  void TerminateByDeviceHandle(Iv3DDKApiDisplayMonitorInstance* instance, int32_t exitMode);
  void TerminateAll(int32_t exitMode);
  void PersistedMonitorRemove(int32_t index);
  void MonitorUnplugMissingUponPowerResume(ALDeviceControlHook* hook, ALDeviceControlIddCx* iddcx, int32_t type);
  void MonitorConnectionPersistSet(ALDeviceControlHook* hook, int32_t type, uint32_t flag);
  Iv3DDKApiDisplayMonitorInstance* Enumerate(uint32_t index, int32_t* adapterConnectorIndex, uint32_t* monitorId,
                                             uint64_t* adapterId);
  std::vector<std::pair<int32_t, int32_t>> Persisted() const { return m_Persisted; }

 private:
  void PrivateTerminate(std::unique_ptr<ALThreadFrameBufferBase> thread, int32_t exitMode);

  std::vector<std::unique_ptr<ALThreadFrameBufferBase>> m_Threads;
  std::vector<std::pair<int32_t, int32_t>> m_Persisted;  // adapter index, connector index
};

class ALApiHighLevel : public Iv3DDKApi2 {
 public:
  explicit ALApiHighLevel(platform::WaitClock& clock = platform::SteadyWaitClock(),
                          ALDeviceOpener opener = platform::VddOpen);
  // Ends the monitor threads (their monitors unplugged) and closes the devices.
  ~ALApiHighLevel() override;

  bool Initialize(const wchar_t* devicePath, int32_t apiType) override;
  void Terminate(int32_t exitMode) override;
  bool DisplayMonitorConnect(Iv3DDKApiDisplayMonitorInstance* instance, bool refuseIfPresent) override;
  void DisplayMonitorDisconnect(Iv3DDKApiDisplayMonitorInstance* instance, int32_t exitMode) override;
  void MonitorUnplugMissingUponPowerResume() override;
  void DisplaySettingsClear() override;
  Iv3DDKApiDisplayMonitorInstance* DisplayMonitorAssignmentEnumerate(uint32_t index, int32_t* adapterConnectorIndex,
                                                                     uint32_t* monitorId, uint64_t* adapterId) override;
  bool DisplayMonitorPluggedEnumerate(uint32_t index, uint32_t* value1, uint32_t* value2, uint64_t* value3) override;
  bool PnPNotificationSubscribe(platform::VddNotificationRecipient* recipient, bool isWindow) override;
  bool OnPnPNotification(uint32_t eventType, const platform::VddBroadcast* data, bool* removal, bool* started) override;
  bool IsLegacyDriverInitializationNeeded() override;

  Iv3DDKApiVideoWall* VideoWallCreate(int32_t adapterConnectorIndex, uint32_t value) override;
  Iv3DDKApiVideoWall* VideoWallFind(int32_t adapterConnectorIndex) override;
  Iv3DDKApiVideoWall* VideoWallEnumerate(uint32_t index, int32_t* adapterConnectorIndex, uint32_t* value,
                                         uint32_t* monitorId, uint64_t* adapterId) override;
  void VideoWallDelete(Iv3DDKApiVideoWall* wall) override;
  void VideoWallDisconnect(int32_t adapterConnectorIndex) override;

  int32_t ApiType() const { return m_ApiType.load(); }
  // Connector indexes of monitors left plugged by a mode-1 exit.
  std::vector<std::pair<int32_t, int32_t>> PersistedMonitors();

 private:
  Iv3DDKApiDisplayMonitorInstance* PrivateMonitorInstanceFind(const std::wstring& identity);
  uint32_t PrivateMonitorCountLoad();
  int32_t PrivateAdapterConnectorAssignmentRegistryLoad(const std::wstring& identity);
  bool PrivateAdapterConnectorAssignmentRegistrySave(const std::wstring& identity, int32_t index);
  bool PrivateIddCxDriverStartedCheck();

  platform::WaitClock& m_Clock;
  std::atomic<int32_t> m_ApiType{AL_API_TYPE_IDDCX};
  ALDeviceControlHook m_DeviceControlHook;
  ALDeviceControlIddCx m_DeviceControlIddCxDriver;
  std::mutex m_ApiLock;  // guards the thread list
  ALListThreadsFrameBuffer m_ListThreadsFrameBuffer;
  platform::VddNotificationRecipient* m_PnpRecipient = nullptr;
  bool m_PnpRecipientIsWindow = false;
  ALListVideoWalls m_ListVideoWalls;
};
