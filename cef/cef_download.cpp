// Downloads: WebKit's downloads of a browser's view become the calls of the
// client's download handler, which decides where the bytes go and hears how
// they arrive. A download no browser's handler takes is cancelled.
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "cef/cef_internal.h"
#include "cef/cef_task.h"

namespace cef_internal {
namespace {

// When a view starts a download, a DownloadWatch is attached to the WebKitDownload as object data
// under this key, and the download's signals find it there. WebKit's request for a destination
// goes to the handler's OnBeforeDownload with a BeforeDownloadCallback. Its first Continue sets
// the path, or opens a save dialog, on the UI thread; dropping it unanswered cancels. Received
// data, failure and finish become OnDownloadUpdated calls, each with a DownloadItemCallback that
// can cancel from any thread. The watch leaves kInProgress at most once, and later answers or
// cancels are then ignored.
constexpr char kWatchKey[] = "cef-download-watch";

// The server's name for the file, cut to a bare name: no folder, no leading
// dots, only letters, digits, ".", "_" and "-".
std::string BareFileName(const char* suggested) {
  // A null name becomes empty, which ends as "download" below.
  std::string name = suggested ? suggested : "";
  // Both separators count: "a/b\\c.txt" keeps "c.txt".
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  for (char& c : name) {
    // Each byte is judged alone, so every byte of a non-ASCII letter becomes '_', and "a b.txt"
    // gives "a_b.txt".
    const bool plain = g_ascii_isalnum(c) || c == '.' || c == '_' || c == '-';
    if (!plain) c = '_';
  }
  // When every character is a dot, find_first_not_of gives npos and the whole name is erased, so
  // "..." falls back to "download"; ".bashrc" becomes "bashrc".
  name.erase(0, name.find_first_not_of('.'));
  return name.empty() ? "download" : name;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link still counts as a taken name.
  return lstat(path.c_str(), &st) == 0;
}

// `path`, or "stem (n).ext" beside it when a file of that name is there: a
// download never replaces a file the user did not choose to replace.
std::string FreePath(const std::string& path) {
  if (!Exists(path)) return path;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // The number goes before the last dot only when that dot is in the final name and is not its
  // first character: "/d/a.tar.gz" tries "/d/a.tar (1).gz", and "/d/.x" tries "/d/.x (1)".
  const size_t split = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? dot : path.size();
  for (int n = 1; n < 1000; ++n) {
    const std::string candidate = path.substr(0, split) + " (" + std::to_string(n) + ")" + path.substr(split);
    if (!Exists(candidate)) return candidate;
  }
  // When names (1) to (999) are all taken, the empty result makes SetDestination cancel.
  return std::string();
}

std::string DefaultFolder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return downloads ? downloads : g_get_home_dir();
}

// One download, on the UI thread. The download object holds the watch (its
// data) and clears the watch's pointer when it goes; tasks and callbacks
// hold the watch.
class DownloadWatch : public CefBaseRefCounted {
 public:
  // Each watch takes the next id from a counter shared by all watches, starting at 1.
  DownloadWatch(WebKitDownload* download, CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadHandler> handler)
      : download_(download), browser_(browser), handler_(handler), id_(next_id_++) {}

  void DecideDestination(const char* suggested);
  void SetDestination(const std::string& path, bool show_dialog);
  void Cancel() {
    // WebKit reports a cancel through its failed signal with the cancelled-by-user error, which
    // Failed turns into kCanceled. After an end state, or once the download is gone, this does
    // nothing, so a second cancel has no effect.
    if (download_ && state_ == CefDownloadItem::State::kInProgress) webkit_download_cancel(download_);
  }
  // Progress leaves state_ at kInProgress, so Report passes these on every time, while end states
  // pass only once.
  void Received() { Report(CefDownloadItem::State::kInProgress); }
  void Failed(const GError* error) {
    const bool cancelled =
        error && error->domain == WEBKIT_DOWNLOAD_ERROR && error->code == WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER;
    Report(cancelled ? CefDownloadItem::State::kCanceled : CefDownloadItem::State::kInterrupted);
  }
  void Finished() {
    // A download already reported as failed is not turned into complete by a later finished
    // signal.
    if (state_ == CefDownloadItem::State::kInProgress) Report(CefDownloadItem::State::kComplete);
  }
  // Runs when the download object drops its data. After that, every call that touches the download
  // skips it, and Item reports no url, path or sizes.
  void Forget() { download_ = nullptr; }

