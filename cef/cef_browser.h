#pragma once
// Browsers: each one a WebKitWebView, in a GTK window of its own or in a
// container the caller gives. All operations belong to the UI thread; the
// frame's ExecuteJavaScript and SendProcessMessage may be called from any
// thread and are carried to the UI thread.
#include <cstdint>
#include <string>
#include <vector>

#include "cef/cef_extension.h"
#include "cef/cef_image.h"
#include "cef/cef_ref.h"
#include "cef/cef_request.h"
#include "cef/cef_request_context.h"
#include "cef/cef_ssl.h"
#include "cef/cef_types.h"
#include "cef/cef_values.h"

typedef struct _GtkWidget GtkWidget;

class CefBrowser;
class CefBrowserHost;
class CefClient;
class CefStringVisitor;

struct CefWindowInfo {
  // Container the view goes into; null: a top-level window of its own.
  GtkWidget* parent = nullptr;
  int x = 0, y = 0, width = 800, height = 600;
  std::string title;
  // Null: the global context.
  CefRefPtr<CefRequestContext> request_context;
  // Drawn off-screen: the page's frames go to the client's render handler,
  // which gives the view's size; `parent` is not used.
  bool windowless_rendering_enabled = false;
  // Off-screen browsers: a frame goes to the render handler only when the
  // client asks for one (SendExternalBeginFrame), never on the browser's
  // own clock.
  bool external_begin_frame_enabled = false;
  void SetAsWindowless(GtkWidget* parent_window) {
    windowless_rendering_enabled = true;
    parent = parent_window;
  }
};

struct CefBrowserSettings {
  unsigned background_color = 0;
  int windowless_frame_rate = 30;
};

enum cef_file_dialog_mode_t {
  FILE_DIALOG_OPEN = 0,
  FILE_DIALOG_SAVE = 2,
  // Flag: the save dialog asks before it lets the user pick a file that is
  // there.
  FILE_DIALOG_OVERWRITEPROMPT_FLAG = 0x02000000,
};

class CefRunFileDialogCallback : public virtual CefBaseRefCounted {
 public:
  // The chosen paths; empty when the dialog was closed without a choice.
  virtual void OnFileDialogDismissed(int selected_accept_filter, const std::vector<std::string>& file_paths) = 0;
};

// What a PDF of the page carries besides the page: with the flag, a header
// (the date and the page's title) and a footer (the URL, the main frame's
// when none is given, and "page/pages") on every page.
struct CefPdfPrintSettings {
  bool header_footer_enabled = false;
  std::string header_footer_url;
};

class CefPdfPrintCallback : public CefBaseRefCounted {
 public:
  virtual void OnPdfPrintFinished(const std::string& path, bool ok) = 0;
};

// The answer of DownloadImage, on the UI thread: the image (null when there
// is none) and the HTTP status it came with (0 when not known).
class CefDownloadImageCallback : public CefBaseRefCounted {
 public:
  virtual void OnDownloadImageFinished(const std::string& image_url, int http_status_code,
                                       CefRefPtr<CefImage> image) = 0;
};

class CefStringVisitor : public CefBaseRefCounted {
 public:
  virtual void Visit(const std::string& string) = 0;
};

