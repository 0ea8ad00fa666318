/*
 * Wraps libcurl for the program's HTTP calls. Each public method builds a Session (an easy handle
 * plus its header list, form and error buffer) and applies SetCommon's shared protocol, time and
 * TLS rules. It then attaches body, header, upload or download callbacks, runs the transfer (most
 * through Perform) and logs failures. A caller's HttpCancel lets another thread end a transfer or
 * give it a deadline; Perform then drives the handle through a private multi handle that Cancel
 * can wake. HttpTls decides per URL whether certificate checks apply.
 */
#include "core/HttpCurl.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/CurlHandle.h"
#include "core/Logger.h"
#include "platform/debug_output.h"

namespace {

// What a transfer uses besides its handle; released after the handle.
struct SessionParts {
  // Built by AddHeader; it stays null when no header is added, and SetHeaderList then leaves
  // libcurl's defaults in place.
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  // libcurl's own account of a failure (host, port, system error), which
  // says more than the code's fixed text.
  char error[CURL_ERROR_SIZE] = {};

  SessionParts() = default;
  // The handle in the derived Session is destroyed before this runs, so the form and header list
  // outlive every use libcurl can make of them.
  ~SessionParts() {
    if (mime) curl_mime_free(mime);
    if (headers) curl_slist_free_all(headers);
  }
  SessionParts(const SessionParts&) = delete;
  SessionParts& operator=(const SessionParts&) = delete;
};

// Everything one call builds, released in one place when the call ends.
struct Session : SessionParts {
  CurlHandle handle;
  // Declared after handle so it is read from a constructed handle; it is null when libcurl could
  // not start, which each caller checks first.
  CURL* const curl = handle.get();

  Session() {
    // The buffer lives in the base part, which is fully built before this constructor body runs.
    if (curl) curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  }

  void AddHeader(const std::string& line) { headers = curl_slist_append(headers, line.c_str()); }
  void AddHeaders(const std::map<std::string, std::string>& map) {
    for (const auto& entry : map) AddHeader(entry.first + ": " + entry.second);
  }
};

// How long a request may take.
enum class Limit {
  kWhole,   // a whole-transfer time-out (the caller's, or the default)
  kStream,  // no overall limit; a stalled transfer is ended
};

bool IsLocalNetwork(uint32_t ip) {
  return (ip >> 24) == 10 ||      // 10.0.0.0/8
         (ip >> 20) == 0xAC1 ||   // 172.16.0.0/12
         (ip >> 16) == 0xC0A8 ||  // 192.168.0.0/16
         (ip >> 16) == 0xA9FE ||  // 169.254.0.0/16
         (ip >> 24) == 127;       // loopback
}

bool ParseIPv4(const std::string& text, uint32_t* ip) {
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  *ip = ntohl(addr.s_addr);
  return true;
}

void SetCommon(CURL* curl, const std::string& url, const HttpTls& tls, Limit limit, long timeout = 0) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Both the first URL and every redirect target are held to http and https, so a redirect cannot
  // switch to another scheme.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
  // Calls run on many threads: no signals for resolver time-outs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A transfer that ends (cancelled, or at its limit) while the host's name
  // is still being looked up leaves the lookup to finish on its own: without
  // this, ending it waits for the resolver's thread, which a name server that
  // never answers holds for the system's whole retry schedule (tens of
  // seconds), far beyond any cancel or limit. The thread then ends by itself.
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, HttpCurl::kConnectTimeoutSeconds);
  // With 1 byte per second as the floor, a transfer that moves nothing for kStallSeconds ends,
  // even when it has no overall limit.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, HttpCurl::kStallSeconds);
  if (limit == Limit::kWhole) {
    // A timeout of 0 or below selects the default; kStream sets no overall limit at all.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout > 0 ? timeout : HttpCurl::kDefaultTimeoutSeconds);
  }
  // Verification is relaxed only when HttpTls matches the URL's host to its local receiver;
  // otherwise both the peer's certificate and the host name are checked.
  if (tls.SkipsVerificationFor(url)) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  } else {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!tls.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, tls.ca_file.c_str());
  }
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  // A null target returns 0, which libcurl treats as a write error that ends the transfer.
  if (!out) return 0;
  out->append(data, size * count);
  return size * count;
}

