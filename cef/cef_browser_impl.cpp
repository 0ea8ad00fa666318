// Browsers over WebKitWebView: the view's signals become the client's
// handler callbacks.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "cef/accessibility_snapshot.h"
#include "cef/address_changes.h"
#include "cef/bridge_protocol.h"
#include "cef/cef_app.h"
#include "cef/cef_internal.h"
#include "cef/cef_task.h"
#include "cef/cef_trace.h"
#include "cef/cef_variant.h"
#include "cef/client_certificates.h"
#include "cef/drag_gtk.h"
#include "cef/ime_context.h"
#include "cef/menu_colors_gtk.h"
#include "cef/offscreen_surface.h"
#include "cef/pdf_header_footer.h"

namespace cef_internal {
namespace {

class BrowserImpl;

// A page load in the trace, from WebKit's start to its end (after a failure
// too); `start` is the load's, kept by its browser.
void TraceLoad(WebKitWebView* view, WebKitLoadEvent event, int64_t& start) {
  if (event == WEBKIT_LOAD_STARTED) start = TraceStart(kTraceLoads);
  if (event != WEBKIT_LOAD_FINISHED || start < 0) return;
  const char* uri = webkit_web_view_get_uri(view);
  TraceEnd(kTraceLoads, "Load", std::exchange(start, -1), TraceUrl("url", uri ? uri : ""));
}

// WebKit does not follow a redirect that a custom scheme's handler answers:
// when the main frame's page gets one, the browser goes on to its target
// as after a server's redirect (the redirecting address stays out of the
// history). True when it did.
bool FollowSchemeRedirect(WebKitWebView* view, WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const guint status = webkit_uri_response_get_status_code(response);
  const char* uri = webkit_uri_response_get_uri(response);
  if (status < 300 || status > 399 || !uri) return false;
  const std::string target = TakeSchemeRedirect(uri);
  if (target.empty()) return false;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  webkit_web_view_load_uri(view, target.c_str());
  return true;
}

// A URL whose scheme neither WebKit nor the program serves: the desktop's
// business, if anyone's.
bool IsExternalScheme(const char* uri) {
  gchar* scheme = g_uri_parse_scheme(uri);
  if (!scheme) return false;
  std::string name = scheme;
  g_free(scheme);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const char* const kServed[] = {"http", "https", "file", "data", "about", "blob", "javascript", "ws", "wss"};
  for (const char* served : kServed)
    if (name == served) return false;
  if (current_context)
    for (const auto& custom : current_context->custom_schemes)
      if (custom.first == name) return false;
  return true;
}

// The framework's number for a failed load.
int ErrorCodeOf(const GError* error) {
  if (!error) return ERR_FAILED;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED:
        return ERR_ABORTED;
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
        return ERR_UNKNOWN_URL_SCHEME;
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
        return ERR_FILE_NOT_FOUND;
      default:
        return ERR_FAILED;
    }
  }
  if (error->domain == WEBKIT_POLICY_ERROR) {
    switch (error->code) {
      // A response handed to the download machinery ends the page's load.
      case WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE:
      case WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE:
        return ERR_ABORTED;
      // No handler for the URL's scheme.
      case WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI:
        return ERR_UNKNOWN_URL_SCHEME;
      default:
        return ERR_FAILED;
    }
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return ERR_CONNECTION_REFUSED;
      case G_IO_ERROR_TIMED_OUT:
        return ERR_TIMED_OUT;
      case G_IO_ERROR_CANCELLED:
        return ERR_ABORTED;
      default:
        return ERR_FAILED;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) return ERR_NAME_NOT_RESOLVED;
  return ERR_FAILED;
}

int CertStatusOf(GTlsCertificateFlags flags) {
  int status = 0;
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) status |= CERT_STATUS_COMMON_NAME_INVALID;
  if (flags & (G_TLS_CERTIFICATE_NOT_ACTIVATED | G_TLS_CERTIFICATE_EXPIRED)) status |= CERT_STATUS_DATE_INVALID;
  if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA) status |= CERT_STATUS_AUTHORITY_INVALID;
  if (flags & G_TLS_CERTIFICATE_REVOKED) status |= CERT_STATUS_REVOKED;
  if (flags & G_TLS_CERTIFICATE_INSECURE) status |= CERT_STATUS_WEAK_SIGNATURE_ALGORITHM;
  if (flags & G_TLS_CERTIFICATE_GENERIC_ERROR) status |= CERT_STATUS_INVALID;
  return status;
}

// The error a refused certificate gives, the most telling flag first.
int CertErrorOf(GTlsCertificateFlags flags) {
  if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA) return ERR_CERT_AUTHORITY_INVALID;
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) return ERR_CERT_COMMON_NAME_INVALID;
  if (flags & (G_TLS_CERTIFICATE_NOT_ACTIVATED | G_TLS_CERTIFICATE_EXPIRED)) return ERR_CERT_DATE_INVALID;
  if (flags & G_TLS_CERTIFICATE_REVOKED) return ERR_CERT_REVOKED;
  if (flags & G_TLS_CERTIFICATE_INSECURE) return ERR_CERT_WEAK_SIGNATURE_ALGORITHM;
  return ERR_CERT_INVALID;
}

// "&x" marks an access key in our labels; GTK writes it "_x".
std::string MnemonicLabel(const std::string& label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '&') {
      if (i + 1 < label.size() && label[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else if (label[i] == '_') {
      out += "__";
    } else {
      out += label[i];
    }
  }
  return out;
}

// Set up once the view has its window: keeps the cursor while changes are
// off, and hears the focus leave the page.
void WatchCursor(GtkWidget* view, gpointer);

// Called off the UI thread, a browser's or frame's method goes there: `work`
// runs there later with the object kept alive (or never, once the layer
// has shut down). True when the call was handed over and the caller returns.
template <class T, class F>
bool PostedToUiThread(T* object, F work) {
  if (CefCurrentlyOn(TID_UI)) return false;
  CefRefPtr<T> self(object);
  CefPostTask(TID_UI, CefCreateClosureTask([self, work] { work(self.get()); }));
  return true;
}

class FrameImpl : public CefFrame {
 public:
  explicit FrameImpl(BrowserImpl* browser) : browser_(browser) {}
  bool IsValid() override { return view_ != nullptr; }
  bool IsMain() override { return true; }
  // WebKit's address belongs to the UI thread, which frees it when the
  // address changes: other threads (resource callbacks on the IO thread)
  // read the copy kept from the view's address notices.
  std::string GetURL() override {
    WebKitWebView* view = view_;
    if (view && CefCurrentlyOn(TID_UI)) {
      const char* uri = webkit_web_view_get_uri(view);
      return uri ? uri : std::string();
    }
    std::lock_guard<std::mutex> lock(url_lock_);
    return url_;
  }
  CefRefPtr<CefBrowser> GetBrowser() override;
  void LoadURL(const std::string& url) override;
  void ExecuteJavaScript(const std::string& code, const std::string& script_url, int start_line) override;
  void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override;
  void LoadRequest(CefRefPtr<CefRequest> request) override;
  void LoadString(const std::string& html, const std::string& url) override;
  void GetSource(CefRefPtr<CefStringVisitor> visitor) override;
  void GetText(CefRefPtr<CefStringVisitor> visitor) override;
  // UI thread: the view the frame shows, null once the browser's view is gone.
  void SetView(WebKitWebView* view) {
    view_ = view;
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    NoteURL(uri);
  }
  // UI thread: the view's address changed.
  void NoteURL(const char* uri) {
    std::lock_guard<std::mutex> lock(url_lock_);
    url_ = uri ? uri : "";
  }
  void Detach() { browser_ = nullptr; }

 private:
  template <class F>
  bool OffUiThread(F work) {
    return PostedToUiThread(this, std::move(work));
  }
  // The view, for a method about to call WebKit: none off the UI thread.
  WebKitWebView* UiView(const char* method) const { return RequireUiThread(method) ? view_.load() : nullptr; }

  // The view is read on the UI thread only, where it is also cleared, so a
  // task that outlives the browser finds null rather than a freed browser.
  // Written on the UI thread only; atomic for IsValid and GetURL elsewhere.
  std::atomic<WebKitWebView*> view_{nullptr};
  std::mutex url_lock_;
  std::string url_;       // under url_lock_
  BrowserImpl* browser_;  // cleared before the browser goes
};

// A frame other than the main frame, as its own message describes it: the
// program knows only a browser's main frame. Messages for it go through the
// page (the main frame); navigation and scripts are the main frame's.
class SubFrameImpl : public CefFrame {
 public:
  SubFrameImpl(CefRefPtr<CefBrowser> browser, std::string url) : browser_(browser), url_(std::move(url)) {}
  bool IsValid() override { return browser_->GetMainFrame()->IsValid(); }
  bool IsMain() override { return false; }
  std::string GetURL() override { return url_; }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  void LoadURL(const std::string&) override {}
  void ExecuteJavaScript(const std::string&, const std::string&, int) override {}
  void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
    browser_->GetMainFrame()->SendProcessMessage(target, message);
  }
  void LoadRequest(CefRefPtr<CefRequest>) override {}
  void LoadString(const std::string&, const std::string&) override {}
  void GetSource(CefRefPtr<CefStringVisitor>) override {}
  void GetText(CefRefPtr<CefStringVisitor>) override {}

 private:
  CefRefPtr<CefBrowser> browser_;
  const std::string url_;
};

class BrowserImpl : public CefBrowser, public CefBrowserHost {
 public:
  BrowserImpl(int id, CefRefPtr<CefClient> client) : id_(id), client_(client), frame_(new FrameImpl(this)) {}
  ~BrowserImpl() override { frame_->Detach(); }

  // A browser of its own, or (with `related`) the popup a page opened,
  // which WebKit loads itself and which is shown once WebKit says so.
  void Create(const CefWindowInfo& info, const CefBrowserSettings& settings, WebKitWebView* related);
  void Load(const std::string& url) {
    if (!view_ || url.empty()) return;
    WillLoad(url, true);
    webkit_web_view_load_uri(view_, url.c_str());
  }

