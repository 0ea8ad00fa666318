#pragma once
// The program's side of a browser: a client hands out its handlers, and the
// layer calls them on the UI thread (resource requests on the IO thread).
// A handler the client does not give keeps the default behaviour.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cef/cef_browser.h"
#include "cef/cef_menu_model.h"
#include "cef/cef_request.h"
#include "cef/cef_resource_manager.h"
#include "cef/cef_response_filter.h"
#include "cef/cef_ssl.h"
#include "cef/cef_values.h"

enum cef_window_open_disposition_t {
  WOD_UNKNOWN = 0,
  WOD_CURRENT_TAB,
  WOD_SINGLETON_TAB,
  WOD_NEW_FOREGROUND_TAB,
  WOD_NEW_BACKGROUND_TAB,
  WOD_NEW_POPUP,
  WOD_NEW_WINDOW,
  WOD_SAVE_TO_DISK,
  WOD_OFF_THE_RECORD,
  WOD_IGNORE_ACTION,
};

enum cef_termination_status_t {
  TS_ABNORMAL_TERMINATION = 0,
  TS_PROCESS_WAS_KILLED,
  TS_PROCESS_CRASHED,
  TS_PROCESS_OOM,
};

// Network error codes the layer reports (the framework's numbers).
enum cef_errorcode_t {
  ERR_NONE = 0,
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_FILE_NOT_FOUND = -6,
  ERR_TIMED_OUT = -7,
  ERR_CONNECTION_REFUSED = -102,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_CERT_COMMON_NAME_INVALID = -200,
  ERR_CERT_DATE_INVALID = -201,
  ERR_CERT_AUTHORITY_INVALID = -202,
  ERR_CERT_REVOKED = -206,
  ERR_CERT_INVALID = -207,
  ERR_CERT_WEAK_SIGNATURE_ALGORITHM = -208,
  ERR_INVALID_URL = -300,
  ERR_UNKNOWN_URL_SCHEME = -302,
  ERR_INVALID_RESPONSE = -320,
};

enum cef_return_value_t { RV_CANCEL = 0, RV_CONTINUE, RV_CONTINUE_ASYNC };

enum cef_key_event_type_t { KEYEVENT_RAWKEYDOWN = 0, KEYEVENT_KEYDOWN, KEYEVENT_KEYUP, KEYEVENT_CHAR };
struct CefKeyEvent {
  cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
  uint32_t modifiers = 0;  // the framework's event flags: Shift 2, Control 4, Alt 8
  int windows_key_code = 0;
  int native_key_code = 0;
  bool focus_on_editable_field = false;
};

enum cef_drag_operations_mask_t {
  DRAG_OPERATION_NONE = 0,
  DRAG_OPERATION_COPY = 1,
  DRAG_OPERATION_LINK = 2,
  DRAG_OPERATION_PRIVATE = 8,
  DRAG_OPERATION_MOVE = 16,
};

enum cef_focus_source_t { FOCUS_SOURCE_NAVIGATION = 0, FOCUS_SOURCE_SYSTEM };
// The page's mouse cursor; CT_CUSTOM for one the page draws itself.
enum cef_cursor_type_t {
  CT_POINTER = 0,
  CT_CROSS,
  CT_HAND,
  CT_IBEAM,
  CT_WAIT,
  CT_HELP,
  CT_EASTRESIZE,
  CT_NORTHRESIZE,
  CT_NORTHEASTRESIZE,
  CT_NORTHWESTRESIZE,
  CT_SOUTHRESIZE,
  CT_SOUTHEASTRESIZE,
  CT_SOUTHWESTRESIZE,
  CT_WESTRESIZE,
  CT_NORTHSOUTHRESIZE,
  CT_EASTWESTRESIZE,
  CT_NORTHEASTSOUTHWESTRESIZE,
  CT_NORTHWESTSOUTHEASTRESIZE,
  CT_COLUMNRESIZE,
  CT_ROWRESIZE,
  CT_MOVE,
  CT_VERTICALTEXT,
  CT_CELL,
  CT_CONTEXTMENU,
  CT_ALIAS,
  CT_PROGRESS,
  CT_NODROP,
  CT_COPY,
  CT_NONE,
  CT_NOTALLOWED,
  CT_ZOOMIN,
  CT_ZOOMOUT,
  CT_GRAB,
  CT_GRABBING,
  CT_CUSTOM,
};

