/*
 * Pushes an H.264 stream to a receiver over an encrypted record link. Start launches a thread
 * running Run. There, Handshake posts the session key, wrapped under the stream key, through the
 * host, reads the receiver's TCP port from the reply and connects the TCP client. It then sends
 * the encrypted phrase and waits on m_wake until OnTCPReceive records the decrypted answer in
 * m_phase. SendLoop then drains m_queue, which Queue fills from the producer, cuts each buffer
 * with NalRecordCutter and sends each piece as a record behind a little-endian header. m_lock
 * guards the shared flags, phase and queue, and m_controlLock serialises Start and Stop.
 */
#include "OvScreen/H264PushLink.h"

#include <cerrno>
#include <cstdlib>

#include <json/reader.h>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/BoundedJson.h"
#include "core/HttpCurl.h"
#include "core/Logger.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/default_keys.h"
#include "core/string_util.h"
#include "platform/byte_order.h"
#include "receiver/TCPClient.h"

namespace ovscreen {

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalIdr = 5;

// A view of the string's bytes, not a copy, so the string must outlive its use.
const unsigned char* Bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// AES-256-CBC with PKCS#7 under the session secrets; empty on failure.
std::vector<unsigned char> SessionCipher(const StreamSecrets& secrets, const uint8_t* data, size_t size, bool encrypt) {
  // The key length is taken from the string; Run lets only 32-byte keys and 16-byte IVs reach this
  // point.
  return WinAESPKCS7(Bytes(secrets.key), static_cast<int>(secrets.key.size()), Bytes(secrets.iv), data,
                     static_cast<int>(size), encrypt);
}

// Keeps the low 16 bits, high byte first: 300 gives 0x01, 0x2C.
void AppendBigEndian16(std::vector<uint8_t>& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// "tcp-port" of the reply's "result": a decimal text or a number; 0 for
// anything else, and for values outside the port range.
int PortOfReply(const std::string& reply) {
  if (reply.empty()) return 0;
  Json::Value root;
  if (boundedjson::ReadValue(reply, &root) != boundedjson::Fault::kNone || !root.isObject()) return 0;
  const Json::Value& result = root["result"];
  if (!result.isObject() || !result.isMember("tcp-port")) return 0;
  const Json::Value& port = result["tcp-port"];
  long long value = 0;
  // Strings, integers and reals are read; booleans, null, arrays and objects give 0.
  switch (port.type()) {
    case Json::stringValue: {
      const std::string text = port.asString();
      if (text.empty()) return 0;
      errno = 0;
      char* end = nullptr;
      // strtoll skips leading whitespace and accepts a sign, so ' 5000' gives 5000, while '50x'
      // stops at 'x' and gives 0.
      value = std::strtoll(text.c_str(), &end, 10);
      if (*end != '\0' || errno == ERANGE) return 0;
      break;
    }
    case Json::intValue:
      value = port.asLargestInt();
      break;
    case Json::uintValue:
      // An unsigned value beyond the port range maps to 0 before narrowing, so huge values cannot
      // wrap into range.
      value = port.asLargestUInt() > 65535 ? 0 : static_cast<long long>(port.asLargestUInt());
      break;
    case Json::realValue: {
      const double real = port.asDouble();
      // Fractions are truncated, so 5000.7 gives 5000. Values below 1 or from 65536 up give 0.
      value = real >= 1 && real < 65536 ? static_cast<long long>(real) : 0;
      break;
    }
    default:
      return 0;
  }
  // The shared range check also refuses 0 and negative values such as -1 or '-80'.
  return value >= 1 && value <= 65535 ? static_cast<int>(value) : 0;
}

}  // namespace

uint64_t RecordTimestamp(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds);
  // Seconds since the epoch go in the high 32 bits and the sub-second part in microseconds (a
  // multiple of 1000) in the low 32. For example, 1.5 s after the epoch gives (1 << 32) | 500000.
  return static_cast<uint64_t>(seconds.count()) << 32 | static_cast<uint32_t>(millis.count() * 1000);
}

