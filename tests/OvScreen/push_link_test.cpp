// The H.264 push link against the fake push receiver of tests/peers: the
// "stream" request, the handshake, records that decrypt on their own and an
// Annex B stream, rebuilt from them, that ffmpeg decodes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <json/writer.h>

#include "OvScreen/H264PushLink.h"
#include "core/HttpCurl.h"
#include "encoders/H264Encoder.h"
#include "event_log.h"
#include "held_sockets.h"
#include "silent_server.h"
#include "test_support.h"
#include "wait_for.h"

using ovscreen::H264PushLink;
using ovscreen::NalRecordCutter;
using ovscreen::PushPayload;
using testsupport::EventLog;
using testsupport::LogCapture;
using testsupport::PeerProcess;
using testsupport::RunProcess;
using testsupport::TempDir;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// The screen-share sender as far as the link needs it: "stream" posted to the
// peer's endpoint, events kept.
class TestHost : public ovscreen::IPushLinkHost {
 public:
  // timeout goes unchanged to HttpCurl::HttpPost as the limit of each "stream" request; an empty
  // url makes every request fail without posting.
  explicit TestHost(std::string url, int timeout = 30) : url_(std::move(url)), timeout_(timeout) {}

  // Wraps the link's params in a JSON-RPC 2.0 envelope named "stream", written on one line because
  // indentation is empty; ids count up from 0 per host, atomically, so calls on different threads
  // get distinct ids; cancel is passed through so a stop can end a request still in flight.
  int PostStreamRequest(const Json::Value& params, std::string* reply, HttpCancel* cancel) override {
    Json::Value request(Json::objectValue);
    request["id"] = next_id_++;
    request["jsonrpc"] = "2.0";
    request["method"] = "stream";
    request["params"] = params;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string body = Json::writeString(writer, request);
    // -1 is what WithoutReceiverTheLinkFailsOnce relies on to make the link report a failure.
    if (url_.empty()) return -1;
    return HttpCurl::HttpPost(&body, reply, timeout_, url_, HttpTls(), cancel);
  }
  // Each callback only records a fixed name ("started", "backlog", "failed"), which the tests wait
  // for and count.
  void OnPushStreamingStarted() override { events.Add("started"); }
  void OnPushBacklog() override { events.Add("backlog"); }
  void OnPushConnectFailed() override { events.Add("failed"); }

  EventLog events;

 private:
  std::string url_;
  const int timeout_;
  std::atomic<int> next_id_{0};
};

// Runs tests/peers/push_receiver.py with the link's stream key and the path it writes the rebuilt
// Annex B stream to.
class PushReceiver {
 public:
  // extra arguments follow the defaults; the peer must print a line starting "READY" before Start
  // returns true.
  bool Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"python3",      testsupport::PeersDir() + "/push_receiver.py",
                                     "--stream-key", H264PushLink::StreamKeySetting(),
                                     "--out",        out()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!peer_.Start(argv, "READY")) return false;
    url_ = "http://127.0.0.1:" + peer_.ready_line().substr(6) + "/jsonrpc";
    return true;
  }
  // Returns the next peer line that starts with marker, or "" if none came within the given
  // seconds.
  std::string WaitFor(const std::string& marker, int seconds = 15) {
    return peer_.WaitForLine(marker, std::chrono::seconds(seconds));
  }
  std::string out() const { return dir_.File("stream.h264"); }
  const std::string& url() const { return url_; }

 private:
  // Declared before peer_, so the peer process object is destroyed before the temporary directory
  // it writes into.
  TempDir dir_;
  PeerProcess peer_;
  std::string url_;
};

// The same key pair for every link; PushedPicturesDecodeAtTheReceiver expects the peer to report
// back exactly key.
ovscreen::StreamSecrets Secrets() { return {"k1Lh2Bk0Dt8Kd3Wo6He8Wp2Bu1Qi1Yd3", "Iv0123456789abcd"}; }

