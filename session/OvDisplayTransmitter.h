#pragma once
// The display transmitter: between capture and the legacy display link. The
// capture threads hand it pictures and sound; pictures are encoded to H.264
// straight into a ring of 200 slots (sound is copied in), and the send
// thread takes entries out one at a time and writes each as a record to the
// link's TCP client. While no stream runs the send thread shows the idle
// picture on request.
//
// Threads: intake on the capture threads, the send thread, settings from the
// hub's threads. m_ringLock guards the ring, its counters, the parameter-set
// slot and every encoder call of the intake; m_sendLock serialises record
// sends (taken before the TCP client's own lock). No lock is held while a
// listener or the encoder-family sink is called.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OvScreen/IOvDisplayListener.h"
#include "encoders/H264EncoderDriver.h"
#include "encoders/IH264VideoEncoder.h"
#include "platform/event.h"
#include "session/SessionListeners.h"

class OvDisplaySocket;

// One entry of the ring.
struct FrameSlot {
  bool isVideo = false;
  uint64_t stamp = 0;   // capture time, microseconds of the monotonic clock
  uint32_t length = 0;  // 0: nothing to send
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t kind = 0;          // 7 pictures, 5 PCM sound, 8 AAC-ELD sound
  uint8_t* buffer = nullptr;  // kSlotBytes of the ring's memory
  size_t touched = 0;         // bytes from the start that may be resident
};

// The memory of the ring's slots: one mapping, reserved at once, resident
// only where a unit has been written.
class RingMemory {
 public:
  RingMemory() = default;
  ~RingMemory() { Release(); }
  RingMemory(const RingMemory&) = delete;
  RingMemory& operator=(const RingMemory&) = delete;
  bool Reserve(size_t bytes);
  void Release();
  // A slot now holding `used` bytes gives back the pages it touched past
  // them, once that is more than a little: the ring's resident memory
  // follows the units waiting now instead of the largest ever seen.
  static void KeepResident(FrameSlot& slot, size_t used);
  uint8_t* data() const { return m_data; }

 private:
  uint8_t* m_data = nullptr;
  size_t m_bytes = 0;
};

// Rate of the pictures sent over a period.
struct FrameRateStats {
  uint32_t fps = 0;
  uint32_t count = 0;
  uint32_t bytes = 0;
  uint32_t largest = 0;
  uint64_t start = 0;    // microseconds, 0 = not started
  uint64_t elapsed = 0;  // milliseconds
  void Reset() { *this = FrameRateStats(); }
  void Update(uint32_t length, uint64_t now);
};

class OvDisplayTransmitter {
 public:
  static constexpr int kRingSlots = 200;
  static constexpr size_t kSlotBytes = kH264OutputBufferSize;  // 4 MiB
  // Pictures are dropped while the newest is this far ahead of the last sent.
  static constexpr int64_t kLagLimitMicros = 300000;
  // Sound older than this when its turn comes is skipped.
  static constexpr int64_t kStaleAudioMicros = 200000;
  static constexpr int kSendFailuresToDisconnect = 10;
  static constexpr int kSendFailedCode = kSessionSendFailed;
  static constexpr const char* kSendFailedText = "OvDisplay SendData TCP fail";
  static constexpr uint32_t kPictureKind = 7;
  static constexpr uint32_t kPcmKind = 5;
  static constexpr uint32_t kAacKind = 8;
  static constexpr uint32_t kJpegKind = 1;
  // Every how many pictures sent the rate line is written.
  static constexpr uint32_t kRateLogEvery = 300;

  // The encoders to choose from, each looked up when first chosen.
  struct Encoders {
    std::function<IH264VideoEncoder*()> quickSync, amf, mediaFoundation, x264;
  };
  // The process's own encoders.
  static Encoders DefaultEncoders();

  // A picture sent: its capture stamp and the time its last byte was
  // written, both on the monotonic clock.
  using PictureSentHook = std::function<void(int64_t stamp, int64_t sentAt)>;

  // Opens and allocates nothing; the ring is allocated when a stream first
  // starts. firstIndex: where both ring counters start.
  OvDisplayTransmitter() : OvDisplayTransmitter(DefaultEncoders()) {}
  explicit OvDisplayTransmitter(Encoders encoders, uint64_t firstIndex = 0);
  ~OvDisplayTransmitter();
  OvDisplayTransmitter(const OvDisplayTransmitter&) = delete;
  OvDisplayTransmitter& operator=(const OvDisplayTransmitter&) = delete;

