#pragma once
// The screen-share H.264 push link: a TCP connection whose port the receiver
// names in its answer to the "stream" request, a handshake on it, then every
// encoded buffer cut into NAL units and sent as encrypted 32-byte-header
// records. The screen-share sender owns one link; it posts the "stream"
// request for the link and relays the link's events to the hub's listeners.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "receiver/ISocketListener.h"

class HttpCancel;
class TCPClient;

namespace ovscreen {

// Record payload types.
enum PushPayloadType : uint16_t {
  kPayloadFrame = 0,          // the NAL units of one buffer other than parameter sets
  kPayloadDecoderConfig = 1,  // SPS and PPS in a decoder configuration record
  kPayloadHandshake = 3,      // the phrase (to the receiver) or the greeting (back)
};

constexpr size_t kRecordHeaderSize = 32;

// Values shared with the receivers' firmware.
inline constexpr char kHandshakePhrase[] = "Hello from Tovana here!";
inline constexpr char kHandshakeGreeting[] = "Ready!";
static_assert(sizeof(kHandshakePhrase) - 1 == 23, "the handshake phrase has 23 characters");
static_assert(sizeof(kHandshakeGreeting) - 1 == 6, "the greeting has 6 characters");

// Per-connection secrets: 32 and 16 characters of [0-9A-Za-z]. Every record
// in both directions is encrypted on its own with AES-256-CBC under the key,
// each starting again from this IV (the receivers expect exactly that).
struct StreamSecrets {
  std::string key;
  std::string iv;
};

// The time-stamp word of a record: UTC seconds in the upper half, the
// microseconds of the current millisecond of that second in the lower half.
uint64_t RecordTimestamp(std::chrono::system_clock::time_point when);
// The 32-byte header: payload length, type, time stamp, zeros.
std::vector<uint8_t> RecordHeader(uint32_t payload_length, uint16_t type, uint64_t timestamp);

// One payload as the link sends it.
struct PushPayload {
  uint16_t type = kPayloadFrame;
  std::vector<uint8_t> bytes;
};

// Cuts encoded Annex B buffers into the link's payloads. A decoder
// configuration record started by an SPS at the end of one buffer is
// completed (or closed) by the first unit of the next.
class NalRecordCutter {
 public:
  // The payloads of one buffer in sending order: any completed configuration
  // records, then the frame data (also when empty). Buffers of 4 bytes or
  // fewer yield nothing.
  std::vector<PushPayload> Cut(const uint8_t* data, size_t size);
  void Reset() { m_pendingConfig.clear(); }

 private:
  std::vector<uint8_t> m_pendingConfig;
};

// Calls f(unit, size, start_code_length) for every NAL unit of an Annex B
// buffer: a unit begins at a start code, 00 00 00 01 or 00 00 01, whichever
// comes first, and runs up to the next one. Bytes before the first start
// code are skipped. `unit` points at the byte after the start code.
template <class F>
void ForEachNalUnit(const uint8_t* data, size_t size, F f);

// Whether a buffer holds a unit a decoder can start from (SPS or IDR slice).
bool StartsDecoding(const uint8_t* data, size_t size);

// What the link asks of the screen-share sender that owns it.
class IPushLinkHost {
 public:
  // Posts the JSON-RPC "stream" request with these params and the next
  // request id to the receiver (time-out 30 s) and keeps the reply text.
  // The libcurl code, or -1 when there is no receiver. The link's stop ends
  // the request through `cancel`.
  virtual int PostStreamRequest(const Json::Value& params, std::string* reply, HttpCancel* cancel) = 0;
  // The greeting was accepted and buffers are being sent.
  virtual void OnPushStreamingStarted() = 0;
  // More than two buffers wait to be sent.
  virtual void OnPushBacklog() = 0;
  // The link could not be set up ("Connect Failed", code 1, to the listeners).
  virtual void OnPushConnectFailed() = 0;

 protected:
  ~IPushLinkHost() = default;
};

class H264PushLink : private ISocketListener {
 public:
  // Buffers that may wait; past that the queue is emptied and buffers are
  // skipped until one a decoder can start from.
  static constexpr size_t kQueueLimit = 60;