void SetBody(CURL* curl, std::string* response) {
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, response);
}

// Keeps the header block of the last response: a status line starts a new
// block (after a redirect or an interim 1xx answer).
size_t CaptureHeader(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  if (!out) return 0;
  size_t n = size * count;
  // Example: after a 301 followed by a 200, the text holds only the 200 block's lines.
  if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) out->clear();
  out->append(data, n);
  return n;
}

void SetHeaderCapture(CURL* curl, std::string* text) {
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CaptureHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, text);
}

void SetHeaderList(Session& s) {
  if (s.headers) curl_easy_setopt(s.curl, CURLOPT_HTTPHEADER, s.headers);
}

// The code's text, then libcurl's detail when it adds anything, or the
// loopback-only rule's when that refused the connection. Neither holds the
// URL's path or query, nor any body.
std::string FailureReason(const Session& s, CURLcode rc) {
  std::string reason = curl_easy_strerror(rc);
  // A refusal by the loopback-only rule explains the failure better than libcurl's detail, so it
  // takes that detail's place.
  if (!s.handle.refused().empty()) {
    return reason + " (refused to connect to " + s.handle.refused() + ": this run may reach loopback addresses only)";
  }
  const std::string detail(s.error, strnlen(s.error, sizeof s.error));
  // The detail is added only when it differs from the code's text, so the same words never appear
  // twice.
  if (!detail.empty() && detail != reason) reason += " (" + detail + ")";
  return reason;
}

void ReportPerformFailure(const Session& s, CURLcode rc) {
  platform::DebugOutput("curl_easy_perform() failed: " + FailureReason(s, rc) + "\n");
}

// The transfer; with a cancel, in a multi handle of its own, which Cancel
// wakes from its wait, and which ends at the cancel's deadline.
CURLcode Perform(Session& s, HttpCancel* cancel) {
  // Without a cancel the blocking easy call is used.
  if (!cancel) return curl_easy_perform(s.curl);
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
  // An already expired deadline ends before any connection. If Enter refuses because of an earlier
  // cancel, rc stays CURLE_ABORTED_BY_CALLBACK.
  if (cancel->expired()) {
    rc = CURLE_OPERATION_TIMEDOUT;
  } else if (cancel->Enter(multi)) {
    if (curl_multi_add_handle(multi, s.curl) == CURLM_OK) {
      for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
          rc = CURLE_RECV_ERROR;
          break;
        }
        if (running == 0) {
          int left = 0;
          while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            // The single handle's result becomes the return value.
            if (message->msg == CURLMSG_DONE) rc = message->data.result;
          }
          break;
        }
        // A cancel between steps leaves rc at CURLE_ABORTED_BY_CALLBACK.
        if (cancel->cancelled()) break;
        // Waits at most a second, or less when the deadline is nearer; 0 means the deadline has
        // passed.
        const auto wait = cancel->WaitLimit(std::chrono::seconds(1));
        if (wait.count() <= 0) {
          rc = CURLE_OPERATION_TIMEDOUT;
          break;
        }
        // Cancel's curl_multi_wakeup makes this poll return early.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        if (cancel->cancelled()) break;
      }
      // The easy handle is removed before Leave and the multi cleanup, so the session can still
      // clean it up on its own.
      curl_multi_remove_handle(multi, s.curl);
    }
    // Reached only after Enter succeeded, which Leave's lookup relies on.
    cancel->Leave(multi);
  }
  curl_multi_cleanup(multi);
  return rc;
}

// `operation` names the request in the line, e.g. "HTTP GET"; the line
// carries the caller's line number.
void LogFailure(const char* function, const char* operation, const Session& s, CURLcode rc,
                int line = __builtin_LINE()) {
  const std::string message = std::string(operation) + " failed: " + FailureReason(s, rc);
  Logger::GetInstance()->Write(logging::BuildLine("[JL_INFO]", message, function, GetLogFileName(), line).c_str());
}

struct Download {
  std::string path;
  std::FILE* file = nullptr;
  ~Download() {
    if (file) std::fclose(file);
  }
};

