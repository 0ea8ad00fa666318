#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "core/CurlHandle.h"
#include "core/HttpCurl.h"
#include "private_network.h"
#include "silent_name_server.h"
#include "silent_server.h"
#include "test_support.h"
#include "wait_for.h"

namespace {

using Headers = std::map<std::string, std::string>;

// The byte pattern the peer serves for /bytes and /slow.
std::string Pattern(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + 3) % 256);
  return out;
}

Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  return value;
}

// Request header names in arrival order.
std::vector<std::string> HeaderNames(const Json::Value& request) {
  std::vector<std::string> names;
  for (const auto& h : request["headers"]) names.push_back(h[0].asString());
  return names;
}

std::string HeaderValue(const Json::Value& request, const std::string& name) {
  for (const auto& h : request["headers"]) {
    if (strcasecmp(h[0].asCString(), name.c_str()) == 0) return h[1].asString();
  }
  return "<absent>";
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The python web service of tests/peers, on a free port of 127.0.0.1.
// The time-out of a request that ends for a reason of its own: a slow
// machine keeps the peer from a core for long, and must not cut it short.
constexpr int kUnhurried = 120;

class HttpPeer {
 public:
  bool Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/http_peer.py"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!process_.Start(argv, "READY ")) return false;
    port_ = std::stoi(process_.ready_line().substr(process_.ready_line().find("READY ") + 6));
    return true;
  }
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1",
                  const std::string& scheme = "http") const {
    return scheme + "://" + host + ":" + std::to_string(port_) + path;
  }
  // The next request the peer saw.
  Json::Value NextRequest() {
    std::string line = process_.WaitForLine("REQ ", std::chrono::seconds(60));
    return line.empty() ? Json::Value() : ParseJson(line.substr(line.find("REQ ") + 4));
  }

 private:
  testsupport::PeerProcess process_;
  int port_ = 0;
};

class HttpCurlTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.Start()) << "http peer did not start"; }
  // A port on 127.0.0.1 where nothing listens.
  static std::string ClosedUrl() { return "http://127.0.0.1:" + std::to_string(testsupport::FreeTcpPort()) + "/x"; }

  HttpPeer peer_;
  testsupport::TempDir temp_;
};

TEST_F(HttpCurlTest, GetRedirectsAndRefusedSchemes) {
  struct Case {
    std::string url;
    int timeout;
    bool follow;
    int rc;
    std::string body;
  } cases[] = {
      {peer_.Url("/bytes?n=5000"), kUnhurried, false, CURLE_OK, Pattern(5000)},
      {peer_.Url("/nowhere"), 0, false, CURLE_OK, "not found"},  // an HTTP error status is still 0
      {peer_.Url("/redirect?to=/bytes%3Fn%3D10"), 0, false, CURLE_OK, "redirect body"},
      {peer_.Url("/redirect?to=/bytes%3Fn%3D10"), 0, true, CURLE_OK, Pattern(10)},
      {peer_.Url("/redirect?to=" + peer_.Url("/bytes%3Fn%3D3") + "&code=301"), kUnhurried, true, CURLE_OK, Pattern(3)},
      // Only http and https, also on redirects.
      {peer_.Url("/redirect?to=file:///etc/passwd"), kUnhurried, true, CURLE_UNSUPPORTED_PROTOCOL, ""},
      {peer_.Url("/redirect?to=ftp://127.0.0.1:1/x"), kUnhurried, true, CURLE_UNSUPPORTED_PROTOCOL, ""},
      {peer_.Url("/redirect?to=dict://127.0.0.1:1/x"), kUnhurried, true, CURLE_UNSUPPORTED_PROTOCOL, ""},
      {"file:///etc/passwd", kUnhurried, false, CURLE_UNSUPPORTED_PROTOCOL, ""},
  };
  for (const auto& c : cases) {
    std::string body;
    EXPECT_EQ(HttpCurl::HttpGet(&body, c.timeout, c.follow, c.url), c.rc) << c.url;
    EXPECT_EQ(body, c.body) << c.url;
  }
}

