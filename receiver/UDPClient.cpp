/*
 * Runs the receiver search over one IPv4 UDP socket with broadcast enabled. Each pass rebuilds the
 * set of target broadcast endpoints from the machine's interfaces, sends the probe to each one
 * asynchronously and arms a timer for the next pass. StartBroadcast begins the passes and the
 * receive loop, and HandleBroadcastTimeout drives each later pass until the count runs out or a
 * stop clears m_searching, telling listeners of each pass and of the end. The receive loop keeps
 * one async_receive_from pending into m_buffer and re-arms it after the listeners have read it.
 * m_lock guards the targets, the pass state, the socket and the timer, and listener callbacks run
 * with it released.
 */
#include "receiver/UDPClient.h"

#include <cstring>

#include <boost/asio/placeholders.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/system_error.hpp>

#include "core/Logger.h"
#include "platform/net_interfaces.h"
#include "platform/socket_errors.h"

namespace {

// "0:3" and a zero byte.
const char kProbe[4] = {'0', ':', '3', '\0'};

}  // namespace

using boost::asio::ip::udp;

UDPClient::UDPClient(boost::asio::io_context& io, std::chrono::milliseconds pass_interval)
    : m_passInterval(pass_interval), m_socket(io), m_timer(io) {
  platform::IgnoreSigpipe();
  // Targets are built before the socket opens; a failed interface read leaves the set empty and is
  // not reported here.
  BuildTargets();
  boost::system::error_code error;
  m_socket.open(udp::v4(), error);
  // Each step throws with the failing call's name, so construction either completes fully or does
  // not happen.
  if (error) throw boost::system::system_error(error, "open");
  m_socket.set_option(boost::asio::socket_base::reuse_address(true), error);
  if (error) throw boost::system::system_error(error, "set_option");
  // Broadcast must be on, or sends to the subnet and all-ones broadcast addresses are refused.
  m_socket.set_option(boost::asio::socket_base::broadcast(true), error);
  if (error) throw boost::system::system_error(error, "set_option");
}

UDPClient::~UDPClient() {
  // Taken so no other call is part-way through on the socket or timer; pending handlers then
  // complete with an aborted error.
  std::lock_guard<std::mutex> lock(m_lock);
  boost::system::error_code ignored;
  m_timer.cancel(ignored);
  m_socket.close(ignored);
}

void UDPClient::AddListener(ISocketListener* listener) { m_listeners.push_back(listener); }

std::vector<udp::endpoint> UDPClient::Targets() const {
  std::lock_guard<std::mutex> lock(m_lock);
  // Copied out under the lock; the set's ordering of endpoints is also the order SendProbeLocked
  // sends in.
  return std::vector<udp::endpoint>(m_targets.begin(), m_targets.end());
}

bool UDPClient::BuildTargets() {
  std::lock_guard<std::mutex> lock(m_lock);
  return BuildTargetsLocked();
}

bool UDPClient::BuildTargetsLocked() {
  // Cleared first, so a failed interface read leaves no targets rather than stale ones.
  m_targets.clear();
  std::vector<platform::Ipv4Interface> rows;
  if (!platform::GetIpv4Interfaces(&rows)) return false;
  for (const auto& row : rows) {
    if (row.address == 0x7F000001u || row.mask == 0xFFFFFFFFu) continue;
    uint32_t broadcast = (row.address & row.mask) | ~row.mask;
    // A set, so two interfaces on one subnet yield a single target.
    m_targets.insert(udp::endpoint(boost::asio::ip::address_v4(broadcast), kProbePort));
  }
  // Added on every successful build, together with the explicit target when one is set.
  m_targets.insert(udp::endpoint(boost::asio::ip::address_v4::broadcast(), kProbePort));
  if (m_targetAddress != 0) {
    m_targets.insert(udp::endpoint(boost::asio::ip::address_v4(m_targetAddress), kProbePort));
  }
  return true;
}

void UDPClient::SendProbe() {
  std::lock_guard<std::mutex> lock(m_lock);
  SendProbeLocked();
}

void UDPClient::SendProbeLocked() {
  for (const auto& target : m_targets) {
    m_socket.async_send_to(boost::asio::buffer(kProbe, sizeof(kProbe)), target,
                           [this](const boost::system::error_code& error, size_t) { HandleSend(error); });
  }
  // Counts a pass, while -1 (unbounded) is never decremented. Example with 3 passes:
  // StartBroadcast sends and leaves 2, two timeouts send and leave 0, and the third timeout ends
  // the search, so three probes go out.
  if (m_passesLeft > 0) --m_passesLeft;
}

void UDPClient::ArmTimerLocked() {
  // The timeout handler sends and re-arms only while this holds.
  m_searching = true;
  m_timer.expires_after(m_passInterval);
  m_timer.async_wait([this](const boost::system::error_code& error) { HandleBroadcastTimeout(error); });
}

