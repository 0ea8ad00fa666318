/*
 * Drives a virtual display driver through one of two device controls, hook or IddCx, chosen by
 * Initialize. Each connected monitor gets a frame-buffer thread owned by ALListThreadsFrameBuffer.
 * That list also records the adapter and connector of monitors left plugged when their thread
 * ended, so that MonitorUnplugMissingUponPowerResume can unplug them later. Connecting takes the
 * connector index saved in the registry for the monitor's identity, or the lowest free one. It
 * then checks the index against the driver's monitor count, starts the thread and saves the index
 * back. m_ApiLock guards the thread list; video walls live in a list of their own, which is
 * consulted after the threads when enumerating.
 */
#include "capture/vdkit/ALApiHighLevel.h"

#include "capture/vdkit/ALDriverDeviceEnumerator.h"
#include "capture/vdkit/ALUtil.h"

// Connector assignments are kept under this key, one subkey per monitor identity;
// DisplaySettingsClear deletes the whole key.
const wchar_t kALMonitorAssignmentKey[] = L"Software\\datronicsoft\\v3DDK\\Enum";

namespace {

const wchar_t kIddCxServiceKey[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WUDF\\Services\\extensionDisplayUmode";
const wchar_t kHookServiceKey[] = L"System\\CurrentControlSet\\Services\\zuvevaruvHookKmode";
const wchar_t kGraphicsDriversKey[] = L"SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers";
// Monitor counts used when the driver's service key cannot be opened; a key without a MonitorCount
// value keeps them too.
constexpr uint32_t kIddCxDefaultMonitors = 16;
constexpr uint32_t kHookDefaultMonitors = 3;

}  // namespace

// ---------------------------------------------------------------------------
// Frame-buffer thread list.

ALThreadFrameBufferBase* ALListThreadsFrameBuffer::GetNextAvailable(ALDeviceControlHook* hook,
                                                                    ALDeviceControlIddCx* iddcx, int32_t type,
                                                                    platform::WaitClock& clock) {
  // Always makes a new thread of the API's kind, owned by the list. The returned pointer stays
  // valid until Remove or a terminate destroys the thread, since the vector holds unique_ptrs. An
  // unknown type adds nothing and returns null.
  std::unique_ptr<ALThreadFrameBufferBase> thread;
  if (type == AL_API_TYPE_HOOK) {
    thread.reset(new ALThreadFrameBufferHook(hook, clock));
  } else if (type == AL_API_TYPE_IDDCX) {
    thread.reset(new ALThreadFrameBufferIddCxApi(iddcx, clock));
  } else {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALListThreadsFrameBuffer::GetNextAvailable failed! Invalid API Type:%d\n", type);
    return nullptr;
  }
  m_Threads.push_back(std::move(thread));
  return m_Threads.back().get();
}

void ALListThreadsFrameBuffer::Remove(ALThreadFrameBufferBase* thread) {
  for (auto it = m_Threads.begin(); it != m_Threads.end(); ++it) {
    if (it->get() == thread) {
      // Erasing destroys the thread object; only the first match is removed.
      m_Threads.erase(it);
      return;
    }
  }
}

bool ALListThreadsFrameBuffer::IsAdapterConnectorIndexFree(int32_t index) {
  for (const auto& thread : m_Threads) {
    // Only a running thread holds its index, so a stopped thread still in the list does not block
    // that index.
    if (thread->IsRunning() && thread->AdapterConnectorIndexGet() == index) return false;
  }
  return true;
}

void ALListThreadsFrameBuffer::PrivateTerminate(std::unique_ptr<ALThreadFrameBufferBase> thread, int32_t exitMode) {
  // The exit is requested and waited for before anything is recorded. With AL_EXIT_KEEP the
  // monitor stays plugged, so its adapter and connector pair is remembered for an unplug after
  // power resume, unless it has no adapter index (-1). The thread is destroyed on return.
  thread->RequestExit(exitMode);
  thread->WaitForExit();
  if (exitMode == AL_EXIT_KEEP && thread->AdapterIndexGet() != -1) {
    m_Persisted.emplace_back(thread->AdapterIndexGet(), thread->AdapterConnectorIndexGet());
  }
}

void ALListThreadsFrameBuffer::TerminateByDeviceHandle(Iv3DDKApiDisplayMonitorInstance* instance, int32_t exitMode) {
  for (auto it = m_Threads.begin(); it != m_Threads.end(); ++it) {
    // A null instance matches nothing and ends in the not-found log.
    if ((*it)->HardwareGet() != instance || instance == nullptr) continue;
    // Taken out of the list before it is stopped, so enumeration no longer shows it.
    std::unique_ptr<ALThreadFrameBufferBase> thread = std::move(*it);
    m_Threads.erase(it);
    PrivateTerminate(std::move(thread), exitMode);
    return;
  }
  ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALListThreadsFrameBuffer::TerminateByDeviceHandle failed! Thread not found...\n");
}

void ALListThreadsFrameBuffer::TerminateAll(int32_t exitMode) {
  std::vector<std::unique_ptr<ALThreadFrameBufferBase>> threads;
  // The list is empty from here on; each thread is stopped and destroyed in list order.
  threads.swap(m_Threads);
  for (auto& thread : threads) PrivateTerminate(std::move(thread), exitMode);
}

void ALListThreadsFrameBuffer::PersistedMonitorRemove(int32_t index) {
  for (auto it = m_Persisted.begin(); it != m_Persisted.end(); ++it) {
    // Matched by connector index alone; the first such entry is removed.
    if (it->second == index) {
      m_Persisted.erase(it);
      return;
    }
  }
}

void ALListThreadsFrameBuffer::MonitorUnplugMissingUponPowerResume(ALDeviceControlHook* hook,
                                                                   ALDeviceControlIddCx* iddcx, int32_t type) {
  // Unplugs from front to back. The first failure stops the walk and leaves that entry and the
  // rest for the next call. The hook control gets the adapter and the connector, IddCx the
  // connector only, and any other API type counts as a failure.
  while (!m_Persisted.empty()) {
    const auto entry = m_Persisted.front();
    bool unplugged = false;
    if (type == AL_API_TYPE_HOOK)
      unplugged = hook->IoctlMonitorUnplug(entry.first, entry.second);
    else if (type == AL_API_TYPE_IDDCX)
      unplugged = iddcx->IoctlMonitorUnplug(entry.second);
    if (!unplugged) {
      ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALListThreadsFrameBuffer::MonitorUnplugMissingUponPowerResume failed!\n");
      return;
    }
    m_Persisted.erase(m_Persisted.begin());
  }
}

void ALListThreadsFrameBuffer::MonitorConnectionPersistSet(ALDeviceControlHook* hook, int32_t type, uint32_t flag) {
  // Only the hook control can keep monitors connected on close; for any other API type this only
  // logs.
  if (type != AL_API_TYPE_HOOK || !hook->IoctlMonitorPersistOnClose(flag)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALListThreadsFrameBuffer::MonitorConnectionPersistSet IoctlMonitorPersistOnClose failed!\n");
  }
}

Iv3DDKApiDisplayMonitorInstance* ALListThreadsFrameBuffer::Enumerate(uint32_t index, int32_t* adapterConnectorIndex,
                                                                     uint32_t* monitorId, uint64_t* adapterId) {
  if (adapterConnectorIndex) *adapterConnectorIndex = -1;
  // Index is a position in the thread list, not a connector index. A position holding a stopped
  // thread returns null with the connector index at -1, just like one past the end.
  if (index >= m_Threads.size() || !m_Threads[index]->IsRunning()) return nullptr;
  ALThreadFrameBufferBase* thread = m_Threads[index].get();
  if (adapterConnectorIndex) *adapterConnectorIndex = thread->AdapterConnectorIndexGet();
  if (monitorId) *monitorId = thread->MonitorIdGet();
  if (adapterId) *adapterId = thread->AdapterIdGet();
  return thread->HardwareGet();
}

// ---------------------------------------------------------------------------
// The API.

ALApiHighLevel::ALApiHighLevel(platform::WaitClock& clock, ALDeviceOpener opener)
    : m_Clock(clock), m_DeviceControlHook(opener), m_DeviceControlIddCxDriver(opener), m_ListVideoWalls(clock) {
  ALUtilDebugLevelLoad();
  ALUtilBannerPrint();
}

// Video walls go first. Then every thread is ended with AL_EXIT_UNPLUG, so nothing is recorded as
// persisted.
ALApiHighLevel::~ALApiHighLevel() {
  m_ListVideoWalls.Clear();
  std::lock_guard<std::mutex> lock(m_ApiLock);
  m_ListThreadsFrameBuffer.TerminateAll(AL_EXIT_UNPLUG);
}

bool ALApiHighLevel::Initialize(const wchar_t* devicePath, int32_t apiType) {
  if (apiType == AL_API_TYPE_HOOK) {
    // An already open control is refused, as is one that cannot be created; m_ApiType changes only
    // on success.
    if (m_DeviceControlHook.IsOpen() || !m_DeviceControlHook.Create(devicePath)) {
      ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALApiHighLevel::Initialize failed! Hook driver not available");
      return false;
    }
    m_ApiType = AL_API_TYPE_HOOK;
    return true;
  }
  if (apiType == AL_API_TYPE_IDDCX) {
    if (m_DeviceControlIddCxDriver.IsOpen() || !m_DeviceControlIddCxDriver.Create(devicePath)) {
      ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALApiHighLevel::Initialize failed! IddCx driver not available");
      return false;
    }
    // Removal notices go to the recipient that PnPNotificationSubscribe stored, so that call must
    // come first for there to be one.
    m_DeviceControlIddCxDriver.PnPNotificationRemovalSubscribe(m_PnpRecipient, m_PnpRecipientIsWindow);
    m_ApiType = AL_API_TYPE_IDDCX;
    return true;
  }
  ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALApiHighLevel::Initialize failed! Unknown API Type:%d\n", apiType);
  return false;
}

void ALApiHighLevel::Terminate(int32_t exitMode) {
  {
    // Under the lock, unlike the walk the kit was built around: a connect
    // on another thread must not change the list while it is emptied.
    std::lock_guard<std::mutex> lock(m_ApiLock);
    m_ListThreadsFrameBuffer.TerminateAll(exitMode);
  }
  // The device controls are destroyed only after the threads that use them have stopped.
  m_DeviceControlHook.Destroy();
  m_DeviceControlIddCxDriver.Destroy();
}

Iv3DDKApiDisplayMonitorInstance* ALApiHighLevel::PrivateMonitorInstanceFind(const std::wstring& identity) {
  // Walks DisplayMonitorAssignmentEnumerate from 0 and stops at the first index where neither the
  // threads nor the video walls answer.
  for (uint32_t i = 0;; ++i) {
    Iv3DDKApiDisplayMonitorInstance* instance = DisplayMonitorAssignmentEnumerate(i, nullptr, nullptr, nullptr);
    if (!instance) return nullptr;
    if (instance->MonitorIdentityGet() == identity) return instance;
  }
}

uint32_t ALApiHighLevel::PrivateMonitorCountLoad() {
  const bool hook = m_ApiType == AL_API_TYPE_HOOK;
  const wchar_t* path = hook ? kHookServiceKey : kIddCxServiceKey;
  // For example, the hook API with its key opened but no MonitorCount value gives 3.
  uint32_t count = hook ? kHookDefaultMonitors : kIddCxDefaultMonitors;
  ALRegKey key;
  const uint32_t error = ALUtilRegistryKeyOpen(path, &key);
  if (error != 0) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALUtilRegistryValueGet RegOpenKeyEx failed! %s %d\n", path, int(error));
    return count;
  }
  uint32_t value = 0;
  if (ALUtilRegistryValueGet(L"MonitorCount", &value, &key)) count = value;
  return count;
}

