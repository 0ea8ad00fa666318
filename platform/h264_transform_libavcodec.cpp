#include "platform/h264_transform_libavcodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vaapi.h>
#include <libavutil/opt.h>
}

#include <va/va.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace platform::detail {

namespace {

enum class Backend { Software, Vaapi };

constexpr AVRational kTimeBase{1, 10000000};  // sample times are in 100-ns units

// The first VA-API render node present; empty when there is none.
std::string FirstRenderNode() {
  for (int minor = 128; minor < 192; ++minor) {
    std::string path = "/dev/dri/renderD" + std::to_string(minor);
    if (access(path.c_str(), R_OK | W_OK) == 0) return path;
  }
  return {};
}

AVBufferRef* OpenVaapiDevice() {
  const std::string node = FirstRenderNode();
  if (node.empty()) return nullptr;
  AVBufferRef* device = nullptr;
  if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) < 0) return nullptr;
  return device;
}

bool DeviceEncodesH264(AVBufferRef* device) {
  auto* hw = reinterpret_cast<AVHWDeviceContext*>(device->data);
  VADisplay display = static_cast<AVVAAPIDeviceContext*>(hw->hwctx)->display;
  const int maxEntrypoints = vaMaxNumEntrypoints(display);
  if (maxEntrypoints <= 0) return false;
  std::vector<VAEntrypoint> entrypoints(static_cast<size_t>(maxEntrypoints));
  for (VAProfile profile : {VAProfileH264ConstrainedBaseline, VAProfileH264Main, VAProfileH264High}) {
    int count = 0;
    if (vaQueryConfigEntrypoints(display, profile, entrypoints.data(), &count) != VA_STATUS_SUCCESS) continue;
    for (int i = 0; i < count; ++i) {
      if (entrypoints[i] == VAEntrypointEncSlice || entrypoints[i] == VAEntrypointEncSliceLP) return true;
    }
  }
  return false;
}

// libavcodec's profile name for an H.264 profile number.
const char* ProfileName(uint32_t profile) {
  switch (profile) {
    case 66:
      return "baseline";
    case 77:
      return "main";
    case 100:
      return "high";
    default:
      return nullptr;
  }
}

// Quality 0..100 back onto the quantiser scale 51..0.
double QuantiserForQuality(uint32_t quality) { return (100.0 - quality) * 51.0 / 100.0; }

class LibavcodecH264Transform : public IMediaTransform, public ICodecSettings {
 public:
  explicit LibavcodecH264Transform(Backend backend) : m_backend(backend) {}
  ~LibavcodecH264Transform() override { Close(); }