std::vector<uint8_t> RecordHeader(uint32_t payload_length, uint16_t type, uint64_t timestamp) {
  // Fields are little-endian: the length at offset 0, the type at 4 and the timestamp at 6. Bytes
  // not written stay 0.
  std::vector<uint8_t> header(kRecordHeaderSize, 0);
  platform::StoreLE32(header.data(), payload_length);
  platform::StoreLE16(header.data() + 4, type);
  platform::StoreLE64(header.data() + 6, timestamp);
  return header;
}

std::vector<PushPayload> NalRecordCutter::Cut(const uint8_t* data, size_t size) {
  std::vector<PushPayload> out;
  // A buffer of four bytes or fewer yields no payload at all, not even an empty frame.
  if (data == nullptr || size <= 4) return out;
  PushPayload frame;
  frame.type = kPayloadFrame;
  ForEachNalUnit(data, size, [&](const uint8_t* unit, size_t length, size_t) {
    const int type = length > 0 ? unit[0] & 0x1F : -1;
    // m_pendingConfig survives between calls, so an SPS that ends one buffer is paired with a PPS
    // that opens the next.
    if (m_pendingConfig.empty()) {
      // An SPS shorter than 2 bytes has no second byte to copy and goes out as frame data instead.
      if (type == kNalSps && length >= 2) {
        // An SPS is held back from the frame. It starts a decoder-config record with the unit's
        // second byte copied in, followed by its length in two bytes and the unit itself.
        m_pendingConfig = {0x01, unit[1], 0xC0, 0x28, 0xFF, 0xE1};
        AppendBigEndian16(m_pendingConfig, length);
        m_pendingConfig.insert(m_pendingConfig.end(), unit, unit + length);
        return;
      }
      // Every unit goes out with the four-byte start code.
      frame.bytes.insert(frame.bytes.end(), kStartCode, kStartCode + 4);
      frame.bytes.insert(frame.bytes.end(), unit, unit + length);
      return;
    }
    // The unit after a held SPS closes the record. A PPS joins it after a 0x01 byte and its
    // length, and is not sent as frame data.
    if (type == kNalPps) {
      m_pendingConfig.push_back(0x01);
      AppendBigEndian16(m_pendingConfig, length);
      m_pendingConfig.insert(m_pendingConfig.end(), unit, unit + length);
    } else {
      // An SPS without its PPS: the record is closed with no PPS. The unit
      // that closed it is not a parameter set, so it still goes out as data.
      m_pendingConfig.insert(m_pendingConfig.end(), {0, 0, 0});
      frame.bytes.insert(frame.bytes.end(), kStartCode, kStartCode + 4);
      frame.bytes.insert(frame.bytes.end(), unit, unit + length);
    }
    // Config records come before the frame in the result even when the SPS came after frame units
    // in the buffer. For SPS, PPS, IDR the result is a config record followed by a frame holding
    // only the IDR.
    out.push_back({kPayloadDecoderConfig, std::move(m_pendingConfig)});
    // Cleared after the move, because a moved-from vector need not be empty and empty() is what
    // marks that no SPS is pending.
    m_pendingConfig.clear();
  });
  // The frame is always appended, so a buffer holding only SPS and PPS also yields an empty frame
  // payload.
  out.push_back(std::move(frame));
  return out;
}

bool StartsDecoding(const uint8_t* data, size_t size) {
  bool found = false;
  ForEachNalUnit(data, size, [&](const uint8_t* unit, size_t length, size_t) {
    // An SPS or IDR unit anywhere in the buffer counts, not only the first unit.
    if (length > 0 && ((unit[0] & 0x1F) == kNalSps || (unit[0] & 0x1F) == kNalIdr)) found = true;
  });
  return found;
}

