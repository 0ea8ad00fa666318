#include "app/Engines.h"

#include <memory>
#include <mutex>

#include "HttpServer/MediaFileServer.h"
#include "OvScreen/OvScreenService.h"
#include "capture/OvCapture.h"
#include "capture/PointerShare.h"
#include "core/Preferences.h"
#include "receiver/RemoteControl.h"
#include "session/CloudInfo.h"
#include "session/DisplayCoreApi.h"
#include "session/OvDisplayCore.h"

namespace app {

namespace {

// What the start-up made besides the control engine, which lives in
// RemoteControl::s_instance as the facade expects.
struct Built {
  std::unique_ptr<CloudInfo> reporter;
  std::unique_ptr<PointerShare> pointer;
  std::unique_ptr<OvDisplayCore> hub;
  EngineLinks links;
  EngineOptions options;
};

std::mutex g_startLock;
std::unique_ptr<Built> g_built;  // under g_startLock

// The session hub with what start-up gives it, linked into the control engine.
void BuildHub(Built& built, RemoteControl* control) {
  built.hub = std::make_unique<OvDisplayCore>();
  // Capture: the hub starts it once it has the main window.
  built.hub->SetCapture(OvCapture::GetInstance());
  // The user's choice whether a receiver's stream grant may start mirroring.
  built.hub->SetAllowRemoteMirror(Preferences::GetInstance()->Get(L"TOVANA_PREFER.ALLOW_REMOTE_MIRROR") == L"1");
  // Media files reach the receiver through the embedded HTTP server.
  built.hub->SetMediaFileHostMaker([] { return std::make_unique<MediaFileServer>(); });
  // A stop of the media looper ends the local media page's subtitle upload
  // in the looper's call first. Straight to the reporter, which outlives
  // every hub: at the program's end the engine's links are cleared before
  // the hub's end joins the looper.
  CloudInfo* reporter = built.reporter.get();
  built.hub->SetMediaUploadStop({[reporter] { reporter->StopUploads(IInfoReporterLink::Uploads::kSubtitles); },
                                 [reporter] { reporter->ResumeUploads(IInfoReporterLink::Uploads::kSubtitles); }});
  // Sign-in from the cloud pages: the hub owns its helpers for its life.
  if (built.options.signInHelpers) built.hub->SetSignInHelpers(built.options.signInHelpers());
  built.links.hub = built.hub.get();
  if (control != nullptr) control->SetLinks(built.links);
  g_displayCore = built.hub.get();
}

// Unlinks the hub, then ends it. Capture ends first, as its threads deliver
// to the hub: they are joined, and the speakers get back the mute state they
// had before sound was shared; the hub's own teardown then leaves capture
// alone.
void DropHub(Built& built, RemoteControl* control) {
  built.hub->SetCapture(nullptr);
  OvCapture::GetInstance()->StopCapture();
  g_displayCore = nullptr;
  built.links.hub = nullptr;
  if (control != nullptr) control->SetLinks(built.links);
  built.hub.reset();
}

// The facade's Init and Release make and end the hub here.
DisplayCoreApi::HubOwner HubOwner() {
  DisplayCoreApi::HubOwner owner;
  owner.create = [] {
    std::lock_guard<std::mutex> lock(g_startLock);
    if (g_built && !g_built->hub) BuildHub(*g_built, RemoteControl::s_instance);
    return g_displayCore;
  };
  owner.release = [] {
    std::lock_guard<std::mutex> lock(g_startLock);
    if (g_built && g_built->hub) DropHub(*g_built, RemoteControl::s_instance);
  };
  return owner;
}

}  // namespace

bool StartEngines(const EngineOptions& options) {
  std::lock_guard<std::mutex> lock(g_startLock);
  if (g_built || RemoteControl::s_instance != nullptr) return false;
  auto built = std::make_unique<Built>();
  built->options = options;
  // 1. The control engine and what it reports through.
  auto* control = new RemoteControl(options.searchPassInterval);
  built->reporter = std::make_unique<CloudInfo>();
  built->pointer = std::make_unique<PointerShare>();
  built->links.pointer = built->pointer.get();
  built->links.screenShare = OvScreenService::GetInstance();
  built->links.reporter = built->reporter.get();
  // 2. The session hub.
  BuildHub(*built, control);

  RemoteControl::s_instance = control;
  g_remoteControl = control;
  g_built = std::move(built);
  DisplayCoreApi::SetHubOwner(HubOwner());
  return true;
}

void StopEngines() {
  DisplayCoreApi::SetHubOwner(DisplayCoreApi::HubOwner());
  std::lock_guard<std::mutex> lock(g_startLock);
  RemoteControl* control = RemoteControl::s_instance;
  // The hub's worker ends before everything: its calls (a connect among
  // them) reach into the control engine. What it was not yet doing is
  // dropped, and what waits on a silent receiver is aborted after a grace.
  if (g_built && g_built->hub) g_built->hub->CloseWorker();
  // The engine's network loop, workers and uploads end next: after that
  // nothing calls through the links.
  if (control != nullptr) {
    control->StopClients();
    control->SetLinks(EngineLinks());
  }
  if (g_built && g_built->hub) DropHub(*g_built, nullptr);
  // Capture and sound end with the program even where the hub went before.
  OvCapture::GetInstance()->StopCapture();
  if (g_built) {
    // After the hub and its transmitter, the last users of the service.
    OvScreenService::DestroyInstance();
    g_built->pointer.reset();
    g_built->reporter.reset();
    g_built.reset();
  }
  g_remoteControl = nullptr;
  RemoteControl::ReleaseInstance();
}

}  // namespace app
