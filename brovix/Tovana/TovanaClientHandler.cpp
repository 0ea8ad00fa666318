#include "brovix/Tovana/TovanaClientHandler.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "cef/bridge_protocol.h"
#include "cef/cef_task.h"
#include "core/BoundedJson.h"
#include "core/HttpCurl.h"
#include "core/Logger.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "receiver/RemoteControlApi.h"

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

bool IsOwnPage(const std::string& url) { return StartsWith(url, "http://tests/") || StartsWith(url, "https://tests/"); }

constexpr char kMainPage[] = "http://tests/main.html";
constexpr char kSettingPage[] = "http://tests/setting.html";
constexpr char kNotFoundPage[] = "http://tests/404.html";
constexpr char kMediaMessage[] = "mediastreaming";
// Posted media a page has not sent back yet, kept per browser.
constexpr size_t kMaxPostedMedia = 16;
constexpr char kTabletUserAgent[] =
    "Mozilla/5.0 (iPad; CPU OS 5_1 like Mac OS X; en-us) AppleWebKit/534.46 (KHTML, like Gecko) Version/5.1 "
    "Mobile/9B176 Safari/7534.48.3/tovana";

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string Setting(const wchar_t* key) { return WideToUtf8(Preferences::GetInstance()->Get(key)); }

bool DebugMode() { return Setting(L"Tovana.Mode") == "ovdebug"; }

std::string MainFrameUrl(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  return frame ? frame->GetURL() : std::string();
}

void RunInMainFrame(CefRefPtr<CefBrowser> browser, const std::string& script) {
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (frame) frame->ExecuteJavaScript(script, frame->GetURL(), 0);
}

