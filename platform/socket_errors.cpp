/*
 * Turns errno values and Boost error codes into the Winsock numbers the rest of the program
 * compares, and makes the process ignore SIGPIPE. ToWinsockCode sends the system and generic
 * categories through ErrnoToWinsockCode. Codes from any other category keep their raw value.
 */
#include "platform/socket_errors.h"

#include <cerrno>
#include <csignal>
#include <mutex>

#include <boost/asio/error.hpp>

namespace platform {

int ErrnoToWinsockCode(int error_number) {
  switch (error_number) {
    case ECONNRESET:
      return kConnectionReset;
    case EPIPE:
      // Writing to a connection whose peer has gone: Windows reports a reset.
      return kConnectionReset;
    case ECONNABORTED:
      return kConnectionAborted;
    case ETIMEDOUT:
    case EAGAIN:  // a blocking send that hit SO_SNDTIMEO
      return kTimedOut;
    case ECONNREFUSED:
      return kConnectionRefused;
    case EMSGSIZE:
      return kMessageTooLong;
    case ECANCELED:
      return kOperationAborted;
    case EHOSTUNREACH:
    case EHOSTDOWN:
      return kSemaphoreTimeout;
    case ENETDOWN:
    case ENETRESET:
      return kConnectionAbortedLocal;
    case ENETUNREACH:
      return 10051;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENOTCONN:
      return 10057;
    case ESHUTDOWN:
      return 10058;
    case EBADF:
      return 10009;
    case EINVAL:
      return 10022;
    case EACCES:
      return 10013;
    // An errno value without a case passes through unchanged, so the caller can receive a POSIX
    // number rather than a Winsock one.
    default:
      return error_number;
  }
}

int ToWinsockCode(const boost::system::error_code& error) {
  // Cancellation is matched by equivalence before the category test, so it yields
  // kOperationAborted whichever category carries it.
  if (error == boost::asio::error::operation_aborted) return kOperationAborted;
  if (error.category() == boost::system::system_category() || error.category() == boost::system::generic_category()) {
    return ErrnoToWinsockCode(error.value());
  }
  return error.value();
}

std::string ErrorMessage(const boost::system::error_code& error) { return error.message(); }

void IgnoreSigpipe() {
  static std::once_flag once;
  // call_once installs the handler a single time, even when several threads call this at once.
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace platform
