// The split-screen page's delegate: messages named "splitscreen", asking the
// receiver for a place in its split layout and showing the layout the session
// hub reports. No product window registers it.
#include <atomic>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>

#include "OvScreen/IOvDisplayListener.h"
#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/pages/PageDelegates.h"
#include "receiver/RemoteControlApi.h"
#include "session/DisplayCoreApi.h"

namespace SplitScreen {
namespace {

using Tree = boost::property_tree::ptree;

// The layout as the page reads it, to the main window's page: "Count" and
// "Position" (as strings), and whether the receiver can end every sender's
// session (host control version 2).
void SendLayout(int splitCount, int position) {
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  if (!browser) return;
  Tree tree;
  tree.put("Count", splitCount);
  tree.put("Position", position);
  std::ostringstream out;
  boost::property_tree::write_json(out, tree, false);
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("splitscreen.updateui");
  message->GetArgumentList()->SetString(0, out.str());
  message->GetArgumentList()->SetBool(1, RemoteControlApi::IsHostControlV2());
  browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
}

// The session hub's layout reports (its threads) and the page's requests (the
// UI thread) share the last layout.
class OvDisplayListener : public IOvDisplayListener {
 public:
  void OnChange(int splitCount, int position) override {
    tovana::SetPreferenceText(L"TOVANA_FLOW.CUR_SPLIT_CNT", std::to_string(splitCount), false);
    m_splitCount = splitCount;
    m_position = position;
    SendLayout(splitCount, position);
  }
  void Update() { SendLayout(m_splitCount, m_position); }

 private:
  std::atomic<int> m_splitCount{0};
  std::atomic<int> m_position{0};
};

class ProcessMessageDelegate : public tovana::PageDelegate {
 public:
  ProcessMessageDelegate() {
    handlers_["back"] = [](CefRefPtr<CefBrowser> browser, const Tree&) {
      if (browser) browser->GoBack();
      return true;
    };
    // Sent only to a receiver whose host control is version 2.
    handlers_["disconnectAll"] = [](CefRefPtr<CefBrowser>, const Tree&) {
      RemoteControlApi::SendDisconnectAll();
      return true;
    };
    // "value" = 4 x split count + position - 1.
    auto split = [](CefRefPtr<CefBrowser>, const Tree& request) {
      const boost::optional<int> value = request.get_optional<int>("value");
      if (!value) return false;
      DisplayCoreApi::RequestStreaming(*value / 4, *value % 4 + 1);
      return true;
    };
    for (const char* id : {"split1", "split2", "split3", "split4", "splitL", "splitR", "splitFull"})
      handlers_[id] = split;
    handlers_["update"] = [this](CefRefPtr<CefBrowser>, const Tree&) {
      m_listener.Update();
      return true;
    };
    DisplayCoreApi::AddListener(&m_listener);
  }
  // The hub keeps no pointer into a delegate that is gone.
  ~ProcessMessageDelegate() override { DisplayCoreApi::RemoveListener(&m_listener); }

  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>, CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() != "splitscreen") return false;
    try {
      std::string text;
      if (!tovana::PageMessageText(message, &text)) return false;
      return CallHandler(browser, text);
    } catch (...) {
      return true;
    }
  }

 private:
  OvDisplayListener m_listener;
};

}  // namespace

void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates) {
  delegates.insert(new ProcessMessageDelegate());
}

}  // namespace SplitScreen