int32_t ALApiHighLevel::PrivateAdapterConnectorAssignmentRegistryLoad(const std::wstring& identity) {
  const std::wstring path = std::wstring(kALMonitorAssignmentKey) + L"\\" + identity;
  ALRegKey key;
  const uint32_t error = ALUtilRegistryKeyOpen(path.c_str(), &key);
  if (error != 0) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALUtilRegistryValueGet RegOpenKeyEx failed! %s %d\n", path.c_str(), int(error));
    // A monitor with no saved assignment starts from connector 0.
    return 0;
  }
  uint32_t value = 0;
  return ALUtilRegistryValueGet(L"MonitorAssignment", &value, &key) ? int32_t(value) : 0;
}

bool ALApiHighLevel::PrivateAdapterConnectorAssignmentRegistrySave(const std::wstring& identity, int32_t index) {
  const std::wstring path = std::wstring(kALMonitorAssignmentKey) + L"\\" + identity;
  return ALUtilRegistryValueSet(path.c_str(), uint32_t(index));
}

bool ALApiHighLevel::DisplayMonitorConnect(Iv3DDKApiDisplayMonitorInstance* instance, bool refuseIfPresent) {
  if (!instance) return false;
  const std::wstring identity = instance->MonitorIdentityGet();
  // A monitor with the same identity is either refused or disconnected with AL_EXIT_KEEP, so its
  // thread ends with the monitor left plugged.
  if (Iv3DDKApiDisplayMonitorInstance* existing = PrivateMonitorInstanceFind(identity)) {
    if (refuseIfPresent) {
      ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALApiHighLevel::DisplayMonitorConnect failed! Existing instance found\n");
      return false;
    }
    DisplayMonitorDisconnect(existing, AL_EXIT_KEEP);
  }
  const uint32_t maxMonitors = PrivateMonitorCountLoad();
  int32_t index = PrivateAdapterConnectorAssignmentRegistryLoad(identity);
  {
    std::lock_guard<std::mutex> lock(m_ApiLock);
    // Uses the saved index if no running thread holds it, else the lowest free one. With 0 and 1
    // held and 1 saved, index 2 is tried, and refused when the count is 2.
    if (!m_ListThreadsFrameBuffer.IsAdapterConnectorIndexFree(index)) {
      index = 0;
      while (!m_ListThreadsFrameBuffer.IsAdapterConnectorIndexFree(index)) ++index;
    }
    if (uint32_t(index) >= maxMonitors) {
      ALUtilDebugPrint(AL_LEVEL_ERROR,
                       L"ALApiHighLevel::DisplayMonitorConnect failed! MenuSettings.AdapterConnectorIndex (%d) >= 3\n",
                       index);
      return false;
    }
    ALThreadFrameBufferBase* thread = m_ListThreadsFrameBuffer.GetNextAvailable(
        &m_DeviceControlHook, &m_DeviceControlIddCxDriver, m_ApiType, m_Clock);
    if (!thread) {
      ALUtilDebugPrint(AL_LEVEL_ERROR,
                       L"ALApiHighLevel::DisplayMonitorConnect ListFrameBufferThreads.GetNextAvailable (1) failed!\n");
      return false;
    }
    if (!thread->Start(instance, index)) {
      ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALApiHighLevel::DisplayMonitorConnect pThreadFrameBuffer->Start failed!\n");
      // A thread that never ran serves nothing: it leaves the list.
      m_ListThreadsFrameBuffer.Remove(thread);
      return false;
    }
    // The index has a running thread again, so a power resume must not unplug it.
    m_ListThreadsFrameBuffer.PersistedMonitorRemove(index);
  }
  // A failed save is only logged and the connect still succeeds; the next connect of this identity
  // starts from whatever the registry held before.
  if (!PrivateAdapterConnectorAssignmentRegistrySave(identity, index)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALApiHighLevel::DisplayMonitorConnect PrivateAdapterConnectorAssignmentRegistrySave failed!\n");
  }
  return true;
}

