#pragma once
// The program's engines, built by one function that the entry calls (and the
// tests): nothing of ours runs before main. The order is fixed: the control
// engine, then the session hub (capture and the servers join here as they
// arrive); the lower engines reach the higher ones only through the links
// this function hands them. Tearing down runs in reverse.
#include <chrono>

namespace app {

struct EngineOptions {
  // Time between search passes.
  std::chrono::milliseconds searchPassInterval{std::chrono::seconds(1)};
};

// Builds the engines and sets the process-wide pointers (g_remoteControl,
// g_displayCore). Opens no display, device or socket: each engine opens what
// it needs at first use. False (and nothing changed) when they already run.
bool StartEngines(const EngineOptions& options = EngineOptions());

// Stops the engines' threads, then tears them down in reverse order and
// clears the pointers. Nothing when none run.
void StopEngines();

}  // namespace app