  // CefBrowser
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
  CefRefPtr<CefFrame> GetMainFrame() override { return frame_.get(); }
  // The getters answer other threads from what the UI thread noted last.
  bool CanGoBack() override { return OnUi() ? view_ && webkit_web_view_can_go_back(view_) : can_go_back_.load(); }
  bool CanGoForward() override {
    return OnUi() ? view_ && webkit_web_view_can_go_forward(view_) : can_go_forward_.load();
  }
  // The acting methods, called elsewhere, go to the UI thread with their
  // arguments and the browser kept alive.
  void GoBack() override {
    if (PostedToUiThread(this, [](BrowserImpl* b) { b->GoBack(); })) return;
    WebKitWebView* view = UiView(__func__);
    if (!view) return;
    address_changes_->WillGoTo(webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view)));
    webkit_web_view_go_back(view);
  }
  void GoForward() override {
    if (PostedToUiThread(this, [](BrowserImpl* b) { b->GoForward(); })) return;
    WebKitWebView* view = UiView(__func__);
    if (!view) return;
    address_changes_->WillGoTo(webkit_back_forward_list_get_forward_item(webkit_web_view_get_back_forward_list(view)));
    webkit_web_view_go_forward(view);
  }
  bool IsLoading() override { return OnUi() ? view_ && webkit_web_view_is_loading(view_) : loading_.load(); }
  void Reload() override {
    if (PostedToUiThread(this, [](BrowserImpl* b) { b->Reload(); })) return;
    if (WebKitWebView* view = UiView(__func__)) webkit_web_view_reload(view);
  }
  void StopLoad() override {
    if (PostedToUiThread(this, [](BrowserImpl* b) { b->StopLoad(); })) return;
    if (WebKitWebView* view = UiView(__func__)) webkit_web_view_stop_loading(view);
  }

  // CefBrowserHost
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  CefRefPtr<CefClient> GetClient() override { return client_; }
  // GTK's widgets are of use on the UI thread only.
  GtkWidget* GetWindowHandle() override {
    if (!RequireUiThread(__func__)) return nullptr;
    return window_ ? window_ : (view_ ? gtk_widget_get_parent(GTK_WIDGET(view_)) : nullptr);
  }
  GtkWidget* GetViewHandle() override {
    WebKitWebView* view = UiView(__func__);
    return view ? GTK_WIDGET(view) : nullptr;
  }
  void CloseBrowser(bool force_close) override;
  void SetFocus(bool focus) override {
    if (PostedToUiThread(this, [focus](BrowserImpl* b) { b->SetFocus(focus); })) return;
    WebKitWebView* view = UiView(__func__);
    if (view && focus) gtk_widget_grab_focus(GTK_WIDGET(view));
  }
  double GetZoomLevel() override {
    const double factor = OnUi() ? (view_ ? webkit_web_view_get_zoom_level(view_) : 1) : zoom_factor_.load();
    return std::log(factor) / std::log(1.2);
  }
  void SetZoomLevel(double level) override {
    if (PostedToUiThread(this, [level](BrowserImpl* b) { b->SetZoomLevel(level); })) return;
    if (WebKitWebView* view = UiView(__func__)) webkit_web_view_set_zoom_level(view, std::pow(1.2, level));
  }
  // The view's setting: UI thread only.
  std::string GetUserAgent() override {
    WebKitWebView* view = UiView(__func__);
    const char* agent = view ? webkit_settings_get_user_agent(webkit_web_view_get_settings(view)) : nullptr;
    return agent ? agent : "";
  }
  void Find(const std::string& text, bool forward, bool match_case, bool find_next) override;
  void StopFinding(bool clear_selection) override {
    if (PostedToUiThread(this, [clear_selection](BrowserImpl* b) { b->StopFinding(clear_selection); })) return;
    if (WebKitWebView* view = UiView(__func__))
      webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view));
  }
  void Print() override {
    if (PostedToUiThread(this, [](BrowserImpl* b) { b->Print(); })) return;
    WebKitWebView* view = UiView(__func__);
    if (!view) return;
    WebKitPrintOperation* op = webkit_print_operation_new(view);
    webkit_print_operation_run_dialog(op, window_ ? GTK_WINDOW(window_) : nullptr);
    g_object_unref(op);
  }
  void ShowDevTools(const CefWindowInfo&, CefRefPtr<CefClient>, const CefBrowserSettings&, const CefPoint&) override;
  void CloseDevTools() override {
    if (PostedToUiThread(this, [](BrowserImpl* b) { b->CloseDevTools(); })) return;
    WebKitWebView* view = UiView(__func__);
    if (view && devtools_open_) webkit_web_inspector_close(webkit_web_view_get_inspector(view));
  }
  bool HasDevTools() override { return devtools_open_; }
  // These two answer from WebKit's history: UI thread only.
  CefRefPtr<CefNavigationEntry> GetVisibleNavigationEntry() override;
  void GetNavigationEntries(CefRefPtr<CefNavigationEntryVisitor> visitor, bool current_only) override;
  void StartDownload(const std::string& url) override {
    if (PostedToUiThread(this, [url](BrowserImpl* b) { b->StartDownload(url); })) return;
    WebKitWebView* view = UiView(__func__);
    if (view && !url.empty()) g_object_unref(webkit_web_view_download_uri(view, url.c_str()));
  }
  void DownloadImage(const std::string& image_url, bool is_favicon, uint32_t max_image_size, bool bypass_cache,
                     CefRefPtr<CefDownloadImageCallback> callback) override;
  void RunFileDialog(int mode, const std::string& title, const std::string& default_file_path,
                     const std::vector<std::string>& accept_filters, int selected_accept_filter,
                     CefRefPtr<CefRunFileDialogCallback> callback) override {
    if (PostedToUiThread(this, [=](BrowserImpl* b) {
          b->RunFileDialog(mode, title, default_file_path, accept_filters, selected_accept_filter, callback);
        }))
      return;
    if (!RequireUiThread(__func__)) return;
    RunFileChooser(view_ ? GTK_WIDGET(view_) : window_, (mode & 0xff) == FILE_DIALOG_SAVE,
                   (mode & FILE_DIALOG_OVERWRITEPROMPT_FLAG) != 0, title, default_file_path, accept_filters,
                   [callback](std::vector<std::string> paths) {
                     if (callback) callback->OnFileDialogDismissed(0, paths);
                   });
  }
  void PrintToPDF(const std::string& path, const CefPdfPrintSettings& settings,
                  CefRefPtr<CefPdfPrintCallback> callback) override;
  void SetMouseCursorChangeDisabled(bool disabled) override;
  bool IsMouseCursorChangeDisabled() override { return cursor_change_disabled_; }
  CefRefPtr<CefExtension> GetExtension() override { return nullptr; }
  void SetAutoResizeEnabled(bool, const CefSize&, const CefSize&) override {}
  bool IsWindowRenderingDisabled() override { return windowless_; }
  int GetWindowlessFrameRate() override { return frame_rate_; }
  void SetWindowlessFrameRate(int frame_rate) override {
    if (PostedToUiThread(this, [frame_rate](BrowserImpl* b) { b->SetWindowlessFrameRate(frame_rate); })) return;
    if (!RequireUiThread(__func__)) return;
    frame_rate_ = FramePacer::ClampRate(frame_rate);
    if (offscreen_) offscreen_->SetFrameRate(frame_rate_);
  }
  // The off-screen surface and input method drive GTK: UI thread.
  void WasResized() override {
    if (PostedToUiThread(this, [](BrowserImpl* b) { b->WasResized(); })) return;
    if (OffscreenSurface* offscreen = UiOffscreen(__func__)) offscreen->WasResized();
  }
  void WasHidden(bool hidden) override {
    if (PostedToUiThread(this, [hidden](BrowserImpl* b) { b->WasHidden(hidden); })) return;
    if (OffscreenSurface* offscreen = UiOffscreen(__func__)) offscreen->WasHidden(hidden);
  }
  void Invalidate(cef_paint_element_type_t type) override {
    if (PostedToUiThread(this, [type](BrowserImpl* b) { b->Invalidate(type); })) return;
    OffscreenSurface* offscreen = UiOffscreen(__func__);
    if (!offscreen) return;
    if (type == PET_POPUP)
      offscreen->InvalidatePopup();
    else
      offscreen->Invalidate();
  }
  void NotifyScreenInfoChanged() override {
    if (PostedToUiThread(this, [](BrowserImpl* b) { b->NotifyScreenInfoChanged(); })) return;
    if (OffscreenSurface* offscreen = UiOffscreen(__func__)) offscreen->Invalidate();
  }
  void SendFocusEvent(bool set_focus) override;
  void SendExternalBeginFrame() override {
    if (PostedToUiThread(this, [](BrowserImpl* b) { b->SendExternalBeginFrame(); })) return;
    if (OffscreenSurface* offscreen = UiOffscreen(__func__)) offscreen->BeginFrame();
  }
  void ImeSetComposition(const std::string& text, const std::vector<CefCompositionUnderline>& underlines,
                         const CefRange& replacement_range, const CefRange& selection_range) override {
    if (PostedToUiThread(
            this, [=](BrowserImpl* b) { b->ImeSetComposition(text, underlines, replacement_range, selection_range); }))
      return;
    if (ImeContext* ime = UiIme(__func__)) ime->SetComposition(text, underlines, selection_range);
  }
  void ImeCommitText(const std::string& text, const CefRange& replacement_range, int relative_cursor_pos) override {
    if (PostedToUiThread(this, [=](BrowserImpl* b) { b->ImeCommitText(text, replacement_range, relative_cursor_pos); }))
      return;
    if (ImeContext* ime = UiIme(__func__)) ime->CommitText(text);
  }
  void ImeFinishComposingText(bool keep_selection) override {
    if (PostedToUiThread(this, [keep_selection](BrowserImpl* b) { b->ImeFinishComposingText(keep_selection); })) return;
    if (ImeContext* ime = UiIme(__func__)) ime->FinishComposingText();
  }
  void ImeCancelComposition() override {
    if (PostedToUiThread(this, [](BrowserImpl* b) { b->ImeCancelComposition(); })) return;
    if (ImeContext* ime = UiIme(__func__)) ime->CancelComposition();
  }
  void SetAudioMuted(bool mute) override {
    if (PostedToUiThread(this, [mute](BrowserImpl* b) { b->SetAudioMuted(mute); })) return;
    if (WebKitWebView* view = UiView(__func__)) webkit_web_view_set_is_muted(view, mute);
  }
  bool IsAudioMuted() override { return OnUi() ? view_ && webkit_web_view_get_is_muted(view_) : muted_.load(); }

  WebKitWebView* view() const { return view_; }
  void Destroyed();
  // UI thread, before the layer loads `url` into the view (see
  // AddressChanges::WillLoad).
  void WillLoad(const std::string& url, bool new_document) {
    if (address_changes_) address_changes_->WillLoad(url, new_document);
  }

 private:
  static bool OnUi() { return CefCurrentlyOn(TID_UI); }
  // The view, the off-screen surface and the input method, for a method
  // about to drive WebKit or GTK: none off the UI thread.
  WebKitWebView* UiView(const char* method) const { return RequireUiThread(method) ? view_ : nullptr; }
  OffscreenSurface* UiOffscreen(const char* method) const {
    return RequireUiThread(method) ? offscreen_.get() : nullptr;
  }
  ImeContext* UiIme(const char* method) const { return RequireUiThread(method) ? ime_.get() : nullptr; }
  // UI thread: notes the view's state for the getters on other threads.
  static void NoteState(BrowserImpl* self);
  // The page id the relay's threads find this browser by (UI thread).
  void NotePageId() {
    if (!current_context || !view_) return;
    std::lock_guard<std::mutex> lock(current_context->clients_mutex);
    ForgetPageId();
    current_context->page_browsers[webkit_web_view_get_page_id(view_)] = id_;
  }
  // Under the clients' lock.
  void ForgetPageId() {
    auto& pages = current_context->page_browsers;
    for (auto it = pages.begin(); it != pages.end();) it = it->second == id_ ? pages.erase(it) : std::next(it);
  }
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, BrowserImpl* self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri, GError* error,
                               BrowserImpl* self);
  static gboolean OnTlsErrors(WebKitWebView* view, const char* uri, GTlsCertificate* certificate,
                              GTlsCertificateFlags errors, BrowserImpl* self);
  static void OnNotifyTitle(WebKitWebView* view, GParamSpec*, BrowserImpl* self);
  static void OnNotifyUri(WebKitWebView* view, GParamSpec*, BrowserImpl* self);
  static gboolean OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, BrowserImpl* self);
  static gboolean OnAuthenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, BrowserImpl* self);
  static void AskClientCertificate(BrowserImpl* self, WebKitAuthenticationRequest* request);
  static void OnNotifyFavicon(WebKitWebView* view, GParamSpec*, BrowserImpl* self);
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, BrowserImpl* self);
  static void OnReadyToShow(WebKitWebView* view, BrowserImpl* self);
  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 BrowserImpl* self);
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, BrowserImpl* self);
  static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit,
                                BrowserImpl* self);
  static gboolean OnEnterFullscreen(WebKitWebView* view, BrowserImpl* self);
  static gboolean OnLeaveFullscreen(WebKitWebView* view, BrowserImpl* self);
  static void OnClose(WebKitWebView* view, BrowserImpl* self);
  static void OnViewDestroy(GtkWidget* widget, BrowserImpl* self);
  static gboolean OnWindowDelete(GtkWidget* widget, GdkEvent*, BrowserImpl* self);
  static void OnInspectorClosed(WebKitWebInspector* inspector, BrowserImpl* self);
  static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, BrowserImpl* self);
  static gboolean OnKeyRelease(GtkWidget* widget, GdkEventKey* event, BrowserImpl* self);
  static gboolean PreKey(BrowserImpl* self, GdkEventKey* event, cef_key_event_type_t type);
  static void OnGrabFocus(GtkWidget* view, BrowserImpl* self);

  void Connect();
  // The icon WebKit keeps for the page shown, "" for none.
  std::string FaviconURL() const;
  void BuildMenu(WebKitContextMenu* menu, CefRefPtr<CefMenuModel> model,
                 const std::vector<WebKitContextMenuItem*>& native, CefRefPtr<CefContextMenuParams> params);

  const int id_;
  CefRefPtr<CefClient> client_;
  CefRefPtr<FrameImpl> frame_;
  WebKitWebView* view_ = nullptr;                    // UI thread only
  std::unique_ptr<AddressChanges> address_changes_;  // while view_ is there
  GtkWidget* window_ = nullptr;                      // UI thread only
  bool closing_ = false;
  // Written on the UI thread, read on any.
  std::atomic<bool> devtools_open_{false};
  std::atomic<bool> cursor_change_disabled_{false};
  std::atomic<int> frame_rate_{30};
  std::atomic<bool> windowless_{false};
  // The view's state as the UI thread noted it last, for other threads.
  std::atomic<bool> loading_{false}, can_go_back_{false}, can_go_forward_{false}, muted_{false};
  std::atomic<double> zoom_factor_{1};
  int64_t trace_load_start_ = -1;  // the load under way, on the trace's clock
  std::unique_ptr<OffscreenSurface> offscreen_;
  std::unique_ptr<ImeContext> ime_;                 // off-screen views: the window's input method
  std::unique_ptr<DropGate> drop_gate_;             // windowed views
  std::unique_ptr<DragStartGate> drag_start_gate_;  // views drawn off-screen
};

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return browser_; }

