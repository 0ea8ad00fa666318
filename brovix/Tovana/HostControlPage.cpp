// The host-control dialogs' delegate: messages named "HostControl" in any
// mix of case.
#include <strings.h>

#include "brovix/Tovana/PageDelegates.h"

namespace HostControl {
namespace {

class ProcessMessageDelegate : public tovana::PageDelegate {
 public:
  // A delegate that returns false for a name leaves the message to other delegates.
  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>, CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    // strcasecmp lets "hostcontrol" or "HOSTCONTROL" match too.
    if (strcasecmp(message->GetName().c_str(), "HostControl") != 0) return false;
    try {
      std::string text;
      // A message without text counts as handled and gets no answer.
      if (!tovana::PageMessageText(message, &text)) return true;
      return CallHandler(browser, text, "HostControl");
    } catch (...) {
      // Any exception is swallowed and the message counts as handled.
      return true;
    }
  }
};

}  // namespace

void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates) {
  delegates.insert(new ProcessMessageDelegate());
}

}  // namespace HostControl
