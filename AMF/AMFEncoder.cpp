/*
 * Implements the H.264 encoder over the AMF run time. InitEncodeH264 binds a run-time context to
 * the first adapter of the first registered graphics API, creates the H.264 component, sets its
 * properties, copies its stream header into extraData and allocates the two frames. EncodeH264
 * scales a frame of another size, copies its planes into a new host surface, moves that surface
 * into the device memory chosen at init, submits it and collects at most one picture. FinalizeH264
 * tears the objects down in reverse order. All three hold m_lock for their whole run, and
 * m_initialized decides whether Encode and Finalize do anything, so Init must come first and
 * Finalize must come before a re-Init.
 */
#include "AMF/AMFEncoder.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/Logger.h"

namespace {

// One SetProperty call in the SetProperties table; when fatalText is set and the call fails, the
// text is logged and initialisation stops.
struct PropertyStep {
  const char* name;
  ::amf::Variant value;
  const char* fatalText;  // null: a failure is ignored
};

// Initialisation's lines carry the interface method's name, also from its helpers.
#define INIT_ERROR(expr) TOVANA_LOG_AS("[JL_ERROR]", "AMFEncoder::InitEncodeH264", expr)

}  // namespace

AMFEncoder* AMFEncoder::GetInstance() {
  // A function-local static is built once even under concurrent first calls; the pointer is never
  // deleted, so ~AMFEncoder never runs for this object.
  static AMFEncoder* instance =
      new AMFEncoder(AMD::AMF::kDefaultRuntimePath, platform::SystemGraphicsAdapters(), SysInfo::GetWindowsVersion());
  return instance;
}

AMFEncoder::AMFEncoder(std::string runtimePath, std::shared_ptr<platform::GraphicsAdapters> adapters,
                       WindowsVersion version)
    : m_runtimePath(std::move(runtimePath)) {
  // Reads m_runtimePath, not the parameter, because the parameter was moved from in the
  // initialiser list.
  AMD::AMF::Initialize(m_runtimePath);
  m_apis.InitializeAPIs(version, adapters);
}

AMFEncoder::~AMFEncoder() {
  // Finalize does nothing unless initialised, so FreeFrames is still needed for frames left behind
  // by an Init that failed with code 3.
  FinalizeH264();
  FreeFrames();
}

bool AMFEncoder::IsSupport() {
  AMD::AMF::Initialize(m_runtimePath);
  return AMD::AMF::IsAvailable(m_runtimePath);
}

int32_t AMFEncoder::BitrateFor(int32_t width, int32_t height, int32_t lowBitrate) {
  // The unsigned product wraps rather than overflowing as a signed value. For 1920x1080 this gives
  // 2073600 with lowBitrate 1, and otherwise 1920 * 2.5 * 1080 = 5184000.
  if (lowBitrate == 1) return static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
  return static_cast<int32_t>(width * 2.5 * height);
}

int32_t AMFEncoder::InitEncodeH264(int32_t width, int32_t height, int32_t lowBitrate, int32_t reserved, int32_t fps,
                                   int32_t minQP, int32_t maxQP) {
  (void)reserved;
  (void)minQP;
  (void)maxQP;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_initialized.load()) return 0;
  // Any exception from the run-time wrappers becomes code 1; m_initialized stays false, so
  // EncodeH264 returns 0 afterwards.
  try {
    return InitLocked(width, height, lowBitrate, fps);
  } catch (const std::exception&) {
    return 1;
  }
}

