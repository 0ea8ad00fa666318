#pragma once
// Sign-in in the desktop browser: Google sign-in (the OAuth 2.0
// authorization-code flow for installed programs, with PKCE S256 and a
// random "state") and the cloud's YouTube and Facebook channel connection.
//
// Each flow starts a redirect server of its own on 127.0.0.1 (a system-chosen
// port), opens the provider's page through the URL opener and waits for the
// browser to come back. The first valid redirect ends the flow: its result
// goes to the listeners and the server is closed; so is a server that heard
// nothing for the time-out. A redirect whose "state" is not the one sent
// exchanges nothing. The code exchange runs on the flow's own thread, never
// on the server's, so the server can be closed when it is done. A flow ended
// from outside (a restart, the helper's end) tells nothing, and its code
// exchange, if one is under way, is ended at once.
//
// Listeners hear OnAuthError (a text saying why), OnAuthDone (the token
// reply's JSON text, or "refreshPage" after a channel connection) from the
// flow's thread; nothing of a token is ever logged.
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpServer/IOAuthListener.h"
#include "session/SignInHelper.h"

namespace http {
namespace server {
class server;
}  // namespace server
}  // namespace http

class OAuthHelper : public ISignInHelper, public IOAuthListener {
 public:
  enum Kind { kGoogle = 0, kYouTube = 1, kFacebook = 2 };
  // Opens a URL for the user; by default the desktop's handler of its scheme.
  using UrlOpener = std::function<void(const std::string& url)>;
  static constexpr std::chrono::seconds kDefaultRedirectTimeout{300};

  explicit OAuthHelper(UrlOpener opener = OpenWithDesktop,
                       std::chrono::milliseconds redirect_timeout = kDefaultRedirectTimeout);
  ~OAuthHelper() override;
  OAuthHelper(const OAuthHelper&) = delete;
  OAuthHelper& operator=(const OAuthHelper&) = delete;

  // Adds the listener (once), starts a fresh redirect server and opens the
  // provider's page. Kinds other than the three start nothing.
  void StartSignIn(IOAuthListener* listener, int kind, const std::string& request) override;
  void StartRedirectServer(bool start) override { RestartRedirectServer(start); }
  void RemoveListener(IOAuthListener* listener) override;
  // Ends the running flow (its server closed, its thread joined); with
  // `start`, starts a new server. False when the new server cannot listen.
  bool RestartRedirectServer(bool start);
  void StopRedirectServer() { RestartRedirectServer(false); }

  // The running redirect server's port, 0 when none listens.
  int RedirectPort() const;

  // Standard Base64 (padded) of the SHA-256 digest of the bytes; "" on failure.
  static std::string base64SHA256(const std::string& text);
  // In place: "+" to "-", "/" to "_", every "=" removed.
  static void ToBase64Url(std::string& text);
  // The S256 challenge of a verifier: unpadded base64url of its SHA-256.
  static std::string CodeChallenge(const std::string& verifier);

  // Reports of the redirect server (its io thread).
  void OnAuthCode(std::string code) override;
  void OnAuthError(std::string error) override;
  void OnAuthDone(std::string what) override;

  static void OpenWithDesktop(const std::string& url);
  // The session hub's three helpers (Google, YouTube, Facebook), each opening
  // pages in the desktop browser.
  static std::array<std::unique_ptr<ISignInHelper>, 3> MakeHubHelpers();

 private:
  struct Flow;
  // The flow's thread: waits for the redirect or the time-out, exchanges a
  // code, tells the listeners, closes the server.
  void RunFlow(std::shared_ptr<Flow> flow);
  // A flow of the kind with its server listening (not yet serving); null
  // when no server can listen.
  std::shared_ptr<Flow> NewFlow(int kind);
  // Serves the flow's server and starts the flow's thread.
  void Launch(const std::shared_ptr<Flow>& flow);
  void ExchangeCode(Flow& flow, const std::string& code);
  bool StartChannel(Flow& flow, int kind, const std::string& request, std::string* url);
  // A redirect's report (a Flow outcome): the first one that fits the
  // running flow ends it.
  void Report(int outcome, std::string value);
  void TellError(const std::string& text);
  void TellDone(const std::string& text);
  // Calls `tell` for each listener still added when its turn comes.
  void Tell(const std::function<void(IOAuthListener*)>& tell);
  // Ends the current flow; returns it so that the caller joins it unlocked.
  std::shared_ptr<Flow> TakeFlow();
  // Joins the threads of the flows ended so far, but the calling thread's.
  void JoinEndedFlows();

  const UrlOpener opener_;
  const std::chrono::milliseconds redirect_timeout_;
  mutable std::mutex mutex_;  // guards everything below and every Flow's result fields
  std::condition_variable wake_;
  std::shared_ptr<Flow> flow_;
  // Ended flows whose threads are not joined yet.
  std::vector<std::shared_ptr<Flow>> ended_;
  std::vector<IOAuthListener*> listeners_;
  // Held while listeners are told, so a removal waits for a call under way
  // on another thread; recursive, as a listener may be removed, or a sign-in
  // started, from within its own call.
  std::recursive_mutex telling_;
};