// A moving picture: I420, tightly packed.
Bytes Picture(int width, int height, int index) {
  // I420 holds width*height luma bytes plus a quarter of that for each chroma plane: 320x240 gives
  // 115200 bytes.
  Bytes picture(static_cast<size_t>(width) * height * 3 / 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      picture[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(x + y + 4 * index);
  }
  std::memset(picture.data() + static_cast<size_t>(width) * height, 128, static_cast<size_t>(width) * height / 2);
  return picture;
}

// Encodes count moving pictures and keeps each non-empty output as one buffer; a picture the
// encoder answers with 0 bytes adds no buffer, so callers check the count they got.
std::vector<Bytes> EncodedPictures(int width, int height, int count) {
  H264Encoder encoder;
  EXPECT_EQ(encoder.InitEncodeH264(width, height, 1, 0, 30, 23, 38), 0);
  std::vector<Bytes> out;
  // One output buffer reused for every picture; each result is copied out before the next call.
  Bytes buffer(kH264OutputBufferSize);
  for (int i = 0; i < count; ++i) {
    bool key = false;
    const Bytes picture = Picture(width, height, i);
    const int32_t n = encoder.EncodeH264(&key, picture.data(), buffer.data(), width, height);
    if (n > 0) out.emplace_back(buffer.begin(), buffer.begin() + n);
  }
  encoder.FinalizeH264();
  return out;
}

Bytes B(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// type 1 marks a configuration record, 0 a frame record; in config each parameter set is preceded
// by its two-byte big-endian length (0,5 for the five-byte SPS, 0,4 for the four-byte PPS), and
// closed ends with three zero bytes where the PPS part would be.
TEST(NalRecordCutter, CutsBuffersIntoConfigurationAndFrameRecords) {
  const Bytes sps = B({0x67, 0x64, 0x00, 0x1F, 0xAC});
  const Bytes pps = B({0x68, 0xEE, 0x3C, 0x80});
  const Bytes idr = B({0x65, 0x88, 0x84, 0x00, 0x33});
  const Bytes slice = B({0x41, 0x9A, 0x02, 0x03});
  const Bytes code4 = B({0, 0, 0, 1});
  const Bytes code3 = B({0, 0, 1});
  const Bytes config = Cat({B({1, 0x64, 0xC0, 0x28, 0xFF, 0xE1, 0, 5}), sps, B({1, 0, 4}), pps});
  const Bytes closed = Cat({B({1, 0x64, 0xC0, 0x28, 0xFF, 0xE1, 0, 5}), sps, B({0, 0, 0})});
  struct Case {
    const char* name;
    std::vector<Bytes> buffers;
    // Payloads are collected across all buffers of a case, so a unit held over from one buffer
    // shows up where the next buffer completes it.
    std::vector<PushPayload> expected;  // over all buffers
  };
  const std::vector<Case> cases = {
      {"SPS, PPS, IDR", {Cat({code4, sps, code4, pps, code4, idr})}, {{1, config}, {0, Cat({code4, idr})}}},
      {"a unit after a three-byte code goes out with four",
       {Cat({code4, slice, code3, slice})},
       {{0, Cat({code4, slice, code4, slice})}}},
      // The earlier three-byte code ends the first unit, although a
      // four-byte code follows later.
      {"earliest start code of either length",
       {Cat({code3, idr, code3, slice, code4, slice})},
       {{0, Cat({code4, idr, code4, slice, code4, slice})}}},
      {"bytes before the first start code are dropped", {Cat({B({9, 9}), code4, slice})}, {{0, Cat({code4, slice})}}},
      {"parameter sets only", {Cat({code4, sps, code4, pps})}, {{1, config}, {0, {}}}},
      {"four bytes send nothing", {code4}, {}},
      {"SPS at the end waits for the next buffer's PPS",
       {Cat({code4, slice, code4, sps}), Cat({code4, pps, code4, idr})},
       {{0, Cat({code4, slice})}, {1, config}, {0, Cat({code4, idr})}}},
      {"an SPS without PPS is closed and the unit after it still sent",
       {Cat({code4, sps}), Cat({code4, idr})},
       {{0, {}}, {1, closed}, {0, Cat({code4, idr})}}},
  };
  // A new cutter per case, so a parameter set held from one case cannot leak into the next.
  for (const Case& c : cases) {
    NalRecordCutter cutter;
    std::vector<PushPayload> got;
    for (const Bytes& buffer : c.buffers) {
      for (PushPayload& p : cutter.Cut(buffer.data(), buffer.size())) got.push_back(std::move(p));
    }
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.expected[i].type) << c.name << " payload " << i;
      // Compared as hex text so a mismatch prints readable bytes.
      EXPECT_EQ(testsupport::HexText(got[i].bytes.data(), got[i].bytes.size()),
                testsupport::HexText(c.expected[i].bytes.data(), c.expected[i].bytes.size()))
          << c.name << " payload " << i;
    }
  }
}