int32_t AMFEncoder::InitLocked(int32_t width, int32_t height, int32_t lowBitrate, int32_t fps) {
  // Cleared so a retried Init does not append a second header after the first.
  extraData.clear();
  m_frameRate = fps;
  // Stored before any step can fail, so after a failed Init GetWidth and GetHeight report the
  // requested size while IsInitialized is false.
  m_width.store(width);
  m_height.store(height);

  // Always the first registered API and, below, the first adapter it lists.
  m_api = m_apis.GetAPIByIndex(0);
  std::vector<API::Adapter> adapters = m_api->EnumerateAdapters();
  if (adapters.empty()) {
    INIT_ERROR("no AMD adapter");
    return 1;
  }
  m_adapter = adapters.front();
  m_instance = m_api->CreateInstance(m_adapter);

  m_amf = AMD::AMF::Instance(m_runtimePath);
  m_factory = m_amf ? m_amf->factory() : nullptr;
  m_context.Reset();
  // Without a factory the run time never initialised: the same failure as a refused context.
  if (!m_factory || m_factory->CreateContext(m_context.Receive()) != ::amf::kOk || !m_context) {
    INIT_ERROR("CreateContext() failed");
    return 1;
  }

  // API type 1 binds the context to DX9, any other type to DX11; EncodeH264 converts each surface
  // into the memory type chosen here.
  if (m_api->GetType() == 1) {
    m_memoryType = ::amf::kMemoryDX9;
    m_context->InitDX9(m_instance->GetContext());
  } else {
    m_memoryType = ::amf::kMemoryDX11;
    m_context->InitDX11(m_instance->GetContext(), ::amf::kDX11_0);
  }

  m_encoder.Reset();
  if (m_factory->CreateComponent(m_context.get(), AMD::AMF::kH264Component, m_encoder.Receive()) != ::amf::kOk ||
      !m_encoder) {
    INIT_ERROR("Create encoder failed");
    return 1;
  }

  // Must come before SetProperties, whose table reads m_bitrate for the target, peak and VBV
  // values.
  m_bitrate = BitrateFor(width, height, lowBitrate);
  if (!SetProperties(width, height)) return 1;

  if (m_encoder->Init(::amf::kSurfaceNV12, width, height) != ::amf::kOk) {
    INIT_ERROR("encoder->Init failed");
    return 1;
  }

  ::amf::Variant header;
  // The header is read only after Init; both the property's interface reference and the buffer
  // obtained from QueryInterface carry their own reference, and each is released here.
  if (m_encoder->GetProperty("ExtraData", &header) == ::amf::kOk && header.type == ::amf::Variant::kInterface &&
      header.interfaceValue) {
    ::amf::Interface* held = header.interfaceValue;
    ::amf::Buffer* buffer = nullptr;
    if (held->QueryInterface(::amf::InterfaceId::Buffer, reinterpret_cast<void**>(&buffer)) == ::amf::kOk && buffer) {
      const auto* bytes = static_cast<const uint8_t*>(buffer->GetNative());
      extraData.insert(extraData.end(), bytes, bytes + buffer->GetSize());
      buffer->Release();
    }
    held->Release();
  }

  // A failed earlier attempt may have left its frames behind.
  FreeFrames();
  // Only a frame header: av_image_fill_arrays later points it at the caller's buffer, so it owns
  // no pixels.
  m_inputFrame = av_frame_alloc();
  m_scaledFrame = AllocImageFrame(AV_PIX_FMT_NV12, width, height);
  if (!m_inputFrame || !m_scaledFrame) {
    INIT_ERROR("Could not allocate scaled image");
    return 3;
  }

  // Each new session numbers its pictures from 0 again.
  m_pts = 0;
  m_initialized.store(true);
  return 0;
}

