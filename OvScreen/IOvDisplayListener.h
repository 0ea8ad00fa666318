#pragma once
// The session events the pages receive (IOvDisplayListener). The screen-share
// transmitter raises some of them itself, so they are declared here, below
// the session hub that relays them. Lists are ListenerLists: walked as copies
// on the reporting thread, with no lock held while a listener runs.
#include <string>

#include "core/ListenerList.h"

// The codes of IOvDisplayListener::OnError. The pages' handlers act on them
// by value, so the numbers stay as they are.
enum SessionError : int {
  kSessionLinkLost = 0,      // heartbeat failed (legacy link or screen-share link)
  kSessionRefused = 1,       // connect failed, request denied, or the receiver stopped the stream
  kSessionDisconnected = 2,  // the receiver disconnected or the link's socket failed
  kSessionSendFailed = 3,    // the transmitter gave up sending
  kSessionSwitchDisplayFailed = 6,
  kSessionH264Refused = 7,
  kSessionCaptureFailed = 8,
};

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

using DisplayListenerList = ListenerList<IOvDisplayListener>;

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
