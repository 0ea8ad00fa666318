/*
 * Runs one sign-in at a time through a loopback redirect server and tells the registered listeners
 * how it ended. StartSignIn registers the listener, ends any earlier flow, builds the sign-in URL,
 * launches a new flow and opens the URL. That URL is either a Google PKCE request with a state or
 * a channel connect URL taken from the page's JSON. The redirect handler reports back through
 * OnAuthCode, OnAuthError or OnAuthDone; Report records the outcome under mutex_ and wakes the
 * flow's own thread (RunFlow), which exchanges the code or tells the listeners and then stops the
 * server. Ended flows are parked in ended_ and joined at the next restart or at the helper's end.
 */
#include "brovix/Tovana/cloud/OAuthHelper.h"

#include <algorithm>
#include <array>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <map>
#include <sstream>

#include "HttpServer/server.h"
#include "brovix/Tovana/UrlProvider.h"
#include "brovix/Tovana/cloud/JsonText.h"
#include "core/HttpCurl.h"
#include "core/Logger.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "platform/crypto.h"
#include "platform/url_opener.h"

namespace {

// Indexed by the flow's kind; the first entry of the next two tables is empty because a Google
// flow has no channel connect path and parses no page JSON.
constexpr const char* kRoutes[] = {"/oauth", "/youtube", "/facebook"};
constexpr const char* kConnectPaths[] = {"", "/oauth/connect_channel_google", "/oauth/connect_channel_facebook"};
constexpr const char* kParseFailures[] = {"", "Youtube OAuth JSON parse failed", "Facebook OAuth JSON parse failed"};
// Random characters behind the verifier and the state: 32 of 62 letters and
// digits, about 190 bits each.
constexpr size_t kRandomLength = 32;

// Preferences hold wide strings; URLs and form bodies are built in UTF-8.
std::string Setting(const wchar_t* key) { return WideToUtf8(Preferences::GetInstance()->Get(key)); }

std::string Escape(const std::string& text) {
  std::string escaped;
  HttpCurl::UrlEscape(&escaped, text);
  return escaped;
}

// A plain prefix test, so any other scheme fails and the desktop never opens it.
bool IsWebUrl(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

}  // namespace

// One redirect server and what came back to it. The result fields are
// guarded by the helper's lock; the rest is fixed before the thread starts.
struct OAuthHelper::Flow {
  // kNone stays when nothing valid came before the wait ended.
  enum Outcome { kNone, kCode, kError, kDone };
  int kind = -1;
  std::shared_ptr<http::server::server> server;
  std::string redirect_uri;
  std::string verifier;
  std::thread thread;
  bool ended = false;      // a valid redirect came, or the flow was ended
  bool cancelled = false;  // ended from outside: nothing is told
  int outcome = kNone;
  std::string value;
  // Ends the code exchange when the flow is ended from outside.
  HttpCancel exchange;
};

OAuthHelper::OAuthHelper(UrlOpener opener, std::chrono::milliseconds redirect_timeout)
    : opener_(std::move(opener)), redirect_timeout_(redirect_timeout) {}

// Ends the running flow without telling anyone and joins the ended flows' threads before the
// members go.
OAuthHelper::~OAuthHelper() { RestartRedirectServer(false); }

void OAuthHelper::OpenWithDesktop(const std::string& url) {
  std::string error;
  // The URL carries the flow's state and, for a channel, the user's token.
  if (!platform::OpenInWebBrowser(url, &error)) LOG_WARN("no desktop browser opened the sign-in page: " << error);
}

// Three separate helpers, each with its own flow, so starting one kind never ends another kind's
// flow.
std::array<std::unique_ptr<ISignInHelper>, 3> OAuthHelper::MakeHubHelpers() {
  return {std::make_unique<OAuthHelper>(), std::make_unique<OAuthHelper>(), std::make_unique<OAuthHelper>()};
}

// Returns an empty string when hashing fails, and the challenge built from it is then empty too.
std::string OAuthHelper::base64SHA256(const std::string& text) {
  std::array<unsigned char, 32> digest{};
  if (platform::Sha256Checked(text.data(), text.size(), &digest) != platform::DigestStatus::kOk) {
    LOG_ERROR("SHA-256 failed");
    return std::string();
  }
  return Base64Encode(std::vector<unsigned char>(digest.begin(), digest.end()));
}

// Turns standard base64 into unpadded base64url, e.g. "ab+/c==" becomes "ab-_c".
void OAuthHelper::ToBase64Url(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '=') continue;
    out.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
  }
  text.swap(out);
}

