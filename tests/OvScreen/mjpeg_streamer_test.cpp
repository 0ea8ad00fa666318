// The MJPEG streamer on a screen-share server: the redirect and the stream's
// wire format over raw sockets, a receiver's pull of pictures of a live
// desktop (Xvfb) coded by Pixolt, a prompt stop during a pull, and no
// picture for anyone but the receiver.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "HttpServer/server.h"
#include "HttpServer/streamer.h"
#include "capture/MjpegPictureEncoder.h"
#include "platform/screen_grabber.h"
#include "test_support.h"
#include "wait_for.h"
#include "xvfb_display.h"

using http::server::streamer;
using testsupport::RunProcess;
using Clock = std::chrono::steady_clock;

namespace {

// A blocking client socket with a deadline on every read.
class RawClient {
 public:
  RawClient(int port, const char* source = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (source != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &local.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool closed() const { return closed_; }

  void Send(const std::string& text) {
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
  }
  void Get(const std::string& path) { Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); }

  // Reads until `received` holds `marker` (true), or until the end of the
  // connection or the deadline (false).
  bool ReadUntil(const std::string& marker, std::chrono::milliseconds limit = testsupport::kEventLimit) {
    const auto deadline = Clock::now() + limit;
    while (received.find(marker) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }
  // What arrives next, waiting at most `limit`; false on the end of the
  // connection or when nothing arrived.
  bool ReadSomeWithin(std::chrono::milliseconds limit) { return ReadSome(Clock::now() + limit); }
  // True when the peer closed the connection before the deadline.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (ReadSome(deadline)) {
    }
    return closed_;
  }

  std::string received;

 private:
  bool ReadSome(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    received.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

class MjpegStreamerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_shared<http::server::server>("127.0.0.1", "", "/ovscreen", 2);
    // The receiver's address: here the loopback address the clients use.
    server_->set_allowed_peers({boost::asio::ip::make_address("127.0.0.1")});
    streamer_ = std::make_shared<streamer>();
    streamer::add_routes(*server_, streamer_, "/mJpeg");
    server_->start();
  }
  void TearDown() override {
    server_->stop();
    streamer_->stop();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + server_->port_text() + path; }

  std::shared_ptr<http::server::server> server_;
  std::shared_ptr<streamer> streamer_;
};

// Frames from the X server: 4-byte pixels to I420 (BT.601 studio range).
std::vector<uint8_t> BgraToI420(const std::vector<uint8_t>& bgra, int width, int height) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3 / 2);
  uint8_t* y_plane = out.data();
  uint8_t* u_plane = y_plane + width * height;
  uint8_t* v_plane = u_plane + width * height / 4;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
      const int b = p[0], g = p[1], r = p[2];
      y_plane[y * width + x] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
      if (y % 2 == 0 && x % 2 == 0) {
        u_plane[(y / 2) * (width / 2) + x / 2] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
        v_plane[(y / 2) * (width / 2) + x / 2] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
      }
    }
  }
  return out;
}

// The stream number of the "Location" in a redirect ("" when there is none
// or it is not a number of 0 to 32767).
std::string LocationNumber(const std::string& redirect) {
  const std::string field = "\r\nLocation: /_stream/mJpeg/";
  const size_t at = redirect.find(field);
  if (at == std::string::npos) return "";
  const size_t start = at + field.size();
  const std::string number = redirect.substr(start, redirect.find("\r\n", start) - start);
  if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") != std::string::npos) return "";
  return std::stoi(number) <= 32767 ? number : "";
}

}  // namespace

