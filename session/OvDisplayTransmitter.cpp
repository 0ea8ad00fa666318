/*
 * Turns captured pictures and sound blocks into display-link frame records and sends them from a
 * thread of its own. Intake (SetVideoBuffer and QueueAudio) encodes or copies each unit into a
 * fixed-size slot of a ring under m_ringLock. The encoder's parameter sets go to one extra slot
 * that is sent ahead of the next ring entry. m_writeIndex and m_readIndex count units ever written
 * and read, so their difference is the queue length. The send thread waits for the streaming
 * event, copies the next entry behind a record header and sends it, encrypted when a key is set,
 * over the socket given to Start; while streaming is off it can send the idle picture instead.
 * SetStreaming(true) allocates the ring, and Stop joins the thread and frees the ring.
 */
#include "session/OvDisplayTransmitter.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>

#include "AMF/AMFEncoder.h"
#include "OvScreen/OvScreenService.h"
#include "QSV/QSVEncoder.h"
#include "capture/DisplayUtil.h"
#include "core/Logger.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "encoders/H264Encoder.h"
#include "encoders/MFEncoder.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "session/OvDisplayFormats.h"
#include "session/OvDisplaySocket.h"

namespace {

constexpr size_t kRecordHeader = ovdisplay::kFrameHeaderSize + ovdisplay::kRecordHeadSize;  // 32
// The send buffer holds a whole slot behind its record header.
constexpr size_t kSendBufferBytes = OvDisplayTransmitter::kSlotBytes + kRecordHeader;
// Taken relative to the module path by Start when no idle picture path was set.
constexpr const char* kIdleImageName = "static/bg_lumeno.jpg";
// The picture shown when no idle picture file can be read.
constexpr int kPlainIdleWidth = 1280;
constexpr int kPlainIdleHeight = 720;
// The send thread's real-time priority: above every ordinary thread, well
// below the kernel's own.
constexpr int kSendThreadPriority = 10;

// The bytes of a 4:2:0 picture (NV12 or I420) of width x height.
uint64_t PictureBytes(int width, int height) {
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  // The luma plane plus two chroma planes of half size, rounded up. For example, 1920x1080 gives
  // 2073600 + 2*960*540 = 3110400 bytes, and 1281x721 gives 923601 + 2*641*361 = 1386403 bytes.
  // The 64-bit arithmetic keeps large sides from overflowing.
  return w * h + 2 * (((w + 1) / 2) * ((h + 1) / 2));
}

// A plain dark picture as JPEG; empty when libjpeg-turbo fails.
std::vector<uint8_t> PlainIdlePicture() {
  // 1280*720*3 = 2764800 bytes of RGB, every pixel set to the same dark colour.
  std::vector<uint8_t> rgb(static_cast<size_t>(kPlainIdleWidth) * kPlainIdleHeight * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 0x10, rgb[i + 1] = 0x18, rgb[i + 2] = 0x28;
  }
  std::vector<uint8_t> out;
  tjhandle handle = tjInitCompress();
  if (handle == nullptr) return out;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // With a null output pointer, tjCompress2 allocates the JPEG itself, and pitch 0 means width*3.
  // tjFree below runs whether or not the compression succeeded.
  if (tjCompress2(handle, rgb.data(), kPlainIdleWidth, 0, kPlainIdleHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420, 85,
                  TJFLAG_FASTDCT) == 0) {
    out.assign(jpeg, jpeg + size);
  }
  tjFree(jpeg);
  tjDestroy(handle);
  return out;
}

}  // namespace

// `now` is in microseconds, so elapsed is in milliseconds. For example, 60 pictures over 2000000
// us give elapsed 2000 and fps 60*1000/2000 = 30. The first call only sets start, so fps stays as
// it was while elapsed is 0. A clock that runs backwards resets everything.
void FrameRateStats::Update(uint32_t length, uint64_t now) {
  if (start == 0) start = now;
  if (now < start) {
    Reset();
    return;
  }
  ++count;
  elapsed = (now - start) / 1000;
  bytes += length;
  if (length > largest) largest = length;
  if (elapsed != 0) fps = static_cast<uint32_t>(static_cast<uint64_t>(count) * 1000 / elapsed);
}

// Each factory returns a process-wide instance and is only called when ChooseEncoder looks it up.
OvDisplayTransmitter::Encoders OvDisplayTransmitter::DefaultEncoders() {
  Encoders encoders;
  encoders.quickSync = [] { return static_cast<IH264VideoEncoder*>(QSVEncoder::GetInstance()); };
  encoders.amf = [] { return static_cast<IH264VideoEncoder*>(AMFEncoder::GetInstance()); };
  encoders.mediaFoundation = [] { return static_cast<IH264VideoEncoder*>(MFEncoder::GetInstance()); };
  encoders.x264 = [] { return static_cast<IH264VideoEncoder*>(H264Encoder::GetInstance()); };
  return encoders;
}