// The stamp keeps whole seconds in its upper 32 bits and microseconds in its lower: 123 ms gives
// 123000, hex 0001e078.
TEST(PushRecord, HeaderCarriesLengthTypeAndTimeStampLittleEndian) {
  const auto when =
      std::chrono::system_clock::time_point(std::chrono::seconds(0x5F000000) + std::chrono::milliseconds(123));
  const uint64_t stamp = ovscreen::RecordTimestamp(when);
  EXPECT_EQ(stamp, (uint64_t{0x5F000000} << 32) | 123000u);
  // 32 bytes: length 0x1234 in four little-endian bytes (34120000), type 1 in two (0100), the
  // stamp's lower word (78e00100) and upper word (0000005f); the other 18 bytes stay zero.
  const Bytes header = ovscreen::RecordHeader(0x1234, 1, stamp);
  ASSERT_EQ(header.size(), 32u);
  EXPECT_EQ(testsupport::HexText(header.data(), 14),
            "34120000"
            "0100"
            "78e00100"
            "0000005f");
  EXPECT_EQ(header, Cat({Bytes(header.begin(), header.begin() + 14), Bytes(18, 0)}));
}

// Whole link: the peer decrypts the session key from param1, answers the
// phrase, and every record it reads decrypts; the rebuilt stream decodes.
TEST(H264PushLink, PushedPicturesDecodeAtTheReceiver) {
  if (!testsupport::HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  PushReceiver peer;
  ASSERT_TRUE(peer.Start());
  const std::vector<Bytes> pictures = EncodedPictures(320, 240, 20);
  ASSERT_EQ(pictures.size(), 20u);
  TestHost host(peer.url());
  {
    // Pictures are queued straight after Start, before the handshake, so the link must hold them
    // until streaming starts.
    H264PushLink link(host);
    link.Start(kLoopback, Secrets());
    for (const Bytes& p : pictures) link.Queue(p.data(), p.size());
    EXPECT_EQ(peer.WaitFor("STREAM"), "STREAM 64 24 0");
    EXPECT_EQ(peer.WaitFor("SESSIONKEY"), "SESSIONKEY " + Secrets().key);
    EXPECT_EQ(peer.WaitFor("PHRASE"), "PHRASE ok \"Hello from Tovana here!\"");
    ASSERT_TRUE(host.events.WaitFor("started")) << host.events.Joined();
    EXPECT_TRUE(link.IsStreaming());
    // 1 handshake, 1 configuration record, 20 frame records.
    for (int i = 0; i < 21; ++i) {
      const std::string line = peer.WaitFor("RECORD");
      ASSERT_NE(line, "") << "record " << i;
      EXPECT_NE(line.find(" ok"), std::string::npos) << line;
    }
    link.Stop();
    EXPECT_FALSE(link.IsStreaming());
  }
  // Read after the link's scope ends, so the peer sees the connection close only once the link is
  // destroyed.
  EXPECT_EQ(peer.WaitFor("CLOSED"), "CLOSED 22");
  const auto probe = RunProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                 "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", peer.out()});
  // All 20 pictures decode from the receiver's rebuilt stream, so none was dropped on the way.
  EXPECT_EQ(probe.out, "h264,320,240,20\n") << probe.err;
  const auto decode = RunProcess({"ffmpeg", "-v", "error", "-xerror", "-i", peer.out(), "-f", "null", "-"});
  EXPECT_EQ(decode.exit_code, 0) << decode.err;
  EXPECT_EQ(host.events.Count("failed"), 0u);
}

