// The server on loopback, driven by curl, ffprobe and raw sockets.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "HttpServer/MediaFileServer.h"
#include "HttpServer/server.h"
#include "core/Logger.h"
#include "core/string_util.h"
#include "tests/support/held_sockets.h"
#include "tests/support/test_support.h"

using http::server::server;
using testsupport::DescriptorLimit;
using testsupport::HeldClient;
using testsupport::ProcessResult;
using testsupport::RunProcess;

namespace {

// Each byte depends on its offset, so a body taken from the wrong place or shifted by one byte
// fails the comparison. The i / 251 term keeps the sequence from repeating every 256 bytes: offset
// 0 gives 0, but offset 256 gives (1792 + 1) % 256 = 1 rather than 0.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

// Holds one curl run; status and headers describe the last response in the header dump, and status
// stays 0 when no status line was dumped.
struct HttpResult {
  int exit_code = -1;
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string trace;  // curl's standard error with -v
};

// One curl run; headers of the last response.
HttpResult Curl(const testsupport::TempDir& dir, std::vector<std::string> args, const std::vector<std::string>& urls) {
  // Both files are removed first, so a run that writes nothing leaves the result empty instead of
  // holding the previous case's output.
  const std::string head = dir.File("head.txt"), body = dir.File("body.bin");
  ::unlink(head.c_str());
  ::unlink(body.c_str());
  // -D writes every response head curl receives into one file. -s hides the progress output while
  // -S still reports errors on standard error, and --max-time bounds the run at 20 seconds.
  std::vector<std::string> argv = {"curl", "-s", "-S", "--max-time", "20", "-D", head};
  argv.insert(argv.end(), args.begin(), args.end());
  // Each URL gets its own -o naming the same file, so with several URLs the body holds only the
  // last transfer's bytes.
  for (const auto& url : urls) {
    argv.push_back("-o");
    argv.push_back(body);
    argv.push_back(url);
  }
  const ProcessResult run = RunProcess(argv);
  HttpResult result;
  result.exit_code = run.exit_code;
  result.trace = run.err;
  if (::access(body.c_str(), F_OK) == 0) result.body = testsupport::ReadFile(body);
  const std::string text = ::access(head.c_str(), F_OK) == 0 ? testsupport::ReadFile(head) : "";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    // A status line starts a new response, and the headers of an earlier one are dropped. The code
    // sits at offset 9: "HTTP/1.1 206 Partial Content" yields 206.
    if (line.rfind("HTTP/", 0) == 0) {
      result.headers.clear();
      result.status = std::atoi(line.substr(9, 3).c_str());
    } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      // The value starts two characters past the colon, after the single space the dump puts
      // there; a repeated name keeps its last value.
      result.headers[name] = line.substr(colon + 2);
    }
  }
  return result;
}

// Returns -1 when the connect fails, after closing the socket.
int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Without this receive timeout, a server that never closes would block Exchange's read loop
  // forever; after 20 seconds the read fails and the loop ends.
  timeval timeout{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// Sends the bytes and reads until the server closes.
std::string Exchange(int port, const std::string& bytes) {
  // An empty answer stands both for a failed connect and for a server that closed without
  // replying.
  const int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  (void)!::write(fd, bytes.data(), bytes.size());
  std::string out;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

using Clock = std::chrono::steady_clock;

// Waits for the condition with a generous bound; true when it came.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  // The condition is tested before the deadline, so one that is already true returns at once;
  // otherwise it is polled every 5 ms.
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    small_ = Pattern(1000);
    big_ = Pattern(300000);
    testsupport::WriteFile(dir_.File("small.mp4"), small_);
    testsupport::WriteFile(dir_.File("big.bin"), big_);
    testsupport::WriteFile(dir_.File("empty.bin"), "");
    server_ = std::make_shared<server>("127.0.0.1", "", "/tovana", 0);
    server_->set_allowed_peers({boost::asio::ip::make_address("127.0.0.1")});
    server_->start();
  }
  void TearDown() override { server_->stop(); }

  // A request of the receiver and one of a stranger, while descriptors are
  // plenty (see DescriptorLimit).
  void ServeOnceBeforeTheLimit() {
    EXPECT_EQ(Curl(dir_, {}, {Url("/SendMediaFile/x")}).status, 200);
    EXPECT_EQ(Curl(dir_, {"--interface", "127.0.0.2"}, {Url("/SendMediaFile/x")}).status, 403);
  }

  // The path is converted from UTF-8 to a wide string; the file need not exist, as the 404 case
  // with missing.bin shows.
  void SetFile(const std::string& name) { server_->set_media_file(Utf8ToWide(dir_.File(name))); }
  // Every request goes to the port the system chose, read back from the running server.
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + server_->port_text() + path; }

  testsupport::TempDir dir_;
  std::string small_, big_;
  std::shared_ptr<server> server_;
};

