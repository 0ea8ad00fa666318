/*
 * Encodes I420 frames to H.264 through a Media Foundation transform reached through the platform
 * layer. InitEncodeH264 picks an encoder descriptor, builds an NV12 input type and an H.264 output
 * type, applies the quality settings and starts streaming; EncodeH264 converts each frame to NV12,
 * wraps it in a sample, feeds it in and takes out at most one finished access unit. For
 * asynchronous transforms, need-input and have-output events are counted, input samples wait in a
 * queue until the transform asks, and finished pictures wait in an output queue with the parameter
 * sets put in front of every key frame. Init, Encode, Finalize, Descriptor and GetCounters each
 * hold m_lock.
 */
#include "encoders/MFEncoder.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core/Logger.h"
#include "core/Sysinfo.h"

using platform::MediaStatus;

namespace {

// An asynchronous transform that stops asking for input must not hold the
// capture thread for ever: after this long the frame fails, and the
// transmitter moves to the software encoder after enough failed frames.
constexpr int kMaxTransformWaitMs = 2000;

// The status goes into the text twice, as its readable name and as its hexadecimal code.
std::string FailureText(const char* callText, MediaStatus status) {
  char code[16];
  std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(status));
  return std::string(callText) + " failed, Error: " + platform::MediaStatusText(status) + "(0x" + code + ")\r\n";
}

}  // namespace

// A failing transform call: the call's text, the status's text and its code.
#define MF_LOG_FAILURE(method, callText, status) TOVANA_LOG_AS("[JL_INFO]", method, FailureText(callText, status))

MFEncoder* MFEncoder::GetInstance() {
  // Allocated once and never deleted, so the pointer stays good for the whole process.
  static MFEncoder* instance = new MFEncoder();
  return instance;
}

MFEncoder::MFEncoder() { extraData.clear(); }

MFEncoder::~MFEncoder() { ReleasePicture(); }

uint32_t MFEncoder::MapQpToQuality(uint16_t qp) {
  // Maps a quantiser onto a quality percentage that falls as qp rises: qp 23 gives floor(45.6) =
  // 45, so 55; qp 38 gives floor(75.0) = 75, so 25; qp 0 gives 100 and qp 51 gives 0.
  const double x = qp * 1.9607843137254901 + 0.5;
  return 100u - static_cast<uint32_t>(std::floor(x));
}

uint32_t MFEncoder::MapProfile(int32_t profile) {
  switch (profile) {
    case 1:
      return 77;
    case 2:
      return 100;
    default:
      return 66;
  }
}

std::shared_ptr<const MFEncoderDescriptor> MFEncoder::Descriptor() {
  // Copied under the lock, so callers get a descriptor that an init running at the same time
  // cannot swap out half way.
  std::lock_guard<std::mutex> lock(m_lock);
  return m_descriptor;
}

MFEncoder::Counters MFEncoder::GetCounters() {
  std::lock_guard<std::mutex> lock(m_lock);
  // Taken under m_lock, so the five values come from one moment between encode calls.
  return {m_needInputCount.load(), m_haveOutputCount.load(), m_framesInFlight.load(), m_inputQueue.size(),
          m_outputQueue.size()};
}

// ---- codec settings ----

bool MFEncoder::SetCodecValue(platform::CodecProperty property, uint32_t value, const char* callText,
                              const char* method) {
  // With no codec API there is nothing to set, and the setting counts as taken.
  if (!m_codecApi) return true;
  MediaStatus status = m_codecApi->SetValue(property, platform::CodecValue::Number(value));
  if (platform::Succeeded(status)) return true;
  MF_LOG_FAILURE(method, callText, status);
  return false;
}

bool MFEncoder::SetRateControl() {
  return SetCodecValue(platform::CodecProperty::RateControlMode, 3,
                       "SetCodecProperty(m_codecApi, CODECAPI_AVEncCommonRateControlMode, "
                       "UINT32(MapRateControl(rateControl)))",
                       "MFEncoder::SetRateControl");
}

bool MFEncoder::SetQP(uint16_t qp) {
  return SetCodecValue(platform::CodecProperty::Quality, MapQpToQuality(qp),
                       "SetCodecProperty(m_codecApi, CODECAPI_AVEncCommonQuality, UINT32(MapQpToQuality(qp)))",
                       "MFEncoder::SetQP");
}

