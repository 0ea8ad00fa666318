// The transmitter's ring, encoder choice and send thread, with fake encoders
// and the fake legacy receiver on loopback.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <turbojpeg.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/string_util.h"
#include "fake_h264_encoder.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "session/OvDisplaySocket.h"
#include "session/OvDisplayTransmitter.h"
#include "session_test_support.h"
#include "wait_for.h"

using sessiontest::LegacyReceiver;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 64, kHeight = 32;
constexpr size_t kPictureBytes = kWidth * kHeight * 3 / 2;

// A picture whose first bytes carry its number.
std::vector<uint8_t> Picture(uint64_t id) {
  std::vector<uint8_t> picture(kPictureBytes, 0x80);
  platform::StoreLE64(picture.data(), id);
  return picture;
}

// The fake encoders and a transmitter choosing from them.
struct Rig {
  explicit Rig(uint64_t firstIndex = 0, bool quickSyncSupported = true) : qsv(QSV, quickSyncSupported) {
    OvDisplayTransmitter::Encoders encoders;
    encoders.quickSync = [this] { return &qsv; };
    encoders.amf = [this] { return &amf; };
    encoders.mediaFoundation = [this] { return &mf; };
    encoders.x264 = [this] { return &x264; };
    tx = std::make_unique<OvDisplayTransmitter>(encoders, firstIndex);
    tx->SetEncoderFamilySink([this](int family) {
      std::lock_guard<std::mutex> lock(mutex);
      families.push_back(family);
    });
  }
  ~Rig() { tx->Stop(); }
  void Feed(uint64_t id, int64_t stamp, int width = kWidth, int height = kHeight) {
    auto picture = Picture(id);
    picture.resize(static_cast<size_t>(width) * height * 3 / 2, 0x80);
    tx->SetVideoBuffer(picture.data(), static_cast<int>(picture.size()), width, height, 7, stamp);
  }
  std::vector<int> Families() {
    std::lock_guard<std::mutex> lock(mutex);
    return families;
  }

  FakeH264Encoder qsv;
  FakeH264Encoder amf{AMF, false};
  FakeH264Encoder mf{MF};
  FakeH264Encoder x264{X264};
  std::mutex mutex;
  std::vector<int> families;
  std::unique_ptr<OvDisplayTransmitter> tx;
};

std::vector<uint8_t> Unhex(const std::string& hex) {
  std::vector<uint8_t> bytes(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

// A record the fake receiver printed.
struct Received {
  OvDisplayRecordHead head;
  std::vector<uint8_t> data;
};

Received Parse(const std::string& line) {
  Received r;
  const auto bytes = Unhex(line.substr(std::string("RECORD ").size()));
  if (bytes.size() < 32) return r;
  OvDisplayRecordHead::Read(bytes.data() + 8, bytes.size() - 8, &r.head);
  r.data.assign(bytes.begin() + 32, bytes.end());
  return r;
}

// A transmitter's link to the fake receiver.
class TransmitterLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver_.Start());
    OvDisplaySocketSettings settings;
    settings.port = receiver_.port();
    socket_ = std::make_unique<OvDisplaySocket>(settings);
    ASSERT_EQ(socket_->CreateClients(), 0);
    socket_->SetReceiver(sessiontest::kLoopback);
    ASSERT_TRUE(socket_->ConnectTCP());
    ASSERT_NE(receiver_.WaitFor("CONNECTED"), "");
  }
  // The next tag-2 record (heartbeats pass by).
  Received NextFrame() {
    std::string line = receiver_.WaitFor("RECORD ");
    EXPECT_NE(line, "") << "no record came";
    return Parse(line);
  }
  void TearDown() override {
    rig_.reset();
    socket_.reset();
  }

  LegacyReceiver receiver_;
  std::unique_ptr<OvDisplaySocket> socket_;
  std::unique_ptr<Rig> rig_ = std::make_unique<Rig>();
};

}  // namespace

