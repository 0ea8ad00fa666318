// The local media page's delegate: messages named "localmedia".
#include "brovix/Tovana/PageDelegates.h"

namespace localmedia {
namespace {

class ProcessMessageDelegate : public tovana::PageDelegate {
 public:
  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>, CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    // The match is case-sensitive; a false return leaves other names to other delegates.
    if (message->GetName() != "localmedia") return false;
    try {
      std::string text;
      // A message without text counts as handled and nothing is answered.
      if (!tovana::PageMessageText(message, &text)) return true;
      return CallHandler(browser, text);
    } catch (...) {
      // On an exception the message is reported unhandled.
      return false;
    }
  }
};

}  // namespace

void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates) {
  delegates.insert(new ProcessMessageDelegate());
}

}  // namespace localmedia