void FrameImpl::LoadURL(const std::string& url) {
  if (OffUiThread([url](FrameImpl* self) { self->LoadURL(url); })) return;
  WebKitWebView* view = UiView(__func__);
  if (!view) return;
  if (browser_) browser_->WillLoad(url, false);
  webkit_web_view_load_uri(view, url.c_str());
}

void FrameImpl::ExecuteJavaScript(const std::string& code, const std::string& script_url, int start_line) {
  if (OffUiThread(
          [code, script_url, start_line](FrameImpl* self) { self->ExecuteJavaScript(code, script_url, start_line); }))
    return;
  WebKitWebView* view = UiView(__func__);
  if (!view) return;
  webkit_web_view_evaluate_javascript(view, code.data(), static_cast<gssize>(code.size()), nullptr,
                                      script_url.empty() ? nullptr : script_url.c_str(), nullptr, nullptr, nullptr);
}

void FrameImpl::SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) {
  if (target != PID_RENDERER || !message) return;
  CefRefPtr<CefProcessMessage> copy = message->Copy();
  if (OffUiThread([copy](FrameImpl* self) { self->SendProcessMessage(PID_RENDERER, copy); })) return;
  WebKitWebView* view = UiView(__func__);
  if (!view) return;
  TraceInstant(kTraceMessages, "Process message sent", {"name", message->GetName()});
  GVariant* params = cef_internal::ListToVariant(*message->GetArgumentList());
  WebKitUserMessage* msg = webkit_user_message_new(message->GetName().c_str(), params);
  webkit_web_view_send_message_to_page(view, msg, nullptr, nullptr, nullptr);
}

void FrameImpl::LoadRequest(CefRefPtr<CefRequest> request) {
  if (!request) return;
  if (OffUiThread([request](FrameImpl* self) { self->LoadRequest(request); })) return;
  WebKitWebView* view = UiView(__func__);
  if (!view) return;
  // WebKit navigates with GET and the request's headers; it takes no body
  // from the embedder. Where the local proxy reads the request (the
  // program's own hosts, plain http), it holds the method and body and puts
  // them back into the request (local_proxy.h); an https URL of another
  // host, which it only tunnels, goes as GET with the headers. A reload or
  // a step through the history asks again with GET.
  const std::string url = request->GetURL();
  WebKitURIRequest* uri_request = webkit_uri_request_new(url.c_str());
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uri_request)) {
    CefRequest::HeaderMap map;
    request->GetHeaderMap(map);
    for (const auto& [name, value] : map) soup_message_headers_append(headers, name.c_str(), value.c_str());
    LocalProxy* proxy = current_context ? current_context->proxy.get() : nullptr;
    const std::string method = request->GetMethod();
    if (method != "GET" && proxy && proxy->ReadsRequestsTo(url)) {
      const std::string token = proxy->HoldBody(method, request->GetPostData());
      if (!token.empty()) soup_message_headers_replace(headers, LocalProxy::kHeldBodyHeader, token.c_str());
    }
  }
  if (browser_) browser_->WillLoad(url, request->GetMethod() != "GET");
  webkit_web_view_load_request(view, uri_request);
  g_object_unref(uri_request);
}

void FrameImpl::LoadString(const std::string& html, const std::string& url) {
  if (OffUiThread([html, url](FrameImpl* self) { self->LoadString(html, url); })) return;
  WebKitWebView* view = UiView(__func__);
  if (!view) return;
  if (browser_) browser_->WillLoad(url.empty() ? "about:blank" : url, true);
  webkit_web_view_load_html(view, html.c_str(), url.empty() ? nullptr : url.c_str());
}

struct VisitorCall {
  CefRefPtr<CefStringVisitor> visitor;
};

void FrameImpl::GetSource(CefRefPtr<CefStringVisitor> visitor) {
  if (!visitor) return;
  if (OffUiThread([visitor](FrameImpl* self) { self->GetSource(visitor); })) return;
  WebKitWebView* view = UiView(__func__);
  WebKitWebResource* resource = view ? webkit_web_view_get_main_resource(view) : nullptr;
  if (!resource) return visitor->Visit(std::string());
  webkit_web_resource_get_data(
      resource, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<VisitorCall> call(static_cast<VisitorCall*>(data));
        gsize length = 0;
        guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(object), result, &length, nullptr);
        call->visitor->Visit(bytes ? std::string(reinterpret_cast<char*>(bytes), length) : std::string());
        g_free(bytes);
      },
      new VisitorCall{visitor});
}

void FrameImpl::GetText(CefRefPtr<CefStringVisitor> visitor) {
  if (!visitor) return;
  if (OffUiThread([visitor](FrameImpl* self) { self->GetText(visitor); })) return;
  WebKitWebView* view = UiView(__func__);
  if (!view) return visitor->Visit(std::string());
  static const char kScript[] = "document.documentElement ? document.documentElement.innerText : ''";
  webkit_web_view_evaluate_javascript(
      view, kScript, -1, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<VisitorCall> call(static_cast<VisitorCall*>(data));
        call->visitor->Visit(
            TakeScriptString(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr)));
      },
      new VisitorCall{visitor});
}