bool MFEncoder::SetBFrameCount() {
  return SetCodecValue(platform::CodecProperty::BPictureCount, 0,
                       "SetCodecProperty(m_codecApi, CODECAPI_AVEncMPVDefaultBPictureCount, UINT32(bFrames))",
                       "MFEncoder::SetBFrameCount");
}

bool MFEncoder::SetBitrate(uint32_t bitrate) {
  return SetCodecValue(platform::CodecProperty::MeanBitRate, bitrate,
                       "SetCodecProperty(m_codecApi, CODECAPI_AVEncCommonMeanBitRate, UINT32(bitrate))",
                       "MFEncoder::SetBitrate");
}

// ---- media types, samples and events ----

MediaStatus MFEncoder::CreateMediaTypesH264(platform::MediaType* inputType, platform::MediaType* outputType) {
  // The input type describes the NV12 picture CopyPlanes writes, at the initialised size and a
  // whole-number frame rate.
  platform::MediaType in;
  in.subtype = platform::MediaSubtype::NV12;
  in.width = static_cast<uint32_t>(m_width.load());
  in.height = static_cast<uint32_t>(m_height.load());
  in.frameRateNumerator = m_frameRate;
  in.frameRateDenominator = 1;
  in.progressive = true;
  in.pixelAspectNumerator = in.pixelAspectDenominator = 1;

  // The output starts as a copy of the input so the size, rate and aspect match; only the format
  // and stream fields differ.
  platform::MediaType out = in;
  out.subtype = platform::MediaSubtype::H264;
  out.averageBitrate = m_bitrateH264;
  out.level = 0xFFFFFFFFu;
  out.profile = MapProfile(m_profile);
  out.allSamplesIndependent = true;

  *inputType = std::move(in);
  *outputType = std::move(out);
  return MediaStatus::Ok;
}

MediaStatus MFEncoder::CreateEmptySample(std::shared_ptr<platform::MediaSample>* sample,
                                         std::shared_ptr<platform::MediaBuffer>* buffer, uint32_t length) {
  *sample = std::make_shared<platform::MediaSample>();
  *buffer = std::make_shared<platform::MediaBuffer>(length);
  (*sample)->buffers.push_back(*buffer);
  return MediaStatus::Ok;
}

MediaStatus MFEncoder::InitializeEventGenerator() {
  // Only asynchronous transforms are asked for events; a missing event source fails
  // initialisation.
  m_eventGenerator = m_transformH264->Events();
  if (!m_eventGenerator) {
    MF_LOG_FAILURE("MFEncoder::InitializeEventGenerator", "m_transformH264->QueryInterface(&eventGenerator)",
                   MediaStatus::NoInterface);
    return MediaStatus::NoInterface;
  }
  return MediaStatus::Ok;
}

MediaStatus MFEncoder::DrainEvent() {
  if (!m_eventGenerator) return MediaStatus::Unexpected;
  platform::MediaEvent event;
  MediaStatus status = m_eventGenerator->GetEvent(true, &event);
  if (platform::Failed(status)) return status;
  // Only successful events are counted, and only need-input and have-output; every other event is
  // taken and dropped.
  if (platform::Succeeded(event.status)) {
    if (event.type == platform::kEventTransformNeedInput) m_needInputCount.fetch_add(1);
    if (event.type == platform::kEventTransformHaveOutput) m_haveOutputCount.fetch_add(1);
  }
  return MediaStatus::Ok;
}

MediaStatus MFEncoder::DrainEvents() {
  MediaStatus status;
  while ((status = DrainEvent()) == MediaStatus::Ok) {
  }
  // The loop ends at the first status that is not Ok; running out of events is the normal end and
  // reads as success.
  return status == MediaStatus::NoEventsAvailable ? MediaStatus::Ok : status;
}

MediaStatus MFEncoder::InitializeExtraData() {
  m_extraData.clear();
  platform::MediaType type;
  // Parameter sets come from the current output type's sequence header, and a type without one
  // fails, leaving m_extraData empty.
  MediaStatus status = m_transformH264->GetOutputCurrentType(0, &type);
  if (platform::Failed(status)) {
    MF_LOG_FAILURE("MFEncoder::InitializeExtraData", "m_transformH264->GetOutputCurrentType(0, &inputType)", status);
    return status;
  }
  if (type.sequenceHeader.empty()) {
    MF_LOG_FAILURE("MFEncoder::InitializeExtraData", "inputType->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &headerSize)",
                   MediaStatus::AttributeNotFound);
    return MediaStatus::AttributeNotFound;
  }
  m_extraData = type.sequenceHeader;
  return MediaStatus::Ok;
}

