#include "receiver/TCPClient.h"

#include <poll.h>
#include <sys/socket.h>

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

}  // namespace

TCPClient::TCPClient(boost::asio::io_context& io) : m_socket(io) { platform::IgnoreSigpipe(); }

TCPClient::~TCPClient() {
  std::lock_guard<std::mutex> lock(m_socketLock);
  ++m_generation;
  boost::system::error_code ignored;
  m_socket.close(ignored);
}

void TCPClient::AddListener(ISocketListener* listener) { m_listeners.push_back(listener); }

SocketError TCPClient::Failure(const boost::system::error_code& error, const char* operation) const {
  return SocketError{m_channel, platform::ToWinsockCode(error), platform::ErrorMessage(error), operation};
}

SocketError TCPClient::RecordFailure(const std::string& what, const char* operation) const {
  return SocketError{m_channel, 0, what, operation};
}

void TCPClient::NotifyError(const SocketError& error) {
  if (m_framing.load() == OVSCREEN_H264) {
    TOVANA_LOG_AS("[JL_WARN]", "TCPClient::NotifyError", error.Text());
    return;
  }
  for (auto* listener : m_listeners) listener->OnSocketError(error);
}

void TCPClient::NotifyInvalidSocket() {
  SocketChannel channel;
  {
    std::lock_guard<std::mutex> lock(m_socketLock);
    channel = m_channel;
  }
  for (auto* listener : m_listeners) listener->OnSocketError(SocketError::InvalidSocket(channel));
}

bool TCPClient::InitSocket(const tcp::endpoint& endpoint, int framing) {
  Stop();
  std::lock_guard<std::mutex> lock(m_socketLock);
  ++m_generation;
  m_peer = endpoint;
  m_framing = framing;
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
  if (!error) m_socket.set_option(tcp::no_delay(true), error);
  if (!error) m_socket.set_option(boost::asio::socket_base::reuse_address(true), error);
  if (error) {
    TOVANA_LOG_AS("[JL_ERROR]", "TCPClient::InitSocket", SocketChannelTag(m_channel) << "TCP socket open failed");
    return false;
  }
  return true;
}

bool TCPClient::AsyncConnect(const tcp::endpoint& endpoint) {
  if (!InitSocket(endpoint, REMOTE)) return false;
  std::lock_guard<std::mutex> lock(m_socketLock);
  uint64_t generation = m_generation;
  m_socket.async_connect(
      endpoint, [this, generation](const boost::system::error_code& error) { HandleConnect(generation, error); });
  return true;
}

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
  for (auto* listener : m_listeners) listener->OnTCPConnected();
  std::lock_guard<std::mutex> lock(m_socketLock);
  if (Current(generation)) ReadHeaderLocked();
}

bool TCPClient::Connect(const tcp::endpoint& endpoint, int framing) {
  if (!InitSocket(endpoint, framing)) return false;
  return StartConnect(endpoint);
}

bool TCPClient::StartConnect(const tcp::endpoint& endpoint) {
  std::optional<SocketError> failure;
  try {
    std::lock_guard<std::mutex> lock(m_socketLock);
    boost::system::error_code error;
    if (!m_socket.is_open()) m_socket.open(endpoint.protocol());
    m_socket.connect(endpoint, error);
    // Kept for the system's own blocking calls; TCPSend enforces its limit itself.
    timeval limit{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
    ::setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    ::setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    if (error) {
      failure = Failure(error, "HandleConnect");
      m_connected = false;
    } else {
      m_connected = true;
      ReadHeaderLocked();
    }
  } catch (const std::exception&) {
    m_connected = false;
    TOVANA_LOG_AS("[JL_ERROR]", "TCPClient::StartConnect", "TCP connect failed");
  }
  if (failure) NotifyError(*failure);
  return m_connected.load();
}

bool TCPClient::Stop() {
  std::lock_guard<std::mutex> send_lock(m_sendLock);
  std::lock_guard<std::mutex> lock(m_socketLock);
  boost::asio::socket_base::keep_alive probe;
  boost::system::error_code error;
  m_socket.get_option(probe, error);
  if (!error) {
    boost::system::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(error);
    if (error) {
      TOVANA_LOG_AS("[JL_ERROR]", "TCPClient::Stop", SocketChannelTag(m_channel) << "TCP socket shutdown exception");
    }
  }
  m_writeQueue.clear();
  m_connected = false;
  return true;
}

bool TCPClient::TCPSend(const char* data, int length) {
  std::unique_lock<std::mutex> send_lock(m_sendLock);
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (m_connected.load() && m_socket.is_open()) fd = m_socket.native_handle();
  }
  if (fd < 0) {
    send_lock.unlock();
    NotifyInvalidSocket();
    return false;
  }
  // A real deadline for the whole write: the socket may be in non-blocking
  // mode for the asynchronous reads, and a send time-out option would not
  // bound a write that makes slow progress anyway.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
  size_t left = length > 0 ? static_cast<size_t>(length) : 0;
  const char* p = data;
  int failure = 0;
  while (left > 0) {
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
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
      failure = ETIMEDOUT;
      break;
    }
    pollfd pfd{fd, POLLOUT, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(remaining.count()));
    if (r < 0 && errno != EINTR) {
      failure = errno;
      break;
    }
  }
  send_lock.unlock();
  if (failure != 0) {
    boost::system::error_code error(failure, boost::system::system_category());
    std::lock_guard<std::mutex> lock(m_socketLock);
    TOVANA_LOG_AS("[JL_WARN]", "TCPClient::TCPSend", Failure(error, "TCPSend ERROR").Text());
    return false;
  }
  return true;
}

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

void TCPClient::StartWriteLocked() {
  uint64_t generation = m_generation;
  const auto& record = m_writeQueue.front();
  boost::asio::async_write(
      m_socket, boost::asio::buffer(record),
      [this, generation](const boost::system::error_code& error, size_t) { HandleAsyncSend(generation, error); });
}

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
  if (!Current(generation) || m_framing.load() == OVSCREEN_H264) return;
  if (m_skipLeft > 0)
    SkipLocked();
  else
    ReadHeaderLocked();
}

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