  // Attaches the link (not owned), starts the send thread when it does not
  // run, chooses the encoder (hardware first) and loads the idle picture.
  void Start(OvDisplaySocket* socket);
  // Ends and joins the send thread, detaches the link and frees the ring.
  void Stop();
  void AddListener(ITransmitterListener* listener) { AddUniqueListener(m_listeners, listener); }
  void RemoveListener(ITransmitterListener* listener) { m_listeners.Remove(listener); }
  // Told the frame layout the chosen encoder wants (capture's encoder
  // family): 0 Media Foundation, 1 hardware (NV12), 2 x264.
  void SetEncoderFamilySink(std::function<void(int family)> sink);
  // Told the encoded picture's size each time the encoder starts with a
  // size other than the one last told (the hub maps cursor positions by it).
  void SetEncodedSizeSink(std::function<void(int width, int height)> sink);
  void SetPictureSentHook(PictureSentHook hook);

  // Chooses the encoder: type 0 Media Foundation, 1 Quick Sync, else AMF,
  // else x264, 2 x264; any other type only stores the values.
  void SetVideoEncoding(int encodeMode, int encoderType, int frameRate);
  IH264VideoEncoder* ActiveEncoder();

  // Record encryption: the switch and the key. A key replaces the previous
  // one: each receiver's records use that receiver's key only.
  void SetEncryption(bool on) { m_encrypt = on; }
  bool IsEncryptionOn() const { return m_encrypt.load(); }
  void SetKey(const std::vector<unsigned char>& key);
  std::vector<unsigned char> GetKey() const;

  // Sends one whole record under the send lock (encrypted when switched on
  // with a key). A failure is reported to the listeners with code 3; the
  // tenth in a row also gives the link up (OnTransmitterDisconnect).
  bool SendTCP(const uint8_t* record, size_t length);

  // Picture intake (capture thread): length bytes of a 4:2:0 picture of
  // width x height, of the given kind, captured at stamp.
  void SetVideoBuffer(const uint8_t* frame, int length, int width, int height, int kind, int64_t stamp);
  // Sound intake (sound thread): soundType 1 AAC-ELD, else PCM.
  void QueueAudio(const uint8_t* data, int size, int64_t stamp, int soundType);
  // Initialises the encoder for a picture of width x height when needed
  // (under m_ringLock); true only when this call initialised it.
  bool PrepareH264Encoder(int width, int height);
  // Empties the ring; without keepStreaming also ends the stream and has the
  // encoder start over at the next one.
  void ResetStream(bool keepStreaming);
  // Empties the ring (nothing queued is sent after a stream restart).
  void ClearQueue();

  // Streaming signal: pictures and sound are taken only while it is set.
  void SetStreaming(bool on);
  bool IsStreaming() { return m_streamingEvent.IsSet(); }
  void ClearLastSentStamp() { m_lastSentStamp = 0; }
  // Has the send thread show the idle picture once (when no stream runs).
  void RequestIdlePicture();
  int IdleRequests() const { return m_idleRequests.load(); }
  void SetIdleImagePath(const std::wstring& path);
  std::wstring GetIdleImagePath() const;
  // Reads the idle picture file; a file that cannot be read keeps the
  // picture loaded before.
  void LoadIdleImage();

  // Counters since construction.
  struct Counters {
    uint64_t picturesIn = 0;  // handed in while streaming
    uint64_t picturesQueued = 0;
    uint64_t picturesDropped = 0;  // by the lag and backlog rule
    uint64_t picturesSent = 0;
    uint64_t oversize = 0;  // units that did not fit a slot
  };
  Counters GetCounters() const;
  uint64_t FramesTaken() const { return m_picturesIn.load(); }
  uint64_t AudioTaken() const { return m_audioTaken.load(); }
  uint64_t QueuedEntries();

  // What the hub asks of the encoder and the sender, kept in step with
  // capture. Read as one value, so one picture never sees half a change.
  struct EncoderSettings {
    int encodeMode = 1;   // 1: pictures are H.264-encoded here; otherwise none is queued
    int qualityMode = 1;  // 1: the full bit rate; otherwise the low one
    int frameRate = 30;
    int rawOutput = 0;         // 1: units go unframed to the screen-share service
    bool halfSize = false;     // split screen: half the receiver's box
    bool lowQp = false;        // the wired link's quantisers
    bool fitToTarget = false;  // pictures larger than the receiver's box are scaled into it
    int targetWidth = 0;       // the receiver's box; 0 x 0 until known
    int targetHeight = 0;
    int captureWidth = 0;  // the size the capture is scaled to first; 0 x 0: its own
    int captureHeight = 0;
  };
  EncoderSettings Settings() const;
  // Applies `change` to the settings; with `reinit` the encoder starts afresh
  // before its next picture.
  void UpdateSettings(const std::function<void(EncoderSettings&)>& change, bool reinit);
  // The encoder starts afresh before its next picture.
  void RequestReinit() { m_reinit = true; }
  // Whether a fresh start was asked for since the last call; clears the request.
  bool TakeReinit() { return m_reinit.exchange(false); }