void ALApiHighLevel::DisplayMonitorDisconnect(Iv3DDKApiDisplayMonitorInstance* instance, int32_t exitMode) {
  std::lock_guard<std::mutex> lock(m_ApiLock);
  // exitMode decides whether the monitor stays plugged and is recorded as persisted.
  m_ListThreadsFrameBuffer.TerminateByDeviceHandle(instance, exitMode);
}

void ALApiHighLevel::MonitorUnplugMissingUponPowerResume() {
  std::lock_guard<std::mutex> lock(m_ApiLock);
  m_ListThreadsFrameBuffer.MonitorUnplugMissingUponPowerResume(&m_DeviceControlHook, &m_DeviceControlIddCxDriver,
                                                               m_ApiType);
}

std::vector<std::pair<int32_t, int32_t>> ALApiHighLevel::PersistedMonitors() {
  std::lock_guard<std::mutex> lock(m_ApiLock);
  // Returns a copy, taken under the lock.
  return m_ListThreadsFrameBuffer.Persisted();
}

void ALApiHighLevel::DisplaySettingsClear() {
  ALUtilRegistryKeyDelete(kGraphicsDriversKey, L"Connectivity");
  ALUtilRegistryKeyDelete(kGraphicsDriversKey, L"Configuration");
  ALUtilRegistryKeyDelete(kALMonitorAssignmentKey, nullptr);
  // Registry settings are deleted for either API; only IddCx also has the driver clear its
  // persistence settings.
  if (m_ApiType == AL_API_TYPE_IDDCX && !m_DeviceControlIddCxDriver.IoctlMonitorPersistenceSettingClear()) {
    ALUtilDebugPrint(
        AL_LEVEL_ERROR,
        L"ALApiHighLevel::DisplaySettingsClear m_DeviceControlIddCxDriver.IoctlMonitorPersistenceSettingClear "
        L"failed!\n");
  }
}

