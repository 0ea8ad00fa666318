/*
 * Drives an H.264 encoder reached through QSV over VA-API. InitEncodeH264 checks the hardware,
 * opens the encoder with fixed settings, stores SPS followed by PPS in extraData and allocates a
 * scaled NV12 frame. EncodeH264 scales NV12 input to the encoded size when it differs and copies
 * one access unit out. FinalizeH264 releases everything so a later InitEncodeH264 starts over. One
 * mutex guards all three, and encoding does nothing until initialisation has succeeded.
 */
#include "QSV/QSVEncoder.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/Logger.h"
#include "encoders/H264Encoder.h"

QSVEncoder* QSVEncoder::GetInstance() {
  // Made on first use and never deleted, so its destructor does not run for this instance.
  static QSVEncoder* instance = new QSVEncoder();
  return instance;
}

QSVEncoder::QSVEncoder(QsvRuntime runtime, CpuGeneration cpuGeneration)
    : m_runtime(std::move(runtime)), m_cpuGeneration(std::move(cpuGeneration)) {}

QSVEncoder::~QSVEncoder() { FinalizeH264(); }

uint16_t QSVEncoder::TargetKbps(int32_t width, int32_t height, int32_t lowBitrate) {
  // The parameter record holds 16 bits; a larger rate is held at the top
  // rather than wrapping to a tiny one.
  const int kbps = H264Encoder::BitrateFor(width, height, lowBitrate);
  // Example: a computed 70000 kbps becomes 65535.
  return static_cast<uint16_t>(std::clamp(kbps, 0, 0xFFFF));
}

bool QSVEncoder::ProbeHardware() {
  mfxVersion version{{0, 1}};
  mfxSession session = nullptr;
  // A session is opened and closed at once; only whether Init fails matters.
  if (m_runtime.api->Init(kQsvHardwareViaVaapi, &version, &session) < MFX_ERR_NONE) return false;
  m_runtime.api->Close(session);
  return true;
}

bool QSVEncoder::IsSupport() {
  if (!ProbeHardware()) return false;
  LOG_INFO("QSV support with VA-API");
  return true;
}

int32_t QSVEncoder::InitEncodeH264(int32_t width, int32_t height, int32_t lowBitrate, int32_t reserved, int32_t fps,
                                   int32_t minQP, int32_t maxQP) {
  (void)reserved;
  (void)minQP;
  (void)maxQP;
  std::lock_guard<std::mutex> lock(m_lock);
  // A repeat call changes nothing and returns 0, so new sizes need FinalizeH264 first.
  if (m_initialized) return 0;
  extraData.clear();
  if (!ProbeHardware()) {
    LOG_ERROR("Could not use QSV");
    // Results: 3 for no hardware or no image memory, 1 when the encoder does not open, 0 on
    // success.
    return 3;
  }

  m_frameRate = fps;
  const uint16_t kbps = TargetKbps(width, height, lowBitrate);
  m_targetKbps = kbps;
  // Generation 3 or lower caps the size, e.g. 2560x1440 becomes 1920x1200, and EncodeH264 then
  // scales every picture.
  if (m_cpuGeneration() <= 3) {
    width = std::min(width, 1920);
    height = std::min(height, 1200);
  }
  m_width = width;
  m_height = height;

  QsvEncodeSettings settings;
  settings.targetUsage = MFX_TARGETUSAGE_BEST_SPEED;
  settings.width = static_cast<uint16_t>(width);
  settings.height = static_cast<uint16_t>(height);
  settings.asyncDepth = 1;
  settings.frameRateNumerator = static_cast<uint16_t>(fps);
  settings.frameRateDenominator = 1;
  settings.targetKbps = kbps;
  settings.maxKbps = kbps;
  settings.profile = MFX_PROFILE_AVC_MAIN;
  settings.rateControlMethod = MFX_RATECONTROL_AVBR;
  settings.accuracy = 1000;
  settings.convergence = 1;
  settings.qpI = 23;
  settings.qpP = 23;
  settings.qpB = 23;
  settings.lookAheadDepth = 10;
  settings.keyFrameIntervalSeconds = 0;
  settings.bFrames = 0;
  settings.icqQuality = 23;

  m_encoder = qsv_encoder_open(settings, m_runtime);
  if (m_encoder) {
    extraData.insert(extraData.end(), m_encoder->Sps(), m_encoder->Sps() + m_encoder->SpsLength());
    extraData.insert(extraData.end(), m_encoder->Pps(), m_encoder->Pps() + m_encoder->PpsLength());
  }
  m_initialized = m_encoder != nullptr;

  m_sourceFrame = av_frame_alloc();
  m_scaledFrame = av_frame_alloc();
  if (m_scaledFrame) {
    m_scaledFrame->format = AV_PIX_FMT_NV12;
    m_scaledFrame->width = width;
    m_scaledFrame->height = height;
  }
  if (!m_sourceFrame || !m_scaledFrame ||
      av_image_alloc(m_scaledFrame->data, m_scaledFrame->linesize, width, height, AV_PIX_FMT_NV12, 16) < 0) {
    LOG_ERROR("Could not allocate scaled image");
    // An encoder that cannot scale is not left open behind a failure result.
    qsv_encoder_release(m_encoder);
    m_encoder = nullptr;
    m_initialized = false;
    FreeFrames();
    return 3;
  }
  // The frames were allocated even though the encoder did not open, so they are freed here.
  if (!m_initialized) {
    FreeFrames();  // the next initialisation allocates them again
    return 1;
  }
  return 0;
}

