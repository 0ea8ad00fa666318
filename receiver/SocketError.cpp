/*
 * Turns a SocketError into the text for the log and for listeners that are handed text, led by the
 * channel's tag.
 */
#include "receiver/SocketError.h"

const char* SocketChannelTag(SocketChannel channel) {
  switch (channel) {
    case SocketChannel::kSearch:
      return "[UDP]:";
    case SocketChannel::kDisplay:
      return "[TCP][OVDISPLAY]:";
    case SocketChannel::kScreenShare:
      return "[TCP][OVSCREEN_H264]:";
    case SocketChannel::kRemote:
      return "[TCP][REMOTE]:";
    // An unframed client gets the plain "[TCP]" tag, without the colon that the framed tags end
    // in.
    case SocketChannel::kUnframed:
      break;
  }
  return "[TCP]";
}

SocketError SocketError::InvalidSocket(SocketChannel channel) {
  SocketError error;
  error.channel = channel;
  error.invalidSocket = true;
  return error;
}

std::string SocketError::Text() const {
  if (invalidSocket) return "TCPSocket is invalid socket";
  // For example, kRemote with code 5, message "reset" and operation "HandleReadSize" gives
  // "[TCP][REMOTE]:5: reset (HandleReadSize)".
  std::string text = SocketChannelTag(channel) + std::to_string(code) + ": " + message + " (" + operation + ")";
  if (channel == SocketChannel::kSearch) text += "\r\n";
  return text;
}