Iv3DDKApiDisplayMonitorInstance* ALApiHighLevel::DisplayMonitorAssignmentEnumerate(uint32_t index,
                                                                                   int32_t* adapterConnectorIndex,
                                                                                   uint32_t* monitorId,
                                                                                   uint64_t* adapterId) {
  Iv3DDKApiDisplayMonitorInstance* instance;
  {
    std::lock_guard<std::mutex> lock(m_ApiLock);
    instance = m_ListThreadsFrameBuffer.Enumerate(index, adapterConnectorIndex, monitorId, adapterId);
  }
  // When the thread list has nothing at this index, the same index is tried on the video walls;
  // only the thread list is read under the lock.
  if (!instance)
    instance = m_ListVideoWalls.MonitorEnumerate(index, adapterConnectorIndex, nullptr, monitorId, adapterId);
  if (!instance) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALApiHighLevel::DisplayMonitorAssignmentEnumerate failed! EnumIdx:%d\n",
                     int(index));
  }
  return instance;
}

bool ALApiHighLevel::DisplayMonitorPluggedEnumerate(uint32_t index, uint32_t* value1, uint32_t* value2,
                                                    uint64_t* value3) {
  // IddCx only; the outputs stay untouched when the driver query fails.
  if (m_ApiType != AL_API_TYPE_IDDCX) return false;
  ALIddCxEnumerateAnswer answer;
  if (!m_DeviceControlIddCxDriver.IoctlMonitorEnumerate(index, &answer)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALApiHighLevel::DisplayMonitorPluggedEnumerate m_DeviceControlIddCxDriver.IoctlMonitorEnumerate "
                     L"failed! EnumIdx:%d\n",
                     int(index));
    return false;
  }
  if (value1) *value1 = answer.value1;
  if (value2) *value2 = answer.value2;
  if (value3) *value3 = answer.value3;
  return true;
}

