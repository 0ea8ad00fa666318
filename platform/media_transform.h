#pragma once
// Media transforms: the encoder objects the Media Foundation encoder drives.
// A transform takes samples of one media type in and gives samples of another
// out, either synchronously (the caller pushes input and pulls output) or
// asynchronously (the transform announces through its event queue when it
// wants input and when it has output). The encoder finds transforms by
// enumeration, creates one by its class identifier and tunes it through its
// codec settings.
//
// Built in: a synchronous software H.264 transform over libavcodec's libx264
// encoder, and a hardware one over VA-API, listed only where libva reports an
// H.264 encode entry point. Other transforms (test doubles) join the list by
// RegisterTransform and are listed in front of the built-in ones.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Outcomes of transform calls. The values are the Windows codes, which reach
// the log lines of the encoder.
enum class MediaStatus : uint32_t {
  Ok = 0,
  Fail = 0x80004005,
  OutOfMemory = 0x8007000E,
  InvalidArgument = 0x80070057,
  NoInterface = 0x80004002,
  NotImplemented = 0x80004001,
  BufferTooSmall = 0x8007007A,
  ClassNotRegistered = 0x80040154,
  AttributeNotFound = 0xC00D36E6,
  InvalidMediaType = 0xC00D36B4,
  NotAccepting = 0xC00D36B5,
  TypeNotSet = 0xC00D6D60,
  NoMoreTypes = 0xC00D36B9,
  NoEventsAvailable = 0xC00D3E80,
  NeedMoreInput = 0xC00D6D72,
  StreamChange = 0xC00D6D61,
  NotModifiable = 0xC00D6D66,
  Unexpected = 0x8000FFFF,
};

inline bool Succeeded(MediaStatus status) { return (static_cast<uint32_t>(status) & 0x80000000u) == 0; }
inline bool Failed(MediaStatus status) { return !Succeeded(status); }
// The system's text for a status, as the encoder's failure lines carry it.
std::string MediaStatusText(MediaStatus status);

// A class identifier, written in the braced upper-case form
// "{6CA50344-051A-4DED-9779-A43305165E35}".
struct ClassId {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  std::string ToText() const;
  // Reads the braced form (either case); nothing for any other text.
  static std::optional<ClassId> FromText(const std::string& text);
  bool operator==(const ClassId& other) const;
  bool operator!=(const ClassId& other) const { return !(*this == other); }
};

// The class identifier under which the built-in software H.264 transform is
// listed: the one callers know the system's software H.264 encoder by.
ClassId SoftwareH264TransformClassId();
// The VA-API transform's own class identifier.
ClassId VaapiH264TransformClassId();

enum class MediaSubtype { None, NV12, H264 };

// One media type: what a stream of a transform carries.
struct MediaType {
  MediaSubtype subtype = MediaSubtype::None;  // the major type is always video
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frameRateNumerator = 0;
  uint32_t frameRateDenominator = 0;
  uint32_t averageBitrate = 0;  // bits per second; 0 when not given
  bool progressive = true;
  uint32_t pixelAspectNumerator = 1;
  uint32_t pixelAspectDenominator = 1;
  uint32_t level = 0xFFFFFFFFu;  // H.264 level; all ones leaves the choice to the transform
  uint32_t profile = 0;          // H.264 profile number (66, 77, 100); 0 when not given
  bool allSamplesIndependent = false;
  // SPS and PPS (Annex B) of an H.264 output type, once the transform knows them.
  std::vector<uint8_t> sequenceHeader;
};

// A block of memory with a maximum and a current length.
class MediaBuffer {
 public:
  explicit MediaBuffer(size_t maxLength) : m_bytes(maxLength) {}
  uint8_t* Data() { return m_bytes.data(); }
  const uint8_t* Data() const { return m_bytes.data(); }
  size_t MaxLength() const { return m_bytes.size(); }
  size_t CurrentLength() const { return m_current; }
  MediaStatus SetCurrentLength(size_t length) {
    if (length > m_bytes.size()) return MediaStatus::InvalidArgument;
    m_current = length;
    return MediaStatus::Ok;
  }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_current = 0;
};

// One frame or one encoded picture: buffers plus timing in 100-ns units.
struct MediaSample {
  std::vector<std::shared_ptr<MediaBuffer>> buffers;
  int64_t time = 0;
  int64_t duration = 0;
  std::optional<bool> cleanPoint;  // a key frame; absent when the transform did not say
};

// Output stream information (the flags are the Windows values).
struct OutputStreamInfo {
  static constexpr uint32_t kProvidesSamples = 0x100;
  static constexpr uint32_t kCanProvideSamples = 0x200;
  uint32_t flags = 0;
  uint32_t bufferSize = 0;  // bytes the caller's output buffer must hold
};

// Where ProcessOutput puts a picture: in the caller's sample, or in one of
// its own when the caller passed none.
struct OutputBuffer {
  std::shared_ptr<MediaSample> sample;
};

