// The split-screen page's delegate: messages named "splitscreen". No
// product window registers it.
#include "brovix/Tovana/PageDelegates.h"

namespace SplitScreen {
namespace {

class ProcessMessageDelegate : public tovana::PageDelegate {
 public:
  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>, CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    // A case-sensitive match; other names are left to other delegates.
    if (message->GetName() != "splitscreen") return false;
    try {
      std::string text;
      // Unlike an exception, a message without text is reported unhandled.
      if (!tovana::PageMessageText(message, &text)) return false;
      return CallHandler(browser, text);
    } catch (...) {
      // Any exception is swallowed and the message counts as handled.
      return true;
    }
  }
};

}  // namespace

// The delegate is made with new and handed to the set it joins.
void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates) {
  delegates.insert(new ProcessMessageDelegate());
}

}  // namespace SplitScreen
