#pragma once
// Callbacks of the socket clients (UDPClient, TCPClient). Every operation has
// an empty body; owners override what they need. Data pointers are valid only
// during the call.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "receiver/SocketError.h"

class ISocketListener {
 public:
  // An asynchronous TCP connect has completed.
  virtual void OnTCPConnected() {}
  // finished 0: a further search pass was sent; 1: the search has ended.
  virtual void OnUDPBroadcast(int finished) { (void)finished; }
  virtual void OnUDPReceive(const char* data, int length, boost::asio::ip::udp::endpoint sender) {
    (void)data, (void)length, (void)sender;
  }
  // The content of one record, without its header.
  virtual void OnTCPReceive(const char* data, int length, boost::asio::ip::tcp::endpoint peer) {
    (void)data, (void)length, (void)peer;
  }
  // An error of the client; SocketError::Text() is its text for the log.
  virtual void OnSocketError(const SocketError& error) { (void)error; }

 protected:
  ~ISocketListener() = default;
};
