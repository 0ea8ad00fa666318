/*
 * Every call from the encoder is answered under m_lock, and frames move through two index queues.
 * ProcessInput records the sample time, then either finishes the frame at once or hands its index
 * to the worker through m_working. Finishing puts the index on m_ready and posts have-output, plus
 * a need-input when askAgain is set. ProcessOutput pops m_ready and writes the small picture, and
 * GetEvent pops m_events, waiting on m_changed unless noWait is set.
 */
#include "scripted_transform.h"

using platform::MediaStatus;

namespace encodertest {

ScriptedTransform::ScriptedTransform(Script script) : m_script(std::move(script)) {
  // The worker captures this; m_worker is declared last, so every other member exists before it
  // starts.
  if (m_script.threaded) m_worker = std::thread([this] { Work(); });
}

ScriptedTransform::~ScriptedTransform() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // m_stop is set under the lock so both wait predicates see it. notify_all then wakes the
    // worker and any GetEvent waiting without noWait, which returns NoEventsAvailable when the
    // queue is empty.
    m_stop = true;
  }
  m_changed.notify_all();
  if (m_worker.joinable()) m_worker.join();
}

std::vector<uint8_t> ScriptedTransform::Picture(int index, bool key) {
  // The index is stored big-endian in two bytes: 300 gives 0x01, 0x2C. Indices above 65535 keep
  // only their low 16 bits.
  return {0,
          0,
          0,
          1,
          static_cast<uint8_t>(key ? 0x65 : 0x41),
          static_cast<uint8_t>(index >> 8),
          static_cast<uint8_t>(index & 0xff)};
}

std::vector<uint8_t> ScriptedTransform::Header(uint8_t tag) { return {0, 0, 0, 1, 0x67, tag, 0, 0, 0, 1, 0x68, tag}; }

// Only the last 7 bytes are read, so a picture preceded by a 12-byte header is found the same way.
// Bytes 1 and 2 of the start code are not checked.
int ScriptedTransform::IndexOf(const uint8_t* data, size_t size) {
  if (size < 7) return -1;
  const uint8_t* picture = data + size - 7;
  if (picture[0] != 0 || picture[3] != 1 || (picture[4] != 0x65 && picture[4] != 0x41)) return -1;
  return picture[5] << 8 | picture[6];
}

ScriptedTransform::Recorded ScriptedTransform::Record() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_record;
}

MediaStatus ScriptedTransform::SetOutputType(uint32_t, const platform::MediaType& type) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_record.outputTypes.push_back(type);
  m_output = type;
  // The current type carries the header with the current tag; GetOutputAvailableType hands back
  // the same type with the header cleared.
  m_output.sequenceHeader = Header(m_headerTag);
  return MediaStatus::Ok;
}

MediaStatus ScriptedTransform::SetInputType(uint32_t, const platform::MediaType& type) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_record.inputTypes.push_back(type);
  return MediaStatus::Ok;
}

MediaStatus ScriptedTransform::GetOutputCurrentType(uint32_t, platform::MediaType* into) {
  std::lock_guard<std::mutex> lock(m_lock);
  *into = m_output;
  return MediaStatus::Ok;
}

MediaStatus ScriptedTransform::GetOutputAvailableType(uint32_t, uint32_t index, platform::MediaType* into) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (index != 0) return MediaStatus::NoMoreTypes;
  *into = m_output;
  into->sequenceHeader.clear();
  return MediaStatus::Ok;
}

MediaStatus ScriptedTransform::GetOutputStreamInfo(uint32_t, platform::OutputStreamInfo* into) {
  // m_script is const, so no lock is taken. 64 bytes is more than the 7-byte picture needs.
  into->flags = m_script.providesSamples ? platform::OutputStreamInfo::kProvidesSamples : 0;
  into->bufferSize = 64;
  return MediaStatus::Ok;
}

MediaStatus ScriptedTransform::ProcessMessage(platform::TransformMessage message) {
  // Every other message is accepted and ignored.
  if (message != platform::TransformMessage::StartOfStream) return MediaStatus::Ok;
  std::lock_guard<std::mutex> lock(m_lock);
  for (const auto& event : m_script.startEvents) m_events.push_back(event);
  for (int i = 0; i < m_script.initialAsks; ++i) PostLocked(platform::kEventTransformNeedInput);
  return MediaStatus::Ok;
}

MediaStatus ScriptedTransform::ProcessInput(uint32_t, const std::shared_ptr<platform::MediaSample>& sample) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The counter advances on the failing call too, so the frame after failInputAt gets the next
  // index and the failed frame's time is never recorded.
  const int index = m_inputs++;
  if (index == m_script.failInputAt) {
    PostLocked(platform::kEventTransformNeedInput);  // the ask that was answered with this frame still stands
    return MediaStatus::Fail;
  }
  m_record.inputTimes.push_back(sample->time);
  if (m_script.threaded) {
    m_working.push_back(index);
    m_changed.notify_all();
  } else {
    FinishLocked(index);
  }
  return MediaStatus::Ok;
}