// Once the sender falls behind (200 entries waiting, or the newest picture
// 0.3 s ahead of the last sent), pictures are dropped until the ring is empty.
TEST(TransmitterRing, DropRule) {
  Rig rig;
  rig.tx->SetVideoEncoding(1, 2, 30);
  rig.tx->SetStreaming(true);
  const int64_t base = 1000000;
  for (int i = 0; i < OvDisplayTransmitter::kRingSlots; ++i) rig.Feed(i, base + i);
  EXPECT_EQ(rig.tx->QueuedEntries(), 200u);
  for (int i = 0; i < 5; ++i) rig.Feed(1000 + i, base + 300);
  auto counters = rig.tx->GetCounters();
  EXPECT_EQ(counters.picturesDropped, 5u);
  EXPECT_EQ(counters.picturesQueued, 200u);
  EXPECT_EQ(rig.x264.encodes.load(), 200) << "a dropped picture costs no encoder time";

  // The send thread's stamp of the last picture it took is the first one's.
  struct Step {
    const char* what;
    bool emptyFirst;
    int64_t stamp;
    uint64_t wantQueued;
  } steps[] = {
      {"at an empty ring the next picture is taken", true, base + 400, 1},
      {"0.3 s ahead of the last sent with one waiting: dropped", false, base + 300001, 1},
      {"dropping goes on even for a picture within the limit", false, base + 500, 1},
      {"empty again: taken though 0.3 s ahead", true, base + 300002, 1},
      {"and the rule holds after it", false, base + 300003, 1},
  };
  for (const Step& s : steps) {
    if (s.emptyFirst) rig.tx->ClearQueue();
    rig.Feed(1, s.stamp);
    EXPECT_EQ(rig.tx->QueuedEntries(), s.wantQueued) << s.what;
  }
  EXPECT_EQ(rig.tx->GetCounters().picturesDropped, 8u);

  // Nothing is taken while no stream runs.
  rig.tx->SetStreaming(false);
  rig.tx->ClearQueue();
  rig.Feed(1, base);
  std::vector<uint8_t> sound(100);
  rig.tx->QueueAudio(sound.data(), 100, base, 0);
  EXPECT_EQ(rig.tx->QueuedEntries(), 0u);
}

// Units that do not fit a 4 MiB slot are dropped with an error line; a
// picture shorter than its own size never reaches the encoder.
TEST(TransmitterRing, OversizeUnits) {
  testsupport::LogCapture log;
  Rig rig;
  rig.tx->SetVideoEncoding(1, 2, 30);
  rig.tx->SetStreaming(true);
  rig.x264.result = static_cast<int32_t>(OvDisplayTransmitter::kSlotBytes + 1);
  rig.Feed(1, 1000);
  EXPECT_EQ(rig.tx->QueuedEntries(), 0u);
  EXPECT_TRUE(log.Contains("Encoded picture of 4194305 bytes does not fit a slot"));

  std::vector<uint8_t> sound(OvDisplayTransmitter::kSlotBytes + 1);
  rig.tx->QueueAudio(sound.data(), static_cast<int>(sound.size()), 1000, 0);
  EXPECT_EQ(rig.tx->QueuedEntries(), 0u);
  EXPECT_EQ(rig.tx->GetCounters().oversize, 2u);

  rig.x264.result = 64;
  const int encodes = rig.x264.encodes.load();
  auto picture = Picture(2);
  rig.tx->SetVideoBuffer(picture.data(), 16, kWidth, kHeight, 7, 1000);
  EXPECT_EQ(rig.x264.encodes.load(), encodes);
  rig.tx->QueueAudio(sound.data(), 4096, 1000, 1);
  rig.Feed(3, 1001);
  EXPECT_EQ(rig.tx->QueuedEntries(), 2u);
}

