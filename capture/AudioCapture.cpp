/*
 * Moves captured sound from the device's capture thread to a receiver. ReceiveAudioBuffer appends
 * PCM to a shared buffer under m_lock and signals the send thread. SendThreadProc then takes the
 * whole buffer and drops it when it lags too far; otherwise Forward passes it on raw or as AAC
 * units, according to m_audioMode. AudioCaptureManager, a process-wide instance, owns the device
 * and the controller and orders their start and teardown.
 */
#include "capture/AudioCapture.h"

#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/debug_output.h"

AudioController::AudioController() : m_pcm(kPcmBufferBytes, 0) {
  m_aac.Init();  // a failed encoder forwards nothing in AAC mode; it has logged why
}

AudioController::~AudioController() { Stop(); }

bool AudioController::Start() {
  m_stop = false;
  // A thread that is still running is kept, and Start only clears the stop flag.
  if (m_sendThread.joinable()) return true;
  try {
    m_sendThread = std::thread(&AudioController::SendThreadProc, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void AudioController::Stop() {
  m_stop = true;
  // Wakes the send thread so that it sees m_stop and ends before the join.
  m_audioSend.Set();
  if (!m_sendThread.joinable()) return;
  m_sendThread.join();
  // The buffer is cleared after the join, so audio queued before stopping is not sent after a
  // restart.
  std::lock_guard<std::mutex> lock(m_lock);
  m_pending = 0;
  std::memset(m_pcm.data(), 0, m_pcm.size());
}

void AudioController::SetReceiver(IAudioReceiver* receiver) {
  if (receiver) m_receiver = receiver;
}

uint64_t AudioController::PendingBytes() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pending;
}

void AudioController::ReceiveAudioBuffer(const uint8_t* data, int size, int, int, int) {
  // A single buffer of kPendingLimit bytes or more is refused outright.
  if (m_stop || !data || size == 0 || static_cast<uint32_t>(size) >= kPendingLimit) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pending > kPendingLimit) {
      // The send thread has fallen far behind: start over.
      m_pending = 0;
    } else {
      std::memcpy(m_pcm.data() + m_pending, data, static_cast<size_t>(size));
      m_pending += static_cast<uint32_t>(size);
    }
  }
  m_audioSend.Set();
}

void AudioController::SendThreadProc() {
  std::vector<uint8_t> batch(kPendingLimit);
  while (!m_stop) {
    // Waits without limit, an hour at a time, until a new buffer or Stop signals.
    while (!m_audioSend.Wait(std::chrono::hours(1))) {
    }
    if (m_stop) break;
    uint64_t taken = 0;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_pending == 0 || m_pending >= kPendingLimit) continue;
      taken = m_pending;
      std::memcpy(batch.data(), m_pcm.data(), static_cast<size_t>(taken));
      m_pending = 0;
    }
    // A batch of kLagBytes or more is dropped whole rather than sent late.
    if (taken >= kLagBytes) {
      platform::DebugOutput("Drop lagged 500ms audio data\r\n");
      continue;
    }
    Forward(batch.data(), taken);
  }
}

void AudioController::Forward(const uint8_t* pcm, uint64_t bytes) {
  IAudioReceiver* receiver = m_receiver.load();
  // Mode 0 passes the PCM as it came, with 0 as the last argument; mode 1 passes each AAC unit
  // with 1; any other mode forwards nothing.
  switch (m_audioMode.load()) {
    case 0:
      if (receiver) receiver->ReceiveAudioBuffer(pcm, static_cast<int>(bytes), 0, 0, 0);
      break;
    case 1: {
      // The first call queues the whole batch; each further call encodes
      // one more frame of it. A partial frame waits for the next batch.
      bool more = true;
      const uint8_t* input = pcm;
      int length = static_cast<int>(bytes);
      while (more) {
        int frameLength = 0;
        more = m_aac.AACEncodeFrame(input, length, m_aacOutput, &frameLength);
        if (receiver && frameLength > 0) receiver->ReceiveAudioBuffer(m_aacOutput, frameLength, 0, 0, 1);
        input = nullptr;
        length = 0;
      }
      break;
    }
    default:
      break;
  }
}

namespace {

std::mutex& InstanceLock() {
  static std::mutex lock;
  return lock;
}
AudioCaptureManager* g_audioCaptureManager = nullptr;

}  // namespace

AudioCaptureManager* AudioCaptureManager::GetInstance() {
  std::lock_guard<std::mutex> lock(InstanceLock());
  if (!g_audioCaptureManager)
    g_audioCaptureManager = new AudioCaptureManager([] { return std::make_unique<CLoopbackDevice>(); });
  return g_audioCaptureManager;
}

// The instance is deleted outside the lock, so the destructor's thread joins do not hold it.
void AudioCaptureManager::ReleaseInstance() {
  AudioCaptureManager* manager = nullptr;
  {
    std::lock_guard<std::mutex> lock(InstanceLock());
    manager = g_audioCaptureManager;
    g_audioCaptureManager = nullptr;
  }
  delete manager;
}

AudioCaptureManager::AudioCaptureManager(DeviceFactory devices)
    : m_makeDevice(std::move(devices)), m_controller(std::make_unique<AudioController>()) {}

AudioCaptureManager::~AudioCaptureManager() {
  // The speakers are restored and the send thread stopped before the device is destroyed.
  RestoreSpeakers();
  m_controller->Stop();
  // The device's capture thread feeds the controller: it goes first.
  m_device.reset();
  m_controller.reset();
}

void AudioCaptureManager::Start() {
  // The device is made once, on the first Start, and set to feed the controller; later Starts
  // reuse it and only restart its capture thread.
  if (!m_device) {
    m_device = m_makeDevice();
    m_device->SetReceiver(m_controller.get());
  }
  m_device->StartCaptureThread();
  if (m_device->CanDivertSound()) m_device->DivertFromSpeakers();
  m_controller->Start();
}

void AudioCaptureManager::StartIfStopped() {
  if (IsStopped()) Start();
}

void AudioCaptureManager::StopIfRunning() {
  if (!IsStopped()) Stop();
}

void AudioCaptureManager::Stop() {
  RestoreSpeakers();
  m_controller->Stop();
}

void AudioCaptureManager::SetAudioReceiver(IAudioReceiver* receiver) {
  if (receiver) m_controller->SetReceiver(receiver);
}

// Judged by the controller alone.
bool AudioCaptureManager::IsStopped() const { return !m_controller || m_controller->IsStopped(); }

void AudioCaptureManager::RestoreSpeakers() {
  if (m_device) m_device->RestoreSpeakers();
}
