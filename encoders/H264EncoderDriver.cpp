/*
 * Sits between the transmitter and one IH264VideoEncoder at a time, deciding when it is
 * initialised and when a hardware encoder gives way to the software one. Use and RequestReinit
 * only raise m_reinit; the next Prepare finalises and reinitialises the active encoder, and Encode
 * counts empty results until a non-x264 encoder is replaced. Every switch goes through
 * SwitchToSoftware, so the active encoder only ever moves towards m_software.
 */
#include "encoders/H264EncoderDriver.h"

#include <utility>

#include "core/Logger.h"

// Maps an encoder type to the frame layout capture must deliver; unknown types fall to 2, the x264
// family.
int EncoderFamilyOf(int32_t encoderType) {
  switch (encoderType) {
    case MF:
      return 0;
    case AMF:
    case QSV:
      return 1;
    default:
      return 2;
  }
}

H264EncoderDriver::H264EncoderDriver(IH264VideoEncoder* software, SwitchListener onSwitch)
    : m_software(software), m_onSwitch(std::move(onSwitch)), m_active(software) {}

IH264VideoEncoder* H264EncoderDriver::Choose(std::initializer_list<IH264VideoEncoder*> candidates,
                                             IH264VideoEncoder* software) {
  // Order matters: the first candidate that is non-null and supported wins, so callers list them
  // by preference.
  for (IH264VideoEncoder* candidate : candidates) {
    if (candidate && candidate->IsSupport()) return candidate;
  }
  return software;
}

void H264EncoderDriver::Use(IH264VideoEncoder* encoder) {
  // A null encoder means the software one, so m_active is never null.
  m_active.store(encoder ? encoder : m_software);
  m_reinit.store(true);
  // The count of empty results belongs to the previous encoder and starts again for the new one.
  m_emptyResults = 0;
}

bool H264EncoderDriver::Prepare(int32_t width, int32_t height, const H264StreamSettings& settings,
                                H264ParameterSets* parameterSets) {
  IH264VideoEncoder* encoder = m_active.load();
  // exchange clears the flag, so one request finalises once, however many frames follow.
  if (m_reinit.exchange(false)) encoder->FinalizeH264();
  if (encoder->IsInitialized()) return false;

  const bool software = encoder->GetEncoderType() == X264;
  // Hardware and Media Foundation encoders work on whole macroblock columns.
  if (!software) width = (width + 15) & ~15;
  const int32_t minQp = settings.lowQp ? 18 : 23;
  const int32_t maxQp = settings.lowQp ? 28 : 38;
  const int32_t lowBitrate = settings.lowBitrate ? 1 : 0;

  int32_t result = encoder->InitEncodeH264(width, height, lowBitrate, 0, settings.framesPerSecond, minQp, maxQp);
  // Only x264 returns 2 for a size it refuses, and the retry at 1280x720 keeps the software stream
  // alive.
  if (software && result == 2) {
    LOG_INFO("H264 encoder not support resolution: " << width << "x" << height << "\r\nReplace with 1280x720");
    result = encoder->InitEncodeH264(1280, 720, lowBitrate, 0, settings.framesPerSecond, minQp, maxQp);
  }
  if (result != 0) {
    // A failed hardware init switches at once; the next Prepare initialises the software encoder,
    // since Use raised m_reinit.
    if (!software) SwitchToSoftware();
    return false;
  }

  LOG_INFO("H264 init with: " << encoder->GetWidth() << "x" << encoder->GetHeight());
  if (parameterSets) {
    encoder->GetExtraData(parameterSets->bytes);
    parameterSets->width = encoder->GetWidth();
    parameterSets->height = encoder->GetHeight();
    // Cleared once copied, so later Prepare calls on this encoder hand over nothing twice.
    if (!parameterSets->bytes.empty()) encoder->ClearExtraData();
  }
  return true;
}

int32_t H264EncoderDriver::Encode(const uint8_t* frame, uint8_t* out, int32_t width, int32_t height, bool* keyFrame) {
  IH264VideoEncoder* encoder = m_active.load();
  bool ignored = false;
  if (!keyFrame) keyFrame = &ignored;
  *keyFrame = false;
  const int32_t length = encoder->EncodeH264(keyFrame, frame, out, width, height);
  if (length > 0) {
    m_emptyResults = 0;
    return length;
  }
  // The count runs across consecutive frames, so the 31st empty result in a row switches; x264
  // never switches.
  if (encoder->GetEncoderType() != X264 && ++m_emptyResults > kMaxEmptyResults) {
    LOG_INFO("Encoder switch to FFMPEG");
    encoder->FinalizeH264();
    SwitchToSoftware();
  }
  return length;
}

void H264EncoderDriver::Stop() {
  m_reinit.store(true);
  m_active.load()->FinalizeH264();
}

void H264EncoderDriver::SwitchToSoftware() {
  Use(m_software);
  if (m_onSwitch) m_onSwitch(m_software);
}