bool AMFEncoder::SetProperties(int32_t width, int32_t height) {
  using ::amf::Variant;
  // The VBV buffer holds five seconds at the target rate, reckoned in 32 bits.
  const int32_t vbv = static_cast<int32_t>(static_cast<uint32_t>(m_bitrate) * 5u);
  const PropertyStep steps[] = {
      {"Usage", Variant::Int64(1), "SetProperty AMF_VIDEO_ENCODER_USAGE failed"},
      {"BPicturesPattern", Variant::Int64(0), nullptr},
      {"QualityPreset", Variant::Int64(1), "SetProperty AMF_VIDEO_ENCODER_QUALITY_PRESET failed"},
      {"RateControlMethod", Variant::Int64(1), "SetProperty AMF_VIDEO_ENCODER_RATE_CONTROL_METHOD failed"},
      {"MinQP", Variant::Int64(18), nullptr},
      {"MaxQP", Variant::Int64(26), nullptr},
      {"TargetBitrate", Variant::Int64(m_bitrate), "SetProperty AMF_VIDEO_ENCODER_TARGET_BITRATE failed"},
      {"PeakBitrate", Variant::Int64(m_bitrate), nullptr},
      {"RateControlPreanalysisEnable", Variant::Int64(0), nullptr},
      {"EnableVBAQ", Variant::Bool(false), nullptr},
      {"EnforceHRD", Variant::Bool(false), nullptr},
      {"FillerDataEnable", Variant::Bool(false), nullptr},
      {"DeBlockingFilter", Variant::Bool(true), nullptr},
      {"RateControlSkipFrameEnable", Variant::Bool(false), nullptr},
      {"InitialVBVBufferFullness", Variant::Int64(64), nullptr},
      {"VBVBufferSize", Variant::Int64(vbv), nullptr},
      {"HalfPixel", Variant::Bool(true), nullptr},
      {"QuarterPixel", Variant::Bool(true), nullptr},
      {"MaxNumRefFrames", Variant::Int64(2), nullptr},
      {"FrameSize", Variant::OfSize(width, height), "SetProperty AMF_VIDEO_ENCODER_FRAMESIZE failed"},
      {"FrameRate", Variant::OfRate(static_cast<uint32_t>(m_frameRate), 1),
       "SetProperty AMF_VIDEO_ENCODER_FRAMERATE failed"},
  };
  // Calls are made in table order, and failures without a fatalText are ignored.
  for (const PropertyStep& step : steps) {
    if (m_encoder->SetProperty(step.name, step.value) != ::amf::kOk && step.fatalText) {
      INIT_ERROR(step.fatalText);
      return false;
    }
  }
  return true;
}

