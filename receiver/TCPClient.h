#pragma once
// One TCP connection to a receiver. Reads length-prefixed records in one of
// three framings and hands each record's content to its listeners; writes
// bytes its owner has already framed, blocking under a lock or queued.
//
// Stop, from any thread, ends whatever uses the connection at once: a
// blocking connect (which waits with no lock held, as long as the system's
// own attempt takes) and a blocking send both return false.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "receiver/ISocketListener.h"

// A stop of one owner's connects only: an owner that shares a client with
// others (the display link's media looper) ends its own attempt, or keeps it
// from beginning, and leaves theirs alone. Set, it stays set until the owner
// clears it for a new run.
class ConnectStop {
 public:
  ConnectStop() = default;
  ConnectStop(const ConnectStop&) = delete;
  ConnectStop& operator=(const ConnectStop&) = delete;
  bool IsSet() const { return m_set.load(); }
  // Only sets: TCPClient::StopConnect(own) also ends the connect in progress.
  void Set() { m_set = true; }
  void Clear() { m_set = false; }

 private:
  std::atomic<bool> m_set{false};
};

class TCPClient {
 public:
  enum Framing : int { OVDISPLAY = 0, OVSCREEN_H264 = 1, REMOTE = 2 };

  // Content bytes delivered per record: the control channel's records are read
  // whole up to this cap; the other framings deliver at most kContentChunk.
  // Whatever lies beyond is read and dropped, so it is never taken for a header.
  static constexpr size_t kContentChunk = 4096;
  static constexpr size_t kRemoteRecordCap = 1024 * 1024;
  // Limit of one blocking TCPSend.
  static constexpr int kSendTimeoutMs = 3000;

  explicit TCPClient(boost::asio::io_context& io);
  // The owner stops the client and lets its loop run out of completions first.
  ~TCPClient();
  TCPClient(const TCPClient&) = delete;
  TCPClient& operator=(const TCPClient&) = delete;

  void AddListener(ISocketListener* listener);

  bool InitSocket(const boost::asio::ip::tcp::endpoint& endpoint, int framing);
  bool AsyncConnect(const boost::asio::ip::tcp::endpoint& endpoint);
  bool Connect(const boost::asio::ip::tcp::endpoint& endpoint, int framing);
  // The same, unless Stop has been called since `stops` was read from
  // StopCount(): an owner that reads it before it decides to connect never
  // starts a connect that a Stop meant to end.
  bool Connect(const boost::asio::ip::tcp::endpoint& endpoint, int framing, uint64_t stops);
  // The same, also ended by StopConnect(own). A connect that is not to begin
  // (a stop since `stops`, `own` set, also while its open waited to close the
  // socket before) leaves the client as it is: a socket that a connect begun
  // after that stop has opened stays that connect's.
  bool Connect(const boost::asio::ip::tcp::endpoint& endpoint, int framing, uint64_t stops, const ConnectStop* own);
  bool Stop();
  // Stop, but only while the client is not connected: a connect in progress
  // ends, one not yet begun from a count read before never begins; a
  // connection that is up stays as it is.
  void StopConnect();
  // Sets `own`: a connect made with it ends at once (its socket closed), or
  // never begins; any other connect, and a connection that is up, stay.
  void StopConnect(ConnectStop& own);
  // How many times Stop (or StopConnect) has been called.
  uint64_t StopCount() const;
  bool TCPSend(const char* data, int length);
  bool AsyncSend(const char* data, unsigned length);

  bool IsConnected() const { return m_connected.load(); }

