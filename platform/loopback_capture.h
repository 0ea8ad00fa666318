#pragma once
// Loopback capture: what the machine plays on its default output, read back
// as packets of interleaved samples in the output's own format.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class Event;

// The output's sample format, described the way wave files describe theirs.
struct LoopbackFormat {
  enum Tag : uint16_t { kPcm = 1, kIeeeFloat = 3, kExtensible = 0xFFFE };
  enum class SubFormat { kPcm, kIeeeFloat, kOther };
  uint16_t tag = kPcm;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;             // the container size for kExtensible
  uint32_t channelMask = 0;               // speaker bits (front left 0x1, front right 0x2, ...), kExtensible only
  SubFormat subFormat = SubFormat::kPcm;  // kExtensible only
  std::string output;                     // the output being captured, for its diversion
};

struct LoopbackPacket {
  const uint8_t* data = nullptr;  // valid until Release
  uint32_t frames = 0;
  bool discontinuity = false;  // samples were lost before this packet
};

enum class LoopbackRead { kPacket, kEmpty, kError };

class ILoopbackSource {
 public:
  virtual ~ILoopbackSource() = default;
  // Connects and finds the default output. False when there is no server or
  // no output; a later call tries again.
  virtual bool Open(LoopbackFormat* format) = 0;
  // Starts reading; `dataReady` is set whenever new samples arrive and when
  // the stream fails. It must outlive the capture.
  virtual bool Start(Event* dataReady) = 0;
  // The next packet, if one is waiting. After kPacket, call Release before
  // the next Peek.
  virtual LoopbackRead Peek(LoopbackPacket* packet) = 0;
  virtual bool Release() = 0;
  // Reads from `source` from now on instead of the output's own monitor
  // (empty: the monitor again); before Start, Start reads from it. Samples
  // in between are flagged lost. May be called while another thread reads;
  // false when reading could not go on (Peek then fails).
  virtual bool Follow(const std::string& source) = 0;
  // Ends reading; Start may follow.
  virtual void Stop() = 0;
  // Ends reading and the connection; Open may follow.
  virtual void Close() = 0;
};

// Captures the monitor of the default PulseAudio output, in packets of at
// most 10 ms.
std::unique_ptr<ILoopbackSource> MakeLoopbackSource();

}  // namespace platform