// Scheme, host and port of a URL (the scheme's default port when none is
// written), all lower case; false for a URL that does not parse or has no
// host.
bool UrlOrigin(const std::string& url, std::string* origin) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return false;
  std::string parts[3];
  const CURLUPart which[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
  for (int i = 0; i < 3; ++i) {
    char* part = nullptr;
    if (curl_url_get(parsed.get(), which[i], &part, i == 2 ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK || !part)
      return false;
    parts[i] = part;
    curl_free(part);
    for (char& c : parts[i]) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (parts[1].empty()) return false;
  *origin = parts[0] + "://" + parts[1] + ":" + parts[2];
  return true;
}

// How long a media file's server has to tell the file's type. The asking
// page waits meanwhile, and its web process gives up on a request's decision
// after 15 s and then sends the request as the page made it: the question
// must end well before.
constexpr int kMediaTypeTimeoutSeconds = 5;
// How long a server that let that time pass is taken for silent: its other
// files are decided at once, without asking, so a page of many videos from
// one silent server waits once. A page asks for its videos as it loads,
// within seconds of each other; a minute covers that and the players'
// retries, and a server that was only slow is asked again on a later visit.
constexpr std::chrono::seconds kSilentServerSpan{60};
// Questions waiting for the thread; each is a page waiting for a request's
// decision, so few are ever queued. Beyond this, a file is media at once.
constexpr size_t kMaxQueuedQuestions = 32;

}  // namespace

// Asks media files' servers for the files' types, one after another on a
// thread of its own (started with the first question, stopped and joined
// with the handler), and remembers the servers that let the time-out pass.
// The answers run on the IO thread, where the handler decides requests;
// what a question holds is let go there too, so its references (the
// handler's among them) end on that thread, not on this one's.
class TovanaClientHandler::MediaTypeLookups {
 public:
  // The file's type, "" when the server gave none, failed or was silent.
  using Answer = std::function<void(const std::string& type)>;

  MediaTypeLookups() = default;
  MediaTypeLookups(const MediaTypeLookups&) = delete;
  MediaTypeLookups& operator=(const MediaTypeLookups&) = delete;
  ~MediaTypeLookups() {
    std::deque<Question> dropped;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->stopping = true;
      dropped.swap(state_->questions);
    }
    state_->wake.notify_all();
    dropped.clear();  // their callbacks, let go, cancel their requests
    if (!thread_.joinable()) return;
    // When the IO thread is gone an answer cannot be posted and ends on the
    // thread, which may hold the handler's last reference: the thread then
    // holds only the shared state and ends as soon as this returns.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }

  // Whether the server of `origin` let the time-out pass a moment ago.
  bool Silent(const std::string& origin) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->SilentLocked(origin, std::chrono::steady_clock::now());
  }

  // Queues the question about `url` (of server `origin`); false, with
  // nothing asked, when the queue is full.
  bool Ask(const std::string& url, const std::string& origin, Answer answer) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->stopping || state_->questions.size() >= kMaxQueuedQuestions) return false;
      state_->questions.push_back({url, origin, std::move(answer)});
      if (!thread_.joinable()) thread_ = std::thread(&MediaTypeLookups::Run, state_);
    }
    state_->wake.notify_one();
    return true;
  }

 private:
  struct Question {
    std::string url, origin;
    Answer answer;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Question> questions;                                       // under mutex
    std::map<std::string, std::chrono::steady_clock::time_point> silent;  // until when, under mutex
    bool stopping = false;                                                // under mutex

    bool SilentLocked(const std::string& origin, std::chrono::steady_clock::time_point now) {
      auto found = silent.find(origin);
      if (found == silent.end()) return false;
      if (now < found->second) return true;
      silent.erase(found);
      return false;
    }
  };

  static void Run(std::shared_ptr<State> state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
      state->wake.wait(lock, [&] { return state->stopping || !state->questions.empty(); });
      if (state->stopping) return;
      Question question = std::move(state->questions.front());
      state->questions.pop_front();
      // A question queued before its server's time-out is not asked again.
      const bool silent = state->SilentLocked(question.origin, std::chrono::steady_clock::now());
      lock.unlock();
      std::string type;
      bool timed_out = false;
      if (!silent) HttpCurl::GetContentType(question.url, &type, HttpTls(), kMediaTypeTimeoutSeconds, &timed_out);
      lock.lock();
      if (timed_out) {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = state->silent.begin(); it != state->silent.end();)
          it = now < it->second ? std::next(it) : state->silent.erase(it);
        state->silent[question.origin] = now + kSilentServerSpan;
      }
      lock.unlock();
      Answer answer = std::move(question.answer);
      question.answer = nullptr;
      CefPostTask(TID_IO, CefCreateClosureTask([answer = std::move(answer), type] { answer(type); }));
      lock.lock();
    }
  }

  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;  // started under state_->mutex
};

class TovanaClientHandler::HistoryVisitor : public CefNavigationEntryVisitor {
 public:
  explicit HistoryVisitor(std::string target) : target_(std::move(target)) {}
  bool Visit(CefRefPtr<CefNavigationEntry> entry, bool current, int, int) override {
    if (current) {
      previous_matches_ = last_seen_matches_;
      return false;
    }
    last_seen_matches_ = entry && entry->GetDisplayURL().compare(0, target_.size(), target_) == 0;
    return true;
  }
  bool previous_matches() const { return previous_matches_; }

 private:
  const std::string target_;
  bool last_seen_matches_ = false;
  bool previous_matches_ = false;
};

bool TovanaClientHandler::ProcessMessageDelegate::OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>,
                                                                           CefRefPtr<CefBrowser>, CefProcessId,
                                                                           CefRefPtr<CefProcessMessage>) {
  return false;
}

TovanaClientHandler::TovanaClientHandler(Delegate* delegate, const std::string& startup_url, DelegateFiller fill)
    : ClientHandlerStd(delegate, startup_url), media_type_lookups_(std::make_unique<MediaTypeLookups>()) {
  if (fill) fill(process_message_delegates_);
}

TovanaClientHandler::~TovanaClientHandler() {
  // Every question holds the handler, so none is left here; the thread ends.
  media_type_lookups_.reset();
  // The delegates go before the shell's part of the handler.
  process_message_delegates_.clear();
}

