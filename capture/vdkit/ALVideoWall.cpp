/*
 * Manages virtual video walls. A list keyed by connector index owns the walls, and each wall owns
 * a list of attached monitor instances and one plug thread. Connecting a wall plugs a monitor
 * through the device and starts the plug thread. When the device reports a swapchain, the thread
 * subscribes to frame-buffer events, gives the shared frame buffer and mutex to the instance list,
 * starts one render thread per instance and signals the first update. Later frame-buffer events
 * are forwarded as updates, and a 10-second quiet period calls each instance's timeout handler.
 * Threads are always stopped after the list lock is released.
 */
#include "capture/vdkit/ALVideoWall.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/byte_order.h"

namespace {

// Without a frame-buffer or swapchain event for this long, the plug thread calls each instance's
// OnTimeout.
constexpr std::chrono::milliseconds kWaitTimeout{10000};

// Splits a 64-bit adapter id into its two halves; 0x0000000100002A3F gives low 0x2A3F and high 1.
uint32_t LuidLow(uint64_t id) { return uint32_t(id); }
int32_t LuidHigh(uint64_t id) { return int32_t(uint32_t(id >> 32)); }

}  // namespace

// ---------------------------------------------------------------------------
// Instances of one wall.

ALListMonitorApiInstances::~ALListMonitorApiInstances() { FrameBufferUnassign(); }

void ALListMonitorApiInstances::StopThreads(std::vector<std::unique_ptr<ALThreadMonitorApi>>* threads) {
  // Every thread leaves the gate first, so none of them waits for one
  // already asked to go.
  for (auto& thread : *threads) thread->RequestExit();
  // Joining starts only after every thread has been asked to exit, so none of them is waiting in
  // the gate for a thread that is already gone.
  for (auto& thread : *threads) thread->WaitForExit();
  // Clearing destroys the thread objects, whose destructors release their remaining resources.
  threads->clear();
}

bool ALListMonitorApiInstances::Insert(Iv3DDKApiDisplayMonitorInstance* instance, const ALMonitorPlacement& placement) {
  std::unique_ptr<ALThreadMonitorApi> thread(new (std::nothrow) ALThreadMonitorApi(&m_ResourceSyncGate));
  if (!thread) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALListMonitorApiInstances::Insert failed! no memory\n");
    return false;
  }
  // Runs with m_Lock held by ThreadsStart. On failure the new thread object is dropped and the
  // record stays without a thread, so a later ThreadsStart tries again.
  if (!thread->Start(instance, placement, m_FrameBuffer, LuidLow(m_RenderAdapterId), LuidHigh(m_RenderAdapterId))) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALListMonitorApiInstances::Insert pThread->Start failed!\n");
    return false;
  }
  // operator[] creates the record if it is missing; an existing record keeps its placement.
  m_MapMonitorApiInstances[instance].thread = std::move(thread);
  return true;
}

void ALListMonitorApiInstances::InsertRecord(Iv3DDKApiDisplayMonitorInstance* instance) {
  std::lock_guard<std::mutex> lock(m_Lock);
  // Adds an empty record with no thread and no placement; an existing record is left as it is.
  m_MapMonitorApiInstances[instance];
}

bool ALListMonitorApiInstances::InstanceMonitorInfoUpdate(Iv3DDKApiDisplayMonitorInstance* instance,
                                                          const ALMonitorPlacement& placement) {
  std::lock_guard<std::mutex> lock(m_Lock);
  auto it = m_MapMonitorApiInstances.find(instance);
  if (it == m_MapMonitorApiInstances.end()) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALListMonitorApiInstances::InstanceMonitorInfoUpdate m_MapMonitorApiInstances.find failed! "
                     L"pMonitorApiInstance:0x%p\n",
                     static_cast<void*>(instance));
    return false;
  }
  // The stored placement is what ThreadsStart uses for a thread started later; a running thread
  // gets it at once.
  it->second.placement = placement;
  if (it->second.thread) it->second.thread->PlacementSet(placement);
  return true;
}

