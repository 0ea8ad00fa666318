#pragma once
// An asynchronous H.264 encoder transform that follows a script: it asks for
// input and announces output through its event queue (on a worker thread of
// its own, or at once on the caller's), and can change its output type,
// refuse a setting or fail a call where the script says. Its "pictures" are
// tiny NAL units that carry their frame index, so a test can follow each one.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media_transform.h"

namespace encodertest {

class ScriptedTransform : public platform::IMediaTransform,
                          public platform::ICodecSettings,
                          public platform::ITransformEvents {
 public:
  struct Script {
    bool threaded = false;  // events come from a worker thread
    std::chrono::milliseconds workTime{0};
    std::vector<platform::MediaEvent> startEvents;  // raised at the start of the stream, before the asks
    int initialAsks = 1;                            // need-input events at the start of the stream
    bool askAgain = true;                           // one more need-input after each picture
    int keyInterval = 5;                            // pictures 0, N, 2N... are key frames
    int streamChangeAt = -1;                        // this ProcessOutput call (0-based) answers a stream change once
    int failInputAt = -1;                           // this ProcessInput call fails
    int failOutputAt = -1;                          // this ProcessOutput call fails
    int refuse = -1;                                // the CodecProperty the transform refuses
    bool providesSamples = true;
  };

  explicit ScriptedTransform(Script script);
  ~ScriptedTransform() override;

  // A picture as the transform writes it: start code, NAL header (5 for a key
  // frame, 1 otherwise), then the frame index in two bytes.
  static std::vector<uint8_t> Picture(int index, bool key);
  // Its sequence header: SPS and PPS, each tagged.
  static std::vector<uint8_t> Header(uint8_t tag);
  // The frame index a picture carries (after any header); -1 if none.
  static int IndexOf(const uint8_t* data, size_t size);

  struct Recorded {
    std::vector<std::pair<platform::CodecProperty, uint32_t>> settings;
    std::vector<platform::MediaType> outputTypes;
    std::vector<platform::MediaType> inputTypes;
    std::vector<int64_t> inputTimes;
    int unlocks = 0;
  };
  Recorded Record();

  // platform::IMediaTransform
  platform::MediaStatus SetOutputType(uint32_t stream, const platform::MediaType& type) override;
  platform::MediaStatus SetInputType(uint32_t stream, const platform::MediaType& type) override;
  platform::MediaStatus GetOutputCurrentType(uint32_t stream, platform::MediaType* into) override;
  platform::MediaStatus GetOutputAvailableType(uint32_t stream, uint32_t index, platform::MediaType* into) override;
  platform::MediaStatus GetOutputStreamInfo(uint32_t stream, platform::OutputStreamInfo* into) override;
  platform::MediaStatus ProcessMessage(platform::TransformMessage message) override;
  platform::MediaStatus ProcessInput(uint32_t stream, const std::shared_ptr<platform::MediaSample>& sample) override;
  platform::MediaStatus ProcessOutput(uint32_t stream, platform::OutputBuffer* output) override;
  platform::MediaStatus UnlockAsync() override;
  platform::ICodecSettings* CodecSettings() override { return this; }
  platform::ITransformEvents* Events() override { return this; }
  // platform::ICodecSettings
  platform::MediaStatus SetValue(platform::CodecProperty property, const platform::CodecValue& value) override;
  // platform::ITransformEvents
  platform::MediaStatus GetEvent(bool noWait, platform::MediaEvent* into) override;

 private:
  void PostLocked(uint32_t type);
  void FinishLocked(int index);
  void Work();

  const Script m_script;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<platform::MediaEvent> m_events;
  std::deque<int> m_working;  // frames the worker still has to encode
  std::deque<int> m_ready;    // pictures waiting to be collected
  platform::MediaType m_output;
  uint8_t m_headerTag = 'A';
  int m_inputs = 0;
  int m_outputCalls = 0;
  bool m_stop = false;
  Recorded m_record;
  std::thread m_worker;
};

// Lists a transform under the software encoder's class identifier, in front
// of the built-in one, while it lives.
class ScriptedRegistration {
 public:
  explicit ScriptedRegistration(std::shared_ptr<platform::IMediaTransform> transform,
                                uint32_t flags = platform::kTransformAsync);

 private:
  platform::TransformRegistration m_registration;
};

}  // namespace encodertest