bool ALApiHighLevel::PnPNotificationSubscribe(platform::VddNotificationRecipient* recipient, bool isWindow) {
  if (!m_DeviceControlIddCxDriver.PnPNotificationArrivalSubscribe(recipient, isWindow)) {
    ALUtilDebugPrint(
        AL_LEVEL_ERROR,
        L"ALApiHighLevel::PnPNotificationSubscribe m_DeviceControlIddCxDriver.PnPNotificationArrivalSubscribe "
        L"failed!\n");
    return false;
  }
  // Stored for the removal subscription that a later IddCx Initialize makes.
  m_PnpRecipient = recipient;
  m_PnpRecipientIsWindow = isWindow;
  return true;
}

bool ALApiHighLevel::OnPnPNotification(uint32_t eventType, const platform::VddBroadcast* data, bool* removal,
                                       bool* started) {
  *removal = false;
  *started = false;
  if (m_ApiType == AL_API_TYPE_HOOK) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALApiHighLevel::OnPnPNotification failed! Unsupported in V3DK_API_TYPE_HOOK_DRIVER...\n");
    return false;
  }
  if (!data) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALApiHighLevel::OnPnPNotification failed! NULL == lpEventData\n");
    return false;
  }
  switch (eventType) {
    case 0x8000:
      ALUtilDebugPrint(AL_LEVEL_PNP, L"DBT_DEVICEARRIVAL\n");
      // Only an interface arrival triggers the check of whether any driver device has started.
      if (data->deviceType == platform::kVddBroadcastInterface) {
        ALUtilDebugPrint(AL_LEVEL_PNP, L"  %s\n", data->interfaceName.c_str());
        *started = PrivateIddCxDriverStartedCheck();
      }
      break;
    case 0x8001:
    case 0x8003:
      ALUtilDebugPrint(AL_LEVEL_PNP, L"%s\n",
                       eventType == 0x8001 ? L"DBT_DEVICEQUERYREMOVE" : L"DBT_DEVICEREMOVEPENDING");
      // Only a handle notice is passed to the IddCx control, whose answer becomes *removal.
      if (data->deviceType == platform::kVddBroadcastHandle) {
        *removal = m_DeviceControlIddCxDriver.OnPnPNotificationDeviceRemoval(data->device);
      }
      break;
    case 0x8002:
      ALUtilDebugPrint(AL_LEVEL_PNP | AL_LEVEL_ERROR, L"DBT_DEVICEQUERYREMOVEFAILED\n");
      break;
    case 0x8004:
      ALUtilDebugPrint(AL_LEVEL_PNP, L"DBT_DEVICEREMOVECOMPLETE\n");
      break;
    default:
      ALUtilDebugPrint(AL_LEVEL_PNP, L"UNKNOWN EventType:0x%x\n", eventType);
      break;
  }
  // Any other event, known or not, is only logged and still returns true.
  return true;
}

