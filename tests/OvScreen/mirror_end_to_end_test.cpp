// Mirroring to the fake screen-share receiver end to end: the capture engine
// grabs a private X server's desktop and the session hub hands its frames on
// in the form the receiver asked for — H.264 over the push link (the receiver
// rebuilds the Annex B stream, which ffprobe and ffmpeg read), or JPEG
// pictures the receiver pulls over the MJPEG stream from its own address
// (split at the stream's boundary and decoded by libjpeg-turbo).
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "OvScreen/H264PushLink.h"
#include "OvScreen/OvScreenService.h"
#include "OvScreen/ScreenTX.h"
#include "capture/CaptureScreen.h"
#include "capture/OvCapture.h"
#include "screen_peer.h"
#include "session/OvDisplayCore.h"
#include "test_support.h"
#include "xvfb_display.h"

using namespace std::chrono_literals;
using screentest::ScreenPeer;
using testsupport::RunProcess;

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kFramesPerSecond = 30;
// A checked build on a busy machine may deliver few pictures a second: the
// cast goes on until enough arrived, within a generous bound.
constexpr int kMinPictures = 10;
constexpr auto kLongestCast = 180s;

// The capture engine and the hub of one mirroring session to the receiver
// the screen-share client is connected to. The capture thread calls the hub:
// it ends first, also when a check fails.
class Mirroring {
 public:
  Mirroring() : capture_([] { return std::make_unique<CaptureScreen>(); }) {
    OvDisplayCore::Options options;
    options.link.port = static_cast<uint16_t>(testsupport::FreeUdpPort());
    hub_ = std::make_unique<OvDisplayCore>(options);
    hub_->SetCapture(&capture_);
  }
  ~Mirroring() { Stop(); }

  // Started as the hub starts it with the main window; x264 takes I420.
  bool Start() {
    if (!capture_.StartCapture(0, EncoderFamily::kX264, kFramesPerSecond, hub_.get(), hub_.get())) return false;
    if (!hub_->Init(0)) return false;
    hub_->SetSessionKind(OvDisplayCore::kScreenShareSession);
    hub_->ConnectDisplay(ScreenPeer::kAddressValue);
    return true;
  }
  OvDisplayCore& hub() { return *hub_; }
  // A push link that falls more than two pictures behind (a checked build
  // on a busy machine encrypts and sends slowly) has the hub turn capture
  // off until the page starts it again; the test does as the page does.
  void RestartCaptureAfterBacklog() {
    bool video = false, audio = false;
    capture_.GetCaptureState(&video, &audio);
    if (!video) hub_->RestartCapture();
  }
  void Stop() {
    capture_.StopCapture();
    if (hub_) {
      hub_->StopMirror();
      hub_->SetCapture(nullptr);
      hub_.reset();
    }
  }

 private:
  OvCapture capture_;
  std::unique_ptr<OvDisplayCore> hub_;
};

// The screen-share client connected to the receiver, dropped at the end.
struct ConnectedService {
  explicit ConnectedService(const ScreenPeer& peer, const std::map<std::string, std::string>& txt) {
    OvScreenService::GetInstance()->GetScreenTX()->SetDevice(peer.Record(txt));
    connected = OvScreenService::GetInstance()->GetScreenTX()->Connect() == 0;
  }
  ~ConnectedService() {
    OvScreenService::GetInstance()->Disconnect();
    OvScreenService::DestroyInstance();
  }
  bool connected = false;
};

std::string Probe(const std::string& file, const std::string& entries) {
  const auto probe = RunProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                 "stream=" + entries, "-of", "csv=p=0", file});
  return probe.exit_code == 0 ? probe.out : "ffprobe failed: " + probe.err;
}

}  // namespace

