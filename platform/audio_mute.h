#pragma once
// The mute switch of a local output (the speakers that play the system sound).
#include <memory>
#include <string>

namespace platform {

class IOutputMute {
 public:
  virtual ~IOutputMute() = default;
  // Finds the output by name (empty: the default output), remembers it and
  // reads its mute state. False when there is no sound server or no such
  // output; a later call tries again.
  virtual bool Open(const std::string& output, bool* muted) = 0;
  // Sets the mute state of the output Open found. False when it cannot.
  virtual bool SetMute(bool muted) = 0;
};

// The output mute of the PulseAudio server the environment names.
std::unique_ptr<IOutputMute> MakeOutputMute();

}  // namespace platform
