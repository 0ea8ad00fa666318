#pragma once
// Helpers of the session suite: the fake legacy receiver of tests/peers on a
// free loopback port, and a list of events that listener threads fill.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "capture/DisplaySettingManager.h"
#include "capture/ICaptureControl.h"
#include "event_log.h"
#include "test_support.h"

namespace sessiontest {

constexpr uint32_t kLoopback = 0x7f000001;

class LegacyReceiver {
 public:
  // Listens on UDP and TCP of a free port of `address` (a local one);
  // `extra` are further switches of the peer ("--drop-syn").
  bool Start(const std::string& address = "127.0.0.1", const std::vector<std::string>& extra = {});
  // Sends a command and waits until the peer has carried it out.
  void Command(const std::string& command);
  // Next output line that starts with `marker` ("" on time-out).
  std::string WaitFor(const std::string& marker, std::chrono::milliseconds timeout = testsupport::kEventLimit);
  // Lines starting with `marker` the peer has written and no wait has taken.
  size_t CountNow(const std::string& marker);
  uint16_t port() const { return port_; }

 private:
  testsupport::PeerProcess peer_;
  std::vector<std::string> pending_;
  uint16_t port_ = 0;
};

using EventLog = testsupport::EventLog;

// Capture as the hub drives it: a mode, video and sound switches.
class FakeCapture : public ICaptureControl {
 public:
  bool StartCapture(WindowHandle, EncoderFamily, int, IAudioReceiver*, IVideoReceiver*) override { return true; }
  void StopCapture() override {}
  bool ResetDuplication() override {
    ++resets_;
    return true;
  }
  void GetCaptureState(bool* video, bool* audio) override { *video = video_, *audio = audio_; }
  int EnableVideo(bool on) override {
    video_ = on;
    return 1;
  }
  void EnableAudio(bool on) override { audio_ = on; }
  void SetAudioMode(AudioMode) override {}
  void SetVideoMode(VideoMode mode) override { videoMode_ = static_cast<int>(mode); }
  void SetReceiverResolution(int, int) override {}
  void SetCaptureMode(CaptureMode mode) override {
    mode_ = static_cast<int>(mode);
    ++modeChanges_;
  }
  CaptureMode GetCaptureMode() override { return static_cast<CaptureMode>(mode_.load()); }
  void SetSplitScreen(bool on) override { split_ = on; }
  void SetFrameRate30() override { ++frameRate30_; }

  std::atomic<bool> video_{false}, audio_{false}, split_{false};
  std::atomic<int> mode_{0}, videoMode_{-1}, modeChanges_{0}, resets_{0}, frameRate30_{0};
};

// The desktop's topology as the display switcher sees it. Applying a
// topology makes it current (unless applyError, or when applied topologies
// do not take); the extension display is there while the desktop is
// extended. The switcher's waits are instant but hold while the gate is
// closed. Must outlive the switcher it serves.
class FakeTopology {
 public:
  DisplaySettingManager::Dependencies Dependencies();
  void CloseGate();
  void OpenGate();

  std::atomic<int> current{1};
  std::atomic<int> applyError{0};
  std::atomic<bool> takes{true};
  EventLog applied;  // "apply 4", ...

 private:
  void Pass();

  std::mutex gateMutex_;
  std::condition_variable gateOpened_;
  bool gateOpen_ = true;
};

}  // namespace sessiontest