bool ALApiHighLevel::PrivateIddCxDriverStartedCheck() {
  ALDriverDeviceEnumerator enumerator;
  bool started = false;
  // Enumerates driver devices until the enumerator reports no more; the first started device ends
  // the walk with true.
  for (uint32_t i = 0; enumerator.Enumerate(i, &started); ++i) {
    if (started) return true;
  }
  return false;
}

bool ALApiHighLevel::IsLegacyDriverInitializationNeeded() {
  if (m_ApiType == AL_API_TYPE_IDDCX) return false;
  // Adapters are queried from 0. The first active one means no initialisation is needed, and the
  // first failed query ends the walk with true.
  for (int32_t adapter = 0;; ++adapter) {
    bool active = false;
    if (!m_DeviceControlHook.IoctlHookDriverAdapterIsActive(adapter, &active)) {
      ALUtilDebugPrint(AL_LEVEL_ERROR,
                       L"ALApiHighLevel::IsLegacyDriverInitializationNeeded IoctlHookDriverAdapterIsActive failed! No "
                       L"active adapter found\n");
      return true;
    }
    if (active) return false;
  }
}

Iv3DDKApiVideoWall* ALApiHighLevel::VideoWallCreate(int32_t adapterConnectorIndex, uint32_t value) {
  ALVideoWall* wall = m_ListVideoWalls.Insert(adapterConnectorIndex, value, &m_DeviceControlIddCxDriver);
  if (!wall) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALApiHighLevel::VideoWallCreate m_ListVideoWalls.Insert failed! AdapterConnectorIndex:%d\n",
                     adapterConnectorIndex);
  }
  return wall;
}

Iv3DDKApiVideoWall* ALApiHighLevel::VideoWallFind(int32_t adapterConnectorIndex) {
  return m_ListVideoWalls.Find(adapterConnectorIndex);
}

Iv3DDKApiVideoWall* ALApiHighLevel::VideoWallEnumerate(uint32_t index, int32_t* adapterConnectorIndex, uint32_t* value,
                                                       uint32_t* monitorId, uint64_t* adapterId) {
  // Unlike monitor enumeration, the outputs are left untouched when no wall is at the index.
  ALVideoWall* wall = m_ListVideoWalls.Enumerate(index);
  if (!wall) return nullptr;
  if (adapterConnectorIndex) *adapterConnectorIndex = wall->AdapterConnectorIndex();
  if (value) *value = wall->Value();
  if (monitorId) *monitorId = wall->MonitorIdGet();
  if (adapterId) *adapterId = wall->AdapterIdGet();
  return wall;
}

void ALApiHighLevel::VideoWallDelete(Iv3DDKApiVideoWall* wall) { m_ListVideoWalls.Delete(wall); }

void ALApiHighLevel::VideoWallDisconnect(int32_t adapterConnectorIndex) {
  if (m_ApiType != AL_API_TYPE_IDDCX) return;
  // The wall object is disconnected, not deleted, and the driver unplug is sent even when no wall
  // is found.
  if (ALVideoWall* wall = m_ListVideoWalls.Find(adapterConnectorIndex)) wall->Disconnect(0);
  if (!m_DeviceControlIddCxDriver.IoctlMonitorVideoWallUnplug(adapterConnectorIndex)) {
    ALUtilDebugPrint(
        AL_LEVEL_ERROR,
        L"ALApiHighLevel::VideoWallDisconnect m_DeviceControlIddCxDriver.IoctlMonitorVideoWallUnplug failed! "
        L"AdapterConnectorIndex:%d\n",
        adapterConnectorIndex);
  }
}

Iv3DDKApi* v3DDKApiGet() {
  // Made on first use and never destroyed: monitor threads may still run
  // when static objects go at exit; Terminate is what ends them.
  static ALApiHighLevel* api = new ALApiHighLevel();
  return api;
}
