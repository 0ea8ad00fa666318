// The main page's delegate: messages named "main".
#include "brovix/Tovana/PageDelegates.h"
#include "core/Logger.h"

namespace main {
namespace {

class ProcessMessageDelegate : public tovana::PageDelegate {
 public:
  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>, CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() != "main") return false;
    std::string text;
    // A message without text is logged and counted as handled.
    if (!tovana::PageMessageText(message, &text)) {
      LOG_WARN("Invalid requesting message");
      return true;
    }
    try {
      // The handler's own result becomes the delegate's answer.
      return CallHandler(browser, text, "Main");
    } catch (const std::exception& e) {
      // A std::exception passes its object to ExceptionText; any other throw passes null.
      LOG_WARN(tovana::ExceptionText(&e));
    } catch (...) {
      LOG_WARN(tovana::ExceptionText(nullptr));
    }
    // Reached only after an exception, so a failed handler leaves the message reported unhandled.
    return false;
  }
};

}  // namespace

void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates) {
  delegates.insert(new ProcessMessageDelegate());
}

}  // namespace main
