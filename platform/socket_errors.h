#pragma once
// Socket errors as the rest of the program knows them: Winsock numbers.
// Listeners compare these numbers (a reset, an abort and a time-out end a
// control connection), so every socket error passes through here once.
#include <string>
#include <system_error>

#include <boost/system/error_code.hpp>

namespace platform {

// Winsock and Windows numbers that reach logic or peers.
enum WinsockCode : int {
  kSemaphoreTimeout = 121,         // a path to the peer vanished (EHOSTUNREACH)
  kOperationAborted = 995,         // the operation was cancelled (socket closed, timer re-armed)
  kConnectionAbortedLocal = 1236,  // the network under the connection went away
  kMessageTooLong = 10040,         // datagram larger than the buffer
  kConnectionAborted = 10053,      // software-caused abort, broken pipe
  kConnectionReset = 10054,        // reset by the peer
  kTimedOut = 10060,               // connect or send time-out
  kConnectionRefused = 10061,
};

// The number to report for an error. System errors take their Winsock
// counterpart (unknown ones keep their errno value); Asio's own codes keep
// their value, so the end of a stream stays 2 of the misc category.
int ToWinsockCode(const boost::system::error_code& error);
int ErrnoToWinsockCode(int error_number);

// The system's message for an error, as it goes into error texts.
std::string ErrorMessage(const boost::system::error_code& error);

// Sockets write with MSG_NOSIGNAL, but a peer that vanishes must never kill
// the process: SIGPIPE is ignored process-wide (idempotent).
void IgnoreSigpipe();

}  // namespace platform