// port_text must match port_number, because Url builds every address from the text.
TEST_F(ServerTest, PortChosenBySystem) {
  EXPECT_GT(server_->port_number(), 0);
  EXPECT_EQ(server_->port_text(), std::to_string(server_->port_number()));
}

TEST_F(ServerTest, RangeTable) {
  SetFile("small.mp4");
  const struct {
    std::vector<std::string> args;
    int status;
    size_t start, length;
    const char* content_range;  // nullptr: none sent
  } cases[] = {
      {{}, 200, 0, 1000, nullptr},
      {{"-r", "100-"}, 206, 100, 900, "bytes 100-999/1000"},
      {{"-r", "0-"}, 206, 0, 1000, "bytes 0-999/1000"},
      {{"-r", "0-99"}, 206, 0, 100, "bytes 0-99/1000"},
      {{"-H", "Range: bytes=500-100"}, 206, 500, 500, "bytes 500-999/1000"},
      {{"-r", "990-5000"}, 206, 990, 10, "bytes 990-999/1000"},
      {{"-r", "999-999"}, 206, 999, 1, "bytes 999-999/1000"},
      {{"-r", "1000-"}, 416, 0, 0, "bytes */1000"},
      {{"-r", "-500"}, 200, 0, 1000, nullptr},
      {{"-r", "0-1,5-6"}, 200, 0, 1000, nullptr},
      {{"-H", "Range: bytes=abc-"}, 200, 0, 1000, nullptr},
      {{"-H", "Range: bytes=99999999999999999999999-"}, 200, 0, 1000, nullptr},
      {{"-H", "Range: items=1-2"}, 200, 0, 1000, nullptr},
      {{"-A", "LibVLC/3.0.18", "-r", "100-200"}, 200, 100, 900, "bytes 100-999/1000"},
      {{"-I"}, 200, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    HttpResult r = Curl(dir_, c.args, {Url("/SendMediaFile/any-name.mp4")});
    ASSERT_EQ(r.exit_code, 0) << label << r.trace;
    EXPECT_EQ(r.status, c.status) << label;
    // HEAD is recognised only by the exact argument list {"-I"}; it has no body, yet its
    // Content-Length is the full 1000.
    const bool head = c.args == std::vector<std::string>{"-I"};
    // For a 416 answer only the status and Content-Range are checked.
    if (c.status != 416) {
      if (!head) {
        EXPECT_EQ(r.body, small_.substr(c.start, c.length)) << label;
      }
      EXPECT_EQ(r.headers["content-length"], std::to_string(head ? 1000 : c.length)) << label;
      EXPECT_EQ(r.headers["content-type"], "video/mp4") << label;
      EXPECT_EQ(r.headers["accept-ranges"], "bytes") << label;
    }
    // count is checked first because operator[] would insert an empty value. A missing header
    // prints as "(none)" and matches rows whose content_range is nullptr.
    EXPECT_EQ(r.headers.count("content-range") ? r.headers["content-range"] : "(none)",
              c.content_range ? c.content_range : "(none)")
        << label;
  }
}

TEST_F(ServerTest, EmptyFileMissingFileAndBadTargets) {
  // An empty file answers 200 with length 0 even to "0-", where a 1000-byte file would give 206.
  SetFile("empty.bin");
  HttpResult r = Curl(dir_, {}, {Url("/SendMediaFile/e")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-length"], "0");
  r = Curl(dir_, {"-r", "0-"}, {Url("/SendMediaFile/e")});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());

  SetFile("missing.bin");
  EXPECT_EQ(Curl(dir_, {}, {Url("/SendMediaFile/m")}).status, 404);
  // --path-as-is stops curl from resolving the dot segment, so the server sees /a/../SendMediaFile
  // and answers 400. /bad%2 has an incomplete percent escape. A path the server does not route
  // still gets 200.
  EXPECT_EQ(Curl(dir_, {"--path-as-is"}, {Url("/a/../SendMediaFile")}).status, 400);
  EXPECT_EQ(Curl(dir_, {}, {Url("/bad%2")}).status, 400);
  EXPECT_EQ(Curl(dir_, {}, {Url("/nothing/here")}).status, 200);
}

TEST_F(ServerTest, LargeFileInPartsWithOneDoneLine) {
  SetFile("big.bin");
  // Only lines logged while log exists are counted; the 300000-byte body must end in exactly one
  // done line.
  testsupport::LogCapture log;
  const HttpResult r = Curl(dir_, {}, {Url("/SendMediaFile/big.bin")});
  EXPECT_EQ(r.status, 200);
  // EXPECT_TRUE on == keeps a mismatch of hundreds of kilobytes from being printed; only the size
  // is shown.
  EXPECT_TRUE(r.body == big_) << r.body.size();
  const auto lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find(
                                       "[JL_INFO]Write file done. No more pending file parts - "
                                       "[http::server::connection::handle_write_file]") == 0;
                          }),
            1);
}