// The redirect and the stream's head each come twice, the second copy with
// the request's own version; then a boundary line, and per picture its part.
TEST_F(MjpegStreamerTest, RedirectThenStreamOfParts) {
  RawClient client(server_->port_number());
  ASSERT_TRUE(client.connected());
  client.Get("/mJpeg");
  ASSERT_TRUE(client.ReadUntil("\r\n\r\n")) << client.received;
  const std::string redirect = client.received.substr(0, client.received.find("\r\n\r\n") + 4);
  EXPECT_EQ(redirect.rfind("HTTP/1.1 302 ", 0), 0u) << redirect;
  ASSERT_TRUE(client.ReadUntil(redirect + redirect)) << client.received;
  const std::string number = LocationNumber(redirect);
  ASSERT_FALSE(number.empty()) << redirect;

  std::string picture(5000, '\0');
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 13);
  const std::string part =
      "Content-type: image/jpg\r\nContent-Length: 5000\r\n\r\n" + picture + "\r\n--WINDOWSOVSCREENBOUNDARYSTRING\r\n";
  // Both viewers are streaming before the first picture is pushed.
  const std::string head_fields =
      " 200 OK\r\nConnection: keep-alive\r\n"
      "Content-Type: multipart/x-mixed-replace; boundary=--WINDOWSOVSCREENBOUNDARYSTRING\r\n\r\n\r\n";
  const std::vector<std::string> versions = {"HTTP/1.1", "HTTP/1.0"};
  std::vector<std::unique_ptr<RawClient>> viewers;
  std::vector<std::string> heads;
  for (const std::string& version : versions) {
    viewers.push_back(std::make_unique<RawClient>(server_->port_number()));
    viewers.back()->Send("GET /_stream/mJpeg/" + number + " " + version + "\r\nHost: 127.0.0.1\r\n\r\n");
    heads.push_back("HTTP/1.1" + head_fields + version + head_fields + "--WINDOWSOVSCREENBOUNDARYSTRING\r\n");
    ASSERT_TRUE(viewers.back()->ReadUntil(heads.back())) << version << ": " << viewers.back()->received;
    EXPECT_EQ(viewers.back()->received, heads.back()) << version << ": both heads, then a boundary line";
  }
  streamer_->push_frame(reinterpret_cast<const uint8_t*>(picture.data()), picture.size());
  for (size_t i = 0; i < viewers.size(); ++i) {
    ASSERT_TRUE(viewers[i]->ReadUntil(part)) << versions[i] << ": " << viewers[i]->received.size();
    EXPECT_EQ(viewers[i]->received, heads[i] + part) << versions[i];
  }
}

