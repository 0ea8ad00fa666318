#pragma once
// The transmitter's side of the encoder interface: which encoder runs, when it
// is (re)initialised and with what, and when a failing hardware encoder gives
// way to the software one. Fall-backs only go towards the software encoder.
//
// Prepare and Encode run on the capture thread inside the transmitter's own
// lock; Stop may come from another thread while an encode runs (each encoder
// serialises its own Finalize against its Encode).
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "encoders/IH264VideoEncoder.h"

struct H264StreamSettings {
  bool lowBitrate = true;  // the lower of the encoder's two bitrates
  bool lowQp = false;      // quantisers 18..28 (finer) instead of 23..38
  int32_t framesPerSecond = 30;
};

// Parameter sets an encoder handed over out of band at initialisation, with
// the size of the pictures they describe.
struct H264ParameterSets {
  std::vector<uint8_t> bytes;
  int32_t width = 0;
  int32_t height = 0;
};

class H264EncoderDriver {
 public:
  // Told the new encoder after a switch to the software encoder (capture then
  // needs that encoder's frame layout, EncoderFamilyOf). Runs on the thread
  // that made the switch; the driver holds no lock meanwhile.
  using SwitchListener = std::function<void(IH264VideoEncoder* now)>;

  // More empty results in a row than this move a hardware encoder's stream to
  // the software encoder.
  static constexpr int kMaxEmptyResults = 30;

  H264EncoderDriver(IH264VideoEncoder* software, SwitchListener onSwitch = {});

  // The first candidate that can run on this machine, else the software encoder.
  static IH264VideoEncoder* Choose(std::initializer_list<IH264VideoEncoder*> candidates, IH264VideoEncoder* software);

  // Makes encoder the active one; the next frame finalises it before anything else.
  void Use(IH264VideoEncoder* encoder);
  IH264VideoEncoder* Active() const { return m_active.load(); }
  // The wanted picture changed (size, quality, rate): the next frame
  // finalises the encoder and initialises it again, so the stream restarts
  // with a key frame and new parameter sets.
  void RequestReinit() { m_reinit.store(true); }

  // Before every frame of width by height (already fitted to the receiver).
  // True when this call initialised the encoder; parameterSets then holds what
  // it handed over out of band (often nothing). False when the encoder was
  // ready already or could not be initialised (then the next frame tries
  // again, with the software encoder if a hardware one failed).
  bool Prepare(int32_t width, int32_t height, const H264StreamSettings& settings, H264ParameterSets* parameterSets);

  // Encodes one frame with the active encoder. keyFrame is cleared first and
  // then carries what the encoder said. The result is the encoder's: the
  // access unit's length, or 0 or below for no output.
  int32_t Encode(const uint8_t* frame, uint8_t* out, int32_t width, int32_t height, bool* keyFrame);

  // Streaming stops: the active encoder releases its session and the next
  // stream initialises it again.
  void Stop();

  int EmptyResults() const { return m_emptyResults; }

 private:
  void SwitchToSoftware();

  IH264VideoEncoder* const m_software;
  SwitchListener m_onSwitch;
  std::atomic<IH264VideoEncoder*> m_active;
  std::atomic<bool> m_reinit{true};
  int m_emptyResults = 0;
};
