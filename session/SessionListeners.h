#pragma once
// How the casting engines report to the session hub: the transmitter's and
// the display socket's events. The events the hub passes on to the pages are
// declared below it, where they are raised: OvScreen/IOvDisplayListener.h and
// HttpServer/IMediaStreamingListener.h.
#include <cstddef>
#include <cstdint>
#include <string>

#include "HttpServer/IMediaStreamingListener.h"
#include "OvScreen/IOvDisplayListener.h"
#include "receiver/SocketError.h"

class ITransmitterListener {
 public:
  // The transmitter gives the link up (ten failed sends in a row).
  virtual void OnTransmitterDisconnect() = 0;
  virtual void OnTransmitterError(int code, std::string text) = 0;

 protected:
  ~ITransmitterListener() = default;
};

// An error of the legacy display link: a heartbeat that timed out, or an
// error of one of its socket clients as the client reported it.
struct DisplayLinkError {
  bool heartbeatTimeout = false;
  SocketError socket;

  static constexpr const char* kHeartbeatTimeoutText = "[HEARTBEAT_TIMEOUT]";
  static DisplayLinkError HeartbeatTimeout() {
    DisplayLinkError error;
    error.heartbeatTimeout = true;
    return error;
  }
  std::string Text() const { return heartbeatTimeout ? kHeartbeatTimeoutText : socket.Text(); }
};

class IOvDisplaySocketListener {
 public:
  virtual void OnCodecReply(bool h264Accepted) { (void)h264Accepted; }
  // The binary section of a data datagram from the receiver (its start reply).
  virtual void OnUDPSocket(const uint8_t* data, size_t length) { (void)data, (void)length; }
  // A record from the receiver without its 8-byte frame header.
  virtual void OnTCPSocket(const uint8_t* data, size_t length) { (void)data, (void)length; }
  virtual void OnSocketError(const DisplayLinkError& error) { (void)error; }

 protected:
  ~IOvDisplaySocketListener() = default;
};
