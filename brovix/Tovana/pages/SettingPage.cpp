// The setting page's delegate (messages "setting" and "setting.keycode")
// and the guide page's ("guide").
#include <cstdint>

#include "brovix/Tovana/pages/PageDelegates.h"
#include "core/Logger.h"
#include "core/SharedConstants.h"
#include "platform/url_opener.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"
#include "session/DisplayCoreApi.h"

namespace setting {
namespace {

using Tree = boost::property_tree::ptree;

// Leaving the page keeps the display topology the receiver set up.
constexpr int kKeepTopologyCode = 107;

// The connected receiver's name, "" without one.
std::string ConnectedReceiverName() {
  // Empty both when no receiver is connected and when the current projector snapshot is empty.
  if (!RemoteControlApi::IsConnected()) return std::string();
  ProjectorSnapshot receiver = RemoteControlApi::GetCurrentProjector();
  return receiver ? receiver->m_name : std::string();
}

// Answers JSON requests through its handler table, and also takes bare integer control codes and
// typed characters, which carry no JSON.
class ProcessMessageDelegate : public tovana::PageDelegate {
 public:
  ProcessMessageDelegate() {
    // The reply is a two-string list, "setName" then the receiver's name, which is empty when none
    // is connected; a null browser gets no reply, but the request still counts as handled.
    handlers_["load"] = [](CefRefPtr<CefBrowser> browser, const Tree&) {
      if (!browser) return true;
      CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("setting");
      reply->GetArgumentList()->SetString(0, "setName");
      reply->GetArgumentList()->SetString(1, ConnectedReceiverName());
      browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, reply);
      return true;
    };
  }

  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>, CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    // Keycode messages are handled before the name check, so they never reach the JSON path.
    const std::string& name = message->GetName();
    if (name == "setting.keycode") return OnKeyCode(message);
    if (name != "setting") return false;
    try {
      std::string text;
      // JSON text wins; only a message without it is tried as a control code.
      if (tovana::PageMessageText(message, &text)) return CallHandler(browser, text);
      CefRefPtr<CefListValue> args = message->GetArgumentList();
      // Every integer code is forwarded when a remote control exists, and code 107 also keeps the
      // display topology, even without one.
      if (args->GetSize() > 0 && args->GetType(0) == VTYPE_INT) {
        // The engine sends a code only while this sender is the connected
        // receiver's host.
        const int code = args->GetInt(0);
        if (g_remoteControl) g_remoteControl->SendControlCode(code);
        if (code == kKeepTopologyCode) DisplayCoreApi::KeepDisplayTopology();
        return true;
      }
      // A message that is neither JSON text nor an integer, or one whose handling throws, is
      // logged and returns false.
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
    // A malformed message is logged yet returns true, like any other keycode message.
    if (args->GetSize() == 0 || args->GetType(0) != VTYPE_INT) {
      LOG_WARN("Invalid keycode message");
      return true;
    }
    const int code = args->GetInt(0);
    // Codes outside the range are dropped without a log. The cast goes through uint8_t: 65 stays
    // 65, 128 becomes -128, and -1 becomes 255 and then -1 again.
    if (((code >= 32 && code <= 128) || code == -1) && g_remoteControl)
      g_remoteControl->SendControlCode10(static_cast<int8_t>(static_cast<uint8_t>(code)));
    return true;
  }
};

}  // namespace

// Adds one setting delegate to the set; the guide's delegate is added by its own function below.
void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates) {
  delegates.insert(new ProcessMessageDelegate());
}

}  // namespace setting

namespace guide {
namespace {

using Tree = boost::property_tree::ptree;

class ProcessMessageDelegate : public tovana::PageDelegate {
 public:
  ProcessMessageDelegate() {
    // The support questions open in the user's own web browser.
    handlers_["faq"] = [](CefRefPtr<CefBrowser>, const Tree&) {
      // A failure to open is only logged, and the request still returns true.
      if (!platform::OpenInWebBrowser(std::string(tovana::kMakerSite) + "/support/faq"))
        LOG_WARN("The support page could not be opened");
      return true;
    };
    handlers_["back"] = [](CefRefPtr<CefBrowser> browser, const Tree&) {
      tovana::LoadInMainFrame(browser, kMainPageUrl);
      return true;
    };
  }

  // Unlike the setting delegate, a message without text gets an empty "guide" reply, and any
  // exception returns true with nothing logged.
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
