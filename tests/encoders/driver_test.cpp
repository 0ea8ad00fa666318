/*
 * Drives H264EncoderDriver with scripted FakeEncoder objects to pin down how it picks, prepares
 * and replaces encoders. Each test gives the constructor a software (X264) fallback and may hand a
 * hardware fake to Use. It then calls Prepare, which finalises and initialises the active encoder
 * as needed and returns true only when an initialisation succeeded on that call, and Encode. The
 * fakes record every initialisation argument, finalise and encode, and an optional SwitchListener
 * records each encoder the driver falls back to, so the exact call sequence and arguments can be
 * checked.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "encoders/H264EncoderDriver.h"
#include "test_support.h"

namespace {

// An encoder whose answers the test scripts; it records every call.
class FakeEncoder : public IH264VideoEncoder {
 public:
  // supported is what IsSupport answers, which Choose consults when picking an encoder.
  explicit FakeEncoder(int32_t type, bool supported = true) : type_(type), supported_(supported) {}

  struct Init {
    int32_t width, height, lowBitrate, reserved, fps, minQP, maxQP;
  };
  std::vector<Init> inits;
  std::deque<int32_t> initResults;  // front used per call; 0 once empty
  // By default every frame yields 100 bytes, a non-empty result.
  std::function<int32_t(bool* keyFrame)> encode = [](bool*) { return 100; };
  int finalizes = 0;
  int encodes = 0;
  std::vector<uint8_t> sets;  // handed over as extra data at each good initialisation

  int32_t InitEncodeH264(int32_t w, int32_t h, int32_t low, int32_t reserved, int32_t fps, int32_t minQP,
                         int32_t maxQP) override {
    // Failing calls are recorded too, so inits.size() counts attempts, not successes.
    inits.push_back({w, h, low, reserved, fps, minQP, maxQP});
    int32_t result = 0;
    if (!initResults.empty()) {
      result = initResults.front();
      initResults.pop_front();
    }
    // Only a zero result counts as success: it stores the size, marks the encoder initialised and
    // copies the scripted parameter sets into the inherited extraData.
    if (result == 0) {
      width_ = w;
      height_ = h;
      initialized_ = true;
      extraData = sets;
    }
    return result;
  }
  int32_t FinalizeH264() override {
    ++finalizes;
    // Width and height keep their last values; only the initialised flag drops.
    initialized_ = false;
    return 0;
  }
  int32_t EncodeH264(bool* keyFrame, const uint8_t*, uint8_t*, int32_t, int32_t) override {
    ++encodes;
    return encode(keyFrame);
  }
  int32_t GetWidth() override { return width_; }
  int32_t GetHeight() override { return height_; }
  bool IsInitialized() override { return initialized_; }
  bool IsSupport() override { return supported_; }
  int32_t GetEncoderType() override { return type_; }
  const std::vector<uint8_t>& Extra() const { return extraData; }

 private:
  int32_t type_;
  bool supported_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool initialized_ = false;
};

struct Switches {
  std::vector<IH264VideoEncoder*> to;
  // The listener captures this, so the Switches object must outlive any driver holding it.
  H264EncoderDriver::SwitchListener Listener() {
    return [this](IH264VideoEncoder* now) { to.push_back(now); };
  }
};

// The fake never reads or writes the frame buffers, so 16 bytes suffice.
uint8_t g_frame[16];
uint8_t g_out[16];

}  // namespace

TEST(H264EncoderDriver, InitialisationArgumentsPerEncoderAndSettings) {
  struct Case {
    int32_t type;
    int32_t width;
    H264StreamSettings settings;
    int32_t expectWidth, expectLow, expectMin, expectMax;
  } cases[] = {
      {QSV, 1366, {true, false, 30}, 1376, 1, 23, 38},
      {MF, 1366, {false, true, 25}, 1376, 0, 18, 28},
      {AMF, 1920, {true, true, 60}, 1920, 1, 18, 28},
      {X264, 1366, {false, false, 30}, 1366, 0, 23, 38},
  };
  // QSV and MF get the width rounded up to a multiple of 16 (1366 → 86 × 16 = 1376); AMF's 1920 is
  // one already, and X264 gets 1366 unchanged. The first settings flag becomes lowBitrate, and the
  // second narrows the quantiser range from 23–38 to 18–28. The height 768 (already a multiple of
  // 16), the frame rate and a zero reserved argument pass straight through.
  for (const auto& c : cases) {
    FakeEncoder software(X264);
    FakeEncoder encoder(c.type);
    // Fresh fakes and driver per row, so every record starts empty.
    H264EncoderDriver driver(&software);
    driver.Use(&encoder);
    EXPECT_TRUE(driver.Prepare(c.width, 768, c.settings, nullptr));
    ASSERT_EQ(encoder.inits.size(), 1u) << "type " << c.type;
    const auto& init = encoder.inits[0];
    EXPECT_EQ(init.width, c.expectWidth) << "type " << c.type;
    EXPECT_EQ(init.height, 768);
    EXPECT_EQ(init.lowBitrate, c.expectLow);
    EXPECT_EQ(init.reserved, 0);
    EXPECT_EQ(init.fps, c.settings.framesPerSecond);
    EXPECT_EQ(init.minQP, c.expectMin);
    EXPECT_EQ(init.maxQP, c.expectMax);
  }
}

// The encoder is finalised on the first frame after every choice and every
// re-initialisation request, and initialised only while it is not.
TEST(H264EncoderDriver, FinalisesOnChoiceAndReinitRequestOnly) {
  FakeEncoder software(X264);
  FakeEncoder hardware(QSV);
  H264EncoderDriver driver(&software);
  driver.Use(&hardware);
  H264StreamSettings settings;
  EXPECT_TRUE(driver.Prepare(1280, 720, settings, nullptr));
  // Nothing changed, so these calls neither finalise nor initialise and return false.
  EXPECT_FALSE(driver.Prepare(1280, 720, settings, nullptr));
  EXPECT_FALSE(driver.Prepare(1280, 720, settings, nullptr));
  EXPECT_EQ(hardware.finalizes, 1);
  EXPECT_EQ(hardware.inits.size(), 1u);

  // The next Prepare finalises and initialises again, picking up the new size.
  driver.RequestReinit();
  EXPECT_TRUE(driver.Prepare(1920, 1080, settings, nullptr));
  EXPECT_EQ(hardware.finalizes, 2);
  EXPECT_EQ(hardware.inits.back().width, 1920);

  // Stop leaves the encoder finalised, so the next Prepare initialises it once more, the third
  // attempt.
  driver.Stop();
  EXPECT_FALSE(hardware.IsInitialized());
  EXPECT_TRUE(driver.Prepare(1280, 720, settings, nullptr));
  EXPECT_EQ(hardware.inits.size(), 3u);
  // The software fallback is never touched while the hardware encoder works.
  EXPECT_EQ(software.inits.size(), 0u);
}

TEST(H264EncoderDriver, ParameterSetsAreTakenOnceAndCleared) {
  FakeEncoder software(X264);
  FakeEncoder hardware(AMF);
  hardware.sets = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68};
  H264EncoderDriver driver(&software);
  driver.Use(&hardware);
  H264ParameterSets sets;
  // Default settings; the parameter sets come out together with the size they were made for.
  ASSERT_TRUE(driver.Prepare(1280, 720, {}, &sets));
  EXPECT_EQ(sets.bytes, hardware.sets);
  EXPECT_EQ(sets.width, 1280);
  EXPECT_EQ(sets.height, 720);
  // The driver takes the bytes out of the encoder, so they are handed on only once.
  EXPECT_TRUE(hardware.Extra().empty()) << "extra data not cleared";

  std::vector<uint8_t> copy{1, 2, 3};
  // GetExtraData on the emptied encoder gives nothing, whatever the vector passed in held.
  EXPECT_TRUE(hardware.GetExtraData(copy).empty());

  // The software encoder sends its parameter sets in the stream: nothing out of band.
  driver.Use(&software);
  H264ParameterSets none;
  ASSERT_TRUE(driver.Prepare(1280, 720, {}, &none));
  EXPECT_TRUE(none.bytes.empty());
}

TEST(H264EncoderDriver, SoftwareRefusingTheSizeRetriesAt720p) {
  FakeEncoder software(X264);
  // The first attempt is refused with 2; the driver retries at 1280×720 within the same Prepare,
  // and the emptied queue gives 0.
  software.initResults = {2};
  H264EncoderDriver driver(&software);
  testsupport::LogCapture log;
  EXPECT_TRUE(driver.Prepare(3840, 2160, {}, nullptr));
  ASSERT_EQ(software.inits.size(), 2u);
  EXPECT_EQ(software.inits[1].width, 1280);
  EXPECT_EQ(software.inits[1].height, 720);
  EXPECT_TRUE(log.Contains("H264 encoder not support resolution: 3840x2160\r\nReplace with 1280x720"));
  EXPECT_TRUE(log.Contains("H264 init with: 1280x720"));

  // Refused again, or another failure: no frame this time, the next one tries again.
  FakeEncoder again(X264);
  // The first Prepare spends 2 and then 1 on a failing retry and returns false; the second Prepare
  // makes one attempt, which gets 1: two calls, three attempts.
  again.initResults = {2, 1, 1};
  H264EncoderDriver second(&again);
  EXPECT_FALSE(second.Prepare(3840, 2160, {}, nullptr));
  EXPECT_FALSE(second.Prepare(3840, 2160, {}, nullptr));
  EXPECT_EQ(again.inits.size(), 3u);
}

TEST(H264EncoderDriver, HardwareThatCannotStartGivesWayToSoftware) {
  FakeEncoder software(X264);
  FakeEncoder hardware(QSV);
  // A result of 1 from the hardware makes the driver switch to software within the same Prepare
  // and tell the listener, but that call still returns false.
  hardware.initResults = {1};
  Switches switches;
  H264EncoderDriver driver(&software, switches.Listener());
  driver.Use(&hardware);
  EXPECT_FALSE(driver.Prepare(1366, 768, {}, nullptr));
  EXPECT_EQ(driver.Active(), &software);
  ASSERT_EQ(switches.to.size(), 1u);
  EXPECT_EQ(switches.to[0], &software);
  // 2 is the family EncoderFamilyOf gives X264, as the table in the last test checks.
  EXPECT_EQ(EncoderFamilyOf(switches.to[0]->GetEncoderType()), 2);

  // The software encoder is initialised on the next Prepare.
  EXPECT_TRUE(driver.Prepare(1366, 768, {}, nullptr));
  ASSERT_EQ(software.inits.size(), 1u);
  EXPECT_EQ(software.inits[0].width, 1366) << "the software encoder gets the width unrounded";
}

// More than 30 empty results in a row from a hardware encoder move the stream
// to the software encoder; output in between starts the count again.
TEST(H264EncoderDriver, SwitchesOnThe31stEmptyResult) {
  struct Case {
    const char* name;
    int32_t type;
    std::vector<int32_t> results;
    bool switches;
  } cases[] = {
      {"30 empty", QSV, std::vector<int32_t>(30, 0), false},
      {"31 empty", QSV, std::vector<int32_t>(31, 0), true},
      {"31 failed", MF, std::vector<int32_t>(31, -1), true},
      {"software never", X264, std::vector<int32_t>(100, 0), false},
  };
  // 29 empty results, one 500-byte result, then 30 empty: 60 frames, never more than 30 empty in a
  // row.
  std::vector<int32_t> interrupted(29, 0);
  interrupted.push_back(500);
  interrupted.insert(interrupted.end(), 30, 0);
  for (const auto& c : cases) {
    FakeEncoder software(X264);
    FakeEncoder encoder(c.type);
    size_t next = 0;
    encoder.encode = [&](bool*) { return c.results[next++]; };
    Switches switches;
    H264EncoderDriver driver(&software, switches.Listener());
    driver.Use(&encoder);
    testsupport::LogCapture log;
    for (size_t i = 0; i < c.results.size(); ++i) {
      // A Prepare before every hardware frame keeps the active encoder initialised; the X264 row
      // skips it because the fake's scripted result does not depend on initialisation.
      if (c.type != X264) driver.Prepare(1280, 720, {}, nullptr);
      bool key = false;
      driver.Encode(g_frame, g_out, 1280, 720, &key);
    }
    EXPECT_EQ(!switches.to.empty(), c.switches) << c.name;
    EXPECT_EQ(log.Contains("Encoder switch to FFMPEG"), c.switches) << c.name;
    if (c.switches) {
      EXPECT_EQ(driver.Active(), &software) << c.name;
      // The hardware encoder must be finalised before the driver moves to software.
      EXPECT_FALSE(encoder.IsInitialized()) << c.name << ": not finalised before the switch";
    }
  }

  FakeEncoder software(X264);
  FakeEncoder hardware(AMF);
  size_t next = 0;
  hardware.encode = [&](bool*) { return interrupted[next++]; };
  Switches switches;
  H264EncoderDriver driver(&software, switches.Listener());
  driver.Use(&hardware);
  driver.Prepare(1280, 720, {}, nullptr);
  // A null key-frame pointer must be accepted by Encode.
  for (size_t i = 0; i < interrupted.size(); ++i) driver.Encode(g_frame, g_out, 1280, 720, nullptr);
  EXPECT_TRUE(switches.to.empty()) << "output after 29 empty results must restart the count";
  // The count restarted at the 500-byte result, so the 30 empty results after it are all it holds.
  EXPECT_EQ(driver.EmptyResults(), 30);
}

TEST(H264EncoderDriver, KeyFrameFlagIsClearedAndThenTheEncoders) {
  FakeEncoder software(X264);
  FakeEncoder hardware(QSV);
  int n = 0;
  bool seenOnEntry = true;
  // Records the flag as the encoder receives it, then reports a key frame on frames 0 and 2 only.
  hardware.encode = [&](bool* key) {
    seenOnEntry = *key;
    *key = (n++ % 2) == 0;
    return 10;
  };
  H264EncoderDriver driver(&software);
  driver.Use(&hardware);
  driver.Prepare(1280, 720, {}, nullptr);
  for (int i = 0; i < 4; ++i) {
    // The flag starts true on every frame, so only the driver can have cleared it before the call.
    bool key = true;
    EXPECT_EQ(driver.Encode(g_frame, g_out, 1280, 720, &key), 10);
    EXPECT_FALSE(seenOnEntry) << "frame " << i << ": flag not cleared before the call";
    EXPECT_EQ(key, i % 2 == 0) << "frame " << i;
  }
}

TEST(H264EncoderDriver, ChoiceFallsToSoftwareWhenNothingElseRuns) {
  FakeEncoder software(X264);
  FakeEncoder qsv(QSV, false);
  FakeEncoder amf(AMF, true);
  FakeEncoder mf(MF, true);
  // Choose takes the first supported encoder in list order, skipping the unsupported qsv; with
  // none supported or an empty list it returns the software encoder.
  EXPECT_EQ(H264EncoderDriver::Choose({&qsv, &amf}, &software), &amf);
  EXPECT_EQ(H264EncoderDriver::Choose({&qsv}, &software), &software);
  EXPECT_EQ(H264EncoderDriver::Choose({}, &software), &software);
  EXPECT_EQ(H264EncoderDriver::Choose({&mf}, &software), &mf);

  const int32_t families[][2] = {{AMF, 1}, {QSV, 1}, {X264, 2}, {MF, 0}};
  for (const auto& f : families) EXPECT_EQ(EncoderFamilyOf(f[0]), f[1]) << "type " << f[0];
  // FakeEncoder overrides neither method, so these check the interface's own answers.
  EXPECT_EQ(amf.AdaptToFrameRate(8, 30), 0);
  EXPECT_EQ(amf.GetAdaptLevel(), 0);
}
