#pragma once
// The receiver search: a UDP socket that sends the 4-byte probe to every
// local subnet broadcast address once per pass and hands every datagram that
// comes back to its listeners. Also a plain datagram socket (SendTo).
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "receiver/ISocketListener.h"

class UDPClient {
 public:
  static constexpr unsigned short kProbePort = 63630;
  static constexpr size_t kReceiveBufferSize = 32768;

  // Opens the socket; throws boost::system::system_error ("open",
  // "set_option") when it cannot. pass_interval is the time between search
  // passes (one second in the product).
  explicit UDPClient(boost::asio::io_context& io, std::chrono::milliseconds pass_interval = std::chrono::seconds(1));
  // The owner stops the client and lets its loop run out of completions first.
  ~UDPClient();
  UDPClient(const UDPClient&) = delete;
  UDPClient& operator=(const UDPClient&) = delete;

  void AddListener(ISocketListener* listener);

  // N passes, or until stopped when N is 0.
  void StartBroadcast(int passes);
  void StartBroadcastWithTarget(uint32_t target, int passes);
  void StopBroadcast();
  bool BuildTargets();
  void SendProbe();
  void StartReceive();
  // Blocking send of one datagram; throws system_error ("send_to").
  void SendTo(const char* data, int length, const boost::asio::ip::udp::endpoint& endpoint);
  bool Stop();
  // Ends the pass timer for good (the owner is about to delete the client).
  void CancelTimer();

  // The current probe targets, in send order.
  std::vector<boost::asio::ip::udp::endpoint> Targets() const;

 private:
  bool BuildTargetsLocked();
  void SendProbeLocked();
  void StartReceiveLocked();
  void ArmTimerLocked();
  void HandleReceive(const boost::system::error_code& error, size_t count);
  void HandleSend(const boost::system::error_code& error);
  void HandleBroadcastTimeout(const boost::system::error_code& error);
  void NotifyError(const boost::system::error_code& error, const char* operation);

  std::chrono::milliseconds m_passInterval;
  std::vector<ISocketListener*> m_listeners;
  std::set<boost::asio::ip::udp::endpoint> m_targets;
  std::array<char, kReceiveBufferSize> m_buffer{};
  boost::asio::ip::udp::endpoint m_sender;
  boost::asio::ip::udp::socket m_socket;
  boost::asio::steady_timer m_timer;
  int m_passesLeft = 0;
  bool m_searching = false;
  uint32_t m_targetAddress = 0;
  bool m_receivePending = false;
  // Guards the targets, the pass state and every call on the socket and timer.
  mutable std::mutex m_lock;
};
