#pragma once
// Keeps the system sound off the local speakers while it is shared: the
// streams that play on an output are moved to a silent output of our own,
// whose monitor then carries them. Muting the output instead would silence
// its monitor as well, and with it what is shared.
#include <memory>
#include <string>

namespace platform {

class IOutputDiversion {
 public:
  virtual ~IOutputDiversion() = default;
  // Finds the output by name (empty: the default output) and remembers it.
  // False when there is no sound server or no such output; a later call
  // tries again.
  virtual bool Open(const std::string& output) = 0;
  // Moves every stream playing on the output to a silent output of ours and
  // makes that the default for new streams where the output was the default.
  // `monitor` gets the source that carries the diverted sound. False when it
  // cannot; nothing is then left changed. Diverting twice keeps the first.
  virtual bool Divert(std::string* monitor) = 0;
  // Gives the streams back to the output, makes it the default again where
  // ours still is, and removes our output. True when nothing of ours is
  // left (also when nothing was diverted).
  virtual bool Restore() = 0;
};

// The diversion through the PulseAudio server the environment names. Its
// destruction restores.
std::unique_ptr<IOutputDiversion> MakeOutputDiversion();

}  // namespace platform