int32_t QSVEncoder::EncodeH264(bool* keyFrame, const uint8_t* frame, uint8_t* out, int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_initialized) return 0;
  const int32_t encodedWidth = m_width;
  const int32_t encodedHeight = m_height;

  const uint8_t* luma = frame;
  // Unscaled input is packed NV12: the interleaved chroma plane starts right after width*height
  // luma bytes.
  const uint8_t* chroma = frame + static_cast<size_t>(width) * height;
  uint32_t lumaPitch = static_cast<uint32_t>(encodedWidth);
  uint32_t chromaPitch = static_cast<uint32_t>(encodedWidth);
  if (width != encodedWidth || height != encodedHeight) {
    // Points the source frame at the caller's buffer without copying it.
    av_image_fill_arrays(m_sourceFrame->data, m_sourceFrame->linesize, frame, AV_PIX_FMT_NV12, width, height, 1);
    if (m_scaler.Resize(m_sourceFrame, m_scaledFrame, width, height, encodedWidth, encodedHeight, AV_PIX_FMT_NV12,
                        AV_PIX_FMT_NV12) != 0) {
      LOG_ERROR("ffmpeg sws_getContext error!");
      return -1;
    }
    luma = m_scaledFrame->data[0];
    chroma = m_scaledFrame->data[1];
    // The scaled picture's rows are padded to its alignment.
    lumaPitch = static_cast<uint32_t>(m_scaledFrame->linesize[0]);
    chromaPitch = static_cast<uint32_t>(m_scaledFrame->linesize[1]);
  }

  // Up to four tries with the same picture; a negative status or no bitstream moves on to the next
  // try.
  for (int attempt = 0; attempt < 4; ++attempt) {
    mfxBitstream* bitstream = nullptr;
    const int status = qsv_encode_frame(m_encoder, luma, 0, chroma, lumaPitch, chromaPitch, &bitstream);
    if (status < 0 || !bitstream) continue;
    // Only pictures a decoder can start from are key frames; P pictures also
    // carry the reference bit.
    if (keyFrame) *keyFrame = (bitstream->FrameType & (MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR)) != 0;
    const uint32_t length = bitstream->DataLength;
    // An access unit larger than the caller's buffer is dropped, never cut.
    if (length > kH264OutputBufferSize) return 0;
    std::memcpy(out, bitstream->Data + bitstream->DataOffset, length);
    return static_cast<int32_t>(length);
  }
  LOG_ERROR("encode failed");
  return 0;
}

int32_t QSVEncoder::FinalizeH264() {
  std::lock_guard<std::mutex> lock(m_lock);
  // A second call finds nothing initialised and returns 0.
  if (!m_initialized) return 0;
  m_width = 0;
  m_height = 0;
  qsv_encoder_release(m_encoder);
  m_encoder = nullptr;
  FreeFrames();
  m_initialized = false;
  return 0;
}

void QSVEncoder::FreeFrames() {
  // The image from av_image_alloc is freed by hand; the source frame's data is the caller's and is
  // not freed.
  if (m_scaledFrame) av_freep(&m_scaledFrame->data[0]);
  av_frame_free(&m_scaledFrame);
  av_frame_free(&m_sourceFrame);
}