Iv3DDKApiDisplayMonitorInstance* ALListMonitorApiInstances::InstanceRemove(Iv3DDKApiDisplayMonitorInstance* instance,
                                                                           bool remove) {
  std::vector<std::unique_ptr<ALThreadMonitorApi>> stopping;
  Iv3DDKApiDisplayMonitorInstance* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_MapMonitorApiInstances.find(instance);
    // With remove false this is only a lookup: it returns the instance if it is present and null
    // otherwise.
    if (it == m_MapMonitorApiInstances.end()) return nullptr;
    found = it->first;
    if (remove) {
      if (it->second.thread) stopping.push_back(std::move(it->second.thread));
      m_MapMonitorApiInstances.erase(it);
    }
  }
  // Threads are stopped after the lock is released, so other callers of the list are not blocked
  // while render threads finish.
  StopThreads(&stopping);
  return found;
}

Iv3DDKApiDisplayMonitorInstance* ALListMonitorApiInstances::InstanceEnumerate(uint32_t index, bool remove) {
  Iv3DDKApiDisplayMonitorInstance* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (index >= m_MapMonitorApiInstances.size()) return nullptr;
    // The map is ordered by pointer value, so an index is stable only while no instance is added
    // or removed.
    found = std::next(m_MapMonitorApiInstances.begin(), index)->first;
  }
  // InstanceRemove looks the instance up again, and returns null if another caller removed it in
  // the meantime.
  return remove ? InstanceRemove(found, true) : found;
}

std::vector<Iv3DDKApiDisplayMonitorInstance*> ALListMonitorApiInstances::Instances() {
  std::lock_guard<std::mutex> lock(m_Lock);
  std::vector<Iv3DDKApiDisplayMonitorInstance*> instances;
  // Returns a snapshot, so callers can call into the instances without holding the lock.
  for (const auto& entry : m_MapMonitorApiInstances) instances.push_back(entry.first);
  return instances;
}

Iv3DDKApiDisplayMonitorInstance* ALListMonitorApiInstances::FindIdentity(const std::wstring& identity) {
  for (Iv3DDKApiDisplayMonitorInstance* instance : Instances()) {
    // The first instance in pointer order whose identity matches wins.
    if (instance->MonitorIdentityGet() == identity) return instance;
  }
  return nullptr;
}

bool ALListMonitorApiInstances::FrameBufferAssign(platform::KernelHandle frameBuffer, platform::KernelHandle mutex,
                                                  uint64_t renderAdapterId) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_FrameBuffer = frameBuffer;
  m_RenderAdapterId = renderAdapterId;
  m_Assigned = true;
  // On success, the gate's mutex manager owns the mutex handle and closes it when its thread ends.
  if (!m_ResourceSyncGate.Initialize(mutex)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALListMonitorApiInstances::FrameBufferAssign m_ResourceSyncGate.Initialize failed!\n");
    // The handle was not taken over, so it is closed here.
    platform::CloseKernelHandle(mutex);
    return false;
  }
  return true;
}

void ALListMonitorApiInstances::FrameBufferUnassign() {
  std::vector<std::unique_ptr<ALThreadMonitorApi>> stopping;
  platform::KernelHandle frameBuffer = 0;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Assigned = false;
    for (auto& entry : m_MapMonitorApiInstances) {
      // Every running thread is moved out under the lock; the records stay, without threads, for a
      // later ThreadsStart.
      if (entry.second.thread) stopping.push_back(std::move(entry.second.thread));
    }
    frameBuffer = m_FrameBuffer;
    m_FrameBuffer = 0;
  }
  StopThreads(&stopping);
  if (frameBuffer) platform::CloseKernelHandle(frameBuffer);
  // The gate's manager is stopped only after all render threads are joined, so none of them is
  // left waiting on the gate's events.
  m_ResourceSyncGate.Terminate();
}

void ALListMonitorApiInstances::ThreadsStart() {
  std::lock_guard<std::mutex> lock(m_Lock);
  // Threads start only while a frame buffer is assigned, because each Start needs the shared frame
  // buffer handle.
  if (!m_Assigned) return;
  for (auto& entry : m_MapMonitorApiInstances) {
    if (!entry.second.thread) Insert(entry.first, entry.second.placement);
  }
}

void ALListMonitorApiInstances::FrameBufferUpdate() {
  std::lock_guard<std::mutex> lock(m_Lock);
  for (auto& entry : m_MapMonitorApiInstances) {
    if (entry.second.thread) {
      // Only sets each thread's update event; the rendering happens on the threads themselves.
      entry.second.thread->UpdateSignal();
    } else {
      ALUtilDebugPrint(
          AL_LEVEL_ERROR,
          L"ALListMonitorApiInstances::FrameBufferUpdate failed! NULL == Iterator->second.pThreadFrameBuffer \n");
    }
  }
}