// Equal read and write indices mean an empty queue.
OvDisplayTransmitter::OvDisplayTransmitter(Encoders encoders, uint64_t firstIndex)
    : m_encoders(std::move(encoders)), m_readIndex(firstIndex), m_writeIndex(firstIndex) {}

OvDisplayTransmitter::~OvDisplayTransmitter() { Stop(); }

// ---- Start and stop -----------------------------------------------------------

void OvDisplayTransmitter::Start(OvDisplaySocket* socket) {
  {
    // The socket is swapped under m_sendLock, so a send in progress finishes on the old one. The
    // failure count starts again for the new socket.
    std::lock_guard<std::mutex> lock(m_sendLock);
    m_socket = socket;
    m_sendFailures = 0;
  }
  {
    std::lock_guard<std::mutex> lock(m_threadLock);
    // A Start while the thread runs only replaces the socket; the statistics are reset only when a
    // new thread starts.
    if (!m_thread.joinable()) {
      m_stop = false;
      m_rateStats.Reset();
      m_adaptStats.Reset();
      m_thread = std::thread([this] { SendThread(); });
    }
  }
  // Mode 1 is the only one intake encodes (H.264), and type 1 tries the hardware encoders before
  // the software one.
  SetVideoEncoding(1, 1, 30);
  {
    std::lock_guard<std::mutex> lock(m_idleLock);
    // The default path is used only while none is set, so a SetIdleImagePath made before Start is
    // kept.
    if (m_idleImagePath.empty()) m_idleImagePath = SysInfo::GetModulePath(L"") + Utf8ToWide(kIdleImageName);
  }
  LoadIdleImage();
}

// m_stop is set before the join, and the send thread's wait lasts at most 100 ms, so the join
// waits about one turn. The socket is cleared only after the thread is gone. The read index jumps
// to the write index rather than both going back, so the counts keep rising.
void OvDisplayTransmitter::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_threadLock);
    m_stop = true;
    m_streamingEvent.Reset();
    if (m_thread.joinable()) m_thread.join();
  }
  {
    std::lock_guard<std::mutex> lock(m_sendLock);
    m_socket = nullptr;
  }
  std::lock_guard<std::mutex> lock(m_ringLock);
  m_ring.clear();
  m_ring.shrink_to_fit();
  m_spsSlot = FrameSlot();
  m_ringMemory.Release();
  m_readIndex = m_writeIndex;
  m_spsWaiting = false;
}

// Each sink is stored under m_hookLock and called through CallSink, never while that lock or
// m_ringLock is held.
void OvDisplayTransmitter::SetEncoderFamilySink(std::function<void(int family)> sink) {
  std::lock_guard<std::mutex> lock(m_hookLock);
  m_familySink = std::move(sink);
}

void OvDisplayTransmitter::SetEncodedSizeSink(std::function<void(int width, int height)> sink) {
  std::lock_guard<std::mutex> lock(m_hookLock);
  m_sizeSink = std::move(sink);
}

void OvDisplayTransmitter::SetPictureSentHook(PictureSentHook hook) {
  std::lock_guard<std::mutex> lock(m_hookLock);
  m_sentHook = std::move(hook);
}

// ---- Encoder choice -------------------------------------------------------------

OvDisplayTransmitter::EncoderSettings OvDisplayTransmitter::Settings() const {
  std::lock_guard<std::mutex> lock(m_settingsLock);
  return m_settings;
}

// `change` runs under m_settingsLock, so it must not call Settings or UpdateSettings. The reinit
// is requested only after the lock is left.
void OvDisplayTransmitter::UpdateSettings(const std::function<void(EncoderSettings&)>& change, bool reinit) {
  {
    std::lock_guard<std::mutex> lock(m_settingsLock);
    change(m_settings);
  }
  if (reinit) RequestReinit();
}

// The encoder is chosen under m_ringLock because intake uses the driver under that lock. The
// family is reported after the lock is left; an unknown type leaves it at -1, and then nothing is
// reported.
void OvDisplayTransmitter::SetVideoEncoding(int encodeMode, int encoderType, int frameRate) {
  UpdateSettings(
      [&](EncoderSettings& s) {
        s.encodeMode = encodeMode;
        s.frameRate = frameRate;
      },
      true);
  int family = -1;
  {
    std::lock_guard<std::mutex> lock(m_ringLock);
    ChooseEncoder(encoderType, &family);
  }
  if (family >= 0) ReportFamily(family);
}

