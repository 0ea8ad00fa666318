#pragma once
// A private PulseAudio daemon for one test process: a null sink as the
// default output, reached on a socket in a fresh folder. PULSE_SERVER points
// this process and the programs it starts at it while it lives.
#include <sys/types.h>

#include <string>

#include "test_support.h"

namespace testsupport {

class PulseServer {
 public:
  static constexpr const char* kSink = "tovana_null";

  PulseServer() = default;
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the daemon with a null sink of the given rate and sample format
  // and waits until it answers. False (with the daemon's log in `error`) when
  // it does not.
  bool Start(int sinkRate = 48000, const std::string& sinkFormat = "float32le");
  void Stop();
  const std::string& error() const { return error_; }

  // "yes" or "no" as pactl reports the null sink's mute state ("" on failure).
  std::string SinkMute() const;
  bool SetSinkMute(bool muted) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace testsupport
