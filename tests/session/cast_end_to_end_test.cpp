// A whole cast: the capture engine grabs the desktop of a private X server
// at 30 frames a second and converts it with Pixolt, the hub hands the
// frames to the transmitter, x264 encodes them and the send thread writes
// them to the fake legacy receiver, which keeps the H.264 stream; ffprobe
// and ffmpeg then read it. With record encryption the fake decrypts each
// record with openssl first.
#include <gtest/gtest.h>

#include <thread>

#include "capture/CaptureScreen.h"
#include "capture/OvCapture.h"
#include "session/OvDisplayCore.h"
#include "session_test_support.h"
#include "wait_for.h"
#include "xvfb_display.h"

using namespace std::chrono_literals;

namespace {

constexpr int kDesktopWidth = 1280, kDesktopHeight = 1024;
// A 1280x1024 desktop fitted into the receiver's 1280x720, keeping its shape.
constexpr int kStreamWidth = 900, kStreamHeight = 720;
constexpr auto kCastTime = std::chrono::seconds(3);
// A checked build on a machine busy with other tests can deliver far fewer
// pictures than 30 a second: the cast goes on until enough went out.
constexpr auto kLongestCast = std::chrono::seconds(60);
constexpr int kFramesPerSecond = 30;
// Enough pictures for the stream to hold more than its first group.
constexpr uint64_t kMinFrames = 10;

struct Cast {
  const char* what;
  std::string keyHex;  // empty: records in the clear
};

void PrintTo(const Cast& cast, std::ostream* out) { *out << cast.what; }

class CastEndToEnd : public ::testing::TestWithParam<Cast> {};

std::vector<unsigned char> KeyBytes(const std::string& hex) {
  std::vector<unsigned char> key;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    key.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return key;
}

// A cast from the capture engine through the hub to the fake legacy
// receiver, which keeps the H.264 stream in `stream`.
struct CastRig {
  sessiontest::LegacyReceiver receiver;
  testsupport::TempDir dir;
  std::string stream = dir.File("stream.h264");
  OvCapture capture{[] { return std::make_unique<CaptureScreen>(); }};
  std::unique_ptr<OvDisplayCore> hub;

  // The receiver with its screen size, and the hub on its port.
  void Open(const std::string& receiverSize, const std::string& keyHex) {
    ASSERT_TRUE(receiver.Start());
    receiver.Command("size " + receiverSize);
    receiver.Command("dump " + stream);
    if (!keyHex.empty()) receiver.Command("key " + keyHex);
    OvDisplayCore::Options options;
    options.link.port = receiver.port();
    hub = std::make_unique<OvDisplayCore>(options);
    hub->SetCapture(&capture);
  }
  // Capture started as the hub starts it with the main window (x264 takes
  // I420), the receiver entered and the desktop mirrored.
  void Mirror() {
    ASSERT_TRUE(capture.StartCapture(0, EncoderFamily::kX264, kFramesPerSecond, hub.get(), hub.get()));
    ASSERT_TRUE(hub->Init(0));
    hub->ConnectDisplay(sessiontest::kLoopback);
    ASSERT_NE(receiver.WaitFor("ENTRY "), "");
    hub->OnMirror();
    ASSERT_TRUE(testsupport::WaitFor([&] { return hub->IsStreaming(); }));
  }
  // The capture thread calls the hub: it ends first, also when a check fails.
  void Stop() {
    capture.StopCapture();
    if (hub) hub->SetCapture(nullptr);
    hub.reset();
  }
  ~CastRig() { Stop(); }
};

}  // namespace

