/*
 * Helpers shared by the page delegates: reading a process message's JSON text, parsing it, acting
 * on a browser's main frame, and reading and writing settings as UTF-8. A delegate takes the text
 * with PageMessageText, then CallHandler parses it and calls the table's handler for its "id". The
 * client handler's delegate set is filled here from each page's own creation function.
 */
#include <sstream>

#include <boost/property_tree/json_parser.hpp>

#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/pages/PageDelegates.h"
#include "core/BoundedJson.h"
#include "core/Preferences.h"
#include "core/string_util.h"

namespace tovana {

bool PageMessageText(const CefRefPtr<CefProcessMessage>& message, std::string* text) {
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  // Returns false, leaving text untouched, when there is no argument or the first argument is not
  // a string; any further arguments are ignored.
  if (!args || args->GetSize() == 0 || args->GetType(0) != VTYPE_STRING) return false;
  *text = args->GetString(0);
  return true;
}

boost::property_tree::ptree ParsePageMessage(const std::string& text, std::string* id) {
  boost::property_tree::ptree tree;
  boundedjson::ReadTree(text, &tree);
  *id = tree.get<std::string>("id");
  return tree;
}

std::string ExceptionText(const std::exception* e) {
  const char* what = e ? e->what() : nullptr;
  // A null exception or an empty what() becomes "unknown exception", so the log line is never
  // blank.
  return what && *what ? what : "unknown exception";
}

void SendEmptyMessage(CefRefPtr<CefBrowser> browser, const std::string& name) {
  if (browser) browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create(name));
}

void RunInMainFrame(CefRefPtr<CefBrowser> browser, const std::string& code) {
  if (!browser) return;
  // The frame's own URL is given as the script's URL. Nothing runs when there is no main frame.
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->ExecuteJavaScript(code, frame->GetURL(), 0);
}

void LoadInMainFrame(CefRefPtr<CefBrowser> browser, const std::string& url) {
  if (!browser) return;
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->LoadURL(url);
}

std::string PreferenceText(const wchar_t* key) { return WideToUtf8(Preferences::GetInstance()->Get(key)); }

void SetPreferenceText(const wchar_t* key, const std::string& value, bool save) {
  Preferences::GetInstance()->SetUtf8(save, key, value);
}

bool PageDelegate::CallHandler(CefRefPtr<CefBrowser> browser, const std::string& text, const char* analytics_category) {
  std::string id;
  const boost::property_tree::ptree request = ParsePageMessage(text, &id);
  const auto handler = handlers_.find(id);
  // An id with no handler counts as handled, so the message is not offered to another delegate.
  // Analytics events are sent only for ids in the table.
  if (handler == handlers_.end()) return true;
  if (analytics_category) GASendEvent(analytics_category, id);
  return handler->second(browser, request);
}

}  // namespace tovana

// The pages register their own delegates: the handler knows the delegate
// interface only, and the list of pages lives beside them.
void TovanaClientHandler::CreateProcessMessageDelegates(ProcessMessageDelegateSet& delegates) {
  main::CreateProcessMessageDelegates(delegates);
  privacy::CreateProcessMessageDelegates(delegates);
  HostControl::CreateProcessMessageDelegates(delegates);
  localmedia::CreateProcessMessageDelegates(delegates);
  setting::CreateProcessMessageDelegates(delegates);
  guide::CreateProcessMessageDelegates(delegates);
  mediastreaming::CreateProcessMessageDelegates(delegates);
}