// ---- the encode flow ----

// A new transform starts with nothing announced and nothing held.
void MFEncoder::ResetTransform() {
  // Everything tied to the old transform goes first, including the counters, so a new transform
  // does not inherit stale need-input or have-output counts.
  m_transformH264.reset();
  m_codecApi = nullptr;
  m_eventGenerator = nullptr;
  m_inputQueue.clear();
  m_outputQueue.clear();
  m_extraData.clear();
  m_needInputCount = 0;
  m_haveOutputCount = 0;
  m_framesInFlight = 0;
  ReleasePicture();
}

// Creates the transform of the chosen encoder, gives it its types and settings
// and starts streaming; false (logged) at the first step that fails.
bool MFEncoder::CreateAndStartTransform(uint16_t qp, platform::OutputStreamInfo* streamInfo) {
  static const char* const kMethod = "MFEncoder::InitEncodeH264";
  // Steps run in a fixed order: create, unlock when asynchronous, settings, output type before
  // input type, then begin streaming and start of stream.
  MediaStatus status = platform::CreateTransform(m_descriptor->Guid(), &m_transformH264);
  if (platform::Failed(status)) {
    MF_LOG_FAILURE(kMethod,
                   "CoCreateInstance(m_descriptor->Guid(), NULL, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m_transformH264))",
                   status);
    return false;
  }
  platform::MediaType inputType;
  platform::MediaType outputType;
  status = CreateMediaTypesH264(&inputType, &outputType);
  if (platform::Failed(status)) {
    MF_LOG_FAILURE(kMethod, "CreateMediaTypesH264(inputType, outputType)", status);
    return false;
  }
  if (m_descriptor->isAsync) {
    status = m_transformH264->UnlockAsync();
    if (platform::Failed(status)) {
      MF_LOG_FAILURE(kMethod, "transformAttributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, TRUE)", status);
      return false;
    }
  }
  m_codecApi = m_transformH264->CodecSettings();
  if (!m_codecApi) {
    MF_LOG_FAILURE(kMethod, "m_transformH264->QueryInterface(&m_codecApi)", MediaStatus::NoInterface);
    return false;
  }
  // Rate control and quality are set on every system; the B-frame count of 0 and the mean bitrate
  // are set only from Windows 8 on.
  bool settingsTaken = SetRateControl() && SetQP(qp);
  if (settingsTaken && m_isWindows8OrLater) settingsTaken = SetBFrameCount() && SetBitrate(m_bitrateH264);
  if (!settingsTaken) {
    MF_LOG_FAILURE(kMethod, "Failed setting custom properties", MediaStatus::Ok);
    return false;
  }
  status = m_transformH264->SetOutputType(0, outputType);
  if (platform::Failed(status)) {
    MF_LOG_FAILURE(kMethod, "m_transformH264->SetOutputType(0, outputType.Get(), 0)", status);
    return false;
  }
  status = m_transformH264->SetInputType(0, inputType);
  if (platform::Failed(status)) {
    MF_LOG_FAILURE(kMethod, "m_transformH264->SetInputType(0, inputType.Get(), 0)", status);
    return false;
  }
  status = m_transformH264->ProcessMessage(platform::TransformMessage::BeginStreaming);
  if (platform::Failed(status)) {
    MF_LOG_FAILURE(kMethod, "m_transformH264->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, NULL)", status);
    return false;
  }
  status = m_transformH264->ProcessMessage(platform::TransformMessage::StartOfStream);
  if (platform::Failed(status)) {
    MF_LOG_FAILURE(kMethod, "m_transformH264->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, NULL)", status);
    return false;
  }
  // The event source is taken only after streaming has started, and only for asynchronous
  // transforms.
  if (m_descriptor->isAsync) {
    status = InitializeEventGenerator();
    if (platform::Failed(status)) {
      MF_LOG_FAILURE(kMethod, "InitializeEventGenerator()", status);
      return false;
    }
  }
  // The stream info tells InitEncodeH264 whether the transform brings its own output samples.
  status = m_transformH264->GetOutputStreamInfo(0, streamInfo);
  if (platform::Failed(status)) {
    MF_LOG_FAILURE(kMethod, "m_transformH264->GetOutputStreamInfo(0, &streamInfo)", status);
    return false;
  }
  return true;
}

