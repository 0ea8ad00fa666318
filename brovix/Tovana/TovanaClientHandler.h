#pragma once
// The client of every browser the product's windows show: the shell's
// handler with the page messages routed to the page delegates first, the
// main page told when it has loaded, the product's error page, popups kept
// in the main window, Backspace and Back kept from leaving a page by
// accident, the connected receiver's own certificate accepted, media files
// of web pages offered to the product's player, and the developer menu and
// console log in debug mode only.
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "brovix/browser/client_handler_std.h"

class TovanaClientHandler : public client::ClientHandlerStd {
 public:
  // One page's native side: it accepts the messages of its own page name
  // only (false for every other name) and answers them. It ends on the main
  // thread, as the handler does.
  class ProcessMessageDelegate : public virtual CefDeleteOnUiThread {
   public:
    virtual bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler> handler, CefRefPtr<CefBrowser> browser,
                                          CefProcessId source_process, CefRefPtr<CefProcessMessage> message);
  };
  // Ordered by the delegates' addresses: no delegate may rely on being asked
  // before another.
  using ProcessMessageDelegateSet = std::set<CefRefPtr<ProcessMessageDelegate>>;
  using DelegateFiller = void (*)(ProcessMessageDelegateSet& delegates);

  // The set is filled by `fill` as the last step (the product's six pages
  // unless another filler is given) and never changes afterwards.
  TovanaClientHandler(Delegate* delegate, const std::string& startup_url,
                      DelegateFiller fill = &TovanaClientHandler::CreateProcessMessageDelegates);
  ~TovanaClientHandler() override;

  // The product's pages in their fixed order: main, privacy, HostControl,
  // localmedia, setting, guide (the split-screen page is not among them).
  static void CreateProcessMessageDelegates(ProcessMessageDelegateSet& delegates);

  // Offers the message to the delegates until one takes it, then to the
  // shell's handler. Pages of http://tests/ and https://tests/ reach every
  // delegate; a page of any other origin reaches them only with its main
  // frame's "HostControl" messages (the host-control dialogs are injected
  // into whatever page the main frame shows) and with the "mediastreaming"
  // messages this handler had the main frame post (one each, with the title
  // and address it found), never with one the page's own script made up.
  // The origin is the one the browser loaded, not one the message names.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  // Once loading stops: the main page is told ("loadend"), pages report
  // their language in screenshot mode, and Back is disabled while the page
  // before this one is the main page (the window's Main button leads back).
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading, bool can_go_back,
                            bool can_go_forward) override;
  // A page that leaves (its main frame's address changes) or a browser that
  // closes drops its open media questions: their requests are cancelled at
  // once, so the next page does not wait behind them.
  void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const std::string& url,
                       bool same_document) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  // A failed main-frame load (not an aborted one) shows http://tests/404.html.
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int error_code,
                   const std::string& error_text, const std::string& failed_url) override;
  // Popups of the local media and media streaming pages open as plain
  // windows without this handler; every other popup is refused and its URL
  // loaded in the main frame instead (none from the blocked site of
  // Tovana.PopupBlockedSite).
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const std::string& target_url,
                     const std::string& target_frame_name, cef_window_open_disposition_t target_disposition,
                     bool user_gesture, const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings, bool* no_javascript_access) override;
  // New-tab links open nothing new.
  bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const std::string& target_url,
                        cef_window_open_disposition_t target_disposition, bool user_gesture) override;
  // IO thread, for every request of every page: a request other than the
  // main frame's navigation whose path names a video or music file, and
  // that its server does not call HTML, goes to the page as a
  // "mediastreaming" message instead of loading; requests to the host of
  // Tovana.TabletAgentHost carry the tablet User-Agent. The server of such a
  // file is asked for its type on a thread of this handler's, and the
  // request decided through the callback (RV_CONTINUE_ASYNC) within 5 s of
  // asking, whatever the server or the name servers do (no type in time:
  // media); without a callback, or when the file's host did not answer in
  // time a moment ago (on any port), the file is taken for media at once.
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
  // A certificate of the current receiver's own web root (same scheme, host
  // and port as it announced) is accepted; others get the shell's page.
  bool OnCertificateError(CefRefPtr<CefBrowser> browser, int cert_error, const std::string& request_url,
                          CefRefPtr<CefSSLInfo> ssl_info, CefRefPtr<CefCallback> callback) override;
  // No context menu outside debug mode; in it the shell's entries and the
  // server choice.
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefContextMenuParams> params, int command_id, int event_flags) override;
  // The console log is written in debug mode only.
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, int level, const std::string& message, const std::string& source,
                        int line) override;
  // Backspace outside an editable field is swallowed, except on the setting
  // page (which reads it).
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, void* os_event,
                     bool* is_keyboard_shortcut) override;

  // Whether `url` names a video or music file by its extension (http and
  // https only); `title` gets the file name without its extension.
  static bool IsMediaUrl(const std::string& url, std::string* title);
  // The script that hands a found media file to the page; title and URL go
  // in as JSON string literals, so they stay data whatever they hold.
  static std::string MediaScript(const std::string& title, const std::string& url);
  // Whether `url` lies on the receiver's announced web root: same scheme,
  // host and port (the default port of the scheme when none is written).
  static bool IsOnWebRoot(const std::string& url, const std::string& web_root);

  // The server-choice menu.
  enum MenuIds {
    kServerMenu = 26508,
    kServerMaster = 26509,
    kServerDevelop = 26510,
    kServerAlpha = 26511,
    kServerLast = 26512,
  };

 private:
  // The history walk of OnLoadingStateChange.
  class HistoryVisitor;
  // The media files' type questions (defined with the handler).
  class MediaTypeLookups;

  // Hands a media file to the page's main frame, which posts it back as a
  // "mediastreaming" message; noted so that the message is let through.
  void PostMedia(CefRefPtr<CefBrowser> browser, const std::string& title, const std::string& url);

  // Whether a message may reach the delegates (see OnProcessMessageReceived).
  bool MayReachDelegates(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefProcessMessage> message);
  // Takes the posted media that `message` carries back, if it is one.
  bool TakePostedMedia(CefRefPtr<CefProcessMessage> message);

  ProcessMessageDelegateSet process_message_delegates_;
  bool back_guarded_ = false;
  // Title and address of the media posted to the main frame and not yet
  // come back, oldest first (a page may drop them: only the newest few are
  // kept).
  std::mutex posted_media_mutex_;
  std::deque<std::pair<std::string, std::string>> posted_media_;
  // Made with the handler; its thread starts with the first question.
  std::unique_ptr<MediaTypeLookups> media_type_lookups_;
};