// Each case gets its own peer and link; a streaming case must never report "failed" and a failing
// case never "started".
TEST(H264PushLink, PortAnswersAndGreetings) {
  struct Case {
    const char* name;
    std::vector<std::string> peer_args;
    bool streams;
    const char* log_line;
  };
  const std::vector<Case> cases = {
      {"port as a decimal text", {"--port-form", "string"}, true, "OvScreen H264 Handshaking success"},
      {"greeting in another letter case", {"--greeting", "rEADY!"}, true, "OvScreen H264 Handshaking success"},
      {"port 0", {"--port-form", "zero"}, false, "OvScreen H264 RX TCP port invalid"},
      {"port 65536", {"--port-form", "big"}, false, "OvScreen H264 RX TCP port invalid"},
      {"port not a number", {"--port-form", "text"}, false, "OvScreen H264 RX TCP port invalid"},
      {"no port", {"--port-form", "missing"}, false, "OvScreen H264 RX TCP port invalid"},
      {"reply nested 100000 deep", {"--port-form", "deep"}, false, "OvScreen H264 RX TCP port invalid"},
      {"wrong greeting", {"--greeting", "Go away"}, false, "OvScreen H264 Handshaking failed"},
  };
  for (const Case& c : cases) {
    PushReceiver peer;
    ASSERT_TRUE(peer.Start(c.peer_args)) << c.name;
    TestHost host(peer.url());
    LogCapture log;
    H264PushLink link(host);
    link.Start(kLoopback, Secrets());
    // A single key-frame unit after a four-byte start code, so something is queued when the link
    // fails.
    const Bytes buffer = B({0, 0, 0, 1, 0x65, 1, 2, 3});
    link.Queue(buffer.data(), buffer.size());
    ASSERT_TRUE(host.events.WaitFor(c.streams ? "started" : "failed")) << c.name << ": " << host.events.Joined();
    EXPECT_EQ(host.events.Count(c.streams ? "failed" : "started"), 0u) << c.name;
    EXPECT_TRUE(log.Contains(c.log_line)) << c.name;
    // Only failing cases check the queue, since a streaming link may still be sending.
    if (!c.streams) {
      EXPECT_EQ(link.QueuedCount(), 0u) << c.name << ": the queue is emptied on failure";
    }
    link.Stop();
  }
}

// The receiver never greets: the link waits with no time limit, so only the
// stop can end that wait (without it Stop never returns).
TEST(H264PushLink, StopWhileWaitingForTheGreetingEndsTheWait) {
  PushReceiver peer;
  // --silent: the peer never sends its greeting; waiting for its PHRASE line makes sure the link
  // is already waiting when Stop is called.
  ASSERT_TRUE(peer.Start({"--silent"}));
  TestHost host(peer.url());
  H264PushLink link(host);
  link.Start(kLoopback, Secrets());
  ASSERT_NE(peer.WaitFor("PHRASE"), "");
  link.Stop();
  EXPECT_FALSE(link.IsStreaming());
  // A stop is reported neither as a start nor as a failure.
  EXPECT_EQ(host.events.Events().size(), 0u) << host.events.Joined();
}