void BrowserImpl::Create(const CefWindowInfo& info, const CefBrowserSettings& settings, WebKitWebView* related) {
  frame_rate_ = settings.windowless_frame_rate > 0 ? FramePacer::ClampRate(settings.windowless_frame_rate) : 30;
  if (related)
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, nullptr));
  else {
    WebKitWebContext* web_context = WebContextFor(*current_context, info.request_context);
    // The first browser of the driven context is the one WebDriver gets.
    const bool driven =
        current_context->automation && !current_context->automation_view && web_context == current_context->web_context;
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                         "is-controlled-by-automation", driven ? TRUE : FALSE, nullptr));
    if (driven) current_context->automation_view = view_;
  }
  g_object_ref_sink(view_);
  frame_->SetView(view_);
  WebKitSettings* web_settings = webkit_web_view_get_settings(view_);
  // The inspector serves the developer menu's DevTools; pages may open
  // windows, which the client's popup callback then allows or refuses.
  webkit_settings_set_enable_developer_extras(web_settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, TRUE);
  if (settings.background_color) {
    const unsigned c = settings.background_color;
    GdkRGBA rgba{((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, ((c >> 24) & 255) / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);
  }
  Connect();
  if (info.windowless_rendering_enabled) {
    // Composited, WebKit repaints the whole view for any change; drawn by
    // itself it damages only what changed, which is what the frames carry.
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    CefRefPtr<CefRenderHandler> render_handler = client_ ? client_->GetRenderHandler() : nullptr;
    CefRect rect{0, 0, info.width, info.height};
    if (render_handler) render_handler->GetViewRect(this, rect);
    offscreen_ = std::make_unique<OffscreenSurface>(this, render_handler, GTK_WIDGET(view_), rect.width, rect.height,
                                                    frame_rate_, info.external_begin_frame_enabled);
    windowless_ = true;
    ime_ = std::make_unique<ImeContext>(this, render_handler, view_);
    // Drags the page starts go to the render handler; without one, or when
    // it does not take them, they are cancelled.
    drag_start_gate_ =
        std::make_unique<DragStartGate>(view_, [this](CefRefPtr<CefDragData> data, int ops, int x, int y) {
          CefRefPtr<BrowserImpl> keep(this);
          CefRefPtr<CefRenderHandler> handler = client_ ? client_->GetRenderHandler() : nullptr;
          return handler && handler->StartDragging(this, data, ops, x, y);
        });
  } else if (info.parent) {
    gtk_container_add(GTK_CONTAINER(info.parent), GTK_WIDGET(view_));
  } else {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), info.width, info.height);
    gtk_window_move(GTK_WINDOW(window_), info.x, info.y);
    if (!info.title.empty()) gtk_window_set_title(GTK_WINDOW(window_), info.title.c_str());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnWindowDelete), this);
    if (!related) gtk_widget_show_all(window_);
  }
  if (!offscreen_) {
    // A drag from elsewhere reaches the page only when the client lets it.
    drop_gate_ = std::make_unique<DropGate>(GTK_WIDGET(view_), [this](CefRefPtr<CefDragData> data, int ops) {
      CefRefPtr<BrowserImpl> keep(this);
      CefRefPtr<CefDragHandler> handler = client_ ? client_->GetDragHandler() : nullptr;
      return handler && handler->OnDragEnter(this, data, ops);
    });
  }
  gtk_widget_show(GTK_WIDGET(view_));
  {
    std::lock_guard<std::mutex> lock(current_context->clients_mutex);
    current_context->clients[id_] = {this, client_};
  }
  NotePageId();
  if (CefRefPtr<CefLifeSpanHandler> handler = client_ ? client_->GetLifeSpanHandler() : nullptr)
    handler->OnAfterCreated(this);
}

void BrowserImpl::Connect() {
  address_changes_ = std::make_unique<AddressChanges>(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(OnTlsErrors), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(OnNotifyTitle), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(OnNotifyUri), this);
  g_signal_connect_swapped(view_, "notify::is-loading", G_CALLBACK(NoteState), this);
  g_signal_connect_swapped(view_, "notify::zoom-level", G_CALLBACK(NoteState), this);
  g_signal_connect_swapped(view_, "notify::is-muted", G_CALLBACK(NoteState), this);
  g_signal_connect_swapped(webkit_web_view_get_back_forward_list(view_), "changed", G_CALLBACK(NoteState), this);
  g_signal_connect_swapped(view_, "notify::page-id", G_CALLBACK(+[](BrowserImpl* self) { self->NotePageId(); }), this);
  g_signal_connect(view_, "notify::favicon", G_CALLBACK(OnNotifyFavicon), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(OnUserMessage), this);
  g_signal_connect(view_, "authenticate", G_CALLBACK(OnAuthenticate), this);
  g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view_, "ready-to-show", G_CALLBACK(OnReadyToShow), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(OnEnterFullscreen), this);
  g_signal_connect(view_, "leave-fullscreen", G_CALLBACK(OnLeaveFullscreen), this);
  g_signal_connect(view_, "close", G_CALLBACK(OnClose), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(OnViewDestroy), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(view_, "key-release-event", G_CALLBACK(OnKeyRelease), this);
  g_signal_connect(view_, "grab-focus", G_CALLBACK(OnGrabFocus), this);
  g_signal_connect_after(view_, "realize", G_CALLBACK(WatchCursor), nullptr);
  g_signal_connect(webkit_web_view_get_inspector(view_), "closed", G_CALLBACK(OnInspectorClosed), this);
  NoteState(this);
}

void BrowserImpl::NoteState(BrowserImpl* self) {
  WebKitWebView* view = self->view_;
  self->loading_ = view && webkit_web_view_is_loading(view);
  self->can_go_back_ = view && webkit_web_view_can_go_back(view);
  self->can_go_forward_ = view && webkit_web_view_can_go_forward(view);
  self->muted_ = view && webkit_web_view_get_is_muted(view);
  self->zoom_factor_ = view ? webkit_web_view_get_zoom_level(view) : 1;
}

void BrowserImpl::CloseBrowser(bool force_close) {
  if (PostedToUiThread(this, [force_close](BrowserImpl* b) { b->CloseBrowser(force_close); })) return;
  if (!UiView(__func__)) return;
  if (!force_close) {
    if (closing_) return;
    closing_ = true;
    // The page's unload handlers run first; WebKit then emits "close".
    webkit_web_view_try_close(view_);
    return;
  }
  if (window_)
    gtk_widget_destroy(window_);
  else
    gtk_widget_destroy(GTK_WIDGET(view_));
}

void BrowserImpl::SendFocusEvent(bool set_focus) {
  // The view's off-screen window never has the keyboard focus, so GTK never
  // tells the view of a change: it hears the one of the window that shows
  // it, as a focus change of its own.
  if (PostedToUiThread(this, [set_focus](BrowserImpl* b) { b->SendFocusEvent(set_focus); })) return;
  if (!UiOffscreen(__func__) || !view_) return;
  GtkWidget* view = GTK_WIDGET(view_);
  GdkWindow* window = gtk_widget_get_window(view);
  if (!window || gtk_widget_has_focus(view) == set_focus) return;
  CefRefPtr<BrowserImpl> keep(this);
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(window));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = set_focus;
  gtk_widget_send_focus_change(view, event);
  gdk_event_free(event);
}

void BrowserImpl::Find(const std::string& text, bool forward, bool match_case, bool find_next) {
  if (PostedToUiThread(this, [=](BrowserImpl* b) { b->Find(text, forward, match_case, find_next); })) return;
  WebKitWebView* view = UiView(__func__);
  if (!view) return;
  WebKitFindController* find = webkit_web_view_get_find_controller(view);
  const char* current = webkit_find_controller_get_search_text(find);
  if (find_next && text == (current ? current : "")) {
    forward ? webkit_find_controller_search_next(find) : webkit_find_controller_search_previous(find);
    return;
  }
  guint options = WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  if (!match_case) options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
  if (!forward) options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
  webkit_find_controller_search(find, text.c_str(), options, G_MAXUINT);
}

void BrowserImpl::ShowDevTools(const CefWindowInfo& info, CefRefPtr<CefClient> client,
                               const CefBrowserSettings& settings, const CefPoint& point) {
  if (PostedToUiThread(this, [=](BrowserImpl* b) { b->ShowDevTools(info, client, settings, point); })) return;
  if (!UiView(__func__)) return;
  // WebKit's inspector opens in its own window and offers no way to pick an
  // element by position: the point is not used.
  devtools_open_ = true;
  webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
}

// A PDF in the making: the print operation's outcome goes to the callback.
struct PdfJob {
  CefRefPtr<CefPdfPrintCallback> callback;
  std::string path;
  bool failed = false;
  bool header_footer = false;
  PdfHeaderFooter marks;  // with header_footer, what they say
};