// A receiver's pull: the redirect followed on a connection of its own, and
// the multipart stream split at its boundary line; every part is a JPEG of
// the live desktop (Xvfb) coded by Pixolt, whole and of the screen's colour.
TEST_F(MjpegStreamerTest, ReceiverPullsPicturesOfTheLiveDesktop) {
  if (!testsupport::HaveProgram("Xvfb") || !testsupport::HaveProgram("xsetroot")) GTEST_SKIP() << "Xvfb missing";
  const int width = 320, height = 240;
  testsupport::XvfbDisplay display(width, height);
  ASSERT_TRUE(display.ok());
  RunProcess({"xsetroot", "-solid", "#a05020"});
  std::atomic<bool> running{true};
  std::thread capture([&] {
    auto grabber = platform::CreateScreenGrabber(display.name());
    MjpegPictureEncoder encoder;
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    while (running) {
      if (grabber->Grab(0, 0, 0, width, height, bgra.data(), width * 4) == platform::GrabOutcome::ok) {
        const std::vector<uint8_t> jpeg = encoder.Encode420(BgraToI420(bgra, width, height).data(), width, height);
        if (!jpeg.empty()) streamer_->push_frame(jpeg.data(), jpeg.size());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  std::string number;
  {
    RawClient ask(server_->port_number());
    ask.Get("/mJpeg");
    if (ask.ReadUntil("\r\n\r\n")) number = LocationNumber(ask.received);
  }
  std::vector<testsupport::MultipartPart> parts;
  RawClient viewer(server_->port_number());
  viewer.Get("/_stream/mJpeg/" + number);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (parts.size() < 3 && !viewer.closed() && Clock::now() < deadline) {
    if (viewer.ReadSomeWithin(std::chrono::seconds(1))) {
      parts = testsupport::SplitMultipart(viewer.received, http::server::kMjpegBoundaryLine);
    }
  }
  running = false;
  capture.join();
  ASSERT_FALSE(number.empty());
  ASSERT_GE(parts.size(), 3u) << viewer.received.size() << " bytes pulled";
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto& part = parts[i];
    EXPECT_EQ(part.head, "Content-type: image/jpg\r\nContent-Length: " + std::to_string(part.content.size()) + "\r\n")
        << "part " << i;
    testsupport::DecodedPicture decoded;
    ASSERT_TRUE(testsupport::DecodeJpeg(part.content, decoded)) << "part " << i;
    EXPECT_EQ(decoded.width, width);
    EXPECT_EQ(decoded.height, height);
    // Within what the studio-range conversion and the coding change.
    const auto mean = testsupport::MeanRgb(decoded);
    EXPECT_NEAR(mean[0], 0xa0, 16) << "part " << i;
    EXPECT_NEAR(mean[1], 0x50, 16) << "part " << i;
    EXPECT_NEAR(mean[2], 0x20, 16) << "part " << i;
  }
}

// A receiver is pulling (waiting for the next picture): stopping the server,
// as a disconnect does, returns at once and ends the receiver's stream. A
// stop that waited for the pull would return only when its wait for a
// picture ran out (3 s), if ever: the stop is bounded by half of that.
TEST_F(MjpegStreamerTest, StopDuringAPullReturnsPromptly) {
  RawClient client(server_->port_number());
  ASSERT_TRUE(client.connected());
  client.Get("/_stream/mJpeg/7");
  const uint8_t picture[] = {0xFF, 0xD8, 0xFF, 0xD9};
  streamer_->push_frame(picture, sizeof picture);
  ASSERT_TRUE(client.ReadUntil("Content-Length: 4\r\n\r\n"));
  ASSERT_TRUE(client.ReadUntil("\r\n--WINDOWSOVSCREENBOUNDARYSTRING\r\n"));

  const auto start = Clock::now();
  server_->stop();
  streamer_->stop();
  const auto took = Clock::now() - start;
  const auto pictureWait = std::chrono::milliseconds(streamer::kPictureWaitMs);
  EXPECT_LT(took, pictureWait / 2) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                   << " ms: the stop waited for the pull's wait for a picture (" << pictureWait.count()
                                   << " ms)";
  EXPECT_TRUE(client.ClosedWithin(testsupport::kEventLimit));
}

TEST_F(MjpegStreamerTest, AnotherAddressGetsNoPicture) {
  RawClient stranger(server_->port_number(), "127.0.0.2");
  ASSERT_TRUE(stranger.connected());
  stranger.Get("/_stream/mJpeg/1");
  const uint8_t picture[] = {0xFF, 0xD8, 0xFF, 0xD9};
  streamer_->push_frame(picture, sizeof picture);
  ASSERT_TRUE(stranger.ReadUntil("\r\n\r\n"));
  EXPECT_EQ(stranger.received.rfind("HTTP/1.1 403 ", 0), 0u) << stranger.received;
  stranger.ClosedWithin(std::chrono::milliseconds(500));
  EXPECT_EQ(stranger.received.find("image/jpg"), std::string::npos) << stranger.received;
  EXPECT_EQ(stranger.received.find("BOUNDARYSTRING"), std::string::npos) << stranger.received;
}

TEST(MjpegListing, ListsTheStreamsOfTheServer) {
  auto srv = http::server::create_listing_server("127.0.0.1", "", "/ovscreen");
  auto s = std::make_shared<streamer>();
  streamer::add_routes(*srv, s, "/mJpeg");
  srv->start();
  RawClient client(srv->port_number());
  client.Get("/_all");
  ASSERT_TRUE(client.ReadUntil("/mJpeg\n")) << client.received;
  EXPECT_NE(client.received.find("Content-Length: 7\r\n"), std::string::npos) << client.received;
  srv->stop();
}