// Under m_ringLock.
void OvDisplayTransmitter::ChooseEncoder(int encoderType, int* family) {
  // The driver is made once, around the software encoder; without one, nothing is chosen and
  // `family` stays untouched. Type 0 takes the mediaFoundation factory, type 1 the first supported
  // of quickSync and amf, and type 2 nothing. Any other type returns with the driver unchanged.
  if (!m_driver) {
    IH264VideoEncoder* software = m_encoders.x264 ? m_encoders.x264() : nullptr;
    if (software == nullptr) return;
    m_driver = std::make_unique<H264EncoderDriver>(software, [this](IH264VideoEncoder*) { OnSwitchToSoftware(); });
  }
  auto lookUp = [](const std::function<IH264VideoEncoder*()>& get) { return get ? get() : nullptr; };
  IH264VideoEncoder* chosen = nullptr;
  const char* line = nullptr;
  switch (encoderType) {
    case 0:
      chosen = lookUp(m_encoders.mediaFoundation);
      line = "Use MF H264 encoder";
      break;
    case 1:
      if (IH264VideoEncoder* qsv = lookUp(m_encoders.quickSync); qsv && qsv->IsSupport()) {
        chosen = qsv, line = "Use QSV H264 encoder";
      } else if (IH264VideoEncoder* amf = lookUp(m_encoders.amf); amf && amf->IsSupport()) {
        chosen = amf, line = "Use AMF H264 encoder";
      } else {
        line = "Use FFMPEG H264 encoder";
      }
      break;
    case 2:
      line = "Use X264 encoder";
      break;
    default:
      return;
  }
  // The family is read from whatever the driver has active after Use, not from `chosen`.
  m_driver->Use(chosen);  // null: the software encoder
  LOG_INFO(line);
  *family = EncoderFamilyOf(m_driver->Active()->GetEncoderType());
}

// The driver gave up on a hardware encoder (under m_ringLock): the stream
// goes on with x264, as if type 2 had been chosen.
void OvDisplayTransmitter::OnSwitchToSoftware() {
  // Called under m_ringLock, where no sink may run, so the family is parked in m_pendingFamily.
  // SetVideoBuffer reports it after it leaves the lock.
  RequestReinit();
  LOG_INFO("Use X264 encoder");
  m_pendingFamily = EncoderFamilyOf(X264);
}

template <typename... Args>
void OvDisplayTransmitter::CallSink(const std::function<void(Args...)>& sink, Args... args) {
  std::function<void(Args...)> copy;
  {
    std::lock_guard<std::mutex> lock(m_hookLock);
    copy = sink;
  }
  if (copy) copy(args...);
}

void OvDisplayTransmitter::ReportEncodedSize(int width, int height) { CallSink(m_sizeSink, width, height); }

void OvDisplayTransmitter::ReportFamily(int family) { CallSink(m_familySink, family); }

IH264VideoEncoder* OvDisplayTransmitter::ActiveEncoder() {
  std::lock_guard<std::mutex> lock(m_ringLock);
  return m_driver ? m_driver->Active() : nullptr;
}

// ---- Intake ---------------------------------------------------------------------

void OvDisplayTransmitter::SetStreaming(bool on) {
  // The ring is made before the event is set, so intake that sees the event finds the ring. A
  // failed allocation leaves it empty, and intake then returns early.
  if (on) {
    std::lock_guard<std::mutex> lock(m_ringLock);
    AllocateRing();
  }
  if (on)
    m_streamingEvent.Set();
  else
    m_streamingEvent.Reset();
}

// The earlier mapping is released first. Anonymous pages with MAP_NORESERVE cost nothing until
// touched. On failure the object stays empty.
bool RingMemory::Reserve(size_t bytes) {
  Release();
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (data == MAP_FAILED) return false;
  m_data = static_cast<uint8_t*>(data);
  m_bytes = bytes;
  return true;
}

// `touched` tracks how much of the slot may be resident. For example, used 10000 rounds up to keep
// 12288. A slot touched up to 200000 is above 12288 + 65536, so everything from 12288 to the
// slot's end is discarded and reads as zero on the next touch. The slack avoids a madvise for
// small swings.
void RingMemory::KeepResident(FrameSlot& slot, size_t used) {
  constexpr size_t kPage = 4096;
  constexpr size_t kSlack = 64 * 1024;
  const size_t keep = (used + kPage - 1) & ~(kPage - 1);
  if (slot.touched > keep + kSlack && keep < OvDisplayTransmitter::kSlotBytes) {
    // The encoder may have written past what it reported: the whole rest goes.
    madvise(slot.buffer + keep, OvDisplayTransmitter::kSlotBytes - keep, MADV_DONTNEED);
    slot.touched = keep;
  } else if (keep > slot.touched) {
    slot.touched = keep;
  }
}

