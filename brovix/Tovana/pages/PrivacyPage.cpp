// The privacy page's delegate: messages named "privacy". The two analytics
// choices live in the settings file; the page shows and changes them.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>

#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/pages/PageDelegates.h"
#include "capture/DisplayUtil.h"
#include "core/Preferences.h"
#include "core/SharedConstants.h"
#include "core/ThreadGroup.h"
#include "core/string_util.h"

namespace privacy {
namespace {

using Tree = boost::property_tree::ptree;

constexpr wchar_t kPageAnalytics[] = L"TOVANA_PREFER.GA_FOR_APP";
constexpr wchar_t kReceiverAnalytics[] = L"TOVANA_PREFER.GA_FOR_DONGLE";
// A window picture waits this long for the page to settle.
constexpr std::chrono::milliseconds kSnapshotDelay{1000};
constexpr unsigned long kSnapshotQuality = 80;

// The choices as the page reads them: each member "true" or "false".
std::string ChoicesJson() {
  Tree tree;
  tree.put("GAforAPP", tovana::PreferenceText(kPageAnalytics) == "1");
  tree.put("GAforDevice", tovana::PreferenceText(kReceiverAnalytics) == "1");
  std::ostringstream out;
  boost::property_tree::write_json(out, tree, false);
  return out.str();
}

void SendChoices(CefRefPtr<CefBrowser> browser) {
  if (!browser) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("privacy.updateui");
  message->GetArgumentList()->SetString(0, ChoicesJson());
  browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
}

bool StoreChoice(const wchar_t* key, const Tree& request) {
  tovana::SetPreferenceText(key, request.get<bool>("isChecked") ? "1" : "0", true);
  return true;
}

class ProcessMessageDelegate : public tovana::PageDelegate {
 public:
  ProcessMessageDelegate() {
    handlers_["update"] = [](CefRefPtr<CefBrowser> browser, const Tree&) {
      SendChoices(browser);
      return true;
    };
    handlers_["back"] = [](CefRefPtr<CefBrowser> browser, const Tree&) {
      tovana::LoadInMainFrame(browser, kMainPageUrl);
      return true;
    };
    handlers_["GAforAPP"] = [](CefRefPtr<CefBrowser>, const Tree& request) {
      return StoreChoice(kPageAnalytics, request);
    };
    handlers_["GAforDevice"] = [](CefRefPtr<CefBrowser>, const Tree& request) {
      return StoreChoice(kReceiverAnalytics, request);
    };
    handlers_["OpenGDPRPage"] = [](CefRefPtr<CefBrowser> browser, const Tree&) {
      tovana::LoadInMainFrame(browser, std::string(tovana::kMakerSite) + "/gdpr?lead=app");
      return true;
    };
    handlers_["UIUpdated"] = [this](CefRefPtr<CefBrowser> browser, const Tree& request) {
      return TakeSnapshot(browser, request);
    };
  }

  // A window that closes within the snapshot's wait takes no picture and
  // waits for none.
  ~ProcessMessageDelegate() override {
    {
      std::lock_guard<std::mutex> lock(m_stopLock);
      m_stopping = true;
    }
    m_stop.notify_all();
    m_snapshots.JoinAll();
  }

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

 private:
  // Screenshot mode: a picture of the window in the page's language, then
  // back to the main page, on a thread of the delegate's. The thread holds
  // no browser while it waits (a browser keeps its handler, and so this
  // delegate, alive): it sends the main window's browser, if one is left.
  bool TakeSnapshot(CefRefPtr<CefBrowser>, const Tree& request) {
    if (!Preferences::GetInstance()->screenshotMode) return true;
    // The language code becomes part of a file name: a bare name only.
    std::string language = request.get<std::string>("lng");
    language.erase(std::remove_if(language.begin(), language.end(),
                                  [](unsigned char c) { return !std::isalnum(c) && c != '-' && c != '_'; }),
                   language.end());
    const std::wstring name = Utf8ToWide(language + "_privacy.jpg");
    const WindowHandle window = tovana::GetMainWindowId();
    m_snapshots.Start([this, name, window] {
      {
        // The page settles first.
        std::unique_lock<std::mutex> lock(m_stopLock);
        if (m_stop.wait_for(lock, kSnapshotDelay, [this] { return m_stopping; })) return;
      }
      const std::wstring path = Preferences::GetInstance()->GetScreenshotPath(name);
      DisplayUtil::TakeScreenshot(window, path.c_str(), kSnapshotQuality);
      tovana::LoadInMainFrame(tovana::GetMainBrowser(), kMainPageUrl);
    });
    return true;
  }

  std::mutex m_stopLock;
  std::condition_variable m_stop;
  bool m_stopping = false;  // under m_stopLock
  ThreadGroup m_snapshots;  // last: its threads end before the rest goes
};

}  // namespace

void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates) {
  delegates.insert(new ProcessMessageDelegate());
}

}  // namespace privacy
