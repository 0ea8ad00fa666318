/*
 * Captures what the default output plays as 44,100 Hz 16-bit stereo. Open reads the output's
 * format from the platform source, ChooseResamplerInput maps it to a libswresample input, and
 * InitMixFormat builds the resampler. The capture thread then peeks each packet, converts it into
 * m_conversion, hands it to the receiver and only then releases it. A run that ends on an error
 * sets m_failed, so the next StartCaptureThread closes and reopens the output. The diversion sits
 * under m_diversionLock because the capture thread restores it on failure.
 */
#include "capture/LoopbackDevice.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "capture/IAudioReceiver.h"
#include "core/Logger.h"

namespace {

// The usual wait on the data event. The wait is local to each capture run, so a switch to
// kPacketInterval lasts until the thread ends.
constexpr std::chrono::milliseconds kPollInterval(1);
// One packet's time: the wait once the server reports lost samples, so that
// capture keeps up without spinning.
constexpr std::chrono::milliseconds kPacketInterval(10);
constexpr unsigned kGlitchLimit = 10;

// An extensible format's own channel mask is used only when it is one of these; any other mask
// gets the default layout for its channel count.
bool IsKnownMask(uint32_t mask) {
  switch (mask) {
    case 0x3:
    case 0x4:
    case 0x33:
    case 0x3F:
    case 0xFF:
    case 0x107:
    case 0x60F:
    case 0x63F:
      return true;
    default:
      return false;
  }
}

uint64_t DefaultLayout(int channels) {
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  av_channel_layout_uninit(&layout);
  return mask;
}

}  // namespace

// Integer PCM of 8, 16 or 32 bits maps to U8, S16 or S32, and any other depth is refused. Float
// maps to FLT, and an extensible format goes by its sub-format. For example, an extensible float
// format whose mask is not in IsKnownMask gets FLT and the default layout. Outputs are written
// only on success.
bool ChooseResamplerInput(const platform::LoopbackFormat& format, int* sampleFormat, uint64_t* layoutMask) {
  using platform::LoopbackFormat;
  if (format.channels == 0) return false;
  AVSampleFormat sf = AV_SAMPLE_FMT_NONE;
  uint64_t layout = DefaultLayout(format.channels);
  auto integerFormat = [](uint16_t bits) {
    switch (bits) {
      case 8:
        return AV_SAMPLE_FMT_U8;
      case 16:
        return AV_SAMPLE_FMT_S16;
      case 32:
        return AV_SAMPLE_FMT_S32;
      default:
        return AV_SAMPLE_FMT_NONE;
    }
  };
  switch (format.tag) {
    case LoopbackFormat::kPcm:
      sf = integerFormat(format.bitsPerSample);
      break;
    case LoopbackFormat::kIeeeFloat:
      sf = AV_SAMPLE_FMT_FLT;
      break;
    case LoopbackFormat::kExtensible:
      if (format.subFormat == LoopbackFormat::SubFormat::kIeeeFloat)
        sf = AV_SAMPLE_FMT_FLT;
      else if (format.subFormat == LoopbackFormat::SubFormat::kPcm)
        sf = integerFormat(format.bitsPerSample);
      if (IsKnownMask(format.channelMask)) layout = format.channelMask;
      break;
    default:
      break;
  }
  if (sf == AV_SAMPLE_FMT_NONE || layout == 0) return false;
  *sampleFormat = sf;
  *layoutMask = layout;
  return true;
}

CLoopbackDevice::CLoopbackDevice() : CLoopbackDevice(platform::MakeLoopbackSource, platform::MakeOutputDiversion) {}

CLoopbackDevice::CLoopbackDevice(SourceFactory sources, DiversionFactory diversions)
    : m_makeSource(std::move(sources)), m_makeDiversion(std::move(diversions)) {}

// The speakers go back first, while the source can still follow the output. The thread is joined
// before the endpoint closes, since it uses the source and the resampler until it ends.
CLoopbackDevice::~CLoopbackDevice() {
  RestoreSpeakers();
  StopCaptureThread();
  CloseEndpoint();
}