 private:
  CefRefPtr<CefDownloadItem> Item() const;
  void Report(CefDownloadItem::State state);
  void ShowDialog(const std::string& path);

  WebKitDownload* download_;  // not owned; null once it is gone
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefDownloadHandler> handler_;
  const uint32_t id_;
  std::string suggested_;
  // Starts in progress and leaves it at most once, in Report.
  CefDownloadItem::State state_ = CefDownloadItem::State::kInProgress;
  static uint32_t next_id_;
};

uint32_t DownloadWatch::next_id_ = 1;

class BeforeDownloadCallback : public CefBeforeDownloadCallback {
 public:
  explicit BeforeDownloadCallback(CefRefPtr<DownloadWatch> watch) : watch_(watch) {}
  // A handler that lets the callback go without calling Continue cancels the download. The cancel
  // is always posted, since the last reference may be dropped on any thread.
  ~BeforeDownloadCallback() override {
    if (answered_) return;
    CefRefPtr<DownloadWatch> watch = watch_;
    CefPostTask(TID_UI, CefCreateClosureTask([watch] { watch->Cancel(); }));
  }
  void Continue(const std::string& path, bool show_dialog) override {
    // exchange makes only the first Continue count, even when two threads race.
    if (answered_.exchange(true)) return;
    // On the UI thread the destination is set at once, possibly while OnBeforeDownload is still
    // running.
    if (CefCurrentlyOn(TID_UI)) return watch_->SetDestination(path, show_dialog);
    CefRefPtr<DownloadWatch> watch = watch_;
    CefPostTask(TID_UI, CefCreateClosureTask([watch, path, show_dialog] { watch->SetDestination(path, show_dialog); }));
  }

 private:
  CefRefPtr<DownloadWatch> watch_;
  std::atomic<bool> answered_{false};
};

class DownloadItemCallback : public CefDownloadItemCallback {
 public:
  explicit DownloadItemCallback(CefRefPtr<DownloadWatch> watch) : watch_(watch) {}
  void Cancel() override {
    CefRefPtr<DownloadWatch> watch = watch_;
    if (CefCurrentlyOn(TID_UI)) return watch->Cancel();
    CefPostTask(TID_UI, CefCreateClosureTask([watch] { watch->Cancel(); }));
  }