void BrowserImpl::PrintToPDF(const std::string& path, const CefPdfPrintSettings& settings,
                             CefRefPtr<CefPdfPrintCallback> callback) {
  if (PostedToUiThread(this, [=](BrowserImpl* b) { b->PrintToPDF(path, settings, callback); })) return;
  std::string absolute = path;
  if (!path.empty() && !g_path_is_absolute(path.c_str())) {
    gchar* here = g_get_current_dir();
    absolute = std::string(here) + "/" + path;
    g_free(here);
  }
  gchar* uri = absolute.empty() ? nullptr : g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  if (!UiView(__func__) || !uri) {
    g_free(uri);
    if (callback) callback->OnPdfPrintFinished(path, false);
    return;
  }
  // GTK's file printer writes the PDF; its name is the one GTK gives it in
  // the user's language.
  GtkPrintSettings* print = gtk_print_settings_new();
  gtk_print_settings_set_printer(print, g_dgettext("gtk30", "Print to File"));
  gtk_print_settings_set(print, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(print, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  WebKitPrintOperation* operation = webkit_print_operation_new(view_);
  webkit_print_operation_set_print_settings(operation, print);
  g_object_unref(print);
  PdfJob* job = new PdfJob();
  job->callback = callback;
  job->path = path;
  if (settings.header_footer_enabled) {
    // WebKit prints neither: they are laid over the printed pages, in
    // margins the page's content leaves free for them.
    job->header_footer = true;
    const char* title = webkit_web_view_get_title(view_);
    const char* uri = webkit_web_view_get_uri(view_);
    job->marks.title = title ? title : "";
    job->marks.url = !settings.header_footer_url.empty() ? settings.header_footer_url : uri ? uri : "";
    GDateTime* now = g_date_time_new_now_local();
    gchar* date = g_date_time_format(now, "%x %H:%M");
    job->marks.date = date ? date : "";
    g_free(date);
    g_date_time_unref(now);
    GtkPageSetup* page = gtk_page_setup_new();
    gtk_page_setup_set_top_margin(
        page, std::max(gtk_page_setup_get_top_margin(page, GTK_UNIT_POINTS), kPdfHeaderFooterBand), GTK_UNIT_POINTS);
    gtk_page_setup_set_bottom_margin(
        page, std::max(gtk_page_setup_get_bottom_margin(page, GTK_UNIT_POINTS), kPdfHeaderFooterBand), GTK_UNIT_POINTS);
    webkit_print_operation_set_page_setup(operation, page);
    g_object_unref(page);
  }
  // A page printed at once after its load can come out blank, before the
  // page's process has laid it out: the print waits for a picture of the
  // visible page, which that process draws from the current document. (No
  // script result: those make a script context in this process.)
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer op) {
        if (cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
          cairo_surface_destroy(picture);
        webkit_print_operation_print(WEBKIT_PRINT_OPERATION(op));
      },
      operation);
  g_signal_connect(operation, "failed",
                   G_CALLBACK(+[](WebKitPrintOperation*, GError*, PdfJob* j) { j->failed = true; }), job);
  g_signal_connect_data(
      operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, PdfJob* j) {
        GStatBuf st;
        bool ok = !j->failed && g_stat(j->path.c_str(), &st) == 0 && st.st_size > 0;
        if (ok && j->header_footer) ok = AddPdfHeaderFooter(j->path, j->marks);
        CefRefPtr<CefPdfPrintCallback> told = std::exchange(j->callback, nullptr);
        // The operation's own reference goes once its signal is over.
        g_idle_add(
            +[](gpointer o) -> gboolean {
              g_object_unref(o);
              return G_SOURCE_REMOVE;
            },
            op);
        if (told) told->OnPdfPrintFinished(j->path, ok);
      }),
      job, [](gpointer data, GClosure*) { delete static_cast<PdfJob*>(data); }, static_cast<GConnectFlags>(0));
}

// The page sets the cursor on the view's window; while changes are off it is
// put back to the window's default at once.
constexpr char kCursorFixedKey[] = "cef-cursor-fixed";

void KeepDefaultCursor(GdkWindow* window, GParamSpec*, gpointer view) {
  if (g_object_get_data(G_OBJECT(view), kCursorFixedKey) && gdk_window_get_cursor(window))
    gdk_window_set_cursor(window, nullptr);
}

// Set on the view while the last Tab key pressed in it went backward.
constexpr char kBackTabKey[] = "cef-back-tab";

// The page moved the keyboard focus past its last (or first) element:
// WebKit hands it to the window, which asks its widgets in turn while the
// view still holds it. The client hears which way it went.
gboolean OnWindowFocus(GtkWidget*, GtkDirectionType direction, gpointer view) {
  if (!gtk_widget_is_focus(GTK_WIDGET(view))) return FALSE;
  if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
  CefRefPtr<CefBrowser> browser = BrowserForView(WEBKIT_WEB_VIEW(view));
  CefRefPtr<CefClient> client = browser ? browser->GetHost()->GetClient() : nullptr;
  // WebKit hands the focus on forward whichever way it left: the way is the
  // last Tab key's.
  const bool backward = g_object_get_data(G_OBJECT(view), kBackTabKey) != nullptr;
  if (CefRefPtr<CefFocusHandler> handler = client ? client->GetFocusHandler() : nullptr)
    handler->OnTakeFocus(browser, !backward);
  return FALSE;
}

void WatchCursor(GtkWidget* view, gpointer) {
  if (GdkWindow* window = gtk_widget_get_window(view))
    g_signal_connect_object(window, "notify::cursor", G_CALLBACK(KeepDefaultCursor), view,
                            static_cast<GConnectFlags>(0));
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (GTK_IS_WINDOW(top) && !g_object_get_data(G_OBJECT(view), "cef-focus-watch")) {
    g_object_set_data(G_OBJECT(view), "cef-focus-watch", top);
    g_signal_connect_object(top, "focus", G_CALLBACK(OnWindowFocus), view, static_cast<GConnectFlags>(0));
  }
}

void BrowserImpl::SetMouseCursorChangeDisabled(bool disabled) {
  if (PostedToUiThread(this, [disabled](BrowserImpl* b) { b->SetMouseCursorChangeDisabled(disabled); })) return;
  if (!RequireUiThread(__func__)) return;
  cursor_change_disabled_ = disabled;
  if (!view_) return;
  g_object_set_data(G_OBJECT(view_), kCursorFixedKey, disabled ? GINT_TO_POINTER(1) : nullptr);
  if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_))) KeepDefaultCursor(window, nullptr, view_);
}

void BrowserImpl::OnInspectorClosed(WebKitWebInspector*, BrowserImpl* self) { self->devtools_open_ = false; }

CefRefPtr<CefNavigationEntry> BrowserImpl::GetVisibleNavigationEntry() {
  WebKitWebView* view = UiView(__func__);
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri || !*uri) return nullptr;
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors = static_cast<GTlsCertificateFlags>(0);
  CefRefPtr<CefSSLStatus> status;
  if (g_str_has_prefix(uri, "https:") && webkit_web_view_get_tls_info(view_, &certificate, &errors) && certificate)
    status = new CefSSLStatus(true, CertStatusOf(errors), SSL_CONNECTION_VERSION_UNKNOWN, SSL_CONTENT_NORMAL_CONTENT,
                              CertificateOf(certificate));
  else
    status = new CefSSLStatus(false, 0, SSL_CONNECTION_VERSION_UNKNOWN, SSL_CONTENT_NORMAL_CONTENT, nullptr);
  return new CefNavigationEntry(uri, status);
}

void BrowserImpl::GetNavigationEntries(CefRefPtr<CefNavigationEntryVisitor> visitor, bool current_only) {
  if (!UiView(__func__) || !visitor) return;
  WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(view_);
  WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(history);
  std::vector<WebKitBackForwardListItem*> items;
  if (!current_only) {
    GList* back = webkit_back_forward_list_get_back_list(history);  // nearest first
    for (GList* it = back; it; it = it->next) items.insert(items.begin(), WEBKIT_BACK_FORWARD_LIST_ITEM(it->data));
    g_list_free(back);
  }
  if (current) items.push_back(current);
  if (!current_only) {
    GList* forward = webkit_back_forward_list_get_forward_list(history);
    for (GList* it = forward; it; it = it->next) items.push_back(WEBKIT_BACK_FORWARD_LIST_ITEM(it->data));
    g_list_free(forward);
  }
  const int total = static_cast<int>(items.size());
  for (int i = 0; i < total; ++i) {
    const char* uri = webkit_back_forward_list_item_get_uri(items[i]);
    CefRefPtr<CefNavigationEntry> entry = new CefNavigationEntry(uri ? uri : "", nullptr);
    if (!visitor->Visit(entry, items[i] == current, i, total)) break;
  }
}

// The keys a page's client may want before the page: their Windows key
// codes (letters and digits are their upper-case ASCII codes).
static int WindowsKeyCodeOf(guint keyval) {
  switch (keyval) {
    case GDK_KEY_BackSpace:
      return 0x08;
    case GDK_KEY_Tab:
      return 0x09;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return 0x0d;
    case GDK_KEY_Escape:
      return 0x1b;
    case GDK_KEY_space:
      return 0x20;
    case GDK_KEY_Left:
      return 0x25;
    case GDK_KEY_Up:
      return 0x26;
    case GDK_KEY_Right:
      return 0x27;
    case GDK_KEY_Down:
      return 0x28;
    case GDK_KEY_Delete:
      return 0x2e;
    default:
      break;
  }
  const guint32 c = gdk_keyval_to_unicode(gdk_keyval_to_upper(keyval));
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return static_cast<int>(c);
  return 0;
}

gboolean BrowserImpl::OnKeyPress(GtkWidget*, GdkEventKey* event, BrowserImpl* self) {
  return PreKey(self, event, KEYEVENT_RAWKEYDOWN);
}

// The release of a key the client takes is kept from the page as well.
gboolean BrowserImpl::OnKeyRelease(GtkWidget*, GdkEventKey* event, BrowserImpl* self) {
  return PreKey(self, event, KEYEVENT_KEYUP);
}

gboolean BrowserImpl::PreKey(BrowserImpl* self, GdkEventKey* event, cef_key_event_type_t type) {
  if (event && type == KEYEVENT_RAWKEYDOWN && self->view_ &&
      (event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab || event->keyval == GDK_KEY_KP_Tab)) {
    const bool backward = event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK);
    g_object_set_data(G_OBJECT(self->view_), kBackTabKey, backward ? GINT_TO_POINTER(1) : nullptr);
  }
  CefRefPtr<CefKeyboardHandler> handler = self->client_ ? self->client_->GetKeyboardHandler() : nullptr;
  if (!handler || !event) return FALSE;
  CefRefPtr<BrowserImpl> keep(self);
  CefKeyEvent key;
  key.type = type;
  key.windows_key_code = WindowsKeyCodeOf(event->keyval);
  key.native_key_code = event->hardware_keycode;
  if (event->state & GDK_SHIFT_MASK) key.modifiers |= 1u << 1;
  if (event->state & GDK_CONTROL_MASK) key.modifiers |= 1u << 2;
  if (event->state & GDK_MOD1_MASK) key.modifiers |= 1u << 3;
  // Where the page's focus is only the page knows: the client learns it
  // from the page bridge's focus notice.
  key.focus_on_editable_field = false;
  bool is_shortcut = false;
  // True: the client took the key and the page never sees it.
  return handler->OnPreKeyEvent(self, key, event, &is_shortcut) ? TRUE : FALSE;
}