MediaStatus ScriptedTransform::ProcessOutput(uint32_t, platform::OutputBuffer* output) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Every call counts, including failing and NeedMoreInput ones. failOutputAt fails even with
  // nothing ready; streamChangeAt fires only if a picture waits on that very call, otherwise
  // never.
  const int call = m_outputCalls++;
  if (call == m_script.failOutputAt) return MediaStatus::Fail;
  if (m_ready.empty()) return MediaStatus::NeedMoreInput;
  if (call == m_script.streamChangeAt) {
    // New parameter sets from here on; the waiting picture is announced again.
    m_headerTag = 'B';
    m_output.sequenceHeader = Header(m_headerTag);
    PostLocked(platform::kEventTransformHaveOutput);
    // The picture stays on m_ready, and the posted have-output brings the encoder back for it.
    return MediaStatus::StreamChange;
  }
  const int index = m_ready.front();
  m_ready.pop_front();
  // With the default 5, pictures 0, 5 and 10 are key frames.
  const bool key = index % m_script.keyInterval == 0;
  std::vector<uint8_t> bytes = Picture(index, key);
  if (m_script.providesSamples) {
    output->sample = std::make_shared<platform::MediaSample>();
    output->sample->buffers.push_back(std::make_shared<platform::MediaBuffer>(bytes.size()));
  }
  // Without samples from the transform, the caller must supply a sample with a buffer. The picture
  // has already left m_ready here, so a refusal drops it.
  if (!output->sample || output->sample->buffers.empty()) return MediaStatus::InvalidArgument;
  platform::MediaBuffer& buffer = *output->sample->buffers[0];
  if (buffer.MaxLength() < bytes.size()) return MediaStatus::BufferTooSmall;
  std::copy(bytes.begin(), bytes.end(), buffer.Data());
  buffer.SetCurrentLength(bytes.size());
  // cleanPoint marks the key frames.
  output->sample->cleanPoint = key;
  return MediaStatus::Ok;
}

MediaStatus ScriptedTransform::UnlockAsync() {
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_record.unlocks;
  return MediaStatus::Ok;
}

MediaStatus ScriptedTransform::SetValue(platform::CodecProperty property, const platform::CodecValue& value) {
  std::lock_guard<std::mutex> lock(m_lock);
  // A refused setting is not recorded; the default -1 matches no property.
  if (static_cast<int>(property) == m_script.refuse) return MediaStatus::InvalidArgument;
  // Only the numeric part of the value is kept.
  m_record.settings.emplace_back(property, value.number);
  return MediaStatus::Ok;
}

MediaStatus ScriptedTransform::GetEvent(bool noWait, platform::MediaEvent* into) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (!noWait) m_changed.wait(lock, [this] { return !m_events.empty() || m_stop; });
  if (m_events.empty()) return MediaStatus::NoEventsAvailable;
  *into = m_events.front();
  m_events.pop_front();
  return MediaStatus::Ok;
}

// The caller must hold m_lock; every event carries status Ok.
void ScriptedTransform::PostLocked(uint32_t type) {
  m_events.push_back({type, MediaStatus::Ok});
  m_changed.notify_all();
}

void ScriptedTransform::FinishLocked(int index) {
  m_ready.push_back(index);
  PostLocked(platform::kEventTransformHaveOutput);
  if (m_script.askAgain) PostLocked(platform::kEventTransformNeedInput);
}

void ScriptedTransform::Work() {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    // The lock is released only for the simulated work, so encoder calls proceed meanwhile. Frames
    // finish in the order they arrived, and any still queued on stop are dropped.
    m_changed.wait(lock, [this] { return m_stop || !m_working.empty(); });
    if (m_stop) return;
    const int index = m_working.front();
    m_working.pop_front();
    lock.unlock();
    std::this_thread::sleep_for(m_script.workTime);
    lock.lock();
    FinishLocked(index);
  }
}

namespace {

// create hands back the same shared transform every time it is called.
std::shared_ptr<const platform::TransformActivation> Activation(std::shared_ptr<platform::IMediaTransform> transform,
                                                                uint32_t flags) {
  auto activation = std::make_shared<platform::TransformActivation>();
  activation->flags = flags;
  activation->classId = platform::SoftwareH264TransformClassId();
  activation->create = [transform] { return transform; };
  return activation;
}

}  // namespace

ScriptedRegistration::ScriptedRegistration(std::shared_ptr<platform::IMediaTransform> transform, uint32_t flags)
    : m_registration(Activation(std::move(transform), flags)) {}

}  // namespace encodertest