H264PushLink::H264PushLink(IPushLinkHost& host)
    : m_host(host), m_work(m_io.get_executor()), m_tcp(std::make_unique<TCPClient>(m_io)) {
  m_tcp->AddListener(this);
}

H264PushLink::~H264PushLink() {
  // Order matters: the sender thread ends first, then the TCP client stops, and only then does the
  // io loop stop and its thread get joined.
  Stop();
  m_tcp->Stop();
  m_work.reset();
  m_io.stop();
  if (m_ioThread.joinable()) m_ioThread.join();
}

std::string H264PushLink::StreamKeySetting() {
  std::string key = WideToUtf8(Preferences::GetInstance()->Get(kStreamKeySetting));
  // A preference is used only when its UTF-8 form has exactly 32 bytes; any other length falls
  // back to the built-in key.
  return key.size() == 32 ? key : std::string(kStreamAesKey);
}

void H264PushLink::EnsureIoThread() {
  if (!m_ioThread.joinable()) m_ioThread = std::thread([this] { m_io.run(); });
}

void H264PushLink::Start(uint32_t receiver_address, const StreamSecrets& secrets) {
  std::lock_guard<std::mutex> control(m_controlLock);
  // A running session is interrupted and joined before the new one's state is written, so two Run
  // threads never overlap.
  EndThread();
  EnsureIoThread();
  auto cancel = std::make_shared<HttpCancel>();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = false;
    m_active = true;
    m_phase = Phase::kHandshaking;
    m_secrets = secrets;
    // Each session gets its own cancel object, which the thread also holds, so Interrupt can
    // cancel the request in flight.
    m_cancel = cancel;
  }
  m_thread = std::thread([this, receiver_address, secrets, cancel] { Run(receiver_address, secrets, cancel); });
}

void H264PushLink::Interrupt(bool onlySetUp) {
  std::shared_ptr<HttpCancel> cancel;
  bool connecting = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // With onlySetUp, a link that is streaming or idle is left as it is.
    const bool settingUp = m_phase == Phase::kHandshaking || m_phase == Phase::kAwaitGreeting;
    if (onlySetUp && !settingUp) return;
    m_stop = true;
    cancel = m_cancel;
    connecting = m_connecting;
  }
  // Wakes both the greeting wait in Handshake and the queue wait in SendLoop.
  m_wake.notify_all();
  // A receiver that never answers the request or the connection's SYN holds
  // neither the caller nor the join.
  if (cancel) cancel->Cancel();
  // The client is stopped only while a connect is in progress; once streaming, m_stop alone ends
  // SendLoop.
  if (connecting) m_tcp->Stop();
}

void H264PushLink::EndThread() {
  Interrupt(false);
  if (m_thread.joinable()) m_thread.join();
}

void H264PushLink::EndSetUp() { Interrupt(true); }

void H264PushLink::Stop() {
  std::lock_guard<std::mutex> control(m_controlLock);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Cleared first, so that Queue refuses new buffers while the thread is being joined.
    m_active = false;
    m_queue.clear();
    m_waitForKeyFrame = false;
  }
  EndThread();
  m_streaming = false;
  std::lock_guard<std::mutex> lock(m_lock);
  // Set after the join, so no later phase change from the ending thread can overwrite it.
  m_phase = Phase::kIdle;
  m_queue.clear();
}

void H264PushLink::Queue(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Buffers that arrive while no session is active are dropped, not kept for a later one.
    if (!m_active) return;
    if (m_waitForKeyFrame) {
      if (!StartsDecoding(data, size)) return;
      m_waitForKeyFrame = false;
    }
    // With kQueueLimit buffers waiting, an incoming buffer with an IDR empties the queue and is
    // kept alone. One without SPS or IDR empties the queue and is dropped, and so is every later
    // buffer until one starts decoding.
    if (m_queue.size() >= kQueueLimit) {
      // The receiver does not keep up. What waits is stale; the picture after
      // a dropped one would not decode, so resume at a key frame.
      m_queue.clear();
      if (!StartsDecoding(data, size)) {
        m_waitForKeyFrame = true;
        TOVANA_LOG_AS("[JL_WARN]", "ScreenTX::SendH264", "OvScreen H264 send queue full, waiting for a key frame");
        return;
      }
    }
    m_queue.emplace_back(data, data + size);
  }
  // Notified outside the lock, so the woken sender can take the lock at once.
  m_wake.notify_all();
}