// What a drag carries: a link (its URL, perhaps with a title), a fragment
// of text or markup, or files by name. A drag with a link is a link drag
// whatever else it carries; one without link or files is a fragment.
class CefDragData : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefDragData> Create() { return new CefDragData(); }
  bool IsLink() const { return !link_url_.empty(); }
  bool IsFragment() const { return link_url_.empty() && file_names_.empty(); }
  bool IsFile() const { return link_url_.empty() && !file_names_.empty(); }
  std::string GetLinkURL() const { return link_url_; }
  std::string GetLinkTitle() const { return link_title_; }
  std::string GetFragmentText() const { return fragment_text_; }
  std::string GetFragmentHTML() const { return fragment_html_; }
  // Local paths of the files dragged.
  bool GetFileNames(std::vector<std::string>& names) const {
    names = file_names_;
    return !names.empty();
  }
  void SetLinkURL(const std::string& url) { link_url_ = url; }
  void SetLinkTitle(const std::string& title) { link_title_ = title; }
  void SetFragmentText(const std::string& text) { fragment_text_ = text; }
  void SetFragmentHTML(const std::string& html) { fragment_html_ = html; }
  void AddFile(const std::string& path) { file_names_.push_back(path); }

 private:
  CefDragData() = default;
  std::string link_url_, link_title_, fragment_text_, fragment_html_;
  std::vector<std::string> file_names_;
};

// A request's go-ahead, for callbacks that decide later.
class CefCallback : public CefBaseRefCounted {
 public:
  virtual void Continue() = 0;
  virtual void Cancel() = 0;
};

// What the layer knows of a download when it calls the handler.
class CefDownloadItem : public CefBaseRefCounted {
 public:
  enum class State { kInProgress, kComplete, kCanceled, kInterrupted };
  CefDownloadItem(uint32_t id, std::string url, std::string suggested_file_name, std::string full_path,
                  int64_t received_bytes, int64_t total_bytes, State state)
      : id_(id),
        url_(std::move(url)),
        suggested_(std::move(suggested_file_name)),
        path_(std::move(full_path)),
        received_(received_bytes),
        total_(total_bytes),
        state_(state) {}
  uint32_t GetId() const { return id_; }
  std::string GetURL() const { return url_; }
  // A bare file name (no folder, no "..").
  std::string GetSuggestedFileName() const { return suggested_; }
  // Where the bytes go; empty until the destination is decided.
  std::string GetFullPath() const { return path_; }
  int64_t GetReceivedBytes() const { return received_; }
  // -1 when the server did not say.
  int64_t GetTotalBytes() const { return total_; }
  // 0 to 100, -1 when the size is not known.
  int GetPercentComplete() const {
    if (state_ == State::kComplete) return 100;
    return total_ > 0 ? static_cast<int>(received_ * 100 / total_) : -1;
  }
  bool IsInProgress() const { return state_ == State::kInProgress; }
  bool IsComplete() const { return state_ == State::kComplete; }
  bool IsCanceled() const { return state_ == State::kCanceled; }
  bool IsInterrupted() const { return state_ == State::kInterrupted; }

 private:
  const uint32_t id_;
  const std::string url_, suggested_, path_;
  const int64_t received_, total_;
  const State state_;
};
// The handler's answer to OnBeforeDownload, from any thread and at any time;
// a callback released unanswered cancels the download.
class CefBeforeDownloadCallback : public CefBaseRefCounted {
 public:
  // An empty path: the suggested name in the user's download folder. With
  // the dialog the user confirms or changes the path first.
  virtual void Continue(const std::string& download_path, bool show_dialog) = 0;
};
class CefDownloadItemCallback : public CefBaseRefCounted {
 public:
  virtual void Cancel() = 0;
};

class CefSelectClientCertificateCallback : public CefBaseRefCounted {
 public:
  // Null selects no certificate.
  virtual void Select(CefRefPtr<CefX509Certificate> cert) = 0;
};

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  // Before a page's window.open makes a browser: fill the window, client and
  // settings of the new one, or return true to refuse it.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                             const std::string& /*target_url*/, const std::string& /*target_frame_name*/,
                             cef_window_open_disposition_t /*target_disposition*/, bool /*user_gesture*/,
                             const CefPopupFeatures& /*popup_features*/, CefWindowInfo& /*window_info*/,
                             CefRefPtr<CefClient>& /*client*/, CefBrowserSettings& /*settings*/,
                             bool* /*no_javascript_access*/) {
    return false;
  }
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> /*browser*/) {}
  // The page asked to close (window.close) or CloseBrowser(false) was called:
  // false lets the browser close.
  virtual bool DoClose(CefRefPtr<CefBrowser> /*browser*/) { return false; }
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {}
};

class CefLoadHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> /*browser*/, bool /*is_loading*/, bool /*can_go_back*/,
                                    bool /*can_go_forward*/) {}
  virtual void OnLoadStart(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/) {}
  virtual void OnLoadEnd(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/, int /*http_status_code*/) {}
  virtual void OnLoadError(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/, int /*error_code*/,
                           const std::string& /*error_text*/, const std::string& /*failed_url*/) {}
};