bool CLoopbackDevice::SetReceiver(IAudioReceiver* receiver) {
  if (!receiver) {
    LOG_ERROR("pReceiver is NULL");
    return false;
  }
  m_receiver = receiver;
  return true;
}

bool CLoopbackDevice::Open() {
  if (m_open) return true;
  if (!m_source) m_source = m_makeSource();
  platform::LoopbackFormat format;
  if (!m_source || !m_source->Open(&format)) {
    LOG_ERROR("InitDevice fail");
    return false;
  }
  if (!InitMixFormat(format)) {
    LOG_ERROR("InitMixFormat fail");
    m_source->Close();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_diversionLock);
    if (!m_diversion) m_diversion = m_makeDiversion();
    m_canDivert = m_diversion && m_diversion->Open(format.output);
    if (!m_canDivert) LOG_ERROR("InitAudioControl fail");
  }
  // 11,025 frames of two 16-bit channels make 44,100 bytes, the most one swr_convert call writes
  // here.
  m_conversion.assign(size_t{kMaxConvertedFrames} * kOutputFrameBytes, 0);
  m_open = true;
  return true;
}

bool CLoopbackDevice::InitMixFormat(const platform::LoopbackFormat& format) {
  int sampleFormat = 0;
  uint64_t layoutMask = 0;
  if (!ChooseResamplerInput(format, &sampleFormat, &layoutMask)) return false;
  swr_free(&m_resampler);
  m_resampler = swr_alloc();
  if (!m_resampler) {
    LOG_ERROR("swr_alloc failed");
    return false;
  }
  AVChannelLayout inLayout;
  av_channel_layout_from_mask(&inLayout, layoutMask);
  AVChannelLayout outLayout;
  av_channel_layout_from_mask(&outLayout, AV_CH_LAYOUT_STEREO);
  av_opt_set_chlayout(m_resampler, "in_chlayout", &inLayout, 0);
  av_opt_set_int(m_resampler, "in_sample_rate", format.sampleRate, 0);
  av_opt_set_sample_fmt(m_resampler, "in_sample_fmt", static_cast<AVSampleFormat>(sampleFormat), 0);
  av_opt_set_chlayout(m_resampler, "out_chlayout", &outLayout, 0);
  av_opt_set_int(m_resampler, "out_sample_rate", kOutputRate, 0);
  av_opt_set_sample_fmt(m_resampler, "out_sample_fmt", AV_SAMPLE_FMT_S16, 0);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (swr_init(m_resampler) < 0) {
    LOG_ERROR("swr_init failed");
    swr_free(&m_resampler);
    return false;
  }
  return true;
}

void CLoopbackDevice::CloseEndpoint() {
  {
    // Found anew with the output; a diversion in force can still be restored.
    std::lock_guard<std::mutex> lock(m_diversionLock);
    m_canDivert = false;
  }
  if (m_source) m_source->Close();
  swr_free(&m_resampler);
  m_open = false;
}

void CLoopbackDevice::StartCaptureThread() {
  if (m_running) return;
  // A thread that already ended must be joined before m_thread is assigned again, because
  // assigning to a joinable std::thread terminates the program.
  if (m_thread.joinable()) m_thread.join();
  // A capture that failed left its output behind; open it anew.
  if (m_failed.exchange(false)) CloseEndpoint();
  if (!Open()) return;
  m_stop = false;
  m_dataReady.Reset();
  m_running = true;
  m_thread = std::thread([this] {
    AudioCaptureProc();
    m_running = false;
  });
}

void CLoopbackDevice::StopCaptureThread() {
  m_stop = true;
  // Wakes the wait so the loop sees m_stop at once. With no thread running, this only leaves
  // m_stop set.
  m_dataReady.Set();
  if (m_thread.joinable()) m_thread.join();
}