// PKCE S256: the unpadded base64url of the verifier's SHA-256; 32 digest bytes give 43 characters.
std::string OAuthHelper::CodeChallenge(const std::string& verifier) {
  std::string challenge = base64SHA256(verifier);
  ToBase64Url(challenge);
  return challenge;
}

// 0 when there is no flow, once the flow has ended, or once RunFlow has taken its server.
int OAuthHelper::RedirectPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flow_ && !flow_->ended && flow_->server ? flow_->server->port_number() : 0;
}

// A flow not yet ended is marked cancelled so RunFlow tells nothing. One that already ended by a
// report keeps its outcome and is still told. The notify wakes its thread at once rather than at
// the time-out.
std::shared_ptr<OAuthHelper::Flow> OAuthHelper::TakeFlow() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Flow> flow = std::move(flow_);
  if (flow) {
    if (!flow->ended) {
      flow->ended = true;
      flow->cancelled = true;
    }
    // An exchange under way ends too (a token server that never answers
    // would hold the restart, and the program's end, for its time-out);
    // nothing of it is told.
    flow->exchange.Cancel();
  }
  wake_.notify_all();
  return flow;
}

// With start false this only ends and joins. With start true it also launches a kind -1 flow:
// Report ignores every outcome for it, and RunFlow reports no time-out for it.
bool OAuthHelper::RestartRedirectServer(bool start) {
  if (std::shared_ptr<Flow> old = TakeFlow()) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_.push_back(std::move(old));
  }
  // Joined outside the lock, since each flow's thread must take the lock to finish.
  JoinEndedFlows();
  if (!start) return true;
  std::shared_ptr<Flow> flow = NewFlow(-1);  // listens, takes nothing, closes at the time-out
  if (!flow) return false;
  Launch(flow);
  return true;
}

// Swaps the list out under the lock, then joins without holding it.
void OAuthHelper::JoinEndedFlows() {
  std::vector<std::shared_ptr<Flow>> ended, own;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended.swap(ended_);
  }
  // A flow whose thread is this thread goes back into ended_ instead of being joined.
  for (std::shared_ptr<Flow>& flow : ended) {
    // A listener may end its own flow from the flow's thread, which cannot
    // join itself: a later restart, or the helper's end, joins it.
    if (flow->thread.get_id() == std::this_thread::get_id())
      own.push_back(std::move(flow));
    else if (flow->thread.joinable())
      flow->thread.join();
  }
  if (own.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ended_.insert(ended_.end(), own.begin(), own.end());
}

std::shared_ptr<OAuthHelper::Flow> OAuthHelper::NewFlow(int kind) {
  auto flow = std::make_shared<Flow>();
  flow->kind = kind;
  try {
    flow->server = std::make_shared<http::server::server>("127.0.0.1", "", "/oauth", 0);
  } catch (const std::exception& e) {
    LOG_WARN("the sign-in redirect server cannot listen: " << e.what());
    return nullptr;
  }
  // A kind out of range, such as the -1 flow, gets no redirect URI.
  if (kind >= kGoogle && kind <= kFacebook)
    flow->redirect_uri = "http://127.0.0.1:" + flow->server->port_text() + kRoutes[kind];
  return flow;
}

// The listener is added and the server started before flow_ is published under the lock, so Report
// only ever sees a running flow.
void OAuthHelper::Launch(const std::shared_ptr<Flow>& flow) {
  flow->server->plain_handler().add_auth_listener(this);
  flow->server->start();
  std::lock_guard<std::mutex> lock(mutex_);
  flow_ = flow;
  flow->thread = std::thread(&OAuthHelper::RunFlow, this, flow);
}

