#include "brovix/Tovana/TovanaClientHandler.h"

#include <strings.h>

#include <cstring>

#include "brovix/Tovana/PageDelegates.h"
#include "core/Logger.h"

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

bool IsOwnPage(const std::string& url) { return StartsWith(url, "http://tests/") || StartsWith(url, "https://tests/"); }

// Whether a sender may reach the page delegates: `page_url` is the address
// of the page the browser shows, `frame` the sending frame.
bool MayReachDelegates(const std::string& page_url, CefRefPtr<CefFrame> frame, const std::string& name) {
  if (!frame) return false;
  const bool main_frame = frame->IsMain();
  if (IsOwnPage(page_url) && (main_frame || IsOwnPage(frame->GetURL()))) return true;
  return main_frame && strcasecmp(name.c_str(), "HostControl") == 0;
}

}  // namespace

bool TovanaClientHandler::ProcessMessageDelegate::OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>,
                                                                            CefRefPtr<CefBrowser>, CefProcessId,
                                                                            CefRefPtr<CefProcessMessage>) {
  return false;
}

TovanaClientHandler::TovanaClientHandler(Delegate* delegate, const std::string& startup_url, DelegateFiller fill)
    : ClientHandlerStd(delegate, startup_url) {
  if (fill) fill(process_message_delegates_);
}

TovanaClientHandler::~TovanaClientHandler() {
  // The delegates go before the shell's part of the handler.
  process_message_delegates_.clear();
}

void TovanaClientHandler::CreateProcessMessageDelegates(ProcessMessageDelegateSet& delegates) {
  main::CreateProcessMessageDelegates(delegates);
  privacy::CreateProcessMessageDelegates(delegates);
  HostControl::CreateProcessMessageDelegates(delegates);
  localmedia::CreateProcessMessageDelegates(delegates);
  setting::CreateProcessMessageDelegates(delegates);
  guide::CreateProcessMessageDelegates(delegates);
}

bool TovanaClientHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                   CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
  if (!message) return false;
  CefRefPtr<CefFrame> main_frame = browser ? browser->GetMainFrame() : nullptr;
  const std::string page_url = main_frame ? main_frame->GetURL() : std::string();
  if (MayReachDelegates(page_url, frame, message->GetName())) {
    CefRefPtr<TovanaClientHandler> self(this);
    for (const CefRefPtr<ProcessMessageDelegate>& delegate : process_message_delegates_)
      if (delegate->OnProcessMessageReceived(self, browser, source_process, message)) return true;
  } else {
    LOG_WARN("page message \"" << message->GetName() << "\" of another origin not offered to the pages");
  }
  // The shell keeps its own rule for whom it answers.
  return ClientHandlerStd::OnProcessMessageReceived(browser, frame, source_process, message);
}
