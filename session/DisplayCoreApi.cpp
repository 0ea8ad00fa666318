#include "session/DisplayCoreApi.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "core/Logger.h"
#include "session/OvDisplayCore.h"

namespace DisplayCoreApi {

namespace {

std::mutex g_ownerLock;
HubOwner g_owner;  // under g_ownerLock
std::atomic<int> g_currentMediaType{1};

HubOwner Owner() {
  std::lock_guard<std::mutex> lock(g_ownerLock);
  return g_owner;
}

template <class T, class F>
T WithHub(T fallback, F f) {
  OvDisplayCore* hub = g_displayCore;
  return hub != nullptr ? f(hub) : fallback;
}

template <class F>
void WithHub(F f) {
  if (OvDisplayCore* hub = g_displayCore) f(hub);
}

// Hands the call to the hub's worker; the hub outlives its worker's calls.
template <class F>
void OnWorker(F f) {
  RunOnWorker([f](OvDisplayCore& hub) { f(&hub); });
}

// Hands the call over with the count of the page's Disconnects handed over
// so far, by which it tells on the worker whether one came after it.
template <class F>
void CountedOnWorker(F f) {
  WithHub([&](OvDisplayCore* h) {
    const uint64_t handed = h->DisconnectsHandedOver();
    OnWorker([f, handed](OvDisplayCore* hub) { f(hub, handed); });
  });
}

// The same for a call that a later Disconnect makes moot: when one is handed
// over before the worker gets to the call, the call does nothing.
template <class F>
void MootOnWorker(const char* name, F f) {
  CountedOnWorker([name, f](OvDisplayCore* hub, uint64_t handed) {
    if (hub->DisconnectedSince(handed)) {
      LOG_INFO(name << " dropped: the page disconnected");
      return;
    }
    f(hub, handed);
  });
}

}  // namespace

void SetHubOwner(HubOwner owner) {
  std::lock_guard<std::mutex> lock(g_ownerLock);
  g_owner = std::move(owner);
}

bool Init(uintptr_t window) {
  if (g_displayCore == nullptr) {
    // Called without the owner's lock held: it takes its own.
    if (HubOwner owner = Owner(); owner.create) owner.create();
  }
  return WithHub(false, [&](OvDisplayCore* h) { return h->Init(window); });
}

void Release() {
  if (g_displayCore == nullptr) return;
  if (HubOwner owner = Owner(); owner.release) owner.release();
}

bool RunOnWorker(std::function<void(OvDisplayCore&)> call) {
  OvDisplayCore* hub = g_displayCore;
  if (hub == nullptr || !call) return false;
  return hub->RunOnWorker([hub, call = std::move(call)] { call(*hub); });
}

void AddListener(IOvDisplayListener* listener) {
  WithHub([&](OvDisplayCore* h) { h->AddListener(listener); });
}
void RemoveListener(IOvDisplayListener* listener) {
  WithHub([&](OvDisplayCore* h) { h->RemoveListener(listener); });
}
void OnMirror() {
  OnWorker([](OvDisplayCore* h) { h->OnMirror(); });
}
void OnExtension() {
  OnWorker([](OvDisplayCore* h) { h->OnExtension(); });
}
void OnMirrorApp() {
  OnWorker([](OvDisplayCore* h) { h->OnMirrorApp(); });
}
void StopMirror() {
  OnWorker([](OvDisplayCore* h) { h->StopMirror(); });
}
void Disconnect() {
  // The worker may be in the link's connect (split screen, media) to a
  // receiver that drops its SYNs, or in a request a slow receiver holds, or
  // have such calls queued: they end now, or never begin; the rest in order.
  WithHub([](OvDisplayCore* h) { h->DisconnectHandedOver(); });
  OnWorker([](OvDisplayCore* h) { h->Disconnect(); });
}
void ResumeStreaming() {
  OnWorker([](OvDisplayCore* h) { h->ResumeStreaming(); });
}
void RestartCapture() {
  WithHub([](OvDisplayCore* h) { h->RestartCapture(); });
}
void RequestStreaming(int splitCount, int position) {
  // A Disconnect handed over after this request does not let it connect,
  // one before it (whose stop comes later, on the worker) does.
  CountedOnWorker([splitCount, position](OvDisplayCore* h, uint64_t handed) {
    h->RequestStreaming(splitCount, position, h->LinkStopsFor(handed));
  });
}
void ConnectDisplay(uint32_t address) {
  // The application report of a connect the page disconnected is moot.
  CountedOnWorker(
      [address](OvDisplayCore* h, uint64_t handed) { h->ConnectDisplay(address, !h->DisconnectedSince(handed)); });
}
void SetReceiverResolution(int width, int height) {
  WithHub([&](OvDisplayCore* h) { h->SetReceiverResolution(width, height); });
}
void SetCaptureSize(int width, int height) {
  WithHub([&](OvDisplayCore* h) { h->SetCaptureSize(width, height); });
}
void SetIdleImagePath(const std::wstring& path) {
  WithHub([&](OvDisplayCore* h) { h->SetIdleImage(path); });
}
void SetAudioEnabled(bool on) {
  WithHub([&](OvDisplayCore* h) { on ? h->EnableAudio() : h->DisableAudio(); });
}
void SetHighQuality(bool on) {
  WithHub([&](OvDisplayCore* h) { on ? h->EnableHighQuality() : h->DisableHighQuality(); });
}
void SetDwmCompositionWanted(bool on) {
  WithHub([&](OvDisplayCore* h) { h->SetDwmCompositionWanted(on); });
}
bool GetDwmCompositionWanted() {
  return WithHub(false, [](OvDisplayCore* h) { return h->GetDwmCompositionWanted(); });
}
bool IsAudioEnabled() {
  return WithHub(true, [](OvDisplayCore* h) { return h->IsAudioEnabled(); });
}
bool IsHighQualityOff() {
  return WithHub(false, [](OvDisplayCore* h) { return h->IsHighQualityOff(); });
}
bool IsTransmitterConnected() {
  return WithHub(false, [](OvDisplayCore* h) { return h->IsTransmitterConnected(); });
}
int GetSessionKind() {
  return WithHub(0, [](OvDisplayCore* h) { return h->GetSessionKind(); });
}
void SetSessionKind(int kind) {
  WithHub([&](OvDisplayCore* h) { h->SetSessionKind(kind); });
}
int GetCaptureMode() {
  return WithHub(0, [](OvDisplayCore* h) { return h->GetCaptureMode(); });
}
int GetCaptureWidth() {
  return WithHub(1024, [](OvDisplayCore* h) { return h->m_frameWidth.load(); });
}
int GetCaptureHeight() {
  return WithHub(768, [](OvDisplayCore* h) { return h->m_frameHeight.load(); });
}
void SetFrameRate30() {
  WithHub([](OvDisplayCore* h) { h->SetFrameRate30(); });
}
void SetVideoMode(int mode) {
  WithHub([&](OvDisplayCore* h) { h->SetVideoMode(mode); });
}
void SetWiredMode(bool on) {
  WithHub([&](OvDisplayCore* h) { h->SetWiredMode(on); });
}
void SetTransmitEncryption(bool on, const unsigned char* key, int length) {
  WithHub([&](OvDisplayCore* h) {
    h->SetTransmitEncryption(on);
    if (key != nullptr && length > 0) h->SetTransmitKey(std::vector<unsigned char>(key, key + length));
  });
}
void SetAllowRemoteMirror(bool on) {
  WithHub([&](OvDisplayCore* h) { h->SetAllowRemoteMirror(on); });
}
void KeepDisplayTopology() {
  WithHub([](OvDisplayCore* h) { h->KeepDisplayTopology(); });
}
void MapCursorPosition(int* x, int* y, bool toEncoded) {
  WithHub([&](OvDisplayCore* h) { h->MapCursorPosition(*x, *y, toEncoded); });
}
void GetEncoderScale(float* sx, float* sy) {
  *sx = *sy = 1.0f;
  WithHub([&](OvDisplayCore* h) { h->GetEncoderScale(sx, sy); });
}
void VolumeUp() {
  OnWorker([](OvDisplayCore* h) { h->VolumeUp(); });
}
void VolumeDown() {
  OnWorker([](OvDisplayCore* h) { h->VolumeDown(); });
}

void SetCurrentMediaType(int type) { g_currentMediaType = type; }
void AddMediaStreamingListener(IMediaStreamingListener* listener) {
  WithHub([&](OvDisplayCore* h) { h->AddMediaStreamingListener(listener); });
}
void RemoveMediaStreamingListener(IMediaStreamingListener* listener) {
  WithHub([&](OvDisplayCore* h) { h->RemoveMediaStreamingListener(listener); });
}
void MediaPlay(const std::wstring& path, const std::wstring& userAgent) {
  MootOnWorker("play", [path, userAgent, type = g_currentMediaType.load()](OvDisplayCore* h, uint64_t handed) {
    h->MediaPlay(path, type, userAgent, h->LinkStopsFor(handed));
  });
}
void MediaPlayWeb(const std::wstring& url, const std::wstring& userAgent) {
  MootOnWorker("play", [url, userAgent](OvDisplayCore* h, uint64_t handed) {
    h->MediaPlay(url, OvDisplayCore::kWebMedia, userAgent, h->LinkStopsFor(handed));
  });
}
void StopMediaPlay() {
  MootOnWorker("stop", [](OvDisplayCore* h, uint64_t) { h->StopMediaPlay(); });
}
void StopMediaThread() {
  // The looper ends in any case; the screen-share player's stop is moot
  // once the page has disconnected (the Disconnect stops it).
  CountedOnWorker([](OvDisplayCore* h, uint64_t handed) { h->StopMediaThread(!h->DisconnectedSince(handed)); });
}
void StartMediaThread() {
  WithHub([](OvDisplayCore* h) { h->StartMediaThread(); });
}
void MediaSeek(int position) {
  MootOnWorker("seek", [position](OvDisplayCore* h, uint64_t) { h->MediaSeek(position); });
}
void MediaPause() {
  MootOnWorker("pause", [](OvDisplayCore* h, uint64_t) { h->MediaPause(); });
}
void MediaResume() {
  MootOnWorker("resume", [](OvDisplayCore* h, uint64_t) { h->MediaResume(); });
}
std::string SetMediaFile(uint32_t receiver, const std::string& utf8Path) {
  return WithHub(std::string(), [&](OvDisplayCore* h) { return h->SetMediaFile(receiver, utf8Path); });
}
void StopMediaFileServer() {
  WithHub([](OvDisplayCore* h) { h->StopMediaFileServer(); });
}

void StartSignIn(IOAuthListener* listener, int index, const std::string& text) {
  WithHub([&](OvDisplayCore* h) { h->StartSignIn(listener, index, text); });
}
void StopSignInServer(int index) {
  WithHub([&](OvDisplayCore* h) { h->StopSignInServer(index); });
}

}  // namespace DisplayCoreApi
