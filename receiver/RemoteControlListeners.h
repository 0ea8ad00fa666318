#pragma once
// What the control engine reports: to the pages (IRemoteControlListener) and,
// for stream requests of other senders, to the host-control side
// (IHostControlListener). The engine and its JSON-RPC peer both raise them.
#include <cstdint>
#include <string>

#include "receiver/ProjectorManager.h"

// What the pages hear from the engine. Every operation has an empty body.
class IRemoteControlListener {
 public:
  virtual void OnTargetConnected() {}
  virtual void OnSearchCompleted() {}
  virtual void OnDisconnect(std::string reason) { (void)reason; }
  virtual void OnGetService(uint32_t presentLow, uint32_t presentHigh, uint32_t enabledLow, uint32_t enabledHigh) {
    (void)presentLow, (void)presentHigh, (void)enabledLow, (void)enabledHigh;
  }
  // The device as it was when the connection was made; it never changes and
  // may be kept.
  virtual void OnConnected(ProjectorSnapshot device) { (void)device; }
  // The device is a copy valid during the call.
  virtual void OnProjectorFound(const ProjectorInfo& device) { (void)device; }
  virtual void OnReservedValue(uint32_t value) { (void)value; }
  virtual void OnCustomString(const ProjectorInfo& sender, std::string payload) { (void)sender, (void)payload; }
  virtual void OnGetOTAConfig(std::string content, std::string firmwareVersion) {
    (void)content, (void)firmwareVersion;
  }
  virtual void OnAppRoleChanged(std::string role) { (void)role; }
  virtual void OnGetVolume(float volume) { (void)volume; }
  virtual void OnReservedTexts(std::string a, std::string b, std::string c) { (void)a, (void)b, (void)c; }

 protected:
  ~IRemoteControlListener() = default;
};

// What the receiver answered to a stream request.
enum class StreamResult : int { kAllowed = 0, kRefused = 1, kWaiting = 2 };

// Stream requests of other senders, raised by the JSON-RPC peer.
class IHostControlListener {
 public:
  virtual void OnAskRequestStream(std::string ipAddress, int* answer) = 0;
  virtual void OnAskRequestStreamFullscreen(std::string ipAddress, int* answer) = 0;
  virtual void OnCancelRequestStream(std::string ipAddress) = 0;
  virtual void OnRequestStreamResult(StreamResult result) = 0;

 protected:
  ~IHostControlListener() = default;
};
