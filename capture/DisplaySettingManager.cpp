/*
 * Runs display-topology switches on worker threads that are kept in a list under one mutex.
 * SwitchDisplay starts one thread per request and reaps finished ones when the next request
 * arrives. Stop raises the stop flag and event, then joins what remains. StartDisplayChange
 * retries Apply, then polls until the topology or extension display shows, and every wait goes
 * through Pause so that Stop cuts it short.
 */
#include "capture/DisplaySettingManager.h"

#include <utility>

#include "capture/DisplayUtil.h"
#include "capture/IDisplaySwitchListener.h"
#include "core/Logger.h"

DisplaySettingManager::Dependencies DisplaySettingManager::DesktopDependencies() {
  DisplaySettingManager::Dependencies deps;
  deps.topology = platform::CreateDisplayTopologySwitch();
  // A throwaway name buffer is used; only whether an extension display exists matters here.
  deps.extensionDisplayFound = [] {
    wchar_t name[32] = {};
    return DisplayUtil::FindExtensionDisplay(name);
  };
  return deps;
}

namespace {

// Every value that is not a known topology asks for the built-in display.
DisplayTopology Applied(DisplayTopology asked) {
  switch (asked) {
    case DisplayTopology::kExtend:
    case DisplayTopology::kClone:
    case DisplayTopology::kExternal:
      return asked;
    default:
      return DisplayTopology::kInternal;
  }
}

}  // namespace

DisplaySettingManager::DisplaySettingManager() : DisplaySettingManager(DesktopDependencies()) {}

DisplaySettingManager::DisplaySettingManager(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

DisplaySettingManager::~DisplaySettingManager() { Stop(); }

void DisplaySettingManager::Stop() {
  // The threads are moved out under the lock and joined after it, so the lock is not held through
  // their remaining waits.
  std::vector<Switch> switches;
  {
    std::lock_guard<std::mutex> lock(m_switchesMutex);
    m_stopping = true;
    m_stop.Set();
    switches.swap(m_switches);
  }
  for (auto& s : switches) s.thread.join();
}

DisplayTopology DisplaySettingManager::GetDisplayTopology() { return m_deps.topology->Current(); }

void DisplaySettingManager::RecordInitialTopology() {
  // Once a topology is recorded, later calls keep it; while reads give kUnknown, each call tries
  // again.
  if (m_initialTopology.load() != DisplayTopology::kUnknown) return;
  m_initialTopology = GetDisplayTopology();
}

bool DisplaySettingManager::SwitchDisplay(DisplayTopology topology, IDisplaySwitchListener* listener) {
  // The thread and its list entry share this flag, so JoinFinished can spot a finished thread
  // without blocking on it.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(m_switchesMutex);
  // This is checked under the same mutex Stop takes, so no thread is added once Stop has emptied
  // the list.
  if (m_stopping.load()) return false;
  JoinFinished();
  // Each switch reports to the listener it was asked with, whatever later
  // switches ask.
  m_switches.push_back({std::thread([this, topology, listener, finished] {
                          StartDisplayChange(topology, listener);
                          *finished = true;
                        }),
                        finished});
  return true;
}

void DisplaySettingManager::JoinFinished() {
  for (auto it = m_switches.begin(); it != m_switches.end();) {
    if (*it->finished) {
      it->thread.join();
      it = m_switches.erase(it);
    } else {
      ++it;
    }
  }
}

bool DisplaySettingManager::Pause(std::chrono::milliseconds duration) {
  if (m_deps.sleep) {
    m_deps.sleep(duration);
  } else {
    m_stop.Wait(duration);
  }
  return !m_stopping.load();
}

bool DisplaySettingManager::StartDisplayChange(DisplayTopology topology, IDisplaySwitchListener* listener) {
  bool applied = false;
  for (int attempt = 0; attempt < kAttempts && !applied; ++attempt) {
    const int error = m_deps.topology->Apply(Applied(topology));
    if (error != 0) LOG_INFO("Display switch error=" << error << "\n");
    applied = error == 0;
    // Every attempt waits afterwards, the successful one too: success on the third attempt costs
    // three seconds before checking begins.
    if (!Pause(kAfterAttempt)) return false;
  }
  if (!applied) {
    if (listener != nullptr) listener->OnSwitchDisplayError(kSwitchFailedCode, kSwitchFailedText);
    return false;
  }
  bool done = false;
  for (int check = 0; check < kChecks && !done; ++check) {
    // For extend, the check is the extension display's presence, not the topology read back.
    done =
        topology == DisplayTopology::kExtend ? m_deps.extensionDisplayFound() : m_deps.topology->Current() == topology;
    if (done) break;
    LOG_INFO("Display switch still failed");
    if (!Pause(kBetweenChecks)) return false;
  }
  if (listener != nullptr) {
    listener->OnSwitchDisplayDone(done);
    if (!done) listener->OnSwitchDisplayError(kSwitchFailedCode, kSwitchFailedText);
  }
  return done;
}
