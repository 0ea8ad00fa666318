// The host-control dialogs' delegate (messages named "HostControl" in any mix
// of case) and its listener, both ends of asking for the receiver's screen:
// as host it answers other senders' requests (at once from the user's
// choices, or after a dialog, one guest at a time in the order they asked);
// as guest it asks for this sender's own wish and starts it once allowed.
#include <strings.h>

#include <list>
#include <mutex>
#include <vector>

#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/pages/HostControlPage.h"
#include "brovix/Tovana/pages/PageDelegates.h"
#include "brovix/browser/resource_util.h"
#include "core/JsonRpcWords.h"
#include "core/Logger.h"
#include "core/string_util.h"
#include "receiver/RemoteControlApi.h"
#include "session/DisplayCoreApi.h"

namespace HostControl {
namespace {

// No-disturb denies every guest request. It is checked before allow-request, which grants a
// request with no dialog.
constexpr wchar_t kNoDisturb[] = L"TOVANA_PREFER.NO_DISTURB";
constexpr wchar_t kAllowRequest[] = L"TOVANA_PREFER.ALLOW_REQUEST";
// This holds the function this sender asked for, kept in the settings from the request to the
// host's answer; kNoFunction means none.
constexpr wchar_t kRequestedFunction[] = L"TOVANA_FLOW.REQFUNC";
constexpr wchar_t kAllowWeb[] = L"TOVANA_FLOW.ALLOW_WEB";
// When this is off, a request starts at once without asking the host.
constexpr wchar_t kJsonReceiver[] = L"TOVANA_FLOW.IS_JSONDEV";
// This is a one-shot flag: CheckAutoMirror clears it the first time it acts on it.
constexpr wchar_t kAutoMirror[] = L"TOVANA.AUTO_MIRROR";
constexpr char kNoFunction[] = "none";

// Only the exact text "1" counts as on.
bool IsOn(const wchar_t* key) { return tovana::PreferenceText(key) == "1"; }

// The start message for the main page: what to start and on which receiver,
// already allowed. Receiver texts go in as string literals.
std::string StartScript(const char* id, const ProjectorInfo& receiver) {
  // JsStringLiteral keeps a quote inside a receiver's name or type as part of its string in the
  // script.
  return std::string("app.sendMessage('main', [JSON.stringify({id: '") + id +
         "', ip: " + JsStringLiteral(IpToString(receiver.m_ip)) + ", ssid: " + JsStringLiteral(receiver.m_name) +
         ", deviceType: " + JsStringLiteral(receiver.m_type) + ", allowed: true})]);";
}

}  // namespace

// HostControl.js is loaded on every call and runs ahead of the call, so the dialog functions exist
// when the call runs. With no browser or no resource, nothing runs.
void RunDialogScript(CefRefPtr<CefBrowser> browser, const std::string& call) {
  if (!browser) return;
  std::string script;
  if (!client::LoadBinaryResource("HostControl.js", script)) {
    LOG_ERROR("HostControl.js is missing");
    return;
  }
  tovana::RunInMainFrame(browser, script + "\n" + call);
}

std::string GuestDialogCall(const char* function, const std::string& name, const std::string& ip) {
  return std::string(function) + "(" + JsStringLiteral(name) + ", " + JsStringLiteral(ip) + ");";
}

// ---- Host side ---------------------------------------------------------------

void TovanaMessageListener::Ask(const std::string& ip, bool fullScreen, int* answer) {
  if (IsOn(kNoDisturb)) {
    *answer = kStreamDeny;
    return;
  }
  if (IsOn(kAllowRequest)) {
    *answer = kStreamAllow;
    return;
  }
  // Nobody could see a dialog: the guest hears no at once instead of
  // waiting for an answer that never comes.
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  if (!browser) {
    LOG_WARN("No main window for the request of " + ip + ": denied");
    *answer = kStreamDeny;
    return;
  }
  *answer = kStreamWait;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The guest is queued and answered later through AnswerGuest; a dialog is shown only when none
    // is already up.
    pendingGuests_.push_back(GuestRequest{ip, fullScreen});
  }
  ShowNextGuestRequest(browser);
}