void ALListMonitorApiInstances::TimeoutNotify() {
  // The instances are called without the lock held.
  for (Iv3DDKApiDisplayMonitorInstance* instance : Instances()) instance->OnTimeout();
}

void ALListMonitorApiInstances::InactivityNotify(uint32_t value) {
  // Uses the same snapshot as TimeoutNotify, so the instances are called without the lock held.
  for (Iv3DDKApiDisplayMonitorInstance* instance : Instances()) instance->OnInactivity(value);
}

bool ALListMonitorApiInstances::IsAssigned() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_Assigned;
}

// ---------------------------------------------------------------------------
// The wall's plug thread.

ALThreadMonitorSys::ALThreadMonitorSys(ALDeviceControlIddCx* device, ALListMonitorApiInstances* instances,
                                       platform::WaitClock& clock)
    : m_Device(device), m_Instances(instances), m_Clock(clock) {}

ALThreadMonitorSys::~ALThreadMonitorSys() {
  // Any pending exit mode stays as it is; a destructor-driven exit with no earlier request uses
  // the mode Start set, 0.
  m_ExitEvent.Set();
  WaitForExit();
}

bool ALThreadMonitorSys::ResolutionMatches(uint32_t width, uint32_t height, uint32_t refreshRate) const {
  // Compares the values from Start, or the width and height last reported for the swapchain.
  return m_Width == width && m_Height == height && m_RefreshRate == refreshRate;
}

bool ALThreadMonitorSys::Start(int32_t adapterConnectorIndex, uint32_t width, uint32_t height, uint32_t refreshRate) {
  ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadMonitorSys::Start m_AdapterConnectorIndex:%d\n", adapterConnectorIndex);
  m_ExitEvent.Reset();
  m_Width = width;
  m_Height = height;
  m_RefreshRate = refreshRate;
  m_AdapterConnectorIndex = adapterConnectorIndex;
  // Mode 0 means a plain unplug on exit, unless RequestExit sets another mode.
  m_ExitMode = 0;
  // The monitor is plugged before the thread exists, so a plug failure leaves no thread to stop.
  if (!PrivateMonitorIddPlug()) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadMonitorSys::Start PrivateMonitorIddPlug failed!\n");
    return false;
  }
  return ALThreadBase::Start();
}

bool ALThreadMonitorSys::PrivateMonitorIddPlug() {
  // A 36-byte little-endian record, all zero except the fields stored below at byte offsets 4, 16,
  // 20, 24 and 32.
  uint8_t record[36] = {};
  platform::StoreLE32(record + 4, uint32_t(m_AdapterConnectorIndex.load()));
  platform::StoreLE32(record + 16, 1);
  platform::StoreLE32(record + 20, m_Width);
  platform::StoreLE32(record + 24, m_Height);
  platform::StoreLE32(record + 32, m_RefreshRate);
  uint32_t monitorId = 0;
  uint64_t adapterId = 0;
  if (!m_Monitor.Plug(m_Device, m_AdapterConnectorIndex, sizeof record, record, 0, nullptr, 0, &monitorId,
                      &adapterId)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadMonitorSys::PrivateMonitorIddPlug Monitor.Plug failed! %dx%d\n",
                     int(m_Width.load()), int(m_Height.load()));
    return false;
  }
  m_MonitorId = monitorId;
  m_AdapterId = adapterId;
  return true;
}

void ALThreadMonitorSys::PrivateMonitorIddUnplug() {
  m_Monitor.FrameBufferEventsUnsubscribe();
  const int32_t mode = m_ExitMode;
  if (mode == 0)
    m_Device->IoctlMonitorVideoWallUnplug(m_AdapterConnectorIndex);
  else
    m_Monitor.Persist(m_Device, mode == 2 ? 1 : 0);
}

void ALThreadMonitorSys::RequestExit(int32_t exitMode) {
  ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadMonitorSys::RequestExit m_AdapterConnectorIndex:%d\n",
                   m_AdapterConnectorIndex.load());
  // The mode is stored before the event is set, so Run reads the new mode once it wakes.
  m_ExitMode = exitMode;
  m_ExitEvent.Set();
}

