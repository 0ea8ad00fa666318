#pragma once
// The sender's end of the legacy display link: one UDP and one TCP client on
// an io loop of its own (one network thread), the entry and data datagrams to
// the receiver's port, the TCP link with its heartbeat, and the parsing of
// what comes back. Every listener call comes from the network thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "receiver/ISocketListener.h"
#include "session/OvDisplayFormats.h"
#include "session/SessionListeners.h"

class ConnectStop;
class TCPClient;
class UDPClient;

struct OvDisplaySocketSettings {
  uint16_t port = ovdisplay::kDisplayPort;
  std::chrono::milliseconds heartbeatInterval{1000};
  // Failed heartbeat sends in a row that are still no time-out.
  int heartbeatFailureLimit = 20;
};

class OvDisplaySocket final : public ISocketListener {
 public:
  // Opens nothing; the host and user names are read with the clients.
  explicit OvDisplaySocket(OvDisplaySocketSettings settings = OvDisplaySocketSettings());
  ~OvDisplaySocket();
  OvDisplaySocket(const OvDisplaySocket&) = delete;
  OvDisplaySocket& operator=(const OvDisplaySocket&) = delete;

  // Starts the network thread with the UDP and TCP clients; 0, or -1 when a
  // client or the thread cannot be made (try again later). Idempotent.
  int CreateClients();
  void AddListener(IOvDisplaySocketListener* listener) { m_listeners.Add(listener); }
  void RemoveListener(IOvDisplaySocketListener* listener) { m_listeners.Remove(listener); }

  // The receiver (IPv4, host byte order); the port goes back to the setting's.
  void SetReceiver(uint32_t address);
  uint32_t GetReceiver() const { return m_address.load(); }
  uint16_t GetPort() const { return m_port.load(); }

  bool SendEntry();
  // One data datagram; false (nothing sent) when it would exceed 32768 bytes
  // or cannot be sent.
  bool SendData(const OvDisplayPieceHeader& piece, const uint8_t* data, size_t length);
  // Connects the TCP link, with one retry, and starts the heartbeat. The
  // connect waits as long as the system's attempt takes, holding no lock:
  // Stop, Close and Shutdown end it at once (false).
  bool ConnectTCP();
  // The same, unless the link was stopped since `stops` was read from
  // StopCount(): a connect asked for before a stop never begins after it.
  bool ConnectTCP(uint64_t stops);
  // The connect of one owner that shares the link with others (the media
  // looper): StopConnect(own) ends this attempt, or keeps it from beginning,
  // and no other connect of the link.
  bool ConnectTCP(const ConnectStop& own);
  // One whole record, synchronously; false without a connection.
  bool SendTCP(const uint8_t* data, size_t length);
  bool IsConnected() const;
  // Ends the heartbeat and closes the TCP link; ConnectTCP opens it again.
  void Stop();
  // Stop, but only while the TCP link is not up: a connect in progress ends,
  // and one asked for before (ConnectTCP(stops)) does not begin; a link that
  // is up stays.
  void StopConnect();
  // Sets `own`, ending a connect made with it (see ConnectTCP(own)).
  void StopConnect(ConnectStop& own);
  // How many times the TCP link was stopped: an owner that reads it before a
  // ConnectTCP tells a connect a stop ended from one that failed.
  uint64_t StopCount() const;
  // Closes both clients for good: sends and connects fail from now on, and
  // one in progress ends. The network thread still runs until Shutdown.
  void Close();
  // Closes both clients and joins the network thread; no listener is called
  // after it returns.
  void Shutdown();

  // Set once by the first CreateClients.
  const std::string& HostName() const { return m_hostName; }
  const std::string& UserName() const { return m_userName; }
  uint32_t NextPacketNumber();
  // The entry datagram as SendEntry sends it (a fresh packet number).
  std::vector<uint8_t> BuildEntry();

  // ISocketListener, on the network thread.
  void OnUDPReceive(const char* data, int length, boost::asio::ip::udp::endpoint sender) override;
  void OnTCPReceive(const char* data, int length, boost::asio::ip::tcp::endpoint peer) override;
  void OnSocketError(const SocketError& error) override;

 private:
  void ReadNames();
  bool ConnectTCP(uint64_t stops, const ConnectStop* own);
  void CloseLocked();
  bool SendDatagram(const std::vector<uint8_t>& datagram);
  void ArmHeartbeat();
  void DoHeartbeat(uint64_t generation, const boost::system::error_code& error);

  const OvDisplaySocketSettings m_settings;
  std::atomic<uint32_t> m_address{0};
  std::atomic<uint16_t> m_port;
  std::string m_hostName;  // at most 79 bytes
  std::string m_userName;  // at most 79 bytes
  std::mutex m_packetLock;
  uint32_t m_packetNumber = 0;  // under m_packetLock

  ListenerList<IOvDisplaySocketListener> m_listeners;

  // Made by CreateClients, kept until destruction; the TCP client is
  // reconnected in place, never replaced, so senders may hold on to it.
  std::mutex m_clientsLock;  // guards creation
  boost::asio::io_context m_io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
  std::unique_ptr<UDPClient> m_udp;
  std::unique_ptr<TCPClient> m_tcp;
  std::thread m_ioThread;
  std::atomic<bool> m_ready{false};
  bool m_shutDown = false;  // under m_clientsLock

  // The heartbeat: each arming starts a new generation; a wait that was
  // cancelled or belongs to an older generation ends quietly.
  std::mutex m_heartbeatLock;
  std::unique_ptr<boost::asio::steady_timer> m_heartbeat;  // under m_heartbeatLock
  uint64_t m_heartbeatGeneration = 0;                      // under m_heartbeatLock
  int m_heartbeatFailures = 0;                             // network thread only
};