// A slot that held a large unit gives its pages back once it holds a small
// one, so the ring's memory follows what is queued, not the largest unit
// ever seen; what the small unit wrote stays.
TEST(TransmitterRing, SlotsGiveBackPagesPastTheirUnit) {
  constexpr size_t kPage = 4096;
  RingMemory memory;
  ASSERT_TRUE(memory.Reserve(OvDisplayTransmitter::kSlotBytes));
  FrameSlot slot;
  slot.buffer = memory.data();
  const auto residentPages = [&] {
    std::vector<unsigned char> pages(OvDisplayTransmitter::kSlotBytes / kPage);
    EXPECT_EQ(mincore(slot.buffer, OvDisplayTransmitter::kSlotBytes, pages.data()), 0);
    size_t n = 0;
    for (unsigned char p : pages) n += p & 1;
    return n;
  };
  std::memset(slot.buffer, 0x5a, 1 << 20);
  RingMemory::KeepResident(slot, 1 << 20);
  EXPECT_EQ(residentPages(), (1u << 20) / kPage);
  // Small changes keep the pages (no system call per picture).
  RingMemory::KeepResident(slot, (1 << 20) - 16 * 1024);
  EXPECT_EQ(residentPages(), (1u << 20) / kPage);

  std::memset(slot.buffer, 0x33, 5000);
  RingMemory::KeepResident(slot, 5000);
  EXPECT_EQ(residentPages(), 2u);
  EXPECT_EQ(slot.buffer[4999], 0x33);
  EXPECT_EQ(slot.buffer[5000], 0x5a);    // the rest of the kept page
  EXPECT_EQ(slot.buffer[2 * kPage], 0);  // given back: zero when read again
}

// Which encoder runs: hardware first, x264 when none can run, and the move
// to x264 after a hardware encoder fails to start or gives 31 empty results.
TEST(TransmitterEncoder, ChoiceAndSwitch) {
  struct Case {
    const char* what;
    bool qsvSupported;
    int32_t qsvInit;
    int32_t qsvResult;
    int pictures;
    int32_t wantType;
    std::vector<int> wantFamilies;
    uint64_t wantQueued;
  } cases[] = {
      {"hardware that works", true, 0, 64, 3, QSV, {1}, 3},
      {"30 empty results keep the hardware", true, 0, 0, 30, QSV, {1}, 0},
      {"the 31st moves to x264", true, 0, 0, 31, X264, {1, 2}, 0},
      {"x264 takes the next picture", true, 0, 0, 32, X264, {1, 2}, 1},
      {"a hardware start failure moves to x264 at once", true, 1, 64, 2, X264, {1, 2}, 1},
      {"no hardware: x264", false, 0, 64, 2, X264, {2}, 2},
  };
  for (const Case& c : cases) {
    testsupport::LogCapture log;
    Rig rig(0, c.qsvSupported);
    rig.qsv.initResult = c.qsvInit;
    rig.qsv.result = c.qsvResult;
    rig.tx->SetVideoEncoding(1, 1, 30);
    rig.tx->SetStreaming(true);
    for (int i = 0; i < c.pictures; ++i) rig.Feed(i, 1000 + i);
    EXPECT_EQ(rig.tx->ActiveEncoder()->GetEncoderType(), c.wantType) << c.what;
    EXPECT_EQ(rig.Families(), c.wantFamilies) << c.what;
    EXPECT_EQ(rig.tx->QueuedEntries(), c.wantQueued) << c.what;
    EXPECT_EQ(log.Contains("Encoder switch to FFMPEG"), c.qsvResult == 0 && c.pictures > 30) << c.what;
  }
}

