#pragma once
// The client of every browser the product's windows show: the shell's
// handler with the page messages routed to the page delegates first.
#include <set>
#include <string>

#include "brovix/browser/client_handler_std.h"

class TovanaClientHandler : public client::ClientHandlerStd {
 public:
  // One page's native side: it accepts the messages of its own page name
  // only (false for every other name) and answers them.
  class ProcessMessageDelegate : public virtual CefBaseRefCounted {
   public:
    virtual bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler> handler, CefRefPtr<CefBrowser> browser,
                                          CefProcessId source_process, CefRefPtr<CefProcessMessage> message);
  };
  // Ordered by the delegates' addresses: no delegate may rely on being asked
  // before another.
  using ProcessMessageDelegateSet = std::set<CefRefPtr<ProcessMessageDelegate>>;
  using DelegateFiller = void (*)(ProcessMessageDelegateSet& delegates);

  // The set is filled by `fill` as the last step (the product's six pages
  // unless another filler is given) and never changes afterwards.
  TovanaClientHandler(Delegate* delegate, const std::string& startup_url,
                      DelegateFiller fill = &TovanaClientHandler::CreateProcessMessageDelegates);
  ~TovanaClientHandler() override;

  // The product's pages in their fixed order: main, privacy, HostControl,
  // localmedia, setting, guide (the split-screen page is not among them).
  static void CreateProcessMessageDelegates(ProcessMessageDelegateSet& delegates);

  // Offers the message to the delegates until one takes it, then to the
  // shell's handler. Pages of http://tests/ and https://tests/ reach every
  // delegate; a page of any other origin reaches them only with its main
  // frame's "HostControl" messages (the host-control dialogs are injected
  // into whatever page the main frame shows). The origin is the one the
  // browser loaded, not one the message names.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

 private:
  ProcessMessageDelegateSet process_message_delegates_;
};