size_t WriteDownload(char* data, size_t size, size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  // The file is opened at the first block of body, so a transfer that fails before any data
  // creates no file.
  if (!download->file) {
    download->file = std::fopen(download->path.c_str(), "wb");
    if (!download->file) return 0;  // not the block's size: libcurl ends with a write error
  }
  // A short write returns fewer bytes than given, which libcurl takes as a write error.
  return std::fwrite(data, size, count, download->file) * size;
}

struct Upload {
  const char* data;
  size_t left;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  // n is capped by libcurl's buffer size; returning 0 once all data is sent ends the upload.
  size_t n = std::min(upload->left, size * count);
  std::memcpy(buffer, upload->data, n);
  upload->data += n;
  upload->left -= n;
  return n;
}

struct Progress {
  CURL* curl;
  HttpCurl::ProgressFunction function;
  curl_off_t last_report_us = 0;
};

int RelayProgress(void* user, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total, curl_off_t ul_now) {
  auto* progress = static_cast<Progress*>(user);
  curl_off_t now_us = 0;
  curl_easy_getinfo(progress->curl, CURLINFO_TOTAL_TIME_T, &now_us);
  // Reports at most once per second of transfer time: calls at 0.4 s and 1.9 s are skipped, while
  // those at 1.2 s and 2.3 s are reported. A non-zero return from the caller's function makes
  // libcurl abort the transfer.
  if (now_us - progress->last_report_us < 1000000) return 0;
  progress->last_report_us = now_us;
  if (!progress->function) return 0;
  return progress->function(static_cast<double>(dl_total), static_cast<double>(dl_now), static_cast<double>(ul_total),
                            static_cast<double>(ul_now));
}

// Only options whose value is a string are allowed, because HttpGetWithOptions passes every value
// as a C string.
bool IsAllowedGetOption(int option) {
  switch (option) {
    case CURLOPT_USERAGENT:
    case CURLOPT_REFERER:
    case CURLOPT_ACCEPT_ENCODING:
    case CURLOPT_RANGE:
    case CURLOPT_COOKIE:
      return true;
    default:
      return false;
  }
}

// Shared end of the multipart operations: the form is built, the session is
// open. A timeout above 0 limits the whole transfer; without one only a stall
// ends it.
int PerformMultipart(Session& s, const std::string& url, std::string* response, const HttpTls& tls, int timeout,
                     HttpCancel* cancel) {
  // An empty header value makes libcurl drop its own Expect header.
  s.AddHeader("Expect:");  // no 100-continue exchange
  SetHeaderList(s);
  SetCommon(s.curl, url, tls, timeout > 0 ? Limit::kWhole : Limit::kStream, timeout);
  curl_easy_setopt(s.curl, CURLOPT_MIMEPOST, s.mime);
  SetBody(s.curl, response);
  CURLcode rc = Perform(s, cancel);
  if (rc != CURLE_OK) ReportPerformFailure(s, rc);
  return rc;
}

void AddFields(Session& s, const std::map<std::string, std::string>& fields) {
  // std::map orders the fields by name, so their parts follow the file part in key order.
  for (const auto& field : fields) {
    curl_mimepart* part = curl_mime_addpart(s.mime);
    curl_mime_name(part, field.first.c_str());
    curl_mime_data(part, field.second.data(), field.second.size());
  }
}

enum class FileSource { kMemory, kPath };

// Builds the form (a file part, then the text fields) and sends it.
int PostMultipart(const std::string& url, const char* part_name, const std::string& file_name, FileSource source,
                  const std::string& contents_or_path, const std::map<std::string, std::string>& fields,
                  std::string* response, const HttpTls& tls, int timeout = 0, HttpCancel* cancel = nullptr) {
  Session s;
  if (!s.curl) return CURLE_FAILED_INIT;
  s.mime = curl_mime_init(s.curl);
  curl_mimepart* part = curl_mime_addpart(s.mime);
  curl_mime_name(part, part_name);
  if (source == FileSource::kMemory) {
    curl_mime_data(part, contents_or_path.data(), contents_or_path.size());
  } else {
    // Read when the request is sent; a file that cannot be read fails the transfer.
    curl_mime_filedata(part, contents_or_path.c_str());
  }
  // The file name goes into the part's header whatever the source.
  curl_mime_filename(part, file_name.c_str());
  AddFields(s, fields);
  return PerformMultipart(s, url, response, tls, timeout, cancel);
}

}  // namespace