// Every operation reports a failed transfer with its real cause: libcurl's
// text for the code, then its detail. The URL's query is never reported.
TEST_F(HttpCurlTest, FailureReports) {
  const std::string closed = ClosedUrl() + "?token=s3cr3t";
  const std::string silent = peer_.Url("/silent?token=s3cr3t");
  const std::string body = "{}";
  std::string out, headers;
  const std::string refused = "Couldn't connect to server (Failed to connect to 127.0.0.1 port ";
  const std::string timed_out = "Timeout was reached (Operation timed out after 1";
  struct Case {
    const char* what;
    std::function<int()> call;
    int rc;
    std::string line;  // start of the expected report
    std::string site;  // where a logged report says it comes from
  } cases[] = {
      {"get", [&] { return HttpCurl::HttpGet(&out, 5, false, closed); }, CURLE_COULDNT_CONNECT,
       "[JL_INFO]HTTP GET failed: " + refused, " - [HttpCurl::HttpGet] HttpCurl.cpp ("},
      {"get time-out", [&] { return HttpCurl::HttpGet(&out, 1, false, silent); }, CURLE_OPERATION_TIMEDOUT,
       "[JL_INFO]HTTP GET failed: " + timed_out, " - [HttpCurl::HttpGet] HttpCurl.cpp ("},
      {"json post", [&] { return HttpCurl::HttpPost(&body, &out, 5, closed); }, CURLE_COULDNT_CONNECT,
       "[JL_INFO]HTTP POST failed: " + refused, " - [HttpCurl::HttpPost] HttpCurl.cpp ("},
      {"post time-out", [&] { return HttpCurl::HttpPostNoReply(&body, 1, silent); }, CURLE_OPERATION_TIMEDOUT,
       "[JL_INFO]HTTP POST failed: " + timed_out, " - [HttpCurl::HttpPost] HttpCurl.cpp ("},
      {"header post", [&] { return HttpCurl::HttpPost(&body, &out, &headers, 5, closed, {}); }, CURLE_COULDNT_CONNECT,
       "[JL_INFO]HTTP POST failed: " + refused, " - [HttpCurl::HttpPost] HttpCurl.cpp ("},
      {"upload", [&] { return HttpCurl::HttpUpload(closed, &body, &out, 5); }, CURLE_COULDNT_CONNECT,
       "[JL_INFO]HTTP UPLOAD failed: " + refused, " - [HttpCurl::HttpUpload] HttpCurl.cpp ("},
      {"get file", [&] { return HttpCurl::HttpGetFile(closed, temp_.File("f"), nullptr); }, CURLE_COULDNT_CONNECT,
       "[JL_INFO]HTTP GET FILE failed: " + refused, " - [HttpCurl::HttpGetFile] HttpCurl.cpp ("},
      {"form", [&] { return HttpCurl::HttpPostForm(closed, "a.json", "{}", {}, &out); }, CURLE_COULDNT_CONNECT,
       "curl_easy_perform() failed: " + refused, ""},
      {"unreadable form file",
       [&] { return HttpCurl::HttpPostFormFile(peer_.Url("/echo"), "a.png", temp_.File("missing"), {}, &out); },
       CURLE_READ_ERROR, "curl_easy_perform() failed: Failed to open/read local data from file/application", ""},
      {"headers get", [&] { return HttpCurl::HttpGetWithHeaders(&out, &headers, false, closed, {}); }, 0,
       "curl_easy_perform() failed: " + refused, ""},
  };
  for (const auto& c : cases) {
    testsupport::LogCapture capture;
    out.clear();
    EXPECT_EQ(c.call(), c.rc) << c.what;
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << c.what << ": " << lines[0];
    EXPECT_NE(lines[0].find(c.site), std::string::npos) << c.what << ": " << lines[0];
    EXPECT_EQ(lines[0].find("s3cr3t"), std::string::npos) << c.what << ": " << lines[0];
    EXPECT_EQ(out, "") << c.what;
  }
}

TEST_F(HttpCurlTest, JsonPostSendsBodyExactlyWithOneAddedHeader) {
  const std::string body("{\"id\":1}\0tail\xff", 14);
  std::string response;
  ASSERT_EQ(HttpCurl::HttpPost(&body, &response, kUnhurried, peer_.Url("/echo")), CURLE_OK);
  Json::Value seen = ParseJson(response);
  EXPECT_EQ(seen["method"].asString(), "POST");
  EXPECT_EQ(seen["body"].asString(), testsupport::HexText(body));
  EXPECT_EQ(HeaderNames(seen), (std::vector<std::string>{"Host", "Accept", "Content-Type", "Content-Length"}));
  EXPECT_EQ(HeaderValue(seen, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(HeaderValue(seen, "Content-Length"), "14");

  // The same request with the reply dropped.
  peer_.NextRequest();
  ASSERT_EQ(HttpCurl::HttpPostNoReply(&body, kUnhurried, peer_.Url("/echo")), CURLE_OK);
  Json::Value dropped = peer_.NextRequest();
  EXPECT_EQ(dropped["body"].asString(), testsupport::HexText(body));
  EXPECT_EQ(HeaderValue(dropped, "Content-Type"), "application/json; charset=utf-8");
}

TEST_F(HttpCurlTest, RequestHeadersGoOutInMapOrder) {
  const Headers headers = {{"X-B", "2"}, {"Accept", "text/html"}, {"X-A", "1"}, {"User-Agent", "Tovana"}};
  const std::string body = "a=1&b=2";
  std::string response, header_text, get_response, get_headers;
  ASSERT_EQ(HttpCurl::HttpPost(&body, &response, &header_text, kUnhurried, peer_.Url("/echo"), headers), CURLE_OK);
  HttpCurl::HttpGetWithHeaders(&get_response, &get_headers, false, peer_.Url("/echo"), headers);
  for (const auto& text : {response, get_response}) {
    Json::Value seen = ParseJson(text);
    std::vector<std::string> ours;
    for (const auto& name : HeaderNames(seen)) {
      if (headers.count(name)) ours.push_back(name);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"Accept", "User-Agent", "X-A", "X-B"})) << text;
    EXPECT_EQ(HeaderValue(seen, "Accept"), "text/html");
  }
  EXPECT_EQ(ParseJson(response)["body"].asString(), testsupport::HexText(body));
  EXPECT_EQ(ParseJson(get_response)["method"].asString(), "GET");
}