// The size and settings the encoder is initialised with.
TEST(TransmitterEncoder, InitialisationSize) {
  struct Case {
    const char* what;
    int type;  // 1 hardware, 2 x264
    int targetWidth, targetHeight;
    bool half, fit;
    int width, height;
    int wantWidth, wantHeight;
  } cases[] = {
      {"half of a split screen", 1, 1920, 1080, true, false, 1920, 1080, 960, 540},
      {"fitted to the receiver", 2, 1280, 720, false, true, 1920, 1200, 1152, 720},
      {"already fits", 2, 1280, 720, false, true, 1280, 720, 1280, 720},
      {"hardware rounds the width to 16", 1, 1920, 1080, false, true, 1366, 768, 1376, 768},
      {"x264 keeps the width", 2, 1920, 1080, false, true, 1366, 768, 1366, 768},
      {"a half-size fit to an odd width is made even", 2, 1366, 768, true, true, 1366, 768, 682, 384},
      {"no receiver size yet: the picture's own", 2, 0, 0, false, true, 1920, 1080, 1920, 1080},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.tx->UpdateSettings(
        [&c](OvDisplayTransmitter::EncoderSettings& s) {
          s.targetWidth = c.targetWidth;
          s.targetHeight = c.targetHeight;
          s.halfSize = c.half;
          s.fitToTarget = c.fit;
        },
        false);
    rig.tx->SetVideoEncoding(1, c.type, 30);
    rig.tx->SetStreaming(true);
    rig.Feed(1, 1000, c.width, c.height);
    FakeH264Encoder& encoder = c.type == 1 ? rig.qsv : rig.x264;
    EXPECT_EQ(encoder.askedWidth, c.wantWidth) << c.what;
    EXPECT_EQ(encoder.askedHeight, c.wantHeight) << c.what;
  }

  // Quantisers, quality and rate; a changed setting initialises again.
  Rig rig;
  rig.tx->SetVideoEncoding(1, 2, 30);
  rig.tx->SetStreaming(true);
  rig.Feed(1, 1000);
  EXPECT_EQ(rig.x264.minQp, 23);
  EXPECT_EQ(rig.x264.maxQp, 38);
  EXPECT_EQ(rig.x264.lowBitrate_, 0);
  EXPECT_EQ(rig.x264.fps_, 30);
  rig.Feed(2, 1001);
  EXPECT_EQ(rig.x264.inits.load(), 1);
  rig.tx->UpdateSettings(
      [](OvDisplayTransmitter::EncoderSettings& s) {
        s.lowQp = true;
        s.qualityMode = 0;
      },
      true);
  rig.Feed(3, 1002);
  EXPECT_EQ(rig.x264.inits.load(), 2);
  EXPECT_EQ(rig.x264.minQp, 18);
  EXPECT_EQ(rig.x264.maxQp, 28);
  EXPECT_EQ(rig.x264.lowBitrate_, 1);
}

// At the 16-bit wrap of the ring counters, 200 queued entries still come out
// whole and in order.
TEST_F(TransmitterLink, RingWrapsPast65536) {
  rig_ = std::make_unique<Rig>(65536 - 100);
  rig_->tx->SetVideoEncoding(1, 2, 30);
  rig_->tx->SetStreaming(true);
  for (uint64_t i = 0; i < 200; ++i) rig_->Feed(i, 1000);
  ASSERT_EQ(rig_->tx->QueuedEntries(), 200u);
  rig_->tx->Start(socket_.get());
  for (uint64_t i = 0; i < 200; ++i) {
    Received r = NextFrame();
    ASSERT_EQ(r.data.size(), 64u) << "entry " << i;
    EXPECT_EQ(platform::LoadLE64(r.data.data()), i) << "entries out of order or overwritten";
  }
  EXPECT_EQ(rig_->tx->QueuedEntries(), 0u);
}

// New parameter sets go out first; sound older than 0.2 s is skipped up to the
// next picture, or up to the newest entry when no picture follows.
TEST_F(TransmitterLink, ParameterSetsFirstAndStaleSoundSkipped) {
  rig_->x264.parameterSets = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68};
  rig_->tx->SetVideoEncoding(1, 2, 30);
  rig_->tx->SetStreaming(true);
  const int64_t now = platform::MonotonicMicros();
  auto sound = [&](uint8_t mark, int64_t stamp) {
    std::vector<uint8_t> block(32, mark);
    rig_->tx->QueueAudio(block.data(), 32, stamp, 0);
  };
  sound(1, now - 500000);
  sound(2, now - 400000);
  rig_->Feed(77, now);
  sound(3, now + 60000000);  // never stale in this test
  sound(4, now - 500000);
  sound(5, now - 400000);
  rig_->tx->Start(socket_.get());

  Received sps = NextFrame();
  EXPECT_EQ(sps.head.tag, 2u);
  EXPECT_EQ(sps.head.p1, 7u);
  EXPECT_EQ(sps.data, rig_->x264.parameterSets);
  EXPECT_EQ(sps.head.p2, static_cast<uint32_t>(kWidth));
  Received picture = NextFrame();
  EXPECT_EQ(picture.head.p1, 7u);
  EXPECT_EQ(platform::LoadLE64(picture.data.data()), 77u);
  EXPECT_EQ(picture.head.p4, 64u);
  Received fresh = NextFrame();
  EXPECT_EQ(fresh.head.p1, 5u);
  EXPECT_EQ(fresh.data, std::vector<uint8_t>(32, 3));
  Received newest = NextFrame();
  EXPECT_EQ(newest.data, std::vector<uint8_t>(32, 5)) << "the newest stale block is the one sent";
  EXPECT_EQ(receiver_.CountNow("RECORD "), 0u);
}

