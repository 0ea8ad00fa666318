/*
 * Free-function front for the one engine. Each call reads g_remoteControl at that moment and
 * forwards to it, or returns a fixed default when there is no engine. Start creates the engine on
 * first use and points the global at s_instance. Release deletes it and clears both pointers, so
 * any call made after it, or before Start, does nothing and returns its default.
 */
#include "receiver/RemoteControlApi.h"

#include "receiver/RemoteControl.h"
#include "receiver/UDPClient.h"

namespace RemoteControlApi {

namespace {

// Runs f on the engine, or gives the default without one.
template <class R, class F>
R WithEngine(R fallback, F f) {
  // The global is read once into a local, so the null test and the call use the same pointer
  // value.
  RemoteControl* engine = g_remoteControl;
  return engine == nullptr ? fallback : f(engine);
}

// Form for calls that return nothing: without an engine, f is simply not run.
template <class F>
void WithEngine(F f) {
  RemoteControl* engine = g_remoteControl;
  if (engine != nullptr) f(engine);
}

}  // namespace

void Start(const std::wstring& uniqueIdentifier, bool startFlag) {
  if (g_remoteControl == nullptr) {
    // An instance already held in s_instance is reused, not replaced, so repeated Start calls keep
    // one engine and only bind the global to it.
    if (RemoteControl::s_instance == nullptr) RemoteControl::s_instance = new RemoteControl();
    g_remoteControl = RemoteControl::s_instance;
  }
  // Forwarded on every call, including when the engine already existed.
  g_remoteControl->Start(uniqueIdentifier, startFlag);
}

void Release() {
  // The instance is deleted only while both pointers are set. With the global already null,
  // s_instance is left as it is.
  if (g_remoteControl != nullptr && RemoteControl::s_instance != nullptr) {
    delete RemoteControl::s_instance;
    RemoteControl::s_instance = nullptr;
  }
  // Cleared in every case, so later calls take the no-engine path.
  g_remoteControl = nullptr;
}

void AddListener(IRemoteControlListener* listener) {
  WithEngine([=](RemoteControl* e) { e->AddListener(listener); });
}

void RemoveListener(IRemoteControlListener* listener) {
  WithEngine([=](RemoteControl* e) { e->RemoveListener(listener); });
}

void SetHostControlListener(IHostControlListener* listener) {
  WithEngine([=](RemoteControl* e) { e->SetHostControlListener(listener); });
}

void UnsetHostControlListener(IHostControlListener* listener) {
  WithEngine([=](RemoteControl* e) { e->UnsetHostControlListener(listener); });
}

bool SearchProjectors(int passes) {
  WithEngine([=](RemoteControl* e) {
    // The clients are made on demand when no UDP client exists. If none exists even after that,
    // the search is skipped without error.
    if (!e->HasUdpClient()) e->CreateClients();
    if (auto udp = e->GetUdpClient()) {
      // Clears the target address before broadcasting, so this search is not tied to one address.
      e->SetTargetAddress(0);
      udp->StartBroadcast(passes);
    }
  });
  // Always true: a missing engine or UDP client is not reported.
  return true;
}

bool StopSearch() {
  WithEngine([](RemoteControl* e) { e->StopSearch(); });
  // True whatever the engine's StopSearch returned, and also without an engine.
  return true;
}

void ClearProjectors() {
  WithEngine([](RemoteControl* e) { e->ClearProjectors(); });
}

bool SearchProjectorsWithTarget(uint32_t target, int passes) {
  return WithEngine(false, [=](RemoteControl* e) { return e->SearchProjectorsWithTarget(target, passes); });
}

bool SearchProjectorAt(uint32_t target) {
  return WithEngine(false, [=](RemoteControl* e) { return e->SearchProjectorAt(target); });
}

std::map<std::string, ProjectorInfo> GetProjectorList() {
  return WithEngine(std::map<std::string, ProjectorInfo>(), [](RemoteControl* e) { return e->GetProjectorList(); });
}

ProjectorSnapshot GetCurrentProjector() {
  return WithEngine(ProjectorSnapshot(), [](RemoteControl* e) { return e->GetCurrentProjector(); });
}

bool ConnectToProjector(const std::string& name) {
  // The name is captured by reference. This is sound because WithEngine runs the lambda before
  // returning.
  return WithEngine(false, [&](RemoteControl* e) { return e->ConnectToProjector(name); });
}

void Disconnect() {
  WithEngine([](RemoteControl* e) { e->Disconnect(); });
}

bool IsConnected() {
  return WithEngine(false, [](RemoteControl* e) { return e->IsConnected(); });
}

bool IsHost() {
  return WithEngine(false, [](RemoteControl* e) { return e->IsHost(); });
}

bool IsHostControlV2() {
  return WithEngine(false, [](RemoteControl* e) { return e->IsHostControlV2(); });
}

bool IsCursorShareOn() {
  return WithEngine(false, [](RemoteControl* e) { return e->IsCursorShareOn(); });
}

bool IsAacEldAgreed() {
  return WithEngine(false, [](RemoteControl* e) { return e->IsAacEldAgreed(); });
}

int GetMediaStreamingVersion() {
  // Without an engine the streaming version reads as 1, not 0.
  return WithEngine(1, [](RemoteControl* e) { return e->GetMediaStreamingVersion(); });
}

std::string GetThemeCustomizationServer() {
  return WithEngine(std::string(), [](RemoteControl* e) { return e->GetThemeCustomizationServer(); });
}

std::string GetDescriptionValue(const std::string& key) {
  // Without an engine the key itself comes back as the value. A caller can therefore tell a
  // missing engine from a found value only by comparing with the key.
  return WithEngine(key, [&](RemoteControl* e) { return e->GetDescriptionValue(key); });
}

void SetDpiScale(float scale) {
  WithEngine([=](RemoteControl* e) { e->SetDpiScale(scale); });
}

void SetModelPresentable(const std::string& model) {
  WithEngine([&](RemoteControl* e) { e->SetModelPresentable(model); });
}

void SetSchemaPushUrl(const std::string& url) {
  WithEngine([&](RemoteControl* e) { e->SetSchemaPushUrl(url); });
}

void UpdateDeviceDescription(const std::wstring& hostName) {
  WithEngine([&](RemoteControl* e) { e->UpdateDeviceDescription(hostName); });
}

bool UploadSubtitle(const std::wstring& path) {
  WithEngine([&](RemoteControl* e) { e->UploadSubtitle(path); });
  // Always true: the engine's outcome is not passed on, and a missing engine also gives true.
  return true;
}

void StopSubtitleUploads() {
  WithEngine([](RemoteControl* e) { e->StopSubtitleUploads(); });
}

void ResumeSubtitleUploads() {
  WithEngine([](RemoteControl* e) { e->ResumeSubtitleUploads(); });
}

bool SendControlCode(int value) {
  return WithEngine(false, [=](RemoteControl* e) { return e->SendControlCode(value); });
}

bool SendControlCode10(int value) {
  return WithEngine(false, [=](RemoteControl* e) { return e->SendControlCode10(value); });
}

bool SendControlCode2(int value) {
  return WithEngine(false, [=](RemoteControl* e) { return e->SendControlCode2(value); });
}

bool SendControlText5(const std::string& text) {
  return WithEngine(false, [&](RemoteControl* e) { return e->SendControlText5(text); });
}

bool SendControlText11(const std::string& text) {
  return WithEngine(false, [&](RemoteControl* e) { return e->SendControlText11(text); });
}

bool SendText(const std::string& text) {
  return WithEngine(false, [&](RemoteControl* e) { return e->SendText(text); });
}

void SendAnswerRequestStream(int answer, const std::string& ipAddress, bool fullscreen) {
  WithEngine([&](RemoteControl* e) { e->SendAnswerRequestStream(answer, ipAddress, fullscreen); });
}

void SendRequestStream(bool fullscreen) {
  WithEngine([=](RemoteControl* e) { e->SendRequestStream(fullscreen); });
}

void SendCancelRequestStream() {
  WithEngine([](RemoteControl* e) { e->SendCancelRequestStream(); });
}

void SendGetService() {
  WithEngine([](RemoteControl* e) { e->SendGetService(); });
}

void SendEnableControl(bool enable) {
  WithEngine([=](RemoteControl* e) { e->SendEnableControl(enable); });
}

void SendGetOTAConfig() {
  WithEngine([](RemoteControl* e) { e->SendGetOTAConfig(); });
}

void SetOtaReady(const std::string& firmwareFile) {
  WithEngine([&](RemoteControl* e) { e->SetOtaReady(firmwareFile); });
}

void SendDisconnectAll() {
  WithEngine([](RemoteControl* e) {
    // Sent only when the receiver uses host control version 2. For any other version, or without
    // an engine, nothing goes out and the caller is not told.
    if (e->IsHostControlV2()) e->SendDisconnectAll();
  });
}

void SendGetVolume() {
  WithEngine([](RemoteControl* e) { e->SendGetVolume(); });
}

void SendSetVolume(float volume) {
  WithEngine([=](RemoteControl* e) { e->SendSetVolume(volume); });
}

void SendVolumeDown() {
  WithEngine([](RemoteControl* e) { e->SendVolumeDown(); });
}

void SendVolumeUp() {
  WithEngine([](RemoteControl* e) { e->SendVolumeUp(); });
}

}  // namespace RemoteControlApi
