#pragma once
// Loopback capture of what the machine plays: each packet of the default
// output is converted to 44,100 Hz 16-bit stereo and handed to the receiver
// at once, on the device's own capture thread. The device also holds the
// output's diversion, which keeps the sound off the speakers while it is cast
// and has the capture follow it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/loopback_capture.h"
#include "platform/output_diversion.h"

class IAudioReceiver;
struct SwrContext;

// How the resampler reads one loopback format: an FFmpeg sample format and a
// channel layout mask. False for a format it does not take.
bool ChooseResamplerInput(const platform::LoopbackFormat& format, int* sampleFormat, uint64_t* layoutMask);

class CLoopbackDevice {
 public:
  using SourceFactory = std::function<std::unique_ptr<platform::ILoopbackSource>()>;
  using DiversionFactory = std::function<std::unique_ptr<platform::IOutputDiversion>()>;

  static constexpr int kOutputRate = 44100;
  static constexpr int kOutputFrameBytes = 4;
  // Frames one conversion hands on at most (44,100 bytes).
  static constexpr int kMaxConvertedFrames = 11025;

  // The system's loopback source and output diversion.
  CLoopbackDevice();
  CLoopbackDevice(SourceFactory sources, DiversionFactory diversions);
  ~CLoopbackDevice();
  CLoopbackDevice(const CLoopbackDevice&) = delete;
  CLoopbackDevice& operator=(const CLoopbackDevice&) = delete;

  // A null receiver is refused (logged).
  bool SetReceiver(IAudioReceiver* receiver);
  // Starts the capture thread when none runs. The output is opened first
  // when it is not (yet) open; a failed open is logged and tried again at
  // the next start, and a thread that ended on an error is replaced.
  void StartCaptureThread();
  // Ends the capture thread and waits for it.
  void StopCaptureThread();
  bool IsCapturing() const { return m_running.load(); }

  // Whether the output's diversion was found when the output was opened.
  bool CanDivertSound();
  // Moves what plays on the output off the speakers and captures it there.
  void DivertFromSpeakers();
  // Gives the sound back to the speakers and captures the output again.
  void RestoreSpeakers();

 private:
  bool Open();
  bool InitMixFormat(const platform::LoopbackFormat& format);
  void CloseEndpoint();
  int AudioCaptureProc();
  int EndOnError();
  void ConvertAndHandOn(const platform::LoopbackPacket& packet);
  void DetectPoorAudioQuality(bool discontinuity, std::chrono::milliseconds* pollInterval);

  SourceFactory m_makeSource;
  DiversionFactory m_makeDiversion;

  // Opened on the starting thread before the capture thread runs, then used
  // by the capture thread alone until it is joined.
  std::unique_ptr<platform::ILoopbackSource> m_source;
  SwrContext* m_resampler = nullptr;
  std::vector<uint8_t> m_conversion;
  unsigned m_glitches = 0;
  bool m_open = false;

  std::atomic<IAudioReceiver*> m_receiver{nullptr};
  platform::Event m_dataReady{false, false};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_failed{false};
  std::thread m_thread;

  // The diversion is used by the starting thread and, when capture fails,
  // by the capture thread.
  std::mutex m_diversionLock;
  std::unique_ptr<platform::IOutputDiversion> m_diversion;
  bool m_canDivert = false;
  bool m_diverted = false;
};
