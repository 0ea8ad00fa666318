/*
 * Wraps fdk-aac to turn 16-bit stereo PCM into AAC access units. Init opens and configures the
 * encoder and sizes one frame; AACEncodeFrame appends PCM to a byte queue and encodes whole frames
 * from its front. Close frees the encoder, after which AACEncodeFrame refuses input until Init
 * succeeds again.
 */
#include "capture/AACEncoder.h"

#include <cstring>

#include "core/Logger.h"

namespace {

constexpr int kSampleRate = 44100;
constexpr int kGranuleLength = 480;
constexpr int kBitrate = 144000;
constexpr int kAotEld = 39;

}  // namespace

AACEncoder::~AACEncoder() { Close(); }

int AACEncoder::Init() {
  Close();
  m_channels = 2;
  if (aacEncOpen(&m_handle, 0, m_channels) != AACENC_OK) {
    m_handle = nullptr;
    LOG_ERROR("aacEncOpen failed");
    return 1;
  }
  struct Setting {
    AACENC_PARAM param;
    UINT value;
    const char* failure;
  };
  // These are kept as named strings because the table holds only their c_str pointers, which must
  // outlive the loop.
  const std::string sampleRateFailure = "Unable to set the sample rate " + std::to_string(kSampleRate);
  const std::string granuleFailure = "Unable to set the granule length " + std::to_string(kGranuleLength);
  const Setting settings[] = {
      {AACENC_AOT, kAotEld, "Unable to set the AOT"},
      {AACENC_SBR_MODE, 0, "Unable to set SBR mode"},
      {AACENC_SAMPLERATE, kSampleRate, sampleRateFailure.c_str()},
      {AACENC_CHANNELMODE, static_cast<UINT>(m_channels), "Unable to set the channel mode"},
      {AACENC_GRANULE_LENGTH, kGranuleLength, granuleFailure.c_str()},
      {AACENC_CHANNELORDER, 1, "Unable to set the wav channel order"},
      {AACENC_BITRATE, kBitrate, "Unable to set the bitrate"},
      {AACENC_TRANSMUX, TT_MP4_RAW, "Unable to set the transmux"},
      {AACENC_AFTERBURNER, 0, "Unable to set the afterburner mode"},
  };
  for (const Setting& s : settings) {
    if (aacEncoder_SetParam(m_handle, s.param, s.value) != AACENC_OK) {
      LOG_ERROR(s.failure);
      Close();
      return 1;
    }
  }
  // Calling aacEncEncode with no buffers makes fdk-aac apply the parameters; only after that does
  // aacEncInfo report the frame length and the config.
  if (aacEncEncode(m_handle, nullptr, nullptr, nullptr, nullptr) != AACENC_OK) {
    LOG_ERROR("Unable to initialize AAC encoder");
    Close();
    return 1;
  }
  if (aacEncInfo(m_handle, &m_info) != AACENC_OK) {
    LOG_ERROR("Unable to get the encoder info");
    Close();
    return 1;
  }
  // Two channels of two bytes each: with a 480-sample frame, that is 1,920 bytes per frame, and
  // m_input holds twice that.
  m_inputFrameBytes = static_cast<int>(m_info.frameLength) * 4;
  m_input.assign(static_cast<size_t>(m_info.frameLength) * 8, 0);
  return 0;
}

bool AACEncoder::AACEncodeFrame(const uint8_t* pcm, int length, uint8_t* out, int* outLength) {
  // An encoder that never opened would only let the queue grow.
  if (!m_handle || m_inputFrameBytes <= 0) return false;
  if (length > 0 && pcm) {
    // The consumed prefix is erased once it is at least half the queue, for example a start of
    // 2,880 in 5,000 bytes. This spreads out the copying and keeps the vector from growing without
    // end.
    if (queueStart_ > 0 && queueStart_ >= queue_.size() / 2) {
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queueStart_));
      queueStart_ = 0;
    }
    queue_.insert(queue_.end(), pcm, pcm + length);
  }
  const size_t frameBytes = static_cast<size_t>(m_inputFrameBytes);
  if (QueuedBytes() < frameBytes) return false;

  std::memset(m_output, 0, sizeof(m_output));
  std::memcpy(m_input.data(), queue_.data() + queueStart_, frameBytes);
  queueStart_ += frameBytes;
  // A fully drained queue is reset instead of erased.
  if (queueStart_ == queue_.size()) {
    queue_.clear();
    queueStart_ = 0;
  }

  void* inBuffers[] = {m_input.data()};
  INT inIdentifiers[] = {IN_AUDIO_DATA};
  INT inSizes[] = {m_inputFrameBytes};
  INT inElementSizes[] = {2};
  AACENC_BufDesc inDesc{1, inBuffers, inIdentifiers, inSizes, inElementSizes};
  void* outBuffers[] = {m_output};
  INT outIdentifiers[] = {OUT_BITSTREAM_DATA};
  INT outSizes[] = {kMaxAccessUnit};
  INT outElementSizes[] = {1};
  AACENC_BufDesc outDesc{1, outBuffers, outIdentifiers, outSizes, outElementSizes};
  AACENC_InArgs inArgs{};
  // Samples are counted over both channels, so 1,920 bytes give 960.
  inArgs.numInSamples = m_inputFrameBytes / 2;
  inArgs.numAncBytes = 0;
  AACENC_OutArgs outArgs{};

  const AACENC_ERROR result = aacEncEncode(m_handle, &inDesc, &outDesc, &inArgs, &outArgs);
  if (result == AACENC_OK) {
    *outLength = outArgs.numOutBytes;
    if (outArgs.numOutBytes > 0) std::memcpy(out, m_output, static_cast<size_t>(outArgs.numOutBytes));
    // A large batch may leave more than one frame queued; true tells the caller to call again with
    // no new PCM.
    return QueuedBytes() >= frameBytes;
  }
  if (result == AACENC_ENCODE_EOF) {
    LOG_WARN("AAC Encoding EOF");
  } else {
    LOG_ERROR("AAC Encoding failed");
  }
  return false;
}

void AACEncoder::Close() {
  if (m_handle) aacEncClose(&m_handle);
  m_handle = nullptr;
  m_inputFrameBytes = 0;
  m_input.clear();
  m_input.shrink_to_fit();
}

std::vector<uint8_t> AACEncoder::AudioSpecificConfig() const {
  if (!m_handle) return {};
  return std::vector<uint8_t>(m_info.confBuf, m_info.confBuf + m_info.confSize);
}
