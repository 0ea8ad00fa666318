#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/media_transform.h"

using platform::ClassId;
using platform::CodecProperty;
using platform::CodecValue;
using platform::MediaStatus;

namespace {

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;

platform::MediaType H264Type(uint32_t width = kWidth, uint32_t height = kHeight) {
  platform::MediaType type;
  type.subtype = platform::MediaSubtype::H264;
  type.width = width;
  type.height = height;
  type.frameRateNumerator = 30;
  type.frameRateDenominator = 1;
  type.profile = 77;
  return type;
}

platform::MediaType Nv12Type(uint32_t width = kWidth, uint32_t height = kHeight) {
  platform::MediaType type = H264Type(width, height);
  type.subtype = platform::MediaSubtype::NV12;
  type.profile = 0;
  return type;
}

std::shared_ptr<platform::MediaSample> Frame(int index) {
  auto sample = std::make_shared<platform::MediaSample>();
  auto buffer = std::make_shared<platform::MediaBuffer>(kWidth * kHeight * 3 / 2);
  for (size_t i = 0; i < buffer->MaxLength(); ++i) buffer->Data()[i] = static_cast<uint8_t>((i / 7 + index * 3) & 0xff);
  buffer->SetCurrentLength(buffer->MaxLength());
  sample->buffers.push_back(buffer);
  sample->time = index * 333333;
  sample->duration = 333333;
  return sample;
}

std::shared_ptr<platform::MediaSample> OutputSample(size_t size) {
  auto sample = std::make_shared<platform::MediaSample>();
  sample->buffers.push_back(std::make_shared<platform::MediaBuffer>(size));
  return sample;
}

std::shared_ptr<platform::IMediaTransform> SoftwareTransform() {
  std::shared_ptr<platform::IMediaTransform> transform;
  EXPECT_EQ(platform::CreateTransform(platform::SoftwareH264TransformClassId(), &transform), MediaStatus::Ok);
  return transform;
}

// Opens a software transform with the settings, encodes one frame and returns
// the options line libx264 writes into its first picture.
std::string EncoderOptions(const std::vector<std::pair<CodecProperty, CodecValue>>& settings) {
  auto transform = SoftwareTransform();
  if (!transform) return "no transform";
  for (const auto& s : settings) {
    MediaStatus status = transform->CodecSettings()->SetValue(s.first, s.second);
    if (status != MediaStatus::Ok) return "setting refused";
  }
  if (transform->SetOutputType(0, H264Type()) != MediaStatus::Ok) return "output type refused";
  if (transform->SetInputType(0, Nv12Type()) != MediaStatus::Ok) return "input type refused";
  if (transform->ProcessMessage(platform::TransformMessage::BeginStreaming) != MediaStatus::Ok) return "not opened";
  // Without the low-latency tune the library looks ahead before its first picture.
  platform::OutputBuffer output{OutputSample(1 << 20)};
  MediaStatus status = MediaStatus::NeedMoreInput;
  for (int i = 0; i < 60 && status == MediaStatus::NeedMoreInput; ++i) {
    if (transform->ProcessInput(0, Frame(i)) != MediaStatus::Ok) return "input refused";
    status = transform->ProcessOutput(0, &output);
  }
  if (status != MediaStatus::Ok) return "no picture";
  const auto& buffer = *output.sample->buffers[0];
  std::string bytes(reinterpret_cast<const char*>(buffer.Data()), buffer.CurrentLength());
  size_t at = bytes.find("options: ");
  if (at == std::string::npos) return "no options in the picture";
  return bytes.substr(at, bytes.find('\0', at) - at) + " ";
}

}  // namespace

