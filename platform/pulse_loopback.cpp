// Loopback capture from PulseAudio: a record stream on the monitor source of
// the default sink, read by the caller's thread with peek and drop.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/event.h"
#include "platform/loopback_capture.h"
#include "platform/pulse_connection.h"

namespace platform {

namespace {

// Wave speaker bits of the positions that have one.
uint32_t SpeakerBit(pa_channel_position_t p) {
  switch (p) {
    case PA_CHANNEL_POSITION_FRONT_LEFT:
      return 0x1;
    case PA_CHANNEL_POSITION_FRONT_RIGHT:
      return 0x2;
    case PA_CHANNEL_POSITION_MONO:
    case PA_CHANNEL_POSITION_FRONT_CENTER:
      return 0x4;
    case PA_CHANNEL_POSITION_LFE:
      return 0x8;
    case PA_CHANNEL_POSITION_REAR_LEFT:
      return 0x10;
    case PA_CHANNEL_POSITION_REAR_RIGHT:
      return 0x20;
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
      return 0x40;
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
      return 0x80;
    case PA_CHANNEL_POSITION_REAR_CENTER:
      return 0x100;
    case PA_CHANNEL_POSITION_SIDE_LEFT:
      return 0x200;
    case PA_CHANNEL_POSITION_SIDE_RIGHT:
      return 0x400;
    case PA_CHANNEL_POSITION_TOP_CENTER:
      return 0x800;
    case PA_CHANNEL_POSITION_TOP_FRONT_LEFT:
      return 0x1000;
    case PA_CHANNEL_POSITION_TOP_FRONT_CENTER:
      return 0x2000;
    case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT:
      return 0x4000;
    case PA_CHANNEL_POSITION_TOP_REAR_LEFT:
      return 0x8000;
    case PA_CHANNEL_POSITION_TOP_REAR_CENTER:
      return 0x10000;
    case PA_CHANNEL_POSITION_TOP_REAR_RIGHT:
      return 0x20000;
    default:
      return 0;
  }
}

class PulseLoopbackSource : public ILoopbackSource {
 public:
  ~PulseLoopbackSource() override { Close(); }

  bool Open(LoopbackFormat* format) override {
    if (!connection_.Connect("Tovana loopback")) return false;
    PulseConnection::Lock lock(connection_);
    PulseConnection::SinkInfo sink = connection_.QuerySink("@DEFAULT_SINK@");
    if (!sink.found || sink.monitor.empty()) return false;
    monitor_ = sink.monitor;
    target_ = monitor_;

    // Read in the sink's own format where it is one the caller converts;
    // otherwise let the server hand out float.
    spec_ = sink.spec;
    switch (spec_.format) {
      case PA_SAMPLE_U8:
      case PA_SAMPLE_S16LE:
      case PA_SAMPLE_S32LE:
      case PA_SAMPLE_FLOAT32LE:
        break;
      default:
        spec_.format = PA_SAMPLE_FLOAT32LE;
    }
    // Wave layouts keep their channels in the order of the speaker bits: ask
    // the server for that order, or for plain stereo when a position has no bit.
    pa_channel_map map = sink.map;
    uint32_t mask = 0;
    for (unsigned i = 0; i < map.channels; ++i) {
      uint32_t bit = SpeakerBit(map.map[i]);
      if (bit == 0 || (mask & bit)) {
        mask = 0;
        break;
      }
      mask |= bit;
    }
    if (mask == 0) {
      spec_.channels = 2;
      pa_channel_map_init_stereo(&map);
      mask = 0x3;
    } else {
      std::sort(map.map, map.map + map.channels,
                [](pa_channel_position_t a, pa_channel_position_t b) { return SpeakerBit(a) < SpeakerBit(b); });
    }
    map_ = map;
    frameBytes_ = static_cast<uint32_t>(pa_frame_size(&spec_));
    packetFrames_ = std::max<uint32_t>(1, spec_.rate / 100);
    packet_.assign(size_t{packetFrames_} * frameBytes_, 0);

    format->tag = LoopbackFormat::kExtensible;
    format->channels = spec_.channels;
    format->sampleRate = spec_.rate;
    format->bitsPerSample = static_cast<uint16_t>(pa_sample_size(&spec_) * 8);
    format->channelMask = mask;
    format->subFormat =
        spec_.format == PA_SAMPLE_FLOAT32LE ? LoopbackFormat::SubFormat::kIeeeFloat : LoopbackFormat::SubFormat::kPcm;
    format->output = sink.name;
    return true;
  }

  bool Start(Event* dataReady) override {
    Stop();
    if (!connection_.Connected() || monitor_.empty()) return false;
    PulseConnection::Lock lock(connection_);
    dataReady_ = dataReady;
    const uint64_t generation = generation_;
    pa_stream* stream = ConnectToTarget();
    if (stream && generation != generation_) {
      // Stopped while it connected.
      Discard(stream);
      return false;
    }
    stream_ = stream;
    return stream_ != nullptr;
  }

  bool Follow(const std::string& source) override {
    if (!connection_.loop()) return false;
    PulseConnection::Lock lock(connection_);
    target_ = source.empty() ? monitor_ : source;
    // Not reading yet, or Start connecting right now: it reads the target.
    if (!stream_) return true;
    // The reader goes on with the old stream while the new one connects.
    const uint64_t generation = generation_;
    pa_stream* stream = ConnectToTarget();
    if (generation != generation_) {
      if (stream) Discard(stream);
      return true;  // stopped meanwhile: Start reads the target
    }
    ReleaseStream();
    // A failure leaves no stream: the reader's next Peek reports it.
    stream_ = stream;
    lost_ = true;
    return stream_ != nullptr;
  }