void HttpCancel::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  // Each multi handle registered by Enter is woken, so its poll returns and the loop sees the
  // flag.
  for (void* multi : waiting_) curl_multi_wakeup(static_cast<CURLM*>(multi));
}

bool HttpCancel::cancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

void HttpCancel::SetDeadline(Clock::time_point deadline) {
  std::lock_guard<std::mutex> lock(mutex_);
  deadline_ = deadline;
}

bool HttpCancel::expired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without a deadline the token never expires.
  return deadline_ && Clock::now() >= *deadline_;
}

std::chrono::milliseconds HttpCancel::WaitLimit(std::chrono::milliseconds most) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!deadline_) return most;
  // Rounded up: a wait of less than a millisecond would look again at once.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
  // Example: 300.2 ms left with most at 1000 ms gives 301 ms; a deadline already past gives 0.
  return std::max(std::chrono::milliseconds(0), std::min(most, left));
}

bool HttpCancel::Enter(void* multi) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A cancel before Enter means the transfer never starts.
  if (cancelled_) return false;
  waiting_.push_back(multi);
  return true;
}

void HttpCancel::Leave(void* multi) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Expects multi to have been registered by a matching Enter.
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), multi));
}

HttpTls HttpTls::TrustCaFile(const std::string& path) {
  HttpTls tls;
  tls.ca_file = path;
  return tls;
}

HttpTls HttpTls::ReceiverOnLan(const std::string& ipv4) {
  HttpTls tls;
  tls.lan_receiver = ipv4;
  return tls;
}

bool HttpTls::SkipsVerificationFor(const std::string& url) const {
  uint32_t receiver = 0, host = 0;
  // A receiver address that is not a numeric IPv4 in a local range never relaxes verification.
  if (lan_receiver.empty() || !ParseIPv4(lan_receiver, &receiver) || !IsLocalNetwork(receiver)) return false;
  // CurlUrlHost uses libcurl's URL parser, so libcurl is started first.
  if (!CurlGlobalInit()) return false;
  return ParseIPv4(CurlUrlHost(url), &host) && host == receiver;
}