// Whatever gives the view the keyboard focus (a click, the window's first
// focus, SetFocus, the page asking) asks the client first; true keeps the
// focus where it is.
void BrowserImpl::OnGrabFocus(GtkWidget* view, BrowserImpl* self) {
  CefRefPtr<CefFocusHandler> handler = self->client_ ? self->client_->GetFocusHandler() : nullptr;
  if (!handler) return;
  CefRefPtr<BrowserImpl> keep(self);
  if (handler->OnSetFocus(self, FOCUS_SOURCE_SYSTEM)) g_signal_stop_emission_by_name(view, "grab-focus");
}

void BrowserImpl::Destroyed() {
  if (!view_) return;
  CefRefPtr<BrowserImpl> keep(this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(view_), this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_), this);
  g_signal_handlers_disconnect_by_data(view_, this);
  frame_->SetView(nullptr);
  drop_gate_.reset();
  drag_start_gate_.reset();
  if (current_context && current_context->automation_view == view_) current_context->automation_view = nullptr;
  ime_.reset();
  address_changes_.reset();
  g_object_unref(view_);
  view_ = nullptr;
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  window_ = nullptr;
  offscreen_.reset();
  windowless_ = false;
  NoteState(this);
  if (current_context) {
    {
      std::lock_guard<std::mutex> lock(current_context->clients_mutex);
      current_context->clients.erase(id_);
      ForgetPageId();
    }
    current_context->browsers.erase(id_);
  }
  if (CefRefPtr<CefLifeSpanHandler> handler = client_ ? client_->GetLifeSpanHandler() : nullptr)
    handler->OnBeforeClose(this);
}

void BrowserImpl::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, BrowserImpl* self) {
  TraceLoad(view, event, self->trace_load_start_);
  CefRefPtr<BrowserImpl> keep(self);
  if (self->address_changes_) self->address_changes_->OnLoadEvent(event);
  CefRefPtr<CefLoadHandler> handler = self->client_ ? self->client_->GetLoadHandler() : nullptr;
  if (!handler) return;
  if (event == WEBKIT_LOAD_STARTED)
    handler->OnLoadingStateChange(self, true, webkit_web_view_can_go_back(view), webkit_web_view_can_go_forward(view));
  if (event == WEBKIT_LOAD_COMMITTED) handler->OnLoadStart(self, self->frame_.get());
  if (event == WEBKIT_LOAD_FINISHED) {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    handler->OnLoadEnd(self, self->frame_.get(),
                       response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0);
    if (self->view_)
      handler->OnLoadingStateChange(self, false, webkit_web_view_can_go_back(view),
                                    webkit_web_view_can_go_forward(view));
  }
  // A page drawn off-screen has no window for assistive technologies to
  // read: its tree goes to the client.
  if (event == WEBKIT_LOAD_FINISHED && self->offscreen_ && self->view_) {
    CefRefPtr<CefRenderHandler> render = self->client_->GetRenderHandler();
    if (CefRefPtr<CefAccessibilityHandler> accessibility = render ? render->GetAccessibilityHandler() : nullptr)
      SendAccessibilityTree(view, self, accessibility);
  }
}

gboolean BrowserImpl::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, BrowserImpl* self) {
  CefRefPtr<BrowserImpl> keep(self);
  int code = ErrorCodeOf(error);
  // A scheme that neither WebKit nor our handlers serve (one the client did
  // not hand to the desktop) fails as the policy error "cannot show" while
  // the view has no page yet, but from a shown page's process as an internal
  // error: both are the unknown scheme.
  if (code == ERR_FAILED && uri && IsExternalScheme(uri)) code = ERR_UNKNOWN_URL_SCHEME;
  if (CefRefPtr<CefLoadHandler> handler = self->client_ ? self->client_->GetLoadHandler() : nullptr)
    handler->OnLoadError(self, self->frame_.get(), code, error ? error->message : "", uri ? uri : "");
  // The program shows its own error page (or none): never WebKit's.
  return TRUE;
}

class CertificateCallback : public CefCallback {
 public:
  CertificateCallback(CefRefPtr<BrowserImpl> browser, GTlsCertificate* certificate, std::string uri)
      : browser_(browser), certificate_(G_TLS_CERTIFICATE(g_object_ref(certificate))), uri_(std::move(uri)) {}
  ~CertificateCallback() override { g_object_unref(certificate_); }
  void Continue() override {
    if (!CefCurrentlyOn(TID_UI)) {
      CefRefPtr<CertificateCallback> self(this);
      CefPostTask(TID_UI, CefCreateClosureTask([self] { self->Continue(); }));
      return;
    }
    if (done_ || !current_context || !browser_->view()) return;
    done_ = true;
    // The certificate is accepted for its host, and the page loaded again
    // once the network process has the exception. WebKit sends it there on
    // the main process's own channel, while the page's request goes through
    // the web process on another: on a busy machine the request can come
    // first and fail on the same certificate, and the handler is asked
    // again. A question on the exception's channel is answered only after
    // the exception is in place.
    GUri* parsed = g_uri_parse(uri_.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return;
    if (const char* host = g_uri_get_host(parsed))
      webkit_web_context_allow_tls_certificate_for_host(current_context->web_context, certificate_, host);
    g_uri_unref(parsed);
    webkit_website_data_manager_fetch(
        webkit_web_context_get_website_data_manager(current_context->web_context), WEBKIT_WEBSITE_DATA_HSTS_CACHE,
        nullptr,
        [](GObject* manager, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::pair<CefRefPtr<BrowserImpl>, std::string>> load(
              static_cast<std::pair<CefRefPtr<BrowserImpl>, std::string>*>(data));
          GList* found =
              webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
          g_list_free_full(found, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
          if (current_context && load->first->view()) load->first->Load(load->second);
        },
        new std::pair<CefRefPtr<BrowserImpl>, std::string>(browser_, uri_));
  }
  void Cancel() override { done_ = true; }

 private:
  CefRefPtr<BrowserImpl> browser_;
  GTlsCertificate* certificate_;
  const std::string uri_;
  bool done_ = false;
};

gboolean BrowserImpl::OnTlsErrors(WebKitWebView*, const char* uri, GTlsCertificate* certificate,
                                  GTlsCertificateFlags errors, BrowserImpl* self) {
  CefRefPtr<BrowserImpl> keep(self);
  CefRefPtr<CefRequestHandler> handler = self->client_ ? self->client_->GetRequestHandler() : nullptr;
  if (!handler || !certificate) return FALSE;
  CefRefPtr<CefSSLInfo> info = new CefSSLInfo(CertStatusOf(errors), CertificateOf(certificate));
  CefRefPtr<CertificateCallback> callback = new CertificateCallback(self, certificate, uri ? uri : "");
  if (!handler->OnCertificateError(self, CertErrorOf(errors), uri ? uri : "", info, callback.get())) callback->Cancel();
  // The load ends here; what the page shows is the handler's choice.
  return TRUE;
}

void BrowserImpl::OnNotifyTitle(WebKitWebView* view, GParamSpec*, BrowserImpl* self) {
  const char* title = webkit_web_view_get_title(view);
  if (CefRefPtr<CefDisplayHandler> handler = self->client_ ? self->client_->GetDisplayHandler() : nullptr)
    handler->OnTitleChange(self, title ? title : "");
}

std::string BrowserImpl::FaviconURL() const {
  const char* page = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  WebKitWebContext* web_context = view_ ? webkit_web_view_get_context(view_) : nullptr;
  WebKitFaviconDatabase* database = web_context ? webkit_web_context_get_favicon_database(web_context) : nullptr;
  gchar* icon = page && database ? webkit_favicon_database_get_favicon_uri(database, page) : nullptr;
  const std::string url = icon ? icon : "";
  g_free(icon);
  return url;
}

// WebKit has the page's icon (the one its <link rel="icon"> names, else the
// site's /favicon.ico); a new page clears it first, which is no news.
void BrowserImpl::OnNotifyFavicon(WebKitWebView* view, GParamSpec*, BrowserImpl* self) {
  if (!webkit_web_view_get_favicon(view)) return;
  CefRefPtr<CefDisplayHandler> handler = self->client_ ? self->client_->GetDisplayHandler() : nullptr;
  const std::string icon = self->FaviconURL();
  if (handler && !icon.empty()) handler->OnFaviconURLChange(self, {icon});
}

// The picture of a cairo image surface, scaled down to `max_size` a side.
CefRefPtr<CefImage> ImageOfSurface(cairo_surface_t* surface, uint32_t max_size) {
  if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  GdkPixbuf* pixbuf = width > 0 && height > 0 ? gdk_pixbuf_get_from_surface(surface, 0, 0, width, height) : nullptr;
  if (!pixbuf) return nullptr;
  const int longest = std::max(width, height);
  if (max_size > 0 && static_cast<uint32_t>(longest) > max_size) {
    const double scale = static_cast<double>(max_size) / longest;
    GdkPixbuf* smaller =
        gdk_pixbuf_scale_simple(pixbuf, std::max(1, static_cast<int>(std::lround(width * scale))),
                                std::max(1, static_cast<int>(std::lround(height * scale))), GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    pixbuf = smaller;
    if (!pixbuf) return nullptr;
  }
  CefRefPtr<CefImage> image = CefImage::CreateImage();
  image->AddPixbuf(1.0f, pixbuf);
  g_object_unref(pixbuf);
  return image;
}

void BrowserImpl::DownloadImage(const std::string& image_url, bool is_favicon, uint32_t max_image_size,
                                bool bypass_cache, CefRefPtr<CefDownloadImageCallback> callback) {
  if (!callback) return;
  if (PostedToUiThread(this, [=](BrowserImpl* b) {
        b->DownloadImage(image_url, is_favicon, max_image_size, bypass_cache, callback);
      }))
    return;
  CefRefPtr<CefImage> image;
  if (UiView(__func__) && is_favicon && !bypass_cache && !image_url.empty() && FaviconURL() == image_url)
    if (cairo_surface_t* surface = webkit_web_view_get_favicon(view_)) image = ImageOfSurface(surface, max_image_size);
  // Answered later, as a download would be.
  CefPostTask(TID_UI, CefCreateClosureTask([callback, image_url, image] {
                callback->OnDownloadImageFinished(image_url, image ? 200 : 0, image);
              }));
}

void BrowserImpl::OnNotifyUri(WebKitWebView* view, GParamSpec*, BrowserImpl* self) {
  const char* uri = webkit_web_view_get_uri(view);
  self->frame_->NoteURL(uri);
  const bool same_document = self->address_changes_ && self->address_changes_->SameDocument(uri ? uri : "");
  if (CefRefPtr<CefDisplayHandler> handler = self->client_ ? self->client_->GetDisplayHandler() : nullptr)
    handler->OnAddressChange(self, self->frame_.get(), uri ? uri : "", same_document);
}

gboolean BrowserImpl::OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, BrowserImpl* self) {
  if (!self->client_) return TRUE;
  CefRefPtr<BrowserImpl> keep(self);
  const std::string name = webkit_user_message_get_name(message);
  TraceInstant(kTraceMessages, "Process message received", {"name", name});
  CefRefPtr<CefProcessMessage> msg = CefProcessMessage::Create(name);
  CefRefPtr<CefListValue> args = msg->GetArgumentList();
  GVariant* params = webkit_user_message_get_parameters(message);
  // A frame other than the main frame names itself after its arguments.
  bool main_frame = true;
  std::string frame_url;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(avbs)"))) {
    GVariant* list = g_variant_get_child_value(params, 0);
    cef_internal::VariantToList(list, *args);
    g_variant_unref(list);
    const gchar* url = nullptr;
    gboolean is_main = TRUE;  // "b" writes a gboolean, wider than a bool
    g_variant_get_child(params, 1, "b", &is_main);
    g_variant_get_child(params, 2, "&s", &url);
    main_frame = is_main;
    frame_url = url ? url : "";
  } else {
    cef_internal::VariantToList(params, *args);
  }
  if (name == cef_bridge::kConsoleMessage) {
    // Any page's console, as the page wrote it; what the client does not
    // keep goes to the log file.
    CefRefPtr<CefDisplayHandler> handler = self->client_->GetDisplayHandler();
    const int level = args->GetInt(0), line = args->GetInt(3);
    if (!(handler && handler->OnConsoleMessage(self, level, args->GetString(1), args->GetString(2), line)) &&
        current_context && current_context->log)
      current_context->log->Write(
          static_cast<cef_log_severity_t>(level), "CONSOLE(" + std::to_string(line) + ")",
          "\"" + args->GetString(1) + "\", source: " + args->GetString(2) + " (" + std::to_string(line) + ")");
    return TRUE;
  }
  // Our own pages talk to the program; the main frame of any other page
  // only with the messages the settings open to it. The page's origin is
  // the one this process loaded, whatever the page claims; a frame inside
  // it must be of our own origin as well. Every frame of every page says
  // where its focus is (one flag, which the keys are judged by: Backspace
  // must correct a web site's search field); that notice opens nothing else.
  const bool own_page = IsPageOrigin(webkit_web_view_get_uri(view)) && (main_frame || IsPageOrigin(frame_url.c_str()));
  const std::vector<std::string>& open = current_context->open_page_messages;
  const bool open_message = main_frame && std::find(open.begin(), open.end(), name) != open.end();
  const bool focus_notice =
      name == cef_bridge::kFocusedNodeChangedMessage && args->GetSize() == 1 && args->GetType(0) == VTYPE_BOOL;
  if (!own_page && !open_message && !focus_notice) return TRUE;
  CefRefPtr<CefFrame> frame = self->frame_.get();
  if (!main_frame) frame = new SubFrameImpl(self, frame_url);
  self->client_->OnProcessMessageReceived(self, frame, PID_RENDERER, msg);
  return TRUE;
}

// A secure site's request for a client certificate, answered once: with the
// store's certificate the client selected, with none (Select(nullptr)), or
// cancelled when the client lets the callback go unanswered. WebKit's
// request belongs to the UI thread, where every answer is carried.
class ClientCertificateCallback : public CefSelectClientCertificateCallback {
 public:
  ClientCertificateCallback(WebKitAuthenticationRequest* request, std::vector<ClientCertificate> offered)
      : request_(WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request))), offered_(std::move(offered)) {}
  ~ClientCertificateCallback() override {
    WebKitAuthenticationRequest* request = std::exchange(request_, nullptr);
    if (!request) return;
    auto cancel = [request] {
      webkit_authentication_request_cancel(request);
      g_object_unref(request);
    };
    // Off the UI thread the request is left alone when the layer is already
    // shutting down (its web views are gone then).
    if (CefCurrentlyOn(TID_UI))
      cancel();
    else
      CefPostTask(TID_UI, CefCreateClosureTask(cancel));
  }
  void Select(CefRefPtr<CefX509Certificate> cert) override {
    if (!CefCurrentlyOn(TID_UI)) {
      CefRefPtr<ClientCertificateCallback> self(this);
      CefPostTask(TID_UI, CefCreateClosureTask([self, cert] { self->Select(cert); }));
      return;
    }
    if (!request_) return;
    GTlsCertificate* chosen = nullptr;
    for (const ClientCertificate& offered : offered_)
      if (cert && offered.certificate->GetDEREncoded()->bytes() == cert->GetDEREncoded()->bytes())
        chosen = offered.identity.get();
    // A certificate the store does not hold has no key here: no answer then.
    if (cert && !chosen) return;
    WebKitAuthenticationRequest* request = std::exchange(request_, nullptr);
    // Not remembered: WebKit would offer a remembered one to other ports of
    // the host unasked. Each new connection asks the client again.
    WebKitCredential* credential = webkit_credential_new_for_certificate(chosen, WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
    webkit_authentication_request_authenticate(request, credential);
    webkit_credential_free(credential);
    g_object_unref(request);
  }

 private:
  WebKitAuthenticationRequest* request_;
  const std::vector<ClientCertificate> offered_;
};