bool ALThreadMonitorSys::PrivateOnEventSwapchainAssign(uint64_t renderAdapterId) {
  ALIddCxWallFrameBufferAnswer answer;
  if (!m_Monitor.FrameBufferEventsSubscribe(m_Device, &answer)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALThreadMonitorSys::PrivateOnEventSwapchainAssign Monitor.FrameBufferEventsSubscribe failed!\n");
    return false;
  }
  // The swapchain's size replaces the requested one, so a later ResolutionMatches compares against
  // it.
  m_Width = answer.width;
  m_Height = answer.height;
  // The assign result is not checked; ThreadsStart still runs, and it starts nothing unless the
  // list is marked assigned.
  m_Instances->FrameBufferAssign(answer.sharedFrameBuffer, answer.mutex, renderAdapterId);
  m_Instances->ThreadsStart();
  m_Instances->FrameBufferUpdate();
  return true;
}

void ALThreadMonitorSys::Run() {
  const int32_t connector = m_AdapterConnectorIndex;
  ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadMonitorSys::Run m_AdapterConnectorIndex:%d\n", connector);
  std::shared_ptr<platform::Event> swapchainChanged = platform::EventFromHandle(m_Monitor.EventSwapchainChanged());
  std::shared_ptr<platform::Event> frameBuffer;
  bool assigned = false;
  for (;;) {
    ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadMonitorSys::Run waiting... AdapterConnectorIndex:%d\n", connector);
    std::vector<platform::Waitable*> waits = {&m_ExitEvent, swapchainChanged.get()};
    // The frame-buffer event is in the wait list only while a swapchain is assigned, so index 2
    // always means a frame-buffer update.
    if (frameBuffer) waits.push_back(frameBuffer.get());
    const int which = platform::WaitAny(waits, kWaitTimeout, m_Clock);
    if (which == 0) break;
    if (which == 1) {
      ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadMonitorSys::Run V3DK_MONITOR_EVENT AdapterConnectorIndex:%d\n",
                       connector);
      // Reset before draining the queue, so an event queued after the drain wakes the loop again.
      m_Monitor.EventSwapchainChangedReset();
      ALIddCxSwapchainEvent event;
      // Drains every queued swapchain event; only the last assignment or unassignment of the batch
      // decides the final state.
      while (m_Monitor.SwapchainEventRetrieve(m_Device, &event)) {
        if (event.type == AL_SWAPCHAIN_ASSIGNED) {
          if (PrivateOnEventSwapchainAssign(event.renderAdapterId)) {
            assigned = true;
            frameBuffer = platform::EventFromHandle(m_Monitor.EventFrameBuffer());
            // Signalled right away, so the next wait runs a first update on the new frame buffer.
            if (frameBuffer) frameBuffer->Set();
          }
        } else if (event.type == AL_SWAPCHAIN_UNASSIGNED && assigned) {
          m_Instances->FrameBufferUnassign();
          m_Monitor.FrameBufferEventsUnsubscribe();
          frameBuffer.reset();
          assigned = false;
        }
      }
    } else if (which == 2) {
      ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadMonitorSys::Run IDDCX Frame Buffer Update AdapterConnectorIndex:%d\n",
                       connector);
      // Reset before forwarding, so an update arriving meanwhile triggers another pass.
      frameBuffer->Reset();
      m_Instances->FrameBufferUpdate();
    } else if (which == platform::kWaitTimedOut) {
      ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadMonitorSys::Run WAIT_TIMEOUT AdapterConnectorIndex:%d\n", connector);
      m_Instances->TimeoutNotify();
    } else {
      ALUtilDebugPrint(
          AL_LEVEL_WAIT,
          L"ALThreadMonitorSys::Run WaitForMultipleObjects unexpected result:%d. AdapterConnectorIndex:%d\n", which,
          connector);
      // A one-second pause after an unexpected wait result keeps a persistent error from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
  }
  ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadMonitorSys::Run request exit... AdapterConnectorIndex:%d\n", connector);
  // The monitor is unplugged or persisted first, and then the render threads and the gate are
  // stopped.
  PrivateMonitorIddUnplug();
  if (assigned) m_Instances->FrameBufferUnassign();
  ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALThreadMonitorSys::Run exit... AdapterConnectorIndex:%d\n", connector);
}