TEST(MirrorEndToEnd, DesktopReachesAnH264ReceiverOverThePushLink) {
  if (!testsupport::HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  testsupport::XvfbDisplay xvfb(kWidth, kHeight);
  ASSERT_TRUE(xvfb.ok());
  testsupport::TempDir dir;
  const std::string stream = dir.File("stream.h264");
  ScreenPeer peer;
  ASSERT_TRUE(peer.Start({"--h264", "true", "--stream-key", ovscreen::H264PushLink::StreamKeySetting(), "--greeting",
                          ovscreen::kHandshakeGreeting, "--annexb", stream}));
  ConnectedService service(peer, {{"srcvers", "20151019"}, {"deviceid", "D1"}});
  ASSERT_TRUE(service.connected);
  ASSERT_TRUE(OvScreenService::GetInstance()->IsH264());

  int pictures = 0;
  {
    Mirroring mirroring;
    ASSERT_TRUE(mirroring.Start());
    EXPECT_EQ(mirroring.hub().GetVideoMode(), OvDisplayCore::kH264);
    mirroring.hub().OnMirror();
    ASSERT_FALSE(peer.NextOf("stream").path.empty()) << "no stream request";
    ASSERT_NE(peer.WaitForLine("HANDSHAKE", 15s), "");

    // A desktop that changes twice a second while pictures arrive.
    const char* colours[] = {"#203040", "#a05020", "#30a060", "#e0e0f0"};
    const auto latest = std::chrono::steady_clock::now() + kLongestCast;
    for (int turn = 0; pictures < kMinPictures && std::chrono::steady_clock::now() < latest; ++turn) {
      RunProcess({"xsetroot", "-solid", colours[turn % 4]});
      mirroring.RestartCaptureAfterBacklog();
      const auto until = std::chrono::steady_clock::now() + 500ms;
      while (std::chrono::steady_clock::now() < until) {
        if (!peer.WaitForLine("RECORD 0 ", 100ms).empty()) ++pictures;
      }
    }
    ASSERT_GE(pictures, kMinPictures);
    mirroring.Stop();
  }
  EXPECT_FALSE(OvScreenService::GetInstance()->IsStreaming());

  // Every picture the receiver took is in its stream, which decodes cleanly.
  const std::string probe = Probe(stream, "codec_name,width,height,nb_read_frames");
  ASSERT_EQ(probe.rfind("h264,640,480,", 0), 0u) << probe;
  EXPECT_GE(std::stoi(probe.substr(13)), pictures) << probe;
  const auto decode = RunProcess({"ffmpeg", "-v", "error", "-xerror", "-i", stream, "-f", "null", "-"});
  EXPECT_EQ(decode.exit_code, 0) << decode.err;
  EXPECT_EQ(decode.err, "");
}

TEST(MirrorEndToEnd, ReceiverPullsTheDesktopAsMjpeg) {
  if (!testsupport::HaveProgram("curl")) GTEST_SKIP() << "curl missing";
  testsupport::XvfbDisplay xvfb(kWidth, kHeight);
  ASSERT_TRUE(xvfb.ok());
  RunProcess({"xsetroot", "-solid", "#a05020"});
  ScreenPeer peer;
  ASSERT_TRUE(peer.Start());
  ConnectedService service(peer, {});  // no "srcvers": a receiver that pulls MJPEG
  ASSERT_TRUE(service.connected);
  ASSERT_FALSE(OvScreenService::GetInstance()->IsH264());

  testsupport::TempDir dir;
  std::string body;
  {
    Mirroring mirroring;
    ASSERT_TRUE(mirroring.Start());
    EXPECT_EQ(mirroring.hub().GetVideoMode(), OvDisplayCore::kJpeg);
    mirroring.hub().OnMirror();
    ASSERT_FALSE(peer.NextOf("display").path.empty()) << "no display request";
    // The receiver pulls from its own address, following the redirect as
    // curl does; the stream never ends by itself, so the pull stops after a
    // while.
    const std::string url = "http://127.0.0.1:" + OvScreenService::GetInstance()->GetScreenTX()->HttpPort() + "/mJpeg";
    const std::string saved = dir.File("pull.bin");
    RunProcess({"curl", "-s", "-L", "--max-time", "6", "--interface", ScreenPeer::kAddress, "-o", saved, url});
    body = testsupport::ReadFile(saved);
    mirroring.Stop();
  }

  // The parts of the multipart stream, split at its boundary line: each a
  // whole JPEG picture of the desktop, labelled as the receivers expect.
  const auto parts = testsupport::SplitMultipart(body, "--WINDOWSOVSCREENBOUNDARYSTRING\r\n");
  ASSERT_GE(parts.size(), 3u) << body.size() << " bytes pulled";
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].head,
              "Content-type: image/jpg\r\nContent-Length: " + std::to_string(parts[i].content.size()) + "\r\n")
        << "part " << i;
    testsupport::DecodedPicture picture;
    ASSERT_TRUE(testsupport::DecodeJpeg(parts[i].content, picture)) << "part " << i;
    EXPECT_EQ(picture.width, kWidth) << "part " << i;
    EXPECT_EQ(picture.height, kHeight) << "part " << i;
    const auto mean = testsupport::MeanRgb(picture);
    EXPECT_NEAR(mean[0], 0xa0, 16) << "part " << i;
    EXPECT_NEAR(mean[1], 0x50, 16) << "part " << i;
    EXPECT_NEAR(mean[2], 0x20, 16) << "part " << i;
  }
}
