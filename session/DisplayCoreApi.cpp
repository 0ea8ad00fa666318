#include "session/DisplayCoreApi.h"

#include <atomic>
#include <mutex>
#include <vector>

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

// The same for a call that may connect the display link: the link's stop
// count is read now, so a Disconnect asked for after this call but before the
// worker gets to it keeps its connect from beginning.
template <class F>
void ConnectingOnWorker(F f) {
  WithHub([&](OvDisplayCore* h) {
    const uint64_t stops = h->LinkStopCount();
    OnWorker([f, stops](OvDisplayCore* hub) { f(hub, stops); });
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
  // receiver that drops its SYNs, or have one queued: that ends now, or
  // never begins; the rest in order.
  WithHub([](OvDisplayCore* h) { h->StopLinkConnect(); });
  OnWorker([](OvDisplayCore* h) { h->Disconnect(); });
}
void ResumeStreaming() {
  OnWorker([](OvDisplayCore* h) { h->ResumeStreaming(); });
}
void RestartCapture() {
  WithHub([](OvDisplayCore* h) { h->RestartCapture(); });
}
void RequestStreaming(int splitCount, int position) {
  ConnectingOnWorker(
      [splitCount, position](OvDisplayCore* h, uint64_t stops) { h->RequestStreaming(splitCount, position, stops); });
}
void ConnectDisplay(uint32_t address) {
  OnWorker([address](OvDisplayCore* h) { h->ConnectDisplay(address); });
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
  ConnectingOnWorker([path, userAgent, type = g_currentMediaType.load()](OvDisplayCore* h, uint64_t stops) {
    h->MediaPlay(path, type, userAgent, stops);
  });
}
void MediaPlayWeb(const std::wstring& url, const std::wstring& userAgent) {
  ConnectingOnWorker([url, userAgent](OvDisplayCore* h, uint64_t stops) {
    h->MediaPlay(url, OvDisplayCore::kWebMedia, userAgent, stops);
  });
}
void StopMediaPlay() {
  OnWorker([](OvDisplayCore* h) { h->StopMediaPlay(); });
}
void StopMediaThread() {
  OnWorker([](OvDisplayCore* h) { h->StopMediaThread(); });
}
void StartMediaThread() {
  WithHub([](OvDisplayCore* h) { h->StartMediaThread(); });
}
void MediaSeek(int position) {
  OnWorker([position](OvDisplayCore* h) { h->MediaSeek(position); });
}
void MediaPause() {
  OnWorker([](OvDisplayCore* h) { h->MediaPause(); });
}
void MediaResume() {
  OnWorker([](OvDisplayCore* h) { h->MediaResume(); });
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