// Pops queued guests under the lock until one dialog is shown, so at most one guest is shown at a
// time. Example: with [a, b] queued and no dialog, a is shown and b waits. Without a browser,
// every queued guest is popped and then denied outside the lock.
void TovanaMessageListener::ShowNextGuestRequest(CefRefPtr<CefBrowser> browser) {
  std::vector<GuestRequest> refused;
  GuestRequest shown;
  bool show = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    while (!dialogShown_ && !pendingGuests_.empty()) {
      GuestRequest next = pendingGuests_.front();
      pendingGuests_.pop_front();
      if (!browser) {
        refused.push_back(next);
        continue;
      }
      dialogShown_ = true;
      currentGuestIp_ = next.ip;
      shown = next;
      show = true;
    }
  }
  // Without a window the queue is not left to jam: each waiting guest is
  // told no.
  for (const GuestRequest& guest : refused) {
    LOG_WARN("No main window for the request of " + guest.ip + ": denied");
    RemoteControlApi::SendAnswerRequestStream(kStreamDeny, guest.ip, guest.fullScreen);
  }
  if (!show) return;
  // The dialog names the guest by the text the remote-control engine keeps for its IP.
  const std::string name = RemoteControlApi::GetDescriptionValue(shown.ip);
  const char* dialog = "openGuestRequestDialog";
  // Host control V2 has separate dialogs for full-screen and normal requests.
  if (RemoteControlApi::IsHostControlV2())
    dialog = shown.fullScreen ? "openFullScreenGuestRequestDialogV2" : "openGuestRequestDialogV2";
  RunDialogScript(browser, GuestDialogCall(dialog, name, shown.ip));
  tovana::ShowMainWindow();
}

void TovanaMessageListener::AnswerGuest(CefRefPtr<CefBrowser> browser, int answer, bool fullScreen) {
  // The dialog is closed before the state is read, even when no guest is waiting any longer.
  RunDialogScript(browser, "closeGuestRequestDialog();");
  std::string ip;
  bool open = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    open = dialogShown_;
    ip = currentGuestIp_;
    dialogShown_ = false;
  }
  // A click in a dialog whose guest has already gone answers nobody.
  if (open) RemoteControlApi::SendAnswerRequestStream(answer, ip, fullScreen);
  // The next guest is looked up in a fresh main browser, which may differ from the one that sent
  // the click.
  ShowNextGuestRequest(tovana::GetMainBrowser());
}

void TovanaMessageListener::OnCancelRequestStream(std::string ip) {
  bool closeDialog = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // All queued requests of that guest are dropped; IPs are compared ignoring case.
    pendingGuests_.remove_if([&](const GuestRequest& guest) { return EqualsNoCase(guest.ip, ip); });
    if (dialogShown_ && EqualsNoCase(currentGuestIp_, ip)) {
      dialogShown_ = false;
      closeDialog = true;
    }
  }
  if (!closeDialog) return;
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  RunDialogScript(browser, "closeGuestRequestDialog();");
  ShowNextGuestRequest(browser);
}

// ---- Guest side --------------------------------------------------------------

void TovanaMessageListener::RequestStream(const std::string& method) {
  // Under V2, any method other than mirror or extension asks for the full screen.
  const bool fullScreenRequest =
      RemoteControlApi::IsHostControlV2() && !EqualsNoCase(method, "mirror") && !EqualsNoCase(method, "extension");
  tovana::SetPreferenceText(kRequestedFunction, method, false);
  // There is no asking when a transmitter is already connected and the screen is not wanted whole,
  // or when the receiver is not a JSON receiver; the request is then treated as allowed.
  const bool noAsking = (DisplayCoreApi::IsTransmitterConnected() && !fullScreenRequest) || !IsOn(kJsonReceiver);
  if (noAsking) {
    OnRequestStreamResult(StreamResult::kAllowed);
    return;
  }
  RemoteControlApi::SendRequestStream(fullScreenRequest);
}

