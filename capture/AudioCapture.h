#pragma once
// The system-sound path between the loopback device and the session hub.
// The controller gathers the device's PCM in a fixed buffer and forwards it
// on its own send thread, raw or as AAC-ELD access units; the manager pairs
// one device with one controller and keeps the sound off the local speakers
// while it is shared.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/AACEncoder.h"
#include "capture/IAudioReceiver.h"
#include "capture/LoopbackDevice.h"
#include "platform/event.h"

class AudioController : public IAudioReceiver {
 public:
  // Bytes of 44,100 Hz 16-bit stereo PCM.
  static constexpr uint64_t kPcmBufferBytes = 1764000;  // 10 s
  static constexpr uint64_t kPendingLimit = 882000;     // 5 s: see ReceiveAudioBuffer
  static constexpr uint64_t kLagBytes = 117600;         // a batch this large is dropped

  AudioController();
  ~AudioController();
  AudioController(const AudioController&) = delete;
  AudioController& operator=(const AudioController&) = delete;

  // Clears the stop flag and starts the send thread when none runs; false
  // only when no thread could be made.
  bool Start();
  // Ends and joins the send thread and forgets all pending PCM.
  void Stop();
  // A null receiver is ignored. Set it before Start.
  void SetReceiver(IAudioReceiver* receiver);
  bool IsStopped() const { return m_stop.load(); }
  // 0 forwards raw PCM, 1 AAC-ELD access units, anything else nothing.
  void SetAudioMode(int mode) { m_audioMode = mode; }
  int GetAudioMode() const { return m_audioMode.load(); }
  // Bytes held for the send thread.
  uint64_t PendingBytes();

  // From the loopback device's capture thread: 44,100 Hz 16-bit stereo PCM.
  void ReceiveAudioBuffer(const uint8_t* data, int size, int reserved1, int reserved2, int encoded) override;

 private:
  void SendThreadProc();
  void Forward(const uint8_t* pcm, uint64_t bytes);

  std::thread m_sendThread;
  std::atomic<IAudioReceiver*> m_receiver{nullptr};
  std::atomic<int> m_audioMode{0};
  std::atomic<bool> m_stop{true};
  std::mutex m_lock;  // the PCM buffer and the pending count
  AACEncoder m_aac;
  uint8_t m_aacOutput[AACEncoder::kMaxAccessUnit] = {};
  std::vector<uint8_t> m_pcm;
  uint64_t m_pending = 0;
  platform::Event m_audioSend{false, true};
};

class AudioCaptureManager {
 public:
  using DeviceFactory = std::function<std::unique_ptr<CLoopbackDevice>()>;

  // The process's manager, made on first use with the system's device.
  static AudioCaptureManager* GetInstance();
  static void ReleaseInstance();

  // A manager whose device comes from `devices` (made at the first Start).
  explicit AudioCaptureManager(DeviceFactory devices);
  ~AudioCaptureManager();
  AudioCaptureManager(const AudioCaptureManager&) = delete;
  AudioCaptureManager& operator=(const AudioCaptureManager&) = delete;

  // Starts capture and forwarding and takes the sound off the speakers.
  void Start();
  void StartIfStopped();
  // Gives the sound back to the speakers and stops forwarding, when
  // forwarding runs.
  void StopIfRunning();
  void Stop();
  void SetAudioReceiver(IAudioReceiver* receiver);
  bool IsStopped() const;
  AudioController* controller() { return m_controller.get(); }

 private:
  void RestoreSpeakers();

  DeviceFactory m_makeDevice;
  std::unique_ptr<CLoopbackDevice> m_device;
  std::unique_ptr<AudioController> m_controller;
};