// A file of several sending turns and more than the socket's buffers hold,
// read whole by a slow client and in ranges that end at its last byte or
// cross from one turn into the next.
TEST_F(ServerTest, FileOfManyTurnsTable) {
  // kSize is 5243003 bytes, so the last byte sits at 5243002. The inclusive range 2097000-2098000
  // is 1001 bytes and spans offset 2097152 (2 MiB). A range ending past the size is cut at the
  // last byte: 1 to kSize + 10 yields kSize - 1 bytes.
  constexpr size_t kSize = 5 * 1024 * 1024 + 123;
  const std::string huge = Pattern(kSize);
  testsupport::WriteFile(dir_.File("huge.bin"), huge);
  SetFile("huge.bin");
  const std::string last = std::to_string(kSize - 1);
  const struct {
    std::vector<std::string> args;
    int status;
    size_t start, length;
  } cases[] = {
      {{"--limit-rate", "8M"}, 200, 0, kSize},
      {{"-r", "3000000-"}, 206, 3000000, kSize - 3000000},
      {{"-r", last + "-" + last}, 206, kSize - 1, 1},
      {{"-r", "2097000-2098000"}, 206, 2097000, 1001},
      {{"-r", "1-" + std::to_string(kSize + 10)}, 206, 1, kSize - 1},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    HttpResult r = Curl(dir_, c.args, {Url("/SendMediaFile/huge.bin")});
    ASSERT_EQ(r.exit_code, 0) << label << r.trace;
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.headers["content-length"], std::to_string(c.length)) << label;
    EXPECT_EQ(r.body.size(), c.length) << label;
    EXPECT_TRUE(r.body == huge.substr(c.start, c.length)) << label << "the bytes differ";
  }
}

