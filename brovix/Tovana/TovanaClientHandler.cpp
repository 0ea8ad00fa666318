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
#include <vector>

#include "cef/bridge_protocol.h"
#include "cef/cef_task.h"
#include "core/BoundedJson.h"
#include "core/CurlHandle.h"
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

// How long a media file's question may take, from the moment it is asked:
// the asking page waits meanwhile (its web process for no more than 15 s,
// the program's relay for 10 s), so the question ends well before, whatever
// the server or the name servers do. A lookup still under way then goes on
// on its own; its late answer is dropped.
constexpr std::chrono::seconds kMediaTypeLimit{5};
// How long a host that let that time pass is taken for silent: its other
// files, on any port, are decided at once without asking, so a page of many
// videos from one silent host waits once. A page asks for its videos as it
// loads, within seconds of each other; a minute covers that and the
// players' retries, and a host that was only slow is asked again on a
// later visit.
constexpr std::chrono::seconds kSilentHostSpan{60};
// Questions waiting for a thread; each is a page waiting for a request's
// decision, so few are ever queued. Beyond this, a file is media at once.
constexpr size_t kMaxQueuedQuestions = 32;
// Lookups under way at once: a page that has left, whose questions were
// dropped while their lookups go on, holds up no other page's.
constexpr size_t kLookupThreads = 4;

// The host of a URL, lower case; the URL itself when it has none.
std::string HostOf(const std::string& url) {
  std::string host = CurlUrlHost(url);
  if (host.empty()) return url;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

}  // namespace

// Asks media files' servers for the files' types on threads of its own
// (started as questions come, stopped and joined with the handler), and
// remembers the hosts that let the limit pass. Every question is answered
// once, by its lookup or at its limit, whichever comes first; a question
// whose page has gone is dropped at once (its request cancelled). The
// answers run on the IO thread, where the handler decides requests.
class TovanaClientHandler::MediaTypeLookups {
 public:
  // The file's type, "" when the server gave none, failed or was silent.
  using Answer = std::function<void(const std::string& type)>;

  MediaTypeLookups() = default;
  MediaTypeLookups(const MediaTypeLookups&) = delete;
  MediaTypeLookups& operator=(const MediaTypeLookups&) = delete;
  ~MediaTypeLookups() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->stopping = true;
      threads.swap(threads_);
    }
    state_->DropWhere([](const Question&) { return true; });
    state_->cancel.Cancel();  // lookups under way end now
    state_->wake.notify_all();
    for (std::thread& thread : threads) {
      // When the IO thread is gone an answer cannot be posted and ends on
      // its thread, which may hold the handler's last reference: that
      // thread then holds only the shared state and ends as this returns.
      if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
      else
        thread.join();
    }
  }

  // Whether `host` let the limit pass a moment ago.
  bool Silent(const std::string& host) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->SilentLocked(host, std::chrono::steady_clock::now());
  }

  // Queues the question about `url` (on `host`) for the page `page_url` of
  // browser `browser_id`; false, with nothing asked, when the queue is full.
  // When the question is dropped, `callback` is cancelled.
  bool Ask(const std::string& url, const std::string& host, int browser_id, const std::string& page_url,
           CefRefPtr<CefCallback> callback, Answer answer) {
    auto question = std::make_shared<Question>();
    question->url = url;
    question->host = host;
    question->browser_id = browser_id;
    question->page_url = page_url;
    question->deadline = std::chrono::steady_clock::now() + kMediaTypeLimit;
    question->callback = std::move(callback);
    question->answer = std::move(answer);
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->stopping || state_->queue.size() >= kMaxQueuedQuestions) return false;
      state_->queue.push_back(question);
      state_->open.push_back(question);
      // One thread watches the limits; lookups get another while all wait.
      if (threads_.empty()) threads_.emplace_back(&State::WatchLimits, state_);
      if (state_->idle == 0 && threads_.size() < kLookupThreads + 1) threads_.emplace_back(&State::Look, state_);
    }
    state_->wake.notify_all();
    return true;
  }

  // Drops the questions of browser `browser_id` asked for a page other than
  // `page_url`, or all of them when `page_url` is empty.
  void DropOthers(int browser_id, const std::string& page_url) {
    state_->DropWhere([&](const Question& question) {
      return question.browser_id == browser_id && (page_url.empty() || question.page_url != page_url);
    });
  }

 private:
  struct Question {
    std::string url, host, page_url;
    int browser_id = 0;
    std::chrono::steady_clock::time_point deadline;
    bool asked = false;               // its lookup has begun, under mutex
    CefRefPtr<CefCallback> callback;  // null once answered or dropped
    Answer answer;                    // null once answered or dropped
  };
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Question>> queue;                          // not yet looked up, under mutex
    std::vector<std::shared_ptr<Question>> open;                          // not yet answered, under mutex
    std::map<std::string, std::chrono::steady_clock::time_point> silent;  // until when, by host, under mutex
    bool stopping = false;                                                // under mutex
    size_t idle = 0;  // lookup threads waiting for a question, under mutex
    HttpCancel cancel;

    bool SilentLocked(const std::string& host, std::chrono::steady_clock::time_point now) {
      auto found = silent.find(host);
      if (found == silent.end()) return false;
      if (now < found->second) return true;
      silent.erase(found);
      return false;
    }
    void MarkSilentLocked(const std::string& host, std::chrono::steady_clock::time_point now) {
      for (auto it = silent.begin(); it != silent.end();) it = now < it->second ? std::next(it) : silent.erase(it);
      silent[host] = now + kSilentHostSpan;
    }
    // The question's answer, taken once (null when it is taken already).
    Answer TakeLocked(Question& question) {
      if (!question.answer) return nullptr;
      open.erase(std::find_if(open.begin(), open.end(), [&](const auto& q) { return q.get() == &question; }));
      question.callback = nullptr;
      return std::move(question.answer);
    }
    // Runs the answer on the IO thread, where it lets go of what it holds;
    // when that thread is gone the answer's callback, let go here, cancels.
    static void Give(Answer answer, const std::string& type) {
      CefPostTask(TID_IO, CefCreateClosureTask([answer = std::move(answer), type] { answer(type); }));
    }
    void DropWhere(const std::function<bool(const Question&)>& which) {
      std::vector<std::pair<CefRefPtr<CefCallback>, Answer>> dropped;
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < open.size();) {
          Question& question = *open[i];
          if (!which(question)) {
            ++i;
            continue;
          }
          CefRefPtr<CefCallback> callback = question.callback;
          dropped.emplace_back(callback, TakeLocked(question));
        }
      }
      for (auto& [callback, answer] : dropped) callback->Cancel();
    }

    // A lookup thread: the questions one after another.
    static void Look(std::shared_ptr<State> state) {
      std::unique_lock<std::mutex> lock(state->mutex);
      for (;;) {
        ++state->idle;
        state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        --state->idle;
        if (state->stopping) return;
        std::shared_ptr<Question> question = std::move(state->queue.front());
        state->queue.pop_front();
        // Answered at its limit or dropped while it waited, or its host
        // found silent meanwhile: nothing to ask.
        if (!question->answer) continue;
        const bool silent = state->SilentLocked(question->host, std::chrono::steady_clock::now());
        question->asked = !silent;
        lock.unlock();
        std::string type;
        bool timed_out = false;
        const auto limit =
            std::chrono::ceil<std::chrono::seconds>(question->deadline - std::chrono::steady_clock::now());
        if (!silent && limit.count() > 0)
          HttpCurl::GetContentType(question->url, &type, HttpTls(), static_cast<int>(limit.count()), &timed_out,
                                   &state->cancel);
        lock.lock();
        if (timed_out) state->MarkSilentLocked(question->host, std::chrono::steady_clock::now());
        Answer answer = state->TakeLocked(*question);
        lock.unlock();
        if (answer) Give(std::move(answer), type);
        lock.lock();
      }
    }

    // The limits' thread: a question unanswered at its limit is answered
    // without a type, and its host, when it was asked, is taken for silent.
    static void WatchLimits(std::shared_ptr<State> state) {
      std::unique_lock<std::mutex> lock(state->mutex);
      while (!state->stopping) {
        const auto now = std::chrono::steady_clock::now();
        std::vector<Answer> late;
        auto next = std::chrono::steady_clock::time_point::max();
        for (size_t i = 0; i < state->open.size();) {
          Question& question = *state->open[i];
          if (now < question.deadline) {
            next = std::min(next, question.deadline);
            ++i;
            continue;
          }
          if (question.asked) state->MarkSilentLocked(question.host, now);
          late.push_back(state->TakeLocked(question));
        }
        if (!late.empty()) {
          lock.unlock();
          for (Answer& answer : late) Give(std::move(answer), std::string());
          late.clear();
          lock.lock();
          continue;
        }
        if (next == std::chrono::steady_clock::time_point::max())
          state->wake.wait(lock);
        else
          state->wake.wait_until(lock, next);
      }
    }
  };

  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::thread> threads_;  // the limits' thread first, under state_->mutex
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
  // Every open question holds the handler, so none is left here; lookups
  // still under way end at once, and the threads with them.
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

