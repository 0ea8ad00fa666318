#pragma once
// How the casting engines report: the session events the pages receive
// (IOvDisplayListener), media progress (IMediaStreamingListener), and the
// transmitter's and the display socket's events the session hub receives.
// Lists are ListenerLists: walked as copies on the reporting thread, with no
// lock held while a listener runs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ListenerList.h"
#include "receiver/SocketError.h"

class IOvDisplayListener {
 public:
  // The receiver's split screen changed; (0, 0) when the stream ended.
  virtual void OnChange(int splitCount, int position) { (void)splitCount, (void)position; }
  virtual void OnError(int code, std::string text) { (void)code, (void)text; }
  virtual void OnReserved(int value) { (void)value; }
  virtual void OnSwitchDisplayDone(bool ok) { (void)ok; }
  // Media play needs the whole receiver screen.
  virtual void OnRequestFullScreen() {}
  virtual void OnStreamingStarted() {}
  // The screen-share sender has more than two pictures waiting.
  virtual void OnSendBacklog() {}
  // The receiver's size is a smaller mode of this desktop.
  virtual void OnResolutionChange(int width, int height) { (void)width, (void)height; }
  // Receiver and desktop are both at least 3840x2160.
  virtual void OnHighResolution(int width, int height) { (void)width, (void)height; }
  // The legacy TCP link to the receiver has just been connected.
  virtual void OnConnected() {}

 protected:
  ~IOvDisplayListener() = default;
};

class IMediaStreamingListener {
 public:
  virtual void OnStartPlay() {}
  virtual void OnCurrentTime(int position) { (void)position; }
  virtual void OnTotalTime(int duration) { (void)duration; }
  virtual void OnPlayEnd(int value) { (void)value; }
  virtual void OnPlayError(int code, std::string text) { (void)code, (void)text; }
  virtual void OnMediaFile(std::wstring path) { (void)path; }

 protected:
  ~IMediaStreamingListener() = default;
};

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

using DisplayListenerList = ListenerList<IOvDisplayListener>;

// Appends unless the same pointer is already listed.
template <class Listener>
void AddUniqueListener(ListenerList<Listener>& list, Listener* listener) {
  auto current = list.Snapshot();
  if (std::find(current.begin(), current.end(), listener) == current.end()) list.Add(listener);
}

// Fan-outs of the session events, in list order on the calling thread.
inline void NotifyDisplayListenersError(const DisplayListenerList& list, int code, const std::string& text) {
  list.ForEach([&](IOvDisplayListener* l) { l->OnError(code, text); });
}
inline void NotifyDisplayListenersChange(const DisplayListenerList& list, int split, int position) {
  list.ForEach([&](IOvDisplayListener* l) { l->OnChange(split, position); });
}
inline void NotifyDisplayListenersSwitchDone(const DisplayListenerList& list, bool ok) {
  list.ForEach([&](IOvDisplayListener* l) { l->OnSwitchDisplayDone(ok); });
}
inline void NotifyDisplayListenersStreamingStarted(const DisplayListenerList& list) {
  list.ForEach([](IOvDisplayListener* l) { l->OnStreamingStarted(); });
}
inline void NotifyDisplayListenersResolutionChange(const DisplayListenerList& list, int width, int height) {
  list.ForEach([&](IOvDisplayListener* l) { l->OnResolutionChange(width, height); });
}
inline void NotifyDisplayListenersHighResolution(const DisplayListenerList& list, int width, int height) {
  list.ForEach([&](IOvDisplayListener* l) { l->OnHighResolution(width, height); });
}
inline void NotifyDisplayListenersConnected(const DisplayListenerList& list) {
  list.ForEach([](IOvDisplayListener* l) { l->OnConnected(); });
}
inline void NotifyDisplayListenersFullScreen(const DisplayListenerList& list) {
  list.ForEach([](IOvDisplayListener* l) { l->OnRequestFullScreen(); });
}
