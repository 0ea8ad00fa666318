// The delegate of the "mediastreaming" messages: the web videos a page was
// found loading (the client handler cancels the page's own request and posts
// the video here; the https scheme handler posts what the pages' video
// scripts report). A video plays on the connected receiver, whose player
// fetches it itself with the User-Agent of the page that found it; with no
// receiver connected the window tells the user that one is needed.
#include <strings.h>

#include "brovix/Tovana/pages/HostControlPage.h"
#include "brovix/Tovana/pages/PageDelegates.h"
#include "core/Logger.h"
#include "core/string_util.h"
#include "receiver/RemoteControlApi.h"
#include "session/DisplayCoreApi.h"

namespace mediastreaming {
namespace {

using boost::property_tree::ptree;

// Only the web's own schemes: a page must not make the receiver's player
// open a file of this computer, or any other kind of address.
bool IsWebAddress(const std::string& url) {
  for (const char* scheme : {"http://", "https://"}) {
    const size_t length = std::char_traits<char>::length(scheme);
    if (url.size() > length && strncasecmp(url.c_str(), scheme, length) == 0 && url[length] != '/') return true;
  }
  return false;
}

class ProcessMessageDelegate : public tovana::PageDelegate {
 public:
  ProcessMessageDelegate() {
    handlers_["webvideo"] = &PlayWebVideo;
    // Taken and logged, and nothing is played: "playlist", the list a cloud
    // page posts to the program's own https host (its items are not read),
    // and "play", which the host control sends when a receiver allows
    // "weburl", after it has sent the main frame to
    // http://tests/mediastreaming.html, a page the program does not have.
    handlers_["playlist"] = [](CefRefPtr<CefBrowser>, const ptree&) {
      LOG_INFO("A play list from a page is not played");
      return true;
    };
    handlers_["play"] = [](CefRefPtr<CefBrowser>, const ptree&) {
      LOG_INFO("No web video page asked to play");
      return true;
    };
  }

  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>, CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() != "mediastreaming") return false;
    try {
      std::string text;
      if (!tovana::PageMessageText(message, &text)) return true;
      return CallHandler(browser, text);
    } catch (const std::exception& e) {
      LOG_WARN("Invalid web video message: " << tovana::ExceptionText(&e));
      return false;
    }
  }

 private:
  static bool PlayWebVideo(CefRefPtr<CefBrowser> browser, const ptree& request) {
    const std::string src = request.get<std::string>("src", "");
    const std::string title = request.get<std::string>("title", "");
    if (!IsWebAddress(src)) {
      LOG_WARN("Web video \"" << title << "\" refused: not an http or https address");
      return true;
    }
    if (!RemoteControlApi::IsConnected()) {
      HostControl::RunDialogScript(browser, "openReceiverNeededDialog();");
      return true;
    }
    // The site may answer only the browser it knows; the receiver fetches
    // the video as the page did.
    const std::string agent = browser ? browser->GetHost()->GetUserAgent() : std::string();
    LOG_INFO("Web video \"" << title << "\" plays on the receiver");
    DisplayCoreApi::StopMediaPlay();
    DisplayCoreApi::MediaPlayWeb(Utf8ToWide(src), Utf8ToWide(agent));
    return true;
  }
};

}  // namespace

void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates) {
  delegates.insert(new ProcessMessageDelegate());
}

}  // namespace mediastreaming
