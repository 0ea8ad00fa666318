// The privacy page's delegate: messages named "privacy".
#include "brovix/Tovana/PageDelegates.h"

namespace privacy {
namespace {

class ProcessMessageDelegate : public tovana::PageDelegate {
 public:
  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>, CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() != "privacy") return false;
    try {
      std::string text;
      if (!tovana::PageMessageText(message, &text)) {
        // The page learns that its request carried nothing.
        tovana::SendEmptyMessage(browser, "privacy");
        return true;
      }
      return CallHandler(browser, text);
    } catch (...) {
      return true;
    }
  }
};

}  // namespace

void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates) {
  delegates.insert(new ProcessMessageDelegate());
}

}  // namespace privacy