// ---------------------------------------------------------------------------
// The wall.

ALVideoWall::ALVideoWall(int32_t adapterConnectorIndex, uint32_t value, ALDeviceControlIddCx* device,
                         ALListVideoWalls* walls, platform::WaitClock& clock)
    : m_AdapterConnectorIndex(adapterConnectorIndex),
      m_Value(value),
      m_ThreadMonitorSys(device, &m_Instances, clock),
      m_Walls(walls) {}

ALVideoWall::~ALVideoWall() {
  // Disconnects with mode 0, which unplugs the monitor through the device.
  if (m_Connected) Disconnect(0);
}

bool ALVideoWall::Connect(uint32_t width, uint32_t height, uint32_t refreshRate, uint32_t* monitorId,
                          uint64_t* adapterId) {
  if (m_Connected) {
    ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALVideoWall::Connect failed! Already connected %d\n", m_AdapterConnectorIndex);
    return false;
  }
  m_Connected = m_ThreadMonitorSys.Start(m_AdapterConnectorIndex, width, height, refreshRate);
  // The ids are written even when Start failed; they are then whatever the plug thread holds.
  if (monitorId) *monitorId = m_ThreadMonitorSys.MonitorIdGet();
  if (adapterId) *adapterId = m_ThreadMonitorSys.AdapterIdGet();
  return m_Connected;
}

void ALVideoWall::Disconnect(int32_t exitMode) {
  if (!m_Connected) {
    ALUtilDebugPrint(AL_LEVEL_THREAD, L"ALVideoWall::Disconnect failed! Already disconnected %d\n",
                     m_AdapterConnectorIndex);
    return;
  }
  m_ThreadMonitorSys.RequestExit(exitMode);
  // The join means that the monitor is unplugged and the render threads are stopped when this
  // returns.
  m_ThreadMonitorSys.WaitForExit();
  m_Connected = false;
}

bool ALVideoWall::Reconnect(uint32_t width, uint32_t height, uint32_t refreshRate) {
  if (!m_Connected) return false;
  // Returns false both when the wall is not connected and when the size and rate are unchanged, so
  // false does not always mean failure.
  if (m_ThreadMonitorSys.ResolutionMatches(width, height, refreshRate)) return false;
  Disconnect(0);
  return Connect(width, height, refreshRate, nullptr, nullptr);
}

bool ALVideoWall::MonitorAttach(Iv3DDKApiDisplayMonitorInstance* instance, const ALMonitorPlacement& placement,
                                bool refuseIfPresent) {
  // An instance already on this wall only gets its new placement and a fresh update.
  if (m_Instances.InstanceRemove(instance, false)) {
    const bool updated = m_Instances.InstanceMonitorInfoUpdate(instance, placement);
    if (updated) m_Instances.FrameBufferUpdate();
    return updated;
  }
  Iv3DDKApiDisplayMonitorInstance* existing = nullptr;
  // Looks for another instance with the same identity on any wall, including this one.
  ALVideoWall* other = m_Walls ? m_Walls->FindIdentity(instance->MonitorIdentityGet(), &existing) : nullptr;
  if (other) {
    if (refuseIfPresent) {
      ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALVideoWall::MonitorAttach failed! Existing instance found\n");
      return false;
    }
    other->m_Instances.InstanceRemove(existing, true);
    // The removed instance is terminated and deleted here, so callers must not keep using the
    // pointer they passed in for it.
    existing->OnTerminate();
    delete existing;
  }
  m_Instances.InsertRecord(instance);
  // Runs after InsertRecord, so the lookup always finds the record.
  m_Instances.InstanceMonitorInfoUpdate(instance, placement);
  // Starts a thread for the new record only if this wall has a frame buffer; otherwise the
  // swapchain assignment starts it later.
  m_Instances.ThreadsStart();
  m_Instances.FrameBufferUpdate();
  return true;
}

bool ALVideoWall::MonitorDetach(Iv3DDKApiDisplayMonitorInstance* instance) {
  return m_Instances.InstanceRemove(instance, true) != nullptr;
}

// Index 0 exists exactly when the map holds at least one record, even if that record has no
// thread.
bool ALVideoWall::HasMonitors() { return m_Instances.InstanceEnumerate(0, false) != nullptr; }

