/*
 * Keeps one TCP socket whose lifetime is counted in generations: each open bumps m_generation, and
 * every asynchronous completion carries the generation it was armed in and returns at once when
 * that no longer matches. Reads run as a chain on the io_context (header, capped content, then
 * discarded overflow), each step arming the next under m_socketLock, with listeners called outside
 * it. Blocking connects and sends use the raw descriptor without the lock and count themselves in
 * m_descriptorUsers, so CloseLocked shuts the socket down, wakes them, and closes only once they
 * let go. m_stops counts stops, so a connect decided on earlier can tell it has been overtaken.
 */
#include "receiver/TCPClient.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "core/Logger.h"
#include "platform/byte_order.h"
#include "platform/socket_errors.h"

using boost::asio::ip::tcp;

namespace {

using platform::LoadLE16;
using platform::LoadLE32;

// Connects a non-blocking socket, waiting until the system's attempt ends or
// `wake` is signalled (ECANCELED). 0 or the errno value.
int ConnectDescriptor(int fd, const tcp::endpoint& endpoint, int wake) {
  // An immediate 0 means connected without waiting; EINPROGRESS and EINTR both leave the system's
  // attempt running, so they fall through to the wait.
  if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  for (;;) {
    pollfd waits[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    // There is no timeout: only the end of the system's attempt or the wake ends the wait, and
    // EINTR retries the poll.
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // The wake is checked first, so a stop that arrives together with the connect's completion
    // still gives ECANCELED.
    if (waits[1].revents != 0) return ECANCELED;
    if (waits[0].revents != 0) break;
  }
  // Writable means the attempt ended, not that it succeeded; SO_ERROR holds the outcome, 0 on
  // success.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

}  // namespace

TCPClient::TCPClient(boost::asio::io_context& io) : m_socket(io) { platform::IgnoreSigpipe(); }

// Bumping the generation makes any completion that still runs see itself as stale.
TCPClient::~TCPClient() {
  std::lock_guard<std::mutex> lock(m_socketLock);
  ++m_generation;
  boost::system::error_code ignored;
  m_socket.close(ignored);
}

// Every notification reads this vector without a lock, so listeners are added before connects or
// reads begin.
void TCPClient::AddListener(ISocketListener* listener) { m_listeners.push_back(listener); }

SocketError TCPClient::Failure(const boost::system::error_code& error, const char* operation) const {
  return SocketError{m_channel, platform::ToWinsockCode(error), platform::ErrorMessage(error), operation};
}

SocketError TCPClient::RecordFailure(const std::string& what, const char* operation) const {
  return SocketError{m_channel, 0, what, operation};
}

// The screen-share framing only logs its errors; its listeners never hear OnSocketError.
void TCPClient::NotifyError(const SocketError& error) {
  if (m_framing.load() == OVSCREEN_H264) {
    TOVANA_LOG_AS("[JL_WARN]", "TCPClient::NotifyError", error.Text());
    return;
  }
  for (auto* listener : m_listeners) listener->OnSocketError(error);
}

// The channel is copied under the lock and listeners run after it is released, so a listener may
// call back into the client.
void TCPClient::NotifyInvalidSocket() {
  SocketChannel channel;
  {
    std::lock_guard<std::mutex> lock(m_socketLock);
    channel = m_channel;
  }
  for (auto* listener : m_listeners) listener->OnSocketError(SocketError::InvalidSocket(channel));
}

bool TCPClient::InitSocket(const tcp::endpoint& endpoint, int framing) {
  std::unique_lock<std::mutex> lock(m_socketLock);
  return OpenLocked(lock, endpoint, framing);
}

bool TCPClient::OpenLocked(std::unique_lock<std::mutex>& lock, const tcp::endpoint& endpoint, int framing,
                           const ConnectTurn* turn) {
  // Again when another thread opened the next connection meanwhile.
  for (uint64_t before = m_generation;; before = m_generation) {
    CloseLocked(lock);
    if (tcp_internal::AfterOpenClose) {
      lock.unlock();
      tcp_internal::AfterOpenClose(*this);
      lock.lock();
    }
    // The close may have waited (a send holds the descriptor up to its
    // limit): a stop meanwhile ended this connect, and a connect begun after
    // that stop may have opened the socket now there, which stays.
    if (turn != nullptr && StaleLocked(*turn)) return false;
    // Example: before is 4, and a send held the descriptor; during the wait another open made the
    // generation 5, so this pass closes generation 5's socket and checks again, breaking only
    // after a pass that saw no change.
    if (m_generation == before) break;
  }
  // The new generation voids every completion armed on the previous socket, since each one checks
  // its captured value through Current.
  ++m_generation;
  m_peer = endpoint;
  m_framing = framing;
  // Header sizes are 8 bytes for OVDISPLAY, 32 for OVSCREEN_H264 and 4 for REMOTE; any other value
  // leaves the size and channel as they were.
  switch (framing) {
    case OVDISPLAY:
      m_headerSize = 8;
      m_channel = SocketChannel::kDisplay;
      break;
    case OVSCREEN_H264:
      m_headerSize = 32;
      m_channel = SocketChannel::kScreenShare;
      break;
    case REMOTE:
      m_headerSize = 4;
      m_channel = SocketChannel::kRemote;
      break;
    default:
      break;
  }
  boost::system::error_code error;
  m_socket.open(tcp::v4(), error);
  // Each option is set only if every earlier step succeeded; no_delay sends small records at once
  // instead of holding them back to coalesce.
  if (!error) m_socket.set_option(tcp::no_delay(true), error);
  if (!error) m_socket.set_option(boost::asio::socket_base::reuse_address(true), error);
  // A failed open still leaves the generation bumped, so completions of the old connection stay
  // void.
  if (error) {
    TOVANA_LOG_AS("[JL_ERROR]", "TCPClient::InitSocket", SocketChannelTag(m_channel) << "TCP socket open failed");
    return false;
  }
  return true;
}

// The asynchronous connect always uses REMOTE framing; its completion carries the generation that
// is current when it is armed.
bool TCPClient::AsyncConnect(const tcp::endpoint& endpoint) {
  if (!InitSocket(endpoint, REMOTE)) return false;
  std::lock_guard<std::mutex> lock(m_socketLock);
  uint64_t generation = m_generation;
  m_socket.async_connect(
      endpoint, [this, generation](const boost::system::error_code& error) { HandleConnect(generation, error); });
  return true;
}

// A stale completion returns silently, so a Stop or a new open never yields an error or a
// connected callback from the old attempt.
void TCPClient::HandleConnect(uint64_t generation, const boost::system::error_code& error) {
  std::optional<SocketError> failure;
  {
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (!Current(generation)) return;
    if (error)
      failure = Failure(error, "HandleConnect");
    else
      m_connected = true;
  }
  if (failure) {
    NotifyError(*failure);
    return;
  }
  // OnTCPConnected runs without the lock; the generation is checked again afterwards because the
  // client may have been closed or reopened meanwhile, and then no read is armed.
  for (auto* listener : m_listeners) listener->OnTCPConnected();
  std::lock_guard<std::mutex> lock(m_socketLock);
  if (Current(generation)) ReadHeaderLocked();
}

// Reading the stop count here makes only the stops from now on end this connect.
bool TCPClient::Connect(const tcp::endpoint& endpoint, int framing) { return Connect(endpoint, framing, StopCount()); }

bool TCPClient::Connect(const tcp::endpoint& endpoint, int framing, uint64_t stops) {
  return Connect(endpoint, framing, stops, nullptr);
}

bool TCPClient::Connect(const tcp::endpoint& endpoint, int framing, uint64_t stops, const ConnectStop* own) {
  uint64_t generation = 0;
  {
    std::unique_lock<std::mutex> lock(m_socketLock);
    const ConnectTurn turn{stops, own};
    // Not to begin: the connection, or another owner's connect, stays.
    if (StaleLocked(turn)) return false;
    if (!OpenLocked(lock, endpoint, framing, &turn)) return false;
    // The lock is released next, so the fresh socket's generation is passed on; ConnectOpen uses
    // it to tell whether another open replaced this socket in between.
    generation = m_generation;
  }
  return ConnectOpen(endpoint, stops, generation, own);
}

bool TCPClient::ConnectOpen(const tcp::endpoint& endpoint, uint64_t stops, uint64_t generation,
                            const ConnectStop* own) {
  // The wait lives on this stack; m_connectWait points to it only from registration to the
  // clean-up below, both done under the lock.
  ConnectWait wait;
  wait.own = own;
  int fd = -1;
  int code = 0;
  {
    std::lock_guard<std::mutex> lock(m_socketLock);
    boost::system::error_code error;
    // Checked again because the lock was released after the open: a stop or another open in
    // between cancels without touching the socket.
    if (m_generation != generation || StaleLocked(ConnectTurn{stops, own})) {
      code = ECANCELED;
    } else if (m_connectWait != nullptr) {
      code = EALREADY;
    } else {
      if (!m_socket.is_open()) m_socket.open(endpoint.protocol(), error);
      // The connect waits in poll, beside the wake a close signals.
      if (!error) m_socket.native_non_blocking(true, error);
      if (error) {
        code = error.value();
      } else if ((wait.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
        code = errno;
      } else {
        fd = m_socket.native_handle();
        m_connectWait = &wait;
        // Counting as a descriptor user makes any close wait until this connect has left poll and
        // given the descriptor back.
        ++m_descriptorUsers;
      }
    }
  }
  // The blocking wait runs with no lock held.
  if (fd >= 0) code = ConnectDescriptor(fd, endpoint, wait.wake);
  std::optional<SocketError> failure;
  {
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (fd >= 0) {
      m_connectWait = nullptr;
      --m_descriptorUsers;
      // Wakes a CloseLocked that is waiting for the user count to reach zero.
      m_descriptorFree.notify_all();
    }
    if (wait.wake >= 0) ::close(wait.wake);
    // Example: a Stop during the wait moves m_stops from 2 to 3, so a connect begun with 2 reports
    // ECANCELED even if the system connected.
    const bool ours = m_stops == stops && m_generation == generation && !wait.interrupted;
    if (!ours) code = ECANCELED;
    if (fd >= 0 && wait.interrupted && own != nullptr && own->IsSet() && m_generation == generation &&
        m_descriptorUsers == 0) {
      // Ended by its owner alone: no close comes, and the system would go on
      // sending the SYN.
      boost::system::error_code ignored;
      m_socket.close(ignored);
    }
    // Time-outs are set only on a socket that is still this connect's; 3000 ms becomes {3, 0}, and
    // 2500 would become {2, 500000} microseconds.
    if (ours && fd >= 0) {
      // Kept for the system's own blocking calls; TCPSend enforces its limit itself.
      timeval limit{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    // The failure carries the operation HandleConnect, like the asynchronous path, so listeners
    // see the same error shape from both.
    if (code != 0) {
      failure = Failure(boost::system::error_code(code, boost::system::system_category()), "HandleConnect");
      // A connect that a close ended leaves the flag to whoever closed.
      if (ours) m_connected = false;
    } else {
      // If arming the first header read throws, the connect counts as failed and returns false
      // without any listener being told.
      try {
        m_connected = true;
        ReadHeaderLocked();
      } catch (const std::exception&) {
        m_connected = false;
        code = -1;
        TOVANA_LOG_AS("[JL_ERROR]", "TCPClient::StartConnect", "TCP connect failed");
      }
    }
  }
  // Listeners hear the error only after the lock is released.
  if (failure) NotifyError(*failure);
  return code == 0;
}

uint64_t TCPClient::StopCount() const {
  std::lock_guard<std::mutex> lock(m_socketLock);
  return m_stops;
}

// Stop always counts, even when nothing is open, so no connect decided on with the earlier count
// ever starts.
bool TCPClient::Stop() {
  std::unique_lock<std::mutex> lock(m_socketLock);
  ++m_stops;
  CloseLocked(lock);
  return true;
}

// With a connection up and no connect waiting, nothing changes, so connects holding an older count
// still proceed.
void TCPClient::StopConnect() {
  std::unique_lock<std::mutex> lock(m_socketLock);
  if (m_connectWait == nullptr) {
    // Nothing to wake; a connect asked for before this must not begin.
    if (!m_connected.load()) ++m_stops;
    return;
  }
  ++m_stops;
  CloseLocked(lock);
}

// Changes neither m_stops nor the socket: only a connect registered with this same ConnectStop is
// woken, and ConnectOpen then closes the socket itself if no one else holds it.
void TCPClient::StopConnect(ConnectStop& own) {
  std::lock_guard<std::mutex> lock(m_socketLock);
  own.Set();
  if (m_connectWait != nullptr && m_connectWait->own == &own) WakeConnectLocked();
}

// The wait is marked interrupted before the signal, under the lock, so ConnectOpen treats the
// outcome as cancelled even when the connect succeeded at the same moment; a failed write is only
// logged, and the connect then waits for the system's attempt to end.
void TCPClient::WakeConnectLocked() {
  m_connectWait->interrupted = true;
  const uint64_t one = 1;
  if (::write(m_connectWait->wake, &one, sizeof one) < 0) {
    TOVANA_LOG_AS("[JL_ERROR]", "TCPClient::Stop", SocketChannelTag(m_channel) << "connect wake failed");
  }
}

// Queued writes are dropped and the flag cleared first, even when there is no socket to close.
void TCPClient::CloseLocked(std::unique_lock<std::mutex>& lock) {
  m_writeQueue.clear();
  m_connected = false;
  boost::asio::socket_base::keep_alive probe;
  boost::system::error_code error;
  // Reading an option serves as a probe: it fails when no socket is open, so closing a closed
  // client returns here.
  m_socket.get_option(probe, error);
  if (error) return;
  // A send blocked on the connection ends (its poll sees the shutdown), a
  // connect is woken; both let go of the descriptor at once.
  boost::system::error_code ignored;
  m_socket.shutdown(tcp::socket::shutdown_both, ignored);
  if (m_connectWait != nullptr) WakeConnectLocked();
  // Remembered so that, after the wait, a reopen by another thread can be detected.
  const uint64_t generation = m_generation;
  if (tcp_internal::BeforeCloseWait && m_descriptorUsers != 0) {
    lock.unlock();
    tcp_internal::BeforeCloseWait(*this);
    lock.lock();
  }
  // Once the descriptor is let go, another thread may open the next
  // connection (its connect with a stop count read after this close): that
  // closed this one, and is not waited for.
  m_descriptorFree.wait(lock, [&] { return m_descriptorUsers == 0 || m_generation != generation; });
  // Another close came first while this one waited (and perhaps opened anew).
  if (generation != m_generation || !m_socket.is_open()) return;
  // The hook runs unlocked, so the state is checked again afterwards.
  if (tcp_internal::BeforeClose) {
    lock.unlock();
    tcp_internal::BeforeClose(*this);
    lock.lock();
    if (generation != m_generation || !m_socket.is_open()) return;
  }
  // A close error is only logged; the client counts as closed either way.
  m_socket.close(error);
  if (error) {
    TOVANA_LOG_AS("[JL_ERROR]", "TCPClient::Stop", SocketChannelTag(m_channel) << "TCP socket shutdown exception");
  }
}

// m_sendLock keeps the whole records of two blocking senders from interleaving; it is always taken
// before m_socketLock, never while holding it.
bool TCPClient::TCPSend(const char* data, int length) {
  std::unique_lock<std::mutex> send_lock(m_sendLock);
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (m_connected.load() && m_socket.is_open()) {
      fd = m_socket.native_handle();
      ++m_descriptorUsers;
    }
  }
  // The send lock is released before notifying, so a listener may send again without deadlocking.
  if (fd < 0) {
    send_lock.unlock();
    NotifyInvalidSocket();
    return false;
  }
  // A real deadline for the whole write: the socket may be in non-blocking
  // mode for the asynchronous reads, and a send time-out option would not
  // bound a write that makes slow progress anyway.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
  // A zero or negative length sends nothing and returns true.
  size_t left = length > 0 ? static_cast<size_t>(length) : 0;
  const char* p = data;
  int failure = 0;
  while (left > 0) {
    // MSG_DONTWAIT keeps each send from blocking whatever the socket's mode, so only poll waits,
    // and only up to the deadline.
    ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      failure = errno;
      break;
    }
    // Example: with 2800 of the 3000 ms spent, poll waits at most 200 ms; once no time is left the
    // send fails with ETIMEDOUT.
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
      failure = ETIMEDOUT;
      break;
    }
    // Whether poll times out or reports readiness, the loop tries send again; after a shutdown
    // from CloseLocked the send fails with an error and the loop ends.
    pollfd pfd{fd, POLLOUT, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(remaining.count()));
    if (r < 0 && errno != EINTR) {
      failure = errno;
      break;
    }
  }
  {
    // The descriptor is given back before any logging, so a waiting close can proceed.
    std::lock_guard<std::mutex> lock(m_socketLock);
    --m_descriptorUsers;
    m_descriptorFree.notify_all();
  }
  send_lock.unlock();
  // A failed blocking send is only logged, never reported to listeners; the caller sees false.
  if (failure != 0) {
    boost::system::error_code error(failure, boost::system::system_category());
    std::lock_guard<std::mutex> lock(m_socketLock);
    TOVANA_LOG_AS("[JL_WARN]", "TCPClient::TCPSend", Failure(error, "TCPSend ERROR").Text());
    return false;
  }
  return true;
}

// The bytes are copied into the queue, so the caller's buffer may be freed on return; a write
// starts only when the queue was empty, keeping one async_write in flight at a time.
bool TCPClient::AsyncSend(const char* data, unsigned length) {
  {
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (m_connected.load() && m_socket.is_open()) {
      m_writeQueue.emplace_back(data, data + length);
      if (m_writeQueue.size() == 1) StartWriteLocked();
      return true;
    }
  }
  NotifyInvalidSocket();
  return false;
}

// The buffer refers to the queue's front element, which stays in place until its completion pops
// it, since appending to a deque does not move existing elements.
void TCPClient::StartWriteLocked() {
  uint64_t generation = m_generation;
  const auto& record = m_writeQueue.front();
  boost::asio::async_write(
      m_socket, boost::asio::buffer(record),
      [this, generation](const boost::system::error_code& error, size_t) { HandleAsyncSend(generation, error); });
}

// A failed write is still popped and the next one started; the error reaches listeners after the
// lock is released.
void TCPClient::HandleAsyncSend(uint64_t generation, const boost::system::error_code& error) {
  std::optional<SocketError> failure;
  {
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (!Current(generation)) return;
    if (error) failure = Failure(error, "TCPSend ERROR");
    if (!m_writeQueue.empty()) m_writeQueue.pop_front();
    if (!m_writeQueue.empty()) StartWriteLocked();
  }
  if (failure) NotifyError(*failure);
}

// The header array has 32 bytes, the largest header; only m_headerSize of them are filled.
void TCPClient::ReadHeaderLocked() {
  uint64_t generation = m_generation;
  boost::asio::async_read(m_socket, boost::asio::buffer(m_header.data(), m_headerSize),
                          [this, generation](const boost::system::error_code& error, size_t count) {
                            HandleReadSize(generation, error, count);
                          });
}

void TCPClient::HandleReadSize(uint64_t generation, const boost::system::error_code& error, size_t count) {
  std::optional<SocketError> failure;
  {
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (!Current(generation)) return;
    if (error) {
      failure = Failure(error, "HandleReadSize");
    } else if (count < m_headerSize) {
      failure = RecordFailure("unexpected length:" + std::to_string(count), "HandleReadSize");
    } else {
      size_t length = 0;
      // OVDISPLAY keeps its content length little-endian in bytes 4 to 7, the other framings in
      // bytes 0 to 3; OVSCREEN_H264 also requires a payload type of 3 in bytes 4 and 5.
      switch (m_framing.load()) {
        case OVDISPLAY:
          length = LoadLE32(m_header.data() + 4);
          break;
        case OVSCREEN_H264: {
          uint16_t type = LoadLE16(m_header.data() + 4);
          if (type != 3) {
            failure = RecordFailure("unexpected PayloadType:" + std::to_string(type), "HandleReadSize");
          }
          length = LoadLE32(m_header.data());
          break;
        }
        default:
          length = LoadLE32(m_header.data());
          break;
      }
      if (!failure) {
        // Example: a REMOTE length of 1,500,000 gives 1,048,576 content bytes and 451,424 to skip;
        // an OVDISPLAY length of 5000 gives 4096 and 904.
        size_t cap = m_framing.load() == REMOTE ? kRemoteRecordCap : kContentChunk;
        size_t content = length < cap ? length : cap;
        m_skipLeft = length - content;
        ReadContentLocked(content);
        return;
      }
    }
  }
  NotifyError(*failure);
}

void TCPClient::ReadContentLocked(size_t length) {
  uint64_t generation = m_generation;
  m_content.resize(length);
  boost::asio::async_read(m_socket, boost::asio::buffer(m_content.data(), length),
                          [this, generation](const boost::system::error_code& error, size_t count) {
                            HandleReadContent(generation, error, count);
                          });
}

// The peer is copied under the lock; listeners run unlocked with a pointer into m_content that is
// valid only during the call.
void TCPClient::HandleReadContent(uint64_t generation, const boost::system::error_code& error, size_t count) {
  std::optional<SocketError> failure;
  tcp::endpoint peer;
  {
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (!Current(generation)) return;
    if (error) failure = Failure(error, "HandleReadContent");
    peer = m_peer;
  }
  if (failure) {
    NotifyError(*failure);
    return;
  }
  // m_content is touched only by the read chain, which is paused until the
  // next read is armed below.
  for (auto* listener : m_listeners) {
    listener->OnTCPReceive(m_content.data(), static_cast<int>(count), peer);
  }
  std::lock_guard<std::mutex> lock(m_socketLock);
  // Screen-share reading stops after one record, since no further header read is armed.
  if (!Current(generation) || m_framing.load() == OVSCREEN_H264) return;
  if (m_skipLeft > 0)
    SkipLocked();
  else
    ReadHeaderLocked();
}

// Overflow is drained in pieces of at most 8192 bytes: the 451,424 bytes from the example take 56
// reads, the last one of 864 bytes.
void TCPClient::SkipLocked() {
  uint64_t generation = m_generation;
  size_t chunk = m_skipLeft < m_discard.size() ? m_skipLeft : m_discard.size();
  boost::asio::async_read(m_socket, boost::asio::buffer(m_discard.data(), chunk),
                          [this, generation](const boost::system::error_code& error, size_t count) {
                            HandleSkip(generation, error, count);
                          });
}

void TCPClient::HandleSkip(uint64_t generation, const boost::system::error_code& error, size_t count) {
  std::optional<SocketError> failure;
  {
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (!Current(generation)) return;
    if (error) {
      // Errors while skipping are reported under the operation name HandleReadContent.
      failure = Failure(error, "HandleReadContent");
    } else {
      m_skipLeft -= count;
      if (m_skipLeft > 0)
        SkipLocked();
      else
        ReadHeaderLocked();
      return;
    }
  }
  NotifyError(*failure);
}