void RingMemory::Release() {
  if (m_data != nullptr) munmap(m_data, m_bytes);
  m_data = nullptr;
  m_bytes = 0;
}

// Under m_ringLock. The slots and the parameter-set slot are reserved, not
// touched: a page becomes resident when a unit first reaches it.
void OvDisplayTransmitter::AllocateRing() {
  // Made once; later calls keep the ring. The one slot beyond kRingSlots is the parameter-set
  // slot.
  if (!m_ring.empty()) return;
  if (!m_ringMemory.Reserve((kRingSlots + 1) * kSlotBytes)) {
    LOG_ERROR("OvTransmitter ring memory not available");
    return;
  }
  m_ring.resize(kRingSlots);
  for (int i = 0; i < kRingSlots; ++i) m_ring[i].buffer = m_ringMemory.data() + i * kSlotBytes;
  m_spsSlot.buffer = m_ringMemory.data() + kRingSlots * kSlotBytes;
}

uint64_t OvDisplayTransmitter::QueuedEntries() {
  std::lock_guard<std::mutex> lock(m_ringLock);
  return m_writeIndex - m_readIndex;
}

// Under m_ringLock.
bool OvDisplayTransmitter::FitsSlot(uint64_t length, const char* what) {
  // Each oversize unit is counted in m_oversize, which GetCounters reports.
  if (length <= kSlotBytes) return true;
  ++m_oversize;
  LOG_ERROR(what << " of " << length << " bytes does not fit a slot of " << kSlotBytes << " bytes; dropped");
  return false;
}

void OvDisplayTransmitter::SetVideoBuffer(const uint8_t* frame, int length, int width, int height, int kind,
                                          int64_t stamp) {
  // While streaming is off, pictures are ignored without being counted.
  if (frame == nullptr || !m_streamingEvent.IsSet()) return;
  ++m_picturesIn;
  int newWidth = 0, newHeight = 0;  // an encoded size to tell once the lock is left
  int64_t expected = 0;
  // Only when the reference is 0 (after a reset) does the first picture become it, so that picture
  // never counts as lagging.
  m_lastSentStamp.compare_exchange_strong(expected, stamp);
  {
    std::lock_guard<std::mutex> lock(m_ringLock);
    if (m_ring.empty()) return;  // stopped meanwhile
    const uint64_t queued = m_writeIndex - m_readIndex;
    // A picture more than kLagLimitMicros past the last sent picture, or a full ring, turns
    // skipping on. It stays on, and pictures are dropped, until one arrives with the queue empty;
    // that one is encoded and clears the flag.
    m_skipping = m_skipping || stamp - m_lastSentStamp.load() > kLagLimitMicros || queued >= kRingSlots;
    if (m_skipping && queued != 0) {
      ++m_skippedFrames;
      ++m_picturesDropped;
      return;
    }
    m_skipping = false;
    // Only H.264 is made here; a picture shorter than its own size would
    // have the encoder read past it.
    if (Settings().encodeMode != 1 || m_driver == nullptr || width <= 0 || height <= 0 || length < 0 ||
        static_cast<uint64_t>(length) < PictureBytes(width, height)) {
      // A picture shorter than PictureBytes is dropped; for example, 1280x720 needs at least
      // 921600 + 460800 = 1382400 bytes.
      return;
    }
    // The write index advances only when the encoded unit fits, so after a failed encode the same
    // slot is written again by the next picture.
    FrameSlot& slot = m_ring[m_writeIndex % kRingSlots];
    slot.isVideo = true;
    slot.stamp = static_cast<uint64_t>(stamp);
    slot.kind = static_cast<uint32_t>(kind);
    slot.length = 0;
    // The parameter sets go to their own slot, and m_spsWaiting puts them ahead of the next ring
    // entry. ClearExtraData keeps the same sets from being copied again on the next picture.
    if (PrepareH264Encoder(width, height)) {
      IH264VideoEncoder* encoder = m_driver->Active();
      std::vector<uint8_t> extra;
      encoder->GetExtraData(extra);
      if (!extra.empty() && FitsSlot(extra.size(), "SPS/PPS")) {
        m_spsSlot.isVideo = true;
        m_spsSlot.stamp = slot.stamp;
        m_spsSlot.kind = slot.kind;
        m_spsSlot.length = static_cast<uint32_t>(extra.size());
        m_spsSlot.width = static_cast<uint32_t>(encoder->GetWidth());
        m_spsSlot.height = static_cast<uint32_t>(encoder->GetHeight());
        std::memcpy(m_spsSlot.buffer, extra.data(), extra.size());
        encoder->ClearExtraData();
        LOG_INFO("Got SPS/PPS");
        m_spsWaiting = true;
      }
    }
    // The encoder writes straight into the slot; a result of 0 or less queues nothing.
    const int32_t encoded = m_driver->Encode(frame, slot.buffer, width, height, nullptr);
    IH264VideoEncoder* encoder = m_driver->Active();
    slot.width = static_cast<uint32_t>(encoder->GetWidth());
    slot.height = static_cast<uint32_t>(encoder->GetHeight());
    // The new size is only recorded here and reported after the lock is left.
    if (encoder->GetWidth() > 0 && encoder->GetHeight() > 0 &&
        (encoder->GetWidth() != m_encodedWidth || encoder->GetHeight() != m_encodedHeight)) {
      newWidth = m_encodedWidth = encoder->GetWidth();
      newHeight = m_encodedHeight = encoder->GetHeight();
    }
    // The length is clamped to the slot, so KeepResident never counts past it; an oversize unit is
    // still dropped by FitsSlot below.
    RingMemory::KeepResident(slot, encoded > 0 ? std::min<size_t>(static_cast<size_t>(encoded), kSlotBytes) : 0);
    if (encoded > 0 && FitsSlot(static_cast<uint64_t>(encoded), "Encoded picture")) {
      slot.length = static_cast<uint32_t>(encoded);
      ++m_writeIndex;
      ++m_picturesQueued;
    }
  }
  int family = m_pendingFamily.exchange(-1);
  if (family >= 0) ReportFamily(family);
  if (newWidth > 0) ReportEncodedSize(newWidth, newHeight);
}