TEST_P(CastEndToEnd, DesktopReachesTheReceiverAsH264) {
  const Cast& cast = GetParam();
  testsupport::XvfbDisplay xvfb(kDesktopWidth, kDesktopHeight);
  ASSERT_TRUE(xvfb.ok());

  CastRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Open("1280 720", cast.keyHex));
  sessiontest::LegacyReceiver& receiver = rig.receiver;
  OvCapture& capture = rig.capture;
  std::unique_ptr<OvDisplayCore>& hub = rig.hub;
  const std::string& stream = rig.stream;
  if (!cast.keyHex.empty()) {
    hub->SetTransmitEncryption(true);
    hub->SetTransmitKey(KeyBytes(cast.keyHex));
  }
  const auto mirrored = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(rig.Mirror());

  // A desktop that changes twice a second while the cast runs.
  const char* colours[] = {"#203040", "#a05020", "#30a060", "#e0e0f0"};
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + kCastTime, latest = start + kLongestCast;
  for (int turn = 0;; ++turn) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= latest || (now >= end && hub->m_transmitter.GetCounters().picturesSent >= kMinFrames)) break;
    testsupport::RunProcess({"xsetroot", "-solid", colours[turn % 4]});
    std::this_thread::sleep_for(500ms);
  }
  // Capture stops, its thread joined, so no picture is still on its way into
  // the transmitter (turning video off would leave the round under way);
  // everything queued goes out and the receiver writes it all.
  capture.StopCapture();
  const double castSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - mirrored).count();
  // The send thread takes an entry off the queue before it writes it and
  // counts it sent after: the queue runs empty while the last picture is
  // still on its way.
  testsupport::WaitFor([&] {
    const auto sending = hub->m_transmitter.GetCounters();
    return hub->m_transmitter.QueuedEntries() == 0 && sending.picturesSent == sending.picturesQueued;
  });
  const auto counters = hub->m_transmitter.GetCounters();
  const std::string tally = "in " + std::to_string(counters.picturesIn) + ", queued " +
                            std::to_string(counters.picturesQueued) + ", sent " +
                            std::to_string(counters.picturesSent) + ", dropped " +
                            std::to_string(counters.picturesDropped) + " in " + std::to_string(castSeconds) + " s";
  for (uint64_t seen = 0; seen < counters.picturesSent; ++seen) {
    std::string line = receiver.WaitFor("FRAME ");
    ASSERT_NE(line, "") << "frame " << seen << " of " << counters.picturesSent << " never arrived";
    EXPECT_EQ(line.substr(0, 14), "FRAME 7 900 72") << line;
  }
  EXPECT_EQ(receiver.CountNow("BADRECORD"), 0u);
  rig.Stop();

  // Never more than 30 a second reach the transmitter, and all that were
  // queued went out. How close the rate comes to 30 is the capture engine's
  // own test.
  EXPECT_GE(counters.picturesIn, kMinFrames) << tally;
  EXPECT_LE(counters.picturesIn, static_cast<uint64_t>(castSeconds * kFramesPerSecond) + 10) << tally;
  EXPECT_EQ(counters.picturesSent, counters.picturesQueued) << tally;
  EXPECT_GE(counters.picturesSent, kMinFrames) << tally;

  auto probe =
      testsupport::RunProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                               "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", stream});
  ASSERT_EQ(probe.exit_code, 0) << probe.err;
  EXPECT_EQ(probe.out, "h264," + std::to_string(kStreamWidth) + "," + std::to_string(kStreamHeight) + "," +
                           std::to_string(counters.picturesSent) + "\n");
  auto decode = testsupport::RunProcess({"ffmpeg", "-v", "error", "-xerror", "-i", stream, "-f", "null", "-"});
  EXPECT_EQ(decode.exit_code, 0) << decode.err;
  EXPECT_EQ(decode.err, "");
}

// A capture size asked for during the cast (the receiver's full HD, before
// the desktop itself changes): the next pictures the receiver decodes have
// that size, and the session's end forgets it.
TEST(CastCaptureSize, NextPicturesHaveTheAskedSize) {
  testsupport::XvfbDisplay xvfb(2560, 1440);
  ASSERT_TRUE(xvfb.ok());
  CastRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Open("3840 2160", ""));
  ASSERT_NO_FATAL_FAILURE(rig.Mirror());
  sessiontest::LegacyReceiver& receiver = rig.receiver;
  OvDisplayCore& hub = *rig.hub;

  // Pictures of the given size arrive (the desktop keeps changing, so the
  // capture keeps sending); false when none came within the limit.
  const char* colours[] = {"#203040", "#a05020"};
  int turn = 0;
  auto arrives = [&](const std::string& size) {
    return testsupport::WaitFor(
        [&] {
          testsupport::RunProcess({"xsetroot", "-solid", colours[turn++ % 2]});
          for (std::string line; !(line = receiver.WaitFor("FRAME ", 200ms)).empty();)
            if (line.rfind("FRAME 7 " + size + " ", 0) == 0) return true;
          return false;
        },
        kLongestCast);
  };
  ASSERT_TRUE(arrives("2560 1440")) << "the desktop's own size first";
  hub.SetCaptureSize(1920, 1080);
  ASSERT_TRUE(arrives("1920 1080"));
  rig.capture.StopCapture();
  hub.Disconnect();
  EXPECT_EQ(hub.m_transmitter.Settings().captureWidth, 0) << "the next session takes the capture as it comes";

  // The receiver decodes both sizes, the asked one last.
  std::vector<std::string> sizes;
  std::string error;
  ASSERT_TRUE(testsupport::StreamPictureSizes(rig.stream, &sizes, &error)) << error;
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.front(), "2560,1440");
  EXPECT_EQ(sizes.back(), "1920,1080") << sizes.size() << " pictures";
}

INSTANTIATE_TEST_SUITE_P(Casts, CastEndToEnd,
                         ::testing::Values(Cast{"plain", ""},
                                           Cast{"encrypted",
                                                "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"}),
                         [](const ::testing::TestParamInfo<Cast>& info) { return std::string(info.param.what); });
