// The output diversion through PulseAudio: a null sink of ours takes the
// streams while sound is shared.
#include <pulse/channelmap.h>

#include "platform/output_diversion.h"
#include "platform/pulse_connection.h"

namespace platform {

namespace {

constexpr const char* kClientName = "Tovana output diversion";
// The sink's name: a fixed one, so that a sink left behind by a run that
// ended without restoring (killed while sharing) is found and removed.
constexpr const char* kSinkName = "tovana_cast";

class PulseOutputDiversion : public IOutputDiversion {
 public:
  ~PulseOutputDiversion() override { Restore(); }

  bool Open(const std::string& output) override {
    if (!connection_.Connect(kClientName)) return false;
    PulseConnection::Lock lock(connection_);
    if (module_ != PA_INVALID_INDEX) return true;  // diverted: the output stays the one found before
    PulseConnection::SinkInfo sink = connection_.QuerySink(output.empty() ? "@DEFAULT_SINK@" : output);
    if (!sink.found) return false;
    if (sink.name == kSinkName) {
      // A leftover of ours: removing it lets the server give its streams to
      // a real output; the next open finds that one.
      connection_.UnloadModule(sink.ownerModule);
      return false;
    }
    output_ = sink.name;
    return true;
  }

  bool Divert(std::string* monitor) override {
    if (module_ != PA_INVALID_INDEX) {
      *monitor = ours_.monitor;
      return true;
    }
    if (output_.empty() || !connection_.Connect(kClientName)) return false;
    PulseConnection::Lock lock(connection_);
    RemoveLeftover();
    const PulseConnection::SinkInfo output = connection_.QuerySink(output_);
    if (!output.found) return false;
    // The same sample spec and channels as the output, so that nothing is
    // resampled on the way to the monitor.
    char map[PA_CHANNEL_MAP_SNPRINT_MAX];
    pa_channel_map_snprint(map, sizeof map, &output.map);
    const std::string arguments =
        std::string("sink_name=") + kSinkName + " sink_properties=\"device.description='Tovana casting'\"" +
        " format=" + pa_sample_format_to_string(output.spec.format) + " rate=" + std::to_string(output.spec.rate) +
        " channels=" + std::to_string(output.spec.channels) + " channel_map=" + map;
    module_ = connection_.LoadModule("module-null-sink", arguments);
    if (module_ == PA_INVALID_INDEX) return false;
    ours_ = connection_.QuerySink(kSinkName);
    if (!ours_.found || ours_.ownerModule != module_ || ours_.monitor.empty()) {
      connection_.UnloadModule(module_);
      module_ = PA_INVALID_INDEX;
      return false;
    }
    // Streams that follow the default move with it and stay unpinned; the
    // rest (and any the server did not move) are moved one by one.
    tookDefault_ = connection_.QuerySink("@DEFAULT_SINK@").name == output_;
    if (tookDefault_) connection_.SetDefaultSink(ours_.name);
    for (uint32_t input : connection_.SinkInputsOn(output.index)) connection_.MoveSinkInput(input, ours_.name);
    *monitor = ours_.monitor;
    return true;
  }

  bool Restore() override {
    if (module_ == PA_INVALID_INDEX) return true;
    // A server that went away took our sink with it; one that cannot be
    // reached now is tried again at the next restore.
    if (!connection_.Connect(kClientName)) return false;
    PulseConnection::Lock lock(connection_);
    const PulseConnection::SinkInfo ours = connection_.QuerySink(ours_.name);
    if (ours.found && ours.ownerModule == module_) {
      // The default first: streams that followed it go back unpinned. A
      // default the user chose meanwhile is left alone.
      if (tookDefault_ && connection_.QuerySink("@DEFAULT_SINK@").name == ours.name)
        connection_.SetDefaultSink(output_);
      for (uint32_t input : connection_.SinkInputsOn(ours.index)) connection_.MoveSinkInput(input, output_);
      // Whatever could not go back (the output is gone) the server moves to
      // its fallback when our sink goes.
      if (!connection_.UnloadModule(module_)) return false;
    }
    module_ = PA_INVALID_INDEX;
    ours_ = {};
    return true;
  }

 private:
  // With the lock held.
  void RemoveLeftover() {
    const PulseConnection::SinkInfo leftover = connection_.QuerySink(kSinkName);
    if (leftover.found) connection_.UnloadModule(leftover.ownerModule);
  }

  PulseConnection connection_;
  std::string output_;
  uint32_t module_ = PA_INVALID_INDEX;
  PulseConnection::SinkInfo ours_;
  bool tookDefault_ = false;
};

}  // namespace

std::unique_ptr<IOutputDiversion> MakeOutputDiversion() { return std::make_unique<PulseOutputDiversion>(); }

}  // namespace platform