// Under m_ringLock.
bool OvDisplayTransmitter::PrepareH264Encoder(int width, int height) {
  if (TakeReinit()) m_driver->RequestReinit();
  const EncoderSettings wanted = Settings();
  if (wanted.captureWidth > 0 && wanted.captureHeight > 0) {
    width = wanted.captureWidth;
    height = wanted.captureHeight;
  }
  int boxWidth = wanted.targetWidth, boxHeight = wanted.targetHeight;
  const bool half = wanted.halfSize;
  if (half) boxWidth /= 2, boxHeight /= 2;
  // An empty box (no receiver size yet) fits nothing.
  if (boxWidth > 0 && boxHeight > 0 && (half || (wanted.fitToTarget && (width > boxWidth || height > boxHeight)))) {
    // The tighter side binds. For example, 1920x1080 into 1280x800: 800/1080 = 0.74 > 1280/1920 =
    // 0.67, so height = 1280*1080/1920 = 720 and width = 1280. With halfSize the box is 640x400,
    // which gives 640x360.
    if (static_cast<float>(boxHeight) / height > static_cast<float>(boxWidth) / width) {
      height = static_cast<int>(static_cast<int64_t>(boxWidth) * height / width);
      width = boxWidth;
    } else {
      width = static_cast<int>(static_cast<int64_t>(boxHeight) * width / height);
      height = boxHeight;
    }
  }
  // 4:2:0 pictures have even sides; the encoder scales the capture to them.
  width &= ~1, height &= ~1;
  // The sides are cut to even numbers, so 721 becomes 720; a side of 1 becomes 0, and then nothing
  // is prepared.
  if (width <= 0 || height <= 0) return false;
  H264StreamSettings settings;
  // Any quality mode other than 1 asks for a low bitrate.
  settings.lowBitrate = wanted.qualityMode != 1;
  settings.lowQp = wanted.lowQp;
  settings.framesPerSecond = wanted.frameRate;
  return m_driver->Prepare(width, height, settings, nullptr);
}

// Sound is never skipped for lag; a full ring or an oversize block drops it without a word.
// soundType 1 marks AAC, any other value PCM.
void OvDisplayTransmitter::QueueAudio(const uint8_t* data, int size, int64_t stamp, int soundType) {
  if (data == nullptr || size <= 0 || !m_streamingEvent.IsSet()) return;
  ++m_audioTaken;
  std::lock_guard<std::mutex> lock(m_ringLock);
  if (m_ring.empty() || m_writeIndex - m_readIndex >= kRingSlots) return;
  if (!FitsSlot(static_cast<uint64_t>(size), "Sound block")) return;
  FrameSlot& slot = m_ring[m_writeIndex % kRingSlots];
  slot.isVideo = false;
  slot.stamp = static_cast<uint64_t>(stamp);
  slot.kind = soundType == 1 ? kAacKind : kPcmKind;
  slot.width = slot.height = 0;
  slot.length = static_cast<uint32_t>(size);
  std::memcpy(slot.buffer, data, static_cast<size_t>(size));
  RingMemory::KeepResident(slot, static_cast<size_t>(size));
  ++m_writeIndex;
}