size_t H264PushLink::QueuedCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_queue.size();
}

bool H264PushLink::Stopping() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_stop;
}

void H264PushLink::OnTCPReceive(const char* data, int length, boost::asio::ip::tcp::endpoint) {
  StreamSecrets secrets;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Only the first answer to our phrase counts: a greeting at any other
    // time starts nothing.
    if (m_phase != Phase::kAwaitGreeting) return;
    secrets = m_secrets;
  }
  // Decrypted outside the lock with a copy of the secrets; a non-positive length is treated as
  // empty.
  const std::vector<unsigned char> plain = SessionCipher(secrets, reinterpret_cast<const uint8_t*>(data),
                                                         length > 0 ? static_cast<size_t>(length) : 0, false);
  // Compared without regard to case. A failed decryption gives an empty text, which counts as a
  // refusal.
  const bool greeted = EqualsNoCase(std::string(plain.begin(), plain.end()), kHandshakeGreeting);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Checked again because Stop or Fail may have moved the phase while the lock was released.
    if (m_phase != Phase::kAwaitGreeting) return;
    m_phase = greeted ? Phase::kGreeted : Phase::kRefused;
  }
  m_wake.notify_all();
}

void H264PushLink::Fail(const char* where, const char* line) {
  // Ends the session's queue and phase but does not set m_stop; the host is told after the lock is
  // released.
  TOVANA_LOG_AS("[JL_WARN]", where, line);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_active = false;
    m_queue.clear();
    m_waitForKeyFrame = false;
    m_phase = Phase::kIdle;
  }
  m_host.OnPushConnectFailed();
}

bool H264PushLink::SendRecord(const StreamSecrets& secrets, const std::vector<uint8_t>& payload, uint16_t type) {
  std::vector<unsigned char> cipher;
  // An empty payload goes out as a bare header with length 0. A payload whose encryption fails
  // sends nothing and returns false.
  if (!payload.empty()) {
    cipher = SessionCipher(secrets, payload.data(), payload.size(), true);
    if (cipher.empty()) return false;
  }
  std::vector<uint8_t> record =
      RecordHeader(static_cast<uint32_t>(cipher.size()), type, RecordTimestamp(std::chrono::system_clock::now()));
  record.insert(record.end(), cipher.begin(), cipher.end());
  return m_tcp->TCPSend(reinterpret_cast<const char*>(record.data()), static_cast<int>(record.size()));
}

