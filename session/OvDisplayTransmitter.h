#pragma once
// The display transmitter as the session hub drives it: its settings, the
// streaming and idle-picture signals, the record encryption and the record
// send over the legacy display socket. Frames and sound handed to it are
// counted here; encoding them into the frame ring and the send thread that
// empties it build on this.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "session/SessionListeners.h"

class OvDisplaySocket;

class OvDisplayTransmitter {
 public:
  static constexpr int kSendFailuresToDisconnect = 10;
  static constexpr int kSendFailedCode = 3;
  static constexpr const char* kSendFailedText = "OvDisplay SendData TCP fail";

  OvDisplayTransmitter() = default;
  OvDisplayTransmitter(const OvDisplayTransmitter&) = delete;
  OvDisplayTransmitter& operator=(const OvDisplayTransmitter&) = delete;

  // The link the records go to (not owned); null detaches it.
  void Start(OvDisplaySocket* socket);
  void Stop() { Start(nullptr); }
  void AddListener(ITransmitterListener* listener) { AddUniqueListener(m_listeners, listener); }
  void RemoveListener(ITransmitterListener* listener) { m_listeners.Remove(listener); }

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
  uint32_t RecordsSent() const { return m_sequence.load(); }

  // Frame and sound intake from the hub, on the capture threads.
  void SetVideoBuffer(const uint8_t* frame, int capacity, int width, int height, int format, int64_t now);
  void QueueAudio(const uint8_t* data, int size, int64_t now, int encoded);
  uint64_t FramesTaken() const { return m_framesTaken.load(); }
  uint64_t AudioTaken() const { return m_audioTaken.load(); }
  // Empties the queue (nothing queued is sent after a stream restart).
  void ClearQueue() {}

  // Streaming signal: frames and sound are taken only while it is set.
  void SetStreaming(bool on) { m_streaming = on; }
  bool IsStreaming() const { return m_streaming.load(); }
  void ClearLastSentStamp() { m_lastSentStamp = 0; }
  // Has the receiver show the idle picture once.
  void RequestIdlePicture() { ++m_idleRequests; }
  int IdleRequests() const { return m_idleRequests.load(); }
  void SetIdleImagePath(const std::wstring& path);
  std::wstring GetIdleImagePath() const;

  // Settings the hub keeps in step with capture.
  std::atomic<int> m_encodeMode{1};
  std::atomic<int> m_qualityMode{1};
  std::atomic<int> m_frameRate{30};
  std::atomic<int> m_rawOutput{0};
  std::atomic<bool> m_reinit{true};
  std::atomic<bool> m_halfSize{false};
  std::atomic<bool> m_lowQp{false};
  std::atomic<bool> m_fitToTarget{false};
  std::atomic<int> m_targetWidth{0};
  std::atomic<int> m_targetHeight{0};

 private:
  ListenerList<ITransmitterListener> m_listeners;
  std::atomic<bool> m_encrypt{false};
  std::atomic<bool> m_streaming{false};
  std::atomic<uint64_t> m_lastSentStamp{0};
  std::atomic<int> m_idleRequests{0};
  std::atomic<uint64_t> m_framesTaken{0};
  std::atomic<uint64_t> m_audioTaken{0};
  std::atomic<uint32_t> m_sequence{0};

  // Serialises record sends; taken before the TCP client's own lock.
  std::mutex m_sendLock;
  OvDisplaySocket* m_socket = nullptr;  // under m_sendLock
  int m_sendFailures = 0;               // under m_sendLock

  mutable std::mutex m_keyLock;
  std::vector<unsigned char> m_key;  // under m_keyLock
  std::wstring m_idleImagePath;      // under m_keyLock
};
