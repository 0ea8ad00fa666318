#pragma once
// The flat interface of the control engine. Every function reads
// g_remoteControl once and returns its default when there is no engine.
#include <cstdint>
#include <map>
#include <string>

#include "receiver/ProjectorManager.h"

class IRemoteControlListener;
class IHostControlListener;

namespace RemoteControlApi {

// Makes the engine when there is none, then starts it.
void Start(const std::wstring& uniqueIdentifier, bool startFlag);
void Release();
void AddListener(IRemoteControlListener* listener);
void RemoveListener(IRemoteControlListener* listener);
void SetHostControlListener(IHostControlListener* listener);
// Clears the engine's host-control listener only while it is `listener`.
void UnsetHostControlListener(IHostControlListener* listener);

bool SearchProjectors(int passes);
bool StopSearch();
void ClearProjectors();
bool SearchProjectorsWithTarget(uint32_t target, int passes);
bool SearchProjectorAt(uint32_t target);
std::map<std::string, ProjectorInfo> GetProjectorList();
ProjectorSnapshot GetCurrentProjector();
bool ConnectToProjector(const std::string& name);
void Disconnect();

bool IsConnected();
bool IsHost();
bool IsHostControlV2();
bool IsCursorShareOn();
bool IsAacEldAgreed();
int GetMediaStreamingVersion();
std::string GetThemeCustomizationServer();
std::string GetDescriptionValue(const std::string& key);

void SetDpiScale(float scale);
void SetModelPresentable(const std::string& model);
void SetSchemaPushUrl(const std::string& url);
// Stores the host name reported to the receiver and describes this sender again.
void UpdateDeviceDescription(const std::wstring& hostName);
bool UploadSubtitle(const std::wstring& path);
// For a stop that waits for a call posting a subtitle (a media listener's
// removal): ends the subtitle uploads under way, and those that begin, until
// the resume; returns at once.
void StopSubtitleUploads();
void ResumeSubtitleUploads();

bool SendControlCode(int value);
bool SendControlCode10(int value);
bool SendControlCode2(int value);
bool SendControlText5(const std::string& text);
bool SendControlText11(const std::string& text);
bool SendText(const std::string& text);

// JSON-RPC requests to the receiver.
void SendAnswerRequestStream(int answer, const std::string& ipAddress, bool fullscreen);
void SendRequestStream(bool fullscreen);
void SendCancelRequestStream();
void SendGetService();
void SendEnableControl(bool enable);
void SendGetOTAConfig();
void SetOtaReady(const std::string& firmwareFile);
// Only to a receiver whose host-control version is 2.
void SendDisconnectAll();
void SendGetVolume();
void SendSetVolume(float volume);
void SendVolumeDown();
void SendVolumeUp();

}  // namespace RemoteControlApi