void TovanaClientHandler::OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          const std::string& url, bool same_document) {
  // The page's web process waits for its questions before it does anything
  // else, the next document's navigation too: once the document is being
  // left, its questions are dropped. Within the document (a fragment,
  // history.pushState) they are still the page's, and stay.
  if (browser && frame && frame->IsMain() && !same_document)
    media_type_lookups_->DropOthers(browser->GetIdentifier(), url);
  ClientHandlerStd::OnAddressChange(browser, frame, url, same_document);
}

void TovanaClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  if (browser) media_type_lookups_->DropOthers(browser->GetIdentifier(), std::string());
  ClientHandlerStd::OnBeforeClose(browser);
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
  // page being shown is never taken for a subresource. The page a request
  // is made for is the one its web process names: the frame's address read
  // here can still be the last page's when the UI thread has not yet heard
  // of the new one, and a question filed under the last page would be
  // dropped as that page's when it hears.
  std::string page_url = request->GetFirstPartyForCookies();
  if (page_url.empty() && frame) page_url = frame->GetURL();
  std::string title;
  if (request->GetResourceType() != RT_MAIN_FRAME && !page_url.empty() && url != page_url && IsMediaUrl(url, &title)) {
    title = WideToUtf8(UrlDecodeUtf8(Utf8ToWide(title)));
    // The server is asked for the type off this thread, which decides every
    // page's requests; only this request waits for the answer. A type that
    // is not HTML (none, when the server fails or is silent) makes the file
    // media, so a server that was silent a moment ago is not asked again.
    const std::string host = HostOf(url);
    if (callback && !media_type_lookups_->Silent(host)) {
      CefRefPtr<TovanaClientHandler> self(this);
      const bool asked =
          media_type_lookups_->Ask(url, host, browser ? browser->GetIdentifier() : 0, page_url, callback,
                                   [self, browser, frame, request, callback, title, url](const std::string& type) {
                                     if (Contains(type, "text/html")) {
                                       const cef_return_value_t verdict = self->ClientHandlerStd::OnBeforeResourceLoad(
                                           browser, frame, request, callback);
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