 private:
  struct Entry {
    bool isVideo = false;
    uint64_t stamp = 0;
    uint32_t length = 0, width = 0, height = 0, kind = 0;
  };

  void SendThread();
  void SendTurn(uint8_t* buffer);
  void RaisePriority();
  bool GetNextFrame(uint8_t* out, size_t* outLength, int64_t now, Entry* taken);
  static size_t BuildFrameRecord(uint8_t* out, uint32_t sequence, uint32_t length, uint32_t kind, uint32_t width,
                                 uint32_t height);
  void SendIdlePicture();
  void LogFrameRate(uint32_t length, uint64_t now);
  void NotifyError(int code, const std::string& text);
  void AllocateRing();
  void ChooseEncoder(int encoderType, int* family);
  void ReportFamily(int family);
  void ReportEncodedSize(int width, int height);
  // Calls a sink set under m_hookLock, with the lock left.
  template <typename... Args>
  void CallSink(const std::function<void(Args...)>& sink, Args... args);
  void OnSwitchToSoftware();
  bool FitsSlot(uint64_t length, const char* what);

  Encoders m_encoders;
  ListenerList<ITransmitterListener> m_listeners;
  mutable std::mutex m_settingsLock;
  EncoderSettings m_settings;  // under m_settingsLock
  std::atomic<bool> m_reinit{true};
  std::atomic<bool> m_encrypt{false};
  std::atomic<int64_t> m_lastSentStamp{0};
  std::atomic<int> m_idleRequests{0};
  std::atomic<uint64_t> m_picturesIn{0};
  std::atomic<uint64_t> m_picturesSent{0};
  std::atomic<uint64_t> m_audioTaken{0};
  std::atomic<uint32_t> m_sequence{0};
  std::atomic<int> m_skippedFrames{0};
  // A family chosen under m_ringLock, reported once the lock is left (-1 none).
  std::atomic<int> m_pendingFamily{-1};

  platform::Event m_streamingEvent{true, false};
  platform::Event m_idleEvent{false, false};

  // The ring: counters are 64-bit and never wrap in practice.
  mutable std::mutex m_ringLock;
  RingMemory m_ringMemory;                      // under m_ringLock
  std::vector<FrameSlot> m_ring;                // under m_ringLock; empty until the first stream
  uint64_t m_readIndex;                         // under m_ringLock
  uint64_t m_writeIndex;                        // under m_ringLock
  FrameSlot m_spsSlot;                          // under m_ringLock
  bool m_spsWaiting = false;                    // under m_ringLock
  bool m_skipping = false;                      // under m_ringLock
  uint64_t m_picturesQueued = 0;                // under m_ringLock
  uint64_t m_picturesDropped = 0;               // under m_ringLock
  uint64_t m_oversize = 0;                      // under m_ringLock
  int m_encodedWidth = 0;                       // under m_ringLock; the size last told
  int m_encodedHeight = 0;                      // under m_ringLock
  std::unique_ptr<H264EncoderDriver> m_driver;  // under m_ringLock; made at the first choice

  std::mutex m_hookLock;
  std::function<void(int)> m_familySink;     // under m_hookLock
  std::function<void(int, int)> m_sizeSink;  // under m_hookLock
  PictureSentHook m_sentHook;                // under m_hookLock

  // The send thread.
  std::mutex m_threadLock;  // Start and Stop
  std::thread m_thread;     // under m_threadLock
  std::atomic<bool> m_stop{false};
  FrameRateStats m_rateStats;   // send thread only
  FrameRateStats m_adaptStats;  // send thread only

  // Serialises record sends; taken before the TCP client's own lock.
  std::mutex m_sendLock;
  OvDisplaySocket* m_socket = nullptr;  // under m_sendLock
  int m_sendFailures = 0;               // under m_sendLock

  mutable std::mutex m_keyLock;
  std::vector<unsigned char> m_key;  // under m_keyLock
  mutable std::mutex m_idleLock;
  std::wstring m_idleImagePath;                             // under m_idleLock
  std::shared_ptr<const std::vector<uint8_t>> m_idleImage;  // under m_idleLock
  int m_idleImageWidth = 0;                                 // under m_idleLock
  int m_idleImageHeight = 0;                                // under m_idleLock
};
