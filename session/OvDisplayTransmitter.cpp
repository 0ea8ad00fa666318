#include "session/OvDisplayTransmitter.h"

#include "core/Logger.h"
#include "core/string_util.h"
#include "session/OvDisplaySocket.h"

void OvDisplayTransmitter::Start(OvDisplaySocket* socket) {
  std::lock_guard<std::mutex> lock(m_sendLock);
  m_socket = socket;
  m_sendFailures = 0;
}

void OvDisplayTransmitter::SetKey(const std::vector<unsigned char>& key) {
  std::lock_guard<std::mutex> lock(m_keyLock);
  m_key = key;
}

std::vector<unsigned char> OvDisplayTransmitter::GetKey() const {
  std::lock_guard<std::mutex> lock(m_keyLock);
  return m_key;
}

void OvDisplayTransmitter::SetIdleImagePath(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(m_keyLock);
  m_idleImagePath = path;
}

std::wstring OvDisplayTransmitter::GetIdleImagePath() const {
  std::lock_guard<std::mutex> lock(m_keyLock);
  return m_idleImagePath;
}

bool OvDisplayTransmitter::SendTCP(const uint8_t* record, size_t length) {
  bool sent = false;
  bool giveUp = false;
  {
    std::lock_guard<std::mutex> lock(m_sendLock);
    if (m_socket == nullptr || !m_socket->IsConnected()) return false;
    std::vector<unsigned char> key = m_encrypt.load() ? GetKey() : std::vector<unsigned char>();
    if (!key.empty()) {
      static const unsigned char kZeroIv[16] = {};
      auto sealed = WinAESPKCS7(key.data(), static_cast<int>(key.size()), kZeroIv, record,
                                static_cast<int>(length), true);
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
  m_listeners.ForEach([](ITransmitterListener* l) { l->OnTransmitterError(kSendFailedCode, kSendFailedText); });
  if (giveUp) {
    LOG_WARN("the projecter is not opened or somebody has connected to the projector!!");
    m_listeners.ForEach([](ITransmitterListener* l) { l->OnTransmitterDisconnect(); });
  }
  return false;
}

void OvDisplayTransmitter::SetVideoBuffer(const uint8_t* frame, int capacity, int width, int height, int format,
                                          int64_t now) {
  (void)capacity, (void)width, (void)height, (void)format, (void)now;
  if (frame != nullptr && m_streaming.load()) ++m_framesTaken;
}

void OvDisplayTransmitter::QueueAudio(const uint8_t* data, int size, int64_t now, int encoded) {
  (void)now, (void)encoded;
  if (data != nullptr && size > 0 && m_streaming.load()) ++m_audioTaken;
}