  // Opens nothing: the link's io thread starts with the first Start.
  explicit H264PushLink(IPushLinkHost& host);
  ~H264PushLink();
  H264PushLink(const H264PushLink&) = delete;
  H264PushLink& operator=(const H264PushLink&) = delete;

  // Display in H.264 mode: ends a running link, then sets up a new one
  // towards the receiver (IPv4, host byte order) on the link thread: "stream"
  // request, connect, handshake, then sending. Returns at once.
  void Start(uint32_t receiver_address, const StreamSecrets& secrets);
  // StopDisplay: ends the link thread and joins it, empties the queue. A
  // "stream" request or a connect under way is ended, not waited out; a
  // connection that is up stays open, and the next Start replaces it.
  void Stop();
  // From any thread, without waiting: a link still setting up (its "stream"
  // request, its connect, the greeting) ends at once and quietly, as by
  // Stop; a link that streams goes on. Stop or Start still join the thread.
  void EndSetUp();
  // One encoded buffer for the link (SendH264 in H.264 mode). Taken only
  // while a link is set up or running.
  void Queue(const uint8_t* data, size_t size);

  bool IsStreaming() const { return m_streaming.load(); }
  size_t QueuedCount() const;

  // The AES-256 key under which the session key travels: the stream key
  // setting, or its built-in default.
  static std::string StreamKeySetting();

 private:
  enum class Phase { kIdle, kHandshaking, kAwaitGreeting, kGreeted, kRefused, kStreaming };

  void OnTCPReceive(const char* data, int length, boost::asio::ip::tcp::endpoint peer) override;

  // Ends the link thread (its request and connect at once) and joins it.
  // Under m_controlLock.
  void EndThread();
  // Has the link thread end, its request and connect at once; false (and
  // nothing done) for a link that streams when `onlySetUp`.
  void Interrupt(bool onlySetUp);
  void Run(uint32_t receiver_address, StreamSecrets secrets, std::shared_ptr<HttpCancel> cancel);
  bool Handshake(uint32_t receiver_address, const StreamSecrets& secrets, HttpCancel* cancel);
  void SendLoop(const StreamSecrets& secrets);
  void Fail(const char* where, const char* line);
  bool SendRecord(const StreamSecrets& secrets, const std::vector<uint8_t>& payload, uint16_t type);
  bool Stopping() const;
  void EnsureIoThread();

  IPushLinkHost& m_host;

  boost::asio::io_context m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::unique_ptr<TCPClient> m_tcp;
  std::thread m_ioThread;  // runs m_io, started with the first link

  // Only the caller of Start, Stop and the destructor touches m_thread.
  std::mutex m_controlLock;
  std::thread m_thread;

  // Guards everything below; the condition wakes the link thread.
  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stop = false;
  bool m_active = false;  // between Start and Stop
  bool m_waitForKeyFrame = false;
  Phase m_phase = Phase::kIdle;
  StreamSecrets m_secrets;               // of the current link, for the greeting
  std::shared_ptr<HttpCancel> m_cancel;  // of the current link's "stream" request
  bool m_connecting = false;             // the link thread is in its TCP connect
  std::deque<std::vector<uint8_t>> m_queue;

  std::atomic<bool> m_streaming{false};
};

template <class F>
void ForEachNalUnit(const uint8_t* data, size_t size, F f) {
  // The next start code at or after `from`: its position and length (0: none).
  auto next_code = [&](size_t from, size_t* length) -> size_t {
    for (size_t i = from; i + 3 <= size; ++i) {
      if (data[i] != 0 || data[i + 1] != 0) continue;
      if (data[i + 2] == 1) {
        *length = 3;
        return i;
      }
      if (i + 4 <= size && data[i + 2] == 0 && data[i + 3] == 1) {
        *length = 4;
        return i;
      }
    }
    *length = 0;
    return size;
  };
  size_t code_length = 0;
  size_t at = next_code(0, &code_length);
  while (code_length != 0) {
    const size_t begin = at + code_length;
    size_t next_length = 0;
    const size_t end = next_code(begin, &next_length);
    f(data + begin, end - begin, code_length);
    at = end;
    code_length = next_length;
  }
}

}  // namespace ovscreen
