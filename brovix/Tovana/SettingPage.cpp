// The setting page's delegate (messages "setting" and "setting.keycode")
// and the guide page's ("guide").
#include <cstdint>

#include "brovix/Tovana/PageDelegates.h"
#include "core/Logger.h"
#include "receiver/RemoteControl.h"

namespace setting {
namespace {

class ProcessMessageDelegate : public tovana::PageDelegate {
 public:
  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>, CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    const std::string& name = message->GetName();
    if (name == "setting.keycode") return OnKeyCode(message);
    if (name != "setting") return false;
    try {
      std::string text;
      if (name == "setting" && tovana::PageMessageText(message, &text)) {
        return CallHandler(browser, text);
      }
      // Plain control codes for the receiver are not sent from this page yet.
      LOG_WARN("Invalid requesting message");
    } catch (const std::exception& e) {
      LOG_WARN(tovana::ExceptionText(&e));
    } catch (...) {
      LOG_WARN(tovana::ExceptionText(nullptr));
    }
    return false;
  }

 private:
  // A typed character for the receiver: printable codes 32 to 128 and -1,
  // sent as a signed byte (128 goes as -128).
  static bool OnKeyCode(const CefRefPtr<CefProcessMessage>& message) {
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (args->GetSize() == 0 || args->GetType(0) != VTYPE_INT) {
      LOG_WARN("Invalid keycode message");
      return true;
    }
    const int code = args->GetInt(0);
    if (((code >= 32 && code <= 128) || code == -1) && g_remoteControl)
      g_remoteControl->SendControlCode10(static_cast<int8_t>(static_cast<uint8_t>(code)));
    return true;
  }
};

}  // namespace

void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates) {
  delegates.insert(new ProcessMessageDelegate());
}

}  // namespace setting

namespace guide {
namespace {

class ProcessMessageDelegate : public tovana::PageDelegate {
 public:
  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>, CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() != "guide") return false;
    try {
      std::string text;
      if (!tovana::PageMessageText(message, &text)) {
        tovana::SendEmptyMessage(browser, "guide");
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

}  // namespace guide