TEST_F(ServerTest, KeepAliveTable) {
  SetFile("small.mp4");
  // HTTP/1.0 keeps the connection only when the client asks for keep-alive. HTTP/1.1 keeps it
  // unless the client sends Connection: close, and a 206 answer keeps it too. The status line
  // carries the request's version.
  const struct {
    std::vector<std::string> args;
    bool reused;
    const char* status_line;
  } cases[] = {
      {{"-v"}, true, "HTTP/1.1 200 OK"},
      {{"-v", "--http1.0"}, false, "HTTP/1.0 200 OK"},
      {{"-v", "--http1.0", "-H", "Connection: keep-alive"}, true, "HTTP/1.0 200 OK"},
      {{"-v", "-H", "Connection: close"}, false, "HTTP/1.1 200 OK"},
      {{"-v", "-r", "0-9"}, true, "HTTP/1.1 206 Partial Content"},
  };
  for (const auto& c : cases) {
    // Both URLs go through one curl run, so the -v trace shows whether the second request reused
    // the first connection.
    const HttpResult r = Curl(dir_, c.args, {Url("/SendMediaFile/a.mp4"), Url("/SendMediaFile/b.mp4")});
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(r.exit_code, 0) << label << r.trace;
    EXPECT_EQ(r.trace.find("Re-using existing connection") != std::string::npos, c.reused) << label << r.trace;
    EXPECT_NE(r.trace.find(c.status_line), std::string::npos) << label;
  }
}

TEST_F(ServerTest, PeerThatIsNotTheReceiverIsRefused) {
  SetFile("small.mp4");
  const HttpResult r = Curl(dir_, {"--interface", "127.0.0.2"}, {Url("/SendMediaFile/a.mp4")});
  EXPECT_EQ(r.status, 403) << r.trace;
  EXPECT_EQ(r.body.find(small_.substr(0, 20)), std::string::npos);
  EXPECT_EQ(Curl(dir_, {}, {Url("/SendMediaFile/a.mp4")}).status, 200);
}