bool H264PushLink::Handshake(uint32_t receiver_address, const StreamSecrets& secrets, HttpCancel* cancel) {
  const char* where = "ScreenTX::H264HandShaking";
  const std::string stream_key = StreamKeySetting();
  // The session key is encrypted under the stream key with the session IV. param1 carries the
  // result and param2 the IV, both in Base64.
  const std::vector<unsigned char> wrapped =
      WinAESPKCS7(Bytes(stream_key), static_cast<int>(stream_key.size()), Bytes(secrets.iv), Bytes(secrets.key),
                  static_cast<int>(secrets.key.size()), true);
  Json::Value params(Json::objectValue);
  params["param1"] = Base64Encode(wrapped);
  params["param2"] = Base64Encode(std::vector<unsigned char>(secrets.iv.begin(), secrets.iv.end()));
  params["ntp-server-port"] = 0;
  std::string reply;
  const int code = m_host.PostStreamRequest(params, &reply, cancel);
  // Checked before the code, so a request ended by Interrupt returns quietly instead of reporting
  // a failure to the host.
  if (Stopping()) return false;
  if (code != 0) {
    Fail(where, "OvScreen TX send JSON stream failed");
    return false;
  }
  const int port = PortOfReply(reply);
  if (port == 0) {
    Fail(where, "OvScreen H264 RX TCP port invalid");
    return false;
  }
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4(receiver_address),
                                                static_cast<unsigned short>(port));
  uint64_t stops = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // A stop between the request and here returns before any connect begins.
    if (m_stop) return false;
    // Set before the connect: the greeting may come back before the phrase's
    // send has returned.
    m_phase = Phase::kAwaitGreeting;
    // A stop that sees the flag stops the client after this count was read,
    // which ends the connect even before it has begun.
    m_connecting = true;
    stops = m_tcp->StopCount();
  }
  const bool connected = m_tcp->Connect(endpoint, TCPClient::OVSCREEN_H264, stops);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_connecting = false;
  }
  if (!connected) {
    // A connect ended by a stop is not a failure; any other failed connect stops the client and
    // reports one.
    if (Stopping()) return false;
    m_tcp->Stop();
    Fail(where, "OvScreen H264 RX TCP socket open failed");
    return false;
  }
  const std::string phrase = kHandshakePhrase;
  // The send's result is not checked. The wait below ends only through a greeting, a refusal or a
  // stop.
  SendRecord(secrets, std::vector<uint8_t>(phrase.begin(), phrase.end()), kPayloadHandshake);

  std::unique_lock<std::mutex> lock(m_lock);
  m_wake.wait(lock, [this] { return m_stop || m_phase != Phase::kAwaitGreeting; });
  if (m_stop) return false;
  // Any answer but the greeting stops the client and reports a failed handshake.
  if (m_phase != Phase::kGreeted) {
    lock.unlock();
    m_tcp->Stop();
    Fail("ScreenTX::OnTCPReceive", "OvScreen H264 Handshaking failed");
    return false;
  }
  // From here on Interrupt(true) no longer applies, since the phase is no longer a set-up phase.
  m_phase = Phase::kStreaming;
  lock.unlock();
  TOVANA_LOG_AS("[JL_INFO]", "ScreenTX::OnTCPReceive", "OvScreen H264 Handshaking success");
  return true;
}

void H264PushLink::SendLoop(const StreamSecrets& secrets) {
  m_streaming = true;
  m_host.OnPushStreamingStarted();
  // A fresh cutter per session, so a config held back in an earlier session never reaches this
  // one.
  NalRecordCutter cutter;
  for (;;) {
    std::vector<uint8_t> buffer;
    bool backlog = false;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      if (m_stop) break;
      // Measured before the pop: with three or more buffers waiting, a backlog is reported once
      // for each buffer taken while it lasts.
      backlog = m_queue.size() > 2;
      buffer = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // Called after the lock is released, so host code may use the link's locked methods.
    if (backlog) m_host.OnPushBacklog();
    for (const PushPayload& payload : cutter.Cut(buffer.data(), buffer.size())) {
      // Send failures are not acted on here; only m_stop ends the loop.
      SendRecord(secrets, payload.bytes, payload.type);
    }
  }
  m_streaming = false;
}

void H264PushLink::Run(uint32_t receiver_address, StreamSecrets secrets, std::shared_ptr<HttpCancel> cancel) {
  // A key other than 32 bytes or an IV other than 16 bytes is reported as a failed request before
  // anything is sent.
  if (secrets.key.size() != 32 || secrets.iv.size() != 16) {
    Fail("ScreenTX::H264HandShaking", "OvScreen TX send JSON stream failed");
    return;
  }
  if (!Handshake(receiver_address, secrets, cancel.get())) return;
  // SendLoop runs only after a successful handshake; every other outcome has already gone through
  // Fail or was a stop.
  SendLoop(secrets);
}

}  // namespace ovscreen