void BrowserImpl::AskClientCertificate(BrowserImpl* self, WebKitAuthenticationRequest* request) {
  CefRefPtr<BrowserImpl> keep(self);
  std::vector<std::string> skipped;
  std::vector<ClientCertificate> offered =
      LoadClientCertificates(current_context ? current_context->client_certificates_path : std::string(), &skipped);
  for (const std::string& why : skipped)
    if (current_context && current_context->log)
      current_context->log->Write(LOGSEVERITY_WARNING, "browser", "client certificate not offered: " + why);
  std::vector<CefRefPtr<CefX509Certificate>> certificates;
  for (const ClientCertificate& c : offered) certificates.push_back(c.certificate);
  CefRefPtr<ClientCertificateCallback> callback = new ClientCertificateCallback(request, std::move(offered));
  CefRefPtr<CefRequestHandler> handler = self->client_ ? self->client_->GetRequestHandler() : nullptr;
  // Without a certificate to offer, or a client that takes the choice, the
  // connection goes on without one: no site learns who the user is unless
  // the client chose so.
  const char* host = webkit_authentication_request_get_host(request);
  if (certificates.empty() || !handler ||
      !handler->OnSelectClientCertificate(self, webkit_authentication_request_is_for_proxy(request), host ? host : "",
                                          static_cast<int>(webkit_authentication_request_get_port(request)),
                                          certificates, callback.get()))
    callback->Select(nullptr);
}

gboolean BrowserImpl::OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, BrowserImpl* self) {
  switch (webkit_authentication_request_get_scheme(request)) {
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
      AskClientCertificate(self, request);
      return TRUE;
    // The store's keys are not locked with a PIN; a token's would be.
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED:
      webkit_authentication_request_cancel(request);
      return TRUE;
    default:
      break;
  }
  if (!webkit_authentication_request_is_for_proxy(request) || !current_context || !current_context->proxy) return FALSE;
  // Answer our own proxy only, and only once per challenge: a refused
  // credential is not offered again.
  const std::string host = webkit_authentication_request_get_host(request);
  if (host != "127.0.0.1" ||
      webkit_authentication_request_get_port(request) != static_cast<guint>(current_context->proxy->port()) ||
      webkit_authentication_request_is_retry(request)) {
    webkit_authentication_request_cancel(request);
    return TRUE;
  }
  WebKitCredential* credential =
      webkit_credential_new(current_context->proxy->user().c_str(), current_context->proxy->password().c_str(),
                            WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
  webkit_authentication_request_authenticate(request, credential);
  webkit_credential_free(credential);
  return TRUE;
}

GtkWidget* BrowserImpl::OnCreate(WebKitWebView* view, WebKitNavigationAction* action, BrowserImpl* self) {
  if (!current_context) return nullptr;
  CefRefPtr<BrowserImpl> keep(self);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
  CefWindowInfo info;
  CefRefPtr<CefClient> client = self->client_;
  CefBrowserSettings settings;
  CefPopupFeatures features;
  bool no_javascript_access = false;
  if (CefRefPtr<CefLifeSpanHandler> handler = self->client_ ? self->client_->GetLifeSpanHandler() : nullptr) {
    if (handler->OnBeforePopup(self, self->frame_.get(), target ? target : "", "", WOD_NEW_POPUP,
                               webkit_navigation_action_is_user_gesture(action), features, info, client, settings,
                               &no_javascript_access))
      return nullptr;
  }
  CefRefPtr<BrowserImpl> popup = new BrowserImpl(current_context->next_id++, client);
  current_context->browsers[popup->GetIdentifier()] = popup.get();
  popup->Create(info, settings, view);
  // WebKit loads the page into the new view itself.
  return GTK_WIDGET(popup->view());
}

void BrowserImpl::OnReadyToShow(WebKitWebView*, BrowserImpl* self) {
  if (self->window_) gtk_widget_show_all(self->window_);
}

gboolean BrowserImpl::OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     BrowserImpl* self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    WebKitResponsePolicyDecision* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (FollowSchemeRedirect(view, response)) return TRUE;
    // A page the view cannot show is downloaded, as browsers do.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
        !webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;
  }
  CefRefPtr<CefRequestHandler> handler = self->client_ ? self->client_->GetRequestHandler() : nullptr;
  if (!handler) return FALSE;
  CefRefPtr<BrowserImpl> keep(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* uri_request = webkit_navigation_action_get_request(action);
  const char* uri = uri_request ? webkit_uri_request_get_uri(uri_request) : nullptr;
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A link opened with Ctrl or the middle button asks for a tab; a page's
    // own window.open goes the popup way.
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    const guint button = webkit_navigation_action_get_mouse_button(action);
    if (!(modifiers & GDK_CONTROL_MASK) && button != 2) return FALSE;
    const cef_window_open_disposition_t disposition =
        (modifiers & GDK_SHIFT_MASK) ? WOD_NEW_FOREGROUND_TAB : WOD_NEW_BACKGROUND_TAB;
    if (handler->OnOpenURLFromTab(self, self->frame_.get(), uri ? uri : "", disposition, gesture)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(uri ? uri : "");
  request->SetMethod(uri_request && webkit_uri_request_get_http_method(uri_request)
                         ? webkit_uri_request_get_http_method(uri_request)
                         : "GET");
  const bool redirect = webkit_navigation_action_is_redirect(action);
  if (handler->OnBeforeBrowse(self, self->frame_.get(), request, gesture, redirect)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (uri && IsExternalScheme(uri)) {
    bool allow = false;
    handler->OnProtocolExecution(self, uri, allow);
    // The page stays either way. A refused link fails here: WebKit would
    // take it to a web process that cannot load it, and on a busy machine
    // that failure can ask the handler again or leave the view without its
    // page.
    webkit_policy_decision_ignore(decision);
    if (!allow) {
      if (CefRefPtr<CefLoadHandler> load = self->client_ ? self->client_->GetLoadHandler() : nullptr)
        load->OnLoadError(self, self->frame_.get(), ERR_UNKNOWN_URL_SCHEME, "Unknown URL scheme", uri);
      return TRUE;
    }
    // The desktop's handler of the scheme takes the URL.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error) && current_context && current_context->log)
      current_context->log->Write(
          LOGSEVERITY_WARNING, "browser",
          std::string("no handler for an external link: ") + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return TRUE;
  }
  return FALSE;
}

void BrowserImpl::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, BrowserImpl* self) {
  CefRefPtr<BrowserImpl> keep(self);
  cef_termination_status_t status = TS_PROCESS_CRASHED;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) status = TS_PROCESS_OOM;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) status = TS_PROCESS_WAS_KILLED;
  if (CefRefPtr<CefRequestHandler> handler = self->client_ ? self->client_->GetRequestHandler() : nullptr)
    handler->OnRenderProcessTerminated(self, status);
}