int HttpCurl::HttpGet(std::string* response, int timeout, bool follow_redirects, const std::string& url,
                      const HttpTls& tls, HttpCancel* cancel) {
  Session s;
  if (!s.curl) return CURLE_FAILED_INIT;
  SetCommon(s.curl, url, tls, Limit::kWhole, timeout);
  curl_easy_setopt(s.curl, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
  SetBody(s.curl, response);
  CURLcode rc = Perform(s, cancel);
  if (rc != CURLE_OK) LogFailure("HttpCurl::HttpGet", "HTTP GET", s, rc);
  return rc;
}

namespace {

int Post(const std::string* body, std::string* response, bool capture_headers, std::string* response_headers,
         int timeout, const std::string& url, const std::map<std::string, std::string>& headers, const HttpTls& tls,
         HttpCancel* cancel = nullptr) {
  Session s;
  if (!s.curl) return CURLE_FAILED_INIT;
  static const std::string kEmpty;
  // A null body posts zero bytes.
  if (!body) body = &kEmpty;
  SetCommon(s.curl, url, tls, Limit::kWhole, timeout);
  curl_easy_setopt(s.curl, CURLOPT_POST, 1L);
  s.AddHeaders(headers);
  SetHeaderList(s);
  SetBody(s.curl, response);
  if (capture_headers) SetHeaderCapture(s.curl, response_headers);
  // Because the size is given, the body may contain zero bytes and is not measured as a C string.
  // libcurl reads it from the caller's buffer during the transfer.
  curl_easy_setopt(s.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  curl_easy_setopt(s.curl, CURLOPT_POSTFIELDS, body->data());
  CURLcode rc = Perform(s, cancel);
  if (rc != CURLE_OK) LogFailure("HttpCurl::HttpPost", "HTTP POST", s, rc);
  return rc;
}

int GetWithHeaders(std::string* response, std::string* response_headers, bool follow_redirects, const std::string& url,
                   const std::map<std::string, std::string>& headers, const HttpTls& tls,
                   HttpCancel* cancel = nullptr) {
  Session s;
  if (!s.curl) return 0;
  // No timeout is passed, so the default whole-transfer limit applies.
  SetCommon(s.curl, url, tls, Limit::kWhole);
  curl_easy_setopt(s.curl, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
  s.AddHeaders(headers);
  SetHeaderList(s);
  SetBody(s.curl, response);
  SetHeaderCapture(s.curl, response_headers);
  CURLcode rc = Perform(s, cancel);
  if (rc != CURLE_OK) ReportPerformFailure(s, rc);
  return 0;
}

}  // namespace

int HttpCurl::HttpPost(const std::string* body, std::string* response, std::string* response_headers, int timeout,
                       const std::string& url, const std::map<std::string, std::string>& headers, const HttpTls& tls,
                       HttpCancel* cancel) {
  // Without a header text the capture ends the transfer with a write error,
  // as a missing response string does.
  return Post(body, response, true, response_headers, timeout, url, headers, tls, cancel);
}

int HttpCurl::HttpPost(const std::string* body, std::string* response, int timeout, const std::string& url,
                       const HttpTls& tls, HttpCancel* cancel) {
  // This overload always sends a JSON content type.
  return Post(body, response, false, nullptr, timeout, url, {{"Content-Type", "application/json; charset=utf-8"}}, tls,
              cancel);
}

int HttpCurl::HttpPostNoReply(const std::string* body, int timeout, const std::string& url, const HttpTls& tls) {
  std::string discarded;
  // The discarded string gives the reply somewhere to go, since a null target would end the
  // transfer with a write error.
  return HttpPost(body, &discarded, timeout, url, tls);
}

int HttpCurl::HttpUpload(const std::string& url, const std::string* data, std::string* response, int timeout,
                         const HttpTls& tls) {
  Session s;
  if (!s.curl) return CURLE_FAILED_INIT;
  // A null data pointer uploads nothing.
  Upload upload{data ? data->data() : nullptr, data ? data->size() : 0};
  SetCommon(s.curl, url, tls, Limit::kWhole, timeout);
  // CURLOPT_UPLOAD on an http URL sends a PUT.
  curl_easy_setopt(s.curl, CURLOPT_UPLOAD, 1L);
  SetBody(s.curl, response);
  curl_easy_setopt(s.curl, CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(s.curl, CURLOPT_READDATA, &upload);
  // Runs without a cancel token, so only the time and stall limits end it.
  CURLcode rc = curl_easy_perform(s.curl);
  if (rc != CURLE_OK) LogFailure("HttpCurl::HttpUpload", "HTTP UPLOAD", s, rc);
  return rc;
}

int HttpCurl::HttpPostForm(const std::string& url, const std::string& file_name, const std::string& contents,
                           const std::map<std::string, std::string>& fields, std::string* response, const HttpTls& tls,
                           int timeout, HttpCancel* cancel) {
  // The part is named "file"; a timeout above 0 bounds the whole transfer, otherwise only a stall
  // ends it.
  return PostMultipart(url, "file", file_name, FileSource::kMemory, contents, fields, response, tls, timeout, cancel);
}

int HttpCurl::HttpPostFormFile(const std::string& url, const std::string& file_name, const std::string& file_path,
                               const std::map<std::string, std::string>& fields, std::string* response,
                               const HttpTls& tls, int timeout, HttpCancel* cancel) {
  return PostMultipart(url, "file", file_name, FileSource::kPath, file_path, fields, response, tls, timeout, cancel);
}

int HttpCurl::HttpPostBuffer(const std::string& url, const std::string& file_name, const std::string& contents,
                             const HttpTls& tls, HttpCancel* cancel) {
  std::string discarded;
  // A timeout of 0 means only a stall ends the transfer.
  return PostMultipart(url, "fileName", file_name, FileSource::kMemory, contents, {}, &discarded, tls, 0, cancel);
}

int HttpCurl::HttpPostFile(const std::string& url, const std::string& file_name, const std::string& file_path,
                           const HttpTls& tls) {
  std::string discarded;
  return PostMultipart(url, "fileName", file_name, FileSource::kPath, file_path, {}, &discarded, tls);
}

int HttpCurl::HttpGetFile(const std::string& url, const std::string& file_path, ProgressFunction progress,
                          const HttpTls& tls, HttpCancel* cancel) {
  Download download;  // closed after the session ends
  download.path = file_path;
  Session s;
  if (!s.curl) return CURLE_FAILED_INIT;
  // The relay keeps the easy handle so it can read the elapsed time for throttling.
  Progress relay{s.curl, std::move(progress)};
  // A download may take any time, so only a stall ends it.
  SetCommon(s.curl, url, tls, Limit::kStream);
  curl_easy_setopt(s.curl, CURLOPT_WRITEFUNCTION, WriteDownload);
  curl_easy_setopt(s.curl, CURLOPT_WRITEDATA, &download);
  curl_easy_setopt(s.curl, CURLOPT_XFERINFOFUNCTION, RelayProgress);
  curl_easy_setopt(s.curl, CURLOPT_XFERINFODATA, &relay);
  // Progress callbacks are off by default and must be enabled for RelayProgress to run.
  curl_easy_setopt(s.curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(s.curl, CURLOPT_FOLLOWLOCATION, 1L);
  CURLcode rc = Perform(s, cancel);
  if (rc != CURLE_OK) LogFailure("HttpCurl::HttpGetFile", "HTTP GET FILE", s, rc);
  return rc;
}

int HttpCurl::HttpGetWithOptions(const std::string& url, std::string* response,
                                 const std::map<int, std::string>& options, const HttpTls& tls) {
  // Every option is checked before any session exists, so one refused option refuses the whole
  // request.
  for (const auto& option : options) {
    if (!IsAllowedGetOption(option.first)) {
      TOVANA_LOG_AS("[JL_WARN]", "HttpCurl::HttpGetWithOptions", "option " << option.first << " refused");
      return 0;
    }
  }
  Session s;
  if (!s.curl) return 0;
  SetCommon(s.curl, url, tls, Limit::kWhole);
  for (const auto& option : options) {
    curl_easy_setopt(s.curl, static_cast<CURLoption>(option.first), option.second.c_str());
  }
  SetBody(s.curl, response);
  CURLcode rc = curl_easy_perform(s.curl);
  if (rc != CURLE_OK) ReportPerformFailure(s, rc);
  return 0;
}

int HttpCurl::HttpGetWithHeaders(std::string* response, std::string* response_headers, bool follow_redirects,
                                 const std::string& url, const std::map<std::string, std::string>& headers,
                                 const HttpTls& tls, HttpCancel* cancel) {
  return GetWithHeaders(response, response_headers, follow_redirects, url, headers, tls, cancel);
}

int HttpCurl::HttpGetResponseHeaders(std::string* response_headers, bool follow_redirects, const std::string& url,
                                     const std::map<std::string, std::string>& headers, const HttpTls& tls) {
  std::string discarded;
  return GetWithHeaders(&discarded, response_headers, follow_redirects, url, headers, tls);
}

int HttpCurl::GetContentType(const std::string& url, std::string* content_type, const HttpTls& tls, int timeout,
                             bool* timed_out, HttpCancel* cancel) {
  if (timed_out) *timed_out = false;
  Session s;
  if (!s.curl) return 0;
  SetCommon(s.curl, url, tls, Limit::kWhole, timeout);
  // NOBODY turns an HTTP request into a HEAD, so only the headers are fetched.
  curl_easy_setopt(s.curl, CURLOPT_NOBODY, 1L);
  const CURLcode rc = Perform(s, cancel);
  if (timed_out) *timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  if (rc == CURLE_OK) {
    char* type = nullptr;
    // The content type belongs to the handle, so it is copied before the session ends.
    if (curl_easy_getinfo(s.curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type && content_type) {
      *content_type = type;
    }
  }
  return 0;
}

int HttpCurl::UrlEscape(std::string* output, const std::string& text) {
  Session s;
  // curl_easy_escape takes an int length, hence the INT_MAX bound.
  if (!s.curl || !output || text.size() > static_cast<size_t>(INT_MAX)) return 0;
  char* escaped = curl_easy_escape(s.curl, text.data(), static_cast<int>(text.size()));
  if (escaped) {
    *output = escaped;
    curl_free(escaped);
  }
  return 0;
}