// The header text keeps the block of the last response only.
TEST_F(HttpCurlTest, HeaderCaptureKeepsLastResponse) {
  const std::string body = "x";
  struct Case {
    const char* what;
    std::function<void(std::string*)> call;
    std::string status;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"post, redirect not followed",
       [&](std::string* h) {
         std::string r;
         HttpCurl::HttpPost(&body, &r, h, kUnhurried, peer_.Url("/redirect?to=/echo"), {});
       },
       "HTTP/1.1 302",
       {"Location: /echo\r\n"},
       {}},
      {"get, redirect followed",
       [&](std::string* h) {
         std::string r;
         HttpCurl::HttpGetWithHeaders(&r, h, true, peer_.Url("/redirect?to=/echo"), {});
       },
       "HTTP/1.1 200",
       {"Content-Type: application/json\r\n"},
       {"302", "Location"}},
      {"post after an interim answer",
       [&](std::string* h) {
         std::string r;
         HttpCurl::HttpPost(&body, &r, h, kUnhurried, peer_.Url("/interim"), {});
       },
       "HTTP/1.1 200",
       {"X-Final: yes\r\n"},
       {"100 Continue"}},
      {"a header value naming HTTP",
       [&](std::string* h) { HttpCurl::HttpGetResponseHeaders(h, false, peer_.Url("/note"), {}); },
       "HTTP/1.1 200",
       {"X-Before: 1\r\n", "X-Note: served over HTTP/1.1\r\n", "X-After: 2\r\n"},
       {}},
  };
  for (const auto& c : cases) {
    std::string text;
    c.call(&text);
    EXPECT_EQ(text.rfind(c.status, 0), 0u) << c.what << ":\n" << text;
    EXPECT_EQ(text.substr(text.size() < 4 ? 0 : text.size() - 4), "\r\n\r\n") << c.what;
    for (const auto& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << c.what << ": " << p;
    for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << c.what << ": " << a;
  }
}

TEST_F(HttpCurlTest, UploadIsAChunkedPut) {
  std::string data = Pattern(70000);
  data[10] = '\0';
  std::string response;
  ASSERT_EQ(HttpCurl::HttpUpload(peer_.Url("/echo"), &data, &response, kUnhurried), CURLE_OK);
  Json::Value seen = ParseJson(response);
  EXPECT_EQ(seen["method"].asString(), "PUT");
  EXPECT_EQ(HeaderValue(seen, "Transfer-Encoding"), "chunked");
  EXPECT_EQ(seen["body"].asString(), testsupport::HexText(data));
}

TEST_F(HttpCurlTest, MultipartPartsAndNoExpect) {
  const std::string contents("{\"manifest\":true}\0\x01\xfe", 20);
  const std::string path = temp_.File("picture.png");
  testsupport::WriteFile(path, contents);
  const Headers fields = {{"type", "ugc"}, {"job_id", "42"}, {"token", "t&1"}};
  struct Case {
    const char* what;
    std::function<int(std::string*)> call;
    std::vector<std::string> names;  // part names in order; the first is the file part
    std::string file_name;
  } cases[] = {
      {"form from memory",
       [&](std::string* r) { return HttpCurl::HttpPostForm(peer_.Url("/echo"), "manifest.json", contents, fields, r); },
       {"file", "job_id", "token", "type"},
       "manifest.json"},
      {"form from a file",
       [&](std::string* r) { return HttpCurl::HttpPostFormFile(peer_.Url("/echo"), "up.png", path, fields, r); },
       {"file", "job_id", "token", "type"},
       "up.png"},
      {"buffer",
       [&](std::string*) { return HttpCurl::HttpPostBuffer(peer_.Url("/echo"), "appInfo.json", contents); },
       {"fileName"},
       "appInfo.json"},
      {"file",
       [&](std::string*) { return HttpCurl::HttpPostFile(peer_.Url("/echo"), "notes.png", path); },
       {"fileName"},
       "notes.png"},
  };
  for (const auto& c : cases) {
    std::string response;
    ASSERT_EQ(c.call(&response), CURLE_OK) << c.what;
    Json::Value seen = peer_.NextRequest();
    if (!response.empty()) {
      EXPECT_EQ(ParseJson(response), seen) << c.what;
    }
    EXPECT_EQ(HeaderValue(seen, "Expect"), "<absent>") << c.what;
    const Json::Value& parts = seen["parts"];
    ASSERT_EQ(parts.size(), c.names.size()) << c.what;
    for (Json::ArrayIndex i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i]["name"].asString(), c.names[i]) << c.what;
    EXPECT_EQ(parts[0]["filename"].asString(), c.file_name) << c.what;
    EXPECT_EQ(parts[0]["data"].asString(), testsupport::HexText(contents)) << c.what;
    for (Json::ArrayIndex i = 1; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i]["data"].asString(), testsupport::HexText(fields.at(c.names[i]))) << c.what;
    }
  }
}