TEST(MediaTransform, ClassIdText) {
  const std::string text = "{6CA50344-051A-4DED-9779-A43305165E35}";
  auto id = ClassId::FromText(text);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->ToText(), text);
  EXPECT_EQ(*id, platform::SoftwareH264TransformClassId());
  auto lower = ClassId::FromText("{6ca50344-051a-4ded-9779-a43305165e35}");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->ToText(), text) << "written in upper case whatever it was read from";
  for (const char* bad : {"", "6CA50344-051A-4DED-9779-A43305165E35", "{6CA50344-051A-4DED-9779-A43305165E3}",
                          "{6CA50344+051A-4DED-9779-A43305165E35}", "{6CA50344-051A-4DED-9779-A43305165EXX}"}) {
    EXPECT_FALSE(ClassId::FromText(bad)) << bad;
  }
  EXPECT_NE(platform::VaapiH264TransformClassId(), platform::SoftwareH264TransformClassId());
}

// This machine has no VA-API device: the software transform alone, and
// registered transforms in front of it while they are registered.
TEST(MediaTransform, EnumerationListsRegisteredTransformsFirst) {
  auto builtIn = platform::EnumerateH264EncoderTransforms();
  ASSERT_FALSE(builtIn.empty());
  const auto& software = builtIn.back();
  ASSERT_TRUE(software->classId && software->flags);
  EXPECT_EQ(*software->classId, platform::SoftwareH264TransformClassId());
  EXPECT_EQ(*software->flags, platform::kTransformSync);
  for (const auto& a : builtIn) {
    if (a->flags && (*a->flags & platform::kTransformHardware)) {
      EXPECT_EQ(*a->classId, platform::VaapiH264TransformClassId()) << "only the VA-API transform is hardware";
    }
  }

  auto mine = std::make_shared<platform::TransformActivation>();
  mine->flags = platform::kTransformAsync | platform::kTransformHardware;
  mine->classId = ClassId::FromText("{00000001-0002-0003-0405-060708090A0B}");
  mine->create = [] { return std::shared_ptr<platform::IMediaTransform>(); };
  {
    platform::TransformRegistration registration(mine);
    auto listed = platform::EnumerateH264EncoderTransforms();
    ASSERT_EQ(listed.size(), builtIn.size() + 1);
    EXPECT_EQ(listed.front(), mine);
    std::shared_ptr<platform::IMediaTransform> made;
    EXPECT_EQ(platform::CreateTransform(*mine->classId, &made), MediaStatus::Fail) << "its factory made nothing";
  }
  EXPECT_EQ(platform::EnumerateH264EncoderTransforms().size(), builtIn.size());
  std::shared_ptr<platform::IMediaTransform> made;
  EXPECT_EQ(platform::CreateTransform(*mine->classId, &made), MediaStatus::ClassNotRegistered);
  EXPECT_FALSE(made);
}

// The codec settings reach libx264 as the options that mean the same; the
// library writes the options it runs with into its first picture.
TEST(MediaTransform, CodecSettingsBecomeTheEncodersOptions) {
  using N = CodecValue;
  struct Case {
    const char* name;
    std::vector<std::pair<CodecProperty, CodecValue>> settings;
    std::vector<std::string> expected;
  } cases[] = {
      {"quality",
       {{CodecProperty::RateControlMode, N::Number(3)}, {CodecProperty::Quality, N::Number(50)}},
       {" rc=crf ", " crf=25.5 "}},
      {"quality 98",
       {{CodecProperty::RateControlMode, N::Number(3)}, {CodecProperty::Quality, N::Number(98)}},
       {" rc=crf ", " crf=1.0 "}},
      {"constant bitrate",
       {{CodecProperty::RateControlMode, N::Number(0)}, {CodecProperty::MeanBitRate, N::Number(2000000)}},
       {" rc=cbr ", " bitrate=2000 ", " vbv_maxrate=2000 ", " vbv_bufsize=2000 "}},
      {"peak-constrained",
       {{CodecProperty::RateControlMode, N::Number(1)},
        {CodecProperty::MeanBitRate, N::Number(1000000)},
        {CodecProperty::MaxBitRate, N::Number(3000000)},
        {CodecProperty::BufferSize, N::Number(1500000)}},
       {" rc=abr ", " bitrate=1000 ", " vbv_maxrate=3000 ", " vbv_bufsize=1500 "}},
      {"unconstrained",
       {{CodecProperty::RateControlMode, N::Number(2)}, {CodecProperty::MeanBitRate, N::Number(1500000)}},
       {" rc=abr ", " bitrate=1500 "}},
      {"B-pictures",
       {{CodecProperty::LowLatency, N::Switch(false)}, {CodecProperty::BPictureCount, N::Number(2)}},
       {" bframes=2 "}},
      {"no B-pictures", {{CodecProperty::BPictureCount, N::Number(0)}}, {" bframes=0 ", " sliced_threads=0 "}},
      {"GOP", {{CodecProperty::GopSize, N::Number(60)}}, {" keyint=60 "}},
      {"quantiser bounds",
       {{CodecProperty::MinQP, N::Number(20)}, {CodecProperty::MaxQP, N::Number(40)}},
       {" qpmin=20 ", " qpmax=40 "}},
      {"CABAC", {{CodecProperty::CabacEnable, N::Switch(true)}}, {" cabac=1 "}},
      {"CAVLC", {{CodecProperty::CabacEnable, N::Switch(false)}}, {" cabac=0 "}},
  };
  for (const auto& c : cases) {
    const std::string options = EncoderOptions(c.settings);
    for (const auto& e : c.expected) {
      EXPECT_NE(options.find(e), std::string::npos) << c.name << ": no \"" << e << "\" in " << options;
    }
  }
}