// Strangers flood a server that may hold only a few descriptors: each one
// is refused before anything it sends is read (also one that sends nothing,
// or a head announcing a 1 MB body and part of it) and its connection ends,
// so none of them holds memory or a descriptor and the receiver is served.
// (Results are checked once the limit is lifted: a failure's message needs
// descriptors in the checked build.)
TEST_F(ServerTest, StrangersAreRefusedBeforeTheirRequestIsRead) {
  SetFile("small.mp4");
  // The head announces 1000000 bytes, but only the head, or the head and 65536 bytes, is ever
  // sent.
  const std::string head = "POST /SendMediaFile/x HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n";
  const struct {
    const char* label;
    std::string bytes;
  } sends[] = {
      {"nothing", ""}, {"a head announcing 1 MB", head}, {"that head and 64 KiB", head + std::string(65536, 'x')}};
  constexpr size_t kStrangers = 150;
  std::vector<std::unique_ptr<HeldClient>> strangers;
  for (size_t i = 0; i < kStrangers; ++i) strangers.push_back(std::make_unique<HeldClient>("127.0.0.2"));
  HeldClient receiver("127.0.0.1");
  std::vector<std::string> answers(kStrangers);
  std::vector<bool> ended(kStrangers);
  std::string served;
  bool receiver_ended = false;

  ServeOnceBeforeTheLimit();
  {
    // With at most 16 descriptors, the 150 strangers far outnumber what the server can hold open
    // at once.
    DescriptorLimit limit(16);
    ASSERT_TRUE(limit.ok());
    for (size_t i = 0; i < kStrangers; ++i) {
      // Stranger i sends row i % 3: nothing, the head alone, or the head and 64 KiB. A failed
      // connect sends nothing.
      if (strangers[i]->Connect(server_->port_number())) strangers[i]->Offer(sends[i % 3].bytes);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // One deadline shared by every read bounds the whole loop at 30 seconds, not 30 seconds per
    // client.
    for (size_t i = 0; i < kStrangers; ++i) ended[i] = strangers[i]->ReadToEnd(answers[i], deadline);
    if (receiver.Connect(server_->port_number())) {
      receiver.Offer("GET /SendMediaFile/x HTTP/1.1\r\nConnection: close\r\n\r\n");
      receiver_ended = receiver.ReadToEnd(served, deadline);
    }
  }
  for (size_t i = 0; i < kStrangers; ++i) {
    EXPECT_TRUE(ended[i]) << sends[i % 3].label << ": still open";
    EXPECT_EQ(answers[i].rfind("HTTP/1.1 403 ", 0), 0u) << sends[i % 3].label << ": " << answers[i].substr(0, 40);
  }
  EXPECT_TRUE(receiver_ended);
  EXPECT_EQ(served.rfind("HTTP/1.1 200 ", 0), 0u) << served.substr(0, 40);
  // The answer must end with the file's bytes and be longer than the file, since a head comes
  // first.
  EXPECT_TRUE(served.size() > small_.size() && served.substr(served.size() - small_.size()) == small_);
}

// Out of descriptors, the server waits between accepts instead of failing
// again at once; once descriptors are free it takes every connection that
// waited and serves it.
TEST_F(ServerTest, OutOfDescriptorsTheServerWaitsToAcceptThenServesEveryone) {
  SetFile("small.mp4");
  constexpr size_t kClients = 40;
  std::vector<std::unique_ptr<HeldClient>> clients;
  for (size_t i = 0; i < kClients; ++i) clients.push_back(std::make_unique<HeldClient>("127.0.0.1"));
  size_t connected = 0;
  bool ran_out = false, kept_trying = false;
  uint64_t failures = 0;
  Clock::duration span{};

  ServeOnceBeforeTheLimit();
  {
    // Eight descriptors is far fewer than the 40 clients, so the server's accepts must start
    // failing.
    DescriptorLimit limit(8);
    ASSERT_TRUE(limit.ok());
    // Silent clients: the server holds every connection it takes.
    for (auto& client : clients) connected += client->Connect(server_->port_number()) ? 1 : 0;
    // The first wait only reaches the state of having run out. Counting from a fresh baseline
    // measures a span spent wholly out of descriptors.
    ran_out = WaitFor([&] { return server_->accept_failures() >= 1; });
    const auto start = Clock::now();
    const uint64_t before = server_->accept_failures();
    kept_trying = WaitFor([&] { return server_->accept_failures() >= before + 3; });
    // For example, a 3-second span with a 100 ms delay would allow at most 1 + 30 = 31 failures.
    failures = server_->accept_failures() - before;
    span = Clock::now() - start;
  }
  ASSERT_EQ(connected, kClients);
  ASSERT_TRUE(ran_out) << "the server never ran out";
  ASSERT_TRUE(kept_trying) << "the server stopped trying";
  // Each failed accept is followed by the retry delay, so over any span the
  // failures number at most one more than the delays that fit in it, however
  // slowly the machine runs; a loop that accepts again at once fails
  // thousands of times meanwhile.
  EXPECT_LE(failures, 1 + static_cast<uint64_t>(span / http::server::server::kAcceptRetryDelay))
      << std::chrono::duration_cast<std::chrono::milliseconds>(span).count() << " ms";

  // The limit lifted, every client that waited is taken and served.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  // The requests are offered only after the limit is lifted, and every read shares one 30-second
  // deadline.
  for (auto& client : clients) client->Offer("GET /SendMediaFile/x HTTP/1.1\r\nConnection: close\r\n\r\n");
  for (size_t i = 0; i < kClients; ++i) {
    std::string answer;
    EXPECT_TRUE(clients[i]->ReadToEnd(answer, deadline)) << "client " << i;
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << "client " << i << ": " << answer.substr(0, 40);
  }
}

TEST_F(ServerTest, PipelinedRequestsAnsweredInOrderAfterTheirParts) {
  SetFile("big.bin");
  // All three requests go in one write. The last asks to close, so Exchange's read loop ends when
  // the server closes.
  const std::string answer =
      Exchange(server_->port_number(),
               "GET /SendMediaFile/x HTTP/1.1\r\nRange: bytes=0-199999\r\n\r\n"
               "HEAD /SendMediaFile/x HTTP/1.1\r\n\r\n"
               "GET /SendMediaFile/x HTTP/1.1\r\nRange: bytes=200000-\r\nConnection: close\r\n\r\n");
  size_t at = 0;
  const struct {
    const char* status;
    size_t start, length;
  } expected[] = {{"HTTP/1.1 206", 0, 200000}, {"HTTP/1.1 200", 0, 0}, {"HTTP/1.1 206", 200000, 100000}};
  for (const auto& e : expected) {
    // Each answer must start exactly where the previous body ended; the 12 compared characters are
    // the version and the code.
    ASSERT_EQ(answer.compare(at, 12, e.status), 0) << "at " << at;
    const size_t head_end = answer.find("\r\n\r\n", at);
    ASSERT_NE(head_end, std::string::npos);
    at = head_end + 4;
    ASSERT_EQ(answer.compare(at, e.length, big_, e.start, e.length), 0) << e.status << " from " << e.start;
    at += e.length;
  }
  // Nothing may follow the third body.
  EXPECT_EQ(at, answer.size());
}

TEST_F(ServerTest, ConcurrentTransfersKeepTheirOwnBytes) {
  SetFile("big.bin");
  std::vector<std::string> bodies(4);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < bodies.size(); ++i) {
    // Each thread writes only its own element of bodies, and every thread is joined before any
    // element is read.
    clients.emplace_back([&, i] {
      const std::string range = std::to_string(i * 1000) + "-";
      bodies[i] = Exchange(server_->port_number(),
                           "GET /SendMediaFile/x HTTP/1.1\r\nRange: bytes=" + range + "\r\nConnection: close\r\n\r\n");
    });
  }
  for (auto& t : clients) t.join();
  for (size_t i = 0; i < bodies.size(); ++i) {
    const size_t head_end = bodies[i].find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    // Client i asks from offset i * 1000; client 3, for example, asks from 3000 and must get
    // exactly big_ from there to the end.
    EXPECT_TRUE(bodies[i].substr(head_end + 4) == big_.substr(i * 1000)) << "client " << i;
  }
}