TEST_F(HttpCurlTest, DownloadToFile) {
  struct Case {
    std::string path_in_url;
    std::string file;
    int rc;
    bool created;
    std::string contents;
  } cases[] = {
      {"/bytes?n=300000", temp_.File("big.bin"), CURLE_OK, true, Pattern(300000)},
      {"/redirect?to=/bytes%3Fn%3D10", temp_.File("moved.bin"), CURLE_OK, true, Pattern(10)},
      {"/empty", temp_.File("empty.bin"), CURLE_OK, false, ""},
      {"/bytes?n=10", temp_.File("no/such/folder.bin"), CURLE_WRITE_ERROR, false, ""},
  };
  for (const auto& c : cases) {
    int calls = 0;
    auto progress = [&calls](double, double, double, double) { return ++calls, 0; };
    EXPECT_EQ(HttpCurl::HttpGetFile(peer_.Url(c.path_in_url), c.file, progress), c.rc) << c.path_in_url;
    EXPECT_EQ(FileExists(c.file), c.created) << c.path_in_url;
    if (c.created) {
      EXPECT_TRUE(testsupport::ReadFile(c.file) == c.contents) << c.path_in_url;
    }
    EXPECT_EQ(calls, 0) << "a quick transfer reports no progress: " << c.path_in_url;
  }
}

TEST_F(HttpCurlTest, ProgressAtMostOncePerSecondAndCanCancel) {
  using Clock = std::chrono::steady_clock;
  // Six blocks of 1000 bytes, 0.5 s apart: 2.5 s of transfer.
  const std::string url = peer_.Url("/slow?chunks=6&size=1000&delay=0.5");
  for (bool cancel : {false, true}) {
    std::vector<double> at;
    std::vector<double> downloaded;
    const auto start = Clock::now();
    auto progress = [&](double dl_total, double dl_now, double, double) {
      at.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      downloaded.push_back(dl_now);
      EXPECT_EQ(dl_total, 6000.0);
      return cancel ? 1 : 0;
    };
    const std::string file = temp_.File(cancel ? "cancelled.bin" : "slow.bin");
    testsupport::LogCapture capture;
    int rc = HttpCurl::HttpGetFile(url, file, progress);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_FALSE(at.empty());
    EXPECT_GE(at[0], 1.0) << "never during the first second";
    for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 0.9) << "report " << i;
    EXPECT_LE(at.size(), static_cast<size_t>(elapsed) + 1);
    if (cancel) {
      EXPECT_EQ(rc, CURLE_ABORTED_BY_CALLBACK);
      EXPECT_EQ(at.size(), 1u);
      EXPECT_LT(downloaded[0], 6000.0);
      EXPECT_TRUE(capture.Contains("[JL_INFO]HTTP GET FILE failed: Operation was aborted by an application callback"));
    } else {
      EXPECT_EQ(rc, CURLE_OK);
      EXPECT_TRUE(testsupport::ReadFile(file) == Pattern(6000));
    }
  }
}

TEST_F(HttpCurlTest, ContentTypeFromHead) {
  std::string type;
  EXPECT_EQ(HttpCurl::GetContentType(peer_.Url("/type?ct=text/html%3B%20charset%3Dutf-8"), &type), 0);
  EXPECT_EQ(type, "text/html; charset=utf-8");
  EXPECT_EQ(peer_.NextRequest()["method"].asString(), "HEAD");

  std::string unchanged = "before";
  EXPECT_EQ(HttpCurl::GetContentType(ClosedUrl(), &unchanged), 0);
  EXPECT_EQ(unchanged, "before");
}

// The caller's limit ends a request its server never answers, and the caller
// learns it was the limit; a refused connection or an answer is no time-out.
TEST_F(HttpCurlTest, ContentTypeWithinTheCallersLimit) {
  const struct {
    std::string url;
    int timeout;
    bool timed_out;
    const char* type;
  } cases[] = {
      {peer_.Url("/silent"), 1, true, "before"},
      {ClosedUrl(), 1, false, "before"},
      {peer_.Url("/type?ct=video/mp4"), 30, false, "video/mp4"},
  };
  for (const auto& c : cases) {
    std::string type = "before";
    bool timed_out = !c.timed_out;
    EXPECT_EQ(HttpCurl::GetContentType(c.url, &type, HttpTls(), c.timeout, &timed_out), 0) << c.url;
    EXPECT_EQ(timed_out, c.timed_out) << c.url;
    EXPECT_EQ(type, c.type) << c.url;
  }
}