class CefDisplayHandler : public virtual CefBaseRefCounted {
 public:
  // The main frame's address changed: `same_document` when it stays within
  // the document shown (a fragment, the page's history.pushState, a step
  // through the history between two entries of one document), false when it
  // is another document's, which may not have loaded yet (a load the client
  // asked for shows its address at once).
  virtual void OnAddressChange(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                               const std::string& /*url*/, bool /*same_document*/) {}
  virtual void OnTitleChange(CefRefPtr<CefBrowser> /*browser*/, const std::string& /*title*/) {}
  virtual void OnFaviconURLChange(CefRefPtr<CefBrowser> /*browser*/, const std::vector<std::string>& /*icon_urls*/) {}
  virtual void OnFullscreenModeChange(CefRefPtr<CefBrowser> /*browser*/, bool /*fullscreen*/) {}
  // A page's console message (severity: cef_log_severity_t); true keeps it
  // from the default output.
  virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> /*browser*/, int /*level*/, const std::string& /*message*/,
                                const std::string& /*source*/, int /*line*/) {
    return false;
  }
  virtual bool OnAutoResize(CefRefPtr<CefBrowser> /*browser*/, const CefSize& /*new_size*/) { return false; }
};

class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  // Before a frame navigates; true cancels the navigation.
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                              CefRefPtr<CefRequest> /*request*/, bool /*user_gesture*/, bool /*is_redirect*/) {
    return false;
  }
  // A link meant for another tab or window; true when handled here.
  virtual bool OnOpenURLFromTab(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                const std::string& /*target_url*/, cef_window_open_disposition_t /*disposition*/,
                                bool /*user_gesture*/) {
    return false;
  }
  // IO thread: before any http or https request of the browser's pages is
  // sent, or one for the program's own hosts is answered: the request's
  // headers may be changed, RV_CANCEL stops it. The frame is the main
  // frame; the request's resource type tells a navigation of it where that
  // is known (not for the program's own hosts). Every page's requests are
  // decided on this one thread, so nothing here may wait: a handler that
  // needs longer returns RV_CONTINUE_ASYNC and decides later, from any
  // thread, with the callback's Continue (the request goes with the headers
  // it then holds) or Cancel; only the asking page waits meanwhile. The
  // first of the two counts. A callback let go without either, or not
  // called within kResourceDecisionLimit (10 s for a page's request that its
  // web process waits for, well within that process's own wait), cancels
  // the request: the handler has dropped it, and a request nobody approved
  // is not sent. So does the layer's shutdown, and an IO thread that is
  // gone or does not take the question up within 10 s.
  static constexpr std::chrono::seconds kResourceDecisionLimit{60};
  virtual cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                                  CefRefPtr<CefRequest> /*request*/,
                                                  CefRefPtr<CefCallback> /*callback*/) {
    return RV_CONTINUE;
  }
  // IO thread: the answer for a resource of http://tests/, null for none.
  virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> /*browser*/,
                                                           CefRefPtr<CefFrame> /*frame*/,
                                                           CefRefPtr<CefRequest> /*request*/) {
    return nullptr;
  }
  // IO thread: a filter for the body of a resource answered above (or by a
  // scheme handler factory on the program's own hosts), asked once its
  // response headers are known; null passes the body unchanged.
  virtual CefRefPtr<CefResponseFilter> GetResourceResponseFilter(CefRefPtr<CefBrowser> /*browser*/,
                                                                 CefRefPtr<CefFrame> /*frame*/,
                                                                 CefRefPtr<CefRequest> /*request*/,
                                                                 CefRefPtr<CefResponse> /*response*/) {
    return nullptr;
  }
  // A secure page whose certificate failed: call the callback's Continue to
  // accept the certificate; false cancels the load at once.
  virtual bool OnCertificateError(CefRefPtr<CefBrowser> /*browser*/, int /*cert_error*/,
                                  const std::string& /*request_url*/, CefRefPtr<CefSSLInfo> /*ssl_info*/,
                                  CefRefPtr<CefCallback> /*callback*/) {
    return false;
  }
  virtual bool OnSelectClientCertificate(CefRefPtr<CefBrowser> /*browser*/, bool /*is_proxy*/,
                                         const std::string& /*host*/, int /*port*/,
                                         const std::vector<CefRefPtr<CefX509Certificate>>& /*certificates*/,
                                         CefRefPtr<CefSelectClientCertificateCallback> /*callback*/) {
    return false;
  }
  // A navigation to a scheme no browser handles (neither the web's nor one
  // the program registered): set `allow_os_execution` to hand the URL to the
  // desktop's handler of that scheme; else the load fails (-302).
  virtual void OnProtocolExecution(CefRefPtr<CefBrowser> /*browser*/, const std::string& /*url*/,
                                   bool& /*allow_os_execution*/) {}
  // The web process of the browser's pages ended.
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> /*browser*/, cef_termination_status_t /*status*/) {}
};

class CefContextMenuHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                   CefRefPtr<CefContextMenuParams> /*params*/, CefRefPtr<CefMenuModel> /*model*/) {}
  virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                    CefRefPtr<CefContextMenuParams> /*params*/, int /*command_id*/,
                                    int /*event_flags*/) {
    return false;
  }
};

class CefKeyboardHandler : public virtual CefBaseRefCounted {
 public:
  virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> /*browser*/, const CefKeyEvent& /*event*/, void* /*os_event*/,
                             bool* /*is_keyboard_shortcut*/) {
    return false;
  }
};

class CefFocusHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnTakeFocus(CefRefPtr<CefBrowser> /*browser*/, bool /*next*/) {}
  virtual bool OnSetFocus(CefRefPtr<CefBrowser> /*browser*/, cef_focus_source_t /*source*/) { return false; }
};

class CefDragHandler : public virtual CefBaseRefCounted {
 public:
  virtual bool OnDragEnter(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDragData> /*drag_data*/, int /*mask*/) {
    return false;
  }
  virtual void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                         const std::vector<CefDraggableRegion>& /*regions*/) {}
};

class CefDownloadHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeDownload(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDownloadItem> /*item*/,
                                const std::string& /*suggested_name*/,
                                CefRefPtr<CefBeforeDownloadCallback> /*callback*/) {}
  virtual void OnDownloadUpdated(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDownloadItem> /*item*/,
                                 CefRefPtr<CefDownloadItemCallback> /*callback*/) {}
};

// Off-screen rendering: the browser's pixels and view geometry go through
// this handler instead of a window.
class CefAccessibilityHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnAccessibilityTreeChange(CefRefPtr<CefListValue> /*value*/) {}
  virtual void OnAccessibilityLocationChange(CefRefPtr<CefListValue> /*value*/) {}
};

class CefRenderHandler : public virtual CefBaseRefCounted {
 public:
  using RectList = std::vector<CefRect>;
  virtual CefRefPtr<CefAccessibilityHandler> GetAccessibilityHandler() { return nullptr; }
  virtual bool GetRootScreenRect(CefRefPtr<CefBrowser> /*browser*/, CefRect& /*rect*/) { return false; }
  virtual void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
  virtual bool GetScreenPoint(CefRefPtr<CefBrowser> /*browser*/, int /*view_x*/, int /*view_y*/, int& /*screen_x*/,
                              int& /*screen_y*/) {
    return false;
  }
  virtual bool GetScreenInfo(CefRefPtr<CefBrowser> /*browser*/, CefScreenInfo& /*info*/) { return false; }
  virtual void OnPopupShow(CefRefPtr<CefBrowser> /*browser*/, bool /*show*/) {}
  virtual void OnPopupSize(CefRefPtr<CefBrowser> /*browser*/, const CefRect& /*rect*/) {}
  virtual void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirty_rects,
                       const void* buffer, int width, int height) = 0;
  virtual void OnAcceleratedPaint(CefRefPtr<CefBrowser> /*browser*/, cef_paint_element_type_t /*type*/,
                                  const RectList& /*dirty_rects*/, void* /*shared_handle*/) {}
  virtual void OnCursorChange(CefRefPtr<CefBrowser> /*browser*/, CefCursorHandle /*cursor*/, cef_cursor_type_t /*type*/,
                              const CefCursorInfo& /*custom_cursor_info*/) {}
  virtual bool StartDragging(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDragData> /*drag_data*/,
                             int /*allowed_ops*/, int /*x*/, int /*y*/) {
    return false;
  }
  virtual void UpdateDragCursor(CefRefPtr<CefBrowser> /*browser*/, int /*operation*/) {}
  // While the input method composes: the composition's range in the text
  // around the caret and one rectangle a character (view coordinates).
  // CefRange::InvalidRange() with no rectangles: the page ended the
  // composition itself (its element lost the focus), keeping its text.
  virtual void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> /*browser*/, const CefRange& /*selected_range*/,
                                            const RectList& /*character_bounds*/) {}
};

class CefClient : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
  virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
  virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
  virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
  // A message from the page (source PID_RENDERER); true when taken.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                        CefProcessId /*source*/, CefRefPtr<CefProcessMessage> /*message*/) {
    return false;
  }
};