 private:
  void ReadHeaderLocked();
  void ReadContentLocked(size_t length);
  void SkipLocked();
  void StartWriteLocked();
  void HandleConnect(uint64_t generation, const boost::system::error_code& error);
  void HandleReadSize(uint64_t generation, const boost::system::error_code& error, size_t count);
  void HandleReadContent(uint64_t generation, const boost::system::error_code& error, size_t count);
  void HandleSkip(uint64_t generation, const boost::system::error_code& error, size_t count);
  void HandleAsyncSend(uint64_t generation, const boost::system::error_code& error);
  // A connect in progress: the connecting thread waits on the socket and on
  // `wake`, which a close signals. Lives on the connecting thread's stack.
  struct ConnectWait {
    int wake = -1;
    const ConnectStop* own = nullptr;
    bool interrupted = false;  // under m_socketLock
  };

  // What a connect was decided on: a connect is stale once a Stop has come
  // since `stops` was read, or its owner has set `own`.
  struct ConnectTurn {
    uint64_t stops = 0;
    const ConnectStop* own = nullptr;
  };
  bool StaleLocked(const ConnectTurn& turn) const {
    return m_stops != turn.stops || (turn.own != nullptr && turn.own->IsSet());
  }
  // Closes the socket and opens the next one. With `turn` (a connect's
  // open), a turn gone stale while a close waited ends it there: the socket
  // another thread opened since is that thread's.
  bool OpenLocked(std::unique_lock<std::mutex>& lock, const boost::asio::ip::tcp::endpoint& endpoint, int framing,
                  const ConnectTurn* turn = nullptr);
  // Connects the socket opened in `generation`, blocking, unless a Stop
  // since `stops` or a close ends it.
  bool ConnectOpen(const boost::asio::ip::tcp::endpoint& endpoint, uint64_t stops, uint64_t generation,
                   const ConnectStop* own);
  // Wakes the connect in progress, which then gives up.
  void WakeConnectLocked();
  // Ends a connect in progress and a blocking send, waits until they have
  // let go of the descriptor (they return at once), then closes the socket.
  void CloseLocked(std::unique_lock<std::mutex>& lock);
  void NotifyError(const SocketError& error);
  void NotifyInvalidSocket();
  // The error of an operation on this client's channel. Under m_socketLock.
  SocketError Failure(const boost::system::error_code& error, const char* operation) const;
  SocketError RecordFailure(const std::string& what, const char* operation) const;
  bool Current(uint64_t generation) const { return generation == m_generation; }

  std::vector<ISocketListener*> m_listeners;
  std::atomic<bool> m_connected{false};
  std::atomic<int> m_framing{-1};
  size_t m_headerSize = 0;
  SocketChannel m_channel = SocketChannel::kUnframed;  // under m_socketLock
  boost::asio::ip::tcp::socket m_socket;
  boost::asio::ip::tcp::endpoint m_peer;

  // Guards the socket object, the read state, the write queue and the
  // generation. A generation ends with every InitSocket, so completions of a
  // previous connection never touch the next one.
  mutable std::mutex m_socketLock;
  uint64_t m_generation = 0;
  std::array<unsigned char, 32> m_header{};
  std::vector<char> m_content;
  size_t m_skipLeft = 0;
  std::array<char, 8192> m_discard{};
  std::deque<std::vector<char>> m_writeQueue;
  uint64_t m_stops = 0;
  ConnectWait* m_connectWait = nullptr;
  // Blocking connects and sends that use the descriptor outside the lock;
  // the socket is closed only when there are none.
  int m_descriptorUsers = 0;
  std::condition_variable m_descriptorFree;

  // Serialises TCPSend; nothing else takes it.
  std::mutex m_sendLock;
};

namespace tcp_internal {
// Test executables may define these to hold a race open; the program
// defines none. Each runs with no lock of the client held.
// A close is about to wait for a connect or a send to let go of the descriptor.
void BeforeCloseWait(TCPClient& client) __attribute__((weak));
// A close has shut the connection down, nothing holds the descriptor, and it
// is about to close the socket: a read that the shutdown ended may complete
// first.
void BeforeClose(TCPClient& client) __attribute__((weak));
// A connect's or InitSocket's open has closed the socket and is about to
// look at what happened meanwhile.
void AfterOpenClose(TCPClient& client) __attribute__((weak));
}  // namespace tcp_internal