// The listener is registered even for an out-of-range kind, and only once however often it asks.
void OAuthHelper::StartSignIn(IOAuthListener* listener, int kind, const std::string& request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
      listeners_.push_back(listener);
  }
  if (kind < kGoogle || kind > kFacebook) return;
  // Ends any earlier flow first, untold, so each helper has at most one redirect server listening.
  RestartRedirectServer(false);
  std::shared_ptr<Flow> flow = NewFlow(kind);
  if (!flow) {
    TellError("Sign-in redirect server failed");
    return;
  }
  std::string url;
  if (kind == kGoogle) {
    // 32 random characters make 44 base64 characters with one '='; with the '=' removed, the
    // verifier has 43, the PKCE minimum.
    char verifier_source[kRandomLength], state[kRandomLength];
    if (!GenerateSecretString(verifier_source, kRandomLength) || !GenerateSecretString(state, kRandomLength)) {
      TellError("No random source for the sign-in");
      return;
    }
    flow->verifier = Base64Encode(std::vector<unsigned char>(verifier_source, verifier_source + kRandomLength));
    ToBase64Url(flow->verifier);
    // The state goes into the URL unescaped and is handed to the redirect handler.
    const std::string state_text(state, kRandomLength);
    flow->server->plain_handler().set_auth_state(state_text);
    url = Setting(kGoogleAuthEndpointSetting) + "?client_id=" + Escape(Setting(kGoogleClientIdSetting)) +
          "&scope=openid%20profile%20email&response_type=code&redirect_uri=" + Escape(flow->redirect_uri) +
          "&code_challenge_method=S256&code_challenge=" + CodeChallenge(flow->verifier) + "&state=" + state_text;
  } else if (!StartChannel(*flow, kind, request, &url)) {
    // StartChannel has already told the error.
    return;
  }
  // Launched before the page opens so the redirect server is listening when the browser returns.
  Launch(flow);
  if (opener_) opener_(url);
}

// Parameters are appended with '&', so the connect URL must already carry a query. The redirect
// URI is escaped inside the state, and then the whole state is escaped again.
bool OAuthHelper::StartChannel(Flow& flow, int kind, const std::string& request, std::string* url) {
  boost::property_tree::ptree tree;
  if (!tovana::ParseJsonText(request, &tree)) {
    TellError(kParseFailures[kind]);
    return false;
  }
  const std::string base = tree.get<std::string>("baseUrl", "");
  const std::string connect = tree.get<std::string>("serviceConnectUrl", "");
  const std::string token = tree.get<std::string>("accessToken", "");
  // The page names the page the desktop opens: only a web page.
  if (!IsWebUrl(connect)) {
    TellError("Bad service URL");
    return false;
  }
  const std::string callback = Escape(base + kConnectPaths[kind]);
  const std::string state = Escape("callback_url=" + Escape(flow.redirect_uri) + "&app=ovchannel&user_token=" + token);
  *url = connect + "&redirect_uri=" + callback + "&state=" + state;
  return true;
}

void OAuthHelper::OnAuthCode(std::string code) { Report(Flow::Outcome::kCode, std::move(code)); }
void OAuthHelper::OnAuthError(std::string error) { Report(Flow::Outcome::kError, std::move(error)); }
void OAuthHelper::OnAuthDone(std::string what) { Report(Flow::Outcome::kDone, std::move(what)); }

// Taken under the lock, and dropped when there is no flow or the flow has ended, so only the first
// fitting report counts.
void OAuthHelper::Report(int outcome, std::string value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!flow_ || flow_->ended) return;
  // A Google flow takes a code or an error from its "/oauth" page, a channel
  // connection only the word of its own page.
  const bool google = flow_->kind == kGoogle;
  const bool channel = flow_->kind == kYouTube || flow_->kind == kFacebook;
  // "Done" is taken only by a channel flow, and a code or an error only by a Google flow; the -1
  // flow takes nothing.
  if (outcome == Flow::Outcome::kDone ? !channel : !google) return;
  flow_->ended = true;
  flow_->outcome = outcome;
  flow_->value = std::move(value);
  wake_.notify_all();
}