Iv3DDKApiDisplayMonitorInstance* ALVideoWall::MonitorEnumerate(uint32_t index, bool remove) {
  return m_Instances.InstanceEnumerate(index, remove);
}

// ---------------------------------------------------------------------------
// The API's walls.

ALVideoWall* ALListVideoWalls::Insert(int32_t adapterConnectorIndex, uint32_t value, ALDeviceControlIddCx* device) {
  // Built before the lock is taken; on a duplicate index the new wall is destroyed unconnected, so
  // its destructor does nothing.
  std::unique_ptr<ALVideoWall> wall(new ALVideoWall(adapterConnectorIndex, value, device, this, m_Clock));
  std::lock_guard<std::mutex> lock(m_Lock);
  if (m_Walls.count(adapterConnectorIndex)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALListVideoWalls::Insert failed! found AdapterConnectorIndex:%d\n",
                     adapterConnectorIndex);
    return nullptr;
  }
  ALVideoWall* raw = wall.get();
  m_Walls[adapterConnectorIndex] = std::move(wall);
  // The list keeps ownership; the returned pointer stays valid until Delete or Clear.
  return raw;
}

ALVideoWall* ALListVideoWalls::Find(int32_t adapterConnectorIndex) {
  std::lock_guard<std::mutex> lock(m_Lock);
  auto it = m_Walls.find(adapterConnectorIndex);
  return it == m_Walls.end() ? nullptr : it->second.get();
}

ALVideoWall* ALListVideoWalls::Enumerate(uint32_t index) {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (index >= m_Walls.size()) return nullptr;
  // The map is ordered by connector index, so index 0 is the lowest connector.
  return std::next(m_Walls.begin(), index)->second.get();
}

bool ALListVideoWalls::Delete(Iv3DDKApiVideoWall* wall) {
  std::unique_ptr<ALVideoWall> owned;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto it = m_Walls.begin(); it != m_Walls.end(); ++it) {
      if (it->second.get() != wall) continue;
      // Moved out under the lock and destroyed when the function returns, so the wall's disconnect
      // and joins happen outside the lock.
      owned = std::move(it->second);
      m_Walls.erase(it);
      break;
    }
  }
  // The wall's threads end outside the list's lock.
  return owned != nullptr;
}

Iv3DDKApiDisplayMonitorInstance* ALListVideoWalls::MonitorEnumerate(uint32_t index, int32_t* adapterConnectorIndex,
                                                                    uint32_t* value, uint32_t* monitorId,
                                                                    uint64_t* adapterId) {
  std::lock_guard<std::mutex> lock(m_Lock);
  for (auto& entry : m_Walls) {
    ALVideoWall* wall = entry.second.get();
    for (uint32_t i = 0;; ++i) {
      Iv3DDKApiDisplayMonitorInstance* instance = wall->MonitorEnumerate(i, false);
      if (!instance) break;
      // A global index across walls in connector order. With 2 monitors on the first wall and 3 on
      // the second, index 3 counts down 3, 2, 1, 0 and returns the second wall's second monitor.
      if (index-- != 0) continue;
      if (adapterConnectorIndex) *adapterConnectorIndex = entry.first;
      if (value) *value = wall->Value();
      if (monitorId) *monitorId = wall->MonitorIdGet();
      if (adapterId) *adapterId = wall->AdapterIdGet();
      return instance;
    }
  }
  return nullptr;
}

ALVideoWall* ALListVideoWalls::FindIdentity(const std::wstring& identity, Iv3DDKApiDisplayMonitorInstance** instance) {
  std::lock_guard<std::mutex> lock(m_Lock);
  for (auto& entry : m_Walls) {
    // Takes each wall's instance lock while holding the list lock, so those two locks are always
    // taken in that order.
    if (Iv3DDKApiDisplayMonitorInstance* found = entry.second->Instances().FindIdentity(identity)) {
      *instance = found;
      return entry.second.get();
    }
  }
  return nullptr;
}

void ALListVideoWalls::Clear() {
  std::map<int32_t, std::unique_ptr<ALVideoWall>> walls;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Swapping under the lock and letting the local map die at scope end disconnects every wall
    // outside the lock.
    walls.swap(m_Walls);
  }
}
