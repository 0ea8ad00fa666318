#pragma once
// The program's engines, built by one function that the entry calls (and the
// tests): nothing of ours runs before main. The order is fixed: the control
// engine, then the session hub (capture and the servers join here as they
// arrive); the lower engines reach the higher ones only through the links
// this function hands them. Tearing down runs in reverse.
#include <array>
#include <chrono>
#include <functional>
#include <memory>

#include "session/SignInHelper.h"

namespace app {

struct EngineOptions {
  // Time between search passes.
  std::chrono::milliseconds searchPassInterval{std::chrono::seconds(1)};
  // Makes the session hub's three sign-in helpers (Google, YouTube,
  // Facebook); the cloud sign-in code above these folders implements them.
  // Each hub the engines build gets a fresh set; none when empty.
  using SignInHelpers = std::function<std::array<std::unique_ptr<ISignInHelper>, 3>()>;
  SignInHelpers signInHelpers;
};

// Builds the engines and sets the process-wide pointers (g_remoteControl,
// g_displayCore). Opens no display, device or socket: each engine opens what
// it needs at first use. False (and nothing changed) when they already run.
bool StartEngines(const EngineOptions& options = EngineOptions());

// Stops the engines' threads, then tears them down in reverse order and
// clears the pointers. Nothing when none run.
void StopEngines();

}  // namespace app
