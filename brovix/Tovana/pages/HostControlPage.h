#pragma once
// The host-control side of the pages: the listener that answers other
// senders' stream requests as host and follows this sender's own request as
// guest, and the delegate of the "HostControl" page messages that holds it.
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "OvScreen/IOvDisplayListener.h"
#include "brovix/Tovana/pages/PageDelegates.h"
#include "receiver/RemoteControlListeners.h"

namespace HostControl {

// A guest's request waiting for its dialog.
struct GuestRequest {
  std::string ip;  // the guest's IPv4 address text as the receiver sent it
  bool fullScreen = false;
};

// Runs the program's dialogs (HostControl.js) followed by one call, such as
// "openDeniedRequestDialog();", in the browser's main frame, whatever page
// it shows.
void RunDialogScript(CefRefPtr<CefBrowser> browser, const std::string& call);

// The call of a guest-request dialog of HostControl.js: the guest's name and
// address go in as string literals.
std::string GuestDialogCall(const char* function, const std::string& name, const std::string& ip);

// Raised by the control engine's network-loop thread, the session hub's
// threads and the page's handlers on the UI thread; one lock guards the
// queue and the flags, and no script runs under it.
class TovanaMessageListener : public IHostControlListener, public IOvDisplayListener {
 public:
  // Host side: a guest asks. "1" in TOVANA_PREFER.NO_DISTURB denies, else
  // "1" in TOVANA_PREFER.ALLOW_REQUEST allows; otherwise the guest waits in
  // the queue for its dialog (denied at once when no main window is there).
  void OnAskRequestStream(std::string ip, int* answer) override { Ask(ip, false, answer); }
  void OnAskRequestStreamFullscreen(std::string ip, int* answer) override { Ask(ip, true, answer); }
  // A guest withdraws: dropped from the queue, its open dialog closed.
  void OnCancelRequestStream(std::string ip) override;
  // Guest side: the receiver's answer to this sender's request.
  void OnRequestStreamResult(StreamResult result) override;
  // Media play needs the whole screen: ask for it.
  void OnRequestFullScreen() override;

  // The user's answer in the open guest dialog (an answer code of
  // kStreamAnswers); the next queued guest is shown.
  void AnswerGuest(CefRefPtr<CefBrowser> browser, int answer, bool fullScreen);
  // Guest side: ask to start `method` ("mirror", "extension", "weburl",
  // "video", "music", "lumeno"), or start it at once when no asking is
  // needed.
  void RequestStream(const std::string& method);
  void CancelWait(CefRefPtr<CefBrowser> browser);
  // Mirrors (or asks to) once when TOVANA.AUTO_MIRROR is "1", and clears it.
  void CheckAutoMirror(CefRefPtr<CefBrowser> browser);

  bool DialogShown();
  std::vector<std::string> PendingGuests();

 private:
  void Ask(const std::string& ip, bool fullScreen, int* answer);
  void ShowNextGuestRequest(CefRefPtr<CefBrowser> browser);
  void StartAllowed(CefRefPtr<CefBrowser> browser, const std::string& function);

  std::mutex lock_;
  bool dialogShown_ = false;
  bool fullScreenPending_ = false;
  std::string currentGuestIp_;
  std::list<GuestRequest> pendingGuests_;
};

// Registers its listener as the control engine's host-control listener and
// with the session hub, and takes both back when it goes.
class ProcessMessageDelegate : public tovana::PageDelegate {
 public:
  ProcessMessageDelegate();
  ~ProcessMessageDelegate() override;
  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler> handler, CefRefPtr<CefBrowser> browser,
                                CefProcessId source_process, CefRefPtr<CefProcessMessage> message) override;
  TovanaMessageListener& listener() { return listener_; }

 private:
  TovanaMessageListener listener_;
};

}  // namespace HostControl