// A receiver that holds the "stream" request, or that names a port whose
// SYNs it never answers: Stop ends either wait while the receiver still
// holds (the request's own limit is minutes here), and a stop is no failure.
TEST(H264PushLink, StopEndsTheRequestOrConnectTheReceiverHolds) {
  // true: a server that takes the "stream" request and never answers; false: a peer started with
  // --drop-syn that names a port whose connects stay pending.
  for (const bool hold_request : {true, false}) {
    const char* name = hold_request ? "stream request" : "connect";
    testsupport::SilentServer silent;
    PushReceiver peer;
    if (!hold_request) {
      ASSERT_TRUE(peer.Start({"--drop-syn"}));
    }
    // 120 keeps the request's own time limit far beyond the test, so only Stop can end the wait.
    TestHost host(hold_request ? silent.Url("/jsonrpc") : peer.url(), 120);
    H264PushLink link(host);
    link.Start(kLoopback, Secrets());
    int held_port = 0;
    if (hold_request) {
      ASSERT_TRUE(silent.TakeRequest()) << name;
    } else {
      const std::string holding = peer.WaitFor("HOLDING");
      ASSERT_NE(holding, "");
      // The peer's "HOLDING <port>" line; the port starts after those eight characters.
      held_port = std::stoi(holding.substr(8));
      // Stop is called only once exactly one connect is waiting on that port.
      ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::ConnectsWaitingOn(held_port) == 1; }));
    }
    {
      // Stop runs on another thread so the test can check it returns instead of hanging.
      testsupport::BackgroundCall stop([&] { link.Stop(); });
      EXPECT_TRUE(stop.Returned()) << name << ": Stop waits for what the receiver holds";
    }
    if (hold_request) {
      EXPECT_TRUE(silent.AllClosedByThePeer()) << "the request was ended";
    } else {
      EXPECT_EQ(testsupport::ConnectsWaitingOn(held_port), 0) << "the connect was ended";
    }
    // Ending the wait by a stop must not reach the host as a connect failure.
    EXPECT_EQ(host.events.Count("failed"), 0u) << name << ": " << host.events.Joined();
  }
}

// An empty url makes every "stream" post return -1 at once.
TEST(H264PushLink, WithoutReceiverTheLinkFailsOnce) {
  TestHost host("");
  LogCapture log;
  H264PushLink link(host);
  link.Start(kLoopback, Secrets());
  ASSERT_TRUE(host.events.WaitFor("failed"));
  link.Stop();
  // Still one after Stop: the stop adds no second failure.
  EXPECT_EQ(host.events.Count("failed"), 1u);
  EXPECT_TRUE(log.Contains("OvScreen TX send JSON stream failed"));
}

// A host whose "stream" request hangs until released: buffers pile up.
class StalledHost : public ovscreen::IPushLinkHost {
 public:
  // Blocks the link's request until Release, after flagging entered_, so the test knows the link
  // is inside the request before it queues.
  int PostStreamRequest(const Json::Value&, std::string*, HttpCancel*) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return 7;
  }
  void OnPushStreamingStarted() override {}
  void OnPushBacklog() override {}
  void OnPushConnectFailed() override {}
  // Returns once the link has called PostStreamRequest, so later Queue calls only pile up.
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// While the host stalls the request, nothing is sent, so QueuedCount shows exactly what Queue kept
// or dropped.
TEST(H264PushLink, QueueIsBoundedAndEmptiedByStop) {
  StalledHost host;
  H264PushLink link(host);
  const Bytes slice = B({0, 0, 0, 1, 0x41, 1, 2, 3});
  const Bytes key = B({0, 0, 0, 1, 0x65, 1, 2, 3});
  link.Queue(slice.data(), slice.size());
  // Queue before Start is ignored.
  EXPECT_EQ(link.QueuedCount(), 0u) << "no link: nothing is taken";

  link.Start(kLoopback, Secrets());
  host.WaitEntered();
  for (size_t i = 0; i < H264PushLink::kQueueLimit; ++i) link.Queue(slice.data(), slice.size());
  EXPECT_EQ(link.QueuedCount(), H264PushLink::kQueueLimit);
  // Past the limit the stale buffers go, and pictures that depend on them too.
  link.Queue(slice.data(), slice.size());
  // One buffer past kQueueLimit empties the whole queue rather than dropping only the oldest.
  EXPECT_EQ(link.QueuedCount(), 0u);
  link.Queue(slice.data(), slice.size());
  // Non-key slices after the drop are refused too, since they depend on what was dropped.
  EXPECT_EQ(link.QueuedCount(), 0u);
  link.Queue(key.data(), key.size());
  link.Queue(slice.data(), slice.size());
  EXPECT_EQ(link.QueuedCount(), 2u) << "sending resumes at a key frame";

  // Stop runs on its own thread because it may wait for the stalled request, which returns only
  // after Release below.
  std::thread stopper([&] { link.Stop(); });
  host.Release();
  stopper.join();
  // Stop leaves nothing queued, whatever was waiting.
  EXPECT_EQ(link.QueuedCount(), 0u);
}