bool TovanaClientHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                   CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
  if (!message) return false;
  // Where a frame's focus is, which every frame of every page tells: the
  // shell judges the keys by it; it is no page's message.
  if (message->GetName() == cef_bridge::kFocusedNodeChangedMessage)
    return ClientHandlerStd::OnProcessMessageReceived(browser, frame, source_process, message);
  if (MayReachDelegates(browser, frame, message)) {
    CefRefPtr<TovanaClientHandler> self(this);
    for (const CefRefPtr<ProcessMessageDelegate>& delegate : process_message_delegates_)
      if (delegate->OnProcessMessageReceived(self, browser, source_process, message)) return true;
  } else {
    LOG_WARN("page message \"" << message->GetName() << "\" of another origin not offered to the pages");
  }
  // The shell keeps its own rule for whom it answers.
  return ClientHandlerStd::OnProcessMessageReceived(browser, frame, source_process, message);
}

bool TovanaClientHandler::MayReachDelegates(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefProcessMessage> message) {
  if (!frame) return false;
  CefRefPtr<CefFrame> main_frame = browser ? browser->GetMainFrame() : nullptr;
  const std::string page_url = main_frame ? main_frame->GetURL() : std::string();
  const bool is_main = frame->IsMain();
  if (IsOwnPage(page_url) && (is_main || IsOwnPage(frame->GetURL()))) return true;
  if (!is_main) return false;
  if (strcasecmp(message->GetName().c_str(), "HostControl") == 0) return true;
  return message->GetName() == kMediaMessage && TakePostedMedia(message);
}

bool TovanaClientHandler::TakePostedMedia(CefRefPtr<CefProcessMessage> message) {
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  if (args->GetSize() != 1 || args->GetType(0) != VTYPE_STRING) return false;
  boost::property_tree::ptree info;
  if (boundedjson::TryReadTree(args->GetString(0), &info) != boundedjson::Fault::kNone) return false;
  if (info.size() != 3 || info.get("id", "") != "webvideo") return false;
  const std::pair<std::string, std::string> media(info.get("title", ""), info.get("src", ""));
  std::lock_guard<std::mutex> lock(posted_media_mutex_);
  auto found = std::find(posted_media_.begin(), posted_media_.end(), media);
  if (found == posted_media_.end()) return false;
  posted_media_.erase(found);
  return true;
}

void TovanaClientHandler::OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading, bool can_go_back,
                                               bool can_go_forward) {
  if (!is_loading && browser) {
    const std::string url = MainFrameUrl(browser);
    if (Contains(url, kMainPage)) RunInMainFrame(browser, "app.sendMessage('main', ['{\"id\": \"loadend\"}']);");
    if (Preferences::GetInstance()->screenshotMode) {
      const char* page = Contains(url, "http://tests/privacy.html")      ? "privacy"
                         : Contains(url, "http://tests/localmedia.html") ? "localmedia"
                         : Contains(url, kMainPage)                      ? "main"
                                                                         : nullptr;
      if (page)
        RunInMainFrame(browser, std::string("var obj = {id: 'UIUpdated', lng: jli18n.lng()}; app.sendMessage('") +
                                    page + "', [JSON.stringify(obj)]);");
    }
    CefRefPtr<HistoryVisitor> visitor = new HistoryVisitor(kMainPage);
    browser->GetHost()->GetNavigationEntries(visitor.get(), false);
    back_guarded_ = visitor->previous_matches();
    if (back_guarded_) {
      ClientHandlerStd::OnLoadingStateChange(browser, false, false, can_go_forward);
      return;
    }
  }
  ClientHandlerStd::OnLoadingStateChange(browser, is_loading, can_go_back, can_go_forward);
}

void TovanaClientHandler::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int error_code,
                                      const std::string& error_text, const std::string& failed_url) {
  if (error_code == ERR_ABORTED) return;
  LOG_WARN("load of " << failed_url << " failed: " << error_code << " " << error_text);
  if (frame && frame->IsMain()) frame->LoadURL(kNotFoundPage);
}