// An exception in a send turn is logged and the stream goes on.
TEST_F(TransmitterLink, ExceptionDoesNotEndTheThread) {
  testsupport::LogCapture log;
  std::atomic<int> sent{0};
  rig_->tx->SetPictureSentHook([&](int64_t, int64_t) {
    if (++sent == 1) throw std::runtime_error("hook failed");
  });
  rig_->tx->Start(socket_.get());
  rig_->tx->SetVideoEncoding(1, 2, 30);
  rig_->tx->SetStreaming(true);
  rig_->Feed(1, platform::MonotonicMicros());
  EXPECT_EQ(platform::LoadLE64(NextFrame().data.data()), 1u);
  ASSERT_TRUE(testsupport::WaitFor([&] { return sent.load() >= 1; }));
  rig_->Feed(2, platform::MonotonicMicros());
  EXPECT_EQ(platform::LoadLE64(NextFrame().data.data()), 2u);
  EXPECT_TRUE(log.Contains("OvTransmitter send thread exception: hook failed"));
  ASSERT_TRUE(testsupport::WaitFor([&] { return sent.load() >= 2; }));
  EXPECT_EQ(rig_->tx->GetCounters().picturesSent, 2u);
}

// The idle picture: the built-in one when no file can be read, else the
// file's bytes with its size; a path that cannot be read keeps the last one.
TEST_F(TransmitterLink, IdlePicture) {
  testsupport::TempDir dir;
  rig_->tx->SetIdleImagePath(Utf8ToWide(dir.File("missing.jpg")));
  rig_->tx->Start(socket_.get());
  rig_->tx->RequestIdlePicture();
  Received plain = NextFrame();
  EXPECT_EQ(plain.head.tag, 2u);
  EXPECT_EQ(plain.head.flags, 0x1000);
  EXPECT_EQ(plain.head.p1, 1u);
  EXPECT_EQ(plain.head.p4, plain.data.size());
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colours = 0;
  ASSERT_EQ(tjDecompressHeader3(decoder, plain.data.data(), plain.data.size(), &width, &height, &subsampling, &colours),
            0);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  EXPECT_EQ(tjDecompress2(decoder, plain.data.data(), plain.data.size(), pixels.data(), width, 0, height, TJPF_RGB, 0),
            0)
      << tjGetErrorStr2(decoder);
  tjDestroy(decoder);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  EXPECT_EQ(plain.head.p2, 1280u);
  EXPECT_EQ(plain.head.p3, 720u);

  // A picture file of our own.
  const std::string file = testsupport::SolidJpeg(640, 360, 0x7f);
  ASSERT_FALSE(file.empty());
  testsupport::WriteFile(dir.File("idle.jpg"), file);
  rig_->tx->SetIdleImagePath(Utf8ToWide(dir.File("idle.jpg")));
  rig_->tx->SetIdleImagePath(Utf8ToWide(dir.File("missing.jpg")));
  rig_->tx->RequestIdlePicture();
  Received own = NextFrame();
  EXPECT_EQ(std::string(own.data.begin(), own.data.end()), file);
  EXPECT_EQ(own.head.p2, 640u);
  EXPECT_EQ(own.head.p3, 360u);
  EXPECT_EQ(own.head.p4, file.size());

  // While a stream runs the request waits: the stream's picture goes first.
  rig_->tx->SetVideoEncoding(1, 2, 30);
  rig_->tx->SetStreaming(true);
  rig_->tx->RequestIdlePicture();
  rig_->Feed(1, platform::MonotonicMicros());
  EXPECT_EQ(platform::LoadLE64(NextFrame().data.data()), 1u);
  rig_->tx->SetStreaming(false);
  EXPECT_EQ(NextFrame().head.p1, 1u);
}