// This handles the host's answer to this sender's request. Waiting shows the wait dialog, but only
// on a sender that is not host. Refused clears the pending full-screen state and the requested
// function. Allowed starts what was asked. Any other result is ignored.
void TovanaMessageListener::OnRequestStreamResult(StreamResult result) {
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  switch (result) {
    case StreamResult::kWaiting:
      if (!RemoteControlApi::IsHost() && browser) {
        RunDialogScript(browser, "openWaitHostDialog();");
        tovana::ShowMainWindow();
      }
      return;
    case StreamResult::kRefused: {
      std::lock_guard<std::mutex> lock(lock_);
      fullScreenPending_ = false;
    }
      tovana::SetPreferenceText(kRequestedFunction, kNoFunction, false);
      if (browser) {
        RunDialogScript(browser, "closeWaitHostDialog();");
        RunDialogScript(browser, "openDeniedRequestDialog();");
        tovana::ShowMainWindow();
      }
      return;
    case StreamResult::kAllowed:
      break;
    default:
      return;
  }
  RunDialogScript(browser, "closeWaitHostDialog();");
  bool releasesMediaPlay = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The swap reads and clears the full-screen flag in one locked step.
    std::swap(releasesMediaPlay, fullScreenPending_);
  }
  // A granted full-screen request resumes the media thread instead of starting the stored
  // function.
  if (releasesMediaPlay) {
    DisplayCoreApi::StartMediaThread();
    return;
  }
  const std::string function = tovana::PreferenceText(kRequestedFunction);
  // The allow-web flag is set to "1" only for a "weburl" request and to "0" for any other.
  tovana::SetPreferenceText(kAllowWeb, EqualsNoCase(function, "weburl") ? "1" : "0", false);
  StartAllowed(browser, function);
  // The function is cleared after it starts, so a later answer finds nothing to start.
  tovana::SetPreferenceText(kRequestedFunction, kNoFunction, false);
}

// "lumeno" resumes streaming, and "weburl" opens the streaming page and tells it to play. Four ids
// send a start message to the main page; any other function starts nothing.
void TovanaMessageListener::StartAllowed(CefRefPtr<CefBrowser> browser, const std::string& function) {
  if (EqualsNoCase(function, "lumeno")) {
    DisplayCoreApi::ResumeStreaming();
    return;
  }
  if (EqualsNoCase(function, "weburl")) {
    tovana::RunInMainFrame(browser, "window.location.href='http://tests/mediastreaming.html'");
    tovana::RunInMainFrame(browser, "app.sendMessage('mediastreaming', ['{\"id\": \"play\"}']);");
    return;
  }
  const char* id = nullptr;
  // The literal is used as the id, so "VIDEO" is sent as "video".
  for (const char* known : {"mirror", "extension", "video", "music"}) {
    if (EqualsNoCase(function, known)) id = known;
  }
  if (id == nullptr) return;
  // The start message names the receiver; with none current there is
  // nothing to start on.
  ProjectorSnapshot receiver = RemoteControlApi::GetCurrentProjector();
  if (!receiver) {
    LOG_WARN(std::string("No current receiver to start ") + id + " on");
    return;
  }
  tovana::RunInMainFrame(browser, StartScript(id, *receiver));
  // After a video or music start, auto-mirror may also follow.
  if (EqualsNoCase(function, "video") || EqualsNoCase(function, "music")) CheckAutoMirror(browser);
}

// The wait is given up on both ends: the host hears the cancel, and the stored function is
// cleared.
void TovanaMessageListener::CancelWait(CefRefPtr<CefBrowser> browser) {
  RunDialogScript(browser, "closeWaitHostDialog();");
  {
    std::lock_guard<std::mutex> lock(lock_);
    fullScreenPending_ = false;
  }
  RemoteControlApi::SendCancelRequestStream();
  tovana::SetPreferenceText(kRequestedFunction, kNoFunction, false);
}

void TovanaMessageListener::OnRequestFullScreen() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The flag is set before the request is sent, so the allowed answer finds it and resumes media
    // playback.
    fullScreenPending_ = true;
  }
  RemoteControlApi::SendRequestStream(true);
}

