// The AAC-ELD encoder: how it queues PCM into 480-sample frames, and that
// its access units decode back to the tone with fdk-aac's own decoder.
#include <fdk-aac/aacdecoder_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "capture/AACEncoder.h"

namespace {

constexpr int kFrameBytes = 1920;  // 480 stereo 16-bit samples

TEST(AACEncoder, QueuesPcmIntoWholeFrames) {
  AACEncoder encoder;
  ASSERT_EQ(encoder.Init(), 0);
  std::vector<uint8_t> pcm(8000, 0);
  uint8_t out[AACEncoder::kMaxAccessUnit];
  struct Step {
    int length;
    bool more;
    bool encoded;
    size_t queued;
  };
  // From an empty queue, in order.
  const Step steps[] = {
      {0, false, false, 0},        // nothing queued: nothing to do
      {1919, false, false, 1919},  // one byte short of a frame
      {1, false, true, 0},         // that byte completes it
      {4000, true, true, 2080},    // one frame encoded, another whole one waits
      {0, false, true, 160},       // the caller's second call takes it
  };
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    int outLength = -1;
    const bool more = encoder.AACEncodeFrame(pcm.data(), steps[i].length, out, &outLength);
    EXPECT_EQ(more, steps[i].more) << "step " << i;
    EXPECT_EQ(outLength != -1, steps[i].encoded) << "step " << i << ": out length " << outLength;
    EXPECT_EQ(encoder.QueuedBytes(), steps[i].queued) << "step " << i;
  }
}

TEST(AACEncoder, WithoutAWorkingEncoderPcmIsDropped) {
  AACEncoder encoder;  // never initialised, as after a failed Init
  std::vector<uint8_t> pcm(kFrameBytes * 4, 0);
  uint8_t out[AACEncoder::kMaxAccessUnit];
  for (int i = 0; i < 100; ++i) {
    int outLength = -1;
    EXPECT_FALSE(encoder.AACEncodeFrame(pcm.data(), static_cast<int>(pcm.size()), out, &outLength));
    EXPECT_EQ(outLength, -1);
  }
  EXPECT_EQ(encoder.QueuedBytes(), 0u);
}

// The AudioSpecificConfig of the stream, written from the MPEG-4 audio
// syntax: AOT 39 through the escape, 44.1 kHz, two channels, then the ELD
// config: 480-sample frames, no resilience flags, no LD-SBR, no extensions,
// and epConfig 0.
std::vector<uint8_t> EldConfig() {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t value, int count) {
    acc = (acc << count) | value;
    bits += count;
    while (bits >= 8) {
      bytes.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
  };
  put(31, 5);  // audioObjectType escape
  put(39 - 32, 6);
  put(4, 4);  // 44,100 Hz
  put(2, 4);  // two channels
  put(1, 1);  // frameLengthFlag: 480
  put(0, 3);  // section, scale factor and spectral data resilience
  put(0, 1);  // ldSbrPresentFlag
  put(0, 4);  // ELDEXT_TERM
  put(0, 2);  // epConfig
  if (bits > 0) put(0, 8 - bits);
  return bytes;
}

TEST(AACEncoder, AccessUnitsDecodeBackToTheTone) {
  AACEncoder encoder;
  ASSERT_EQ(encoder.Init(), 0);
  const int frames = 44100 * 2;
  std::vector<int16_t> tone(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i)
    tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 1000.0 * i / 44100)));

  // Batches of 441 frames, as capture hands them on; every unit on its own.
  std::vector<std::vector<uint8_t>> units;
  uint8_t out[AACEncoder::kMaxAccessUnit];
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(tone.data());
  for (size_t offset = 0; offset < tone.size() * 2; offset += 1764) {
    const uint8_t* input = bytes + offset;
    int length = static_cast<int>(std::min<size_t>(1764, tone.size() * 2 - offset));
    bool more = true;
    while (more) {
      int outLength = 0;
      more = encoder.AACEncodeFrame(input, length, out, &outLength);
      if (outLength > 0) units.emplace_back(out, out + outLength);
      input = nullptr;
      length = 0;
    }
  }
  ASSERT_GT(units.size(), 150u);
  size_t total = 0;
  for (const auto& u : units) {
    EXPECT_LE(u.size(), 512u);
    total += u.size();
  }
  // 144,000 bit/s in 480-sample frames at 44,100 Hz: about 196 bytes a unit.
  EXPECT_NEAR(static_cast<double>(total) / units.size(), 144000.0 / 8 * 480 / 44100, 25.0);

  std::vector<uint8_t> config = EldConfig();
  EXPECT_EQ(config, encoder.AudioSpecificConfig()) << "the encoder describes its stream otherwise";
  HANDLE_AACDECODER decoder = aacDecoder_Open(TT_MP4_RAW, 1);
  ASSERT_NE(decoder, nullptr);
  UCHAR* conf[] = {config.data()};
  UINT confLength[] = {static_cast<UINT>(config.size())};
  ASSERT_EQ(aacDecoder_ConfigRaw(decoder, conf, confLength), AAC_DEC_OK);
  std::vector<int16_t> decoded;
  std::vector<INT_PCM> frame(4096);
  for (auto& u : units) {
    UCHAR* in[] = {u.data()};
    UINT size[] = {static_cast<UINT>(u.size())};
    UINT valid = size[0];
    ASSERT_EQ(aacDecoder_Fill(decoder, in, size, &valid), AAC_DEC_OK);
    ASSERT_EQ(aacDecoder_DecodeFrame(decoder, frame.data(), static_cast<INT>(frame.size()), 0), AAC_DEC_OK);
    const CStreamInfo* info = aacDecoder_GetStreamInfo(decoder);
    ASSERT_EQ(info->numChannels, 2);
    ASSERT_EQ(info->sampleRate, 44100);
    ASSERT_EQ(info->frameSize, 480);
    for (int i = 0; i < info->frameSize; ++i) decoded.push_back(frame[2 * i]);  // left
  }
  aacDecoder_Close(decoder);

  // Align on the codec's delay, then compare a stretch past the start-up.
  std::vector<double> reference(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) reference[i] = tone[2 * i];
  const size_t start = 4410, length = 44100;
  ASSERT_GT(decoded.size(), start + length + 2048);
  double bestSnr = -1e9;
  int bestLag = 0;
  for (int lag = 0; lag < 2048; ++lag) {
    double signal = 0, noise = 0;
    for (size_t i = start; i < start + length; ++i) {
      const double d = decoded[i + lag] - reference[i];
      signal += reference[i] * reference[i];
      noise += d * d;
    }
    const double snr = 10 * std::log10(signal / std::max(noise, 1e-9));
    if (snr > bestSnr) {
      bestSnr = snr;
      bestLag = lag;
    }
  }
  EXPECT_GE(bestSnr, 20.0) << "at a delay of " << bestLag << " samples";
}

}  // namespace
