#include "app/Engines.h"

#include <memory>
#include <mutex>

#include "OvScreen/OvScreenService.h"
#include "capture/AudioCapture.h"
#include "capture/PointerShare.h"
#include "core/Preferences.h"
#include "receiver/RemoteControl.h"
#include "session/CloudInfo.h"
#include "session/OvDisplayCore.h"

namespace app {

namespace {

// What the start-up made besides the control engine, which lives in
// RemoteControl::s_instance as the facade expects.
struct Built {
  std::unique_ptr<CloudInfo> reporter;
  std::unique_ptr<PointerShare> pointer;
  std::unique_ptr<OvDisplayCore> hub;
};

std::mutex g_startLock;
std::unique_ptr<Built> g_built;  // under g_startLock

}  // namespace

bool StartEngines(const EngineOptions& options) {
  std::lock_guard<std::mutex> lock(g_startLock);
  if (g_built || RemoteControl::s_instance != nullptr) return false;
  auto built = std::make_unique<Built>();
  // 1. The control engine and what it reports through.
  auto* control = new RemoteControl(options.searchPassInterval);
  built->reporter = std::make_unique<CloudInfo>();
  built->pointer = std::make_unique<PointerShare>();
  // 2. The session hub.
  built->hub = std::make_unique<OvDisplayCore>();
  // The user's choice whether a receiver's stream grant may start mirroring.
  built->hub->SetAllowRemoteMirror(Preferences::GetInstance()->Get(L"TOVANA_PREFER.ALLOW_REMOTE_MIRROR") == L"1");

  EngineLinks links;
  links.hub = built->hub.get();
  links.pointer = built->pointer.get();
  links.screenShare = OvScreenService::GetInstance();
  links.reporter = built->reporter.get();
  control->SetLinks(links);

  RemoteControl::s_instance = control;
  g_remoteControl = control;
  g_displayCore = built->hub.get();
  g_built = std::move(built);
  return true;
}

void StopEngines() {
  std::lock_guard<std::mutex> lock(g_startLock);
  RemoteControl* control = RemoteControl::s_instance;
  // The engine's network loop, workers and uploads end first: after that
  // nothing calls through the links.
  if (control != nullptr) {
    control->StopClients();
    control->SetLinks(EngineLinks());
  }
  if (g_built) {
    g_displayCore = nullptr;
    g_built->hub.reset();
    g_built->pointer.reset();
    g_built->reporter.reset();
    g_built.reset();
  }
  // Sound sharing ends with the program: its threads stop and the speakers
  // get back the mute state they had before it.
  AudioCaptureManager::ReleaseInstance();
  g_remoteControl = nullptr;
  RemoteControl::ReleaseInstance();
}

}  // namespace app
