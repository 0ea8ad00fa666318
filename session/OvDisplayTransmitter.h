#pragma once
// The display transmitter's encryption: a switch and the key it encrypts
// with. Records go out encrypted only while the switch is on and a key is set.
#include <atomic>
#include <mutex>
#include <vector>

class OvDisplayTransmitter {
 public:
  void SetEncryption(bool on) { m_encrypt = on; }
  bool IsEncryptionOn() const { return m_encrypt.load(); }
  // Replaces the key: a connection's records use that connection's key only.
  void SetKey(const std::vector<unsigned char>& key) {
    std::lock_guard<std::mutex> lock(m_keyLock);
    m_key = key;
  }
  std::vector<unsigned char> GetKey() const {
    std::lock_guard<std::mutex> lock(m_keyLock);
    return m_key;
  }

 private:
  std::atomic<bool> m_encrypt{false};
  mutable std::mutex m_keyLock;
  std::vector<unsigned char> m_key;
};