TEST_F(ServerTest, LimitsAndMalformedHeads) {
  // A 20000-byte header line gets 431. A length over the limit, or too big to parse, gets 413. A
  // length with letters or a sign gets 400. Version 2.0 gets 505, and a non-ASCII byte in the
  // method gets 400. RTSP/1.0 is answered 200 as HTTP/1.0.
  const struct {
    std::string request;
    const char* status_line;
  } cases[] = {
      {"GET /x HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
      {"POST /x HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n", "HTTP/1.1 413 "},
      {"POST /x HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", "HTTP/1.1 413 "},
      {"POST /x HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", "HTTP/1.1 400 "},
      {"POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /x HTTP/2.0\r\n\r\n", "HTTP/1.1 505 "},
      {"G\x80T /x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /x RTSP/1.0\r\n\r\n", "HTTP/1.0 200 "},
  };
  for (const auto& c : cases) {
    const std::string answer = Exchange(server_->port_number(), c.request);
    // Only the start of each answer is checked.
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << c.request.substr(0, 40) << " -> " << answer.substr(0, 40);
  }
}

TEST_F(ServerTest, BodyInSeveralReadsAndSlowClientsBlockNobody) {
  SetFile("big.bin");
  // A client that stops in the middle of its head, and one that never reads its file.
  const int stalled = ConnectLoopback(server_->port_number());
  ASSERT_GE(stalled, 0);
  (void)!::write(stalled, "GET /SendMediaFile/x HTTP/1.1\r\nHost", 35);
  const int sleeper = ConnectLoopback(server_->port_number());
  ASSERT_GE(sleeper, 0);
  const std::string ask = "GET /SendMediaFile/x HTTP/1.1\r\n\r\n";
  // Twenty requests for the 300000-byte file are sent, and none of the answers is ever read.
  for (int i = 0; i < 20; ++i) (void)!::write(sleeper, ask.data(), ask.size());

  const int poster = ConnectLoopback(server_->port_number());
  ASSERT_GE(poster, 0);
  // The 10-byte body arrives as 3, 4 and 3 bytes in writes 50 ms apart, so the server must gather
  // it over several reads.
  for (const char* piece : {"POST /x HTTP/1.1\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc", "defg", "hij"}) {
    (void)!::write(poster, piece, std::strlen(piece));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  char buffer[256];
  const ssize_t n = ::read(poster, buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  // Seventeen bytes is exactly "HTTP/1.1 200 OK\r\n".
  EXPECT_EQ(std::string(buffer, 17), "HTTP/1.1 200 OK\r\n");

  // With the stalled and the sleeping clients still open, a fresh request must still be served.
  const HttpResult r = Curl(dir_, {"-r", "0-9"}, {Url("/SendMediaFile/x")});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, big_.substr(0, 10));
  ::close(stalled);
  ::close(sleeper);
  ::close(poster);
}

TEST_F(ServerTest, FfprobeReadsTheFileThroughRanges) {
  if (!testsupport::HaveProgram("ffmpeg") || !testsupport::HaveProgram("ffprobe")) GTEST_SKIP() << "no ffmpeg";
  const std::string movie = dir_.File("clip.mp4");
  // The index goes at the end, so a reader must seek with a range to find it.
  const ProcessResult made = RunProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=duration=2:size=160x120:rate=25", "-c:v", "mpeg4", movie});
  // ffmpeg makes 2 seconds at 25 frames a second, which is 50 frames coded as mpeg4: exactly what
  // ffprobe must report.
  ASSERT_EQ(made.exit_code, 0) << made.err;
  server_->set_media_file(Utf8ToWide(movie));
  // The file is probed once with ffprobe's own agent and once as LibVLC, which the range table
  // shows gets 200 with a Content-Range.
  for (const std::vector<std::string>& agent : {std::vector<std::string>{}, {"-user_agent", "LibVLC/3.0.18"}}) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), agent.begin(), agent.end());
    // -count_frames makes ffprobe decode every frame, so nb_read_frames counts all 50 only if the
    // whole file is served.
    for (const char* a : {"-show_entries", "stream=codec_name,nb_read_frames", "-count_frames", "-of", "csv=p=0"}) {
      argv.push_back(a);
    }
    argv.push_back(Url("/SendMediaFile/clip.mp4"));
    const ProcessResult probe = RunProcess(argv);
    EXPECT_EQ(probe.exit_code, 0) << probe.err;
    EXPECT_EQ(probe.out, "mpeg4,50\n") << (agent.empty() ? "plain" : "LibVLC") << " " << probe.err;
  }
}