class CefFrame : public CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsMain() = 0;
  virtual std::string GetURL() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual void LoadURL(const std::string& url) = 0;
  virtual void ExecuteJavaScript(const std::string& code, const std::string& script_url, int start_line) = 0;
  virtual void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) = 0;
  // Navigates with the request's method, headers and post data.
  virtual void LoadRequest(CefRefPtr<CefRequest> request) = 0;
  // Shows the HTML as the page at `url` (its origin is that URL's).
  virtual void LoadString(const std::string& html, const std::string& url) = 0;
  // The document's source, or its text, handed to the visitor later on the
  // UI thread.
  virtual void GetSource(CefRefPtr<CefStringVisitor> visitor) = 0;
  virtual void GetText(CefRefPtr<CefStringVisitor> visitor) = 0;
};

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual bool CanGoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual bool IsLoading() = 0;
  virtual void Reload() = 0;
  virtual void StopLoad() = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // Made on the UI thread; null when the layer is not initialised.
  static CefRefPtr<CefBrowser> CreateBrowserSync(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                                                 const std::string& url, const CefBrowserSettings& settings);
  // From any thread; the browser is made on the UI thread. False when the
  // layer is not initialised.
  static bool CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client, const std::string& url,
                            const CefBrowserSettings& settings);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefClient> GetClient() = 0;
  // The window the view sits in (its own top level or the caller's container).
  virtual GtkWidget* GetWindowHandle() = 0;
  virtual GtkWidget* GetViewHandle() = 0;
  // Without force the page may keep itself open (its unload handlers run);
  // the client hears OnBeforeClose once the view is gone.
  virtual void CloseBrowser(bool force_close) = 0;
  virtual void SetFocus(bool focus) = 0;
  // CEF's zoom level: 0 is 100 %, each step a factor of 1.2.
  virtual double GetZoomLevel() = 0;
  virtual void SetZoomLevel(double level) = 0;
  // The User-Agent the page's requests carry (the view's setting); "" for a
  // host without a view.
  virtual std::string GetUserAgent() { return std::string(); }
  virtual void Find(const std::string& text, bool forward, bool match_case, bool find_next) = 0;
  virtual void StopFinding(bool clear_selection) = 0;
  virtual void Print() = 0;
  // The rest have harmless defaults, for hosts without them (test doubles).
  // The web inspector of this browser's page (WebKit's own window); a point
  // that is not empty asks for the element there to be inspected.
  virtual void ShowDevTools(const CefWindowInfo& /*window_info*/, CefRefPtr<CefClient> /*client*/,
                            const CefBrowserSettings& /*settings*/, const CefPoint& /*inspect_element_at*/) {}
  virtual void CloseDevTools() {}
  virtual bool HasDevTools() { return false; }
  // The page being shown, with its connection's security; null before the
  // first load.
  virtual CefRefPtr<CefNavigationEntry> GetVisibleNavigationEntry() { return nullptr; }
  // The history, oldest first, handed to the visitor before this returns
  // (only the page shown when `current_only`).
  virtual void GetNavigationEntries(CefRefPtr<CefNavigationEntryVisitor> /*visitor*/, bool /*current_only*/) {}
  // Downloads the URL as a link the user saved would be (the client's
  // download handler decides where).
  virtual void StartDownload(const std::string& /*url*/) {}
  // The image at `image_url`, no larger than `max_image_size` pixels a side
  // (0: as it is). A page's icon comes from the icons WebKit keeps for the
  // pages it loaded (`is_favicon`, the cache not bypassed); the layer fetches
  // nothing else itself, so any other image is answered with none.
  virtual void DownloadImage(const std::string& image_url, bool /*is_favicon*/, uint32_t /*max_image_size*/,
                             bool /*bypass_cache*/, CefRefPtr<CefDownloadImageCallback> callback) {
    if (callback) callback->OnDownloadImageFinished(image_url, 0, nullptr);
  }
  // A file dialog over the browser's window (mode: cef_file_dialog_mode_t
  // with its flags; filters like ".pdf"); the callback hears the answer on
  // the UI thread.
  virtual void RunFileDialog(int /*mode*/, const std::string& /*title*/, const std::string& /*default_file_path*/,
                             const std::vector<std::string>& /*accept_filters*/, int /*selected_accept_filter*/,
                             CefRefPtr<CefRunFileDialogCallback> /*callback*/) {}
  // Prints the page into a PDF file at `path`; the callback hears the
  // outcome on the UI thread.
  virtual void PrintToPDF(const std::string& /*path*/, const CefPdfPrintSettings& /*settings*/,
                          CefRefPtr<CefPdfPrintCallback> /*callback*/) {}
  // Disabled, the page's cursor changes are not shown: the view keeps the
  // cursor it had.
  virtual void SetMouseCursorChangeDisabled(bool /*disabled*/) {}
  virtual bool IsMouseCursorChangeDisabled() { return false; }
  // The extension this browser hosts; WebKit hosts none.
  virtual CefRefPtr<CefExtension> GetExtension() { return nullptr; }
  virtual void SetAutoResizeEnabled(bool /*enabled*/, const CefSize& /*min_size*/, const CefSize& /*max_size*/) {}
  virtual bool IsWindowRenderingDisabled() { return false; }
  // Frames a second of an off-screen browser, 1 to 60 (others are brought
  // inside).
  virtual int GetWindowlessFrameRate() { return 30; }
  virtual void SetWindowlessFrameRate(int /*frame_rate*/) {}
  // Off-screen browsers: the render handler's view rectangle changed.
  virtual void WasResized() {}
  virtual void WasHidden(bool /*hidden*/) {}
  // The element is painted whole at the next frame.
  virtual void Invalidate(cef_paint_element_type_t /*type*/) {}
  // The render handler's screen information changed.
  virtual void NotifyScreenInfoChanged() {}
  // Off-screen browsers: the window that shows the page took the keyboard
  // focus or lost it; the page's window and focused element hear focus or
  // blur as they would in a window of their own.
  virtual void SendFocusEvent(bool /*set_focus*/) {}
  // Off-screen browsers made with external begin frames: one frame of what
  // changed since the last goes to the render handler now (none while
  // hidden).
  virtual void SendExternalBeginFrame() {}
  // Off-screen browsers: the input method's composition, as the window's
  // input method reports it, goes to the page's focused editable element
  // (composition events, then the committed text). Texts are UTF-8; ranges
  // count characters. A replacement range other than
  // CefRange::InvalidRange() is not honoured: the
  // composition replaces the selection, as WebKit's own input methods do.
  // The selection range's start is the composition's caret.
  virtual void ImeSetComposition(const std::string& /*text*/,
                                 const std::vector<CefCompositionUnderline>& /*underlines*/,
                                 const CefRange& /*replacement_range*/, const CefRange& /*selection_range*/) {}
  virtual void ImeCommitText(const std::string& /*text*/, const CefRange& /*replacement_range*/,
                             int /*relative_cursor_pos*/) {}
  // The composition becomes the text as it stands.
  virtual void ImeFinishComposingText(bool /*keep_selection*/) {}
  // The composition goes, leaving no text.
  virtual void ImeCancelComposition() {}
  virtual void SetAudioMuted(bool /*mute*/) {}
  virtual bool IsAudioMuted() { return false; }
};

// The client and its handlers.
#include "cef/cef_client.h"