 private:
  CefRefPtr<DownloadWatch> watch_;
};

CefRefPtr<CefDownloadItem> DownloadWatch::Item() const {
  std::string url, path;
  // total stays -1 when the response gives a length of zero or none at all.
  int64_t received = 0, total = -1;
  if (download_) {
    if (WebKitURIRequest* request = webkit_download_get_request(download_))
      url = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    if (const char* destination = webkit_download_get_destination(download_)) path = destination;
    received = static_cast<int64_t>(webkit_download_get_received_data_length(download_));
    if (WebKitURIResponse* response = webkit_download_get_response(download_)) {
      const guint64 length = webkit_uri_response_get_content_length(response);
      if (length > 0) total = static_cast<int64_t>(length);
    }
  }
  // A fresh snapshot on each call, so handlers see the values of that moment.
  return new CefDownloadItem(id_, url, suggested_, path, received, total, state_);
}

void DownloadWatch::Report(CefDownloadItem::State state) {
  if (state_ != CefDownloadItem::State::kInProgress) return;  // an end is told once
  state_ = state;
  // Keeps the watch alive through the handler's call, whatever the handler does to the download
  // meanwhile.
  CefRefPtr<DownloadWatch> keep(this);
  handler_->OnDownloadUpdated(browser_, Item(), new DownloadItemCallback(this));
}

void DownloadWatch::DecideDestination(const char* suggested) {
  // The handler is offered the cleaned name, and the same name later builds the default path.
  suggested_ = BareFileName(suggested);
  CefRefPtr<DownloadWatch> keep(this);
  handler_->OnBeforeDownload(browser_, Item(), suggested_, new BeforeDownloadCallback(this));
}

void DownloadWatch::SetDestination(const std::string& path, bool show_dialog) {
  // A late answer for a download that was cancelled, has ended or is gone is ignored.
  if (!download_ || state_ != CefDownloadItem::State::kInProgress) return;
  // Example: an empty path with suggested_ "a.pdf" gives "<Downloads>/a.pdf", which FreePath turns
  // into "<Downloads>/a (1).pdf" when that file exists.
  const std::string wanted = path.empty() ? DefaultFolder() + "/" + suggested_ : path;
  // The dialog's choice skips FreePath, since the user may pick an existing file on purpose.
  if (show_dialog) return ShowDialog(wanted);
  const std::string free = FreePath(wanted);
  if (free.empty()) return Cancel();
  webkit_download_set_destination(download_, free.c_str());
}

// The save dialog, starting at `path`; the user's choice may replace a file
// (the dialog asks first). Closed without a choice: the download is
// cancelled.
void DownloadWatch::ShowDialog(const std::string& path) {
  // self holds the watch until the dialog answers.
  CefRefPtr<DownloadWatch> self(this);
  RunFileChooser(browser_ ? browser_->GetHost()->GetViewHandle() : nullptr, true, true, std::string(), path, {},
                 [self](std::vector<std::string> paths) {
                   if (paths.empty()) return self->Cancel();
                   if (!self->download_ || self->state_ != CefDownloadItem::State::kInProgress) return;
                   // The user picked this name and the dialog asked before replacing, so WebKit
                   // may overwrite the file.
                   webkit_download_set_allow_overwrite(self->download_, TRUE);
                   webkit_download_set_destination(self->download_, paths[0].c_str());
                 });
}

DownloadWatch* WatchOf(WebKitDownload* download) {
  // Null once the data is cleared, so signals that come after that do nothing.
  return static_cast<DownloadWatch*>(g_object_get_data(G_OBJECT(download), kWatchKey));
}

gboolean OnDecideDestination(WebKitDownload* download, const gchar* suggested, gpointer) {
  if (DownloadWatch* watch = WatchOf(download)) watch->DecideDestination(suggested);
  return TRUE;  // the destination follows from the handler's answer
}

void OnReceivedData(WebKitDownload* download, guint64, gpointer) {
  if (DownloadWatch* watch = WatchOf(download)) watch->Received();
}

void OnFailed(WebKitDownload* download, GError* error, gpointer) {
  if (DownloadWatch* watch = WatchOf(download)) watch->Failed(error);
}

void OnFinished(WebKitDownload* download, gpointer) {
  if (DownloadWatch* watch = WatchOf(download)) watch->Finished();
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  CefRefPtr<CefBrowser> browser = BrowserForView(webkit_download_get_web_view(download));
  CefRefPtr<CefClient> client = browser ? browser->GetHost()->GetClient() : nullptr;
  CefRefPtr<CefDownloadHandler> handler = client ? client->GetDownloadHandler() : nullptr;
  // With no browser, client or download handler, the download is cancelled at once and no watch is
  // made.
  if (!handler) {
    webkit_download_cancel(download);
    return;
  }
  DownloadWatch* watch = new DownloadWatch(download, browser, handler);
  // This reference belongs to the download's data. It is dropped, after Forget, when that data is
  // destroyed.
  watch->AddRef();
  g_object_set_data_full(G_OBJECT(download), kWatchKey, watch, [](gpointer data) {
    DownloadWatch* w = static_cast<DownloadWatch*>(data);
    w->Forget();
    w->Release();
  });
  // Connected after the data is set, so each handler finds the watch.
  g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), nullptr);
  g_signal_connect(download, "received-data", G_CALLBACK(OnReceivedData), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(OnFailed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(OnFinished), nullptr);
}

}  // namespace

void WatchDownloads(WebKitWebContext* web_context) {
  g_signal_connect(web_context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
}

}  // namespace cef_internal