TEST(MediaFileServerTest, UrlNamesTheFileEscapedAndAnswersTheReceiver) {
  testsupport::TempDir dir;
  const std::string path = dir.File("My Film.mp4");
  testsupport::WriteFile(path, Pattern(5000));
  MediaFileServer holder;
  std::string url;
  try {
    // With receiver 0 a URL still comes back. A throw means no usable adapter, and the test is
    // skipped.
    url = holder.SetMediaFile(0, path);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no usable local adapter: " << e.what();
  }
  ASSERT_EQ(url.rfind("http://", 0), 0u) << url;
  // The space in the file name appears escaped as %20.
  EXPECT_EQ(url.substr(url.find("/SendMediaFile/")), "/SendMediaFile/My%20Film.mp4");
  // Cast to this host's own address: it fetches from that address.
  const std::string host = url.substr(7, url.find(':', 7) - 7);
  in_addr receiver{};
  // inet_pton yields the address in network byte order, the form s_addr holds, and that value is
  // handed to SetMediaFile.
  ASSERT_EQ(::inet_pton(AF_INET, host.c_str(), &receiver), 1);
  url = holder.SetMediaFile(receiver.s_addr, path);
  const HttpResult r = Curl(dir, {"--interface", host}, {url});
  EXPECT_EQ(r.status, 200) << r.trace;
  EXPECT_EQ(r.body.size(), 5000u);
  const HttpResult other = Curl(dir, {"--interface", "127.0.0.1"}, {url});
  EXPECT_NE(other.status, 200);
  holder.Stop();
}

}  // namespace
