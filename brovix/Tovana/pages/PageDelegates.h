#pragma once
// The page delegates: each page's native side adds its one delegate to a
// client handler's set. The id tables and the handlers are each page's own.
#include <functional>
#include <map>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "brovix/Tovana/TovanaClientHandler.h"

namespace tovana {

// The maker's public web site: its privacy policy and support pages.
inline constexpr char kMakerSite[] = "https://www.tovana.com";

// A handler of one message id: the sending browser and the message's JSON
// object; its result is the dispatch's.
using PageHandler = std::function<bool(CefRefPtr<CefBrowser> browser, const boost::property_tree::ptree& request)>;
using PageHandlerTable = std::map<std::string, PageHandler>;

// Argument 0 of a page message when it is a string (the JSON text).
bool PageMessageText(const CefRefPtr<CefProcessMessage>& message, std::string* text);
// The JSON object of a page message's text and its "id"; throws
// boost::property_tree::ptree_error on bad JSON or a missing "id".
boost::property_tree::ptree ParsePageMessage(const std::string& text, std::string* id);
// The text of an escaped exception for the log.
std::string ExceptionText(const std::exception* e);
// Sends an empty process message named `name` to the browser's renderer.
void SendEmptyMessage(CefRefPtr<CefBrowser> browser, const std::string& name);
// Runs the script in the browser's main frame (nothing without a browser).
void RunInMainFrame(CefRefPtr<CefBrowser> browser, const std::string& code);
// The main frame of the browser loads the URL (nothing without a browser).
void LoadInMainFrame(CefRefPtr<CefBrowser> browser, const std::string& url);

// A setting's value as UTF-8, and a setting stored from UTF-8: in memory
// only, or also in the settings file with `save`.
std::string PreferenceText(const wchar_t* key);
void SetPreferenceText(const wchar_t* key, const std::string& value, bool save);

// The part every page delegate shares: its id table and the call of the
// handler a message's JSON text names.
class PageDelegate : public TovanaClientHandler::ProcessMessageDelegate {
 protected:
  // Parses the text and calls the handler of its "id" with the browser; an
  // id the table does not know is handled (true). With an analytics
  // category, a known id is reported as an event first. Throws on bad JSON
  // or a missing "id".
  bool CallHandler(CefRefPtr<CefBrowser> browser, const std::string& text, const char* analytics_category = nullptr);

  PageHandlerTable handlers_;
};

}  // namespace tovana

namespace main {
void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates);
}
namespace privacy {
void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates);
}
namespace HostControl {
void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates);
}
namespace localmedia {
void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates);
}
namespace setting {
void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates);
}
namespace guide {
void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates);
}
// Web videos the pages found, played on the receiver.
namespace mediastreaming {
void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates);
}
// Not among the product's pages; kept for a window that wants it.
namespace SplitScreen {
void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates);
}