int32_t AMFEncoder::EncodeH264(bool* keyFrame, const uint8_t* frame, uint8_t* out, int32_t width, int32_t height) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // A return of 0 means no bytes were written; this is the same result as when no picture came
  // out.
  if (!m_initialized.load()) return 0;
  if (!frame || !out || width <= 0 || height <= 0) return 0;
  try {
    const int32_t encodeWidth = m_width.load();
    const int32_t encodeHeight = m_height.load();
    const uint8_t* luma = frame;
    // The caller's frame is read as packed NV12 at its own size: for 1280x720, chroma starts
    // 921600 bytes in.
    const uint8_t* chroma = frame + static_cast<size_t>(width) * static_cast<size_t>(height);
    // When sizes match, the caller's width equals the encode width, so the pitch is also the row
    // length.
    size_t lumaPitch = static_cast<size_t>(encodeWidth);
    size_t chromaPitch = static_cast<size_t>(encodeWidth);
    if (width != encodeWidth || height != encodeHeight) {
      // align 1 describes the caller's buffer with no row padding; -1 is returned only when this
      // description or the scaling fails.
      if (av_image_fill_arrays(m_inputFrame->data, m_inputFrame->linesize, frame, AV_PIX_FMT_NV12, width, height, 1) <
              0 ||
          m_scaler.Resize(m_inputFrame, m_scaledFrame, width, height, encodeWidth, encodeHeight, AV_PIX_FMT_NV12,
                          static_cast<AVPixelFormat>(m_scaledFrame->format)) != 0) {
        LOG_ERROR("ffmpeg sws_getContext error!");
        return -1;
      }
      luma = m_scaledFrame->data[0];
      chroma = m_scaledFrame->data[1];
      lumaPitch = static_cast<size_t>(m_scaledFrame->linesize[0]);
      chromaPitch = static_cast<size_t>(m_scaledFrame->linesize[1]);
    }

    ::amf::Ref<::amf::Surface> surface;
    // A fresh host surface for each frame; the Ref releases it when this call returns.
    if (m_context->AllocSurface(::amf::kMemoryHost, ::amf::kSurfaceNV12, encodeWidth, encodeHeight,
                                surface.Receive()) != ::amf::kOk ||
        !surface) {
      LOG_ERROR("AllocSurface failed");
      return 0;
    }

    for (size_t index = 0; index < surface->GetPlanesCount(); ++index) {
      ::amf::Plane* plane = surface->GetPlaneAt(index);
      if (!plane) continue;
      const bool isLuma = plane->GetType() == ::amf::kPlaneY;
      const uint8_t* source = isLuma ? luma : chroma;
      const size_t sourcePitch = isLuma ? lumaPitch : chromaPitch;
      // Never read past the frame's own rows of this plane, whatever the surface says.
      const int32_t ownRows = isLuma ? encodeHeight : (encodeHeight + 1) / 2;
      const int32_t rows = std::min(plane->GetHeight(), ownRows);
      const int32_t pitch = plane->GetHPitch();
      // An NV12 chroma row holds interleaved U and V bytes, so it is encodeWidth bytes long, like
      // a luma row; the copy is clamped to the plane's pitch, and a negative pitch copies nothing.
      const size_t rowBytes = std::min(static_cast<size_t>(encodeWidth), static_cast<size_t>(std::max(pitch, 0)));
      auto* target = static_cast<uint8_t*>(plane->GetNative());
      for (int32_t row = 0; row < rows; ++row) {
        std::memcpy(target + static_cast<size_t>(row) * static_cast<size_t>(pitch),
                    source + static_cast<size_t>(row) * sourcePitch, rowBytes);
      }
    }

    // Its result is not checked; the PTS is the call count, not a time.
    surface->Convert(m_memoryType);
    surface->SetProperty("PTS", ::amf::Variant::Int64(m_pts));

    int32_t result = 0;
    ::amf::Ref<::amf::Data> output;
    if (m_encoder->SubmitInput(surface.get()) != ::amf::kOk) {
      LOG_ERROR("SubmitInput failed");
    } else {
      // When the component wants more input, the same surface is submitted again and output is
      // queried once more; if nothing comes out then either, "no data" is logged and 0 is
      // returned.
      if (m_encoder->QueryOutput(output.Receive()) == ::amf::kNeedMoreInput) {
        m_encoder->SubmitInput(surface.get());
        m_encoder->QueryOutput(output.Receive());
      }
      if (output) {
        ::amf::Variant type;
        if (output->GetProperty("OutputDataType", &type) == ::amf::kOk) {
          const int64_t value = type.type == ::amf::Variant::kInt64 ? type.int64Value : 0;
          // A type that is not an Int64 reads as 0 and so is reported as a key frame.
          if (keyFrame) *keyFrame = value == 0 || value == 1;  // IDR or I picture
        } else if (keyFrame) {
          *keyFrame = false;
        }
        ::amf::Buffer* buffer = nullptr;
        if (output->QueryInterface(::amf::InterfaceId::Buffer, reinterpret_cast<void**>(&buffer)) == ::amf::kOk &&
            buffer) {
          const size_t size = buffer->GetSize();
          // out must hold kH264OutputBufferSize bytes; a larger picture returns 0, and the PTS
          // still advances.
          if (size <= kH264OutputBufferSize) {
            std::memcpy(out, buffer->GetNative(), size);
            result = static_cast<int32_t>(size);
          } else {
            LOG_ERROR("access unit of " << size << " bytes exceeds the output buffer, picture dropped");
          }
          buffer->Release();
        }
      } else {
        LOG_ERROR("QueryOutput no data");
      }
    }
    // Advances on every call that reaches this point, including submit failures and dropped
    // pictures.
    ++m_pts;
    return result;
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t AMFEncoder::FinalizeH264() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_initialized.load()) return 0;
  try {
    LOG_INFO("AMFEncoder::FinalizeH264()");
    m_pts = 0;
    m_width.store(0);
    m_height.store(0);
    // Each object is terminated before its reference is released, with the encoder before the
    // context it was created in.
    if (m_encoder) m_encoder->Terminate();
    m_encoder.Reset();
    if (m_context) m_context->Terminate();
    m_context.Reset();
    if (m_api) {
      m_instance.reset();
      m_api.reset();
    }
    // Only the pointer is dropped; the AMF object stays in its process-wide registry, loaded.
    m_amf = nullptr;
    FreeFrames();
    LOG_INFO("AMF encoder finalized");
    // Cleared last, so an exception above leaves the encoder marked initialised and a later
    // Finalize tries again.
    m_initialized.store(false);
    return 0;
  } catch (const std::exception&) {
    LOG_ERROR("AMF exception");
    return 1;
  }
}

void AMFEncoder::FreeFrames() {
  // av_frame_free sets m_inputFrame back to null, so a repeated call finds nothing to free.
  av_frame_free(&m_inputFrame);
  FreeImageFrame(&m_scaledFrame);
}