TEST(MediaTransform, RefusedSettingsAndTypes) {
  auto transform = SoftwareTransform();
  ASSERT_TRUE(transform);
  platform::ICodecSettings* settings = transform->CodecSettings();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(transform->Events(), nullptr) << "a synchronous transform has no event queue";
  struct Case {
    CodecProperty property;
    CodecValue value;
  } refused[] = {
      {CodecProperty::RateControlMode, CodecValue::Number(4)}, {CodecProperty::Quality, CodecValue::Number(101)},
      {CodecProperty::MaxQP, CodecValue::Number(52)},          {CodecProperty::BPictureCount, CodecValue::Number(17)},
      {CodecProperty::LowLatency, CodecValue::Number(1)},      {CodecProperty::Quality, CodecValue::Switch(true)},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(settings->SetValue(c.property, c.value), MediaStatus::InvalidArgument) << static_cast<int>(c.property);
  }

  EXPECT_EQ(transform->SetInputType(0, Nv12Type()), MediaStatus::TypeNotSet) << "the output type comes first";
  EXPECT_EQ(transform->SetOutputType(0, H264Type(321, 240)), MediaStatus::InvalidMediaType) << "odd width";
  EXPECT_EQ(transform->SetOutputType(0, H264Type(320, 241)), MediaStatus::InvalidMediaType) << "odd height";
  platform::MediaType noRate = H264Type();
  noRate.frameRateNumerator = 0;
  EXPECT_EQ(transform->SetOutputType(0, noRate), MediaStatus::InvalidMediaType);
  EXPECT_EQ(transform->SetOutputType(0, Nv12Type()), MediaStatus::InvalidMediaType) << "NV12 does not come out";
  ASSERT_EQ(transform->SetOutputType(0, H264Type()), MediaStatus::Ok);
  EXPECT_EQ(transform->SetInputType(0, Nv12Type(640, 480)), MediaStatus::InvalidMediaType) << "another size";
  ASSERT_EQ(transform->SetInputType(0, Nv12Type()), MediaStatus::Ok);
  ASSERT_EQ(transform->ProcessMessage(platform::TransformMessage::BeginStreaming), MediaStatus::Ok);
  EXPECT_EQ(settings->SetValue(CodecProperty::Quality, CodecValue::Number(50)), MediaStatus::NotModifiable)
      << "the encoder is open";
  EXPECT_EQ(settings->SetValue(CodecProperty::ForceKeyFrame, CodecValue::Number(1)), MediaStatus::Ok);
}