// Without keepStreaming, the event is reset first so intake stops, and the encoder is stopped with
// a reinit requested. Either way the queue empties and the lag reference returns to 0. With
// keepStreaming, SetStreaming(true) sets the event again and makes sure the ring exists.
void OvDisplayTransmitter::ResetStream(bool keepStreaming) {
  if (!keepStreaming) m_streamingEvent.Reset();
  m_lastSentStamp = 0;
  {
    std::lock_guard<std::mutex> lock(m_ringLock);
    if (!keepStreaming && m_driver) {
      RequestReinit();
      m_driver->Stop();
    }
    m_writeIndex = m_readIndex;
    m_spsWaiting = false;
  }
  if (keepStreaming) SetStreaming(true);
}

// Parameter sets that are waiting are still sent.
void OvDisplayTransmitter::ClearQueue() {
  std::lock_guard<std::mutex> lock(m_ringLock);
  m_writeIndex = m_readIndex;
}

// The atomics are read before the lock is taken, so the snapshot is not one instant across all its
// fields.
OvDisplayTransmitter::Counters OvDisplayTransmitter::GetCounters() const {
  Counters counters;
  counters.picturesIn = m_picturesIn.load();
  counters.picturesSent = m_picturesSent.load();
  std::lock_guard<std::mutex> lock(m_ringLock);
  counters.picturesQueued = m_picturesQueued;
  counters.picturesDropped = m_picturesDropped;
  counters.oversize = m_oversize;
  return counters;
}

// ---- Send thread ------------------------------------------------------------------

void OvDisplayTransmitter::RaisePriority() {
  // SCHED_FIFO at priority 10. EPERM, which means no right to real-time scheduling, is not logged.
  sched_param param{};
  param.sched_priority = kSendThreadPriority;
  const int result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  // Without the right to real-time scheduling the thread runs as any other.
  if (result != 0 && result != EPERM) LOG_WARN("OvTransmitter priority not raised: " << std::strerror(result));
}

void OvDisplayTransmitter::SendThread() {
  RaisePriority();
  // One buffer for the thread's life, large enough for a whole slot behind its 32-byte record
  // header.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSendBufferBytes]);
  while (!m_stop.load()) {
    try {
      SendTurn(buffer.get());
    } catch (const std::exception& e) {
      // One bad turn must not end the stream: the next entry goes out.
      LOG_WARN("OvTransmitter send thread exception: " << e.what());
    } catch (...) {
      LOG_WARN("OvTransmitter send thread exception");
    }
  }
}

