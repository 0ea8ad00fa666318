#pragma once
// The cloud web-app bridge: the cefQuery requests of the maker's cloud pages
// (the video channel service, the cloud's sign-in pages). A query is
// "<name>:<JSON object of parameters>" ("injectJS" alone needs none); the
// answer is the JSON text of the response object, or a failure with a code
// and a message, given once.
//
// Only frames of the configured cloud origin (Tovana.CloudOrigin) are
// answered; every other frame's query is declined. HTTP queries fetch only
// http and https URLs (redirects too), each on a thread of its own, with a
// time-out. The sign-in requests (the cloud's login and profile, the token
// store, the start of an OAuth sign-in) run one after another on the bridge's
// worker, never on the UI thread; their queries are answered when they are
// done. Every answer is given on the UI thread. Tokens go only to the cloud
// origin that asked for the sign-in, and are never logged (the log names the
// request only).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "HttpServer/IOAuthListener.h"
#include "brovix/Tovana/QueryWorker.h"
#include "cef/cef_browser.h"
#include "cef/cef_message_router.h"
#include "core/HttpCurl.h"
#include "core/ThreadGroup.h"

namespace client {

class IvraHandler : public CefMessageRouterBrowserSide::Handler, public IOAuthListener {
 public:
  // What the bridge reaches outside itself; the defaults are the program's.
  struct Services {
    // Starts sign-in number `kind` (0 Google, 1 YouTube, 2 Facebook) after
    // ending that helper's running flow; default: the session hub's helpers.
    std::function<void(IOAuthListener* listener, int kind, const std::string& request)> start_sign_in;
    // The sign-in helpers forget the listener, which is going; default: the
    // session hub's.
    std::function<void(IOAuthListener* listener)> stop_listening;
    // Opens a web page in the desktop browser.
    std::function<void(const std::string& url)> open_url;
    // The main window's browser (none while closing).
    std::function<CefRefPtr<CefBrowser>()> main_browser;
  };
  enum HttpAction { kGet = 0, kPost = 1, kHead = 2 };
  // The failure codes pages see.
  enum ErrorCode { kRequestFailed = -1, kBadRequest = -3 };
  // Whole-transfer limit of one HTTP query.
  static constexpr int kHttpTimeoutSeconds = 60;

  IvraHandler();
  explicit IvraHandler(Services services);
  // Ends the requests still running (they are not answered) and joins their
  // threads.
  ~IvraHandler() override;

  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t query_id, const std::string& request,
               bool persistent, CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override;

  // The outcome of a sign-in this bridge started (any thread; the reply is
  // acted on on the UI thread, unless the bridge has ended by then).
  void OnAuthCode(std::string) override {}
  void OnAuthError(std::string error) override;
  void OnAuthDone(std::string what) override;

  // The "headers" object of a reply: one member per header line (name and
  // value trimmed); lines without a colon are skipped.
  static boost::property_tree::ptree HeaderTree(const std::string& header_text);

 private:
  using Tree = boost::property_tree::ptree;
  using Callback = CefRefPtr<CefMessageRouterBrowserSide::Callback>;
  // One query as the handlers see it.
  struct Query {
    CefRefPtr<CefFrame> frame;
    std::string origin;  // the asking frame's origin
    int64_t id = 0;
    Callback callback;
    std::string name;  // the request's name
  };
  // A handler fills the response; false with "error" set is a failure, false
  // with "Later" set means the answer comes later.
  using Request = bool (IvraHandler::*)(const Query& query, const Tree& params, Tree& response);
  // A request's work on the worker, as a handler's: fills the response, true
  // for success.
  using Work = std::function<bool(Tree& response)>;
  struct HttpRequest {
    std::string url, body;
    bool isRedirect = false;
    std::map<std::string, std::string> headers;
  };

  bool HttpGet(const Query& q, const Tree& p, Tree& r) { return StartHttp(q, p, r, kGet); }
  bool HttpPost(const Query& q, const Tree& p, Tree& r) { return StartHttp(q, p, r, kPost); }
  bool HttpHead(const Query& q, const Tree& p, Tree& r) { return StartHttp(q, p, r, kHead); }
  bool StartHttp(const Query& query, const Tree& params, Tree& response, HttpAction action);
  static void HttpThread(HttpRequest request, HttpAction action, Callback callback, tovana::QueryWorker* worker);
  bool GetConnectedDevice(const Query& query, const Tree& params, Tree& response);
  bool GetAppInfo(const Query& query, const Tree& params, Tree& response);
  bool OnUserSignIn(const Query& query, const Tree& params, Tree& response);
  bool OnUserSignOut(const Query& query, const Tree& params, Tree& response);
  bool ConnectToService(const Query& query, const Tree& params, Tree& response);
  bool ShowAppSettings(const Query& query, const Tree& params, Tree& response);
  bool OnUserClickAd(const Query& query, const Tree& params, Tree& response);
  bool SsoSignIn(const Query& query, const Tree& params, Tree& response);
  bool SsoSignOut(const Query& query, const Tree& params, Tree& response);
  bool SsoGoogleTokens(const Query& query, const Tree& params, Tree& response);

  // Stores the token of the tree ("ugcToken", else "token") and fetches the
  // user's profile (on the worker); false when the tree has neither.
  static bool HasToken(const Tree& tree);
  bool StoreToken(const Tree& tree);
  // Answers the query with `work`'s outcome once the worker has done it; on
  // success `then` runs first, on the UI thread.
  bool Later(const Query& query, Tree& response, Work work, std::function<void()> then = nullptr);
  static void Answer(const Callback& callback, const std::string& name, bool ok, const Tree& response);
  void StartSignIn(const Query& query, Tree& response, int kind, const std::string& request);
  void LoadInMainFrame(const std::string& url);
  static bool Fail(Tree& response, const std::string& description);

  const Services services_;
  const std::map<std::string, Request> requests_;
  std::mutex mutex_;            // guards the member below
  std::string sign_in_origin_;  // the cloud origin that asked for the latest sign-in
  tovana::QueryWorker worker_;  // the sign-in requests; its cancel ends the HTTP queries too
  ThreadGroup http_;            // the HTTP queries' threads
};

// Has every client handler's router take a cloud bridge of its own.
void ServeCloudBridge();

}  // namespace client
