/*
 * Carries the sender's side of the display link over one UDP and one TCP client that share an
 * io_context, run on a thread of its own. CreateClients must come first: it reads the host and
 * user names, makes both clients and the heartbeat timer, starts the thread, and only then sets
 * m_ready, which every send and connect checks. Datagrams go to the address and port set by
 * SetReceiver, each with a packet number that never falls behind the current second. A successful
 * TCP connect arms a heartbeat that re-arms itself under a generation number, so a stale wait ends
 * quietly. Close stops the clients for good, and Shutdown also joins the thread and frees them;
 * received bytes and errors reach the listeners from the network thread.
 */
#include "session/OvDisplaySocket.h"

#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include "core/Logger.h"
#include "platform/machine_info.h"
#include "receiver/TCPClient.h"
#include "receiver/UDPClient.h"

namespace {

// The name of the process's real user, from the password database; nullopt when the lookup fails,
// finds no entry or gives an empty name. The 16384-byte buffer holds the strings getpwuid_r
// writes, and an entry larger than that makes the call fail, which also counts as no name.
std::optional<std::string> LoginName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr || found->pw_name[0] == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

// Seconds since the epoch, cut to 32 bits; it seeds the packet number and is its floor in
// NextPacketNumber.
uint32_t SecondsSince1970() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace

OvDisplaySocket::OvDisplaySocket(OvDisplaySocketSettings settings)
    : m_settings(settings), m_port(settings.port), m_packetNumber(SecondsSince1970()) {}

// Each name is cut to kNameLimit (79) bytes, the most a datagram header carries. A name that
// cannot be read stays empty and is only logged.
void OvDisplaySocket::ReadNames() {
  if (auto host = platform::HostName()) {
    m_hostName = host->substr(0, ovdisplay::kNameLimit);
  } else {
    LOG_ERROR("GetComputerName ERROR");
  }
  if (auto user = LoginName()) {
    m_userName = user->substr(0, ovdisplay::kNameLimit);
  } else {
    LOG_ERROR("GetUserName ERROR");
  }
}

// Shutdown joins the network thread before any member is destroyed, so no handler runs on a
// half-destroyed object.
OvDisplaySocket::~OvDisplaySocket() { Shutdown(); }

void OvDisplaySocket::Close() {
  std::lock_guard<std::mutex> lock(m_clientsLock);
  CloseLocked();
}

// The caller holds m_clientsLock. Raising the generation before the cancel makes a heartbeat
// handler that is already queued see a changed number and end. m_shutDown makes every later
// CreateClients return -1.
void OvDisplaySocket::CloseLocked() {
  {
    std::lock_guard<std::mutex> heartbeat(m_heartbeatLock);
    ++m_heartbeatGeneration;
    if (m_heartbeat) m_heartbeat->cancel();
  }
  // Cleared before the clients stop: a connect that begins after the TCP
  // client's stop finds the link closed (see ConnectTCP).
  m_ready = false;
  m_shutDown = true;
  if (m_udp) m_udp->Stop();
  if (m_tcp) m_tcp->Stop();
}

// The order matters. The clients are stopped first, then the work guard is dropped and the loop
// stopped so that run returns and the thread can be joined. The timer and the clients are freed
// only after the join, when no handler can still use them.
void OvDisplaySocket::Shutdown() {
  std::lock_guard<std::mutex> lock(m_clientsLock);
  CloseLocked();
  m_work.reset();
  m_io.stop();
  if (m_ioThread.joinable()) m_ioThread.join();
  {
    std::lock_guard<std::mutex> heartbeat(m_heartbeatLock);
    m_heartbeat.reset();
  }
  if (m_udp) m_udp->CancelTimer();
  m_udp.reset();
  m_tcp.reset();
}

// Holds m_clientsLock throughout: after a success a call returns 0 at once, and after Close or
// Shutdown it returns -1. Parts made before an exception are kept, so a retry makes only the rest.
// m_ready is set last, after the thread runs, so no sender sees a half-built set.
int OvDisplaySocket::CreateClients() {
  std::lock_guard<std::mutex> lock(m_clientsLock);
  if (m_ready.load()) return 0;
  if (m_shutDown) return -1;
  if (m_hostName.empty() && m_userName.empty()) ReadNames();
  try {
    if (!m_udp) {
      m_udp = std::make_unique<UDPClient>(m_io);
      m_udp->AddListener(this);
    }
    if (!m_tcp) {
      m_tcp = std::make_unique<TCPClient>(m_io);
      m_tcp->AddListener(this);
    }
    {
      std::lock_guard<std::mutex> heartbeat(m_heartbeatLock);
      if (!m_heartbeat) m_heartbeat = std::make_unique<boost::asio::steady_timer>(m_io);
    }
    if (!m_work) m_work.emplace(boost::asio::make_work_guard(m_io));
    if (!m_ioThread.joinable()) m_ioThread = std::thread([this] { m_io.run(); });
  } catch (const std::exception& e) {
    LOG_ERROR("display link clients not created: " << e.what());
    return -1;
  }
  m_ready = true;
  return 0;
}

// The port is reset to the setting's, so a receiver change never inherits the earlier one's port.
void OvDisplaySocket::SetReceiver(uint32_t address) {
  m_address = address;
  m_port = m_settings.port;
}

// The number rises by one per call and is lifted to the current second whenever it has fallen
// behind. For example, three calls at second 1000 give 1000, 1001 and 1002, and a call at second
// 1005 gives 1005. Many calls within one second run ahead of the clock, which never pulls them
// back.
uint32_t OvDisplaySocket::NextPacketNumber() {
  std::lock_guard<std::mutex> lock(m_packetLock);
  uint32_t now = SecondsSince1970();
  if (m_packetNumber < now) m_packetNumber = now;
  return m_packetNumber++;
}

// The user name is both the header's user and the entry's extra text.
std::vector<uint8_t> OvDisplaySocket::BuildEntry() {
  return OvDisplayDatagram::Entry(NextPacketNumber(), m_userName, m_hostName, m_userName);
}

// An empty datagram is what Data returns for one that is too large, so such a datagram ends here
// as false. The endpoint is rebuilt from the atomics on each call, so a SetReceiver takes effect
// with the next datagram.
bool OvDisplaySocket::SendDatagram(const std::vector<uint8_t>& datagram) {
  if (!m_ready.load() || datagram.empty()) return false;
  boost::asio::ip::udp::endpoint to(boost::asio::ip::address_v4(m_address.load()), m_port.load());
  try {
    m_udp->SendTo(reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), to);
  } catch (const std::exception& e) {
    LOG_WARN("display datagram not sent: " << e.what());
    return false;
  }
  // The receiver answers the datagram from its port: listen for it.
  m_udp->StartReceive();
  return true;
}