// Extra options shape the request only; anything else sends nothing. The body
// is never printed.
TEST_F(HttpCurlTest, GetWithOptionsTakesOnlyAllowedOptions) {
  struct Case {
    std::map<int, std::string> options;
    bool sent;
  } cases[] = {
      {{{CURLOPT_PROXY, "http://127.0.0.1:1"}}, false},
      {{{CURLOPT_USERAGENT, "Tovana/1"}, {CURLOPT_CAINFO, "/dev/null"}}, false},
      {{{CURLOPT_USERAGENT, "Tovana/1"}, {CURLOPT_REFERER, "http://tests/main.html"}}, true},
  };
  for (const auto& c : cases) {
    std::string response;
    testsupport::LogCapture capture;
    testing::internal::CaptureStdout();
    EXPECT_EQ(HttpCurl::HttpGetWithOptions(peer_.Url("/echo?secret=s3cr3t"), &response, c.options), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (const auto& line : capture.Lines()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    if (!c.sent) {
      EXPECT_EQ(response, "");
      EXPECT_TRUE(capture.Contains("[JL_WARN]option ")) << "refusal is reported";
      continue;
    }
    // The first request the peer saw is this one: the refused calls sent nothing.
    Json::Value seen = peer_.NextRequest();
    EXPECT_EQ(ParseJson(response), seen);
    EXPECT_EQ(HeaderValue(seen, "User-Agent"), "Tovana/1");
    EXPECT_EQ(HeaderValue(seen, "Referer"), "http://tests/main.html");
  }
}

TEST_F(HttpCurlTest, CallsOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        std::string body;
        size_t n = 1000 + 100 * t + i;
        if (HttpCurl::HttpGet(&body, kUnhurried, false, peer_.Url("/bytes?n=" + std::to_string(n))) != CURLE_OK ||
            body != Pattern(n)) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

// One deadline ends every transfer given the same cancel, whatever their own
// limits (here an hour, and a stall of a minute): the one under way when it
// passes fails as timed out, and a later one is not even sent. The server
// never answers.
TEST_F(HttpCurlTest, ACancelsDeadlineEndsItsTransfersTogether) {
  testsupport::SilentServer silent;
  HttpCancel shared;
  shared.SetDeadline(HttpCancel::Clock::now() + std::chrono::seconds(2));
  auto get = [&](const std::string& path) {
    std::string body;
    return HttpCurl::HttpGet(&body, 3600, false, silent.Url(path), HttpTls(), &shared);
  };
  auto first = std::async(std::launch::async, get, "/first");
  ASSERT_TRUE(silent.TakeRequest());
  const bool ended = first.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!ended) shared.Cancel();  // the request's own hour is not waited out
  ASSERT_TRUE(ended) << "the deadline passed and the transfer went on";
  EXPECT_EQ(first.get(), CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(get("/second"), CURLE_OPERATION_TIMEDOUT);
  EXPECT_FALSE(silent.TakeWaitingRequest()) << "a transfer began after the deadline";
  EXPECT_FALSE(silent.HeldByThePeer(0)) << "the first connection was left open";
}

// Every kind of transfer to a name whose name server never answers (the
// resolver waits kUnansweredLookupSeconds for it): cancelled while the name
// is being looked up, each ends as cancelled; left alone, each ends as timed
// out at its own limit (a multipart post without one, and a download to a
// file, at the connect limit). Nothing waits for the resolver's thread, which
// the system's lookup holds on: that the calls did not wait for it shows as
// their return well before the lookup's own end, whatever the machine's load.
TEST(HttpCurlSilentNames, EveryTransferEndsAtOnceWhenCancelledAndAtItsLimitOtherwise) {
  if (!testsupport::InPrivateNetwork(testsupport::kSilentNameServerSetup, true)) return;
  testsupport::SilentNameServer names;
  ASSERT_TRUE(names.ok());
  testsupport::TempDir temp;
  const std::string body = "{}";
  constexpr int kOwnLimit = 3;
  static_assert(kOwnLimit < HttpCurl::kConnectTimeoutSeconds, "the own limit must come before the connect limit");
  struct Case {
    const char* name;  // the host, "<name>.silent.test"
    int limit;         // seconds
    int cancelled_rc;  // what a cancel ends it with
    std::function<int(const std::string& url, HttpCancel* cancel)> call;
  } cases[] = {
      {"get", kOwnLimit, CURLE_ABORTED_BY_CALLBACK,
       [](const std::string& url, HttpCancel* cancel) {
         std::string out;
         return HttpCurl::HttpGet(&out, kOwnLimit, false, url, HttpTls(), cancel);
       }},
      {"file", HttpCurl::kConnectTimeoutSeconds, CURLE_ABORTED_BY_CALLBACK,
       [&temp](const std::string& url, HttpCancel* cancel) {
         return HttpCurl::HttpGetFile(url, temp.File("file.bin"), nullptr, HttpTls(), cancel);
       }},
      {"post", kOwnLimit, CURLE_ABORTED_BY_CALLBACK,
       [&body](const std::string& url, HttpCancel* cancel) {
         std::string out;
         return HttpCurl::HttpPost(&body, &out, kOwnLimit, url, HttpTls(), cancel);
       }},
      {"form", HttpCurl::kConnectTimeoutSeconds, CURLE_ABORTED_BY_CALLBACK,
       [](const std::string& url, HttpCancel* cancel) {
         std::string out;
         return HttpCurl::HttpPostForm(url, "a.json", "{}", {}, &out, HttpTls(), 0, cancel);
       }},
      // Returns 0 whatever happened; says whether it timed out.
      {"type", kOwnLimit, 0,
       [](const std::string& url, HttpCancel* cancel) {
         std::string type;
         bool timed_out = false;
         const int rc = HttpCurl::GetContentType(url, &type, HttpTls(), kOwnLimit, &timed_out, cancel);
         return timed_out ? static_cast<int>(CURLE_OPERATION_TIMEDOUT) : rc;
       }},
  };
  // A call that waited for the lookup would return only at its end, at
  // least this long after the question.
  const auto lookup = std::chrono::seconds(testsupport::kUnansweredLookupSeconds);
  const std::string waited = ": returned no sooner than half the resolver's wait for its name server (" +
                             std::to_string(lookup.count()) + " s): it waited for the lookup";
  for (const auto& c : cases) {
    const std::string host = std::string(c.name) + ".silent.test";
    HttpCancel cancel;
    auto call = std::async(std::launch::async, [&] { return c.call("http://" + host + "/x", &cancel); });
    ASSERT_TRUE(testsupport::WaitFor([&] { return names.AskedFor(host); })) << c.name << ": never looked up";
    cancel.Cancel();
    ASSERT_EQ(call.wait_for(lookup / 2), std::future_status::ready) << c.name << waited;
    EXPECT_EQ(call.get(), c.cancelled_rc) << c.name;
  }
  // Left alone, side by side (two of them take the connect limit's 30 s).
  using Clock = std::chrono::steady_clock;
  const auto unanswered = Clock::now() + lookup / 2;
  std::vector<std::future<std::pair<int, double>>> calls;
  for (const auto& c : cases) {
    calls.push_back(std::async(std::launch::async, [&c] {
      const auto start = Clock::now();
      const int rc = c.call("http://" + std::string(c.name) + ".alone.silent.test/x", nullptr);
      return std::make_pair(rc, std::chrono::duration<double>(Clock::now() - start).count());
    }));
  }
  for (size_t i = 0; i < calls.size(); ++i) {
    const auto& c = cases[i];
    ASSERT_EQ(calls[i].wait_until(unanswered), std::future_status::ready) << c.name << waited;
    const auto [rc, seconds] = calls[i].get();
    EXPECT_EQ(rc, CURLE_OPERATION_TIMEDOUT) << c.name;
    // libcurl counts whole milliseconds, truncated: its limit may pass up to
    // 1 ms before this clock's. A busy machine only makes it later.
    EXPECT_GE(seconds, c.limit - 0.01) << c.name << ": ended before its limit";
    if (c.limit < HttpCurl::kConnectTimeoutSeconds) {
      EXPECT_LT(seconds, HttpCurl::kConnectTimeoutSeconds)
          << c.name << ": ended no sooner than the connect limit, not at its own " << c.limit << " s";
    }
  }
}

// Where a transfer may connect, over a handle as every part of the program
// makes it. The outside addresses are documentation ones (TEST-NET-1,
// 2001:db8::/32); the tests run in a network namespace with only loopback up,
// so even a broken rule sends nothing off the machine.
void CheckReach(const HttpPeer& peer, bool loopback_only) {
  const std::string port = peer.Url("").substr(peer.Url("").rfind(':') + 1);
  struct Case {
    const char* what;
    std::string url;
    std::string resolve;  // a name mapped to an address, as "name:port:address"
    std::string refused;  // "host (address)" the rule refuses; empty: the transfer succeeds
  } cases[] = {
      {"loopback address", peer.Url("/bytes?n=4"), "", ""},
      {"name on loopback", peer.Url("/bytes?n=4", "localhost"), "", ""},
      {"mapped name on loopback", peer.Url("/bytes?n=4", "peer.example"), "peer.example:" + port + ":127.0.0.1", ""},
      {"outside address", "http://user:s3cr3t@192.0.2.1:9/x?token=s3cr3t", "", "192.0.2.1 (192.0.2.1)"},
      {"outside IPv6 address", "http://[2001:db8::1]:9/x?token=s3cr3t", "", "[2001:db8::1] (2001:db8::1)"},
      {"name resolving outside", "http://outside.example:9/x?token=s3cr3t", "outside.example:9:192.0.2.1",
       "outside.example (192.0.2.1)"},
      {"mapped IPv4 address outside", "http://[::ffff:192.0.2.1]:9/x", "", "[::ffff:192.0.2.1] (::ffff:192.0.2.1)"},
      {"redirect to outside", peer.Url("/redirect?to=http%3A%2F%2F192.0.2.1%3A9%2Fx%3Ftoken%3Ds3cr3t"), "",
       "192.0.2.1 (192.0.2.1)"},
  };
  for (const auto& c : cases) {
    testsupport::LogCapture capture;
    CurlHandle handle;
    ASSERT_NE(handle.get(), nullptr);
    std::string body;
    curl_slist* resolve = c.resolve.empty() ? nullptr : curl_slist_append(nullptr, c.resolve.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_URL, c.url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, static_cast<long>(kUnhurried));
    curl_easy_setopt(
        handle.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
          static_cast<std::string*>(out)->append(data, size * count);
          return size * count;
        });
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(handle.get());
    curl_slist_free_all(resolve);
    if (c.refused.empty()) {
      EXPECT_EQ(rc, CURLE_OK) << c.what;
      EXPECT_EQ(body, Pattern(4)) << c.what;
    } else {
      // Refused before a socket exists: an unreachable host, never a time-out.
      EXPECT_EQ(rc, CURLE_COULDNT_CONNECT) << c.what;
    }
    const bool refused = loopback_only && !c.refused.empty();
    EXPECT_EQ(handle.refused(), refused ? c.refused : "") << c.what;
    EXPECT_EQ(
        capture.Contains("[JL_WARN]loopback only: refused to connect to " + c.refused + ", not a loopback address"),
        refused)
        << c.what;
    EXPECT_EQ(capture.Lines().size(), refused ? 1u : 0u) << c.what;
    EXPECT_FALSE(capture.Contains("s3cr3t")) << c.what;
  }
}

// The test launcher sets TOVANA_LOOPBACK_ONLY=1 for every test.
TEST(LoopbackOnly, EveryConnectionButLoopbackIsRefused) {
  if (!testsupport::InPrivateNetwork()) return;
  ASSERT_TRUE(CurlHandle::LoopbackOnly());
  HttpPeer peer;
  ASSERT_TRUE(peer.Start()) << "http peer did not start";
  CheckReach(peer, true);

  // The program's client reports the rule's refusal as its failure.
  testsupport::LogCapture capture;
  std::string body;
  EXPECT_EQ(HttpCurl::HttpGet(&body, kUnhurried, true, "https://user:s3cr3t@192.0.2.1:9/x?token=s3cr3t"),
            CURLE_COULDNT_CONNECT);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("[JL_INFO]HTTP GET failed: Couldn't connect to server (refused to connect to 192.0.2.1 "
                           "(192.0.2.1): this run may reach loopback addresses only) - [HttpCurl::HttpGet]",
                           0),
            0u)
      << lines[1];
  EXPECT_FALSE(capture.Contains("s3cr3t"));
}

// Without the variable the rule is off: the outside addresses fail only
// because this namespace has no route to them.
TEST(LoopbackOnly, WithoutTheVariableNothingIsRefused) {
  if (!testsupport::InPrivateNetwork("unset TOVANA_LOOPBACK_ONLY")) return;
  ASSERT_FALSE(CurlHandle::LoopbackOnly());
  HttpPeer peer;
  ASSERT_TRUE(peer.Start()) << "http peer did not start";
  CheckReach(peer, false);
}

TEST(HttpCurlEscape, PercentEncodesAllButUnreserved) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c", "a%20b%2Bc"},
      {"/?&=#%", "%2F%3F%26%3D%23%25"},
      {std::string("a\0b", 3), "a%00b"},
      {"\xc3\xa9\xff", "%C3%A9%FF"},
      {"AA:BB:CC:01:02:03", "AA%3ABB%3ACC%3A01%3A02%3A03"},
  };
  for (const auto& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(HttpCurl::UrlEscape(&out, c.in), 0);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Which request may skip certificate checks: only the named receiver's own
// private-network address, exactly as libcurl reads the URL's host.
TEST(HttpTlsPolicy, OptOutOnlyForTheReceiversLanAddress) {
  struct Case {
    std::string url, receiver;
    bool skips;
  } cases[] = {
      {"https://192.168.1.5:8443/jsonrpc", "192.168.1.5", true},
      {"https://10.1.2.3/", "10.1.2.3", true},
      {"https://172.16.0.9/", "172.16.0.9", true},
      {"https://172.31.255.1/", "172.31.255.1", true},
      {"https://169.254.7.7/", "169.254.7.7", true},
      {"https://127.0.0.1:9/", "127.0.0.1", true},
      {"https://172.32.0.1/", "172.32.0.1", false},  // outside 172.16/12
      {"https://8.8.8.8/", "8.8.8.8", false},        // public
      {"https://192.168.1.6/", "192.168.1.5", false},
      {"https://192.168.1.5@cloud.example/", "192.168.1.5", false},
      {"https://192.168.1.5.cloud.example/", "192.168.1.5", false},
      {"https://cloud.example/?h=192.168.1.5", "192.168.1.5", false},
      {"https://192.168.1.5/", "", false},
      {"https://192.168.1.5/", "192.168.1", false},
      {"https://192.168.1.5/", " 192.168.1.5", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpTls::ReceiverOnLan(c.receiver).SkipsVerificationFor(c.url), c.skips)
        << c.url << " receiver '" << c.receiver << "'";
  }
  EXPECT_FALSE(HttpTls().SkipsVerificationFor("https://192.168.1.5/"));
  EXPECT_FALSE(HttpTls::TrustCaFile("/tmp/ca.pem").SkipsVerificationFor("https://192.168.1.5/"));
}

// Two HTTPS peers: one with a certificate from a throwaway CA (for 127.0.0.1
// only), one self-signed.
class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::HaveProgram("openssl"));
    const std::string ec = "ec", curve = "ec_paramgen_curve:prime256v1";
    Run({"openssl", "req",
         "-x509",   "-newkey",
         ec,        "-pkeyopt",
         curve,     "-nodes",
         "-keyout", dir_.File("ca.key"),
         "-out",    ca(),
         "-days",   "2",
         "-subj",   "/CN=Tovana Test CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign"});
    Run({"openssl", "req", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout", dir_.File("server.key"), "-out",
         dir_.File("server.csr"), "-subj", "/CN=127.0.0.1"});
    testsupport::WriteFile(dir_.File("ext.cnf"), "subjectAltName=IP:127.0.0.1\n");
    Run({"openssl", "x509", "-req", "-in", dir_.File("server.csr"), "-CA", ca(), "-CAkey", dir_.File("ca.key"),
         "-CAcreateserial", "-out", dir_.File("server.pem"), "-days", "2", "-extfile", dir_.File("ext.cnf")});
    Run({"openssl", "req", "-x509", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout", dir_.File("self.key"),
         "-out", dir_.File("self.pem"), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
         "subjectAltName=IP:127.0.0.1"});
    ASSERT_TRUE(signed_.Start({"--cert", dir_.File("server.pem"), "--key", dir_.File("server.key")}));
    ASSERT_TRUE(self_signed_.Start({"--cert", dir_.File("self.pem"), "--key", dir_.File("self.key")}));
  }
  void Run(const std::vector<std::string>& argv) {
    auto result = testsupport::RunProcess(argv);
    ASSERT_EQ(result.exit_code, 0) << argv[1] << ": " << result.err;
  }
  std::string ca() const { return dir_.File("ca.pem"); }

  testsupport::TempDir dir_;
  HttpPeer signed_, self_signed_;
};