int32_t MFEncoder::InitEncodeH264(int32_t width, int32_t height, int32_t lowBitrate, int32_t reserved, int32_t fps,
                                  int32_t minQP, int32_t maxQP) {
  (void)reserved;
  static const char* const kMethod = "MFEncoder::InitEncodeH264";
  std::lock_guard<std::mutex> lock(m_lock);

  // The choice is made on first use and made again while none was found.
  if (!m_descriptor) {
    // Only a descriptor of kind Software is taken; when none is listed, m_descriptor stays empty
    // and the next init searches again.
    for (const auto& descriptor : MFEncoderDescriptor::Enumerate()) {
      if (descriptor->kind == Software) {
        m_descriptor = descriptor;
        break;
      }
    }
  }
  m_isWindows8OrLater = SysInfo::GetWindowsVersion() >= kWindows8;

  // With low bitrate the coarser bound maxQP is used, otherwise minQP; the driver's defaults give
  // 38, which SetQP turns into quality 25.
  const uint16_t qp = static_cast<uint16_t>(lowBitrate ? maxQP : minQP);
  m_frameIndex = 0;
  // The two rates are 128 and 192 times 1024.
  m_bitrateH264 = lowBitrate ? 131072u : 196608u;
  // The size and rate are stored before any step can fail, so GetWidth and GetHeight report the
  // requested size even after a failed init.
  m_width.store(width);
  m_height.store(height);
  m_frameRate = static_cast<uint8_t>(fps);

  if (!m_descriptor) {
    MF_LOG_FAILURE(kMethod,
                   "CoCreateInstance(m_descriptor->Guid(), NULL, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m_transformH264))",
                   MediaStatus::ClassNotRegistered);
    return -1;
  }
  // Drops any earlier transform and frees the earlier pictures before the new ones are allocated.
  ResetTransform();
  platform::OutputStreamInfo streamInfo;
  if (!CreateAndStartTransform(qp, &streamInfo)) return -1;
  // The NV12 picture each frame is brought to before it is copied into a sample.
  m_inputFrame = av_frame_alloc();
  m_picture = av_frame_alloc();
  if (!m_inputFrame || !m_picture ||
      av_image_alloc(m_picture->data, m_picture->linesize, width, height, AV_PIX_FMT_NV12, 16) < 0) {
    LOG_INFO("Could not allocate the NV12 picture");
    ReleasePicture();
    return -1;
  }
  // True only when the transform brings neither kind of output sample, so ProcessOutput must
  // supply one of its own.
  m_allocateOutputSample = (streamInfo.flags & (platform::OutputStreamInfo::kProvidesSamples |
                                                platform::OutputStreamInfo::kCanProvideSamples)) == 0;
  // Set only after every step succeeded; a failed init leaves the flag as it was.
  m_initialized.store(true);
  return 0;
}

int32_t MFEncoder::EncodeH264(bool* keyFrame, const uint8_t* frame, uint8_t* out, int32_t width, int32_t height) {
  (void)keyFrame;
  std::lock_guard<std::mutex> lock(m_lock);
  // Every failure returns 0, which the driver counts as an empty result towards its switch to the
  // software encoder.
  if (!m_initialized.load() || !m_picture || !frame || !out) return 0;

  // Capture sends this encoder's family I420 at the captured size; the
  // transform takes NV12 at the initialised one.
  if (width <= 0 || height <= 0 ||
      av_image_fill_arrays(m_inputFrame->data, m_inputFrame->linesize, frame, AV_PIX_FMT_YUV420P, width, height, 1) <
          0 ||
      m_scaler.Resize(m_inputFrame, m_picture, width, height, m_width.load(), m_height.load(), AV_PIX_FMT_YUV420P,
                      AV_PIX_FMT_NV12) != 0) {
    // The caller's frame is only described, not copied; the scaler converts it to NV12 at the
    // encode size in m_picture.
    return 0;
  }
  int32_t length = 0;
  if (!EncodeFrame(out, &length)) {
    LOG_INFO("MFEncoder encode H264 failed");
    return 0;
  }
  return length;
}