// Waits at most 100 ms for streaming. While streaming, each turn sends at most one entry and then
// sleeps 1 ms, also when nothing is queued. When the wait times out, the idle event is polled
// without waiting, and the idle picture is sent when it is set.
void OvDisplayTransmitter::SendTurn(uint8_t* buffer) {
  if (m_streamingEvent.Wait(std::chrono::milliseconds(100))) {
    const int64_t now = platform::MonotonicMicros();
    size_t length = 0;
    Entry entry;
    if (m_stop.load() || !GetNextFrame(buffer, &length, now, &entry)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    // In raw mode the buffer holds the unit alone, with no record header.
    if (Settings().rawOutput == 1) {
      // Screen-share receivers take the stream unframed from their own client
      // (which drops it while none is connected).
      OvScreenService::GetInstance()->SendH264(buffer, length);
    } else if (SendTCP(buffer, length) && entry.isVideo) {
      // Only video sent over TCP counts; the hook gets the capture stamp and the send time, both
      // in microseconds.
      ++m_picturesSent;
      PictureSentHook hook;
      {
        std::lock_guard<std::mutex> lock(m_hookLock);
        hook = m_sentHook;
      }
      if (hook) hook(static_cast<int64_t>(entry.stamp), platform::MonotonicMicros());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  if (m_idleEvent.Wait(std::chrono::milliseconds(0))) SendIdlePicture();
}

// Waiting parameter sets go first. Otherwise the read index advances, and sound entries older than
// kStaleAudioMicros are passed over while more entries follow, so the last entry is taken even
// when it is stale. Video is never passed over here.
bool OvDisplayTransmitter::GetNextFrame(uint8_t* out, size_t* outLength, int64_t now, Entry* taken) {
  Entry entry;
  const bool raw = Settings().rawOutput == 1;
  uint8_t* data = raw ? out : out + kRecordHeader;
  {
    std::lock_guard<std::mutex> lock(m_ringLock);
    FrameSlot* slot = nullptr;
    if (m_spsWaiting) {
      m_spsWaiting = false;
      slot = &m_spsSlot;
    } else {
      if (m_writeIndex == m_readIndex) return false;
      slot = &m_ring[m_readIndex++ % kRingSlots];
      while (!slot->isVideo && now - static_cast<int64_t>(slot->stamp) > kStaleAudioMicros &&
             m_writeIndex != m_readIndex) {
        slot = &m_ring[m_readIndex++ % kRingSlots];
      }
    }
    // An empty slot, such as the parameter-set slot before any sets came, gives false; the read
    // index has already moved past it.
    if (slot->buffer == nullptr || slot->length == 0) return false;
    entry = Entry{slot->isVideo, slot->stamp, slot->length, slot->width, slot->height, slot->kind};
    // Copied while the lock holds: once it is left, intake may refill the slot.
    std::memcpy(data, slot->buffer, slot->length);
    slot->length = 0;
  }
  if (entry.isVideo) {
    LogFrameRate(entry.length, static_cast<uint64_t>(now));
    // This stamp is the reference for the lag check in SetVideoBuffer.
    m_lastSentStamp = static_cast<int64_t>(entry.stamp);
  }
  if (raw) {
    *outLength = entry.length;
  } else {
    *outLength = BuildFrameRecord(out, m_sequence.load(), entry.length, entry.kind, entry.width, entry.height) +
                 ovdisplay::kFrameHeaderSize;
  }
  if (taken) *taken = entry;
  return true;
}

namespace {

// p1 carries the kind, p2 the width, p3 the height and p4 the data length.
OvDisplayRecordHead FrameHead(uint32_t length, uint32_t kind, uint32_t width, uint32_t height) {
  OvDisplayRecordHead head;
  head.tag = ovdisplay::kFrameDataTag;
  head.flags = ovdisplay::kSenderFlags;
  head.p1 = kind;
  head.p2 = width;
  head.p3 = height;
  head.p4 = length;
  return head;
}

}  // namespace

// Writes only the 8-byte frame header and the head; the data must already sit at out + 32. It
// returns the head plus the data, without the frame header.
size_t OvDisplayTransmitter::BuildFrameRecord(uint8_t* out, uint32_t sequence, uint32_t length, uint32_t kind,
                                              uint32_t width, uint32_t height) {
  platform::StoreLE32(out, sequence);
  platform::StoreLE32(out + 4, length + static_cast<uint32_t>(ovdisplay::kRecordHeadSize));
  FrameHead(length, kind, width, height).Write(out + ovdisplay::kFrameHeaderSize);
  return static_cast<size_t>(length) + ovdisplay::kRecordHeadSize;
}

// The shared picture is copied under the lock, so a reload during the send leaves this one alive.
void OvDisplayTransmitter::SendIdlePicture() {
  std::shared_ptr<const std::vector<uint8_t>> image;
  uint32_t width = 0, height = 0;
  {
    std::lock_guard<std::mutex> lock(m_idleLock);
    image = m_idleImage;
    width = static_cast<uint32_t>(m_idleImageWidth);
    height = static_cast<uint32_t>(m_idleImageHeight);
  }
  if (!image || image->empty()) {
    LOG_WARN("No Lumeno image. Do ovdisplay disconnect");
    return;
  }
  const auto record = OvDisplayRecord::Build(m_sequence.load(),
                                             FrameHead(static_cast<uint32_t>(image->size()), kJpegKind, width, height),
                                             image->data(), image->size());
  SendTCP(record.data(), record.size());
}

// The adapt stats restart once more than 5000 ms have passed. The rate stats are logged every
// kRateLogEvery pictures and then restart, and the skipped count is taken and zeroed, so each line
// covers only its own span.
void OvDisplayTransmitter::LogFrameRate(uint32_t length, uint64_t now) {
  m_rateStats.Update(length, now);
  m_adaptStats.Update(length, now);
  if (m_adaptStats.elapsed > 5000) m_adaptStats.Reset();
  if (m_rateStats.count != 0 && m_rateStats.count % kRateLogEvery == 0) {
    LOG_INFO("[OvDisplay] " << m_rateStats.fps << " FPS"
                            << "(AVG. frame size: " << m_rateStats.bytes / m_rateStats.count << ") "
                            << "(Max. frame size: " << m_rateStats.largest << ")"
                            << "\r\nSkipped " << m_skippedFrames.exchange(0) << " captured frames");
    m_rateStats.Reset();
  }
}

// ---- Records ------------------------------------------------------------------------

void OvDisplayTransmitter::SetKey(const std::vector<unsigned char>& key) {
  std::lock_guard<std::mutex> lock(m_keyLock);
  m_key = key;
}

// Returns a copy, so the caller never holds the lock while using the key.
std::vector<unsigned char> OvDisplayTransmitter::GetKey() const {
  std::lock_guard<std::mutex> lock(m_keyLock);
  return m_key;
}

void OvDisplayTransmitter::NotifyError(int code, const std::string& text) {
  m_listeners.ForEach([&](ITransmitterListener* l) { l->OnTransmitterError(code, text); });
}

// The whole send runs under m_sendLock. With no connected socket it returns false without counting
// or notifying. An empty key, or encryption turned off, sends the record as it is. Each failed
// send notifies an error. Only the failure that reaches exactly kSendFailuresToDisconnect in a row
// also reports a disconnect, and the next success resets the count. Listeners are called only
// after the lock is left.
bool OvDisplayTransmitter::SendTCP(const uint8_t* record, size_t length) {
  bool sent = false;
  bool giveUp = false;
  {
    std::lock_guard<std::mutex> lock(m_sendLock);
    if (m_socket == nullptr || !m_socket->IsConnected()) return false;
    std::vector<unsigned char> key = m_encrypt.load() ? GetKey() : std::vector<unsigned char>();
    if (!key.empty()) {
      static const unsigned char kZeroIv[16] = {};
      auto sealed =
          WinAESPKCS7(key.data(), static_cast<int>(key.size()), kZeroIv, record, static_cast<int>(length), true);
      // A record that cannot be encrypted is not sent: a failed send.
      sent = !sealed.empty() && m_socket->SendTCP(sealed.data(), sealed.size());
    } else {
      sent = m_socket->SendTCP(record, length);
    }
    if (sent) {
      ++m_sequence;
      m_sendFailures = 0;
    } else {
      giveUp = ++m_sendFailures == kSendFailuresToDisconnect;
    }
  }
  if (sent) return true;
  NotifyError(kSendFailedCode, kSendFailedText);
  if (giveUp) {
    LOG_WARN("the projecter is not opened or somebody has connected to the projector!!");
    m_listeners.ForEach([](ITransmitterListener* l) { l->OnTransmitterDisconnect(); });
  }
  return false;
}

// ---- Idle picture ---------------------------------------------------------------------

void OvDisplayTransmitter::RequestIdlePicture() {
  // The picture goes out from the send thread on a turn when streaming is off.
  ++m_idleRequests;
  m_idleEvent.Set();
}

void OvDisplayTransmitter::SetIdleImagePath(const std::wstring& path) {
  {
    std::lock_guard<std::mutex> lock(m_idleLock);
    m_idleImagePath = path;
  }
  // The new path is read at once; an unreadable file keeps the picture already loaded.
  LoadIdleImage();
}

std::wstring OvDisplayTransmitter::GetIdleImagePath() const {
  std::lock_guard<std::mutex> lock(m_idleLock);
  return m_idleImagePath;
}

// A readable file replaces the picture, with its size taken from DisplayUtil. Otherwise any
// earlier picture is kept, and only when none exists is the plain one made, outside the lock. The
// check is repeated after making it because another load may have set a picture meanwhile. If the
// plain one is empty too, SendIdlePicture logs and sends nothing.
void OvDisplayTransmitter::LoadIdleImage() {
  const std::wstring path = GetIdleImagePath();
  std::ifstream file(WideToUtf8(path), std::ios::binary);
  if (file) {
    auto bytes = std::make_shared<std::vector<uint8_t>>((std::istreambuf_iterator<char>(file)),
                                                        std::istreambuf_iterator<char>());
    int width = 0, height = 0;
    DisplayUtil::GetImageSize(path, &width, &height);
    std::lock_guard<std::mutex> lock(m_idleLock);
    m_idleImage = std::move(bytes);
    m_idleImageWidth = width;
    m_idleImageHeight = height;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_idleLock);
    if (m_idleImage) return;  // keep what was loaded before
  }
  // The program ships no picture of its own: the receiver is shown a plain one.
  auto plain = std::make_shared<std::vector<uint8_t>>(PlainIdlePicture());
  std::lock_guard<std::mutex> lock(m_idleLock);
  if (m_idleImage || plain->empty()) return;
  m_idleImage = std::move(plain);
  m_idleImageWidth = kPlainIdleWidth;
  m_idleImageHeight = kPlainIdleHeight;
}