// The synchronous flow: the sequence header on the output type once
// streaming begins, one picture per frame, a picture not collected holds
// further input back, a buffer too small keeps the picture for a larger one.
TEST(MediaTransform, SoftwareTransformPushAndPull) {
  auto transform = SoftwareTransform();
  ASSERT_TRUE(transform);
  platform::MediaType current;
  EXPECT_EQ(transform->GetOutputCurrentType(0, &current), MediaStatus::TypeNotSet);
  platform::OutputStreamInfo info;
  EXPECT_EQ(transform->GetOutputStreamInfo(0, &info), MediaStatus::TypeNotSet);
  ASSERT_EQ(transform->SetOutputType(0, H264Type()), MediaStatus::Ok);
  ASSERT_EQ(transform->SetInputType(0, Nv12Type()), MediaStatus::Ok);
  ASSERT_EQ(transform->ProcessMessage(platform::TransformMessage::BeginStreaming), MediaStatus::Ok);
  ASSERT_EQ(transform->ProcessMessage(platform::TransformMessage::StartOfStream), MediaStatus::Ok);

  ASSERT_EQ(transform->GetOutputCurrentType(0, &current), MediaStatus::Ok);
  ASSERT_GE(current.sequenceHeader.size(), 8u);
  const std::vector<uint8_t> sps{0, 0, 0, 1, 0x67};
  EXPECT_TRUE(std::equal(sps.begin(), sps.end(), current.sequenceHeader.begin())) << "Annex B, SPS first";
  ASSERT_EQ(transform->GetOutputStreamInfo(0, &info), MediaStatus::Ok);
  EXPECT_EQ(
      info.flags & (platform::OutputStreamInfo::kProvidesSamples | platform::OutputStreamInfo::kCanProvideSamples), 0u);
  EXPECT_GE(info.bufferSize, kWidth * kHeight * 3 / 2);

  platform::OutputBuffer output{OutputSample(info.bufferSize)};
  EXPECT_EQ(transform->ProcessOutput(0, &output), MediaStatus::NeedMoreInput);
  ASSERT_EQ(transform->ProcessInput(0, Frame(0)), MediaStatus::Ok);
  EXPECT_EQ(transform->ProcessInput(0, Frame(1)), MediaStatus::NotAccepting) << "the first picture waits";

  platform::OutputBuffer tiny{OutputSample(16)};
  EXPECT_EQ(transform->ProcessOutput(0, &tiny), MediaStatus::BufferTooSmall);
  ASSERT_EQ(transform->ProcessOutput(0, &output), MediaStatus::Ok) << "kept for the larger buffer";
  EXPECT_EQ(output.sample->cleanPoint, std::optional<bool>(true));
  EXPECT_GT(output.sample->buffers[0]->CurrentLength(), 0u);

  for (int i = 1; i < 5; ++i) {
    ASSERT_EQ(transform->ProcessInput(0, Frame(i)), MediaStatus::Ok) << i;
    output.sample = OutputSample(info.bufferSize);
    ASSERT_EQ(transform->ProcessOutput(0, &output), MediaStatus::Ok) << "one picture for each frame";
    EXPECT_EQ(output.sample->cleanPoint, std::optional<bool>(false)) << i;
    EXPECT_EQ(output.sample->time, i * 333333) << i;
  }
  ASSERT_EQ(transform->CodecSettings()->SetValue(CodecProperty::ForceKeyFrame, CodecValue::Number(1)), MediaStatus::Ok);
  ASSERT_EQ(transform->ProcessInput(0, Frame(5)), MediaStatus::Ok);
  output.sample = OutputSample(info.bufferSize);
  ASSERT_EQ(transform->ProcessOutput(0, &output), MediaStatus::Ok);
  EXPECT_EQ(output.sample->cleanPoint, std::optional<bool>(true)) << "the forced key frame";

  auto shortFrame = Frame(6);
  shortFrame->buffers[0]->SetCurrentLength(100);
  EXPECT_EQ(transform->ProcessInput(0, shortFrame), MediaStatus::InvalidArgument) << "less than one picture";
}