  MediaStatus SetOutputType(uint32_t stream, const MediaType& type) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (stream != 0) return MediaStatus::InvalidArgument;
    // 4:2:0 pictures need even sizes; a rate of 0 has no frame duration.
    if (type.subtype != MediaSubtype::H264 || type.width == 0 || type.height == 0 || type.width % 2 != 0 ||
        type.height % 2 != 0 || type.width > 16384 || type.height > 16384 || type.frameRateNumerator == 0 ||
        type.frameRateDenominator == 0 || !type.progressive) {
      return MediaStatus::InvalidMediaType;
    }
    Close();
    m_output = type;
    m_output.sequenceHeader.clear();
    m_outputSet = true;
    m_inputSet = false;  // the input must be set again to match
    return MediaStatus::Ok;
  }

  MediaStatus SetInputType(uint32_t stream, const MediaType& type) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (stream != 0) return MediaStatus::InvalidArgument;
    if (!m_outputSet) return MediaStatus::TypeNotSet;
    if (type.subtype != MediaSubtype::NV12 || type.width != m_output.width || type.height != m_output.height ||
        type.frameRateNumerator != m_output.frameRateNumerator ||
        type.frameRateDenominator != m_output.frameRateDenominator) {
      return MediaStatus::InvalidMediaType;
    }
    Close();
    m_input = type;
    m_inputSet = true;
    return MediaStatus::Ok;
  }

  MediaStatus GetOutputCurrentType(uint32_t stream, MediaType* into) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (stream != 0 || !into) return MediaStatus::InvalidArgument;
    if (!m_outputSet) return MediaStatus::TypeNotSet;
    *into = m_output;
    return MediaStatus::Ok;
  }

  MediaStatus GetOutputAvailableType(uint32_t stream, uint32_t index, MediaType* into) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (stream != 0 || !into) return MediaStatus::InvalidArgument;
    if (index != 0) return MediaStatus::NoMoreTypes;
    if (m_outputSet) {
      *into = m_output;
    } else {
      *into = MediaType{};
      into->subtype = MediaSubtype::H264;
    }
    return MediaStatus::Ok;
  }

  MediaStatus GetOutputStreamInfo(uint32_t stream, OutputStreamInfo* into) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (stream != 0 || !into) return MediaStatus::InvalidArgument;
    if (!m_outputSet) return MediaStatus::TypeNotSet;
    // Twice the raw picture: more than libx264 writes even for noise at the
    // finest quantiser (it falls back to raw macroblocks).
    into->flags = 0;
    into->bufferSize = m_output.width * m_output.height * 3 + 65536;
    return MediaStatus::Ok;
  }

  MediaStatus ProcessMessage(TransformMessage message) override {
    std::lock_guard<std::mutex> lock(m_lock);
    switch (message) {
      case TransformMessage::BeginStreaming:
        return OpenLocked();
      case TransformMessage::StartOfStream:
      case TransformMessage::EndOfStream:
        return MediaStatus::Ok;
      case TransformMessage::Drain:
        if (!m_context) return MediaStatus::Ok;
        m_draining = true;
        return avcodec_send_frame(m_context, nullptr) < 0 ? MediaStatus::Fail : MediaStatus::Ok;
      case TransformMessage::Flush:
        Close();
        return MediaStatus::Ok;
    }
    return MediaStatus::InvalidArgument;
  }

  MediaStatus ProcessInput(uint32_t stream, const std::shared_ptr<MediaSample>& sample) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (stream != 0 || !sample || sample->buffers.empty() || !sample->buffers[0]) {
      return MediaStatus::InvalidArgument;
    }
    if (!m_inputSet || !m_outputSet) return MediaStatus::TypeNotSet;
    if (m_havePacket || m_draining) return MediaStatus::NotAccepting;
    MediaStatus opened = OpenLocked();
    if (Failed(opened)) return opened;

    const MediaBuffer& buffer = *sample->buffers[0];
    const size_t lumaSize = static_cast<size_t>(m_input.width) * m_input.height;
    if (buffer.CurrentLength() < lumaSize + lumaSize / 2) return MediaStatus::InvalidArgument;

    m_frame->format = AV_PIX_FMT_NV12;
    m_frame->width = static_cast<int>(m_input.width);
    m_frame->height = static_cast<int>(m_input.height);
    // Described, not copied: libavcodec copies a frame it does not own.
    m_frame->data[0] = const_cast<uint8_t*>(buffer.Data());
    m_frame->data[1] = const_cast<uint8_t*>(buffer.Data()) + lumaSize;
    m_frame->linesize[0] = m_frame->linesize[1] = static_cast<int>(m_input.width);
    m_frame->pts = sample->time;
    m_frame->pict_type = m_forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

    int sent;
    if (m_backend == Backend::Vaapi) {
      AVFrame* surface = av_frame_alloc();
      sent = surface ? av_hwframe_get_buffer(m_context->hw_frames_ctx, surface, 0) : AVERROR(ENOMEM);
      if (sent >= 0) sent = av_hwframe_transfer_data(surface, m_frame, 0);
      if (sent >= 0) {
        surface->pts = m_frame->pts;
        surface->pict_type = m_frame->pict_type;
        sent = avcodec_send_frame(m_context, surface);
      }
      av_frame_free(&surface);
    } else {
      sent = avcodec_send_frame(m_context, m_frame);
    }
    m_frame->data[0] = m_frame->data[1] = nullptr;
    if (sent == AVERROR(EAGAIN)) return MediaStatus::NotAccepting;
    if (sent < 0) return MediaStatus::Fail;
    m_forceKeyFrame = false;
    return ReceiveLocked();
  }

  MediaStatus ProcessOutput(uint32_t stream, OutputBuffer* output) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (stream != 0 || !output) return MediaStatus::InvalidArgument;
    if (!m_havePacket && m_context) {
      MediaStatus received = ReceiveLocked();
      if (Failed(received)) return received;
    }
    if (!m_havePacket) return MediaStatus::NeedMoreInput;
    // This transform does not provide samples: the caller's one carries the picture.
    if (!output->sample || output->sample->buffers.empty() || !output->sample->buffers[0]) {
      return MediaStatus::InvalidArgument;
    }
    MediaBuffer& buffer = *output->sample->buffers[0];
    const size_t size = static_cast<size_t>(m_packet->size);
    if (buffer.MaxLength() < size) return MediaStatus::BufferTooSmall;  // kept for a larger buffer
    std::copy(m_packet->data, m_packet->data + size, buffer.Data());
    buffer.SetCurrentLength(size);
    output->sample->time = m_packet->pts;
    output->sample->duration = m_packet->duration;
    output->sample->cleanPoint = (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(m_packet);
    m_havePacket = false;
    return MediaStatus::Ok;
  }

  MediaStatus UnlockAsync() override { return MediaStatus::Ok; }
  ICodecSettings* CodecSettings() override { return this; }
  ITransformEvents* Events() override { return nullptr; }

  MediaStatus SetValue(CodecProperty property, const CodecValue& value) override {
    std::lock_guard<std::mutex> lock(m_lock);
    const bool isSwitch = property == CodecProperty::LowLatency || property == CodecProperty::CabacEnable;
    if (isSwitch != (value.kind == CodecValue::Kind::Switch)) return MediaStatus::InvalidArgument;
    if (property == CodecProperty::ForceKeyFrame) {
      m_forceKeyFrame = value.number != 0;
      return MediaStatus::Ok;
    }
    // Everything else shapes the encoder as it opens.
    if (m_context) return MediaStatus::NotModifiable;
    const uint32_t n = value.number;
    switch (property) {
      case CodecProperty::RateControlMode:
        if (n > 3) return MediaStatus::InvalidArgument;  // the low-delay and global modes are not offered
        m_rateControl = static_cast<int>(n);
        break;
      case CodecProperty::Quality:
        if (n > 100) return MediaStatus::InvalidArgument;
        m_quality = static_cast<int>(n);
        break;
      case CodecProperty::BPictureCount:
        if (n > 16) return MediaStatus::InvalidArgument;
        m_bPictures = static_cast<int>(n);
        break;
      case CodecProperty::MeanBitRate:
        m_meanBitrate = n;
        break;
      case CodecProperty::MaxBitRate:
        m_maxBitrate = n;
        break;
      case CodecProperty::BufferSize:
        m_bufferSize = n;
        break;
      case CodecProperty::GopSize:
        if (n > INT32_MAX) return MediaStatus::InvalidArgument;
        m_gopSize = n == 0 ? -1 : static_cast<int>(n);  // 0: the encoder's own interval
        break;
      case CodecProperty::MinQP:
      case CodecProperty::MaxQP:
        if (n > 51) return MediaStatus::InvalidArgument;
        (property == CodecProperty::MinQP ? m_minQp : m_maxQp) = static_cast<int>(n);
        break;
      case CodecProperty::LowLatency:
        m_lowLatency = value.on;
        break;
      case CodecProperty::CabacEnable:
        m_cabac = value.on ? 1 : 0;
        break;
      case CodecProperty::ForceKeyFrame:
        break;
    }
    return MediaStatus::Ok;
  }

 private:
  MediaStatus OpenLocked() {
    if (m_context) return MediaStatus::Ok;
    if (!m_inputSet || !m_outputSet) return MediaStatus::TypeNotSet;
    const AVCodec* codec = avcodec_find_encoder_by_name(m_backend == Backend::Vaapi ? "h264_vaapi" : "libx264");
    if (!codec) return MediaStatus::ClassNotRegistered;
    m_context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_context || !m_frame || !m_packet) {
      Close();
      return MediaStatus::OutOfMemory;
    }
    m_context->width = static_cast<int>(m_output.width);
    m_context->height = static_cast<int>(m_output.height);
    m_context->time_base = kTimeBase;
    m_context->framerate =
        AVRational{static_cast<int>(m_output.frameRateNumerator), static_cast<int>(m_output.frameRateDenominator)};
    m_context->sample_aspect_ratio =
        AVRational{static_cast<int>(m_output.pixelAspectNumerator), static_cast<int>(m_output.pixelAspectDenominator)};
    // SPS and PPS go to the output type, where the caller collects them.
    m_context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (m_output.level != 0xFFFFFFFFu) m_context->level = static_cast<int>(m_output.level);
    if (m_bPictures >= 0) m_context->max_b_frames = m_bPictures;
    if (m_gopSize > 0) m_context->gop_size = m_gopSize;
    if (m_minQp >= 0) m_context->qmin = m_minQp;
    if (m_maxQp >= 0) m_context->qmax = m_maxQp;

    AVDictionary* options = nullptr;
    const uint32_t meanBitrate = m_meanBitrate ? m_meanBitrate : m_output.averageBitrate;
    const bool byQuality = m_rateControl == 3 || (m_rateControl < 0 && meanBitrate == 0);
    if (!byQuality) {
      m_context->bit_rate = meanBitrate;
      if (m_rateControl == 0) m_context->rc_max_rate = meanBitrate;  // constant: the peak is the mean
      if (m_rateControl == 1 && m_maxBitrate) m_context->rc_max_rate = m_maxBitrate;
      if (m_context->rc_max_rate)
        m_context->rc_buffer_size =
            m_bufferSize ? static_cast<int>(m_bufferSize) : static_cast<int>(m_context->rc_max_rate);
    }
    const char* profile = ProfileName(m_output.profile);

    MediaStatus status = MediaStatus::Ok;
    if (m_backend == Backend::Software) {
      m_context->pix_fmt = AV_PIX_FMT_NV12;
      m_context->thread_count = 1;
      av_dict_set(&options, "preset", "veryfast", 0);
      if (m_lowLatency) av_dict_set(&options, "tune", "zerolatency", 0);
      if (profile) av_dict_set(&options, "profile", profile, 0);
      if (m_cabac >= 0) av_dict_set_int(&options, "coder", m_cabac, 0);
      av_dict_set_int(&options, "forced-idr", 1, 0);
      if (byQuality && m_quality >= 0) {
        av_dict_set(&options, "crf", std::to_string(QuantiserForQuality(static_cast<uint32_t>(m_quality))).c_str(), 0);
      }
    } else {
      status = SetUpVaapiLocked(&options, byQuality, profile);
    }
    if (Succeeded(status) && avcodec_open2(m_context, codec, &options) < 0) status = MediaStatus::InvalidMediaType;
    av_dict_free(&options);
    if (Failed(status)) {
      Close();
      return status;
    }
    if (m_context->extradata_size > 0) {
      m_output.sequenceHeader.assign(m_context->extradata, m_context->extradata + m_context->extradata_size);
    }
    m_draining = false;
    return MediaStatus::Ok;
  }

  MediaStatus SetUpVaapiLocked(AVDictionary** options, bool byQuality, const char* profile) {
    m_device = OpenVaapiDevice();
    if (!m_device) return MediaStatus::NotImplemented;
    AVBufferRef* frames = av_hwframe_ctx_alloc(m_device);
    if (!frames) return MediaStatus::OutOfMemory;
    auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
    framesContext->format = AV_PIX_FMT_VAAPI;
    framesContext->sw_format = AV_PIX_FMT_NV12;
    framesContext->width = m_context->width;
    framesContext->height = m_context->height;
    framesContext->initial_pool_size = 8;
    if (av_hwframe_ctx_init(frames) < 0) {
      av_buffer_unref(&frames);
      return MediaStatus::InvalidMediaType;
    }
    m_context->hw_frames_ctx = frames;  // the context owns the reference now
    m_context->pix_fmt = AV_PIX_FMT_VAAPI;
    if (profile) av_dict_set(options, "profile", profile, 0);
    if (byQuality) {
      av_dict_set(options, "rc_mode", "CQP", 0);
      if (m_quality >= 0) {
        av_dict_set_int(options, "qp", static_cast<int64_t>(QuantiserForQuality(static_cast<uint32_t>(m_quality))), 0);
      }
    } else {
      av_dict_set(options, "rc_mode", m_rateControl == 0 ? "CBR" : "VBR", 0);
    }
    return MediaStatus::Ok;
  }

  MediaStatus ReceiveLocked() {
    int received = avcodec_receive_packet(m_context, m_packet);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return MediaStatus::Ok;
    if (received < 0) return MediaStatus::Fail;
    m_havePacket = true;
    return MediaStatus::Ok;
  }

  void Close() {
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    av_buffer_unref(&m_device);
    m_havePacket = false;
    m_draining = false;
  }

  const Backend m_backend;
  std::mutex m_lock;
  MediaType m_input;
  MediaType m_output;
  bool m_inputSet = false;
  bool m_outputSet = false;
  AVCodecContext* m_context = nullptr;
  AVFrame* m_frame = nullptr;    // describes the current input, owns nothing
  AVPacket* m_packet = nullptr;  // a picture not yet collected while m_havePacket
  AVBufferRef* m_device = nullptr;
  bool m_havePacket = false;
  bool m_draining = false;
  bool m_forceKeyFrame = false;
  // Codec settings; -1 (or 0 for rates) leaves the encoder's own choice.
  int m_rateControl = -1;
  int m_quality = -1;
  int m_bPictures = -1;
  uint32_t m_meanBitrate = 0;
  uint32_t m_maxBitrate = 0;
  uint32_t m_bufferSize = 0;
  int m_gopSize = -1;
  int m_minQp = -1;
  int m_maxQp = -1;
  bool m_lowLatency = true;
  int m_cabac = -1;
};

}  // namespace

std::shared_ptr<IMediaTransform> CreateSoftwareH264Transform() {
  return std::make_shared<LibavcodecH264Transform>(Backend::Software);
}

std::shared_ptr<IMediaTransform> CreateVaapiH264Transform() {
  return std::make_shared<LibavcodecH264Transform>(Backend::Vaapi);
}

bool VaapiHasH264Encode() {
  AVBufferRef* device = OpenVaapiDevice();
  if (!device) return false;
  const bool encodes = DeviceEncodesH264(device);
  av_buffer_unref(&device);
  return encodes;
}

}  // namespace platform::detail
