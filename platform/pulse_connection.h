#pragma once
// One connection to the sound server, on a threaded main loop of its own.
// Shared by the loopback source and the output diversion; not a role of its
// own, so only the PulseAudio implementations include it.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class PulseConnection {
 public:
  PulseConnection() = default;
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Connects to the server the environment names (PULSE_SERVER or the
  // user's own); never spawns one. False when no server answers.
  bool Connect(const char* clientName);
  void Disconnect();
  // Still connected (the server can go away at any time).
  bool Connected();

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Holds the main loop's lock: every call into libpulse outside its own
  // callbacks runs under it.
  class Lock {
   public:
    explicit Lock(PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // With the lock held: waits until the operation ends (done or cancelled
  // because the connection failed) and releases it. True when it ran to the end.
  bool Finish(pa_operation* op);

  // What the server says of one output (a sink); `name` may be "@DEFAULT_SINK@".
  struct SinkInfo {
    bool found = false;
    uint32_t index = PA_INVALID_INDEX;
    uint32_t ownerModule = PA_INVALID_INDEX;
    std::string name;
    std::string monitor;
    pa_sample_spec spec{};
    pa_channel_map map{};
    bool muted = false;
  };
  // With the lock held.
  SinkInfo QuerySink(const std::string& name);

  // With the lock held: server changes, each true when the server did it.
  // Loads a module; its index, or PA_INVALID_INDEX.
  uint32_t LoadModule(const std::string& name, const std::string& arguments);
  bool UnloadModule(uint32_t index);
  bool SetDefaultSink(const std::string& name);
  // The streams (sink inputs) playing on one sink.
  std::vector<uint32_t> SinkInputsOn(uint32_t sink);
  bool MoveSinkInput(uint32_t input, const std::string& sink);

 private:
  // Runs one operation that answers with a success flag.
  template <typename Start>
  bool Succeeds(Start start);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace platform