bool TovanaClientHandler::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                                        const std::string& target_url, const std::string&,
                                        cef_window_open_disposition_t, bool, const CefPopupFeatures&, CefWindowInfo&,
                                        CefRefPtr<CefClient>& client, CefBrowserSettings&, bool*) {
  const std::string url = MainFrameUrl(browser);
  const std::string blocked_site = Setting(L"Tovana.PopupBlockedSite");
  if (!blocked_site.empty() && Contains(url, blocked_site.c_str())) return true;
  if (Contains(url, "http://tests/localmedia.html") || Contains(url, "http://tests/mediastreaming.html")) {
    client = nullptr;
    return false;
  }
  if (browser && !target_url.empty()) browser->GetMainFrame()->LoadURL(target_url);
  return true;
}

bool TovanaClientHandler::OnOpenURLFromTab(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const std::string&,
                                           cef_window_open_disposition_t, bool) {
  return false;
}

bool TovanaClientHandler::IsMediaUrl(const std::string& url, std::string* title) {
  static const char* const kExtensions[] = {"ac3", "dst", "dat",  "vob",  "3gp",  "asf", "mov",  "mkv",
                                            "mp4", "avi", "divx", "mpg",  "mpeg", "ts",  "xvid", "rmvb",
                                            "rm",  "wmv", "m4v",  "mts",  "m2ts", "flv", "avi",  "m4a",
                                            "mp3", "wma", "ape",  "flac", "ogg",  "wav", "rm",   "aac"};
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK || !part) return false;
  const std::string scheme = part;
  curl_free(part);
  if (!EqualsNoCase(scheme, "http") && !EqualsNoCase(scheme, "https")) return false;
  part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PATH, &part, 0) != CURLUE_OK || !part) return false;
  std::string path = part;
  curl_free(part);
  if (path.size() < 2) return false;
  path.erase(0, 1);
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const size_t slash = path.rfind('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t name_dot = name.rfind('.');
  if (name_dot != std::string::npos) name.erase(name_dot);
  const std::string extension = path.substr(dot + 1);
  for (const char* known : kExtensions) {
    if (EqualsNoCase(extension, known)) {
      if (title) *title = name;
      return true;
    }
  }
  return false;
}

std::string TovanaClientHandler::MediaScript(const std::string& title, const std::string& url) {
  return "var JlMusicInfo = {};JlMusicInfo[\"title\"] = " + JsStringLiteral(title) +
         ";JlMusicInfo[\"src\"] = " + JsStringLiteral(url) +
         ";JlMusicInfo[\"id\"] = \"webvideo\";app.sendMessage('mediastreaming', [JSON.stringify(JlMusicInfo)]);";
}

void TovanaClientHandler::PostMedia(CefRefPtr<CefBrowser> browser, const std::string& title, const std::string& url) {
  {
    std::lock_guard<std::mutex> lock(posted_media_mutex_);
    if (posted_media_.size() >= kMaxPostedMedia) posted_media_.pop_front();
    posted_media_.emplace_back(title, url);
  }
  RunInMainFrame(browser, MediaScript(title, url));
}