bool MFEncoder::EncodeFrame(uint8_t* out, int32_t* length) {
  int status = 0;
  // ProcessInputH264 returning 0 means the sample never reached the transform, and the frame
  // fails.
  if (ProcessInputH264(m_frameIndex, &status) == 0) return false;
  const uint8_t* data = nullptr;
  size_t size = 0;
  TakeOutput(&data, &size, &status);
  // Status 3 means no picture came out: the frame still succeeds, and length stays 0.
  if (status == 3) return true;
  // The index, used for the next sample's time, advances only when a picture came out.
  ++m_frameIndex;
  if (size > kH264OutputBufferSize) {
    // The receiver never sees this picture, so the next one must not refer to it.
    LOG_INFO("access unit of " << size << " bytes exceeds the output buffer, picture dropped");
    // The picture is dropped with length 0 and a key frame is asked for, so the stream restarts
    // without a reference to it.
    if (m_codecApi) m_codecApi->SetValue(platform::CodecProperty::ForceKeyFrame, platform::CodecValue::Number(1));
    return true;
  }
  // The access unit, with parameter sets already in front of a key frame, goes to out unchanged.
  if (data) std::memcpy(out, data, size);
  *length = static_cast<int32_t>(size);
  return true;
}

void MFEncoder::CopyPlanes(uint8_t* into) const {
  const size_t width = static_cast<size_t>(m_width.load());
  const int height = m_height.load();
  // Rows are copied one by one to drop the picture's row padding; the sample holds rows of exactly
  // width bytes.
  for (int row = 0; row < height; ++row) {
    std::memcpy(into + row * width, m_picture->data[0] + row * m_picture->linesize[0], width);
  }
  uint8_t* chroma = into + width * static_cast<size_t>(height);
  // NV12's second plane interleaves U and V, so each of its rows is width bytes, and there are
  // half as many rows, rounded up.
  for (int row = 0; row < (height + 1) / 2; ++row) {
    std::memcpy(chroma + row * width, m_picture->data[1] + row * m_picture->linesize[1], width);
  }
}

bool MFEncoder::WaitingTooLong(int waitedMs, const char* what) {
  // waited counts one-millisecond sleeps, so the limit of 2000 is reached after at least two
  // seconds.
  if (waitedMs < kMaxTransformWaitMs) return false;
  LOG_INFO("the transform gave no " << what << " event within " << kMaxTransformWaitMs << " ms");
  return true;
}

int MFEncoder::ProcessInputH264(uint64_t frameIndex, int* status) {
  static const char* const kMethod = "MFEncoder::ProcessInputH264";
  *status = 0;
  const uint32_t width = static_cast<uint32_t>(m_width.load());
  const uint32_t height = static_cast<uint32_t>(m_height.load());
  // Luma plus interleaved chroma: 1280x720 needs 921600 + 460800 = 1382400 bytes; a height of 721
  // gives 361 chroma rows.
  const uint32_t imageSize = width * height + width * ((height + 1) / 2);
  std::shared_ptr<platform::MediaSample> sample;
  std::shared_ptr<platform::MediaBuffer> buffer;
  MediaStatus result = CreateEmptySample(&sample, &buffer, imageSize);
  if (platform::Failed(result)) {
    MF_LOG_FAILURE(kMethod, "CreateEmptySample(sample, buffer, imageSize)", result);
    return 0;
  }
  CopyPlanes(buffer->Data());
  buffer->SetCurrentLength(imageSize);
  // At 30 frames per second each sample lasts 333333 units and frame 3 starts at 999999; a rate of
  // 0 gives time and duration 0.
  const int64_t duration = m_frameRate ? 10000000 / m_frameRate : 0;
  sample->time = static_cast<int64_t>(frameIndex) * duration;
  sample->duration = duration;

  // An asynchronous transform first has its pending events counted and its finished outputs
  // collected, so the output queue fills before new input goes in.
  if (m_descriptor->isAsync) {
    result = DrainEvents();
    if (platform::Failed(result)) {
      MF_LOG_FAILURE(kMethod, "DrainEvents()", result);
      return 0;
    }
    // Stops at the first result other than Ok, including NeedMoreInput, which is not treated as a
    // failure below.
    while (m_haveOutputCount.load() > 0) {
      result = ProcessOutput();
      if (result != MediaStatus::Ok) break;
    }
    if (platform::Failed(result) && result != MediaStatus::NeedMoreInput) {
      MF_LOG_FAILURE(kMethod, "ProcessOutput()", result);
      return 0;
    }
    int waited = 0;
    // Input waits until the transform asks for it; outputs announced meanwhile are collected so
    // the transform is not held up.
    while (m_needInputCount.load() == 0) {
      result = DrainEvent();
      if (result == MediaStatus::NoEventsAvailable) {
        if (WaitingTooLong(waited, "need-input")) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++waited;
        continue;
      }
      if (platform::Failed(result)) {
        MF_LOG_FAILURE(kMethod, "DrainEvent()", result);
        return 0;
      }
      if (m_haveOutputCount.load() > 0) {
        result = ProcessOutput();
        if (platform::Failed(result) && result != MediaStatus::NeedMoreInput) return 0;
      }
    }
  }
  result = ProcessInput(sample);
  if (platform::Failed(result)) {
    MF_LOG_FAILURE(kMethod, "ProcessInput(sample)", result);
    return 0;
  }
  // Counts samples handed over whose picture has not been taken yet; TakeOutput takes one off.
  m_framesInFlight.fetch_add(1);
  *status = 1;
  return 1;
}

