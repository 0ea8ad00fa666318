#pragma once
// A socket client's error as it travels inside the program: the channel, the
// Winsock code, what went wrong and in which operation. It becomes text only
// for the log and where a listener is handed text.
#include <string>

enum class SocketChannel {
  kSearch,       // the UDP search socket
  kUnframed,     // a TCP client whose framing is not set yet
  kDisplay,      // TCP, OVDISPLAY framing
  kScreenShare,  // TCP, OVSCREEN_H264 framing
  kRemote,       // TCP, the control channel's framing
};

// The channel's tag as error texts and log lines start with it.
const char* SocketChannelTag(SocketChannel channel);

struct SocketError {
  SocketChannel channel = SocketChannel::kUnframed;
  int code = 0;                // Winsock code; 0 when a record could not be read
  std::string message;         // the system's message, or what was wrong with the record
  std::string operation;       // "HandleReadSize", "TCPSend ERROR", ...
  bool invalidSocket = false;  // a send on a client without a connection

  static SocketError InvalidSocket(SocketChannel channel);
  // "<tag><code>: <message> (<operation>)", ending in "\r\n" for the search
  // socket; "TCPSocket is invalid socket" for a send without a connection.
  std::string Text() const;
};
