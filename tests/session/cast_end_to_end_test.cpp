// A whole cast: the desktop of a private X server grabbed at 30 frames a
// second, converted by Pixolt, encoded by x264 and sent by the transmitter to
// the fake legacy receiver, which keeps the H.264 stream; ffprobe and ffmpeg
// then read it. With record encryption the fake decrypts with openssl first.
#include <gtest/gtest.h>

#include <thread>

#include "capture/PixoltLibrary.h"
#include "platform/clock.h"
#include "platform/screen_grabber.h"
#include "session/OvDisplayCore.h"
#include "session_test_support.h"
#include "xvfb_display.h"

using namespace std::chrono_literals;

namespace {

constexpr int kDesktopWidth = 1280, kDesktopHeight = 1024;
// A 1280x1024 desktop fitted into the receiver's 1280x720, keeping its shape.
constexpr int kStreamWidth = 900, kStreamHeight = 720;
constexpr int kFrames = 90;  // three seconds

struct Cast {
  const char* what;
  std::string keyHex;  // empty: records in the clear
};

void PrintTo(const Cast& cast, std::ostream* out) { *out << cast.what; }

class CastEndToEnd : public ::testing::TestWithParam<Cast> {};

std::vector<unsigned char> KeyBytes(const std::string& hex) {
  std::vector<unsigned char> key;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) key.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return key;
}

}  // namespace

TEST_P(CastEndToEnd, DesktopReachesTheReceiverAsH264) {
  const Cast& cast = GetParam();
  testsupport::XvfbDisplay xvfb(kDesktopWidth, kDesktopHeight);
  ASSERT_TRUE(xvfb.ok());

  PixoltLibrary pixolt(PIXOLT_LIBRARY_PATH);
  ASSERT_EQ(pixolt.Load(), 0);
  auto grabber = platform::CreateScreenGrabber();

  sessiontest::LegacyReceiver receiver;
  ASSERT_TRUE(receiver.Start());
  testsupport::TempDir dir;
  const std::string stream = dir.File("stream.h264");
  receiver.Command("size 1280 720");
  receiver.Command("dump " + stream);
  if (!cast.keyHex.empty()) receiver.Command("key " + cast.keyHex);

  OvDisplayCore::Options options;
  options.link.port = receiver.port();
  sessiontest::FakeCapture capture;
  auto hub = std::make_unique<OvDisplayCore>(options);
  hub->SetCapture(&capture);
  if (!cast.keyHex.empty()) {
    hub->SetTransmitEncryption(true);
    hub->SetTransmitKey(KeyBytes(cast.keyHex));
  }
  ASSERT_TRUE(hub->Init(0));
  hub->ConnectDisplay(sessiontest::kLoopback);
  ASSERT_NE(receiver.WaitFor("ENTRY "), "");
  hub->OnMirror();
  for (int i = 0; i < 500 && !hub->IsStreaming(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(hub->IsStreaming());

  // The capture thread's round: grab, convert to I420, hand to the hub.
  std::vector<uint8_t> bgra(static_cast<size_t>(kDesktopWidth) * kDesktopHeight * 4);
  const size_t lumaBytes = static_cast<size_t>(kDesktopWidth) * kDesktopHeight;
  std::vector<uint8_t> i420(lumaBytes * 3 / 2);
  auto next = std::chrono::steady_clock::now();
  const char* colours[] = {"#203040", "#a05020", "#30a060", "#e0e0f0"};
  for (int frame = 0; frame < kFrames; ++frame) {
    // A desktop that changes twice a second.
    if (frame % 15 == 0) testsupport::RunProcess({"xsetroot", "-solid", colours[frame / 15 % 4]});
    ASSERT_EQ(grabber->Grab(0, 0, 0, kDesktopWidth, kDesktopHeight, bgra.data(), kDesktopWidth * 4),
              platform::GrabOutcome::ok);
    ASSERT_GE(pixolt.RGB32ToYCbCr420Planar(bgra.data(), kDesktopWidth * 4, i420.data(), kDesktopWidth,
                                           i420.data() + lumaBytes, kDesktopWidth / 2,
                                           i420.data() + lumaBytes * 5 / 4, kDesktopWidth / 2, kDesktopWidth,
                                           kDesktopHeight),
              0);
    hub->ReceiveVideoBuffer(i420.data(), static_cast<int>(i420.size()), kDesktopWidth, kDesktopHeight, 7, 0, 0);
    next += 33333us;
    std::this_thread::sleep_until(next);
  }
  // Everything queued goes out, then the receiver has written it all.
  for (int i = 0; i < 500 && hub->m_transmitter.QueuedEntries() != 0; ++i) std::this_thread::sleep_for(10ms);
  const auto counters = hub->m_transmitter.GetCounters();
  for (uint64_t seen = 0; seen < counters.picturesSent; ++seen) {
    std::string line = receiver.WaitFor("FRAME ");
    ASSERT_NE(line, "") << "frame " << seen << " of " << counters.picturesSent << " never arrived";
    EXPECT_EQ(line.substr(0, 14), "FRAME 7 900 72") << line;
  }
  EXPECT_EQ(receiver.CountNow("BADRECORD"), 0u);
  hub.reset();

  EXPECT_EQ(counters.picturesIn, static_cast<uint64_t>(kFrames));
  EXPECT_EQ(counters.picturesSent, counters.picturesQueued);
  EXPECT_GE(counters.picturesSent, static_cast<uint64_t>(kFrames * 2 / 3)) << "dropped " << counters.picturesDropped;

  auto probe = testsupport::RunProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                        "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
                                        "csv=p=0", stream});
  ASSERT_EQ(probe.exit_code, 0) << probe.err;
  EXPECT_EQ(probe.out, "h264," + std::to_string(kStreamWidth) + "," + std::to_string(kStreamHeight) + "," +
                           std::to_string(counters.picturesSent) + "\n");
  auto decode = testsupport::RunProcess({"ffmpeg", "-v", "error", "-xerror", "-i", stream, "-f", "null", "-"});
  EXPECT_EQ(decode.exit_code, 0) << decode.err;
  EXPECT_EQ(decode.err, "");
}

INSTANTIATE_TEST_SUITE_P(Casts, CastEndToEnd,
                         ::testing::Values(Cast{"plain", ""},
                                           Cast{"encrypted",
                                                "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"}),
                         [](const ::testing::TestParamInfo<Cast>& info) { return std::string(info.param.what); });