MediaStatus MFEncoder::ProcessInput(const std::shared_ptr<platform::MediaSample>& sample) {
  // A synchronous transform takes the sample straight away.
  if (!m_descriptor->isAsync) return m_transformH264->ProcessInput(0, sample);
  // With exactly one request open and nothing waiting, the sample goes straight in; otherwise
  // queued samples go first so the order is kept.
  if (m_needInputCount.load() == 1 && m_inputQueue.empty()) {
    m_needInputCount.fetch_sub(1);
    return m_transformH264->ProcessInput(0, sample);
  }
  m_inputQueue.push_back(sample);
  MediaStatus result = MediaStatus::Ok;
  // Feeds queued samples oldest first, one per open request; what is not asked for stays queued
  // for a later frame.
  while (m_needInputCount.load() != 0 && !m_inputQueue.empty()) {
    std::shared_ptr<platform::MediaSample> queued = std::move(m_inputQueue.front());
    m_inputQueue.pop_front();
    m_needInputCount.fetch_sub(1);
    result = m_transformH264->ProcessInput(0, queued);
    if (platform::Failed(result)) {
      MF_LOG_FAILURE("MFEncoder::ProcessInput", "m_transformH264->ProcessInput(0, queuedSample, 0)", result);
      return result;
    }
  }
  return result;
}