bool OvDisplaySocket::SendEntry() { return SendDatagram(BuildEntry()); }

bool OvDisplaySocket::SendData(const OvDisplayPieceHeader& piece, const uint8_t* data, size_t length) {
  auto datagram = OvDisplayDatagram::Data(NextPacketNumber(), m_userName, m_hostName, piece, data, length);
  return SendDatagram(datagram);
}

bool OvDisplaySocket::ConnectTCP() {
  if (!m_ready.load()) return false;
  // Read before the link is found open: a Stop or Close from now on ends the
  // connect, also one that has not begun yet.
  return ConnectTCP(m_tcp->StopCount());
}

// A connect with no owner of its own; only the stop count can end it.
bool OvDisplaySocket::ConnectTCP(uint64_t stops) { return ConnectTCP(stops, nullptr); }

bool OvDisplaySocket::ConnectTCP(const ConnectStop& own) {
  if (!m_ready.load()) return false;
  return ConnectTCP(m_tcp->StopCount(), &own);
}

// All public connects end here. A first failure is retried only when no stop has come since
// `stops` and `own` is not set. The heartbeat is armed only after a connect succeeds.
bool OvDisplaySocket::ConnectTCP(uint64_t stops, const ConnectStop* own) {
  if (!m_ready.load()) return false;
  boost::asio::ip::tcp::endpoint to(boost::asio::ip::address_v4(m_address.load()), m_port.load());
  // A failed connect is tried once more on the same client (not one a stop
  // ended): senders that use the client meanwhile only see it unconnected.
  auto stopped = [&] { return m_tcp->StopCount() != stops || (own != nullptr && own->IsSet()); };
  if (!m_tcp->Connect(to, TCPClient::OVDISPLAY, stops, own) &&
      (stopped() || !m_tcp->Connect(to, TCPClient::OVDISPLAY, stops, own))) {
    return false;
  }
  ArmHeartbeat();
  return true;
}

void OvDisplaySocket::StopConnect() {
  if (m_ready.load()) m_tcp->StopConnect();
}

// `own` is set in either case, so its owner always sees the stop, even before the clients exist.
void OvDisplaySocket::StopConnect(ConnectStop& own) {
  if (m_ready.load()) {
    m_tcp->StopConnect(own);
  } else {
    own.Set();
  }
}

// 0 while no clients exist.
uint64_t OvDisplaySocket::StopCount() const { return m_ready.load() ? m_tcp->StopCount() : 0; }