// Waits up to redirect_timeout_, then marks the flow ended so later reports are dropped. It copies
// the outcome under the lock and tells outside it, since listeners may call back into the helper.
void OAuthHelper::RunFlow(std::shared_ptr<Flow> flow) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, redirect_timeout_, [&] { return flow->ended; });
  const bool timed_out = !flow->ended;
  flow->ended = true;
  const bool cancelled = flow->cancelled;
  const int outcome = flow->outcome;
  const std::string value = flow->value;
  lock.unlock();

  if (!cancelled) {
    switch (outcome) {
      case Flow::Outcome::kCode:
        ExchangeCode(*flow, value);
        break;
      case Flow::Outcome::kError:
        TellError(value);
        break;
      case Flow::Outcome::kDone:
        TellDone(value);
        break;
      case Flow::Outcome::kNone:
        // Only a real time-out of a sign-in flow is told; the -1 flow closes silently.
        if (timed_out && flow->kind >= 0) TellError("Sign-in timed out");
        break;
    }
  }
  // The server stops and closes here, never on its own thread (stopping
  // joins it); its listening socket goes with it.
  flow->server->stop();
  // The server is swapped out under the lock so RedirectPort never reads it while it is released;
  // it is destroyed outside the lock when this local goes.
  std::shared_ptr<http::server::server> server;
  {
    std::lock_guard<std::mutex> relock(mutex_);
    server.swap(flow->server);
  }
}

// Runs on the flow's thread. TakeFlow can cut the exchange short through flow.exchange, and then
// nothing is told.
void OAuthHelper::ExchangeCode(Flow& flow, const std::string& code) {
  const std::string body = "code=" + UrlEncode(code) + "&client_id=" + UrlEncode(Setting(kGoogleClientIdSetting)) +
                           "&client_secret=" + UrlEncode(Setting(kGoogleClientSecretSetting)) +
                           "&redirect_uri=" + UrlEncode(flow.redirect_uri) +
                           "&grant_type=authorization_code&code_verifier=" + UrlEncode(flow.verifier);
  const std::map<std::string, std::string> headers = {
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Accept", "application/json"},
  };
  std::string reply, reply_headers;
  HttpCurl::HttpPost(&body, &reply, &reply_headers, 0, Setting(kGoogleTokenEndpointSetting), headers, ServerTls(),
                     &flow.exchange);
  if (flow.exchange.cancelled()) return;
  boost::property_tree::ptree tree;
  if (!tovana::ParseJsonText(reply, &tree)) {
    TellError("OAuth JSON parse failed");
  } else if (const auto error = tree.get_child_optional("error")) {
    TellError(error->data());
  } else if (tree.find("access_token") != tree.not_found()) {
    TellDone(reply);
  } else {
    TellError("Invalid result");
  }
}

void OAuthHelper::TellError(const std::string& text) {
  Tell([&](IOAuthListener* listener) { listener->OnAuthError(text); });
}

void OAuthHelper::TellDone(const std::string& text) {
  Tell([&](IOAuthListener* listener) { listener->OnAuthDone(text); });
}

// telling_ is held for the whole call so RemoveListener can wait for it. It is recursive, so a
// listener that calls back into the helper and causes another tell on this thread does not
// deadlock.
void OAuthHelper::Tell(const std::function<void(IOAuthListener*)>& tell) {
  std::lock_guard<std::recursive_mutex> telling(telling_);
  std::vector<IOAuthListener*> listeners;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners = listeners_;
  }
  // Each listener is checked again just before its call, so one removed in the meantime is
  // skipped.
  for (IOAuthListener* listener : listeners) {
    bool added;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      added = std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
    }
    if (added) tell(listener);
  }
}

// Erases the listener, then takes telling_ to wait out a Tell running on another thread.
void OAuthHelper::RemoveListener(IOAuthListener* listener) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
  }
  // A call to it under way on another thread ends before this returns.
  std::lock_guard<std::recursive_mutex> wait(telling_);
}