MediaStatus MFEncoder::ProcessOutput() {
  static const char* const kMethod = "MFEncoder::ProcessOutput";
  MediaStatus result;
  // An asynchronous transform gives output only after a have-output event, each of which is used
  // once; with none, nothing is taken and the result is Ok.
  if (m_descriptor->isAsync) {
    result = DrainEvents();
    if (platform::Failed(result)) {
      MF_LOG_FAILURE(kMethod, "DrainEvents()", result);
      return result;
    }
    if (m_haveOutputCount.load() == 0) return MediaStatus::Ok;
    m_haveOutputCount.fetch_sub(1);
  }
  platform::OutputBuffer output;
  // The sample is sized from the stream info read at this moment, since a change of type may alter
  // it.
  if (m_allocateOutputSample) {
    platform::OutputStreamInfo info;
    result = m_transformH264->GetOutputStreamInfo(0, &info);
    if (platform::Failed(result)) {
      MF_LOG_FAILURE(kMethod, "m_transformH264->GetOutputStreamInfo(0, &outputInfo)", result);
      return result;
    }
    std::shared_ptr<platform::MediaBuffer> buffer;
    result = CreateEmptySample(&output.sample, &buffer, info.bufferSize);
    if (platform::Failed(result)) {
      MF_LOG_FAILURE(kMethod, "CreateEmptySample(sample, buffer, outputInfo.cbSize)", result);
      return result;
    }
  }
  for (;;) {
    result = m_transformH264->ProcessOutput(0, &output);
    if (result == MediaStatus::NeedMoreInput) return result;
    // A change of output stream takes the first available type; parameter sets are then read again
    // at the next key frame.
    if (result == MediaStatus::StreamChange) {
      platform::MediaType type;
      MediaStatus changed = m_transformH264->GetOutputAvailableType(0, 0, &type);
      if (platform::Failed(changed)) {
        MF_LOG_FAILURE(kMethod, "m_transformH264->GetOutputAvailableType(0, 0, &type)", changed);
        return changed;
      }
      changed = m_transformH264->SetOutputType(0, type);
      if (platform::Failed(changed)) {
        MF_LOG_FAILURE(kMethod, "m_transformH264->SetOutputType(0, type, 0)", changed);
        return changed;
      }
      // The new type may carry new parameter sets: the next key frame reads them.
      m_extraData.clear();
      // When another have-output is open, the call tries again at once; otherwise it reports
      // NeedMoreInput and the frame gives no picture.
      if (m_descriptor->isAsync && m_haveOutputCount.load() > 0) {
        m_haveOutputCount.fetch_sub(1);
        continue;
      }
      return MediaStatus::NeedMoreInput;
    }
    if (platform::Failed(result)) {
      MF_LOG_FAILURE(kMethod, "transform->ProcessOutput()", result);
      return result;
    }
    break;
  }
  // A sample with no first buffer counts as an invalid argument and nothing is queued.
  if (!output.sample || output.sample->buffers.empty() || !output.sample->buffers[0]) {
    MF_LOG_FAILURE(kMethod, "sample->GetBufferByIndex(0, &buffer)", MediaStatus::InvalidArgument);
    return MediaStatus::InvalidArgument;
  }
  const platform::MediaBuffer& buffer = *output.sample->buffers[0];
  // A sample without the clean-point flag counts as not being a key frame.
  const bool isKeyFrame = output.sample->cleanPoint.value_or(false);
  // Parameter sets are read once, at the first key frame after init or a stream change, and reused
  // for later key frames.
  if (isKeyFrame && m_extraData.empty()) {
    result = InitializeExtraData();
    if (platform::Failed(result)) {
      MF_LOG_FAILURE(kMethod, "InitializeExtraData()", result);
      return result;
    }
  }
  EncodedFrame picture;
  picture.isKeyFrame = isKeyFrame;
  picture.data.reserve(m_extraData.size() + buffer.CurrentLength());
  if (isKeyFrame) picture.data.insert(picture.data.end(), m_extraData.begin(), m_extraData.end());
  picture.data.insert(picture.data.end(), buffer.Data(), buffer.Data() + buffer.CurrentLength());
  m_outputQueue.push_back(std::move(picture));
  return MediaStatus::Ok;
}

bool MFEncoder::TakeOutput(const uint8_t** data, size_t* size, int* status) {
  MediaStatus result = ProcessOutput();
  // Calls ProcessOutput once per frame, so at most one new picture is added to the queue and one
  // picture leaves it.
  if (result == MediaStatus::NeedMoreInput || m_outputQueue.empty()) {
    *status = 3;
    return true;
  }
  // The picture is kept in m_currentOutput because data points into it; it stays valid until the
  // next call replaces it.
  m_currentOutput = std::move(m_outputQueue.front());
  m_outputQueue.pop_front();
  *data = m_currentOutput.data.data();
  *size = m_currentOutput.data.size();
  *status = 1;
  m_framesInFlight.fetch_sub(1);
  return true;
}

int32_t MFEncoder::FinalizeH264() {
  std::lock_guard<std::mutex> lock(m_lock);
  // Only an asynchronous transform with frames still in flight is drained; outputs are collected
  // until it asks for input or the wait limit passes.
  if (m_descriptor && m_descriptor->isAsync && m_eventGenerator && m_framesInFlight.load() != 0) {
    int waited = 0;
    while (m_needInputCount.load() == 0) {
      MediaStatus result = ProcessOutput();
      if (platform::Failed(result) && result != MediaStatus::NeedMoreInput) {
        MF_LOG_FAILURE("MFEncoder::FinalizeH264", "MFEncoder::~H264Encoder: ProcessOutput()", result);
        break;
      }
      if (m_needInputCount.load() != 0 || WaitingTooLong(waited, "need-input")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++waited;
    }
  }
  // The result is 1 whether or not anything was drained.
  return 1;
}

void MFEncoder::ReleasePicture() {
  // Safe on pictures never allocated: each frame pointer may be null, and the NV12 buffer is freed
  // only when m_picture exists.
  av_frame_free(&m_inputFrame);
  if (m_picture) av_freep(&m_picture->data[0]);
  av_frame_free(&m_picture);
}