void UDPClient::StartBroadcast(int passes) {
  std::lock_guard<std::mutex> lock(m_lock);
  // 0 maps to -1, so the decrement in SendProbeLocked never brings it to 0.
  m_passesLeft = passes == 0 ? -1 : passes;
  BuildTargetsLocked();
  SendProbeLocked();
  ArmTimerLocked();
  // Does nothing when a receive is already pending.
  StartReceiveLocked();
}

void UDPClient::StartBroadcastWithTarget(uint32_t target, int passes) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_searching = false;
    // Kept until StopBroadcast or the end of the passes; every rebuild adds it as an extra
    // endpoint.
    m_targetAddress = target;
  }
  StartBroadcast(passes);
}

void UDPClient::StopBroadcast() {
  std::lock_guard<std::mutex> lock(m_lock);
  // The timer is not cancelled: the next timeout sees m_searching false and neither sends nor
  // re-arms.
  m_searching = false;
  m_targetAddress = 0;
}

void UDPClient::HandleBroadcastTimeout(const boost::system::error_code& error) {
  bool ended = false;
  bool next_pass = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Checked before the send, so the wait after the last probe reports the end instead of sending
    // again.
    if (m_passesLeft == 0) {
      m_searching = false;
      m_targetAddress = 0;
      ended = true;
    }
    if (!error && m_searching) {
      BuildTargetsLocked();
      SendProbeLocked();
      // Re-armed here, under the lock, so a StopBroadcast that comes while the
      // listeners run is not undone by the re-arm.
      ArmTimerLocked();
      next_pass = true;
    }
  }
  if (ended) {
    for (auto* listener : m_listeners) listener->OnUDPBroadcast(1);
  }
  if (next_pass) {
    for (auto* listener : m_listeners) listener->OnUDPBroadcast(0);
  } else if (error) {
    NotifyError(error, "HandleBroadcastTimeout");
  }
}

void UDPClient::StartReceive() {
  std::lock_guard<std::mutex> lock(m_lock);
  StartReceiveLocked();
}

void UDPClient::StartReceiveLocked() {
  // One receive at a time, and none once the socket is closed.
  if (m_receivePending || !m_socket.is_open()) return;
  m_receivePending = true;
  // Cleared first, so a datagram shorter than the buffer is followed by a zero.
  std::memset(m_buffer.data(), 0, m_buffer.size());
  m_socket.async_receive_from(
      boost::asio::buffer(m_buffer), m_sender,
      [this](const boost::system::error_code& error, size_t count) { HandleReceive(error, count); });
}

void UDPClient::HandleReceive(const boost::system::error_code& error, size_t count) {
  // A datagram too long for the buffer is still handed to listeners, like a normal receive.
  if (!error || platform::ToWinsockCode(error) == platform::kMessageTooLong) {
    // The receive stays marked pending while listeners read the buffer, so no
    // other thread can re-arm (and clear) it under them.
    for (auto* listener : m_listeners) {
      listener->OnUDPReceive(m_buffer.data(), static_cast<int>(count), m_sender);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_receivePending = false;
    StartReceiveLocked();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Any other error ends the loop until StartReceive or SendTo arms it again.
    m_receivePending = false;
  }
  NotifyError(error, "HandleReceive");
}

void UDPClient::HandleSend(const boost::system::error_code& error) {
  if (error) NotifyError(error, "HandleSend");
}

void UDPClient::NotifyError(const boost::system::error_code& error, const char* operation) {
  // Reports the platform error code, its message and the failing operation's name on the search
  // channel.
  SocketError failure{SocketChannel::kSearch, platform::ToWinsockCode(error), platform::ErrorMessage(error), operation};
  for (auto* listener : m_listeners) listener->OnSocketError(failure);
}

void UDPClient::SendTo(const char* data, int length, const udp::endpoint& endpoint) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    boost::system::error_code error;
    // Sent under the lock, so it cannot interleave with the probes' calls on the socket.
    m_socket.send_to(boost::asio::buffer(data, static_cast<size_t>(length)), endpoint, 0, error);
    if (error) throw boost::system::system_error(error, "send_to");
  }
  // Re-arms receiving so that replies to this datagram reach the listeners.
  StartReceive();
}

bool UDPClient::Stop() {
  std::lock_guard<std::mutex> lock(m_lock);
  boost::asio::socket_base::keep_alive probe;
  boost::system::error_code error;
  // Reading an option checks that the socket is usable; if the read fails, the socket is taken as
  // already closed.
  m_socket.get_option(probe, error);
  if (error) return true;
  m_socket.shutdown(udp::socket::shutdown_both, error);
  // close overwrites the error code left by shutdown, so only a failed close is logged; true is
  // returned in every case.
  m_socket.close(error);
  if (error) {
    TOVANA_LOG_AS("[JL_ERROR]", "UDPClient::Stop", "UDP Shutdown exception");
  }
  return true;
}

void UDPClient::CancelTimer() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_searching = false;
  m_passesLeft = -1;  // an aborted wait must not report a finished search
  boost::system::error_code ignored;
  m_timer.cancel(ignored);
}