int CLoopbackDevice::AudioCaptureProc() {
  if (!m_source || !m_resampler) return 0;
  if (!m_source->Start(&m_dataReady)) return EndOnError();
  m_dataReady.Set();
  std::chrono::milliseconds poll = kPollInterval;
  while (!m_stop) {
    m_dataReady.Wait(poll);
    // Take every packet that waits before sleeping again.
    while (!m_stop) {
      platform::LoopbackPacket packet;
      const platform::LoopbackRead read = m_source->Peek(&packet);
      if (read == platform::LoopbackRead::kEmpty) break;
      if (read == platform::LoopbackRead::kError || packet.frames == 0) return EndOnError();
      DetectPoorAudioQuality(packet.discontinuity, &poll);
      ConvertAndHandOn(packet);
      // Released only after ConvertAndHandOn has finished with packet.data; a failed release also
      // ends the run.
      if (!m_source->Release()) return EndOnError();
    }
  }
  m_source->Stop();
  return 1;
}

// Stops the source without closing it. Because m_failed is set, the next StartCaptureThread closes
// and reopens the output.
int CLoopbackDevice::EndOnError() {
  m_source->Stop();
  m_failed = true;  // before the restore, so that no diversion can follow it
  // Sound no longer reaches the receiver: give it back to the speakers.
  RestoreSpeakers();
  return 0;
}

// Each call writes at most kMaxConvertedFrames. A full batch is handed on and followed by a call
// with no input, which only drains what the resampler holds, so a packet worth 12,000 frames goes
// on as 11,025 and then the rest. A negative result ends the loop. With no receiver, the samples
// are converted and dropped.
void CLoopbackDevice::ConvertAndHandOn(const platform::LoopbackPacket& packet) {
  const uint8_t* in[1] = {packet.data};
  uint8_t* out[1] = {m_conversion.data()};
  // Only what the resampler produced goes on; what it keeps back for its
  // filter comes out with the next packet.
  int produced = swr_convert(m_resampler, out, kMaxConvertedFrames, in, static_cast<int>(packet.frames));
  while (produced > 0) {
    if (IAudioReceiver* receiver = m_receiver.load())
      receiver->ReceiveAudioBuffer(m_conversion.data(), produced * kOutputFrameBytes, 0, 0, 0);
    if (produced < kMaxConvertedFrames) break;
    produced = swr_convert(m_resampler, out, kMaxConvertedFrames, in, 0);
  }
}

// A counter, not a window, held between 0 and kGlitchLimit: six discontinuous packets and then two
// clean ones leave 4. At the limit the wait becomes kPacketInterval, which is logged once, and it
// does not go back within the run.
void CLoopbackDevice::DetectPoorAudioQuality(bool discontinuity, std::chrono::milliseconds* pollInterval) {
  if (discontinuity) {
    if (m_glitches < kGlitchLimit) ++m_glitches;
  } else if (m_glitches > 0) {
    --m_glitches;
  }
  if (m_glitches >= kGlitchLimit && *pollInterval != kPacketInterval) {
    *pollInterval = kPacketInterval;
    TOVANA_LOG_AS("[JL_INFO]", "DetectPoorAudioQuality", "too many glitches");
  }
}

bool CLoopbackDevice::CanDivertSound() {
  std::lock_guard<std::mutex> lock(m_diversionLock);
  return m_canDivert;
}

// Diverts once. Nothing happens without a diversion, after a failed capture or when already
// diverted, and a failed Divert changes nothing. m_diverted is set before the source follows, so
// RestoreSpeakers undoes the diversion even when following fails.
void CLoopbackDevice::DivertFromSpeakers() {
  std::lock_guard<std::mutex> lock(m_diversionLock);
  // A capture that already failed has given the sound back to the speakers.
  if (!m_canDivert || m_failed || m_diverted) return;
  std::string monitor;
  if (!m_diversion->Divert(&monitor)) return;
  m_diverted = true;
  // A capture that cannot follow fails, and its end restores.
  m_source->Follow(monitor);
}

void CLoopbackDevice::RestoreSpeakers() {
  std::lock_guard<std::mutex> lock(m_diversionLock);
  // m_diverted is cleared only when Restore succeeds, so a failed restore is tried again at the
  // next call, at the latest from the destructor.
  if (!m_diverted) return;
  // Back to the output's own monitor before our sink goes, which would end
  // the capture.
  m_source->Follow("");
  if (m_diversion->Restore()) m_diverted = false;
}
