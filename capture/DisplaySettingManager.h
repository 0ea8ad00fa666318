#pragma once
// Changes the display topology (extend, clone, external only, internal only)
// for the casting modes: extend when extension casting starts, so the
// virtual monitor joins the desktop, and back to the topology the session
// found when it ends. Each change runs on a thread of its own, applies the
// topology, waits and checks, and reports to the session hub.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/display_topology.h"
#include "platform/event.h"

class IDisplaySwitchListener;

using DisplayTopology = platform::DisplayTopology;

class DisplaySettingManager {
 public:
  // The error code and text the display listeners get for a failed switch,
  // whatever topology was asked for.
  static constexpr int kSwitchFailedCode = 6;
  static constexpr const char* kSwitchFailedText = "Switch to extension fail";
  static constexpr int kAttempts = 5;
  static constexpr int kChecks = 20;
  static constexpr std::chrono::milliseconds kAfterAttempt{1000};
  static constexpr std::chrono::milliseconds kBetweenChecks{500};

  struct Dependencies {
    std::unique_ptr<platform::DisplayTopologySwitch> topology;
    // Whether the extension display is on the desktop.
    std::function<bool()> extensionDisplayFound;
    // Waits; empty for real waits, which the manager's end cuts short.
    std::function<void(std::chrono::milliseconds)> sleep;
  };

  // The desktop's own topology and display look-up. Opens nothing.
  static Dependencies DesktopDependencies();
  DisplaySettingManager();
  explicit DisplaySettingManager(Dependencies dependencies);
  // Stop, then the end.
  ~DisplaySettingManager();
  // Stops the running switches at their next wait and joins them; they
  // report nothing after that, and no switch starts any more. A switch that
  // had begun still applies its topology: only its checks are cut short.
  void Stop();
  DisplaySettingManager(const DisplaySettingManager&) = delete;
  DisplaySettingManager& operator=(const DisplaySettingManager&) = delete;

  // The topology in force; kUnknown when it cannot be read.
  DisplayTopology GetDisplayTopology();
  // Notes the topology in force as the one to restore at the end of a
  // session (tried again later while it cannot be read).
  void RecordInitialTopology();
  DisplayTopology GetInitialTopology() const { return m_initialTopology.load(); }

  // Starts a switch on a new thread and returns at once: true, or false
  // once stopped. The result goes to listener (nobody when null), which must
  // outlive the switch or this manager's Stop. Switches asked in quick succession run at once.
  bool SwitchDisplay(DisplayTopology topology, IDisplaySwitchListener* listener);
  // The switch itself, on the calling thread: up to five attempts a second
  // apart, then up to twenty checks half a second apart. True when the
  // topology (for extend: the extension display) appeared.
  bool StartDisplayChange(DisplayTopology topology, IDisplaySwitchListener* listener);

 private:
  // False when the manager is ending.
  bool Pause(std::chrono::milliseconds duration);
  void JoinFinished();

  struct Switch {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  Dependencies m_deps;
  std::atomic<DisplayTopology> m_initialTopology{DisplayTopology::kUnknown};
  std::atomic<bool> m_stopping{false};
  platform::Event m_stop{true, false};
  std::mutex m_switchesMutex;
  std::vector<Switch> m_switches;
};