void TovanaMessageListener::CheckAutoMirror(CefRefPtr<CefBrowser> browser) {
  if (!IsOn(kAutoMirror)) return;
  // The flag is cleared before the checks below, so even a failed attempt does not repeat.
  tovana::SetPreferenceText(kAutoMirror, "0", false);
  std::string code = "app.sendMessage('HostControl', [JSON.stringify({id: 'RequestStream', method: 'mirror'})]);";
  // With a transmitter already connected, mirroring starts directly. Otherwise it goes through
  // RequestStream, which may ask the host.
  if (DisplayCoreApi::IsTransmitterConnected()) {
    ProjectorSnapshot receiver = RemoteControlApi::GetCurrentProjector();
    if (!receiver) {
      LOG_WARN("No current receiver to mirror to");
      return;
    }
    code = StartScript("mirror", *receiver);
  }
  tovana::RunInMainFrame(browser, code);
}

bool TovanaMessageListener::DialogShown() {
  std::lock_guard<std::mutex> lock(lock_);
  return dialogShown_;
}

// The returned IPs are in queue order, the order in which guests asked.
std::vector<std::string> TovanaMessageListener::PendingGuests() {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<std::string> ips;
  for (const GuestRequest& guest : pendingGuests_) ips.push_back(guest.ip);
  return ips;
}

// ---- The delegate --------------------------------------------------------------

ProcessMessageDelegate::ProcessMessageDelegate() {
  // The listener is registered with both engines here and removed from both in the destructor.
  RemoteControlApi::SetHostControlListener(&listener_);
  DisplayCoreApi::AddListener(&listener_);
  using Tree = boost::property_tree::ptree;
  // Builds a dialog-button handler that sends a fixed answer and full-screen flag and ignores the
  // request's fields.
  auto answer = [this](int code, bool fullScreen) {
    return [this, code, fullScreen](CefRefPtr<CefBrowser> browser, const Tree&) {
      listener_.AnswerGuest(browser, code, fullScreen);
      return true;
    };
  };
  handlers_["RequestStream"] = [this](CefRefPtr<CefBrowser>, const Tree& request) {
    listener_.RequestStream(request.get<std::string>("method"));
    return true;
  };
  handlers_["CheckAutoMirror"] = [this](CefRefPtr<CefBrowser> browser, const Tree&) {
    listener_.CheckAutoMirror(browser);
    return true;
  };
  // Each dialog button maps to one answer. "FullScreenGuest" sends kStreamFullscreen with the
  // full-screen flag off.
  handlers_["AllowGuest"] = answer(kStreamAllow, false);
  handlers_["DenyGuest"] = answer(kStreamDeny, false);
  handlers_["CancelWait"] = [this](CefRefPtr<CefBrowser> browser, const Tree&) {
    listener_.CancelWait(browser);
    return true;
  };
  handlers_["FullScreenGuest"] = answer(kStreamFullscreen, false);
  handlers_["AllowGuestFullScreen"] = answer(kStreamAllow, true);
  handlers_["DenyGuestFullScreen"] = answer(kStreamDeny, true);
}

// The engines keep no pointer into a delegate that is gone.
ProcessMessageDelegate::~ProcessMessageDelegate() {
  RemoteControlApi::UnsetHostControlListener(&listener_);
  DisplayCoreApi::RemoveListener(&listener_);
}

bool ProcessMessageDelegate::OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>, CefRefPtr<CefBrowser> browser,
                                                      CefProcessId, CefRefPtr<CefProcessMessage> message) {
  // Returns false only for messages of another name; any HostControl message is claimed, even one
  // whose text cannot be read or whose handler throws.
  if (strcasecmp(message->GetName().c_str(), "HostControl") != 0) return false;
  try {
    std::string text;
    if (!tovana::PageMessageText(message, &text)) return true;
    return CallHandler(browser, text, "HostControl");
  } catch (...) {
    return true;
  }
}

void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates) {
  delegates.insert(new ProcessMessageDelegate());
}

}  // namespace HostControl
