#pragma once
// The program's side of the pages' window.cefQuery: each query goes to the
// handlers in order until one takes it; the handler answers through its
// callback, once (or, for a persistent query, until it fails or is
// cancelled), from any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cef/cef_browser.h"

struct CefMessageRouterConfig {
  std::string js_query_function = "cefQuery";
  std::string js_cancel_function = "cefQueryCancel";
};

class CefMessageRouterBrowserSide : public CefBaseRefCounted {
 public:
  class Callback : public CefBaseRefCounted {
   public:
    virtual void Success(const std::string& response) = 0;
    virtual void Failure(int error_code, const std::string& error_message) = 0;
  };

  class Handler {
   public:
    virtual ~Handler() = default;
    virtual bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t query_id,
                         const std::string& request, bool persistent, CefRefPtr<Callback> callback) = 0;
    virtual void OnQueryCanceled(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                 int64_t /*query_id*/) {}
  };

  static CefRefPtr<CefMessageRouterBrowserSide> Create(const CefMessageRouterConfig& config);

  // The router does not own its handlers.
  bool AddHandler(Handler* handler, bool first);
  bool RemoveHandler(Handler* handler);
  // Cancels the browser's pending queries (all browsers for null).
  void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler);
  // Takes the router's own messages; false for any other message.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message);
  // The browser's pending queries end: it closes, navigates or lost its
  // web process.
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) { CancelPending(browser, nullptr); }
  void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> /*frame*/) { CancelPending(browser, nullptr); }
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) { CancelPending(browser, nullptr); }

 private:
  class QueryCallback;
  struct Pending {
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefFrame> frame;
    Handler* handler;
    CefRefPtr<Callback> callback;  // a QueryCallback
    int query_id = 0;
  };
  explicit CefMessageRouterBrowserSide(const CefMessageRouterConfig& config) : config_(config) {}
  void Finished(int browser_id, int query_id);

  CefMessageRouterConfig config_;
  std::vector<Handler*> handlers_;
  std::mutex mutex_;                                // guards pending_
  std::map<std::pair<int, int>, Pending> pending_;  // (browser id, query id)
};