TEST_F(HttpsTest, CertificatesAreVerified) {
  struct Case {
    const char* what;
    std::string url;
    HttpTls tls;
    int rc;
  } cases[] = {
      {"trusted CA", signed_.Url("/echo", "127.0.0.1", "https"), HttpTls::TrustCaFile(ca()), CURLE_OK},
      {"system CAs only", signed_.Url("/echo", "127.0.0.1", "https"), HttpTls(), CURLE_PEER_FAILED_VERIFICATION},
      {"name not in the certificate", signed_.Url("/echo", "localhost", "https"), HttpTls::TrustCaFile(ca()),
       CURLE_PEER_FAILED_VERIFICATION},
      {"self-signed", self_signed_.Url("/echo", "127.0.0.1", "https"), HttpTls(), CURLE_PEER_FAILED_VERIFICATION},
      {"self-signed, other CA trusted", self_signed_.Url("/echo", "127.0.0.1", "https"), HttpTls::TrustCaFile(ca()),
       CURLE_PEER_FAILED_VERIFICATION},
      {"self-signed receiver on the LAN", self_signed_.Url("/echo", "127.0.0.1", "https"),
       HttpTls::ReceiverOnLan("127.0.0.1"), CURLE_OK},
      {"opt-out for another address", self_signed_.Url("/echo", "127.0.0.1", "https"),
       HttpTls::ReceiverOnLan("127.0.0.2"), CURLE_PEER_FAILED_VERIFICATION},
      {"opt-out does not cover a host name", self_signed_.Url("/echo", "localhost", "https"),
       HttpTls::ReceiverOnLan("127.0.0.1"), CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& c : cases) {
    std::string body;
    EXPECT_EQ(HttpCurl::HttpGet(&body, kUnhurried, false, c.url, c.tls), c.rc) << c.what;
    EXPECT_EQ(body.empty(), c.rc != CURLE_OK) << c.what;
  }
  // The JSON-RPC path to a receiver and a followed redirect keep the same rules.
  const std::string request = "{\"jsonrpc\":\"2.0\"}";
  std::string reply;
  EXPECT_EQ(HttpCurl::HttpPost(&request, &reply, kUnhurried, self_signed_.Url("/echo", "127.0.0.1", "https"),
                               HttpTls::ReceiverOnLan("127.0.0.1")),
            CURLE_OK);
  EXPECT_EQ(ParseJson(reply)["body"].asString(), testsupport::HexText(request));
  std::string moved;
  EXPECT_EQ(HttpCurl::HttpGet(
                &moved, kUnhurried, true,
                signed_.Url("/redirect?to=" + self_signed_.Url("/echo", "127.0.0.1", "https"), "127.0.0.1", "https"),
                HttpTls::TrustCaFile(ca())),
            CURLE_PEER_FAILED_VERIFICATION);
}

}  // namespace