// Each arming takes a new generation under the lock, so a wait from an older arming that still
// fires sees a different number in DoHeartbeat and ends.
void OvDisplaySocket::ArmHeartbeat() {
  std::lock_guard<std::mutex> lock(m_heartbeatLock);
  if (!m_heartbeat) return;
  uint64_t generation = ++m_heartbeatGeneration;
  m_heartbeat->expires_after(m_settings.heartbeatInterval);
  m_heartbeat->async_wait(
      [this, generation](const boost::system::error_code& error) { DoHeartbeat(generation, error); });
}

// Runs on the network thread. A successful send resets the failure count. With the limit at 20,
// the 21st failed send in a row reports a time-out, resets the count and does not re-arm, so the
// heartbeat stays off until the next successful connect.
void OvDisplaySocket::DoHeartbeat(uint64_t generation, const boost::system::error_code& error) {
  {
    std::lock_guard<std::mutex> lock(m_heartbeatLock);
    // A wait that was re-armed or cancelled did not expire: no time-out.
    if (error || generation != m_heartbeatGeneration) return;
  }
  auto record = OvDisplayRecord::Heartbeat();
  if (m_tcp->TCPSend(reinterpret_cast<const char*>(record.data()), static_cast<int>(record.size()))) {
    m_heartbeatFailures = 0;
  } else {
    ++m_heartbeatFailures;
  }
  if (m_heartbeatFailures > m_settings.heartbeatFailureLimit) {
    m_heartbeatFailures = 0;
    LOG_WARN("[OvDisplay Heartbeat ERROR]");
    auto timeout = DisplayLinkError::HeartbeatTimeout();
    m_listeners.ForEach([&](IOvDisplaySocketListener* l) { l->OnSocketError(timeout); });
    return;
  }
  // A link that dropped ends the chain as well; the re-arm keeps the same generation, so Stop or a
  // new arming still ends it.
  if (!m_tcp->IsConnected()) return;
  std::lock_guard<std::mutex> lock(m_heartbeatLock);
  if (!m_heartbeat || generation != m_heartbeatGeneration) return;
  m_heartbeat->expires_after(m_settings.heartbeatInterval);
  m_heartbeat->async_wait([this, generation](const boost::system::error_code& e) { DoHeartbeat(generation, e); });
}

bool OvDisplaySocket::SendTCP(const uint8_t* data, size_t length) {
  if (!m_ready.load()) return false;
  return m_tcp->TCPSend(reinterpret_cast<const char*>(data), static_cast<int>(length));
}

bool OvDisplaySocket::IsConnected() const { return m_ready.load() && m_tcp->IsConnected(); }

// Unlike Close, this keeps the clients, so ConnectTCP can open the link again.
void OvDisplaySocket::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_heartbeatLock);
    ++m_heartbeatGeneration;
    if (m_heartbeat) m_heartbeat->cancel();
  }
  if (m_ready.load()) m_tcp->Stop();
}

// The stored address and to_uint are both in host byte order. Only the command's low byte picks
// the case. An absent service item is 255, and 255 & 0x1000 is 0, so it reads as no H.264. Data
// datagrams pass on the bytes after the header's NUL; other commands are ignored.
void OvDisplaySocket::OnUDPReceive(const char* data, int length, boost::asio::ip::udp::endpoint sender) {
  // Only the receiver we talk to is heard.
  if (!sender.address().is_v4() || sender.address().to_v4().to_uint() != m_address.load()) return;
  OvDisplayMessage message;
  if (length < 0 ||
      !OvDisplayDatagram::Resolve(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length), &message)) {
    LOG_WARN("[UDP Callback] ResolveMsg failed");
    return;
  }
  switch (message.command & 0xff) {
    case ovdisplay::kCodecAnswerCommand: {
      bool h264 = (message.service & ovdisplay::kServiceH264) != 0;
      m_listeners.ForEach([&](IOvDisplaySocketListener* l) { l->OnCodecReply(h264); });
      break;
    }
    case ovdisplay::kDataCommand:
      m_listeners.ForEach(
          [&](IOvDisplaySocketListener* l) { l->OnUDPSocket(message.data.data(), message.data.size()); });
      break;
    default:
      break;
  }
}

// A negative length is dropped; the bytes go on unparsed, and the listeners split them into
// records.
void OvDisplaySocket::OnTCPReceive(const char* data, int length, boost::asio::ip::tcp::endpoint peer) {
  (void)peer;
  if (length < 0) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  m_listeners.ForEach([&](IOvDisplaySocketListener* l) { l->OnTCPSocket(bytes, static_cast<size_t>(length)); });
}

// The socket error is wrapped in a link error with no other field set before the listeners see it.
void OvDisplaySocket::OnSocketError(const SocketError& error) {
  LOG_WARN(error.Text());
  DisplayLinkError linkError;
  linkError.socket = error;
  m_listeners.ForEach([&](IOvDisplaySocketListener* l) { l->OnSocketError(linkError); });
}
