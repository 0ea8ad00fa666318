/*
 * Carries page queries from the renderer to the registered handlers and carries their answers back
 * to the frame. OnProcessMessageReceived records each query in pending_, keyed by browser id and
 * query id, and offers it to the handlers in order, each time with the same QueryCallback. The
 * callback sends reply messages to the frame, and on its last reply it calls Finished to drop the
 * pending entry. Cancel messages and CancelPending remove entries and Detach their callbacks
 * before telling the handler. mutex_ guards pending_ and is released before any handler is called
 * or any reply is sent.
 */
#include "cef/cef_message_router.h"

#include <algorithm>

#include "cef/bridge_protocol.h"

// One answer channel per query; once done_ is set, nothing more reaches the page.
class CefMessageRouterBrowserSide::QueryCallback : public CefMessageRouterBrowserSide::Callback {
 public:
  QueryCallback(CefRefPtr<CefMessageRouterBrowserSide> router, CefRefPtr<CefFrame> frame, int browser_id, int query_id,
                bool persistent)
      : router_(router), frame_(frame), browser_id_(browser_id), query_id_(query_id), persistent_(persistent) {}

  // A persistent query stays open after a success, so Success may be called again; any other query
  // ends with its first success.
  void Success(const std::string& response) override { Send(true, 0, response, !persistent_); }
  // A failure always ends the query, persistent or not.
  void Failure(int error_code, const std::string& error_message) override {
    Send(false, error_code, error_message, true);
  }
  // The query ended without an answer (cancelled or its browser closed).
  void Detach() {
    // Setting done_ makes every later Success or Failure return without sending. Dropping router_
    // ends the callback's hold on the router that holds it in pending_.
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    router_ = nullptr;
  }

 private:
  // The lock only decides whether to send. On the last reply the router is taken out, so Finished
  // runs once even if two threads answer at the same moment.
  void Send(bool success, int code, const std::string& text, bool last) {
    CefRefPtr<CefMessageRouterBrowserSide> router;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (done_) return;
      if (last) {
        done_ = true;
        router = router_;
        router_ = nullptr;
      }
    }
    // The reply lists query id, success flag, error code (0 on success) and the text, in that
    // order.
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(cef_bridge::kReplyMessage);
    CefRefPtr<CefListValue> args = reply->GetArgumentList();
    args->SetInt(0, query_id_);
    args->SetBool(1, success);
    args->SetInt(2, code);
    args->SetString(3, text);
    frame_->SendProcessMessage(PID_RENDERER, reply);
    // Runs after the reply is sent and outside the callback's lock, because Finished takes the
    // router's own mutex_.
    if (router) router->Finished(browser_id_, query_id_);
  }

  std::mutex mutex_;
  CefRefPtr<CefMessageRouterBrowserSide> router_;
  CefRefPtr<CefFrame> frame_;
  const int browser_id_, query_id_;
  const bool persistent_;
  bool done_ = false;
};

CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(const CefMessageRouterConfig& config) {
  return new CefMessageRouterBrowserSide(config);
}

bool CefMessageRouterBrowserSide::AddHandler(Handler* handler, bool first) {
  // A null handler or one already added is refused, so each handler is asked at most once per
  // query.
  if (!handler || std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end()) return false;
  if (first)
    handlers_.insert(handlers_.begin(), handler);
  else
    handlers_.push_back(handler);
  return true;
}

bool CefMessageRouterBrowserSide::RemoveHandler(Handler* handler) {
  auto it = std::find(handlers_.begin(), handlers_.end(), handler);
  if (it == handlers_.end()) return false;
  handlers_.erase(it);
  // Every query this handler still holds, in any browser, is cancelled, so it hears
  // OnQueryCanceled for each.
  CancelPending(nullptr, handler);
  return true;
}

void CefMessageRouterBrowserSide::Finished(int browser_id, int query_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.erase({browser_id, query_id});
}

// A null browser matches every browser and a null handler matches every handler; both null cancels
// all pending queries.
void CefMessageRouterBrowserSide::CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) {
  std::vector<Pending> cancelled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      const bool match =
          (!browser || it->first.first == browser->GetIdentifier()) && (!handler || it->second.handler == handler);
      if (match) {
        cancelled.push_back(it->second);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Handlers are told after the lock is released, so they may call back into the router (mutex_ is
  // not recursive).
  for (Pending& p : cancelled) {
    // pending_ only ever holds QueryCallbacks, made in OnProcessMessageReceived. Detaching first
    // drops any answer the handler still sends.
    static_cast<QueryCallback*>(p.callback.get())->Detach();
    p.handler->OnQueryCanceled(p.browser, p.frame, p.query_id);
  }
}

bool CefMessageRouterBrowserSide::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                           CefProcessId source, CefRefPtr<CefProcessMessage> message) {
  // True means the message was one of the router's own, even when it is malformed and gets no
  // reply.
  if (source != PID_RENDERER || !message || !browser || !frame) return false;
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  const int browser_id = browser->GetIdentifier();
  if (message->GetName() == cef_bridge::kQueryMessage) {
    if (args->GetType(0) != VTYPE_INT || args->GetType(1) != VTYPE_STRING) return true;
    const int query_id = args->GetInt(0);
    const std::string request = args->GetString(1);
    const bool persistent = args->GetBool(2);
    CefRefPtr<QueryCallback> callback = new QueryCallback(this, frame, browser_id, query_id, persistent);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A second query with an id already pending leaves the first alone, and the new callback is
      // dropped without a reply.
      if (pending_.count({browser_id, query_id})) return true;  // a repeated id is ignored
    }
    // A copy, so a handler may add or remove handlers while it is being asked.
    const std::vector<Handler*> handlers = handlers_;
    for (Handler* handler : handlers) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The entry exists before OnQuery, so a handler that answers at once inside OnQuery finds
        // it and Finished removes it.
        pending_[{browser_id, query_id}] = Pending{browser, frame, handler, callback, query_id};
      }
      if (handler->OnQuery(browser, frame, query_id, request, persistent, callback.get())) return true;
      std::lock_guard<std::mutex> lock(mutex_);
      // A handler that declines loses the entry again before the next handler is asked.
      pending_.erase({browser_id, query_id});
    }
    // Nobody took it: the page hears a failure, as it would from a handler.
    callback->Failure(-1, "Unhandled query");
    // The failure is a last reply, so Finished runs on a key that is no longer kept.
    return true;
  }
  if (message->GetName() == cef_bridge::kCancelMessage) {
    const int query_id = args->GetInt(0);
    Pending pending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = pending_.find({browser_id, query_id});
      // An unknown id (already answered or never seen) is ignored.
      if (it == pending_.end()) return true;
      pending = it->second;
      pending_.erase(it);
    }
    static_cast<QueryCallback*>(pending.callback.get())->Detach();
    pending.handler->OnQueryCanceled(browser, frame, query_id);
    return true;
  }
  return false;
}