  LoopbackRead Peek(LoopbackPacket* packet) override {
    if (!connection_.loop()) return LoopbackRead::kError;
    PulseConnection::Lock lock(connection_);
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return LoopbackRead::kError;
    while (fragmentBytes_ == 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream_, &data, &bytes) < 0) return LoopbackRead::kError;
      if (bytes == 0) return LoopbackRead::kEmpty;
      if (!data) {
        // A hole in the recording: nothing to read, but samples were lost.
        lost_ = true;
        if (pa_stream_drop(stream_) < 0) return LoopbackRead::kError;
        continue;
      }
      fragment_ = static_cast<const uint8_t*>(data);
      fragmentBytes_ = bytes - bytes % frameBytes_;
      offset_ = 0;
      if (fragmentBytes_ == 0 && pa_stream_drop(stream_) < 0) return LoopbackRead::kError;
    }
    // The packet is copied out under the lock: a peeked block stays pinned
    // until it is dropped, and the server connection's teardown waits for
    // that with the loop locked.
    const size_t slice = std::min<size_t>(fragmentBytes_ - offset_, packet_.size());
    std::memcpy(packet_.data(), fragment_ + offset_, slice);
    offset_ += slice;
    if (offset_ >= fragmentBytes_) {
      fragmentBytes_ = 0;
      offset_ = 0;
      if (pa_stream_drop(stream_) < 0) return LoopbackRead::kError;
    }
    packet->data = packet_.data();
    packet->frames = static_cast<uint32_t>(slice / frameBytes_);
    packet->discontinuity = lost_.exchange(false);
    return LoopbackRead::kPacket;
  }

  bool Release() override { return connection_.loop() != nullptr; }

  void Stop() override {
    if (!connection_.loop()) return;
    PulseConnection::Lock lock(connection_);
    ++generation_;
    if (stream_) ReleaseStream();
  }

  void Close() override {
    Stop();
    connection_.Disconnect();
    monitor_.clear();
    target_.clear();
  }

 private:
  // With the lock held: a running record stream on the target, or null.
  // While it connects the lock is let go; when the target changes meanwhile,
  // the new target is connected instead.
  pa_stream* ConnectToTarget() {
    for (;;) {
      const std::string target = target_;
      pa_stream* stream = Connect(target);
      if (!stream || target == target_) return stream;
      Discard(stream);
    }
  }

  pa_stream* Connect(const std::string& source) {
    pa_stream* stream = pa_stream_new(connection_.context(), "Tovana system sound", &spec_, &map_);
    if (!stream) return nullptr;
    pa_stream_set_state_callback(stream, &PulseLoopbackSource::OnState, this);
    pa_stream_set_read_callback(stream, &PulseLoopbackSource::OnRead, this);
    pa_stream_set_overflow_callback(stream, &PulseLoopbackSource::OnOverflow, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = packetFrames_ * frameBytes_;
    // Never moved by the server: a vanished source must end the capture,
    // not carry on with whatever the server picks (a microphone).
    if (pa_stream_connect_record(stream, source.c_str(), &attr,
                                 static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
      Discard(stream);
      return nullptr;
    }
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream);
      if (state == PA_STREAM_READY) return stream;
      if (!PA_STREAM_IS_GOOD(state)) {
        Discard(stream);
        return nullptr;
      }
      pa_threaded_mainloop_wait(connection_.loop());
    }
  }

  // With the lock held.
  static void Discard(pa_stream* stream) {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) != PA_STREAM_UNCONNECTED) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }

  void ReleaseStream() {
    Discard(stream_);
    stream_ = nullptr;
    fragmentBytes_ = offset_ = 0;
    lost_ = false;
  }

  static void OnState(pa_stream* s, void* self) {
    auto* me = static_cast<PulseLoopbackSource*>(self);
    // A failed stream wakes the reader, which then finds the error.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && me->dataReady_) me->dataReady_->Set();
    pa_threaded_mainloop_signal(me->connection_.loop(), 0);
  }
  static void OnRead(pa_stream*, size_t, void* self) {
    auto* me = static_cast<PulseLoopbackSource*>(self);
    if (me->dataReady_) me->dataReady_->Set();
  }
  static void OnOverflow(pa_stream*, void* self) { static_cast<PulseLoopbackSource*>(self)->lost_ = true; }

  PulseConnection connection_;
  std::string monitor_;
  std::string target_;  // what is read: the monitor, or what Follow named
  pa_sample_spec spec_{};
  pa_channel_map map_{};
  uint32_t frameBytes_ = 1;
  uint32_t packetFrames_ = 441;
  pa_stream* stream_ = nullptr;
  uint64_t generation_ = 0;  // counts Stops, so that a stream connected meanwhile is let go
  Event* dataReady_ = nullptr;
  const uint8_t* fragment_ = nullptr;
  size_t fragmentBytes_ = 0;
  size_t offset_ = 0;
  std::vector<uint8_t> packet_;
  std::atomic<bool> lost_{false};
};

}  // namespace

std::unique_ptr<ILoopbackSource> MakeLoopbackSource() { return std::make_unique<PulseLoopbackSource>(); }

}  // namespace platform
