#pragma once
// A private PulseAudio daemon for one test process: a null sink as the
// default output, reached on a socket in a fresh folder. PULSE_SERVER points
// this process and the programs it starts at it while it lives.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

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

  // As pactl reports them: the default sink's name, every sink's name, and
  // for each stream (sink input) the name of the sink it plays on.
  std::string DefaultSink() const;
  std::vector<std::string> Sinks() const;
  std::map<int, std::string> StreamSinks() const;
  // Loads the server's own tone generator, playing on `sink` (empty: on the
  // default sink).
  bool PlayTone(const std::string& sink, int frequency) const;

  // Sound taken off the null sink: it is not the default, and no stream
  // plays on it while at least one plays elsewhere.
  bool SoundDiverted() const;
  // Everything back as the server was started: the null sink is the only
  // sink and the default, and every stream plays on it.
  bool SoundOnOwnSink() const;
  // The default sink, the sinks and where each stream plays, for messages.
  std::string Routing() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace testsupport
