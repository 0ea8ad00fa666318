#pragma once
// Synchronous HTTP and HTTPS requests over libcurl. Every call is one complete
// session of its own: no connection, cookie or DNS state survives it.
//
// Every request:
//  - verifies the server's certificate and host name (system CA bundle unless
//    the request names a CA file), except for the receiver's own LAN address
//    when the caller asks for that explicitly (receivers carry self-signed
//    certificates);
//  - speaks only http and https, also when it follows a redirect;
//  - has a time-out: the caller's whole-transfer limit when it gives one
//    above 0, otherwise kDefaultTimeoutSeconds; file transfers, whose length
//    is not known in advance, are ended instead when they stall;
//  - ends at its limit, or at once when its cancel is called, even while the
//    host's name is still being looked up: the lookup is left to finish on
//    its own thread, which ends by itself;
//  - never prints or logs a response body.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// How one request checks the server's certificate.
struct HttpTls {
  // CA bundle (PEM) to trust in place of the system default; empty = default.
  std::string ca_file;
  // Dotted IPv4 address of the receiver on the local network. A request whose
  // URL host is exactly this address skips certificate checks; any other host
  // is still verified. Only private, link-local and loopback addresses count.
  std::string lan_receiver;

  static HttpTls TrustCaFile(const std::string& path);
  static HttpTls ReceiverOnLan(const std::string& ipv4);

  // True when a request to `url` goes without certificate checks.
  bool SkipsVerificationFor(const std::string& url) const;
};

// Ends transfers under way from another thread, or at a deadline: a
// transfer given it stops at once when Cancel is called (one asked for
// afterwards does not start), failing with libcurl's "aborted" code, and
// stops when the deadline passes, whatever its own limit, failing with
// libcurl's "timed out" code. Cancelled once, it stays so.
class HttpCancel {
 public:
  using Clock = std::chrono::steady_clock;

  HttpCancel() = default;
  HttpCancel(const HttpCancel&) = delete;
  HttpCancel& operator=(const HttpCancel&) = delete;

  void Cancel();
  bool cancelled() const;
  // One deadline for the transfers given it from now on, together.
  void SetDeadline(Clock::time_point deadline);
  // The deadline has passed.
  bool expired() const;
  // How long a transfer may wait before it looks again: `most`, or what is
  // left before the deadline when that is less (zero once it has passed).
  std::chrono::milliseconds WaitLimit(std::chrono::milliseconds most) const;

  // The transfer's side: it waits in `multi` (a libcurl multi handle)
  // between Enter and Leave, where Cancel wakes it. Enter is false once
  // cancelled.
  bool Enter(void* multi);
  void Leave(void* multi);

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;                     // under mutex_
  std::optional<Clock::time_point> deadline_;  // under mutex_
  std::vector<void*> waiting_;                 // under mutex_
};

class HttpCurl {
 public:
  // Download total, downloaded so far, upload total, uploaded so far; a
  // non-zero answer stops the transfer.
  using ProgressFunction = std::function<int(double, double, double, double)>;

  // Whole-transfer limit of requests whose caller gives none (seconds).
  static constexpr long kDefaultTimeoutSeconds = 120;
  // Limit for establishing the connection (TCP and TLS), every request.
  static constexpr long kConnectTimeoutSeconds = 30;
  // A transfer that moves less than 1 byte/s for this long is ended.
  static constexpr long kStallSeconds = 60;

  // Operations returning a libcurl code (0 = success; an HTTP error status is
  // still 0). A timeout is whole seconds for the whole transfer.
  static int HttpGet(std::string* response, int timeout, bool follow_redirects, const std::string& url,
                     const HttpTls& tls = HttpTls(), HttpCancel* cancel = nullptr);
  static int HttpPost(const std::string* body, std::string* response, std::string* response_headers, int timeout,
                      const std::string& url, const std::map<std::string, std::string>& headers,
                      const HttpTls& tls = HttpTls(), HttpCancel* cancel = nullptr);
  // POST with "Content-Type: application/json; charset=utf-8".
  static int HttpPost(const std::string* body, std::string* response, int timeout, const std::string& url,
                      const HttpTls& tls = HttpTls(), HttpCancel* cancel = nullptr);
  static int HttpPostNoReply(const std::string* body, int timeout, const std::string& url,
                             const HttpTls& tls = HttpTls());
  // PUT of the data, sent chunked (no size announced).
  static int HttpUpload(const std::string& url, const std::string* data, std::string* response, int timeout,
                        const HttpTls& tls = HttpTls());

  // Multipart POSTs: a part "file" (from memory or read from a local file),
  // then one text part per field in map order. Without a timeout (0) they
  // have no overall limit and are ended only when they stall.
  static int HttpPostForm(const std::string& url, const std::string& file_name, const std::string& contents,
                          const std::map<std::string, std::string>& fields, std::string* response,
                          const HttpTls& tls = HttpTls(), int timeout = 0, HttpCancel* cancel = nullptr);
  static int HttpPostFormFile(const std::string& url, const std::string& file_name, const std::string& file_path,
                              const std::map<std::string, std::string>& fields, std::string* response,
                              const HttpTls& tls = HttpTls(), int timeout = 0, HttpCancel* cancel = nullptr);
  // A single part "fileName"; the reply is dropped. `cancel` may end it early.
  static int HttpPostBuffer(const std::string& url, const std::string& file_name, const std::string& contents,
                            const HttpTls& tls = HttpTls(), HttpCancel* cancel = nullptr);
  static int HttpPostFile(const std::string& url, const std::string& file_name, const std::string& file_path,
                          const HttpTls& tls = HttpTls());

  // GET into a file (created at the first data block), redirects followed;
  // the progress function is called at most once per second of transfer
  // (its non-zero answer stops the transfer then); `cancel` stops it at once.
  static int HttpGetFile(const std::string& url, const std::string& file_path, ProgressFunction progress,
                         const HttpTls& tls = HttpTls(), HttpCancel* cancel = nullptr);

  // Operations returning 0 whatever happened; their outputs stay as they were
  // when the transfer fails.
  //
  // GET with extra text options. Only options that shape the request itself
  // are taken (user agent, referrer, accepted encodings, range, cookie); a map
  // holding any other option number sends nothing.
  static int HttpGetWithOptions(const std::string& url, std::string* response,
                                const std::map<int, std::string>& options, const HttpTls& tls = HttpTls());
  static int HttpGetWithHeaders(std::string* response, std::string* response_headers, bool follow_redirects,
                                const std::string& url, const std::map<std::string, std::string>& headers,
                                const HttpTls& tls = HttpTls(), HttpCancel* cancel = nullptr);
  static int HttpGetResponseHeaders(std::string* response_headers, bool follow_redirects, const std::string& url,
                                    const std::map<std::string, std::string>& headers, const HttpTls& tls = HttpTls());
  // HEAD; the reply's Content-Type, when it has one, goes to `content_type`.
  // `timeout` limits the whole request as HttpGet's does; `timed_out`, when
  // given, tells whether that limit (or the connect limit) ended it; `cancel`
  // may end it early.
  static int GetContentType(const std::string& url, std::string* content_type, const HttpTls& tls = HttpTls(),
                            int timeout = 0, bool* timed_out = nullptr, HttpCancel* cancel = nullptr);
  // Percent-encodes every byte except ASCII letters, digits and "-._~".
  static int UrlEscape(std::string* output, const std::string& text);
};