cef_return_value_t TovanaClientHandler::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                             CefRefPtr<CefRequest> request,
                                                             CefRefPtr<CefCallback> callback) {
  if (!request) return RV_CANCEL;
  const std::string url = request->GetURL();
  // Requests for the program's own hosts come without their kind; the
  // page being shown is never taken for a subresource.
  const std::string page_url = frame ? frame->GetURL() : std::string();
  std::string title;
  if (request->GetResourceType() != RT_MAIN_FRAME && !page_url.empty() && url != page_url && IsMediaUrl(url, &title)) {
    title = WideToUtf8(UrlDecodeUtf8(Utf8ToWide(title)));
    // The server is asked for the type off this thread, which decides every
    // page's requests; only this request waits for the answer. A type that
    // is not HTML (none, when the server fails or is silent) makes the file
    // media, so a server that was silent a moment ago is not asked again.
    std::string origin;
    if (!UrlOrigin(url, &origin)) origin = url;
    if (callback && !media_type_lookups_->Silent(origin)) {
      CefRefPtr<TovanaClientHandler> self(this);
      const bool asked = media_type_lookups_->Ask(
          url, origin, [self, browser, frame, request, callback, title, url](const std::string& type) {
            if (Contains(type, "text/html")) {
              const cef_return_value_t verdict =
                  self->ClientHandlerStd::OnBeforeResourceLoad(browser, frame, request, callback);
              if (verdict == RV_CONTINUE) callback->Continue();
              if (verdict == RV_CANCEL) callback->Cancel();
              return;
            }
            self->PostMedia(browser, title, url);
            callback->Cancel();
          });
      if (asked) return RV_CONTINUE_ASYNC;
    }
    PostMedia(browser, title, url);
    return RV_CANCEL;
  }
  const std::string tablet_host = Setting(L"Tovana.TabletAgentHost");
  if (!tablet_host.empty() && Contains(url, tablet_host.c_str())) {
    CefRequest::HeaderMap headers;
    request->GetHeaderMap(headers);
    for (auto it = headers.begin(); it != headers.end();)
      it = strcasecmp(it->first.c_str(), "User-Agent") == 0 ? headers.erase(it) : std::next(it);
    headers.emplace("User-Agent", kTabletUserAgent);
    request->SetHeaderMap(headers);
  }
  return ClientHandlerStd::OnBeforeResourceLoad(browser, frame, request, callback);
}

bool TovanaClientHandler::IsOnWebRoot(const std::string& url, const std::string& web_root) {
  std::string url_origin, root_origin;
  return UrlOrigin(url, &url_origin) && UrlOrigin(web_root, &root_origin) && url_origin == root_origin;
}

bool TovanaClientHandler::OnCertificateError(CefRefPtr<CefBrowser> browser, int cert_error,
                                             const std::string& request_url, CefRefPtr<CefSSLInfo> ssl_info,
                                             CefRefPtr<CefCallback> callback) {
  const ProjectorSnapshot receiver = RemoteControlApi::GetCurrentProjector();
  if (receiver && !receiver->m_webroot.empty() && IsOnWebRoot(request_url, receiver->m_webroot)) {
    if (callback) callback->Continue();
    return true;
  }
  return ClientHandlerStd::OnCertificateError(browser, cert_error, request_url, ssl_info, callback);
}

void TovanaClientHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                              CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {
  if (!model) return;
  model->Clear();
  if (!DebugMode()) return;
  ClientHandlerStd::OnBeforeContextMenu(browser, frame, params, model);
  if (model->GetCount() > 0) model->AddSeparator();
  CefRefPtr<CefMenuModel> servers = model->AddSubMenu(kServerMenu, "Select ivra server");
  servers->AddRadioItem(kServerMaster, "Master (www)", 0);
  servers->AddRadioItem(kServerDevelop, "Develop (dev-www)", 0);
  servers->AddRadioItem(kServerAlpha, "Alpha/Test (alpha-www)", 0);
  const std::string mode = Setting(L"Tovana.JSMode");
  if (!mode.empty() && mode.find_first_not_of("0123456789") == std::string::npos && mode.size() < 6)
    servers->SetChecked(kServerMaster + std::stoi(mode), true);
}

bool TovanaClientHandler::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                               CefRefPtr<CefContextMenuParams> params, int command_id,
                                               int event_flags) {
  if (command_id >= kServerMaster && command_id <= kServerLast) {
    Preferences::GetInstance()->SetUtf8(false, L"Tovana.JSMode", std::to_string(command_id - kServerMaster));
    return true;
  }
  return ClientHandlerStd::OnContextMenuCommand(browser, frame, params, command_id, event_flags);
}

bool TovanaClientHandler::OnConsoleMessage(CefRefPtr<CefBrowser> browser, int level, const std::string& message,
                                           const std::string& source, int line) {
  if (!DebugMode()) return false;
  return ClientHandlerStd::OnConsoleMessage(browser, level, message, source, line);
}

bool TovanaClientHandler::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, void*, bool*) {
  if (event.windows_key_code != 0x08 || event.focus_on_editable_field || focus_on_editable_field()) return false;
  return MainFrameUrl(browser) != kSettingPage;
}
