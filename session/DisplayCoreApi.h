#pragma once
// Flat functions over the session hub for the pages and the application
// host. Each reaches the hub through g_displayCore; while there is none
// (before the start-up function, after the engines stop) each does nothing
// and answers its fixed default.
//
// The calls that may wait on a receiver (screen-share requests, the legacy
// link's connect, the push link's stop) are handed to the hub's worker and
// return at once: they run there one at a time, in the order they were
// made, so the caller (the UI thread) never waits on the network. Their
// outcome reaches the pages as the hub's session events, as before.
#include <cstdint>
#include <functional>
#include <string>

class IMediaStreamingListener;
class IOAuthListener;
class IOvDisplayListener;
class OvDisplayCore;

namespace DisplayCoreApi {

// Who makes and ends the hub: the start-up function, which also links it to
// the engines below. Without an owner Init only initialises an existing hub
// and Release does nothing.
struct HubOwner {
  std::function<OvDisplayCore*()> create;
  std::function<void()> release;
};
void SetHubOwner(HubOwner owner);

// Has the owner make a hub when there is none, then initialises it; false
// without a hub.
bool Init(uintptr_t window);
// Ends the hub; afterwards every function answers its no-hub default.
void Release();
// Hands `call` to the hub's worker (after everything handed over before);
// false, and the call dropped, without a hub or once it is ending.
bool RunOnWorker(std::function<void(OvDisplayCore&)> call);
void AddListener(IOvDisplayListener* listener);
void RemoveListener(IOvDisplayListener* listener);
// On the worker.
void OnMirror();
void OnExtension();
void OnMirrorApp();
void StopMirror();
void Disconnect();
void ResumeStreaming();
void RequestStreaming(int splitCount, int position);
void ConnectDisplay(uint32_t address);

void RestartCapture();
void SetReceiverResolution(int width, int height);
void SetCaptureSize(int width, int height);
void SetIdleImagePath(const std::wstring& path);
void SetAudioEnabled(bool on);
void SetHighQuality(bool on);
void SetDwmCompositionWanted(bool on);
bool GetDwmCompositionWanted();  // false without a hub
bool IsAudioEnabled();           // true without a hub
bool IsHighQualityOff();         // false without a hub
bool IsTransmitterConnected();   // false without a hub
int GetSessionKind();            // 0 without a hub
void SetSessionKind(int kind);
int GetCaptureMode();    // 0 without a hub
int GetCaptureWidth();   // 1024 without a hub
int GetCaptureHeight();  // 768 without a hub
void SetFrameRate30();
void SetVideoMode(int mode);
void SetWiredMode(bool on);
// The switch and the key bytes; the key replaces any earlier one.
void SetTransmitEncryption(bool on, const unsigned char* key, int length);
void SetAllowRemoteMirror(bool on);
void KeepDisplayTopology();
void MapCursorPosition(int* x, int* y, bool toEncoded);
void GetEncoderScale(float* sx, float* sy);
// On the worker.
void VolumeUp();
void VolumeDown();

// Media playback. The local media page sets what it shows (1 video, 0 music);
// MediaPlay passes it on.
void SetCurrentMediaType(int type);
void AddMediaStreamingListener(IMediaStreamingListener* listener);
void RemoveMediaStreamingListener(IMediaStreamingListener* listener);
// On the worker (the media type as it was when MediaPlay was called).
void MediaPlay(const std::wstring& path, const std::wstring& userAgent);
// A web address (http or https) the receiver's player fetches itself, with
// the user agent of the page that found it. On the worker.
void MediaPlayWeb(const std::wstring& url, const std::wstring& userAgent);
// On the worker.
void StopMediaPlay();
void StopMediaThread();
void MediaSeek(int position);
void MediaPause();
void MediaResume();

void StartMediaThread();
// The URL the receiver (IPv4, host byte order) fetches the file from; ""
// without a hub or a server.
std::string SetMediaFile(uint32_t receiver, const std::string& utf8Path);
void StopMediaFileServer();

// The hub's sign-in helpers, by number 0 to 2.
void StartSignIn(IOAuthListener* listener, int index, const std::string& text);
void StopSignInServer(int index);

}  // namespace DisplayCoreApi
