// The output mute switch through PulseAudio: the sink's own mute flag.
#include "platform/audio_mute.h"
#include "platform/pulse_connection.h"

namespace platform {

namespace {

// Keeps the sink's resolved name from Open, so SetMute goes on acting on that sink even if the
// default changes later.
class PulseOutputMute : public IOutputMute {
 public:
  bool Open(const std::string& output, bool* muted) override {
    if (!connection_.Connect("Tovana output mute")) return false;
    PulseConnection::Lock lock(connection_);
    // @DEFAULT_SINK@ is PulseAudio's name for the current default sink; the query returns its real
    // name.
    PulseConnection::SinkInfo sink = connection_.QuerySink(output.empty() ? "@DEFAULT_SINK@" : output);
    if (!sink.found) return false;
    sink_ = sink.name;
    *muted = sink.muted;
    return true;
  }

  // Fails until Open has found a sink.
  bool SetMute(bool muted) override {
    if (sink_.empty()) return false;
    // The server may have restarted since Open: one new connection is tried.
    if (!connection_.Connect("Tovana output mute")) return false;
    PulseConnection::Lock lock(connection_);
    struct Result {
      pa_threaded_mainloop* loop;
      bool ok;
    } result{connection_.loop(), false};
    // result lives on this stack frame; Finish waits under the lock until the callback has filled
    // it and signalled the loop.
    pa_operation* op = pa_context_set_sink_mute_by_name(
        connection_.context(), sink_.c_str(), muted ? 1 : 0,
        [](pa_context*, int success, void* data) {
          auto* r = static_cast<Result*>(data);
          r->ok = success != 0;
          pa_threaded_mainloop_signal(r->loop, 0);
        },
        &result);
    return connection_.Finish(op) && result.ok;
  }

 private:
  PulseConnection connection_;
  std::string sink_;
};

}  // namespace

std::unique_ptr<IOutputMute> MakeOutputMute() { return std::make_unique<PulseOutputMute>(); }

}  // namespace platform
