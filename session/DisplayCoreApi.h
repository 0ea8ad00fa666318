#pragma once
// Flat functions over the session hub for the pages and the application
// host. Each reaches the hub through g_displayCore; while there is none
// (before the start-up function, after the engines stop) each does nothing
// and answers its fixed default.
#include <cstdint>
#include <string>

class IOvDisplayListener;

namespace DisplayCoreApi {

// Initialises the hub the start-up function built; false without one.
bool Init(uintptr_t window);
void AddListener(IOvDisplayListener* listener);
void RemoveListener(IOvDisplayListener* listener);
void OnMirror();
void OnExtension();
void OnMirrorApp();
void StopMirror();
void Disconnect();
void ResumeStreaming();
void RestartCapture();
void RequestStreaming(int splitCount, int position);
void ConnectDisplay(uint32_t address);
void SetReceiverResolution(int width, int height);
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
int VolumeUp();    // 0 without a hub
int VolumeDown();  // 0 without a hub

}  // namespace DisplayCoreApi