gboolean BrowserImpl::OnEnterFullscreen(WebKitWebView*, BrowserImpl* self) {
  if (CefRefPtr<CefDisplayHandler> handler = self->client_ ? self->client_->GetDisplayHandler() : nullptr)
    handler->OnFullscreenModeChange(self, true);
  return FALSE;
}

gboolean BrowserImpl::OnLeaveFullscreen(WebKitWebView*, BrowserImpl* self) {
  if (CefRefPtr<CefDisplayHandler> handler = self->client_ ? self->client_->GetDisplayHandler() : nullptr)
    handler->OnFullscreenModeChange(self, false);
  return FALSE;
}

// What a menu entry of ours carries to its command.
struct MenuCommand {
  CefRefPtr<BrowserImpl> browser;
  CefRefPtr<CefContextMenuParams> params;
  int command_id;
};

gboolean BrowserImpl::OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                    WebKitHitTestResult* hit, BrowserImpl* self) {
  CefRefPtr<CefContextMenuHandler> handler = self->client_ ? self->client_->GetContextMenuHandler() : nullptr;
  if (!handler) return FALSE;
  CefRefPtr<BrowserImpl> keep(self);
  gdouble x = 0, y = 0;
  if (event) gdk_event_get_coords(event, &x, &y);
  const guint context = hit ? webkit_hit_test_result_get_context(hit) : 0;
  int flags = CM_TYPEFLAG_NONE;
  if (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT) flags |= CM_TYPEFLAG_PAGE;
  if (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK) flags |= CM_TYPEFLAG_LINK;
  if (context & (WEBKIT_HIT_TEST_RESULT_CONTEXT_IMAGE | WEBKIT_HIT_TEST_RESULT_CONTEXT_MEDIA))
    flags |= CM_TYPEFLAG_MEDIA;
  if (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION) flags |= CM_TYPEFLAG_SELECTION;
  if (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE) flags |= CM_TYPEFLAG_EDITABLE;
  const char* link =
      hit && webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
  const char* page = webkit_web_view_get_uri(view);
  CefRefPtr<CefContextMenuParams> params =
      new CefContextMenuParams(static_cast<int>(x), static_cast<int>(y), flags, link ? link : "", page ? page : "");

  // The engine's own entries go in first, then the handler adds its own.
  std::vector<WebKitContextMenuItem*> native;
  CefRefPtr<CefMenuModel> model = CefMenuModel::Create();
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    WebKitContextMenuItem* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    native.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
    model->AddNative(static_cast<int>(native.size() - 1), std::string());
  }
  handler->OnBeforeContextMenu(self, self->frame_.get(), params, model);
  if (self->view_) {
    webkit_context_menu_remove_all(menu);
    self->BuildMenu(menu, model, native, params);
    ColorAttachedMenus(GTK_WIDGET(view), *model);
  }
  for (WebKitContextMenuItem* item : native) g_object_unref(item);
  return self->view_ && webkit_context_menu_get_n_items(menu) == 0;
}

void BrowserImpl::BuildMenu(WebKitContextMenu* menu, CefRefPtr<CefMenuModel> model,
                            const std::vector<WebKitContextMenuItem*>& native, CefRefPtr<CefContextMenuParams> params) {
  for (const CefMenuModel::Item& entry : model->items()) {
    if (entry.native_index >= 0) {
      if (static_cast<size_t>(entry.native_index) < native.size())
        webkit_context_menu_append(menu, native[static_cast<size_t>(entry.native_index)]);
      continue;
    }
    if (entry.type == MENUITEMTYPE_SEPARATOR) {
      webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
      continue;
    }
    const std::string label = MnemonicLabel(entry.label);
    if (entry.type == MENUITEMTYPE_SUBMENU) {
      WebKitContextMenu* submenu = webkit_context_menu_new();
      if (entry.submenu) BuildMenu(submenu, entry.submenu, native, params);
      webkit_context_menu_append(menu, webkit_context_menu_item_new_with_submenu(label.c_str(), submenu));
      continue;
    }
    const std::string name = "cef-command-" + std::to_string(entry.command_id);
    GSimpleAction* action =
        entry.type == MENUITEMTYPE_CHECK || entry.type == MENUITEMTYPE_RADIO
            ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(entry.checked))
            : g_simple_action_new(name.c_str(), nullptr);
    g_signal_connect_data(
        action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, MenuCommand* command) {
          BrowserImpl* browser = command->browser.get();
          if (!browser->view_ || !browser->client_) return;
          if (CefRefPtr<CefContextMenuHandler> handler = browser->client_->GetContextMenuHandler())
            handler->OnContextMenuCommand(browser, browser->frame_.get(), command->params, command->command_id, 0);
        }),
        new MenuCommand{this, params, entry.command_id},
        [](gpointer data, GClosure*) { delete static_cast<MenuCommand*>(data); }, static_cast<GConnectFlags>(0));
    webkit_context_menu_append(menu,
                               webkit_context_menu_item_new_from_gaction(G_ACTION(action), label.c_str(), nullptr));
    g_object_unref(action);
  }
}

void BrowserImpl::OnClose(WebKitWebView*, BrowserImpl* self) {
  CefRefPtr<BrowserImpl> keep(self);
  self->closing_ = false;
  CefRefPtr<CefLifeSpanHandler> handler = self->client_ ? self->client_->GetLifeSpanHandler() : nullptr;
  if (handler && handler->DoClose(self)) return;
  self->CloseBrowser(true);
}

void BrowserImpl::OnViewDestroy(GtkWidget*, BrowserImpl* self) { self->Destroyed(); }

gboolean BrowserImpl::OnWindowDelete(GtkWidget*, GdkEvent*, BrowserImpl* self) {
  // The window's close button asks the page first, as CloseBrowser(false).
  self->CloseBrowser(false);
  return TRUE;
}

}  // namespace

bool IsPageOrigin(const char* uri) {
  if (!uri) return false;
  const std::string url = uri;
  for (const char* own : {cef_bridge::kPageOrigin, cef_bridge::kSecurePageOrigin})
    if (url.compare(0, std::strlen(own), own) == 0) return true;
  if (!current_context) return false;
  for (const std::string& origin : current_context->page_origins)
    if (!origin.empty() && url.compare(0, origin.size(), origin) == 0) return true;
  return false;
}

std::string TakeScriptString(JSCValue* value) {
  std::string text;
  if (value && jsc_value_is_string(value)) {
    char* chars = jsc_value_to_string(value);
    text = chars ? chars : "";
    g_free(chars);
  }
  if (value) g_object_unref(value);
  return text;
}

CefRefPtr<CefBrowser> BrowserForView(WebKitWebView* view) {
  if (!current_context || !view) return nullptr;
  for (const auto& entry : current_context->browsers)
    if (static_cast<BrowserImpl*>(entry.second.get())->view() == view) return entry.second;
  return nullptr;
}

void DestroyAllBrowsers() {
  while (current_context && !current_context->browsers.empty()) {
    CefRefPtr<CefBrowser> browser = current_context->browsers.begin()->second;
    browser->GetHost()->CloseBrowser(true);
    if (current_context->browsers.count(browser->GetIdentifier()))
      static_cast<BrowserImpl*>(browser.get())->Destroyed();
  }
}

}  // namespace cef_internal

using cef_internal::current_context;

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                                                        const std::string& url, const CefBrowserSettings& settings) {
  if (!current_context || !CefCurrentlyOn(TID_UI)) return nullptr;
  CefRefPtr<cef_internal::BrowserImpl> browser = new cef_internal::BrowserImpl(current_context->next_id++, client);
  current_context->browsers[browser->GetIdentifier()] = browser.get();
  browser->Create(window_info, settings, nullptr);
  browser->Load(url);
  return browser.get();
}

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                                   const std::string& url, const CefBrowserSettings& settings) {
  if (!current_context) return false;
  if (CefCurrentlyOn(TID_UI)) return CreateBrowserSync(window_info, client, url, settings) != nullptr;
  return CefPostTask(TID_UI, CefCreateClosureTask([=] { CreateBrowserSync(window_info, client, url, settings); }));
}