enum class TransformMessage { BeginStreaming, StartOfStream, EndOfStream, Drain, Flush };

// Codec properties a transform is tuned through.
enum class CodecProperty {
  RateControlMode,  // number: 0 constant bitrate, 1 peak-constrained VBR, 2 unconstrained VBR, 3 quality
  Quality,          // number: 0 (worst) to 100 (best)
  BPictureCount,    // number
  MeanBitRate,      // number, bits per second
  MaxBitRate,       // number, bits per second
  BufferSize,       // number, bits
  GopSize,          // number, pictures from one key frame to the next
  MinQP,            // number
  MaxQP,            // number
  LowLatency,       // switch
  CabacEnable,      // switch
  ForceKeyFrame,    // number: non-zero makes the next picture a key frame
};

struct CodecValue {
  enum class Kind { Number, Switch } kind = Kind::Number;
  uint32_t number = 0;
  bool on = false;
  static CodecValue Number(uint32_t n) { return {Kind::Number, n, false}; }
  static CodecValue Switch(bool on) { return {Kind::Switch, 0, on}; }
};

class ICodecSettings {
 public:
  virtual ~ICodecSettings() = default;
  // Ok when the transform took the value; NotModifiable when it cannot change
  // it now (after streaming began), InvalidArgument for a value out of range.
  virtual MediaStatus SetValue(CodecProperty property, const CodecValue& value) = 0;
};

// Event types (the Windows numbers).
enum : uint32_t {
  kEventTransformNeedInput = 601,
  kEventTransformHaveOutput = 602,
  kEventTransformDrainComplete = 603,
  kEventTransformMarker = 604,
};

struct MediaEvent {
  uint32_t type = 0;
  MediaStatus status = MediaStatus::Ok;
};

// The event queue of an asynchronous transform.
class ITransformEvents {
 public:
  virtual ~ITransformEvents() = default;
  // Takes the oldest event. With noWait an empty queue gives
  // NoEventsAvailable at once; otherwise the call waits for one.
  virtual MediaStatus GetEvent(bool noWait, MediaEvent* into) = 0;
};

class IMediaTransform {
 public:
  virtual ~IMediaTransform() = default;
  virtual MediaStatus SetOutputType(uint32_t stream, const MediaType& type) = 0;
  virtual MediaStatus SetInputType(uint32_t stream, const MediaType& type) = 0;
  virtual MediaStatus GetOutputCurrentType(uint32_t stream, MediaType* into) = 0;
  virtual MediaStatus GetOutputAvailableType(uint32_t stream, uint32_t index, MediaType* into) = 0;
  virtual MediaStatus GetOutputStreamInfo(uint32_t stream, OutputStreamInfo* into) = 0;
  virtual MediaStatus ProcessMessage(TransformMessage message) = 0;
  virtual MediaStatus ProcessInput(uint32_t stream, const std::shared_ptr<MediaSample>& sample) = 0;
  // NeedMoreInput when no picture is ready; StreamChange when the output type
  // changed and must be set again before more output comes.
  virtual MediaStatus ProcessOutput(uint32_t stream, OutputBuffer* output) = 0;
  // An asynchronous transform stays locked until its user unlocks it.
  virtual MediaStatus UnlockAsync() = 0;
  // The codec settings, or nothing when the transform has none.
  virtual ICodecSettings* CodecSettings() = 0;
  // The event queue; nothing for a synchronous transform.
  virtual ITransformEvents* Events() = 0;
};

// Transform flags (the Windows enumeration flags).
enum : uint32_t {
  kTransformSync = 0x1,
  kTransformAsync = 0x2,
  kTransformHardware = 0x4,
};

using TransformFactory = std::function<std::shared_ptr<IMediaTransform>()>;

// One listed transform. An attribute the transform does not publish is absent.
struct TransformActivation {
  std::optional<uint32_t> flags;
  std::optional<ClassId> classId;
  TransformFactory create;
};

// The H.264 encoder transforms of this machine, in order of preference:
// registered ones first, then hardware, then software. Empty when there are none.
std::vector<std::shared_ptr<const TransformActivation>> EnumerateH264EncoderTransforms();

// Creates a transform by class identifier: the first listed one with that
// identifier. ClassNotRegistered when none is.
MediaStatus CreateTransform(const ClassId& classId, std::shared_ptr<IMediaTransform>* into);

// Lists a transform in front of the built-in ones until the registration is dropped.
class TransformRegistration {
 public:
  explicit TransformRegistration(std::shared_ptr<const TransformActivation> activation);
  ~TransformRegistration();
  TransformRegistration(const TransformRegistration&) = delete;
  TransformRegistration& operator=(const TransformRegistration&) = delete;

 private:
  std::shared_ptr<const TransformActivation> m_activation;
};

}  // namespace platform
