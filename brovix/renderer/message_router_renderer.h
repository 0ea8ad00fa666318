#pragma once
// The web-process half of the query router: window.cefQuery and
// window.cefQueryCancel in every document of the program's own pages, the
// pending queries, and their replies from the program.
#include <map>
#include <utility>

#include "brovix/renderer/client_app_renderer.h"

namespace client {

class MessageRouterRendererSide : public CefBaseRefCounted {
 public:
  // Page functions "cefQuery" and "cefQueryCancel".
  MessageRouterRendererSide() = default;
  ~MessageRouterRendererSide() override;

  void OnContextCreated(const CefRefPtr<ScriptContext>& context);
  // Pending queries of the context are cancelled (the program hears it).
  void OnContextReleased(const CefRefPtr<ScriptContext>& context);
  // True for the router's own messages (replies).
  bool OnProcessMessageReceived(WebKitWebPage* page, WebKitUserMessage* message);

  // The natives.
  int Query(const CefRefPtr<ScriptContext>& context, JSCValue* spec);
  bool Cancel(const CefRefPtr<ScriptContext>& context, int id);

 private:
  struct Pending {
    CefRefPtr<ScriptContext> context;
    JSCValue* on_success;
    JSCValue* on_failure;
    bool persistent;
  };
  void Deliver(guint64 page_id, GVariant* params);
  static void Drop(Pending& pending);

  // By (page id, query id); query ids count up over the process.
  std::map<std::pair<guint64, int>, Pending> pending_;
  int next_id_ = 1;
};

}  // namespace client
